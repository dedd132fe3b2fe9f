// bench-libs: kw_vaults
// The local vault's child statistics of 200,000 files in 2,000 folders
// against "du -sb" over the same tree in the same run. Goal: at most 2x the
// reference (the "ratio" counter of the interleaved run).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "agent/records/C_KWDataFolderInfo.h"
#include "agent/records/C_KWVaultConfig.h"
#include "agent/selection/C_KWChildInfo.h"
#include "agent/vaults/C_KWVaultLocal.h"
#include "bench/Interleaved.h"
#include "platform/Process.h"

namespace fs = std::filesystem;

namespace {

struct Tree {
  std::string root;
  Tree() {
    char tmpl[] = "/tmp/nv-bench-tree-XXXXXX";
    root = ::mkdtemp(tmpl);
    fs::create_directories(root + "/temp");
    ::setenv("TMPDIR", (root + "/temp").c_str(), 1);
    const std::string data(100, 'x');
    for (int d = 0; d < 2000; ++d) {
      const std::string dir = root + "/tree/d" + std::to_string(d / 40) + "/s" + std::to_string(d);
      fs::create_directories(dir);
      for (int f = 0; f < 100; ++f) {
        const std::string path = dir + "/f" + std::to_string(f);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ssize_t n = ::write(fd, data.data(), static_cast<size_t>(f));
        (void)n;
        ::close(fd);
      }
    }
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Tree& Files() {
  static Tree t;
  return t;
}

void BM_ReqGetChildInfo(benchmark::State& state) {
  C_KWVaultLocal vault;
  C_KWVaultLocalConfig config(QString::fromStdString(Files().root));
  vault.Init(&config);
  C_KWDataFolderInfo folder(QStringLiteral("/tree/"), 1, QStringLiteral("-"));
  for (auto _ : state) {
    C_KWChildInfo* info = nullptr;
    if (vault.Req_GETCHILDINFO(1, &folder, &info, false, false) != 0 || info->GetCount() != 200000)
      state.SkipWithError("child statistics failed");
    delete info;
  }
}
BENCHMARK(BM_ReqGetChildInfo)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_DuReference(benchmark::State& state) {
  const std::string root = Files().root + "/tree";
  for (auto _ : state) {
    plat::Process du;
    plat::Process::Start({"du", "-sb", root}, plat::StartOptions{}, du);
    du.Wait(60000);
  }
}
BENCHMARK(BM_DuReference)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Both in turn within each iteration, so that a change of the machine's load
// falls on both sides: the wall-time ratio and the processor-time ratio (the
// reference's from the children's usage) over the whole run.
void BM_ChildInfoOverDu(benchmark::State& state) {
  C_KWVaultLocal vault;
  C_KWVaultLocalConfig config(QString::fromStdString(Files().root));
  vault.Init(&config);
  C_KWDataFolderInfo folder(QStringLiteral("/tree/"), 1, QStringLiteral("-"));
  const std::string root = Files().root + "/tree";
  nvbench::RunInterleaved(
      state, "du_ms",
      [&] {
        C_KWChildInfo* info = nullptr;
        if (vault.Req_GETCHILDINFO(1, &folder, &info, false, false) != 0 || info->GetCount() != 200000)
          state.SkipWithError("child statistics failed");
        delete info;
      },
      [&] {
        plat::Process du;
        plat::Process::Start({"du", "-sb", root}, plat::StartOptions{}, du);
        du.Wait(60000);
      });
}
BENCHMARK(BM_ChildInfoOverDu)->Unit(benchmark::kMillisecond)->MinTime(4.0)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
