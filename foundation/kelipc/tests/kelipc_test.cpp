// Message pumps over real sockets: in this process and with a second one.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PlainUser.h"
#include "ProcessSupport.h"
#include "TestSupport.h"
#include "foundation/kelipc/IpcWire.h"
#include "foundation/kelipc/KELIPC.h"
#include "foundation/kelipc/MessagePump.h"

namespace {

const std::string kPeer = std::string(NV_BIN_DIR) + "/../tests/kelipc_test_peer";
const std::string kTestPump = std::string(NV_BIN_DIR) + "/../tests/kelipc_test_pump";

struct Seen {
  std::mutex mutex;
  int type = -1;
  bool dataNull = false;
  std::string data;
  std::string sender;
  int32_t pid = 0;
  uint32_t uid = 0;
};

int Record(KELIPCPump, int type, const void* data, unsigned int size, KELIPCMessage message,
           void* context) {
  auto* seen = static_cast<Seen*>(context);
  std::lock_guard<std::mutex> lock(seen->mutex);
  seen->type = type;
  seen->dataNull = data == nullptr;
  seen->data.assign(static_cast<const char*>(data), data ? size : 0);
  seen->sender = KELIPCMessageGetSender(message);
  KELIPCMessageGetSenderCredentials(message, &seen->pid, &seen->uid);
  std::string reply = "re:" + seen->data;
  KELIPCMessageSetResponseData(message, reply.data(), static_cast<unsigned int>(reply.size()));
  return 42;
}

struct Exchange {
  int code;
  int result;
  std::string reply;
};

Exchange Send(const char* target, const std::string& data, KELIPCPump from = nullptr,
              int type = 1) {
  KELIPCMessage m = nullptr;
  KELIPCCreateMessage(&m);
  int code = from ? KELIPCSendMessageFromPump(from, target, type, data.data(),
                                              static_cast<unsigned int>(data.size()), m)
                  : KELIPCSendMessage(target, type, data.data(),
                                      static_cast<unsigned int>(data.size()), m);
  Exchange e{code, KELIPCMessageGetResult(m),
             std::string(static_cast<const char*>(KELIPCMessageGetResponseData(m)),
                         KELIPCMessageGetResponseDataSize(m))};
  KELIPCDeleteMessage(m);
  return e;
}

std::string SocketFolder() {
  return ::geteuid() == 0 ? nvtest::PlatRoot() + "/machine-ipc/pump"
                          : nvtest::PlatRoot() + "/run/ipcpump";
}

plat::Process StartPeerPump(const std::string& name) {
  std::string ready = nvtest::MakeTempDir("ready") + "/up";
  plat::Process p = nvtest::StartProgram(kPeer, {"pump", name, ready});
  EXPECT_TRUE(nvtest::WaitForFile(ready));
  return p;
}

// A raw connection to a pump socket; -1 on failure.
int RawConnect(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// The first packet of a request of `total` data bytes, carrying `first` of them.
std::string RequestStart(uint64_t total, const std::string& first) {
  kelipc::RequestHeader h{kelipc::kRequestMagic, kelipc::kFlagWantsReply, 1, 0, total};
  return std::string(reinterpret_cast<const char*>(&h), sizeof(h)) + first;
}

// The tests' own pump in a second process, with that idle wait in ms.
plat::Process StartTestPump(const std::string& name, int idleMs) {
  std::string ready = nvtest::MakeTempDir("ready") + "/up";
  plat::Process p = nvtest::StartProgram(kTestPump, {name, ready, std::to_string(idleMs)});
  EXPECT_TRUE(nvtest::WaitForFile(ready));
  return p;
}

// What the test pump keeps: its connections and their sender names.
struct Kept {
  size_t connections = 0, names = 0;
};

Kept KeptBy(const char* name) {
  Exchange e = Send(name, "", nullptr, 98);
  EXPECT_EQ(e.code, 0);
  Kept kept;
  std::sscanf(e.reply.c_str(), "%zu %zu", &kept.connections, &kept.names);
  return kept;
}

// One request with a reply over a raw connection; true when the reply came.
bool RawExchange(int fd, const std::string& sender, const std::string& data) {
  kelipc::RequestHeader h{kelipc::kRequestMagic, kelipc::kFlagWantsReply, 1,
                          static_cast<uint32_t>(sender.size()), data.size()};
  std::string packet = std::string(reinterpret_cast<const char*>(&h), sizeof(h)) + sender + data;
  char reply[512];
  return ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) ==
             static_cast<ssize_t>(packet.size()) &&
         ::recv(fd, reply, sizeof reply, 0) >= static_cast<ssize_t>(sizeof(kelipc::ReplyHeader));
}

void StopPeerPump(const std::string& name, plat::Process& p) {
  KELIPCSendMessage(name.c_str(), 99, "", 0, nullptr);
  int code = -1;
  EXPECT_EQ(p.Wait(20000, &code), plat::kSuccess);
  EXPECT_EQ(code, 0);
}

TEST(Kelipc, MessagesOfEverySizeReachTheCallbackAndComeBack) {
  Seen seen;
  KELIPCPump pump = nullptr;
  ASSERT_EQ(KELIPCRunMessagePumpInThread(&pump, "sizes", Record, &seen), 0);
  ASSERT_NE(pump, nullptr);
  std::string big(6 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  for (const std::string& data : {std::string("hello"), std::string(), big}) {
    Exchange e = Send("sizes", data);
    ASSERT_EQ(e.code, 0);
    EXPECT_EQ(e.result, 42);
    EXPECT_EQ(e.reply, "re:" + data);
    std::lock_guard<std::mutex> lock(seen.mutex);
    EXPECT_EQ(seen.type, 1);
    EXPECT_EQ(seen.dataNull, data.empty());
    EXPECT_EQ(seen.data.size(), data.size());
    EXPECT_EQ(seen.pid, ::getpid());
    EXPECT_EQ(seen.uid, ::geteuid());
  }
  // Without a message the sender waits for nothing.
  EXPECT_EQ(KELIPCSendMessage("sizes", 3, "x", 1, nullptr), 0);
  EXPECT_TRUE(nvtest::WaitFor([&] {
    std::lock_guard<std::mutex> lock(seen.mutex);
    return seen.type == 3;
  }));
  EXPECT_EQ(KELIPCStopMessagePumpInThread(pump), 0);
  EXPECT_EQ(KELIPCStopMessagePumpInThread(pump), 6);
  EXPECT_EQ(Send("sizes", "late").code, 2);
}

// Answers with the bytes it was sent and counts the messages that came.
int Echo(KELIPCPump, int, const void* data, unsigned int size, KELIPCMessage message, void* context) {
  ++*static_cast<std::atomic<int>*>(context);
  KELIPCMessageSetResponseData(message, data, size);
  return 7;
}

// A message and a reply of exactly the cap cross whole; one byte more is
// refused before anything reaches the pump.
TEST(Kelipc, AMessageOfTheCapCrossesAndOneByteMoreIsRefused) {
  std::atomic<int> calls{0};
  KELIPCPump pump = nullptr;
  ASSERT_EQ(KELIPCRunMessagePumpInThread(&pump, "cap", Echo, &calls), 0);
  std::string data(static_cast<size_t>(kelipc::kMessageCap) + 1, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + (i >> 16));
  KELIPCMessage m = nullptr;
  ASSERT_EQ(KELIPCCreateMessage(&m), 0);
  const auto cap = static_cast<unsigned int>(kelipc::kMessageCap);
  ASSERT_EQ(KELIPCSendMessage("cap", 1, data.data(), cap, m), 0);
  EXPECT_EQ(KELIPCMessageGetResult(m), 7);
  ASSERT_EQ(KELIPCMessageGetResponseDataSize(m), cap);
  EXPECT_EQ(std::memcmp(KELIPCMessageGetResponseData(m), data.data(), cap), 0);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(KELIPCSendMessage("cap", 1, data.data(), cap + 1, m), 87);
  EXPECT_EQ(KELIPCSendMessage("cap", 1, data.data(), cap + 1, nullptr), 87);
  // The pump still answers, and the refused messages never reached it.
  ASSERT_EQ(KELIPCSendMessage("cap", 1, "x", 1, m), 0);
  EXPECT_EQ(KELIPCMessageGetResponseDataSize(m), 1u);
  EXPECT_EQ(calls.load(), 2);
  KELIPCDeleteMessage(m);
  EXPECT_EQ(KELIPCStopMessagePumpInThread(pump), 0);
}

// A peer that sends on without reading its replies: the replies the pump
// cannot hand over at once (a few of the largest packets fill a connection)
// wait for it, whole and in order, while the pump reads nothing more of that
// connection.
TEST(Kelipc, RepliesAPeerDoesNotReadYetReachItWholeAndInOrder) {
  std::atomic<int> calls{0};
  KELIPCPump pump = nullptr;
  ASSERT_EQ(KELIPCRunMessagePumpInThread(&pump, "unread", Echo, &calls), 0);
  int fd = RawConnect(SocketFolder() + "/unread");
  ASSERT_GE(fd, 0);
  timeval bound{20, 0};  // a safety net only
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof(bound));
  constexpr int kCount = 24;
  const size_t size = kelipc::kPacketMax - sizeof(kelipc::RequestHeader);
  auto body = [size](int i) { return std::string(size, static_cast<char>('a' + i)); };
  std::thread sender([&] {
    for (int i = 0; i < kCount; ++i) {
      std::string request = RequestStart(size, body(i));
      if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) return;
    }
  });
  EXPECT_TRUE(nvtest::WaitFor([&] { return calls.load() >= 3; }));
  std::vector<char> packet(kelipc::kPacketMax + 1);
  for (int i = 0; i < kCount; ++i) {
    // A reply of this size is one packet, the largest there is.
    ssize_t got = ::recv(fd, packet.data(), packet.size(), 0);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof(kelipc::ReplyHeader) + size)) << i;
    kelipc::ReplyHeader header{};
    std::memcpy(&header, packet.data(), sizeof header);
    EXPECT_EQ(header.magic, kelipc::kReplyMagic);
    EXPECT_EQ(header.result, 7);
    EXPECT_EQ(header.dataSize, size);
    EXPECT_TRUE(std::string(packet.data() + sizeof header, size) == body(i)) << i;
  }
  sender.join();
  EXPECT_EQ(calls.load(), kCount);
  ::close(fd);
  EXPECT_EQ(KELIPCStopMessagePumpInThread(pump), 0);
}

TEST(Kelipc, NamesAreTakenOnceAndStaleSocketsReplaced) {
  Seen seen;
  KELIPCPump first = nullptr, second = nullptr;
  ASSERT_EQ(KELIPCRunMessagePumpInThread(&first, "once", Record, &seen), 0);
  EXPECT_EQ(KELIPCRunMessagePumpInThread(&second, "once", Record, &seen), 183);
  EXPECT_EQ(second, nullptr);
  KELIPCStopMessagePumpInThread(first);

  // Another process holds the name.
  plat::Process peer = StartPeerPump("theirs");
  EXPECT_EQ(KELIPCRunMessagePumpInThread(&second, "theirs", Record, &seen), 183);
  EXPECT_TRUE(KELIPCIsMessagePumpRunning("theirs"));
  StopPeerPump("theirs", peer);
  EXPECT_TRUE(nvtest::WaitFor([] { return !KELIPCIsMessagePumpRunning("theirs"); }));

  // A socket file left by a process that died is bound again.
  std::string path = SocketFolder() + "/stale";
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ::close(fd);
  EXPECT_FALSE(KELIPCIsMessagePumpRunning("stale"));
  ASSERT_EQ(KELIPCRunMessagePumpInThread(&first, "stale", Record, &seen), 0);
  EXPECT_EQ(Send("stale", "x").reply, "re:x");
  KELIPCStopMessagePumpInThread(first);
  EXPECT_FALSE(KELIPCIsMessagePumpRunning("stale"));
}

TEST(Kelipc, SenderIsNamedOnlyWhenTheSendingProcessRunsThePump) {
  Seen seen;
  KELIPCPump target = nullptr, mine = nullptr;
  ASSERT_EQ(KELIPCRunMessagePumpInThread(&target, "target", Record, &seen), 0);
  ASSERT_EQ(KELIPCRunMessagePumpInThread(&mine, "mine", Record, &seen), 0);
  ASSERT_EQ(Send("target", "a", mine).code, 0);
  EXPECT_EQ(seen.sender, "mine");
  ASSERT_EQ(Send("target", "b").code, 0);
  EXPECT_EQ(seen.sender, "");

  // A request written by hand that claims another process's pump, or one that
  // does not run, names no sender.
  plat::Process peer = StartPeerPump("elsewhere");
  for (std::string claimed : {"elsewhere", "nobody-runs-this"}) {
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = SocketFolder() + "/target";
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    kelipc::RequestHeader h{kelipc::kRequestMagic, kelipc::kFlagWantsReply, 1,
                            static_cast<uint32_t>(claimed.size()), 1};
    std::string packet(reinterpret_cast<char*>(&h), sizeof(h));
    packet += claimed + "z";
    ASSERT_EQ(::send(fd, packet.data(), packet.size(), 0), static_cast<ssize_t>(packet.size()));
    char reply[256];
    ASSERT_GT(::recv(fd, reply, sizeof(reply), 0), 0);
    ::close(fd);
    std::lock_guard<std::mutex> lock(seen.mutex);
    EXPECT_EQ(seen.data, "z");
    EXPECT_EQ(seen.sender, "") << claimed;
  }
  StopPeerPump("elsewhere", peer);
  KELIPCStopMessagePumpInThread(target);
  KELIPCStopMessagePumpInThread(mine);
}

struct Relay {
  KELIPCPump self = nullptr;
  std::string forwardTo;
  bool stopSelf = false;
};

int Forward(KELIPCPump pump, int, const void* data, unsigned int size, KELIPCMessage message,
            void* context) {
  auto* relay = static_cast<Relay*>(context);
  Exchange e = Send(relay->forwardTo.c_str(), std::string(static_cast<const char*>(data), size),
                    pump);
  KELIPCMessageSetResponseData(message, e.reply.data(), static_cast<unsigned int>(e.reply.size()));
  if (relay->stopSelf) KELIPCStopMessagePumpInThread(relay->self);
  return e.code;
}

TEST(Kelipc, CallbacksSendRequestsAndMayStopTheirOwnPump) {
  Seen seen;
  Relay relay;
  relay.forwardTo = "end";
  KELIPCPump end = nullptr;
  ASSERT_EQ(KELIPCRunMessagePumpInThread(&end, "end", Record, &seen), 0);
  ASSERT_EQ(KELIPCRunMessagePumpInThread(&relay.self, "relay", Forward, &relay), 0);
  Exchange e = Send("relay", "hop");
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(e.reply, "re:hop");
  EXPECT_EQ(seen.sender, "relay");

  relay.stopSelf = true;
  e = Send("relay", "last");
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(e.reply, "re:last");
  EXPECT_TRUE(nvtest::WaitFor([] { return !KELIPCIsMessagePumpRunning("relay"); }));
  EXPECT_EQ(KELIPCStopMessagePumpInThread(relay.self), 6);
  KELIPCStopMessagePumpInThread(end);
}

struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool entered = false;
  bool open = false;
};

int Hold(KELIPCPump, int, const void*, unsigned int, KELIPCMessage, void* context) {
  auto* gate = static_cast<Gate*>(context);
  std::unique_lock<std::mutex> lock(gate->mutex);
  gate->entered = true;
  gate->cv.notify_all();
  gate->cv.wait_for(lock, std::chrono::seconds(60), [&] { return gate->open; });
  return 0;
}

TEST(Kelipc, StoppingAPumpEndsTheSendsItHasInFlight) {
  Gate gate;
  Seen seen;
  KELIPCPump slow = nullptr, from = nullptr;
  ASSERT_EQ(KELIPCRunMessagePumpInThread(&slow, "slow", Hold, &gate), 0);
  ASSERT_EQ(KELIPCRunMessagePumpInThread(&from, "from", Record, &seen), 0);
  std::atomic<int> code{-1};
  std::thread sender([&] { code = Send("slow", "wait", from).code; });
  {
    std::unique_lock<std::mutex> lock(gate.mutex);
    EXPECT_TRUE(gate.cv.wait_for(lock, std::chrono::seconds(60), [&] { return gate.entered; }));
  }
  KELIPCStopMessagePumpInThread(from);
  sender.join();
  EXPECT_EQ(code.load(), 109);
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.open = true;
  }
  gate.cv.notify_all();
  KELIPCStopMessagePumpInThread(slow);
}

TEST(Kelipc, AdminPumpOfRootRefusesOtherUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a second user";
  ::chmod(nvtest::PlatRoot().c_str(), 0755);
  Seen seen;
  KELIPCPump admin = nullptr, open = nullptr;
  ASSERT_EQ(KELIPCRunAdminMessagePumpInThread(&admin, "admin", Record, &seen), 0);
  ASSERT_EQ(KELIPCRunMessagePumpInThread(&open, "open", Record, &seen), 0);
  auto asNobody = [](const char* target) {
    return nvtest::RunProgram("setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                          kPeer, "send", target});
  };
  EXPECT_EQ(asNobody("open"), 100);  // reached: the echo pump here answers "re:ping"
  EXPECT_NE(asNobody("admin"), 0);
  EXPECT_NE(asNobody("admin"), 100);
  EXPECT_EQ(Send("admin", "root").reply, "re:root");
  KELIPCStopMessagePumpInThread(admin);
  KELIPCStopMessagePumpInThread(open);
}

TEST(Kelipc, ASlowOrGreedyUserNeverHoldsRootsMessages) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a second user";
  ::chmod(nvtest::PlatRoot().c_str(), 0755);
  Seen seen;
  KELIPCPump open = nullptr;
  ASSERT_EQ(KELIPCRunMessagePumpInThread(&open, "open", Record, &seen), 0);
  // One user trickles a large message a byte at a time, each byte well within
  // any per-packet wait; another holds as many connections as it can get and
  // still reaches the pump on its newest one.
  const std::string path = SocketFolder() + "/open";
  auto slow = std::make_unique<nvtest::OtherUserProcess>([&path] {
    if (!nvtest::DropCapabilities()) return false;
    int fd = RawConnect(path);
    std::string start = RequestStart(1 << 20, "x");
    if (fd < 0 || ::send(fd, start.data(), start.size(), MSG_NOSIGNAL) < 0) return false;
    std::thread([fd] {
      while (::send(fd, "x", 1, MSG_NOSIGNAL) == 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }).detach();
    return true;
  });
  ASSERT_TRUE(slow->Ok());
  auto greedy = std::make_unique<nvtest::OtherUserProcess>([&path] {
    if (!nvtest::DropCapabilities()) return false;
    int last = -1;
    for (int i = 0; i < 600; ++i)
      if ((last = RawConnect(path)) < 0) return false;
    std::string request = RequestStart(4, "mine");
    timeval bound{20, 0};  // a safety net only
    ::setsockopt(last, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
    char reply[64];
    return ::send(last, request.data(), request.size(), MSG_NOSIGNAL) > 0 &&
           ::recv(last, reply, sizeof reply, 0) ==
               static_cast<ssize_t>(sizeof(kelipc::ReplyHeader) + 7);
  });
  EXPECT_TRUE(greedy->Ok());

  auto root = std::async(std::launch::async, [] { return Send("open", "root"); });
  // A stalled pump would hold the message as long as the trickle lasts: the
  // generous bound only keeps the test from waiting that long.
  bool answered = root.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(answered) << "root's message was held";
  greedy.reset();
  slow.reset();
  Exchange e = root.get();
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(e.reply, "re:root");
  KELIPCStopMessagePumpInThread(open);
}

// Another user holds 32 connections of root's pump at most: of 40, the pump
// closes the 8 oldest, while the newest still gets its answer.
TEST(Kelipc, AnotherUserHoldsNoMoreThanItsShareOfConnections) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a second user";
  ::chmod(nvtest::PlatRoot().c_str(), 0755);
  Seen seen;
  KELIPCPump open = nullptr;
  ASSERT_EQ(KELIPCRunMessagePumpInThread(&open, "share", Record, &seen), 0);
  const std::string path = SocketFolder() + "/share";
  nvtest::OtherUserProcess many([&path] {
    if (!nvtest::DropCapabilities()) return false;
    std::vector<int> fds;
    for (int i = 0; i < 40; ++i) {
      int fd = RawConnect(path);
      if (fd < 0) return false;
      fds.push_back(fd);
    }
    // The pump accepts in order: once the last is answered, all were taken in.
    timeval bound{20, 0};  // a safety net only
    ::setsockopt(fds.back(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
    if (!RawExchange(fds.back(), "", "last")) return false;
    std::string closed;
    for (int fd : fds) {
      char c;
      closed += ::recv(fd, &c, 1, MSG_DONTWAIT) == 0 ? 'x' : '-';
    }
    return closed == std::string(8, 'x') + std::string(32, '-');
  });
  EXPECT_TRUE(many.Ok());
  EXPECT_EQ(Send("share", "root").reply, "re:root");
  KELIPCStopMessagePumpInThread(open);
}

// A connection that names a new sender in every message: the pump checks each
// name but keeps only a few for the connection, and it still names the
// senders of well-behaved clients and answers root.
TEST(Kelipc, AConnectionNamingEverNewSendersLeavesThePumpItsSize) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a second user";
  ::chmod(nvtest::PlatRoot().c_str(), 0755);
  plat::Process pump = StartTestPump("names", 600000);
  Seen seen;
  KELIPCPump mine = nullptr;
  ASSERT_EQ(KELIPCRunMessagePumpInThread(&mine, "mine", Record, &seen), 0);
  const std::string path = SocketFolder() + "/names";
  nvtest::OtherUserProcess flood([&path] {
    if (!nvtest::DropCapabilities()) return false;
    int fd = RawConnect(path);
    if (fd < 0) return false;
    timeval bound{20, 0};  // a safety net only
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
    for (int i = 0; i < 3000; ++i)
      if (!RawExchange(fd, "sender" + std::to_string(i), "x")) return false;
    return true;  // the connection stays open until the test lets go
  });
  ASSERT_TRUE(flood.Ok());
  EXPECT_EQ(Send("names", "", mine, 97).reply, "mine");
  EXPECT_EQ(Send("names", "root").reply, "root");
  Kept kept = KeptBy("names");
  EXPECT_GE(kept.connections, 2u);  // the flood's and this process's
  // The flood's connection keeps its share, this process's the one name.
  EXPECT_LE(kept.names, kelipc::MessagePump::kSenderNamesKept + 1);
  Send("names", "", nullptr, 99);
  int code = -1;
  EXPECT_EQ(pump.Wait(20000, &code), plat::kSuccess);
  KELIPCStopMessagePumpInThread(mine);
}

// Another user's connection that stays idle is closed; root's never is, and a
// sender of that user whose pooled connection was closed sends on a new one.
TEST(Kelipc, AnotherUsersIdleConnectionIsClosed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a second user";
  ::chmod(nvtest::PlatRoot().c_str(), 0755);
  plat::Process pump = StartTestPump("idle", 300);
  const std::string path = SocketFolder() + "/idle";
  int rootFd = RawConnect(path);
  ASSERT_GE(rootFd, 0);
  nvtest::OtherUserProcess idle([&path] {
    if (!nvtest::DropCapabilities()) return false;
    int fd = RawConnect(path);
    if (fd < 0 || !RawExchange(fd, "", "once")) return false;
    timeval bound{30, 0};  // a safety net only
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
    char c;
    return ::recv(fd, &c, 1, 0) == 0;  // closed by the pump
  });
  EXPECT_TRUE(idle.Ok());
  // Root's connection, idle since before the other user's, is still served.
  timeval bound{20, 0};  // a safety net only
  ::setsockopt(rootFd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
  EXPECT_TRUE(RawExchange(rootFd, "", "root"));
  ::close(rootFd);
  EXPECT_EQ(nvtest::RunProgram("setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                           kPeer, "resend", "idle", path}),
            0);
  Send("idle", "", nullptr, 99);
  int code = -1;
  EXPECT_EQ(pump.Wait(20000, &code), plat::kSuccess);
}

// With an idle wait of 4 ms, the pump closes the pooled connections
// of a sender of another user again and again, some the moment a message comes:
// a message is then either answered or refused whole (and sent again on a new
// connection), never taken and dropped.
TEST(Kelipc, AnIdleCloseNeverDropsAMessageOnItsWay) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a second user";
  ::chmod(nvtest::PlatRoot().c_str(), 0755);
  plat::Process pump = StartTestPump("closing", 4);
  EXPECT_EQ(nvtest::RunProgram("setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                           kPeer, "sends", "closing", "1000"}),
            0);
  Send("closing", "", nullptr, 99);
  int code = -1;
  EXPECT_EQ(pump.Wait(20000, &code), plat::kSuccess);
}

int ReplyWithContext(KELIPCPump, int, const void*, unsigned int, KELIPCMessage message,
                     void* context) {
  const auto* text = static_cast<const std::string*>(context);
  KELIPCMessageSetResponseData(message, text->data(), static_cast<unsigned int>(text->size()));
  return 0;
}

// Pumps of one name under two roots: each message goes to the pump under the
// root the environment names when it is sent, however the environment's table
// changed since the message before.
TEST(Kelipc, EachMessageGoesUnderTheRootTheEnvironmentNamesThen) {
  const char* saved = std::getenv("PLAT_ROOT");
  ASSERT_NE(saved, nullptr);
  const std::string original = saved;
  const std::string roots[2] = {original + "/a", original + "/b"};
  std::string answers[2] = {"a", "b"};
  KELIPCPump pumps[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(nvtest::RunProgram("/bin/mkdir", {"-p", roots[i]}), 0);
    ::setenv("PLAT_ROOT", roots[i].c_str(), 1);
    ASSERT_EQ(KELIPCRunMessagePumpInThread(&pumps[i], "KELRootTest", ReplyWithContext, &answers[i]),
              0);
  }
  auto reached = [] {
    Exchange e = Send("KELRootTest", "where");
    return e.code == 0 ? e.reply : "code " + std::to_string(e.code);
  };
  static char added[] = "NV_KELIPC_ROOT_TEST_PUT=1";
  struct Step {
    const char* what;
    std::function<void()> change;
    std::string reached;
  } steps[] = {
      {"root a", [&] { ::setenv("PLAT_ROOT", roots[0].c_str(), 1); }, "a"},
      {"root b", [&] { ::setenv("PLAT_ROOT", roots[1].c_str(), 1); }, "b"},
      {"root b again", [&] { ::setenv("PLAT_ROOT", roots[1].c_str(), 1); }, "b"},
      {"a variable added", [] { ::setenv("NV_KELIPC_ROOT_TEST", "1", 1); }, "b"},
      {"root a, a variable put",
       [&] {
         ::setenv("PLAT_ROOT", roots[0].c_str(), 1);
         ::putenv(added);
       },
       "a"},
      {"the added one removed", [] { ::unsetenv("NV_KELIPC_ROOT_TEST"); }, "a"},
      {"no root", [] { ::unsetenv("PLAT_ROOT"); }, "code 2"},
      {"root b, now after the put one", [&] { ::setenv("PLAT_ROOT", roots[1].c_str(), 1); }, "b"},
      {"the put one removed, root b moves up", [] { ::unsetenv("NV_KELIPC_ROOT_TEST_PUT"); }, "b"},
      {"root a in its place", [&] { ::setenv("PLAT_ROOT", roots[0].c_str(), 1); }, "a"},
  };
  for (const Step& step : steps) {
    step.change();
    EXPECT_EQ(reached(), step.reached) << step.what;
    EXPECT_EQ(reached(), step.reached) << step.what << ", once more";
  }
  ::setenv("PLAT_ROOT", original.c_str(), 1);
  for (int i = 0; i < 2; ++i) {
    ::setenv("PLAT_ROOT", roots[i].c_str(), 1);
    KELIPCStopMessagePumpInThread(pumps[i]);
  }
  ::setenv("PLAT_ROOT", original.c_str(), 1);
}

TEST(Kelipc, NamesAsLongAsAPlugInsOpenAndAreReachedInALongRootFolder) {
  const char* saved = std::getenv("PLAT_ROOT");
  ASSERT_NE(saved, nullptr);
  const std::string original = saved;
  // A root folder near the longest a socket address could hold by itself.
  std::string root = original + "/" + std::string(60, 'r') + "/" + std::string(60, 's');
  ASSERT_EQ(nvtest::RunProgram("/bin/mkdir", {"-p", root}), 0);
  ::setenv("PLAT_ROOT", root.c_str(), 1);
  const std::string plugIn(127, 'p');
  const std::string normal = "KELHoster_100_0_1_" + plugIn,
                    admin = "KELHosterAdmin_100_0_1_" + plugIn;
  Seen seen;
  KELIPCPump pumps[2] = {nullptr, nullptr};
  EXPECT_EQ(KELIPCRunMessagePumpInThread(&pumps[0], normal.c_str(), Record, &seen), 0);
  EXPECT_EQ(KELIPCRunAdminMessagePumpInThread(&pumps[1], admin.c_str(), Record, &seen), 0);
  EXPECT_TRUE(KELIPCIsMessagePumpRunning(normal.c_str()));
  EXPECT_FALSE(KELIPCIsMessagePumpRunning((normal + "q").c_str()));
  EXPECT_EQ(Send(normal.c_str(), "near").reply, "re:near");
  // Another process reaches them; another user reaches only the normal one.
  EXPECT_EQ(nvtest::RunProgram(kPeer, {"send", admin}), 100);
  if (::geteuid() == 0) {
    for (std::string folder = root; folder.size() > original.size();
         folder = folder.substr(0, folder.rfind('/')))
      ::chmod(folder.c_str(), 0755);
    ::chmod(original.c_str(), 0755);
    auto asNobody = [](const std::string& target) {
      return nvtest::RunProgram("setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                            kPeer, "send", target});
    };
    EXPECT_EQ(asNobody(normal), 100);
    EXPECT_NE(asNobody(admin), 100);
    EXPECT_NE(asNobody(admin), 0);
  }
  for (KELIPCPump p : pumps) KELIPCStopMessagePumpInThread(p);
  EXPECT_FALSE(KELIPCIsMessagePumpRunning(normal.c_str()));
  ::setenv("PLAT_ROOT", original.c_str(), 1);
}

}  // namespace