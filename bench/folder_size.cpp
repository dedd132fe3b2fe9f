// bench-libs: diag_ui
// The support tool's folder size of 100,000 files against "du -sb" over the
// same tree in the same run. Goal: at most 1.5x the reference.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "diagnostics/diagui/DiagCollector.h"
#include "platform/Process.h"

namespace fs = std::filesystem;

namespace {

// 100 folders of 1,000 files each. Sizes repeat from 0 to 99 bytes, so a folder holds 10 * 4,950 =
// 49,500 bytes and the files of the whole tree 4,950,000.
struct Tree {
  std::string root;
  Tree() {
    char tmpl[] = "/tmp/nv-bench-size-XXXXXX";
    root = ::mkdtemp(tmpl);
    const std::string data(100, 'x');
    for (int d = 0; d < 100; ++d) {
      const std::string dir = root + "/d" + std::to_string(d) + "/sub";
      fs::create_directories(dir);
      for (int f = 0; f < 1000; ++f) {
        const std::string path = dir + "/f" + std::to_string(f);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Every hundredth file is empty, which puts 1,000 files of size zero into the tree.
        ssize_t n = ::write(fd, data.data(), static_cast<size_t>(f % 100));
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
  // Built once, before the loop of whichever benchmark runs first, and removed at program exit.
  static Tree t;
  return t;
}

void BM_FolderSize(benchmark::State& state) {
  const std::string root = Files().root;
  for (auto _ : state) benchmark::DoNotOptimize(diagui::DiagCollector::folderSize(root, nullptr));
}
BENCHMARK(BM_FolderSize)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_DuReference(benchmark::State& state) {
  const std::string root = Files().root;
  for (auto _ : state) {
    // The reference includes starting du and waiting for its end, whereas folderSize runs inside
    // this process.
    plat::Process du;
    plat::Process::Start({"du", "-sb", root}, plat::StartOptions{}, du);
    du.Wait(60000);
  }
}
BENCHMARK(BM_DuReference)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
