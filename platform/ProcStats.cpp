/*
 * Reads machine and process figures from text files under /proc and /sys and converts them to
 * bytes, milliseconds or 100 ns units. The machine-wide reads load a whole file into a string,
 * then pick numbers out of it with NextNumber or KbField. A Handle does the same relative to an
 * open process folder, so its Open must succeed before its other reads can. Only the clock tick
 * rate is kept between calls; failures travel up as false plus an errno value.
 */
#include "platform/ProcStats.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>

namespace plat {
namespace {

// Lets a caller record the error and return false in one statement; a null err means that the
// reason is not wanted.
bool Fail(int* err, int e) {
  if (err) *err = e;
  return false;
}

// Reads a small /proc file whole (they are produced in one go).
bool ReadAt(int dirFd, const char* name, std::string& out, int* err) {
  int fd = ::openat(dirFd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(err, errno);
  out.clear();
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      int e = errno;
      ::close(fd);
      return Fail(err, e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

bool ReadFile(const char* path, std::string& out, int* err) { return ReadAt(AT_FDCWD, path, out, err); }

// Skips blanks, reads one decimal number and moves p past it, so that repeated calls walk the
// fields of a line. Where no number stands, the result is 0 and p stays there, so missing fields
// read as zeros.
uint64_t NextNumber(const char*& p) {
  while (*p == ' ' || *p == '\t') ++p;
  char* end = nullptr;
  uint64_t v = std::strtoull(p, &end, 10);
  p = end;
  return v;
}

// The number of kB after "Key:" in a status or meminfo text, as bytes.
bool KbField(std::string_view text, std::string_view key, uint64_t& bytes) {
  size_t at = 0;
  while ((at = text.find(key, at)) != std::string_view::npos) {
    // A key counts only at the start of a line and directly before a colon, so a longer name that
    // contains it is passed over. "VmRSS: 2048 kB" gives 2048 * 1024 = 2097152 bytes; without a
    // match, bytes keeps its old value.
    if ((at == 0 || text[at - 1] == '\n') && at + key.size() < text.size() &&
        text[at + key.size()] == ':') {
      const char* p = text.data() + at + key.size() + 1;
      bytes = NextNumber(p) * 1024;
      return true;
    }
    at += key.size();
  }
  return false;
}

}  // namespace

bool ProcStats::ReadCpuTimes(CpuTimes& out, int* err) {
  std::string text;
  if (!ReadFile("/proc/stat", text, err)) return false;
  // The blank matters: "cpu " is the line for all processors together, "cpu0" that of a single
  // one.
  if (text.rfind("cpu ", 0) != 0) return Fail(err, EINVAL);
  const char* p = text.c_str() + 4;
  uint64_t v[8] = {};
  for (uint64_t& x : v) x = NextNumber(p);
  // user nice system idle iowait irq softirq steal
  out.busy = v[0] + v[1] + v[2] + v[5] + v[6] + v[7];
  // With user 100, system 50, idle 800, iowait 50 and the rest 0, busy is 150 and total 1000.
  out.total = out.busy + v[3] + v[4];
  return true;
}

bool ProcStats::ReadDiskTimes(DiskTimes& out, int* err) {
  // /sys/block lists whole disks, and only those with a "device" entry are kept. If the folder
  // cannot be opened, the set stays empty and the read still succeeds, with zero disks.
  std::set<std::string> physical;
  if (DIR* d = ::opendir("/sys/block")) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::string dev = std::string("/sys/block/") + e->d_name + "/device";
      if (::access(dev.c_str(), F_OK) == 0) physical.insert(e->d_name);
    }
    ::closedir(d);
  }
  std::string text;
  if (!ReadFile("/proc/diskstats", text, err)) return false;
  out = DiskTimes{};
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    const char* p = line.c_str();
    NextNumber(p);  // major
    NextNumber(p);  // minor
    while (*p == ' ') ++p;
    const char* nameEnd = p;
    while (*nameEnd && *nameEnd != ' ') ++nameEnd;
    std::string name(p, nameEnd);
    // Whole names are compared, so the partition sda1 is dropped even when sda is in the set.
    if (!physical.count(name)) continue;
    p = nameEnd;
    uint64_t f[10] = {};
    for (uint64_t& x : f) x = NextNumber(p);
    out.ioMs += f[9];  // time spent doing I/Os
    ++out.disks;
  }
  return true;
}

bool ProcStats::ReadMemoryStatus(MemoryStatus& out, int* err) {
  std::string text;
  if (!ReadFile("/proc/meminfo", text, err)) return false;
  out = MemoryStatus{};
  // A failure may leave out partly filled, so its values count only when the result is true.
  if (!KbField(text, "MemAvailable", out.available) ||
      !KbField(text, "Committed_AS", out.committed))
    return Fail(err, EINVAL);
  return true;
}

int64_t ProcStats::BootTime100ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  // 2 s and 500 ns become 20000000 + 5 = 20000005.
  return static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}

bool ProcStats::ListProcessIds(std::vector<pid_t>& out, int* err) {
  out.clear();
  DIR* d = ::opendir("/proc");
  if (!d) return Fail(err, errno);
  while (dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    if (*n < '1' || *n > '9') continue;
    char* end = nullptr;
    long v = std::strtol(n, &end, 10);
    if (*end == '\0' && v > 0) out.push_back(static_cast<pid_t>(v));
  }
  ::closedir(d);
  return true;
}

bool ProcStats::ListParentIds(std::vector<std::pair<pid_t, pid_t>>& out, int* err) {
  out.clear();
  std::vector<pid_t> ids;
  if (!ListProcessIds(ids, err)) return false;
  for (pid_t pid : ids) {
    // A new Handle for each id closes its folder at the end of the round, so descriptors do not
    // pile up.
    Handle h;
    pid_t parent = 0;
    // A process that ended meanwhile is simply not in the snapshot.
    if (h.Open(pid) && h.ParentId(parent)) out.emplace_back(pid, parent);
  }
  return true;
}

ProcStats::Handle::~Handle() { Close(); }

bool ProcStats::Handle::Open(pid_t pid, int* err) {
  Close();
  std::string path = "/proc/" + std::to_string(pid);
  fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return Fail(err, errno);
  return true;
}

void ProcStats::Handle::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool ProcStats::Handle::ExePath(std::string& path, int* err) const {
  path.clear();
  char buf[4096];
  ssize_t n = ::readlinkat(fd_, "exe", buf, sizeof buf);
  if (n < 0) return Fail(err, errno);
  // readlinkat cuts a long path without an error, so a full buffer is taken as too long.
  if (static_cast<size_t>(n) >= sizeof buf) return Fail(err, ENAMETOOLONG);
  path.assign(buf, static_cast<size_t>(n));
  return true;
}

bool ProcStats::Handle::ParentId(pid_t& parent, int* err) const {
  std::string stat;
  if (!ReadAt(fd_, "stat", stat, err)) return false;
  size_t close = stat.rfind(')');
  // In "42 (sh) S 1 ..." the parent's id starts four characters after the last ')'. Searching from
  // the end keeps a ')' inside the command name from shifting the count.
  if (close == std::string::npos || close + 4 >= stat.size()) return Fail(err, EINVAL);
  const char* p = stat.c_str() + close + 4;  // ") S " then the parent's id
  parent = static_cast<pid_t>(NextNumber(p));
  return true;
}

bool ProcStats::Handle::Figures(ProcessFigures& out, int* err) const {
  out = ProcessFigures{};
  std::string stat;
  if (!ReadAt(fd_, "stat", stat, err)) return false;
  // The command name may hold blanks and parentheses: fields follow the last ')'.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return Fail(err, EINVAL);
  const char* p = stat.c_str() + close + 1;
  uint64_t f[18] = {};
  while (*p == ' ') ++p;
  ++p;  // state
  for (uint64_t& x : f) x = NextNumber(p);
  // f[0] ppid ... f[6] minflt, f[8] majflt, f[10] utime, f[11] stime, f[16] num_threads
  out.pageFaults = f[6] + f[8];
  static const long ticks = ::sysconf(_SC_CLK_TCK) > 0 ? ::sysconf(_SC_CLK_TCK) : 100;
  // At 100 ticks per second a tick is 100000 units, so 150 user and 50 system ticks give 20000000,
  // which is 2 s.
  out.cpuTime100ns = static_cast<int64_t>((f[10] + f[11]) * (10000000 / ticks));
  out.threads = static_cast<uint32_t>(f[16]);
  std::string status;
  if (!ReadAt(fd_, "status", status, err)) return false;
  uint64_t rssAnon = 0, swap = 0;
  // These results are not checked: kernel threads have no such lines, and their figures stay 0.
  KbField(status, "VmRSS", out.workingSet);
  KbField(status, "RssAnon", rssAnon);
  KbField(status, "VmSwap", swap);
  out.pagefileUsage = out.privateBytes = rssAnon + swap;
  return true;
}

}  // namespace plat
