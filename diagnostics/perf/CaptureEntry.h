#pragma once
// One picture of the machine: system figures and the captured processes.
// Sizes and memory figures are 64-bit, so nothing wraps at 4 GB.
#include <cstdint>
#include <map>
#include <string>

namespace nvperf {

struct ProcessSample {
  uint32_t pid = 0;
  uint64_t workingSet = 0;
  uint64_t pagefileUsage = 0;
  uint64_t privateBytes = 0;
  uint64_t pageFaults = 0;
  int cpuUsage = 0;
};

struct ProcessThreads {
  uint32_t threads = 0;
  std::string path;
};

struct CaptureEntry {
  int64_t uptime = 0;              // whole seconds since boot
  uint64_t physicalAvailable = 0;  // bytes
  uint64_t commitTotal = 0;        // bytes
  double cpuUsage = -1.0;
  double diskUsage = -1.0;
  // Lowercase path to sample; samples of one path stay in the order added.
  std::multimap<std::string, ProcessSample> processesByPath;
  std::map<uint32_t, ProcessThreads> threadsByPid;
};

// Processor time of one process between two captures, in percent of one
// processor.
class CpuUsageCalculator {
 public:
  // time and value in 100 ns units; the first call answers 0.
  int getCpuUsage(int64_t time, int64_t value);

 private:
  int64_t previousTime_ = 0;
  bool first_ = true;
  int64_t previousValue_ = 0;
};

// Splits at the later of the last "/" and "\": folder (with its separator),
// base name and extension (from the last "." of the file name).
void splitFileName(const std::string& path, std::string* folder, std::string* baseName,
                   std::string* extension);
// Removes one leading, then one trailing double quotation mark.
void removeQuotationMarksFromPath(std::string& path);

}  // namespace nvperf
