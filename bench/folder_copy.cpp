// bench-libs: kw_foundation
// CopyFolderTree, copying and moving 10,000 small files in nested folders and
// three 200 MB files, against "cp -r" (and "cp -r" then "rm -r" for the move)
// over the same tree in the same run. Goal: at most 1.5x the reference.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QString>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/foundation/KWFolderCopy.h"
#include "platform/Process.h"

namespace fs = std::filesystem;

namespace {

// Waiting for the child puts the command's whole run, including the start of the process, into the
// time of the benchmark that calls this.
void Run(const std::vector<std::string>& argv) {
  plat::Process p;
  if (plat::Process::Start(argv, plat::StartOptions{}, p) == plat::kSuccess) p.Wait(-1);
}

// The source tree: d0 to d99, each with one inner folder of 100 files, and the three big files
// beside them. The benchmarks only read master; whatever they create goes next to it under base,
// so one removal of base clears everything.
struct Tree {
  std::string base, master;
  Tree() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/nv-bench-copy-XXXXXX";
    base = ::mkdtemp(tmpl);
    master = base + "/master";
    const std::string small(512, 's');
    for (int d = 0; d < 100; ++d) {
      const std::string dir = master + "/d" + std::to_string(d) + "/inner" + std::to_string(d % 7);
      fs::create_directories(dir);
      for (int f = 0; f < 100; ++f) {
        const std::string path = dir + "/f" + std::to_string(f) + ".txt";
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Sizes run from 1 byte for f0 to 1 + 99 * 5 = 496 bytes for f99, which stays inside the
        // 512-byte buffer.
        ssize_t n = ::write(fd, small.data(), static_cast<size_t>(1 + f * 5));
        (void)n;
        ::close(fd);
      }
    }
    const std::string block(1 << 20, 'b');
    for (int big = 0; big < 3; ++big) {
      int fd = ::open((master + "/big" + std::to_string(big) + ".bin").c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC, 0644);
      for (int mb = 0; mb < 200; ++mb) {
        ssize_t n = ::write(fd, block.data(), block.size());
        (void)n;
      }
      ::close(fd);
    }
  }
  ~Tree() {
    std::error_code ec;
    // The overload with an error code reports failure without throwing, which matters in a
    // destructor.
    fs::remove_all(base, ec);
  }
};

Tree& Files() {
  // Built on the first call and shared by all four benchmarks. Each calls this before its loop, so
  // the building is never timed.
  static Tree t;
  return t;
}

void BM_CopyFolderTree(benchmark::State& state) {
  Tree& t = Files();
  const std::string target = t.base + "/copy";
  for (auto _ : state) {
    benchmark::DoNotOptimize(CopyFolderTree(QString::fromStdString(t.master),
                                            QString::fromStdString(target + "/"), false, false));
    state.PauseTiming();
    // Each iteration has to start without a target, and the clean-up is kept out of the time.
    fs::remove_all(target);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CopyFolderTree)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_CpReference(benchmark::State& state) {
  Tree& t = Files();
  const std::string target = t.base + "/copy";
  for (auto _ : state) {
    Run({"cp", "-r", t.master, target});
    state.PauseTiming();
    // If the target were still there, the next "cp -r" would copy into it, as copy/master, instead
    // of creating it.
    fs::remove_all(target);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CpReference)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_MoveFolderTree(benchmark::State& state) {
  Tree& t = Files();
  const std::string source = t.base + "/source";
  const std::string target = t.base + "/moved";
  for (auto _ : state) {
    state.PauseTiming();
    // A move uses up its source, so every iteration gets a fresh copy of master, made while the
    // clock is stopped.
    Run({"cp", "-r", t.master, source});
    state.ResumeTiming();
    benchmark::DoNotOptimize(CopyFolderTree(QString::fromStdString(source),
                                            QString::fromStdString(target + "/"), true, false));
    state.PauseTiming();
    fs::remove_all(target);
    // Clears anything left of the source, so that the next "cp -r" creates it again rather than
    // nesting a copy inside. A path that is already gone is no error for remove_all.
    fs::remove_all(source);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MoveFolderTree)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_CpRmReference(benchmark::State& state) {
  Tree& t = Files();
  const std::string source = t.base + "/source";
  const std::string target = t.base + "/moved";
  for (auto _ : state) {
    state.PauseTiming();
    Run({"cp", "-r", t.master, source});
    state.ResumeTiming();
    // Both commands are timed, as a move is a copy followed by a removal here; the reference
    // therefore carries two process starts.
    Run({"cp", "-r", source, target});
    Run({"rm", "-r", source});
    state.PauseTiming();
    fs::remove_all(target);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CpRmReference)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
