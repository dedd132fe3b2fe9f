// bench-libs: Varbank Qt6::Core
// Writes to a shared variable with 1 and 10 subscribers on another thread,
// against a plain QHash under a QReadWriteLock that posts a queued call to the
// same receivers. Reports the writer's cost per write (100,000 writes in a
// burst, then drained) and the write-to-slot latency (100,000 paced writes).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QHash>
#include <QReadWriteLock>
#include <QThread>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "loom/varbank/IDataPeerFactory.h"

namespace {

constexpr int kWrites = 100000;

// Lives on the receiver thread while the benchmark thread polls its two atomics; the release
// stores pair with the acquire loads in WaitCount and WaitLast. Q_OBJECT in a .cpp file is why the
// .moc file is included at the end.
class BenchReceiver : public QObject {
  Q_OBJECT
 public:
  std::atomic<qint64> last{-1};
  std::atomic<qint64> count{0};
 public slots:
  void OnChanged(VariableIdentifier, QVariant value) {
    last.store(value.toLongLong(), std::memory_order_release);
    count.fetch_add(1, std::memory_order_acq_rel);
  }
};

struct Receivers {
  QThread thread;
  std::vector<std::unique_ptr<BenchReceiver>> list;
  // The receivers have no parent, which moveToThread requires, and are moved before the thread
  // starts, so queued calls run in that thread's event loop.
  explicit Receivers(int n) {
    for (int i = 0; i < n; ++i) {
      list.push_back(std::make_unique<BenchReceiver>());
      list.back()->moveToThread(&thread);
    }
    thread.start();
  }
  // Members go in reverse order, the list before the thread, so the thread must have ended here or
  // it could still be running a slot of a receiver being deleted.
  ~Receivers() {
    thread.quit();
    thread.wait();
  }
  // Counts run from construction and are not reset, so n is a running total, not the size of one
  // burst.
  void WaitCount(qint64 n) {
    for (auto& r : list)
      while (r->count.load(std::memory_order_acquire) < n) QThread::yieldCurrentThread();
  }
  // Spins without yielding, so that a reschedule does not add to the latency. It waits for exactly
  // v, so v must be the latest write: a later value could replace it unseen.
  void WaitLast(qint64 v) {
    for (auto& r : list)
      while (r->last.load(std::memory_order_acquire) != v) {
      }
  }
};

// The reference: a hash under a read/write lock and a queued call per receiver.
struct PlainStore {
  QReadWriteLock lock;
  QHash<VariableIdentifier, QVariant> values;
  std::vector<BenchReceiver*> receivers;
  void Write(const VariableIdentifier& id, const QVariant& v) {
    {
      QWriteLocker l(&lock);
      values.insert(id, v);
    }
    // Posted after the lock is released, so the lock covers just the insert. The lambda copies id
    // and v because it runs after Write has returned.
    for (BenchReceiver* r : receivers)
      QMetaObject::invokeMethod(r, [r, id, v] { r->OnChanged(id, v); }, Qt::QueuedConnection);
  }
};

using Clock = std::chrono::steady_clock;

double Ns(Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); }

// The clock stops before the drain, so the result is the writer's cost alone. Starting from base
// 0, the burst writes 0 to 99,999, waits for a count of 100,000 in each receiver and leaves base
// at 100,000 for the writes that follow.
template <typename WriteFn>
double BurstCost(Receivers& receivers, qint64& base, WriteFn write) {
  const auto t0 = Clock::now();
  for (int i = 0; i < kWrites; ++i) write(base + i);
  const auto t1 = Clock::now();
  receivers.WaitCount(base + kWrites);
  base += kWrites;
  return Ns(t1 - t0) / kWrites;
}

// Both stores run in one benchmark, the burst and the paced writes of the two
// interleaved, so that machine noise falls on both alike.
void BM_Writes(benchmark::State& state) {
  const int subscribers = static_cast<int>(state.range(0));
  IDataPeerFactory& factory = LOOM_DataPeerFactory(false);
  IDataPeer* writer = factory.CreateDataPeer();
  IDataPeer* reader = factory.CreateDataPeer();
  const VariableIdentifier id("@Bench:value");
  writer->TakeOwnership(id);
  Receivers varbankReceivers(subscribers);
  // SLOT turns the signature into text that the compiler does not check against the class, so a
  // change to OnChanged must be repeated here.
  for (auto& r : varbankReceivers.list) reader->Subscribe(id, r.get(), SLOT(OnChanged(VariableIdentifier, QVariant)));
  Receivers plainReceivers(subscribers);
  PlainStore plain;
  for (auto& r : plainReceivers.list) plain.receivers.push_back(r.get());
  auto varbankWrite = [&](qint64 v) { writer->SetValue(id, QVariant(v)); };
  auto plainWrite = [&](qint64 v) { plain.Write(id, QVariant(v)); };

  double costPlain = 0, costVarbank = 0;
  std::vector<double> latPlain, latVarbank;
  latPlain.reserve(kWrites);
  latVarbank.reserve(kWrites);
  for (auto _ : state) {
    qint64 basePlain = 0, baseVarbank = 0;
    costPlain = BurstCost(plainReceivers, basePlain, plainWrite);
    costVarbank = BurstCost(varbankReceivers, baseVarbank, varbankWrite);
    for (int i = 0; i < kWrites; ++i) {
      auto s = Clock::now();
      // The first paced value is 100,000 while the burst ended at 99,999, so WaitLast cannot be
      // satisfied by an old value.
      plainWrite(basePlain + i);
      plainReceivers.WaitLast(basePlain + i);
      latPlain.push_back(Ns(Clock::now() - s));
      s = Clock::now();
      varbankWrite(baseVarbank + i);
      varbankReceivers.WaitLast(baseVarbank + i);
      latVarbank.push_back(Ns(Clock::now() - s));
    }
  }
  auto mean = [](const std::vector<double>& v) {
    double t = 0;
    for (double x : v) t += x;
    return t / static_cast<double>(v.size());
  };
  // Takes a copy because nth_element reorders it. For an even count this is the upper of the two
  // middle values: index 50,000 of 100,000.
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  state.counters["plain_ns_per_write"] = costPlain;
  state.counters["varbank_ns_per_write"] = costVarbank;
  state.counters["plain_latency_mean_ns"] = mean(latPlain);
  state.counters["varbank_latency_mean_ns"] = mean(latVarbank);
  state.counters["plain_latency_median_ns"] = median(latPlain);
  state.counters["varbank_latency_median_ns"] = median(latVarbank);
  state.counters["cost_ratio"] = costVarbank / costPlain;
  state.counters["latency_mean_ratio"] = mean(latVarbank) / mean(latPlain);
  state.counters["latency_median_ratio"] = median(latVarbank) / median(latPlain);
  // The receivers are locals that live until the function returns, so the reader drops its
  // pointers to them while they are still valid.
  for (auto& r : varbankReceivers.list) reader->Unsubscribe(r.get());
  LOOM_ShutDownDataPeerFactory();
}

}  // namespace

// One iteration only: the bases restart at 0 in each iteration but the receivers' counts do not,
// so in a second one WaitCount would return at once.
BENCHMARK(BM_Writes)->Arg(1)->Arg(10)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  qRegisterMetaType<VariableIdentifier>("VariableIdentifier");
  // Silences all Qt logging during the run, including any warning about a slot signature that does
  // not match.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

#include "varbank_writes.moc"
