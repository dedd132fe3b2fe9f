#include "diagnostics/perf/ResultFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "diagnostics/perf/Console.h"
#include "diagnostics/perf/DebugLog.h"
#include "diagnostics/perf/PerfConfig.h"
#include "diagnostics/perf/PerformanceCapturer.h"
#include "diagnostics/perf/Profiler.h"
#include "platform/FileSystem.h"
#include "platform/LogLine.h"
#include "platform/RootedFolder.h"
#include "platform/UnnamedFile.h"
#include "platform/WholeFile.h"

namespace nvperf {
namespace {

using ull = unsigned long long;
using ll = long long;

uint64_t memoryOf(const ProcessSample& s, int figure) {
  switch (figure) {
    case kWorkingSet: return s.workingSet;
    case kVirtualMemory: return s.pagefileUsage;
    case kPrivateBytes: return s.privateBytes;
    default: return 0;
  }
}

std::string columnName(const std::string& path) {
  std::string base;
  splitFileName(path, nullptr, &base, nullptr);
  return base;
}

}  // namespace

int64_t getFirstSystemRestTime(const PerformanceCapturer& capturer) {
  NV_PROFILE("getFirstSystemRestTime");
  const auto& table = capturer.table();
  for (size_t i = 0; i < table.size(); ++i) {
    if (!(table[i].cpuUsage <= 10.0)) continue;
    for (size_t j = i + 1; j < table.size(); ++j) {
      if (table[j].cpuUsage > 10.0) break;
      if (table[j].uptime > table[i].uptime + 4) return table[i].uptime;
    }
  }
  return -1;
}

std::pair<uint64_t, int64_t> getMaximumUsageOfMemory(const PerformanceCapturer& capturer) {
  NV_PROFILE("getMaximumUsageOfMemory");
  std::pair<uint64_t, int64_t> best{0, 0};
  for (const CaptureEntry& e : capturer.table()) {
    uint64_t sum = 0;
    for (const auto& [path, s] : e.processesByPath) sum += memoryOf(s, capturer.memoryFigure());
    if (sum > best.first) best = {sum, e.uptime};
  }
  return best;
}

std::pair<uint64_t, int64_t> getMaximumUsageOfThreads(const PerformanceCapturer& capturer) {
  NV_PROFILE("getMaximumUsageOfThreads");
  std::pair<uint64_t, int64_t> best{0, 0};
  for (const CaptureEntry& e : capturer.table()) {
    uint64_t sum = 0;
    for (const auto& [pid, t] : e.threadsByPid) sum += t.threads;
    if (sum > best.first) best = {sum, e.uptime};
  }
  return best;
}

bool queryAppNames(const PerformanceCapturer& capturer, std::vector<std::string>& names) {
  NV_PROFILE("queryAppNames");
  names.clear();
  for (const auto& [path, count] : capturer.maximumInstances()) names.push_back(path);
  return true;
}

namespace {

// Appends printf-formatted text.
void appendf(std::string& to, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& to, const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n > 0) to.append(buffer, std::min(static_cast<size_t>(n), sizeof buffer - 1));
}

// The file appears whole or not at all, so that a run killed while it writes
// leaves no cut line: the text goes to an unnamed file of the folder, is
// flushed, and only then gets its name (replacing a file of the same second),
// and the folder is flushed after. A run killed while the file passes under a
// hidden name leaves that name to the next run, which removes it.
// `error` tells why it failed.
bool writeWhole(const std::string& folder, const std::string& leaf, const std::string& text, int& error) {
  plat::FileSystem& files = plat::Files();
  // The folder is walked as a caller's path is: a link on it is followed only
  // where we own it or its owner owns what it leads to.
  plat::PathWalk how = plat::PathWalk::kFound;
  const plat::UniqueFd dir = plat::OpenOwnedPath(folder.empty() ? "/" : folder, true, how);
  struct stat st {};
  if (!dir.Valid() || ::fstat(dir.Get(), &st) != 0) {
    error = errno;
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = ENOTDIR;
    return false;
  }
  plat::UnnamedFile out(dir.Get(), 0666, ".alldata-");
  const bool whole = out.Opened() && plat::FitsFileSizeLimit(text.size()) &&
                     plat::WriteAll(out.Fd(), text.data(), text.size()) &&
                     files.Fsync(out.Fd()) == 0 && out.Place(leaf, true);
  if (!whole) error = errno;
  return whole;
}

// Adds a run's record to a file that keeps the records of every run, whole
// or not at all, and closes the file: a record the disk or the limit on file
// sizes refuses leaves the file as it was, and a person at a shell reads why.
bool appendRecord(std::FILE* f, const std::string& path, const std::string& text, const char* what) {
  bool added = plat::AppendLine(::fileno(f), text.data(), text.size());
  int error = errno;
  if (std::fclose(f) != 0 && added) {
    added = false;
    error = errno;
  }
  if (!added) complain("%s %s was not written: %s", what, path.c_str(), std::strerror(error));
  return added;
}

}  // namespace

std::string writePerformanceData(const PerformanceCapturer& capturer, const std::string& folder) {
  const std::string leaf = "alldata_" + std::to_string(static_cast<ll>(std::time(nullptr))) + ".csv";
  const std::string name = folder + "/" + leaf;
  say("Writing log file %s", name.c_str());
  std::vector<std::string> apps;
  if (!queryAppNames(capturer, apps)) apps.clear();
  const auto memory = getMaximumUsageOfMemory(capturer);
  const auto threads = getMaximumUsageOfThreads(capturer);
  std::string text;
  appendf(text, "Main information: \r\n");
  appendf(text, "System rest time (5 seconds with CPU Usage < 10%%):, %lld \r\n",
          static_cast<ll>(getFirstSystemRestTime(capturer)));
  appendf(text, "Maximum usage of memory summary (How many (Mb) and time) :, %llu, %lld \r\n",
          static_cast<ull>(memory.first >> 20), static_cast<ll>(memory.second));
  appendf(text, "Maximum usage of threads summary (How many and time):, %llu, %lld \r\n",
          static_cast<ull>(threads.first), static_cast<ll>(threads.second));
  appendf(text, "\r\n\r\n");
  appendf(text, "Detailed information: \r\n");

  std::string header = "Time, Physical Available, Commit Total, CPU Usage, Disk Usage, ";
  for (const auto& a : apps) header += ", " + columnName(a) + " CPU Usage, " + columnName(a) + " Threads";
  header += ", ";
  for (const char* group : {" working_set", " page_file_usage", " page_fault_count"}) {
    for (const auto& a : apps) header += ", " + columnName(a) + group;
    header += ", ";
  }
  header += "end\r\n";
  text += header;

  const auto& table = capturer.table();
  const size_t rows = std::min(table.size(), static_cast<size_t>(std::max(capturer.completedIterations(), 0)));
  for (size_t i = 0; i < rows; ++i) {
    const CaptureEntry& e = table[i];
    appendf(text, "%lld, %llu, %llu, %f, %f", static_cast<ll>(e.uptime),
            static_cast<ull>(e.physicalAvailable >> 20), static_cast<ull>(e.commitTotal), e.cpuUsage,
            e.diskUsage);
    text += ", ";
    std::vector<const ProcessSample*> samples;
    for (const auto& a : apps) {
      auto it = e.processesByPath.find(a);
      samples.push_back(it == e.processesByPath.end() ? nullptr : &it->second);
    }
    for (const ProcessSample* s : samples) {
      uint32_t count = 0;
      if (s) {
        auto t = e.threadsByPid.find(s->pid);
        if (t != e.threadsByPid.end()) count = t->second.threads;
      }
      appendf(text, ", %d, %u", s ? s->cpuUsage : 0, count);
    }
    text += ", ";
    for (uint64_t ProcessSample::*field :
         {&ProcessSample::workingSet, &ProcessSample::pagefileUsage, &ProcessSample::pageFaults}) {
      for (const ProcessSample* s : samples) appendf(text, ", %llu", s ? static_cast<ull>(s->*field) : 0ULL);
      text += ", ";
    }
    text += "end\r\n";
  }
  int error = 0;
  if (!writeWhole(folder, leaf, text, error)) {
    // The report's line above stays; a person at a shell reads why no file came.
    reportNoAppData("the result file was not written", unwritableFolder(folder, error));
    return std::string();
  }
  return name;
}

void appendAppNames(const PerformanceCapturer& capturer) {
  const std::string& path = config().outputAppNames;
  FILE* f = openOutputFile(path);
  if (!f) {
    // Skipped, as the report has it; a name given bare lies in the machine's
    // data folder, and one it may not write into is said as the result file's is.
    const int error = errno;
    std::string appData;
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && commonAppDataFolder(appData) && path.compare(0, slash, appData) == 0 &&
        slash == appData.size())
      reportNoAppData("the application names file was not written", unwritableFolder(appData, error));
    return;
  }
  std::vector<std::string> names;
  queryAppNames(capturer, names);
  std::string text;
  appendf(text, "****\r\n");
  appendf(text, "Count: %d\r\n", static_cast<int>(names.size()));
  for (const std::string& name : names) {
    const int count = capturer.maximumInstances().at(name);
    if (count > 1) appendf(text, "\"%s\" [%d]\r\n", name.c_str(), count);
    else appendf(text, "\"%s\"\r\n", name.c_str());
  }
  appendRecord(f, path, text, "the application names file");
}

void appendTestAutomationResult(const PerformanceCapturer& capturer, int64_t uptime,
                                uint64_t memory, uint64_t threads) {
  const std::string& path = capturer.testAutomationPath();
  if (capturer.verbose()) {
    debugLog("Saving file '%s'", path.c_str());
    say("%s", "");
    say("Saving file to %s", path.c_str());
  }
  FILE* f = openOutputFile(path);
  if (!f) {
    debugLog("Error trying to open file: '%s', error = %d", path.c_str(), errno);
    return;
  }
  std::string text;
  appendf(text, "****\r\n");
  appendf(text, "Boot=%lld\r\n", static_cast<ll>(uptime));
  appendf(text, "Threads=%llu\r\n", static_cast<ull>(threads));
  appendf(text, "Mem=%llu\r\n", static_cast<ull>(memory));
  appendRecord(f, path, text, "the test automation file");
}

}  // namespace nvperf
