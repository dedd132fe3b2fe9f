// bench-libs: kw_commands
// One million small command messages sent from four threads to one receiver on
// the switch's dispatch thread, against a plain std::queue + condition variable
// hand-off of the same load measured in the same run. Prints throughput and p99
// latency of both; fails when the switch falls below a third of the plain rate.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "agent/commands/C_KWCommandSwitch.h"
#include "agent/commands/KWCommandServices.h"
#include "agent/foundation/VersionTag.h"

namespace {

// Each design is measured twice: flooded by four senders at once, and with a single message in
// flight. A sender puts a NowNs stamp into the message; the receiving side subtracts it from the
// current time and appends the difference to a latency vector, which is evaluated after the last
// delivery. Summarise and P99us turn that vector into the printed figures. main floods the plain
// queue first and then the switch, and the ratio of those two rates alone sets the exit code.
constexpr int kThreads = 4;
constexpr int kPerThread = 250000;
constexpr int kTotal = kThreads * kPerThread;
constexpr uint32_t kId = 4242;

uint64_t NowNs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

struct Result {
  double seconds;
  double perSecond;
  double p99us;
};

Result Summarise(uint64_t start, uint64_t end, std::vector<uint64_t>& latencies) {
  // With 1,000,000 samples the index is 990,000, and nth_element puts there the value a full sort
  // would. The vector must not be empty, and its order is lost.
  size_t at = latencies.size() * 99 / 100;
  std::nth_element(latencies.begin(), latencies.begin() + at, latencies.end());
  double seconds = double(end - start) / 1e9;
  return {seconds, kTotal / seconds, double(latencies[at]) / 1e3};
}

// The receiver runs on the dispatch thread only, so its counters need no lock.
class Sink : public I_KWCommandReceive {
 public:
  explicit Sink(std::vector<uint64_t>& latencies) : m_latencies(latencies) {}
  bool Receive(const I_KWCommand* message) override {
    uint64_t sent = 0;
    message->GetULong64(0, sent);
    m_latencies.push_back(NowNs() - sent);
    if (m_latencies.size() == size_t(kTotal)) {
      // m_end is written before m_done is set under the mutex, so WaitAll, which reads it after
      // seeing m_done under the same mutex, gets the final value.
      m_end = NowNs();
      std::lock_guard<std::mutex> lock(m_mutex);
      m_done = true;
      m_cond.notify_all();
    }
    return true;
  }
  uint64_t WaitAll() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cond.wait(lock, [&] { return m_done; });
    return m_end;
  }

 private:
  std::vector<uint64_t>& m_latencies;
  uint64_t m_end = 0;
  std::mutex m_mutex;
  std::condition_variable m_cond;
  bool m_done = false;
};

Result RunSwitch() {
  std::vector<uint64_t> latencies;
  // Reserving up front keeps reallocation out of the measured deliveries.
  latencies.reserve(kTotal);
  C_KWCommandSwitch sw;
  Sink sink(latencies);
  sw.AddReceiver(&sink, 2);
  sw.RegisterCommandID(kId, static_cast<I_KWCommandReceive*>(&sink));
  uint64_t start = NowNs();
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([&] {
      C_KWCommand message;
      for (int i = 0; i < kPerThread; ++i) {
        message.Reset(kId);
        message.AddULong64(NowNs());
        sw.Send(&message);
      }
    });
  // The joins show only that every Send has returned; WaitAll then waits for the last delivery, so
  // the rate covers delivery too.
  for (auto& s : senders) s.join();
  uint64_t end = sink.WaitAll();
  // sink is declared after sw and so destroyed first; it is removed while both still exist.
  sw.RemoveReceiver(&sink);
  return Summarise(start, end, latencies);
}

Result RunPlainQueue() {
  struct Item {
    uint32_t id;
    uint64_t sent;
  };
  std::queue<Item> queue;
  std::mutex mutex;
  std::condition_variable cond;
  std::vector<uint64_t> latencies;
  latencies.reserve(kTotal);
  uint64_t end = 0;
  std::thread consumer([&] {
    for (int n = 0; n < kTotal; ++n) {
      std::unique_lock<std::mutex> lock(mutex);
      // The predicate is tested before sleeping, so an item pushed earlier is not missed, and a
      // spurious wake-up goes back to waiting.
      cond.wait(lock, [&] { return !queue.empty(); });
      Item item = queue.front();
      queue.pop();
      lock.unlock();
      latencies.push_back(NowNs() - item.sent);
    }
    end = NowNs();
  });
  uint64_t start = NowNs();
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          // Stamped with the mutex held, so the sender's own wait for the lock is not part of the
          // latency.
          queue.push(Item{kId, NowNs()});
        }
        cond.notify_one();
      }
    });
  for (auto& s : senders) s.join();
  // The join also makes end and latencies, both written by the consumer, visible to this thread.
  consumer.join();
  return Summarise(start, end, latencies);
}

// One message at a time: the sender waits for each delivery before the next, so
// the latency is the hand-off itself, without queueing behind other messages.
constexpr int kPings = 20000;

double P99us(std::vector<uint64_t>& latencies) {
  // For 20,000 pings the index is 19,800.
  size_t at = latencies.size() * 99 / 100;
  std::nth_element(latencies.begin(), latencies.begin() + at, latencies.end());
  return double(latencies[at]) / 1e3;
}

class PingSink : public I_KWCommandReceive {
 public:
  bool Receive(const I_KWCommand* message) override {
    uint64_t sent = 0;
    message->GetULong64(0, sent);
    latencies.push_back(NowNs() - sent);
    // The increment follows push_back and has release order: once the sender's acquire load sees
    // it, the sample is stored too.
    count.fetch_add(1, std::memory_order_release);
    return true;
  }
  std::vector<uint64_t> latencies;
  std::atomic<int> count{0};
};

double PingSwitch() {
  C_KWCommandSwitch sw;
  PingSink sink;
  sink.latencies.reserve(kPings);
  sw.AddReceiver(&sink, 2);
  sw.RegisterCommandID(kId, static_cast<I_KWCommandReceive*>(&sink));
  C_KWCommand message;
  // After sending message i the loop yields until count exceeds i; for i = 0 that means a count of
  // 1. The next Reset therefore comes after Receive has counted the previous message.
  for (int i = 0; i < kPings; ++i) {
    message.Reset(kId);
    message.AddULong64(NowNs());
    sw.Send(&message);
    while (sink.count.load(std::memory_order_acquire) <= i) std::this_thread::yield();
  }
  sw.RemoveReceiver(&sink);
  return P99us(sink.latencies);
}

double PingPlainQueue() {
  std::queue<uint64_t> queue;
  std::mutex mutex;
  std::condition_variable cond;
  std::vector<uint64_t> latencies;
  latencies.reserve(kPings);
  std::atomic<int> count{0};
  std::thread consumer([&] {
    for (int n = 0; n < kPings; ++n) {
      std::unique_lock<std::mutex> lock(mutex);
      cond.wait(lock, [&] { return !queue.empty(); });
      uint64_t sent = queue.front();
      queue.pop();
      lock.unlock();
      latencies.push_back(NowNs() - sent);
      count.fetch_add(1, std::memory_order_release);
    }
  });
  for (int i = 0; i < kPings; ++i) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      queue.push(NowNs());
    }
    cond.notify_one();
    while (count.load(std::memory_order_acquire) <= i) std::this_thread::yield();
  }
  consumer.join();
  return P99us(latencies);
}

}  // namespace

int main() {
  VersionTag::SetDefault(11, 0);
  Result plain = RunPlainQueue();
  Result cmd = RunSwitch();
  std::printf("plain queue   : %d msgs in %.3f s = %.0f msg/s, p99 latency %.1f us (flooded)\n",
              kTotal, plain.seconds, plain.perSecond, plain.p99us);
  std::printf("command switch: %d msgs in %.3f s = %.0f msg/s, p99 latency %.1f us (flooded)\n",
              kTotal, cmd.seconds, cmd.perSecond, cmd.p99us);
  // C++ leaves open which of the two calls runs first; each builds its own queue or switch and its
  // own counter, so they share no state.
  std::printf("one at a time : p99 hand-off latency plain %.1f us, switch %.1f us\n",
              PingPlainQueue(), PingSwitch());
  double ratio = cmd.perSecond / plain.perSecond;
  std::printf("switch / plain rate: %.2f (goal >= 0.33)\n", ratio);
  // The unrounded ratio decides: 400,000 against 1,000,000 msg/s is 0.40 and exits with 0, while
  // 300,000 is 0.30 and exits with 1.
  return ratio >= 1.0 / 3.0 ? 0 : 1;
}
