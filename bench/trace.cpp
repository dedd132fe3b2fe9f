// bench-libs: hoster
// Trace lines to a file per second against fputs and fflush of the same
// lines. The trace flushes every piece of a line (category, tick count,
// message), so a crash loses nothing already traced.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/hoster/HostTrace.h"

namespace {

std::string Folder() {
  std::string dir =
      std::filesystem::temp_directory_path() / ("nvbench-trace-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

void BM_TraceToFile(benchmark::State& state) {
  std::string dir = Folder();
  HostTrace::OpenSession(dir);
  std::ofstream(dir + "/KELDllHoster.cfg") << "tf=" << dir << "/trace.log\n";
  HostTrace::LoadConfiguration();
  int i = 0;
  for (auto _ : state)
    HOST_TRACE(4, "Hoster plugin '%s', status is %d\n", "100\\Helmsman", ++i & 1);
  HostTrace::CloseSession();
  state.SetItemsProcessed(state.iterations());
  std::filesystem::remove_all(dir);
}

void BM_FputsFflush(benchmark::State& state) {
  std::string dir = Folder();
  FILE* f = std::fopen((dir + "/plain.log").c_str(), "w");
  int i = 0;
  char line[256];
  for (auto _ : state) {
    std::snprintf(line, sizeof line, "1\t%08lX\tHoster plugin '%s', status is %d\n", 0x1234ABCDul,
                  "100\\Helmsman", ++i & 1);
    std::fputs(line, f);
    std::fflush(f);
  }
  std::fclose(f);
  state.SetItemsProcessed(state.iterations());
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_FputsFflush)->MinTime(0.5);
BENCHMARK(BM_TraceToFile)->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
