// bench-libs: kw_protocol
// Packing a folder of 10,000 small and four 64 MB files, and unpacking it,
// against "zip -r -q" and "unzip -q" in the same run (goal: at most 1.25 times
// their time). NV_BENCH_ZIP_SMALL and NV_BENCH_ZIP_MB set the counts.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "agent/protocol/C_KWZip.h"
#include "bench/Samples.h"

namespace {

long Env(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v ? std::atol(v) : fallback;
}

struct Tree {
  std::string root = "/tmp/nv-bench-zip-" + std::to_string(getpid());
  std::string source = root + "/src";
  Tree() {
    QDir().mkpath(QString::fromStdString(source + "/small"));
    // The archive's own folder is left out of what is packed, and so is every
    // folder whose path begins with it: the archive goes in a folder of its own
    // beside the tree, not in one of the tree's parents.
    QDir().mkpath(QString::fromStdString(root + "/archive"));
    uint32_t x = 3;
    auto fill = [&](const std::string& path, size_t bytes) {
      FILE* f = std::fopen(path.c_str(), "wb");
      std::vector<unsigned char> block(std::min<size_t>(bytes, 1 << 20));
      for (size_t done = 0; done < bytes; done += block.size()) {
        // Half random, half text: files that compress a little, as logs and mail do.
        for (size_t i = 0; i < block.size(); ++i)
          block[i] = i % 2 ? static_cast<unsigned char>((x = x * 1103515245 + 12345) >> 16)
                           : static_cast<unsigned char>('a' + i % 26);
        std::fwrite(block.data(), 1, std::min(block.size(), bytes - done), f);
      }
      std::fclose(f);
    };
    for (long i = 0; i < Env("NV_BENCH_ZIP_SMALL", 10000); ++i)
      fill(source + "/small/f" + std::to_string(i) + ".txt", 200 + static_cast<size_t>(i % 3000));
    for (int i = 0; i < 4; ++i)
      fill(source + "/big" + std::to_string(i) + ".bin", static_cast<size_t>(Env("NV_BENCH_ZIP_MB", 64)) << 20);
  }
  ~Tree() { QDir(QString::fromStdString(root)).removeRecursively(); }
};

Tree& Files() {
  static Tree tree;
  return tree;
}

template <typename F>
double Timed(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Run(benchmark::State& state, const char* name, const std::function<bool()>& work) {
  for (auto _ : state) {
    bool ok = false;
    const double s = Timed([&] { ok = work(); });
    if (!ok) state.SkipWithError("failed");
    state.SetIterationTime(s);
    nvbench::Record(name, s);
  }
}

void BM_ZipFolder(benchmark::State& state) {
  Tree& t = Files();
  Run(state, "zip ours", [&] {
    std::remove((t.root + "/archive/ours.zip").c_str());
    return C_KWZip::ZipFolder(QString::fromStdString(t.source), QString::fromStdString(t.root + "/archive/ours.zip"),
                              QString());
  });
}

void BM_ZipCommand(benchmark::State& state) {
  Tree& t = Files();
  Run(state, "zip command", [&] {
    std::remove((t.root + "/ref.zip").c_str());
    return std::system(("cd '" + t.source + "' && zip -r -q '" + t.root + "/ref.zip' .").c_str()) == 0;
  });
}

void BM_UnzipArchive(benchmark::State& state) {
  Tree& t = Files();
  Run(state, "unzip ours", [&] {
    QDir(QString::fromStdString(t.root + "/out-ours")).removeRecursively();
    return C_KWZip::UnzipArchive(QString::fromStdString(t.root + "/out-ours"),
                                 QString::fromStdString(t.root + "/ref.zip"));
  });
}

void BM_UnzipCommand(benchmark::State& state) {
  Tree& t = Files();
  Run(state, "unzip command", [&] {
    QDir(QString::fromStdString(t.root + "/out-ref")).removeRecursively();
    return std::system(("unzip -q '" + t.root + "/ref.zip' -d '" + t.root + "/out-ref'").c_str()) == 0;
  });
}

BENCHMARK(BM_ZipCommand)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_ZipFolder)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_UnzipCommand)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_UnzipArchive)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  nvbench::RunRounds();
  for (const char* kind : {"zip", "unzip"}) {
    const std::string ours = std::string(kind) + " ours", ref = std::string(kind) + " command";
    if (nvbench::Has(ours) && nvbench::Has(ref))
      std::printf("%s time vs %s: %s (goal <= 1.25)\n", kind, kind, nvbench::Format(nvbench::RatioOf(ours, ref)).c_str());
  }
  benchmark::Shutdown();
  return 0;
}
