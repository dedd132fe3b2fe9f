// bench-libs: kw_vaults
// The local vault's GET of a 1 GiB file (sparse) against its GET of a 1 KiB
// file in the same run, the two in turn within each iteration: once where the
// answer is the file's own path, once where another user may write in the
// file's folder and the answer names a descriptor. A GET copies nothing, so
// the size of the file changes nothing. Goal: at most 1.5x the small file's
// time (the median over NV_BENCH_ROUNDS rounds of each round's ratio).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "agent/records/C_KWDataFileInfo.h"
#include "agent/records/C_KWVaultConfig.h"
#include "agent/vaults/C_KWVaultLocal.h"
#include "bench/Samples.h"

namespace fs = std::filesystem;

namespace {

constexpr off_t kBig = off_t{1} << 30;
constexpr off_t kSmall = 1024;
constexpr int kGetsPerSide = 200;

struct Folder {
  std::string root;
  Folder() {
    char tmpl[] = "/tmp/nv-bench-get-XXXXXX";
    root = ::mkdtemp(tmpl);
    fs::create_directories(root + "/temp");
    ::setenv("TMPDIR", (root + "/temp").c_str(), 1);
    for (const char* folder : {"/own", "/open"}) {
      fs::create_directories(root + folder);
      Make(root + folder + "/big.dat", kBig);
      Make(root + folder + "/small.dat", kSmall);
    }
    // Others may write here: the answers name descriptors.
    ::chmod((root + "/open").c_str(), 0777);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  static void Make(const std::string& path, off_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, size) != 0) std::perror(path.c_str());
    if (fd >= 0) ::close(fd);
  }
};

Folder& Files() {
  static Folder f;
  return f;
}

// The seconds `count` GETs of `record` take; false when one fails.
bool TimeGets(C_KWVaultLocal& vault, C_KWDataFileInfo& record, double& seconds) {
  QString answer;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kGetsPerSide; ++i)
    if (vault.Req_GET(1, &record, answer, 0) != 0) return false;
  seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return true;
}

void BM_GetBigOverSmall(benchmark::State& state) {
  const bool open = state.range(0) != 0;
  const QString folder = open ? QStringLiteral("/open/") : QStringLiteral("/own/");
  C_KWVaultLocal vault;
  C_KWVaultLocalConfig config(QString::fromStdString(Files().root));
  vault.Init(&config);
  C_KWDataFileInfo big(folder + "big.dat", 1, QStringLiteral("-"));
  C_KWDataFileInfo small(folder + "small.dat", 1, QStringLiteral("-"));
  double bigTime = 0, smallTime = 0;
  for (auto _ : state) {
    double mine = 0;
    if (!TimeGets(vault, big, mine) || !TimeGets(vault, small, smallTime))
      state.SkipWithError("get failed");
    bigTime += mine;
    state.SetIterationTime(mine);
  }
  if (!QDir(QString::fromStdString(Files().root + "/temp")).isEmpty())
    state.SkipWithError("a get left a file");
  state.counters["ratio"] = bigTime / smallTime;
  nvbench::Record(open ? "descriptor" : "own path", bigTime / smallTime);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (const int open : {0, 1})
    benchmark::RegisterBenchmark("BM_GetBigOverSmall", BM_GetBigOverSmall)
        ->Arg(open)
        ->Iterations(50)
        ->Unit(benchmark::kMicrosecond)
        ->UseManualTime();
  nvbench::RunRounds();
  for (const char* kind : {"own path", "descriptor"})
    if (nvbench::Has(kind))
      std::printf("GET of 1 GiB over GET of 1 KiB, answer by %s: %s (goal <= 1.5)\n", kind,
                  nvbench::Format(nvbench::SpreadOf(kind)).c_str());
  benchmark::Shutdown();
  return 0;
}
