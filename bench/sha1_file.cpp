// bench-libs: kw_protocol
// SHA-1 of a large file against sha1sum in the same run (goal: at least 0.9
// times its rate). NV_BENCH_SHA1_MB sets the size (default 2048 MiB).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/protocol/C_KWSHA1.h"
#include "bench/Samples.h"

namespace {

// Returns whole MiB: the cast to size_t comes before the shift, so the default 2048 gives
// 2,147,483,648 bytes, one more than a signed 32-bit int holds.
size_t Bytes() {
  const char* mb = std::getenv("NV_BENCH_SHA1_MB");
  return static_cast<size_t>(mb ? std::atol(mb) : 2048) << 20;
}

struct BigFile {
  // Initialised before the constructor body opens it; the process id keeps runs at the same time
  // from sharing a file.
  std::string path = "/tmp/nv-bench-sha1-" + std::to_string(getpid()) + ".bin";
  BigFile() {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::vector<unsigned char> block(1 << 20);
    uint32_t x = 7;
    for (size_t done = 0; done < Bytes(); done += block.size()) {
      // x wraps as an unsigned number and carries on from block to block; bits 16 to 23 become the
      // byte. The fixed start value makes the content the same in every run.
      for (auto& b : block) b = static_cast<unsigned char>((x = x * 1103515245 + 12345) >> 16);
      std::fwrite(block.data(), 1, block.size(), f);
    }
    std::fclose(f);
    // Read once before the first timing, so that neither side pays for a cold cache.
    if (std::system(("cat '" + path + "' > /dev/null").c_str()) != 0) std::abort();
  }
  ~BigFile() { std::remove(path.c_str()); }
};

// Made on the first call and removed when the process exits normally. Both benchmarks call this
// before their loops, which keeps the writing out of the timings.
BigFile& File() {
  static BigFile file;
  return file;
}

template <typename F>
double Timed(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Sha1File(benchmark::State& state) {
  const QString path = QString::fromStdString(File().path);
  for (auto _ : state) {
    // A fresh object for each pass, built outside the timed call, so no digest state carries over.
    C_KWSHA1 sha;
    const double s = Timed([&] { benchmark::DoNotOptimize(sha.ComputeInputFile(path)); });
    state.SetIterationTime(s);
    nvbench::Record("ours", s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Bytes()));
}

void BM_Sha1sum(benchmark::State& state) {
  // The measured time includes starting the shell and sha1sum, a fixed cost that weighs less the
  // larger the file is.
  const std::string command = "sha1sum '" + File().path + "' >/dev/null";
  for (auto _ : state) {
    const double s = Timed([&] { benchmark::DoNotOptimize(std::system(command.c_str())); });
    state.SetIterationTime(s);
    nvbench::Record("sha1sum", s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Bytes()));
}

BENCHMARK(BM_Sha1sum)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Sha1File)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  nvbench::RunRounds();
  // A benchmark filter can leave one side without samples. Over the same bytes, rates compare
  // inversely to times: 4 s for sha1sum against 5 s for ours is a rate of 0.8.
  if (nvbench::Has("ours") && nvbench::Has("sha1sum"))
    std::printf("SHA-1 rate vs sha1sum: %s (goal >= 0.9)\n", nvbench::Format(nvbench::RatioOf("sha1sum", "ours")).c_str());
  benchmark::Shutdown();
  return 0;
}
