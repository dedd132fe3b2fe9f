// bench-libs: kw_vaults
// The local vault's listing of one folder of 100,000 files against
// "find DIR -maxdepth 1 -printf '%s %T@ %m\n'" over the same folder in the same
// run. Goal: at most 3x the reference (the "ratio" counter of the interleaved
// run).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "agent/records/C_KWDataFolderInfo.h"
#include "agent/records/C_KWVaultConfig.h"
#include "agent/records/I_KWDataContainer.h"
#include "agent/vaults/C_KWVaultLocal.h"
#include "bench/Interleaved.h"
#include "platform/Process.h"

namespace fs = std::filesystem;

namespace {

struct Folder {
  std::string root;
  Folder() {
    char tmpl[] = "/tmp/nv-bench-list-XXXXXX";
    root = ::mkdtemp(tmpl);
    // The backup rules leave the temporary folder out; this folder is not it.
    fs::create_directories(root + "/temp");
    ::setenv("TMPDIR", (root + "/temp").c_str(), 1);
    fs::create_directories(root + "/big");
    for (int f = 0; f < 100000; ++f) {
      const std::string path = root + "/big/file" + std::to_string(f) + ".dat";
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ssize_t n = ::write(fd, "0123456789", static_cast<size_t>(f % 10));
      (void)n;
      ::close(fd);
    }
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Folder& Files() {
  static Folder f;
  return f;
}

void BM_ReqList(benchmark::State& state) {
  const std::string root = Files().root;
  C_KWVaultLocal vault;
  C_KWVaultLocalConfig config(QString::fromStdString(root));
  vault.Init(&config);
  C_KWDataFolderInfo folder(QStringLiteral("/big/"), 1, QStringLiteral("-"));
  for (auto _ : state) {
    I_KWDataContainer* out = nullptr;
    ListOptions options;
    if (vault.Req_LIST(1, &folder, &out, &options) != 0 || out->GetCount() != 100000)
      state.SkipWithError("listing failed");
    delete out;
  }
}
BENCHMARK(BM_ReqList)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_FindReference(benchmark::State& state) {
  const std::string dir = Files().root + "/big";
  for (auto _ : state) {
    plat::Process find;
    plat::Process::Start({"find", dir, "-maxdepth", "1", "-printf", "%s %T@ %m\n"},
                         plat::StartOptions{}, find);
    find.Wait(60000);
  }
}
BENCHMARK(BM_FindReference)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Both in turn within each iteration, so that a change of the machine's load
// falls on both sides: the wall-time ratio and the processor-time ratio (the
// reference's from the children's usage) over the whole run.
void BM_ListOverFind(benchmark::State& state) {
  C_KWVaultLocal vault;
  C_KWVaultLocalConfig config(QString::fromStdString(Files().root));
  vault.Init(&config);
  C_KWDataFolderInfo folder(QStringLiteral("/big/"), 1, QStringLiteral("-"));
  const std::string dir = Files().root + "/big";
  nvbench::RunInterleaved(
      state, "find_ms",
      [&] {
        I_KWDataContainer* out = nullptr;
        ListOptions options;
        if (vault.Req_LIST(1, &folder, &out, &options) != 0 || out->GetCount() != 100000)
          state.SkipWithError("listing failed");
        delete out;
      },
      [&] {
        plat::Process find;
        plat::Process::Start({"find", dir, "-maxdepth", "1", "-printf", "%s %T@ %m\n"},
                             plat::StartOptions{}, find);
        find.Wait(60000);
      });
}
BENCHMARK(BM_ListOverFind)->Unit(benchmark::kMillisecond)->MinTime(4.0)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
