// bench-libs: diag_perf
// One capture of the performance monitor with 500 monitored processes running,
// against "ps -e -o pid,rss,vsz,nlwp,min_flt,maj_flt,cputime" in the same run.
// Goal: at most 2x the reference.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "diagnostics/perf/CaptureEntry.h"
#include "diagnostics/perf/PerfConfig.h"
#include "diagnostics/perf/PerformanceCapturer.h"
#include "platform/Process.h"

namespace fs = std::filesystem;

namespace {

// Runs 500 copies of one sleeping program and times two ways of listing process figures while they
// live: the capturer's gatherProcessStats inside this process, and a ps child started and waited
// for in each pass. Both benchmarks call Running() ahead of their timed loop, so the first one to
// run starts the sleepers off the clock and the other finds the same set. The sleepers end when
// the static object is destroyed at exit.
constexpr int kProcesses = 500;

struct Sleepers {
  std::string root;
  std::vector<plat::Process> processes;
  Sleepers() {
    char tmpl[] = "/tmp/nv-bench-capture-XXXXXX";
    root = ::mkdtemp(tmpl);
    // The capturer writes its settings into a registry of its own.
    ::setenv("PLAT_ROOT", root.c_str(), 1);
    // A copy under its own name lets the monitored list name these processes without also naming
    // other sleep processes on the machine.
    fs::copy_file("/bin/sleep", root + "/nvbenchsleeper");
    for (int i = 0; i < kProcesses; ++i) {
      plat::Process p;
      plat::Process::Start({root + "/nvbenchsleeper", "600"}, plat::StartOptions{}, p);
      processes.push_back(std::move(p));
    }
  }
  ~Sleepers() {
    for (auto& p : processes) {
      p.Terminate();
      p.Wait(5000);
    }
    // With the error code a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Sleepers& Running() {
  static Sleepers s;
  return s;
}

void BM_CaptureMonitoredProcesses(benchmark::State& state) {
  Running();
  nvperf::PerfConfig& c = nvperf::config();
  c.debugLogging = false;
  const std::vector<std::string> monitored{"nvbenchsleeper"};
  const std::vector<std::string> excluded;
  nvperf::PerformanceCapturer capturer(false, false, "/nonexistent-product-folder", monitored,
                                       excluded, true);
  size_t captured = 0;
  for (auto _ : state) {
    nvperf::CaptureEntry entry;
    capturer.gatherProcessStats(entry);
    // Overwritten in each pass, so the counter shows the last capture's entries and not a sum.
    captured = entry.processesByPath.size();
    benchmark::DoNotOptimize(entry);
  }
  state.counters["captured"] = static_cast<double>(captured);
}
BENCHMARK(BM_CaptureMonitoredProcesses)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PsReference(benchmark::State& state) {
  Running();
  for (auto _ : state) {
    plat::Process ps;
    plat::Process::Start({"ps", "-e", "-o", "pid,rss,vsz,nlwp,min_flt,maj_flt,cputime"},
                         plat::StartOptions{}, ps);
    ps.Wait(60000);
  }
}
BENCHMARK(BM_PsReference)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
