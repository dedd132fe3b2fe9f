// Capturing the product's processes: enumeration from /proc, the filter,
// memory, threads and processor time per process.
#include <cerrno>
#include <cstring>
#include <strings.h>

#include "diagnostics/perf/DebugLog.h"
#include "diagnostics/perf/PerformanceCapturer.h"
#include "diagnostics/perf/Profiler.h"
#include "platform/Registry.h"
#include "platform/Result.h"

namespace nvperf {
namespace {

bool equalsNoCase(const std::string& a, const std::string& b) {
  // The sizes must match first, or a comparison over the length of a would accept "tool" against
  // "tool.bin".
  return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// The system's text for a registry or file error code.
std::string errorText(int code) {
  switch (code) {
    case plat::kFileNotFound: return "The system cannot find the file specified.";
    case plat::kPathNotFound: return "The system cannot find the path specified.";
    case plat::kAccessDenied: return "Access is denied.";
    case plat::kInvalidHandle: return "The handle is invalid.";
    case plat::kNotEnoughMemory: return "Not enough memory resources are available to process this command.";
    case plat::kInvalidParameter: return "The parameter is incorrect.";
    case 1010: return "The configuration registry key is invalid.";
    default: return "Error " + std::to_string(code) + ".";
  }
}

}  // namespace

// Turns two successive readings into a whole percentage: 5,000,000 units of processor time over
// 10,000,000 of elapsed time give 50. The result is not divided by the number of processors, so
// two busy threads can show 200. The first call has nothing to compare with, so it stores the
// baseline and returns 0.
int CpuUsageCalculator::getCpuUsage(int64_t time, int64_t value) {
  NV_PROFILE("CpuUsageCalculator::getCpuUsage");
  if (first_) {
    first_ = false;
    previousTime_ = time;
    previousValue_ = value;
    return 0;
  }
  int usage = 0;
  if (time > previousTime_) {
    const long double share = static_cast<long double>(value - previousValue_) /
                              static_cast<long double>(time - previousTime_) * 100;
    // A processor time below the previous one, as when the same program restarts under a reused
    // id, gives 0. The baseline still moves below, so the next call measures the new process
    // correctly.
    usage = share > 0 ? static_cast<int>(share) : 0;
  }
  previousTime_ = time;
  previousValue_ = value;
  return usage;
}

// The folder keeps its closing separator and the extension its dot: "/opt/v1.2/tool.bin" gives
// "/opt/v1.2/", "tool" and ".bin". The dot is sought in the name alone, so one in a folder does
// not count. A name such as ".profile" is all extension with an empty base. Null outputs are
// skipped.
void splitFileName(const std::string& path, std::string* folder, std::string* baseName,
                   std::string* extension) {
  NV_PROFILE("splitFileName");
  const size_t slash = path.find_last_of("/\\");
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::string name = path.substr(nameStart);
  const size_t dot = name.rfind('.');
  if (folder) *folder = path.substr(0, nameStart);
  if (extension) *extension = dot == std::string::npos ? std::string() : name.substr(dot);
  if (baseName) *baseName = dot == std::string::npos ? name : name.substr(0, dot);
}

void removeQuotationMarksFromPath(std::string& path) {
  NV_PROFILE("removeQuotationMarksFromPath");
  if (!path.empty() && path.front() == '"') path.erase(0, 1);
  // Emptiness is tested again because a path of one lone quotation mark is already empty here, and
  // back() needs a character.
  if (!path.empty() && path.back() == '"') path.pop_back();
}

bool readRegistryPathValue(const std::string& fullPath, std::string& value, size_t maxBytes,
                           int* error) {
  if (!error) return false;
  *error = 0;
  std::string path = fullPath.substr(0, 1024);
  const size_t lastSep = path.rfind('\\');
  if (lastSep == std::string::npos) {
    *error = 1010;
    return false;
  }
  const std::string valueName = path.substr(lastSep + 1);
  std::string keyPath = path.substr(0, lastSep);
  // With a doubled backslash the search from the end stops at the second one, which leaves the
  // first at the end of the key path.
  if (!keyPath.empty() && keyPath.back() == '\\') keyPath.pop_back();
  const size_t firstSep = keyPath.find('\\');
  if (valueName.empty() || firstSep == std::string::npos || firstSep + 1 >= keyPath.size() ||
      !equalsNoCase(keyPath.substr(0, firstSep), "HKEY_LOCAL_MACHINE")) {
    *error = 1010;
    return false;
  }
  plat::RegKey key;
  plat::Result r = plat::RegKey::Open(plat::RegRoot::LocalMachine, keyPath.substr(firstSep + 1),
                                      plat::kKeyAllAccess, key);
  if (r != plat::kSuccess) {
    *error = r;
    return false;
  }
  uint32_t type = 0;
  std::vector<uint8_t> stored;
  r = key.QueryValue(valueName, &type, &stored, plat::RegText::Utf16);
  if (r != plat::kSuccess) {
    *error = r;
    return false;
  }
  // The limit applies to the UTF-16 bytes as stored, so 1040 allows 520 code units, any terminator
  // included. A refusal here leaves *error at 0, so callers must go by the return value.
  if (type != plat::kRegSz || stored.size() > maxBytes) return false;
  std::vector<uint8_t> text;
  if ((*error = key.QueryValue(valueName, &type, &text, plat::RegText::Utf8)) != plat::kSuccess)
    return false;
  // Stored terminators are stripped after the copy, since a trailing NUL would become part of the
  // path and spoil later comparisons.
  value.assign(text.begin(), text.end());
  while (!value.empty() && value.back() == '\0') value.pop_back();
  return true;
}

void PerformanceCapturer::queryProductPath() {
  NV_PROFILE("queryProductPath");
  int error = 0;
  std::string value;
  if (readRegistryPathValue(
          "HKEY_LOCAL_MACHINE\\SOFTWARE\\Veldmark Group\\Norvane\\\\InstallationRootDirectory",
          value, 1040, &error)) {
    basePath_ = value;
  } else {
    debugLog("Error in queryProductPath: '%s'", errorText(error).c_str());
  }
}

// The order of the tests sets the precedence: this program and the excluded names are refused
// first, even inside the product folder; a monitored name is then admitted from any folder; what
// is left must lie in the product folder or below it.
bool PerformanceCapturer::passessFilter(const std::string& path) const {
  NV_PROFILE("passessFilter");
  if (path.empty()) return false;
  std::string folder, base, extension;
  splitFileName(path, &folder, &base, &extension);
  const std::string fileName = base + extension;
  if (excludeSelf_ && !ownPath_.empty() && equalsNoCase(path, ownPath_)) return false;
  for (const std::string& name : excluded_)
    if (equalsNoCase(fileName, name)) return false;
  for (const std::string& name : monitored_)
    if (equalsNoCase(fileName, name)) return true;
  if (productPath_.empty()) return false;
  // The product folder compares as a folder: "/opt/norvane" does not admit
  // "/opt/norvane2/...".
  std::string product = productPath_;
  if (product.back() != '/' && product.back() != '\\') product += '/';
  // The folder from splitFileName ends in its separator, as product does by now, so a program
  // directly in "/opt/app" compares equal over the full length and one in "/opt/app/bin/" matches
  // as a prefix.
  return folder.size() >= product.size() &&
         ::strncasecmp(folder.c_str(), product.c_str(), product.size()) == 0;
}

// The list has to be captured first: it fills both threadsByPid and processThreadCounts_, which
// captureThreadCount then joins by process id.
void PerformanceCapturer::gatherProcessStats(CaptureEntry& entry) {
  NV_PROFILE("gatherProcessStats");
  captureFullProcessList(entry);
  captureThreadCount(entry);
}

void PerformanceCapturer::captureFullProcessList(CaptureEntry& entry) {
  NV_PROFILE("captureFullProcessList");
  // Makes the first process of this capture take a fresh time, which the others then share.
  captureTime_ = -1;
  entry.processesByPath.clear();
  entry.threadsByPid.clear();
  processThreadCounts_.clear();
  instancesThisCapture_.clear();
  for (pid_t pid : queryProcessIdList())
    if (pid != 0) captureProcessInList(entry, pid);
  // Keeps the highest number of simultaneous instances for each path over all captures: counts of
  // 2, 5 and 3 leave 5.
  for (const auto& [path, count] : instancesThisCapture_) {
    auto it = maxInstances_.find(path);
    if (it == maxInstances_.end()) maxInstances_.emplace(path, count);
    else if (count > it->second) it->second = count;
  }
}

std::vector<pid_t> PerformanceCapturer::queryProcessIdList() {
  NV_PROFILE("queryProcessIdList");
  processThreadCounts_.clear();
  std::vector<pid_t> ids;
  int err = 0;
  NV_PROFILE("EnumProcesses");
  if (!plat::ProcStats::ListProcessIds(ids, &err))
    debugLog("CreateToolhelp32Snapshot failed, error = %d", plat::ResultFromErrno(err));
  return ids;
}

bool PerformanceCapturer::adjustPrivilege() {
  NV_PROFILE("adjustPrivilege");
  // Reading another account's process needs the ptrace capability, which a
  // process cannot grant itself; the attempt is made once per capturer.
  if (privilegeTried_) return false;
  privilegeTried_ = true;
  return false;
}

void PerformanceCapturer::captureProcessInList(CaptureEntry& entry, pid_t pid) {
  NV_PROFILE("captureProcessInList");
  plat::ProcStats::Handle process;
  int err = 0;
  if (!process.Open(pid, &err)) {
    if (err == EACCES && adjustPrivilege() && process.Open(pid, &err)) {
    } else {
      debugLog("Failed to open process handle for Pid %d, error = %d", static_cast<int>(pid),
               plat::ResultFromErrno(err));
      return;
    }
  }
  std::string path;
  {
    NV_PROFILE("getProcessFullPath");
    // Kernel threads and ended processes have no image (no error to report).
    if (!process.ExePath(path, &err) && err != ENOENT)
      debugLog("GetProcessImageFileNameW failed, error = %d", plat::ResultFromErrno(err));
  }
  // Lower case makes paths that differ only in the case of ASCII letters share one key in the maps
  // below and in the processor trackers.
  for (char& c : path)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  removeQuotationMarksFromPath(path);
  if (!passessFilter(path)) return;
  ProcessSample sample;
  sample.pid = static_cast<uint32_t>(pid);
  captureProcessInfo(sample, process, path);
  entry.processesByPath.emplace(path, sample);
  // The thread count of 0 is provisional until captureThreadCount fills it in.
  entry.threadsByPid[sample.pid] = ProcessThreads{0, path};
  ++instancesThisCapture_[path];
}

void PerformanceCapturer::captureProcessInfo(ProcessSample& sample,
                                             const plat::ProcStats::Handle& process,
                                             const std::string& path) {
  NV_PROFILE("captureProcessInfo");
  plat::ProcessFigures figures;
  int err = 0;
  const bool ok = process.Figures(figures, &err);
  // Asked for even when the figures could not be read: -1 then yields a usage of 0. The early
  // return below leaves no entry in processThreadCounts_, so such a process also shows 0 threads.
  sample.cpuUsage = queryProcessCpuUsage(sample.pid, path, ok ? figures.cpuTime100ns : -1);
  if (!ok) {
    debugLog("GetProcessMemoryInfo failed, error = %d", plat::ResultFromErrno(err));
    return;
  }
  sample.workingSet = figures.workingSet;
  sample.pagefileUsage = figures.pagefileUsage;
  sample.privateBytes = figures.privateBytes;
  sample.pageFaults = figures.pageFaults;
  processThreadCounts_[sample.pid] = figures.threads;
}

// Trackers outlive a capture, since usage is the difference between two of them; a process seen
// for the first time therefore shows 0. An unreadable value returns before the tracker is touched,
// so the next good reading is measured over the longer gap since the last good one.
int PerformanceCapturer::queryProcessCpuUsage(uint32_t pid, const std::string& path, int64_t value) {
  NV_PROFILE("queryProcessCpuUsage");
  auto it = cpuTrackers_.find(pid);
  // An id reused by another program starts again.
  if (it != cpuTrackers_.end() && it->second.first != path) {
    cpuTrackers_.erase(it);
    it = cpuTrackers_.end();
  }
  if (it == cpuTrackers_.end()) it = cpuTrackers_.emplace(pid, std::make_pair(path, CpuUsageCalculator{})).first;
  if (it == cpuTrackers_.end()) {
    debugLog("Internal error in queryProcessCpuUsage");
    return -1;
  }
  const int64_t time = queryPerformanceData();
  // A process whose figures could not be read shows 0.
  if (value < 0) return 0;
  return it->second.second.getCpuUsage(time, value);
}

// The time of the current capture's data, taken once per capture and shared
// by every process of it.
int64_t PerformanceCapturer::queryPerformanceData() {
  NV_PROFILE("queryPerformanceData");
  if (captureTime_ < 0) captureTime_ = plat::ProcStats::BootTime100ns();
  return captureTime_;
}

void PerformanceCapturer::captureThreadCount(CaptureEntry& entry) {
  NV_PROFILE("captureThreadCount");
  for (auto& [pid, threads] : entry.threadsByPid) {
    auto it = processThreadCounts_.find(pid);
    threads.threads = it == processThreadCounts_.end() ? 0 : it->second;
  }
}

// The shares are stored as given, so -1 marks a round without a reading.
void PerformanceCapturer::gatherSystemStats(CaptureEntry& entry, double cpu, double disk) {
  NV_PROFILE("gatherSystemStats");
  entry.cpuUsage = cpu;
  entry.diskUsage = disk;
  plat::MemoryStatus memory;
  if (plat::ProcStats::ReadMemoryStatus(memory)) {
    entry.physicalAvailable = memory.available;
    entry.commitTotal = memory.committed;
  } else {
    entry.physicalAvailable = entry.commitTotal = 0;
  }
  NV_PROFILE("get_uptime");
  // Units of 100 ns divided by 10,000,000 give whole seconds, the fraction dropped: 1,234,567,890
  // becomes 123.
  entry.uptime = plat::ProcStats::BootTime100ns() / 10000000;
}

}  // namespace nvperf
