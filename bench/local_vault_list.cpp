// bench-libs: kw_vaults
// The local vault's listing of one folder of 10,000, 100,000 and 1,000,000
// files against "find DIR -maxdepth 1 -printf '%s %T@ %m\n'" over the same
// folder in the same run. Goal: at most 2.5x the reference at each size (the
// median over NV_BENCH_ROUNDS rounds of each round's interleaved ratio).
// NV_BENCH_LIST_MAX sets the largest size (default 1000000).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "agent/records/C_KWDataFolderInfo.h"
#include "agent/records/C_KWVaultConfig.h"
#include "agent/records/I_KWDataContainer.h"
#include "agent/vaults/C_KWVaultLocal.h"
#include "bench/Interleaved.h"
#include "bench/Samples.h"
#include "platform/Process.h"

namespace fs = std::filesystem;

namespace {

struct Folder {
  std::string root;
  std::map<int, std::string> made;
  Folder() {
    char tmpl[] = "/tmp/nv-bench-list-XXXXXX";
    root = ::mkdtemp(tmpl);
    // The backup rules leave the temporary folder out; this folder is not it.
    fs::create_directories(root + "/temp");
    ::setenv("TMPDIR", (root + "/temp").c_str(), 1);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // The vault path of a folder of `count` files, made at its first use.
  std::string Of(int count) {
    auto known = made.find(count);
    if (known != made.end()) return known->second;
    const std::string name = "/big" + std::to_string(count) + "/";
    fs::create_directories(root + name);
    for (int f = 0; f < count; ++f) {
      const std::string path = root + name + "file" + std::to_string(f) + ".dat";
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ssize_t n = ::write(fd, "0123456789", static_cast<size_t>(f % 10));
      (void)n;
      ::close(fd);
    }
    return made[count] = name;
  }
};

Folder& Files() {
  static Folder f;
  return f;
}

bool List(C_KWVaultLocal& vault, C_KWDataFolderInfo& folder, int count) {
  I_KWDataContainer* out = nullptr;
  ListOptions options;
  const bool ok = vault.Req_LIST(1, &folder, &out, &options) == 0 && out && out->GetCount() == count;
  delete out;
  return ok;
}

void Find(const std::string& dir) {
  plat::Process find;
  plat::StartOptions quiet;
  quiet.nullStdio = true;
  plat::Process::Start({"find", dir, "-maxdepth", "1", "-printf", "%s %T@ %m\n"}, quiet, find);
  find.Wait(600000);
}

// Both in turn within each iteration, so that a change of the machine's load
// falls on both sides: the wall-time ratio and the processor-time ratio (the
// reference's from the children's usage) over the run, recorded per round.
void BM_ListOverFind(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string name = Files().Of(count);
  C_KWVaultLocal vault;
  C_KWVaultLocalConfig config(QString::fromStdString(Files().root));
  vault.Init(&config);
  C_KWDataFolderInfo folder(QString::fromStdString(name), 1, QStringLiteral("-"));
  const std::string dir = Files().root + name;
  const nvbench::InterleavedRatios ratios = nvbench::RunInterleaved(
      state, "find_ms",
      [&] {
        if (!List(vault, folder, count)) state.SkipWithError("listing failed");
      },
      [&] { Find(dir); });
  nvbench::Record("wall " + std::to_string(count), ratios.wall);
  nvbench::Record("cpu " + std::to_string(count), ratios.cpu);
}

int MaxFiles() {
  const char* v = std::getenv("NV_BENCH_LIST_MAX");
  return v ? std::atoi(v) : 1000000;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // A fixed count at each size, so that each round records one ratio of each.
  for (int count = 10000; count <= MaxFiles(); count *= 10)
    benchmark::RegisterBenchmark("BM_ListOverFind", BM_ListOverFind)
        ->Arg(count)
        ->Iterations(count >= 1000000 ? 2 : count >= 100000 ? 5 : 20)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
  nvbench::RunRounds();
  for (int count = 10000; count <= MaxFiles(); count *= 10) {
    const std::string n = std::to_string(count);
    if (!nvbench::Has("wall " + n)) continue;
    std::printf("LIST of %d files: %s find's time (goal <= 2.5), processor time %s\n", count,
                nvbench::Format(nvbench::SpreadOf("wall " + n)).c_str(),
                nvbench::Format(nvbench::SpreadOf("cpu " + n)).c_str());
  }
  benchmark::Shutdown();
  return 0;
}
