// Times a product call and a reference program in turn within each iteration,
// so that a change of the machine's load falls on both sides: reports the
// wall-time ratio, the processor-time ratio (ours from the whole process's
// usage, so that work the product hands to its own threads counts; the
// reference's from the children's usage) and the reference's milliseconds under `referenceCounter`.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <string>

namespace nvbench {

struct InterleavedRatios {
  double wall = 0, cpu = 0;
};

template <typename Ours, typename Reference>
InterleavedRatios RunInterleaved(benchmark::State& state, const char* referenceCounter, Ours ours, Reference reference) {
  double oursWall = 0, referenceWall = 0, oursCpu = 0, referenceCpu = 0;
  auto cpuOf = [](int who) {
    rusage usage {};
    ::getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  };
  auto seconds = [](auto from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  };
  for (auto _ : state) {
    double cpu = cpuOf(RUSAGE_SELF);
    auto start = std::chrono::steady_clock::now();
    ours();
    const double mine = seconds(start);
    oursWall += mine;
    oursCpu += cpuOf(RUSAGE_SELF) - cpu;
    cpu = cpuOf(RUSAGE_CHILDREN);
    start = std::chrono::steady_clock::now();
    reference();
    referenceWall += seconds(start);
    referenceCpu += cpuOf(RUSAGE_CHILDREN) - cpu;
    state.SetIterationTime(mine);
  }
  state.counters[referenceCounter] = 1000 * referenceWall / static_cast<double>(state.iterations());
  state.counters["ratio"] = oursWall / referenceWall;
  state.counters["cpu_ratio"] = oursCpu / referenceCpu;
  return {oursWall / referenceWall, oursCpu / referenceCpu};
}

}  // namespace nvbench
