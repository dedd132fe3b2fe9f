#include "agent/commands/C_KWConnectPipe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "ProcessSupport.h"
#include "TestSupport.h"
#include "agent/commands/C_KWCommand.h"
#include "agent/commands/C_KWCommandSwitch.h"
#include "agent/commands/C_KWConnectConfigPipe.h"
#include "agent/commands/C_KWConnectToSwitch.h"
#include "agent/commands/C_KWPipeClientServer.h"
#include "agent/commands/KWCommandServices.h"
#include "agent/foundation/KWCommandIDs.h"
#include "agent/foundation/VersionTag.h"
#include "platform/Pipe.h"

extern char** environ;

namespace {

using nvtest::WaitFor;

// A switch link that also records what its connection reports.
class RecordingLink : public C_KWConnectToSwitch {
 public:
  using C_KWConnectToSwitch::C_KWConnectToSwitch;
  void Receive(const uint8_t* bytes, uint32_t length) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_blocks.emplace_back(reinterpret_cast<const char*>(bytes), length);
    }
    C_KWConnectToSwitch::Receive(bytes, length);
  }
  void ConnectionEvent(int state) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_states.push_back(state);
    }
    C_KWConnectToSwitch::ConnectionEvent(state);
    // Set up once ready: one more id list lets a connecting peer become ready.
    if (state == KW_CONNECT_READY) {
      C_KWCommand list(CMD_REGISTER_IDS);
      m_connect->Send(list.GetBuffer(), list.GetLength());
    }
  }
  std::vector<QByteArray> Blocks() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_blocks;
  }
  bool Saw(int state) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::find(m_states.begin(), m_states.end(), state) != m_states.end();
  }
  void ClearStates() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_states.clear();
  }

 private:
  std::mutex m_mutex;
  std::vector<QByteArray> m_blocks;
  std::vector<int> m_states;
};

// A receiver that keeps the ids and text of the messages it gets.
class Inbox : public I_KWCommandReceive {
 public:
  bool Receive(const I_KWCommand* message) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ids.push_back(message->GetCommandID());
    return true;
  }
  size_t Count(uint32_t id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::count(m_ids.begin(), m_ids.end(), id);
  }

 private:
  std::mutex m_mutex;
  std::vector<uint32_t> m_ids;
};

pid_t SpawnPeer(const std::vector<std::string>& args) {
  std::vector<std::string> all = {std::string(NV_BIN_DIR) + "/kw_pipe_peer"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

void KillPeer(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Kills the peer process when a test ends early.
struct PeerGuard {
  pid_t& pid;
  ~PeerGuard() {
    if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) KillPeer(pid);
  }
};

// One end of a link in this process, joined to this process's switch.
struct LocalEnd {
  C_KWCommandSwitch commandSwitch;
  Inbox inbox;
  C_KWConnectPipe pipe;
  RecordingLink link{&pipe};
  std::unique_ptr<C_KWConnectConfigPipe> config;

  LocalEnd(int role, const QString& name, const std::vector<uint32_t>& ids) {
    VersionTag::SetDefault(7, 0);
    KWSetCommandSwitch(&commandSwitch);
    commandSwitch.AddReceiver(&inbox, 2);
    for (uint32_t id : ids) commandSwitch.RegisterCommandID(id, &inbox);
    config = std::make_unique<C_KWConnectConfigPipe>(&link, role, name);
    pipe.Init(config.get());
    pipe.Connect();
    commandSwitch.AddConnect(&pipe);
  }
  ~LocalEnd() {
    commandSwitch.RemoveReceiver(&inbox);
    commandSwitch.RemoveConnect(&pipe);
    pipe.Shut();
    KWSetCommandSwitch(nullptr);
  }
  void Ask(uint32_t id) {
    C_KWCommand message(id);
    commandSwitch.Send(&message);
  }
};

std::set<uint32_t> IdsOf(const QByteArray& block, uint32_t* commandId) {
  C_KWCommand message(reinterpret_cast<const uint8_t*>(block.constData()),
                      static_cast<uint32_t>(block.size()));
  *commandId = message.GetCommandID();
  std::set<uint32_t> ids;
  uint32_t id;
  for (uint32_t i = 0; message.GetULong32(i, id); ++i) ids.insert(id);
  return ids;
}

}  // namespace

TEST(C_KWConnectPipe, PacketsOnTheWireAndTheirReader) {
  QByteArray connect = C_KWConnectPipe::BuildControlPacket(false);
  EXPECT_EQ(connect, QByteArray("\xAA\x88\xBB\x77\x02\x01WK\0\0\0\0", 12));
  EXPECT_EQ(C_KWConnectPipe::BuildControlPacket(true), QByteArray("\xAA\x88\xBB\x77\x03\x01WK\0\0\0\0", 12));
  const uint8_t payload[] = {9, 8, 7};
  EXPECT_EQ(C_KWConnectPipe::BuildDataPacket(payload, 3),
            QByteArray("\xAA\x88\xBB\x77\x01\x01WK\0\0\0\x03\x09\x08\x07", 15));
  EXPECT_TRUE(C_KWConnectPipe::BuildDataPacket(payload, 0).isEmpty());

  struct Case {
    QByteArray bytes;
    int expected;
  };
  const QByteArray head("\xAA\x88\xBB\x77", 4);
  const std::vector<Case> cases = {
      {QByteArray("\xAA\x88\xBB\x77\x02\x01", 6), 4},          // short: incomplete
      {head + QByteArray("\x02\x01zz\0\0\0\0", 8), 1},        // prefix letters not checked
      {head + QByteArray("\x03\x01WK\0\0\0\0", 8), 2},
      {QByteArray("\xAA\x88\xBB\x78\x02\x01WK\0\0\0\0", 12), 3},  // magic
      {head + QByteArray("\x02\x02WK\0\0\0\0", 8), 3},        // kind
      {head + QByteArray("\x04\x01WK\0\0\0\0", 8), 3},        // code
      {head + QByteArray("\x01\x01WK\0\0\0\x05", 8) + "abc", 4},   // length beyond the bytes
      {head + QByteArray("\x01\x01WK\xff\xff\xff\xff", 8) + "abc", 4},  // no 32-bit wrap
      {head + QByteArray("\x01\x01WK\0\0\0\0", 8), 0},        // data of length 0
  };
  C_KWConnectPipe link;
  for (const auto& c : cases) {
    QByteArray buffer = c.bytes;
    uint32_t remaining = 99;
    EXPECT_EQ(link.ParsePacket(reinterpret_cast<uint8_t*>(buffer.data()), buffer.size(), &remaining),
              c.expected)
        << c.bytes.toHex().toStdString();
  }
  // Bytes after a packet move to the front and are counted.
  QByteArray two = C_KWConnectPipe::BuildDataPacket(payload, 3) + "rest";
  uint32_t remaining = 0;
  EXPECT_EQ(link.ParsePacket(reinterpret_cast<uint8_t*>(two.data()), two.size(), &remaining), 0);
  EXPECT_EQ(remaining, 4u);
  EXPECT_EQ(two.left(4), "rest");

  uint32_t length = 0;
  EXPECT_EQ(C_KWConnectPipe::ReadControlPacket(reinterpret_cast<const uint8_t*>(two.constData()), 11, &length), 3);
}

TEST(C_KWConnectPipe, InitConnectAndSendLimits) {
  C_KWConnectPipe link;
  EXPECT_FALSE(link.Connect());  // before Init
  EXPECT_FALSE(link.Init(nullptr));
  EXPECT_EQ(link.GetState(), KW_CONNECT_CREATED);

  C_KWConnectConfigPipe config(nullptr, 1, "KWMAILAGENTclientuser");
  ASSERT_TRUE(link.Init(&config));
  EXPECT_EQ(link.GetState(), KW_CONNECT_INITIALISED);
  EXPECT_EQ(config.GetName().size(), 9);
  EXPECT_TRUE(config.GetName().startsWith("$"));
  EXPECT_EQ(link.GetOwnPipeName(), config.GetName() + "C");
  EXPECT_EQ(link.GetPeerPipeName(), config.GetName() + "S");

  // Nobody listens on the server's pipe: two attempts, then failed.
  EXPECT_FALSE(link.Connect());
  EXPECT_EQ(link.GetState(), KW_CONNECT_FAILED);

  // What a ready link writes: the pipe header, then the packet, then the block.
  plat::PipeServer peer;
  ASSERT_EQ(peer.Create(link.GetPeerPipeName().toStdString()), 0);
  link.SetReady();
  std::vector<uint8_t> block(65536 - 76, 0x5A);
  auto got = std::async(std::launch::async, [&] {
    peer.WaitForWriter();
    QByteArray buffer(70000, '\0');
    size_t n = 0;
    peer.Read(buffer.data(), buffer.size(), &n);
    peer.DisconnectWriter();
    return buffer.left(static_cast<qsizetype>(n));
  });
  EXPECT_TRUE(link.Send(block.data(), static_cast<uint32_t>(block.size())));
  QByteArray message = got.get();
  ASSERT_EQ(message.size(), 65536);
  QByteArray own = ("\\\\.\\pipe\\" + link.GetOwnPipeName()).toUtf8();
  EXPECT_EQ(message.left(own.size()), own);
  EXPECT_EQ(message.mid(64, 12), QByteArray("\xAA\x88\xBB\x77\x01\x01WK\x00\x00\xFF\xB4", 12));
  // One byte more no longer fits into one pipe message: refused, not cut.
  block.push_back(1);
  EXPECT_FALSE(link.Send(block.data(), static_cast<uint32_t>(block.size())));
  link.Shut();
}

TEST(C_KWConnectPipe, TwoProcessesLinkRouteAndRecover) {
  C_KWConnectToSwitch::SetRetryDelays(100, 300);
  std::string report = nvtest::MakeTempDir("peer") + "/report.txt";
  LocalEnd server(0, "linktest", {15002, 777});
  pid_t peer = SpawnPeer({"client", "linktest", report, "15001", "15000", "900"});
  PeerGuard guard{peer};
  ASSERT_GT(peer, 0);

  // The handshake completes and both ends become ready.
  ASSERT_TRUE(WaitFor([&] { return server.pipe.GetState() == KW_CONNECT_READY; }));
  // Our first block is the peer's id list, exactly its registrations.
  auto blocks = server.link.Blocks();
  ASSERT_FALSE(blocks.empty());
  uint32_t id = 0;
  EXPECT_EQ(IdsOf(blocks[0], &id), (std::set<uint32_t>{15001, 15000, 900}));
  EXPECT_EQ(id, 10066u);
  // The peer's first block is ours.
  ASSERT_TRUE(WaitFor([&] { return nvtest::ReadFile(report).find("state 0") != std::string::npos; }));
  std::string seen = nvtest::ReadFile(report);
  EXPECT_TRUE(seen.find("first 10066:15002,777,") != std::string::npos ||
              seen.find("first 10066:777,15002,") != std::string::npos)
      << seen;

  // Commands go both ways: 15001 there, 15002 back.
  server.Ask(15001);
  ASSERT_TRUE(WaitFor([&] { return server.inbox.Count(15002) == 1; }));

  // Killing the peer moves us to disconnected; a new peer links again.
  server.link.ClearStates();
  KillPeer(peer);
  ASSERT_TRUE(WaitFor([&] { return server.link.Saw(KW_CONNECT_DISCONNECTED); }));
  ASSERT_TRUE(WaitFor([&] { return server.pipe.GetState() == KW_CONNECT_CONNECTING; }));
  peer = SpawnPeer({"client", "linktest", report, "15001", "15000"});
  ASSERT_TRUE(WaitFor([&] { return server.pipe.GetState() == KW_CONNECT_READY; }));
  server.Ask(15001);
  ASSERT_TRUE(WaitFor([&] { return server.inbox.Count(15002) == 2; }));

  // The stop command ends it; its orderly disconnect reaches us.
  server.link.ClearStates();
  server.Ask(15000);
  int status = 0;
  ASSERT_TRUE(WaitFor([&] { return ::waitpid(peer, &status, WNOHANG) == peer; }));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  peer = 0;
  EXPECT_TRUE(WaitFor([&] { return server.link.Saw(KW_CONNECT_DISCONNECTED); }));
}

TEST(C_KWConnectPipe, ClientFindsItsServerAgainAfterItDied) {
  C_KWConnectToSwitch::SetRetryDelays(100, 300);
  std::string report = nvtest::MakeTempDir("peer") + "/report.txt";
  pid_t peer = SpawnPeer({"server", "back", report, "15001"});
  PeerGuard guard{peer};
  ASSERT_GT(peer, 0);
  ASSERT_TRUE(WaitFor([&] { return !plat::PipeSocketPath("x").empty() &&
                                   nvtest::ReadFile(report).find("state 4") != std::string::npos; }));
  // The peer listens once its pipe's socket is there.
  const std::string peerPipe =
      plat::PipeSocketPath((C_KWConnectConfigPipe(nullptr, 0, "back").GetName() + "S").toStdString());
  ASSERT_TRUE(WaitFor([&] { return ::access(peerPipe.c_str(), F_OK) == 0; }));
  LocalEnd client(1, "back", {15002});
  ASSERT_TRUE(WaitFor([&] { return client.pipe.GetState() == KW_CONNECT_READY; }));
  client.Ask(15001);
  ASSERT_TRUE(WaitFor([&] { return client.inbox.Count(15002) == 1; }));

  client.link.ClearStates();
  KillPeer(peer);
  ASSERT_TRUE(WaitFor([&] { return client.link.Saw(KW_CONNECT_DISCONNECTED); }));
  ASSERT_TRUE(WaitFor([&] { return client.link.Saw(KW_CONNECT_FAILED); }));
  peer = SpawnPeer({"server", "back", report, "15001"});
  ASSERT_TRUE(WaitFor([&] { return client.pipe.GetState() == KW_CONNECT_READY; }));
  client.Ask(15001);
  ASSERT_TRUE(WaitFor([&] { return client.inbox.Count(15002) == 2; }));
  KillPeer(peer);
}

// The owner forgets a shut link everywhere and deletes it: by then its listening
// thread must have ended, however early the link is taken down.
TEST(C_KWConnectPipe, ShutAndDeleteEndTheListeningThread) {
  for (int i = 0; i < 20; ++i) {
    C_KWConnectConfigPipe config(nullptr, 0, QStringLiteral("KWSHUT%1").arg(i));
    auto link = std::make_unique<C_KWConnectPipe>();
    ASSERT_TRUE(link->Init(&config));
    ASSERT_TRUE(link->Connect());
    if (i % 2 == 0) {
      ASSERT_TRUE(WaitFor([&] { return plat::PipeWriter().Open(
                                           ("\\\\.\\pipe\\" + link->GetOwnPipeName()).toStdString(),
                                           0) == plat::kErrorSuccess; }));
      link->Shut();
      plat::PipeWriter writer;
      EXPECT_EQ(writer.Open(("\\\\.\\pipe\\" + link->GetOwnPipeName()).toStdString(), 0),
                plat::kErrorFileNotFound);
    }
    // Deleted at once after Connect, the thread may not even listen yet.
    std::promise<void> deleted;
    std::thread([&] {
      link.reset();
      deleted.set_value();
    }).detach();
    if (deleted.get_future().wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "deleting the link hangs";
      std::abort();
    }
  }
}

// A process of another user that writes a well-formed block into the link's
// pipe is closed unread: only blocks from our own user arrive.
TEST(C_KWConnectPipe, BlocksFromAnotherUserNeverArrive) {
  LocalEnd server(0, "otheruser", {777, 778});
  const std::string path = plat::PipeSocketPath(server.pipe.GetOwnPipeName().toStdString());
  ASSERT_TRUE(WaitFor([&] { return ::access(path.c_str(), F_OK) == 0; }));
  auto messageOf = [](uint32_t id) {
    C_KWCommand command(id);
    QByteArray message(C_KWPipeClientServer::kHeaderSize, '\0');
    message.replace(56, 4, QByteArray(4, '\xff'));  // a request: answer-to -1
    return message + C_KWConnectPipe::BuildDataPacket(command.GetBuffer(), command.GetLength());
  };
  const QByteArray theirBlock = messageOf(777);

  nvtest::OtherUserProcess theirs([&] {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return false;
    ::send(fd, theirBlock.constData(), static_cast<size_t>(theirBlock.size()), MSG_NOSIGNAL);
    // Ends once the listener has closed the connection, whatever it did with it.
    char c;
    while (::recv(fd, &c, 1, 0) > 0) {
    }
    ::close(fd);
    return true;
  });
  ASSERT_TRUE(theirs.Ok());
  // The pipe serves its writers in order and the switch hands blocks on in
  // order: once our later block is in, theirs would be in too.
  ASSERT_EQ(C_KWPipeClientServer::Request_Internal(server.pipe.GetOwnPipeName(), messageOf(778)), 0);
  ASSERT_TRUE(WaitFor([&] { return server.inbox.Count(778) == 1; }));
  EXPECT_EQ(server.inbox.Count(777), 0u);
}

namespace {

// The states a link reports, in order. Armed, it holds the listening thread in
// the report of the next handshake until released.
class StateLog : public I_KWConnectReceive {
 public:
  void Receive(const uint8_t*, uint32_t) override {}
  void ConnectionEvent(int state) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_states.push_back(state);
    if (state == KW_CONNECT_CONNECTED && m_hold) {
      m_held = true;
      m_released.wait(lock, [this] { return !m_hold; });
    }
  }
  bool Saw(int state) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::find(m_states.begin(), m_states.end(), state) != m_states.end();
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_states.clear();
  }
  void HoldNextHandshake() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hold = true;
  }
  bool Holding() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_held;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_hold = false;
      m_held = false;
    }
    m_released.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_released;
  std::vector<int> m_states;
  bool m_hold = false;
  bool m_held = false;
};

// A serving peer in a process of its own, listening once its pipe is there. A
// socket that a killed peer left behind is removed first, so that it is not
// taken for the new one.
pid_t StartServingPeer(const QString& link, const std::string& report) {
  const std::string pipe =
      plat::PipeSocketPath((C_KWConnectConfigPipe(nullptr, 0, link).GetName() + "S").toStdString());
  ::unlink(pipe.c_str());
  pid_t pid = SpawnPeer({"server", link.toStdString(), report, "15001"});
  EXPECT_TRUE(WaitFor([&] { return ::access(pipe.c_str(), F_OK) == 0; }));
  return pid;
}

}  // namespace

// The peer dies and the Disconnect that follows cannot write its packet: no
// answer is owed for it, so when the next peer closes the link with a
// disconnect packet, the link hears it instead of staying ready.
TEST(C_KWConnectPipe, APeersCloseIsHeardAfterADisconnectThatCouldNotBeWritten) {
  const QString name = QStringLiteral("owedlink");
  std::string report = nvtest::MakeTempDir("peer") + "/report.txt";
  StateLog states;
  C_KWConnectConfigPipe config(&states, 1, name);
  C_KWConnectPipe link;
  ASSERT_TRUE(link.Init(&config));
  pid_t peer = StartServingPeer(name, report);
  PeerGuard guard{peer};
  ASSERT_TRUE(link.Connect());
  ASSERT_TRUE(WaitFor([&] { return states.Saw(KW_CONNECT_CONNECTED); }));
  KillPeer(peer);
  ASSERT_TRUE(WaitFor([&] { return states.Saw(KW_CONNECT_DISCONNECTED); }));
  link.Disconnect();  // nobody listens on the peer's pipe any more

  peer = StartServingPeer(name, report);
  states.Clear();
  ASSERT_TRUE(link.Connect());
  ASSERT_TRUE(WaitFor([&] { return states.Saw(KW_CONNECT_CONNECTED); }));
  link.SetReady();
  // The peer closes the link: its disconnect packet, written into our pipe.
  QByteArray message(C_KWPipeClientServer::kHeaderSize, '\0');
  message.replace(56, 4, QByteArray(4, '\xff'));  // a request: answer-to -1
  message += C_KWConnectPipe::BuildControlPacket(true);
  ASSERT_EQ(C_KWPipeClientServer::Request_Internal(link.GetOwnPipeName(), message), 0);
  EXPECT_TRUE(WaitFor([&] { return states.Saw(KW_CONNECT_DISCONNECTED); }));
  EXPECT_NE(link.GetState(), KW_CONNECT_READY);
  link.Shut();
  KillPeer(peer);
  peer = 0;
}

// The peer's end is seen while a Disconnect still tries to write into its
// pipe, which stays busy until the write gives up. The count of owed answers
// goes to nothing and stays there: the answer to the next Disconnect, to a new
// peer, is taken as that answer, not as the peer closing the link.
TEST(C_KWConnectPipe, APeersEndDuringAFailingDisconnectLeavesNoAnswerOwedBelowNone) {
  const QString name = QStringLiteral("owedrace");
  std::string report = nvtest::MakeTempDir("peer") + "/report.txt";
  StateLog states;
  C_KWConnectConfigPipe config(&states, 1, name);
  C_KWConnectPipe link;
  ASSERT_TRUE(link.Init(&config));
  pid_t peer = StartServingPeer(name, report);
  PeerGuard guard{peer};
  // The handshake's report holds the listening thread, which then sees the
  // peer's end only once released.
  states.HoldNextHandshake();
  ASSERT_TRUE(link.Connect());
  ASSERT_TRUE(WaitFor([&] { return states.Holding(); }));
  KillPeer(peer);
  peer = 0;
  // A stand-in takes the peer's pipe and never serves it: one waiting writer
  // fills it, and the Disconnect's write finds it busy until it gives up.
  plat::PipeServer busy;
  ASSERT_EQ(busy.Create(link.GetPeerPipeName().toStdString()), 0);
  const std::string busyPath = plat::PipeSocketPath(link.GetPeerPipeName().toStdString());
  int waiting = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", busyPath.c_str());
  ASSERT_EQ(::connect(waiting, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  auto disconnected = std::async(std::launch::async, [&] { return link.Disconnect(); });
  ASSERT_TRUE(WaitFor([&] { return states.Saw(KW_CONNECT_DISCONNECTING); }));
  // The write takes seconds to give up; well inside them the listening thread
  // goes on and sees the peer's end.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  states.Release();
  EXPECT_TRUE(disconnected.get());
  ::close(waiting);
  busy.Close();

  peer = StartServingPeer(name, report);
  states.Clear();
  ASSERT_TRUE(link.Connect());
  ASSERT_TRUE(WaitFor([&] { return states.Saw(KW_CONNECT_CONNECTED); }));
  // Our own Disconnect: the peer's answer ends the listening thread, and the
  // link reports no loss of its peer on the way.
  link.Disconnect();
  EXPECT_TRUE(WaitFor([&] { return link.GetState() == KW_CONNECT_DISCONNECTED; }));
  EXPECT_FALSE(states.Saw(KW_CONNECT_DISCONNECTED));
  link.Shut();
  KillPeer(peer);
  peer = 0;
}
