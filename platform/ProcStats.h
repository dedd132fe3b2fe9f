#pragma once
// Machine and process figures read from /proc and /sys, in the units the
// performance monitor reports: bytes, 100 ns units of processor time, and
// monotonic busy counters whose differences give shares of an interval.
// Every read answers false with errno's value in *err when it fails.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace plat {

// Processor time of all processors together, in clock ticks.
struct CpuTimes {
  uint64_t busy = 0;   // user, nice, system, irq, softirq, steal
  uint64_t total = 0;  // busy plus idle and iowait
};

// Time the physical disks spent doing I/O, summed over the disks, in ms.
struct DiskTimes {
  uint64_t ioMs = 0;
  unsigned disks = 0;
};

struct MemoryStatus {
  uint64_t available = 0;  // MemAvailable, bytes
  uint64_t committed = 0;  // Committed_AS, bytes
};

// One process's figures.
struct ProcessFigures {
  uint64_t workingSet = 0;    // VmRSS
  uint64_t pagefileUsage = 0; // RssAnon + VmSwap
  uint64_t privateBytes = 0;  // the same
  uint64_t pageFaults = 0;    // minflt + majflt
  uint32_t threads = 0;
  int64_t cpuTime100ns = 0;   // utime + stime
};

class ProcStats {
 public:
  static bool ReadCpuTimes(CpuTimes& out, int* err = nullptr);
  // Physical disks are the block devices backed by a device (no loop, RAM or
  // mapper devices); their partitions do not count again.
  static bool ReadDiskTimes(DiskTimes& out, int* err = nullptr);
  static bool ReadMemoryStatus(MemoryStatus& out, int* err = nullptr);
  // CLOCK_BOOTTIME in 100 ns units (time since boot, suspended time included).
  static int64_t BootTime100ns();

  // The ids of every running process, in /proc order.
  static bool ListProcessIds(std::vector<pid_t>& out, int* err = nullptr);
  // Every running process with its parent's id: a snapshot of the tree.
  static bool ListParentIds(std::vector<std::pair<pid_t, pid_t>>& out, int* err = nullptr);

  // An open process: its /proc folder, held so that every read answers for
  // the same process even when its id is reused meanwhile.
  class Handle {
   public:
    Handle() = default;
    ~Handle();
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool Open(pid_t pid, int* err = nullptr);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    // The executable's full path; false (err ENOENT) for kernel threads.
    bool ExePath(std::string& path, int* err = nullptr) const;
    bool Figures(ProcessFigures& out, int* err = nullptr) const;
    bool ParentId(pid_t& parent, int* err = nullptr) const;

   private:
    int fd_ = -1;
  };
};

}  // namespace plat
