// bench-libs: kw_commands ZLIB::ZLIB deflate
// The file CRC against libdeflate's and zlib's crc32 over the same large file,
// each reading it in 64 KiB blocks (the goal: at least 0.8 times libdeflate). NV_BENCH_CRC_MB sets the file size (default 1024 MiB).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/commands/C_KWToolCRC.h"

namespace {

// Three benchmarks checksum one generated file, so their byte rates compare directly. BigFile
// writes it on first use and hands the path to g_big, whose destructor deletes it at exit. The two
// library loops open and read the file anew in each iteration, while CrcOfFile is given just the
// path. The checksums are kept from being optimised away but are not compared with each other.
size_t FileBytes() {
  const char* mb = std::getenv("NV_BENCH_CRC_MB");
  // Shifting by 20 turns MiB into bytes: 1024 becomes 1,073,741,824. Text that is not a number
  // counts as 0 and gives an empty file.
  return static_cast<size_t>(mb ? std::atol(mb) : 1024) << 20;
}

struct RemoveAtExit {
  std::string path;
  ~RemoveAtExit() {
    if (!path.empty()) std::remove(path.c_str());
  }
};
RemoveAtExit g_big;

const std::string& BigFile() {
  static const std::string path = [] {
    std::string p = "/tmp/nv-bench-crc-" + std::to_string(::getpid()) + ".bin";
    FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) std::abort();
    std::vector<unsigned char> block(1 << 20);
    uint32_t x = 12345;
    for (size_t done = 0; done < FileBytes(); done += block.size()) {
      // x wraps modulo 2^32, and its fixed start gives the same bytes on every run. The byte comes
      // from bits 16 to 23, as the lowest bits of such a generator repeat after a few steps.
      for (auto& b : block) b = static_cast<unsigned char>((x = x * 1103515245 + 12345) >> 16);
      std::fwrite(block.data(), 1, block.size(), f);
    }
    std::fclose(f);
    g_big.path = p;
    return p;
  }();
  return path;
}

void BM_CrcOfFile(benchmark::State& state) {
  // Creating the file here, ahead of the loop, keeps that work out of the timing.
  const QString path = QString::fromStdString(BigFile());
  C_KWToolCRC tool;
  for (auto _ : state) benchmark::DoNotOptimize(tool.CrcOfFile(path, false, false));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileBytes()));
}
BENCHMARK(BM_CrcOfFile)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ZlibCrc32(benchmark::State& state) {
  std::vector<unsigned char> block(65536);
  for (auto _ : state) {
    const int fd = ::open(BigFile().c_str(), O_RDONLY);
    uLong crc = crc32(0, nullptr, 0);
    ssize_t got;
    // A read may return less than a full block, so the length hashed is got; 0 at the end of the
    // file or -1 on an error ends the loop.
    while ((got = ::read(fd, block.data(), block.size())) > 0) {
      crc = crc32(crc, block.data(), static_cast<uInt>(got));
    }
    ::close(fd);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileBytes()));
}
BENCHMARK(BM_ZlibCrc32)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LibdeflateCrc32(benchmark::State& state) {
  std::vector<unsigned char> block(65536);
  for (auto _ : state) {
    const int fd = ::open(BigFile().c_str(), O_RDONLY);
    uint32_t crc = 0;
    ssize_t got;
    while ((got = ::read(fd, block.data(), block.size())) > 0) {
      crc = libdeflate_crc32(crc, block.data(), static_cast<size_t>(got));
    }
    ::close(fd);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileBytes()));
}
BENCHMARK(BM_LibdeflateCrc32)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
