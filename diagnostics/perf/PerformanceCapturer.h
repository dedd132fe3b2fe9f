#pragma once
// The measuring core: samples total processor and disk busy shares once per
// interval until both stayed at or below their thresholds for their windows,
// capturing the product's processes on the way.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/perf/CaptureEntry.h"
#include "platform/IntervalTimer.h"
#include "platform/ProcStats.h"

namespace nvperf {

// One stability measurement over a window of samples.
struct Measurement {
  double threshold = -1.0;
  double lastValue = -1.0;
  std::deque<double> window;
  unsigned windowLength = 0;
  unsigned samplesTaken = 0;
  int mode = 0;  // 0: judge the last value; 1: judge the window average
  bool error = false;

  int addSample(double value);
  bool isStable(double* judged = nullptr);
  void reset();
};

// 1 on the NT family (this system reports "10.0"), as the callers expect.
int queryPlatform();
// Writes the REG_DWORD "Disable Performance Counters" under HKLM\keyPath.
bool setPerformanceCountersDisabled(const std::string& keyPath, uint32_t value, int* error = nullptr);
// Reads "HKEY_LOCAL_MACHINE\key\\value" (a doubled backslash ends the key)
// as a text of at most maxBytes stored bytes.
bool readRegistryPathValue(const std::string& fullPath, std::string& value, size_t maxBytes,
                           int* error);
bool isX64System();

inline constexpr const char* kPerfOsKey = "SYSTEM\\CurrentControlSet\\Services\\PerfOS\\Performance";
inline constexpr const char* kPerfProcKey =
    "SYSTEM\\CurrentControlSet\\Services\\PerfProc\\Performance";

class PerformanceCapturer {
 public:
  PerformanceCapturer(bool writeResultFile, bool verbose, const std::string& basePath,
                      const std::vector<std::string>& monitored,
                      const std::vector<std::string>& excluded, bool excludeSelf);
  ~PerformanceCapturer();
  PerformanceCapturer(const PerformanceCapturer&) = delete;
  PerformanceCapturer& operator=(const PerformanceCapturer&) = delete;

  void work();
  // Puts the counter-setting values back as they were before construction
  // (deleting them when they did not exist); once, whichever path comes first.
  void restoreCounterSettings();

  // What the result files read.
  const std::vector<CaptureEntry>& table() const { return table_; }
  int completedIterations() const { return completed_; }
  const CaptureEntry& idleStart() const { return idleStart_; }
  const std::map<std::string, int>& maximumInstances() const { return maxInstances_; }
  int memoryFigure() const { return memoryFigure_; }
  bool verbose() const { return verbose_; }
  const std::string& testAutomationPath() const { return testAutomationPath_; }
  const std::string& productPath() const { return productPath_; }

  bool passessFilter(const std::string& path) const;
  void gatherProcessStats(CaptureEntry& entry);
  void gatherSystemStats(CaptureEntry& entry, double cpu, double disk);
  uint64_t queryIdleStartMemoryUsage() const;
  uint64_t queryIdleStartThreadCount() const;

 private:
  enum Counter { kCpu = 0, kDisk = 1 };

  void setUp();
  void setUpMeasurements();
  void collectQuery();
  double queryCounter(Counter counter);
  bool updateMeasurement(Measurement& m, Counter counter, const char* name, double& sample,
                         bool& resetAsked);
  void resetPotentialIdleStart(double cpu, double disk);
  bool waitForIterationInterval();

  void captureFullProcessList(CaptureEntry& entry);
  std::vector<pid_t> queryProcessIdList();
  void captureProcessInList(CaptureEntry& entry, pid_t pid);
  bool adjustPrivilege();
  void captureProcessInfo(ProcessSample& sample, const plat::ProcStats::Handle& process,
                          const std::string& path);
  int queryProcessCpuUsage(uint32_t pid, const std::string& path, int64_t value);
  int64_t queryPerformanceData();
  void captureThreadCount(CaptureEntry& entry);
  void queryProductPath();

  std::map<uint32_t, uint32_t> processThreadCounts_;
  int cpuWindow_, cpuThreshold_, diskWindow_, diskThreshold_;
  int captureCount_;
  int interval_;
  int completed_ = 0;
  std::string testAutomationPath_;
  bool verbose_;
  bool useAverages_;
  const std::vector<std::string>& monitored_;
  const std::vector<std::string>& excluded_;
  std::string ownPath_;
  bool excludeSelf_;
  plat::IntervalTimer timer_;
  bool haveTimer_ = false;
  int finishFd_ = -1;
  std::string basePath_;
  std::string productPath_;
  bool x64_ = false;
  std::vector<CaptureEntry> table_;
  std::map<uint32_t, std::pair<std::string, CpuUsageCalculator>> cpuTrackers_;
  Measurement cpu_, disk_;
  CaptureEntry idleStart_;
  bool writeResultFile_;
  int memoryFigure_;
  bool privilegeTried_ = false;
  std::map<std::string, int> maxInstances_;
  std::map<std::string, int> instancesThisCapture_;

  // The stand-in for the performance query: the previous and the latest
  // collection of the busy counters.
  bool queryOpen_ = false;
  bool haveCounter_[2] = {false, false};
  struct Sample {
    bool valid = false;
    uint64_t busy = 0;
    uint64_t total = 0;
    unsigned disks = 0;
  };
  Sample previous_[2], latest_[2];
  int64_t captureTime_ = -1;  // time of the current capture's data, -1: none yet

  // The counter-setting values found before construction.
  struct SavedValue {
    std::string key;
    bool existed = false;
    uint32_t type = 0;
    std::vector<uint8_t> data;
  };
  std::vector<SavedValue> savedCounters_;
  bool countersRestored_ = false;
};

}  // namespace nvperf
