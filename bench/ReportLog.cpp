// bench-libs: kw_foundation
// Lines per second through the report manager into a scrambled log file, against
// a loop that opens, appends and closes the file for every line with stdio.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QString>
#include <cstdio>
#include <filesystem>
#include <string>

#include "agent/foundation/C_KWReportFile.h"
#include "agent/foundation/C_KWReportManager.h"

namespace {

const std::string& WorkDir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/nvbench-log-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    return std::string(made ? made : "/tmp");
  }();
  return dir;
}

const QString kText = "C_KWVault::Req_LIST() > listing of /Inbox/Projects done, 42 entries";

void ReportManagerLines(benchmark::State& state) {
  std::string path = WorkDir() + "/KWMailAgent.log";
  std::filesystem::remove(path);
  C_KWReportFile file(QString::fromStdString(path), 5, false, 0, 5242880, true);
  file.SetExclusionMask(0);
  C_KWReportManager manager;
  manager.AddTarget(&file);
  for (auto _ : state) manager.Log(kText, 4, 1, 0);
  state.SetItemsProcessed(state.iterations());
}

void StdioOpenAppendClose(benchmark::State& state) {
  std::string path = WorkDir() + "/plain.log";
  std::filesystem::remove(path);
  std::string line = "0#>1#>2024-01-31 09:05:07#>" + kText.toStdString() + "\r\n";
  long written = 0;
  for (auto _ : state) {
    FILE* f = std::fopen(path.c_str(), "ab");
    std::fputs(line.c_str(), f);
    std::fclose(f);
    // Same size limit as the main log, so both files stay comparable in size.
    written += static_cast<long>(line.size());
    if (written > 5242880) {
      std::filesystem::remove(path);
      written = 0;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(ReportManagerLines)->MinTime(1.0);
BENCHMARK(StdioOpenAppendClose)->MinTime(1.0);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(WorkDir());
  return 0;
}
