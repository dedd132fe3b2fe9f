// Keeps every timing of every named side over a run of several rounds, so that a
// printed ratio is the median of the rounds' ratios with its range, never the
// figure of whichever round happened to come last.
//
// A round runs every selected benchmark once, in the order they are registered,
// so that a product call and its reference alternate and a change of the
// machine's load falls on both. NV_BENCH_ROUNDS sets the number (default 5).
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace nvbench {

inline std::map<std::string, std::vector<double>>& Recorded() {
  static std::map<std::string, std::vector<double>> samples;
  return samples;
}

inline void Record(const std::string& name, double value) { Recorded()[name].push_back(value); }

inline bool Has(const std::string& name) { return Recorded().count(name) != 0; }

inline double MedianOf(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline double Median(const std::string& name) { return Has(name) ? MedianOf(Recorded()[name]) : 0; }

struct Ratio {
  double median = 0, low = 0, high = 0;
  size_t rounds = 0;
};

// The ratio of the i-th sample of `over` to the i-th sample of `under`, round by
// round: its median, smallest and largest.
inline Ratio RatioOf(const std::string& over, const std::string& under) {
  Ratio r;
  if (!Has(over) || !Has(under)) return r;
  const std::vector<double>& a = Recorded()[over];
  const std::vector<double>& b = Recorded()[under];
  std::vector<double> ratios;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (b[i] > 0) ratios.push_back(a[i] / b[i]);
  if (ratios.empty()) return r;
  r.median = MedianOf(ratios);
  r.low = *std::min_element(ratios.begin(), ratios.end());
  r.high = *std::max_element(ratios.begin(), ratios.end());
  r.rounds = ratios.size();
  return r;
}

// The median, smallest and largest of a series that is itself a ratio.
inline Ratio SpreadOf(const std::string& name) {
  Ratio r;
  if (!Has(name) || Recorded()[name].empty()) return r;
  const std::vector<double>& v = Recorded()[name];
  r.median = MedianOf(v);
  r.low = *std::min_element(v.begin(), v.end());
  r.high = *std::max_element(v.begin(), v.end());
  r.rounds = v.size();
  return r;
}

// "1.23x (1.10-1.40, 5 rounds)"
inline std::string Format(const Ratio& r) {
  char text[96];
  std::snprintf(text, sizeof(text), "%.2fx (%.2f-%.2f, %zu rounds)", r.median, r.low, r.high, r.rounds);
  return text;
}

// The process's resident memory in bytes: "VmRSS" now, or "VmHWM", the peak
// since the last ResetPeakMemory.
inline double ResidentBytes(const char* field = "VmRSS") {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string wanted = std::string(field) + ":";
  while (std::getline(status, line))
    if (line.rfind(wanted, 0) == 0) return 1024.0 * std::atof(line.c_str() + wanted.size());
  return 0;
}

inline void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The memory a call adds at its peak over what the process held before it.
// Memory freed earlier goes back to the system first, so that what the call
// takes shows as growth rather than hiding in memory the process kept.
template <typename Work>
double PeakMemoryOf(Work&& work) {
  ::malloc_trim(0);
  const double before = ResidentBytes();
  ResetPeakMemory();
  work();
  return ResidentBytes("VmHWM") - before;
}

inline int Rounds() {
  const char* v = std::getenv("NV_BENCH_ROUNDS");
  const int n = v ? std::atoi(v) : 5;
  return n > 0 ? n : 1;
}

inline void RunRounds() {
  // One reporter for all rounds: the library's default one does not survive a
  // second run.
  benchmark::ConsoleReporter reporter(::isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                              : benchmark::ConsoleReporter::OO_Tabular);
  for (int i = 0, n = Rounds(); i < n; ++i) benchmark::RunSpecifiedBenchmarks(&reporter);
}

}  // namespace nvbench
