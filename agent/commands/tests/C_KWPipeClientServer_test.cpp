#include "agent/commands/C_KWPipeClientServer.h"

#include <gtest/gtest.h>

#include "agent/commands/tests/CommandTestSupport.h"
#include "test/support/TestSupport.h"

#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <linux/sockios.h>
#include <thread>
#include <sys/un.h>
#include <unistd.h>

#include "agent/foundation/KWLog.h"
#include "platform/Pipe.h"
#include "test/support/ProcessSupport.h"

namespace {

// A listening object that keeps what it receives.
class Listener : public C_KWPipeClientServer {
 public:
  explicit Listener(const QString& name) {
    SetPipeName(name);
    start();
    EXPECT_TRUE(nvtest::WaitFor([&] { return IsListening() || GetState() == PCS_FAILED; }));
  }
  ~Listener() override {
    if (isRunning()) Stop(false);
    wait();
  }
  std::vector<QByteArray> Wait(size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Generous for a loaded machine: it only runs out when a test fails.
    m_cv.wait_for(lock, std::chrono::seconds(20), [&] { return m_got.size() >= count; });
    return m_got;
  }
  // Answers every request with "re:" + its payload.
  std::atomic<bool> m_echo{false};
  // The answer to a request with this payload waits until Release.
  QByteArray m_holdPayload;
  void Release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_cv.notify_all();
  }

 protected:
  void HandleMessage(const QByteArray& message) override {
    if (!m_holdPayload.isEmpty() && GetPayload(message) == m_holdPayload) {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_cv.wait_for(lock, std::chrono::seconds(20), [&] { return m_released; });
    }
    if (m_echo) Reply("re:" + GetPayload(message), message);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_got.push_back(message);
    m_cv.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<QByteArray> m_got;
  bool m_released = false;
};

QByteArray ReadRaw(plat::PipeServer& server) {
  EXPECT_EQ(server.WaitForWriter(), 0);
  QByteArray buffer(70000, '\0');
  size_t got = 0;
  server.Read(buffer.data(), buffer.size(), &got);
  server.DisconnectWriter();
  return buffer.left(static_cast<qsizetype>(got));
}

}  // namespace

TEST(C_KWPipeClientServer, RequestWritesTheHeaderBytes) {
  plat::PipeServer raw;
  ASSERT_EQ(raw.Create("\\\\.\\pipe\\$0000ABCDS"), 0);
  C_KWPipeClientServer sender;
  ASSERT_TRUE(sender.SetPipeName("$0000ABCDC"));
  EXPECT_FALSE(sender.SetPipeName("other"));
  EXPECT_EQ(sender.GetPipeName(), "\\\\.\\pipe\\$0000ABCDC");

  auto got = std::async(std::launch::async, [&] { return ReadRaw(raw); });
  EXPECT_EQ(sender.Request("$0000ABCDS", "xyz"), 1);
  QByteArray expected("\\\\.\\pipe\\$0000ABCDC");
  expected.append(56 - expected.size(), '\0');
  expected.append("\xff\xff\xff\xff", 4);          // answer-to -1
  expected.append("\x01\x00\x00\x00", 4);          // sequence 1, little-endian
  expected.append("xyz");
  EXPECT_EQ(got.get(), expected);

  got = std::async(std::launch::async, [&] { return ReadRaw(raw); });
  EXPECT_EQ(sender.Request("\\\\.\\pipe\\$0000ABCDS", QByteArray()), 2);
  QByteArray second = got.get();
  EXPECT_EQ(second.size(), 64);
  EXPECT_EQ(C_KWPipeClientServer::GetSequenceNumber(second), 2);
  EXPECT_EQ(C_KWPipeClientServer::GetSenderName(second), "\\\\.\\pipe\\$0000ABCDC");
}

TEST(C_KWPipeClientServer, ReadersOfShortAndOddMessages) {
  QByteArray shortOne("abc");
  EXPECT_EQ(C_KWPipeClientServer::GetAnswerTo(shortOne), -1);
  EXPECT_EQ(C_KWPipeClientServer::GetSequenceNumber(shortOne), -1);
  EXPECT_EQ(C_KWPipeClientServer::GetPayload(shortOne), QByteArray());
  EXPECT_EQ(C_KWPipeClientServer::GetSenderName(shortOne), "abc");
  QByteArray full(64, 'n');  // a name without its zero byte stops at the field's end
  full.append("p");
  EXPECT_EQ(C_KWPipeClientServer::GetSenderName(full), QString(56, 'n'));
  EXPECT_EQ(C_KWPipeClientServer::GetPayload(full), "p");

  C_KWPipeClientServer longName;
  EXPECT_FALSE(longName.SetPipeName(QString(47, 'x')));  // 9 + 47 = 56: no room for the zero
  EXPECT_TRUE(longName.SetPipeName(QString(46, 'x')));
}

TEST(C_KWPipeClientServer, RequestBlockingGetsItsAnswer) {
  Listener server("srv");
  server.m_echo = true;
  server.m_holdPayload = "late";
  Listener client("cli");
  QByteArray answer;
  int n = client.RequestBlocking("srv", "hello", answer, 20000);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(C_KWPipeClientServer::GetAnswerTo(answer), 1);
  EXPECT_EQ(C_KWPipeClientServer::GetSenderName(answer), "\\\\.\\pipe\\srv");
  EXPECT_EQ(C_KWPipeClientServer::GetPayload(answer), "re:hello");
  EXPECT_TRUE(client.Wait(0).empty());  // the answer went to the waiter only

  // An answer nobody waits for any more is handled like a request.
  // Its answer is held until the waiter has given up, so that it is late
  // however the threads are scheduled.
  EXPECT_EQ(client.RequestBlocking("srv", "late", answer, 0), -9);
  server.Release();
  auto got = client.Wait(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(C_KWPipeClientServer::GetPayload(got[0]), "re:late");

  // Not listening: no answer could ever be read.
  C_KWPipeClientServer idle;
  idle.SetPipeName("idle");
  EXPECT_EQ(idle.RequestBlocking("srv", "x", answer, 100), -10);
}

TEST(C_KWPipeClientServer, StopReleasesAWaiterAndEndsTheThread) {
  Listener silent("silent");
  Listener client("waiter");
  auto waiting = std::async(std::launch::async, [&] {
    QByteArray answer;
    return client.RequestBlocking("silent", "x", answer, -1);
  });
  silent.Wait(1);
  client.Stop(false);
  EXPECT_EQ(waiting.get(), -9);
  EXPECT_TRUE(client.wait(20000));
  EXPECT_EQ(client.GetState(), C_KWPipeClientServer::PCS_FINISHED);
  // A finished object cannot listen again.
  client.start();
  client.wait();
  EXPECT_EQ(client.GetState(), C_KWPipeClientServer::PCS_FAILED);
  EXPECT_EQ(client.GetError(), -1);
}

TEST(C_KWPipeClientServer, WriteResults) {
  cmdtest::LogCapture log;
  EXPECT_EQ(C_KWPipeClientServer::Request_Internal("missing", "x"), -4);
  EXPECT_TRUE(log.Has("   -Error-C_KWPipeClientServer::Request_Internal() on pipe "
                      "missingINVALID_HANDLE_VALUE - GetLastError : 2"));
  // A different letter case of the prefix is not recognised: it becomes part of
  // the name, and a name with "\" is no pipe of ours.
  EXPECT_EQ(C_KWPipeClientServer::Request_Internal("\\\\.\\PIPE\\x", "x"), -63);

  Listener target("target");
  QByteArray tooLarge(65537, 'x');
  EXPECT_EQ(C_KWPipeClientServer::Request_Internal("target", tooLarge), -6);
  EXPECT_EQ(C_KWPipeClientServer::Request_Internal("target", tooLarge.left(65536)), 0);
  auto got = target.Wait(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size(), 65536);

  // A listener of another user is refused.
  const std::string path = plat::PipeSocketPath("theirs");
  nvtest::OtherUserProcess theirs([&path] { return nvtest::ListenAt(path) >= 0; });
  ASSERT_TRUE(theirs.Ok());
  EXPECT_EQ(C_KWPipeClientServer::Request_Internal("theirs", "x"), -3);
}

TEST(C_KWPipeClientServer, BusyPipeGivesUpAfterThreeMoreWaits) {
  cmdtest::LogCapture log;
  plat::PipeServer stuck;  // never takes its writers
  ASSERT_EQ(stuck.Create("stuck"), 0);
  plat::PipeWriter first;
  ASSERT_EQ(first.Open("stuck", 0), 0);  // fills its one place
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(C_KWPipeClientServer::Request_Internal("stuck", "x"), -5);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_TRUE(log.Has("C_KWPipeClientServer::Request_Internal() Pipe Busy -> WaitNamedPipe"));
}

TEST(C_KWPipeClientServer, ReplyGoesOnlyToAPipeName) {
  cmdtest::LogCapture log;
  C_KWPipeClientServer replier;
  replier.SetPipeName("replier");
  for (const char* sender : {"\\\\.\\pipe\\../../../tmp/x", "/tmp/x", "\\\\.\\pipe\\a/b", ""}) {
    QByteArray request(sender);
    request.append(64 - request.size(), '\0');
    EXPECT_EQ(replier.Reply("answer", request), -63) << sender;
  }
  EXPECT_TRUE(log.Has("   -Error-C_KWPipeClientServer::Reply() invalid sender pipe name : /tmp/x"));
}

TEST(C_KWPipeClientServer, EmptyReadIsLoggedAndNothingDispatched) {
  cmdtest::LogCapture log;
  Listener server("quiet");
  {
    plat::PipeWriter writer;
    ASSERT_EQ(writer.Open("quiet", 500), 0);
  }
  EXPECT_EQ(C_KWPipeClientServer::Request_Internal("quiet", "after"), 0);
  auto got = server.Wait(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], "after");  // shorter than a header: a request with an empty payload
  EXPECT_TRUE(log.Has("   -Error-C_KWPipeClientServer:run() Read Nothing;"));
}

// A writer of our own user that connects, sends a little and then stays silent
// holds the listening thread in its read: Stop must end that read at once, not
// after the read deadline, and send nothing through the pipe to do it.
TEST(C_KWPipeClientServer, StopEndsAReadHeldByASilentWriter) {
  plat::PipeServer::SetReadDeadline(24 * 3600 * 1000);
  {
    Listener server("stalled");
    const std::string path = plat::PipeSocketPath("stalled");
    int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
    ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(::send(silent, "x", 1, MSG_NOSIGNAL), 1);
    // The byte leaves our send queue once the listener has read it: from then
    // on the listener waits in its read for the rest.
    int queued = 1;
    EXPECT_TRUE(nvtest::WaitFor([&] { return ::ioctl(silent, SIOCOUTQ, &queued) != 0 || queued == 0; }));
    server.Stop(false);
    EXPECT_TRUE(server.wait());
    EXPECT_EQ(server.GetState(), C_KWPipeClientServer::PCS_FINISHED);
    EXPECT_TRUE(server.Wait(0).empty());  // the cut message is not dispatched
    ::close(silent);
  }
  plat::PipeServer::SetReadDeadline(5000);
}

// Stop may come at any moment of the thread's life, while others write to it:
// the thread always ends, and ends as finished.
TEST(C_KWPipeClientServer, StopAtAnyMomentEndsTheThread) {
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    while (writing.load()) C_KWPipeClientServer::Request_Internal("racer", "x");
  });
  for (int i = 0; i < 200; ++i) {
    C_KWPipeClientServer server;
    ASSERT_TRUE(server.SetPipeName("racer"));
    server.start();
    if (i % 2) {
      EXPECT_TRUE(nvtest::WaitFor([&] {
        return server.IsListening() || server.GetState() == C_KWPipeClientServer::PCS_FAILED;
      }));
    }
    server.Stop(false);
    ASSERT_TRUE(server.wait());
    EXPECT_EQ(server.GetState(), C_KWPipeClientServer::PCS_FINISHED) << i;
  }
  writing = false;
  writer.join();
}
