// The gate URL table and the connection-type side of the connection state.
#include "agent/protocol/GateUrlTable.h"

#include <gtest/gtest.h>

#include <QString>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/protocol/ConnectionState.h"
#include "agent/protocol/CurlGlobal.h"
#include "test/support/TestSupport.h"

TEST(GateUrlTable, EntriesFromTheBaseUrl) {
  const char* paths[8] = {"gate/bastiongate.php", "gate/debug.php",      "gate/current.php",
                          "gate/ping.php",        "gate/checkme.php",    "gate/download.php",
                          "gate/bastiongate.php", "gate/bastiongate.php"};
  for (const char* base : {"https://svc.example/api", "https://svc.example/api/"}) {
    GateUrlTable t(base);
    EXPECT_EQ(t.GetBaseUrl(), "https://svc.example/api/");
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(t.GetUrl(i), "https://svc.example/api/" + QString(paths[i]));
  }
  GateUrlTable t("http://h");
  EXPECT_EQ(t.GetUrl(8), QString());
  EXPECT_EQ(t.GetUrl(-1), QString());
  t.SetUrl(7, "https://login.example/x");
  t.SetUrlPath(1, "other.php");
  GateUrlTable copy(t);
  EXPECT_EQ(copy.GetUrl(7), "https://login.example/x");
  EXPECT_EQ(copy.GetUrl(1), "http://h/other.php");
}

namespace {
class FixedDetector : public I_KWConnectionTypeDetector {
 public:
  explicit FixedDetector(int type) : m_type(type) {}
  int DetectConnectionType() override { return m_type; }

 private:
  int m_type;
};
}  // namespace

TEST(ConnectionState, TypeFromTheDetectorAndPollingThread) {
  ConnectionState::SetTypePollPeriod(100);
  {
    ConnectionState state;
    EXPECT_EQ(state.GetOnlineState(), 1);
    EXPECT_EQ(state.DetectConnectionType(), 0);  // no detector: type 0
    state.SetTypeDetector(new FixedDetector(3));
    EXPECT_EQ(state.DetectConnectionType(), 3);
    EXPECT_EQ(state.GetConnectionName(), QString());
    state.GetConnectionType();  // starts the polling thread; the destructor stops it
  }
  EXPECT_TRUE(CurlGlobalInit());
  CurlGlobalCleanup();
}

namespace {
class CountingDetector : public I_KWConnectionTypeDetector {
 public:
  explicit CountingDetector(std::atomic<int>& calls) : m_calls(calls) {}
  int DetectConnectionType() override {
    ++m_calls;
    return 2;
  }

 private:
  std::atomic<int>& m_calls;
};
}  // namespace

namespace {

// The threads of this process by id: a thread is listed from its start (the
// start returns once it is) until a moment after its end.
std::set<std::string> Threads() {
  std::set<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(entry.path().filename().string());
  return ids;
}

// The threads listed now that were not in `before`. Threads of earlier work
// that are still leaving the list do not count, whenever they leave it.
int NewThreads(const std::set<std::string>& before) {
  int count = 0;
  for (const std::string& id : Threads()) count += before.count(id) == 0 ? 1 : 0;
  return count;
}

}  // namespace

// Request threads ask for the type at once: one polling thread comes of it,
// which detects once at its start and then waits its long period. Every
// thread the first calls started exists once they have returned, so the
// threads that are new tell how many were started, without waiting for them to run.
TEST(ConnectionState, ConcurrentFirstCallsStartOnePollingThread) {
  ConnectionState::SetTypePollPeriod(600000);
  for (int round = 0; round < 5; ++round) {
    std::atomic<int> calls{0};
    const std::set<std::string> before = Threads();
    {
      ConnectionState state;
      state.SetTypeDetector(new CountingDetector(calls));
      std::atomic<bool> go{false};
      std::vector<std::thread> askers;
      for (int i = 0; i < 16; ++i)
        askers.emplace_back([&] {
          while (!go.load()) std::this_thread::yield();
          state.GetConnectionType();
        });
      go = true;
      for (auto& t : askers) t.join();
      // The askers' own threads leave the list a moment after they end.
      EXPECT_TRUE(nvtest::WaitFor([&] { return NewThreads(before) <= 1; }))
          << "round " << round << ": " << NewThreads(before) << " new threads";
      EXPECT_EQ(NewThreads(before), 1) << "round " << round;
      EXPECT_TRUE(nvtest::WaitFor([&] { return calls.load() > 0; }));
      EXPECT_EQ(calls.load(), 1) << "round " << round;
    }
    EXPECT_TRUE(nvtest::WaitFor([&] { return NewThreads(before) == 0; })) << "round " << round;
  }
  ConnectionState::SetTypePollPeriod(15000);
}
