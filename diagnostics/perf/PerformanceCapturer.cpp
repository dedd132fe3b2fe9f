/*
 * Waits for the machine to become idle and records what led up to it. Construction copies the
 * configuration, writes 0 to two registry settings that disable performance counters and starts
 * the interval timer. The loop in work then takes a processor and a disk reading per round, feeds
 * each to its Measurement and captures processes. A reading judged unstable empties that window
 * and moves the idle start, kept in idleStart_, to the current round. The loop ends when both
 * measurements pass in the same round, at the iteration limit or on a stop request, and the idle
 * start's figures are then reported.
 */
#include "diagnostics/perf/PerformanceCapturer.h"

#include <poll.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <numeric>

#include "diagnostics/perf/Console.h"
#include "diagnostics/perf/DebugLog.h"
#include "diagnostics/perf/PerfConfig.h"
#include "diagnostics/perf/Profiler.h"
#include "diagnostics/perf/ResultFiles.h"
#include "platform/Folders.h"
#include "platform/Registry.h"
#include "platform/Result.h"

namespace nvperf {
namespace {

constexpr const char* kDisableValue = "Disable Performance Counters";

}  // namespace

// samplesTaken goes on counting after the window is full, while the window keeps the newest
// samples: with windowLength 3, five samples leave samplesTaken at 5 and the last three values in
// the window.
int Measurement::addSample(double value) {
  ++samplesTaken;
  lastValue = value;
  window.push_back(value);
  if (window.size() > windowLength) window.pop_front();
  if (mode == 0) {
    error = value < 0;
  } else {
    error = value < 0 || window.size() > windowLength;
  }
  return error ? 1 : 0;
}

bool Measurement::isStable(double* judged) {
  double value = lastValue;
  if (mode == 1) {
    const double sum = std::accumulate(window.begin(), window.end(), 0.0);
    // The divisor follows the samples really held, so a window that is still filling gives a true
    // average: 10 and 30 in a window of 15 average 20, which a threshold of 20 still accepts.
    const unsigned n = std::min(samplesTaken, windowLength);
    value = n > 1 ? sum / n : sum;
    if (window.size() > windowLength) error = true;
  }
  if (judged) *judged = value;
  return value <= threshold;  // false for a value that is not a number
}

void Measurement::reset() {
  samplesTaken = 0;
  lastValue = -1.0;
  window.clear();
  error = false;
}

int queryPlatform() { return 1; }

bool setPerformanceCountersDisabled(const std::string& keyPath, uint32_t value, int* error) {
  plat::RegKey key;
  plat::Result r = plat::RegKey::Open(plat::RegRoot::LocalMachine, keyPath, plat::kKeySetValue, key);
  if (r == plat::kSuccess) r = key.SetValue(kDisableValue, plat::kRegDword, &value, sizeof value);
  if (error) *error = r;
  return r == plat::kSuccess;
}

bool isX64System() {
#if defined(__x86_64__)
  return true;
#else
  return false;
#endif
}

// monitored_ and excluded_ are references, so the caller's two lists must outlive the capturer;
// basePath is copied.
PerformanceCapturer::PerformanceCapturer(bool writeResultFile, bool verbose,
                                         const std::string& basePath,
                                         const std::vector<std::string>& monitored,
                                         const std::vector<std::string>& excluded,
                                         bool excludeSelf)
    : verbose_(verbose),
      monitored_(monitored),
      excluded_(excluded),
      excludeSelf_(excludeSelf),
      basePath_(basePath),
      writeResultFile_(writeResultFile) {
  const PerfConfig& c = config();
  cpuWindow_ = c.cpuStableTime;
  cpuThreshold_ = c.cpuStablePercentage;
  diskWindow_ = c.diskStableTime;
  diskThreshold_ = c.diskStablePercentage;
  captureCount_ = c.numCaptures;
  interval_ = c.delayInterval;
  useAverages_ = c.useAveragesForBootMonitor;
  memoryFigure_ = c.memoryUsageMeasurement;
  cpu_.mode = disk_.mode = useAverages_ ? 1 : 0;

  // The finish event exists before the counter settings change, so that a
  // stop request can never skip putting them back.
  int err = 0;
  if (plat::StopSignals::Install(&err)) finishFd_ = plat::StopSignals::Fd();
  else debugLog("Creating finish event: CreateEvent failed, error = %d", plat::ResultFromErrno(err));

  if (queryPlatform() == 1) {
    // Each key's old value is read before 0 is written, and it joins savedCounters_ only after
    // that write succeeded, so restoring leaves alone a key that was not changed. The first failed
    // write ends the loop.
    for (const char* key : {kPerfOsKey, kPerfProcKey}) {
      SavedValue saved;
      saved.key = key;
      plat::RegKey k;
      if (plat::RegKey::Open(plat::RegRoot::LocalMachine, key, plat::kKeyQueryValue, k) ==
          plat::kSuccess)
        saved.existed = k.QueryValue(kDisableValue, &saved.type, &saved.data,
                                     plat::RegText::Utf16) == plat::kSuccess;
      if (!setPerformanceCountersDisabled(key, 0)) break;
      savedCounters_.push_back(std::move(saved));
    }
  }

  testAutomationPath_ = c.outputFileTestAutomation;

  if (!timer_.Start(interval_, &err)) {
    debugLog("CreateWaitableTimer failed, error = %d", plat::ResultFromErrno(err));
  } else {
    haveTimer_ = true;
  }

  ownPath_ = plat::Folders::ProgramFolder();
  {
    plat::ProcStats::Handle self;
    std::string exe;
    if (self.Open(::getpid()) && self.ExePath(exe)) ownPath_ = exe;
  }
  removeQuotationMarksFromPath(ownPath_);

  // The registry lookup writes basePath_, so it has to come before the copy into productPath_. If
  // it finds nothing, both stay empty and the filter admits processes by monitored name only.
  if (basePath_.empty()) queryProductPath();
  productPath_ = basePath_;
  removeQuotationMarksFromPath(productPath_);
  x64_ = isX64System();
}

PerformanceCapturer::~PerformanceCapturer() {
  timer_.Close();
  table_.clear();
  restoreCounterSettings();
  plat::StopSignals::Uninstall();
}

void PerformanceCapturer::restoreCounterSettings() {
  if (countersRestored_) return;
  // Set before the work, so the destructor's call after an explicit one does nothing, and a value
  // that failed to go back is logged but not tried again.
  countersRestored_ = true;
  for (auto it = savedCounters_.rbegin(); it != savedCounters_.rend(); ++it) {
    plat::RegKey k;
    plat::Result r = plat::RegKey::Open(plat::RegRoot::LocalMachine, it->key,
                                        plat::kKeySetValue | plat::kKeyQueryValue, k);
    if (r == plat::kSuccess) {
      r = it->existed ? k.SetValue(kDisableValue, it->type, it->data.data(), it->data.size(),
                                   plat::RegText::Utf16)
                      : k.DeleteValue(kDisableValue);
    }
    if (r != plat::kSuccess)
      debugLog("Restoring '%s' failed, error = %d", it->key.c_str(), static_cast<int>(r));
  }
}

void PerformanceCapturer::setUpMeasurements() {
  NV_PROFILE("setUpMeasurements");
  // A negative setting must become 0 before the cast: -1 as an unsigned number would be a window
  // too long ever to fill.
  cpu_.windowLength = static_cast<unsigned>(std::max(cpuWindow_, 0));
  cpu_.threshold = cpuThreshold_;
  disk_.windowLength = static_cast<unsigned>(std::max(diskWindow_, 0));
  disk_.threshold = diskThreshold_;
}

void PerformanceCapturer::setUp() {
  NV_PROFILE("setUp");
  plat::CpuTimes cpu;
  plat::DiskTimes disk;
  {
    NV_PROFILE("setUpCounter");
    haveCounter_[kCpu] = plat::ProcStats::ReadCpuTimes(cpu);
  }
  {
    NV_PROFILE("setUpCounter");
    haveCounter_[kDisk] = plat::ProcStats::ReadDiskTimes(disk);
  }
  queryOpen_ = haveCounter_[kCpu] || haveCounter_[kDisk];
  // This collection is just the baseline: a share needs two, and the first round of work supplies
  // the second.
  if (queryOpen_) collectQuery();
}

// Takes the busy counters once; a value is the share between the last two
// collections.
void PerformanceCapturer::collectQuery() {
  previous_[kCpu] = latest_[kCpu];
  previous_[kDisk] = latest_[kDisk];
  int err = 0;
  plat::CpuTimes cpu;
  plat::DiskTimes disk;
  // Cleared before reading, so that a failed read leaves an invalid sample, not an old one. As it
  // then moves to previous_, one failure makes two successive queries return -1.
  latest_[kCpu] = Sample{};
  latest_[kDisk] = Sample{};
  bool failed = false;
  if (haveCounter_[kCpu]) {
    if (plat::ProcStats::ReadCpuTimes(cpu, &err)) latest_[kCpu] = Sample{true, cpu.busy, cpu.total, 0};
    else failed = true;
  }
  if (haveCounter_[kDisk]) {
    if (plat::ProcStats::ReadDiskTimes(disk, &err))
      latest_[kDisk] = Sample{true, disk.ioMs,
                              static_cast<uint64_t>(plat::ProcStats::BootTime100ns() / 10000),
                              disk.disks};
    else failed = true;
  }
  if (failed) debugLog("Failed in PdhCollectQueryData, error = %d\n", plat::ResultFromErrno(err));
}

double PerformanceCapturer::queryCounter(Counter counter) {
  NV_PROFILE("queryCounter");
  const Sample& a = previous_[counter];
  const Sample& b = latest_[counter];
  // -1 stands for no usable reading: a missing collection, no elapsed time, which would divide by
  // zero, or a busy counter that went backwards, whose unsigned difference would wrap.
  if (!a.valid || !b.valid || b.total <= a.total || b.busy < a.busy) return -1.0;
  if (counter == kDisk && b.disks == 0) return 0.0;  // no disk is an idle disk
  double share = 100.0 * static_cast<double>(b.busy - a.busy) / static_cast<double>(b.total - a.total);
  // Busy time is averaged over the disks: 1200 ms busy within 1000 ms on two disks is 120, halved
  // to 60.
  if (counter == kDisk) share /= b.disks;
  return std::min(share, 100.0);
}

// There are three outcomes. A stable value with a full window passes; a stable value with a window
// still filling neither passes nor asks for a reset; an unstable value asks for a reset. A reading
// of -1 is not added to the window but counts as unstable, and sample then stays -1.
bool PerformanceCapturer::updateMeasurement(Measurement& m, Counter counter, const char* name,
                                            double& sample, bool& resetAsked) {
  NV_PROFILE("updateMeasurement");
  const bool verbose = verbose_ && name;
  sample = -1.0;
  resetAsked = false;
  if (!haveCounter_[counter]) return false;
  if (m.error) {
    if (verbose) debugLog("Internal %s measurement error", name);
    debugLog("%s - resetting ERROR status", name);
    m.error = false;
    return false;
  }
  const double value = queryCounter(counter);
  double judged = -1.0;
  bool stable = false;
  if (value >= 0) {
    sample = value;
    m.addSample(value);
    stable = m.isStable(&judged);
  }
  if (m.error) debugLog("%s - was set to ERROR", name);
  bool passed = false;
  if (stable) {
    debugLog("%s - was stable", name);
    passed = m.samplesTaken >= m.windowLength;
  } else {
    debugLog("%s - was not stable", name);
    resetAsked = true;
  }
  if (verbose)
    say("%s usage: %f -- %f/%f -- %s", name, m.lastValue, judged, m.threshold,
                passed ? "Stable => Passed" : resetAsked ? "Unstable => Reset" : "Stable");
  return passed;
}

void PerformanceCapturer::resetPotentialIdleStart(double cpu, double disk) {
  NV_PROFILE("resetPotentialIdleStart");
  if (verbose_) {
    say("Resetting potential idle start point!");
    say("%s", "");
  }
  gatherProcessStats(idleStart_);
  gatherSystemStats(idleStart_, cpu, disk);
}

bool PerformanceCapturer::waitForIterationInterval() {
  NV_PROFILE("waitForIterationInterval");
  if (!haveTimer_) {
    // A plain pause of the (validated, never negative) interval; a stop
    // request still ends it.
    pollfd p{finishFd_, POLLIN, 0};
    // Without a descriptor the poll is a plain sleep. An error from poll is below 0 and so counts
    // as an elapsed interval, not as a stop request.
    return ::poll(&p, finishFd_ >= 0 ? 1 : 0, interval_) > 0;
  }
  int err = 0;
  switch (timer_.Wait(finishFd_, interval_, &err)) {
    case plat::IntervalTimer::WaitResult::Timer:
      return false;
    case plat::IntervalTimer::WaitResult::Stop:
      return true;
    case plat::IntervalTimer::WaitResult::Timeout:
      debugLog("Warning: Wait for iteration interval timed out -- possible problem in interval timer");
      return false;
    case plat::IntervalTimer::WaitResult::Failed:
      debugLog("Error: Wait for iteration interval failed, error = %d", plat::ResultFromErrno(err));
      return false;
  }
  debugLog("Error: Wait for iteration interval terminated with unknown problem");
  return false;
}

// With a window of 15 and a reset in round 0, that round's sample is dropped, rounds 1 to 15 fill
// the window, and the measurement can pass in round 15 at the earliest. The idle start stays at
// round 0, where the quiet stretch began.
void PerformanceCapturer::work() {
  NV_PROFILE("PerformanceCapturer::work");
  setUpMeasurements();
  setUp();
  debugLog("opened_query = %d", queryOpen_ ? 1 : 0);
  debugLog("got_percproctime = %d", haveCounter_[kCpu] ? 1 : 0);
  debugLog("got_percdisktime = %d", haveCounter_[kDisk] ? 1 : 0);

  // A count of 0 or less means no maximum and no table.
  const int tableSize = captureCount_ > 0 ? captureCount_ : 0;
  table_.assign(static_cast<size_t>(tableSize), CaptureEntry{});
  bool haveIdleStart = false;

  for (int i = 0;; ++i) {
    NV_PROFILE("PerformanceCapturer::work iteration");
    double cpuSample = -1.0, diskSample = -1.0;
    bool cpuPassed = false, diskPassed = false, cpuReset = false, diskReset = false;
    if (queryOpen_) {
      collectQuery();
      if (haveCounter_[kCpu]) {
        cpuPassed = updateMeasurement(cpu_, kCpu, "Cpu", cpuSample, cpuReset);
        if (cpuPassed) debugLog("Cpu measurement passed");
      }
      if (haveCounter_[kDisk]) {
        diskPassed = updateMeasurement(disk_, kDisk, "Disk", diskSample, diskReset);
        if (diskPassed) debugLog("Disk measurement passed");
      }
    }
    if (verbose_) say("Performance gathering, iteration: %d/%d", i, captureCount_);
    const bool stable = cpuPassed && diskPassed;
    bool resetIteration = false;
    if (stable) {
      debugLog("System getting stable");
    } else {
      if (cpuReset) {
        cpu_.reset();
        resetIteration = true;
      }
      if (diskReset) {
        disk_.reset();
        resetIteration = true;
      }
    }
    if (resetIteration || !haveIdleStart) {
      resetPotentialIdleStart(cpuSample, diskSample);
      haveIdleStart = true;
      resetIteration = true;
    }
    // With a limit of 300, rounds 0 to 299 can be stored; round 300 still measures and may move
    // the idle start, but ends here even if it was stable.
    if (captureCount_ > 0 && i >= captureCount_) {
      if (verbose_) say("Maximum iterations reached");
      break;
    }
    if (i < tableSize) {
      if (writeResultFile_) {
        CaptureEntry& entry = table_[static_cast<size_t>(i)];
        // The capture just made for the idle start is copied. Scanning again would advance the
        // per-process processor trackers a second time in the same round, over a very short span.
        if (resetIteration) {
          entry = idleStart_;
        } else {
          gatherProcessStats(entry);
          gatherSystemStats(entry, cpuSample, diskSample);
        }
        if (verbose_) say("Full capture at %lld", static_cast<long long>(entry.uptime));
        debugLog("Full capture at %lld", static_cast<long long>(entry.uptime));
      }
    } else {
      debugLog("Running beyond capture table size");
    }
    if (stable) {
      debugLog("System stable");
      if (verbose_) say("System stable");
      break;
    }
    if (waitForIterationInterval()) break;
    // A round that leaves the loop is not counted: stability in round 14 leaves completed_ at 14.
    ++completed_;
  }

  // Reached on every way out of the loop, so idleStart_ may be the latest reset point of a system
  // that never became stable. It is always filled, because the first round sets it.
  appendTestAutomationResult(*this, idleStart_.uptime, queryIdleStartMemoryUsage(),
                             queryIdleStartThreadCount());
  queryOpen_ = false;
}

uint64_t PerformanceCapturer::queryIdleStartMemoryUsage() const {
  NV_PROFILE("queryIdleStartMemoryUsage");
  uint64_t sum = 0;
  for (const auto& [path, s] : idleStart_.processesByPath) {
    if (path.empty()) continue;
    // The virtual memory setting sums pagefileUsage, and a setting outside the three known ones
    // adds 0.
    const uint64_t figure = memoryFigure_ == kWorkingSet      ? s.workingSet
                            : memoryFigure_ == kVirtualMemory ? s.pagefileUsage
                            : memoryFigure_ == kPrivateBytes  ? s.privateBytes
                                                              : 0;
    sum += figure;
    if (verbose_)
      say("%s: memory usage (%llu)", path.c_str(), static_cast<unsigned long long>(figure));
  }
  return sum;
}

uint64_t PerformanceCapturer::queryIdleStartThreadCount() const {
  NV_PROFILE("queryIdleStartThreadCount");
  uint64_t sum = 0;
  for (const auto& [pid, t] : idleStart_.threadsByPid) {
    if (pid == 0) continue;
    sum += t.threads;
    if (verbose_) say("Pid %d: thread count (%d)", static_cast<int>(pid), static_cast<int>(t.threads));
  }
  return sum;
}

}  // namespace nvperf
