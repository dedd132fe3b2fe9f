// bench-libs: kw_records kw_foundation plat
// How soon a writer that waits for its list holds it once the list's holder
// lets go: a reader holds the list, a writer opens it and waits (its mark
// that it waits stands on the lock file), the reader lets go, and the time
// from the let-go to the writer's open returning is the gap. Meanwhile no
// new reader may take the list, so the gap is also how long readers are
// kept out with no one holding it. Reference in the same run: a tenth of a
// second, slept and measured the same way. Goal: a ratio below 1.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QString>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "agent/records/StringFile.h"
#include "bench/Samples.h"
#include "platform/WriterLock.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

struct Folder {
  std::string root, list;
  Folder() {
    char tmpl[] = "/tmp/nvbench-waiting-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    root = made ? made : "/tmp";
    list = root + "/list";
    StringFile first(QString::fromStdString(list), true, false, true);
    first.Add(QStringLiteral("one entry"));
    first.Finish();
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Folder& Lists() {
  static Folder folder;
  return folder;
}

// Whether a writer marked on the lock file that it waits.
bool WriterWaits(const std::string& list) {
  const int fd = ::open((list + ".lck").c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 1;
  const bool marked = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(fd);
  return marked;
}

// One let-go: the milliseconds from the reader's let-go to the waiting
// writer holding the list, or -1.
double Gap() {
  const std::string& list = Lists().list;
  plat::WriterLock reader;
  bool anotherUser = false;
  if (reader.Lock(list, plat::WriterLock::Mode::Shared, anotherUser) != plat::kSuccess) return -1;
  std::atomic<bool> open{false};
  Clock::time_point held;
  std::thread writer([&] {
    StringFile waiting(QString::fromStdString(list), false, false, true);
    held = Clock::now();
    open = waiting.IsOpen();
    waiting.Finish();
  });
  while (!WriterWaits(list)) std::this_thread::yield();
  // Well into its waiting, at no particular moment of its tries.
  std::this_thread::sleep_for(std::chrono::milliseconds(150 + std::rand() % 50));
  const Clock::time_point letGo = Clock::now();
  reader.Unlock();
  writer.join();
  return open ? std::chrono::duration<double, std::milli>(held - letGo).count() : -1;
}

void BM_WaitingWriterGap(benchmark::State& state) {
  double gap = 0;
  for (auto _ : state) {
    gap = Gap();
    if (gap < 0) {
      state.SkipWithError("the waiting writer did not get the list");
      break;
    }
  }
  state.counters["gap_ms"] = gap;
  if (gap >= 0) nvbench::Record("gap", gap);
}

void BM_TenthOfASecond(benchmark::State& state) {
  double slept = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    slept = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  state.counters["slept_ms"] = slept;
  nvbench::Record("tenth", slept);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Lists();
  benchmark::RegisterBenchmark("BM_WaitingWriterGap", BM_WaitingWriterGap)->Iterations(1);
  benchmark::RegisterBenchmark("BM_TenthOfASecond", BM_TenthOfASecond)->Iterations(1);
  nvbench::RunRounds();
  if (nvbench::Has("gap") && nvbench::Has("tenth"))
    std::printf("a waiting writer's hold after its holder let go, over a tenth of a second: %s (goal below 1)\n",
                nvbench::Format(nvbench::RatioOf("gap", "tenth")).c_str());
  benchmark::Shutdown();
  return 0;
}
