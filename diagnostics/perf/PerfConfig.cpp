/*
 * Builds the one settings object that config() hands out. queryExecutableFolder has to run first,
 * because the default log path and the configuration file's path are both made from g_folder;
 * setConfigDefaults, readConfig and validateConfig follow in that order. The text passes line by
 * line through applyConfigText to parseConfigLine, which stores the value of each known entry.
 * Number entries without a number are collected in g_notNumbers, which validateConfig and
 * reportInvalidConfig consult together with the fields.
 */
#include "diagnostics/perf/PerfConfig.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "diagnostics/perf/Console.h"
#include "diagnostics/perf/DebugLog.h"
#include "platform/Folders.h"
#include "platform/RootedFolder.h"
#include "platform/Utf.h"

namespace nvperf {
namespace {

std::string g_folder;
// True once the configuration file was opened; reportInvalidConfig adds "cannot be read" when it
// is false.
bool g_configRead = false;
// Number entries whose value holds no number: they make the configuration
// invalid instead of counting as 0 (for num_captures, 0 would mean no end).
std::vector<std::string> g_notNumbers;

// Clamps to the range of int instead of wrapping: "3000000000" gives 2147483647. Text after the
// digits is ignored, so "12abc" gives 12.
int leadingNumber(const std::string& value) {
  long long v = std::strtoll(value.c_str(), nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// The leading decimal number of a value (blanks and a sign may come first);
// a value without one is reported and noted for the validation.
int numberEntry(const std::string& name, const std::string& value, int current) {
  char* end = nullptr;
  const char* text = value.c_str();
  std::strtoll(text, &end, 10);
  // strtoll leaves end at the start when it finds no digits, as for "abc" or "-"; "5s" passes and
  // counts as 5.
  if (end == text) {
    say("Not a number: %s=%s", name.c_str(), value.c_str());
    debugLog("Not a number: %s=%s", name.c_str(), value.c_str());
    g_notNumbers.push_back(name);
    return current;
  }
  return leadingNumber(value);
}

// Paths inside the system use "/"; a file is never made with a "\" in its name.
std::string toSlashes(std::string_view value) {
  std::string s(value);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

void printList(const char* countName, const std::vector<std::string>& list) {
  say("%s: %d", countName, static_cast<int>(list.size()));
  for (size_t i = 0; i < list.size(); ++i)
    say("Process[%d]: %s", static_cast<int>(i + 1), list[i].c_str());
}

}  // namespace

PerfConfig& config() {
  // Later resets assign into this same object, so references taken earlier stay valid.
  static PerfConfig c;
  return c;
}

const std::string& executableFolder() { return g_folder; }

bool queryExecutableFolder() {
  std::string folder = plat::Folders::ProgramFolder();
  if (folder.empty()) return false;
  g_folder = folder;
  return true;
}

void setConfigDefaults() {
  PerfConfig& c = config();
  // These two settings survive a reset; the other fields return to their initial values.
  const bool averages = c.useAveragesForBootMonitor;
  const int memory = c.memoryUsageMeasurement;
  c = PerfConfig{};
  c.useAveragesForBootMonitor = averages;
  c.memoryUsageMeasurement = memory;
  c.outputFileTestAutomation = g_folder + "/nvperf.log";
  g_configRead = false;
  g_notNumbers.clear();
}

void readConfig() {
  const std::string path = g_folder + "/" + kConfigFileName;
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) {
    say("Unable to read config file (%s): (%d).", path.c_str(), errno);
    // A file that cannot be opened is not fatal here: the defaults stand and validateConfig judges
    // them.
    return;
  }
  g_configRead = true;
  // At most kMaxConfigBytes are read; text beyond that is ignored, which can cut the last line
  // short.
  std::string text(kMaxConfigBytes, '\0');
  size_t n = std::fread(text.data(), 1, text.size(), f);
  std::fclose(f);
  text.resize(n);
  applyConfigText(text);
}

void applyConfigText(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    // A last line without a line end still counts; pos then lands past the end and stops the loop.
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(pos, eol - pos);
    pos = eol + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The shortest usable entry has three characters, "a=b"; empty and one-character lines are
    // dropped without a message.
    if (line.size() <= 1 || line[0] == '#') continue;
    if (line.size() > kMaxLine) {
      say("Configuration line longer than %d characters skipped: %.40s...",
                  static_cast<int>(kMaxLine), std::string(line).c_str());
      debugLog("Configuration line longer than %d characters skipped", static_cast<int>(kMaxLine));
      continue;
    }
    parseConfigLine(line);
  }
}

void parseConfigLine(std::string_view line) {
  // Only the first "=" separates, so "a=b=c" has the value "b=c". Blanks are not trimmed:
  // "debug_logging = true" names an unknown entry ending in a blank.
  const size_t eq = line.find('=');
  const std::string name(line.substr(0, eq));
  const std::string value(eq == std::string_view::npos ? std::string_view() : line.substr(eq + 1));
  if (eq == std::string_view::npos || name.empty() || value.empty()) {
    say("Couldn't get variable name and value from line: %s", std::string(line).c_str());
    return;
  }
  PerfConfig& c = config();
  // Only the exact word "true" switches a flag on; "True", "1" or "true " switch it off.
  const bool isTrue = value == "true";
  if (name == "num_captures") c.numCaptures = numberEntry(name, value, c.numCaptures);
  else if (name == "delay_interval") c.delayInterval = numberEntry(name, value, c.delayInterval);
  else if (name == "cpu_stable_time") c.cpuStableTime = numberEntry(name, value, c.cpuStableTime);
  else if (name == "cpu_stable_percentage") c.cpuStablePercentage = numberEntry(name, value, c.cpuStablePercentage);
  else if (name == "disk_stable_time") c.diskStableTime = numberEntry(name, value, c.diskStableTime);
  else if (name == "disk_stable_percentage") c.diskStablePercentage = numberEntry(name, value, c.diskStablePercentage);
  else if (name == "exclude_self") c.excludeSelf = isTrue;
  else if (name == "debug_logging") c.debugLogging = isTrue;
  else if (name == "write_performance_data") c.writePerformanceData = isTrue;
  else if (name == "output_profiling_info") c.outputProfilingInfo = isTrue;
  else if (name == "use_averages_for_boot_monitor") c.useAveragesForBootMonitor = isTrue;
  else if (name == "memory_usage_measurement")
    c.memoryUsageMeasurement = value == "WorkingSet" ? kWorkingSet
                               : value == "Private"  ? kPrivateBytes
                                                     : kVirtualMemory;
  else if (name == "output_file_test_automation") resolveOutputPath(value, c.outputFileTestAutomation);
  else if (name == "output_app_names") {
    resolveOutputPath(value, c.outputAppNames);
    // Set even when the path was refused; the path is empty then, and validateConfig rejects the
    // configuration.
    c.appNamesGiven = true;
  } else if (name == "monitoring_base_path") {
    // Stored as written; unlike the output paths, its backslashes are not turned into "/".
    c.monitoringBasePath = value;
    c.basePathGiven = true;
  } else if (name == "monitored_processes") parseProcessList(value, c.monitoredProcesses);
  else if (name == "excluded_processes") parseProcessList(value, c.excludedProcesses);
  else say("Couldn't figure out what to do with variable: %s", name.c_str());
}

void parseProcessList(std::string_view value, std::vector<std::string>& list) {
  // A repeated entry replaces the earlier list instead of adding to it.
  list.clear();
  size_t start = 0;
  for (;;) {
    size_t comma = value.find(',', start);
    // Names are taken exactly, blanks and empty ones included: "a,,b" gives three names, the
    // second empty.
    list.emplace_back(value.substr(start, comma == std::string_view::npos ? value.npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
}

// The value must not be empty, since its first character is read; parseConfigLine refuses empty
// values beforehand.
void resolveOutputPath(std::string_view value, std::string& path) {
  if (value.size() > kMaxLine) value = value.substr(0, kMaxLine);
  // A colon, a double backslash or a leading "/" marks a full path: "C:\logs\a.txt" becomes
  // "C:/logs/a.txt". A value such as "logs\a.txt" has none of these and goes below the data
  // folder.
  const bool full = value.find(':') != std::string_view::npos ||
                    value.find("\\\\") != std::string_view::npos || value.front() == '/';
  if (full) {
    const std::string candidate = toSlashes(value);
    // The trial opening creates a missing file and leaves the content of an existing one alone.
    if (FILE* f = openOutputFile(candidate)) {
      std::fclose(f);
      path = candidate;
    } else {
      // Saved at once, because the reporting calls below may change errno.
      const int e = errno;
      say("Invalid path ('%s'), file error = %d", candidate.c_str(), e);
      debugLog("Invalid path ('%s'), file error = %d", candidate.c_str(), e);
      // Drops any earlier or default path as well, so validateConfig fails on the entry.
      path.clear();
    }
    return;
  }
  std::string folder;
  if (!commonAppDataFolder(folder)) {
    say("Couldn't resolve path to app data");
    debugLog("Couldn't resolve path to app data");
    reportNoAppData("output files given by a bare name go beside the program, into " + g_folder);
    folder = g_folder;
  }
  // A bare name is only joined to the folder, not opened, so a path that cannot be written does
  // not show here.
  path = folder + "/" + toSlashes(value);
}

std::FILE* openOutputFile(const std::string& path) {
  plat::PathWalk how = plat::PathWalk::kFound;
  // O_NONBLOCK keeps the opening of a FIFO from waiting for a partner, before the type check below
  // can turn it down.
  plat::UniqueFd fd = plat::OpenOwnedFile(path, O_RDWR | O_CREAT | O_APPEND | O_NONBLOCK, 0666, how);
  if (!fd.Valid()) return nullptr;
  // Never a FIFO or a device: nothing to wait on, nothing to write into but a file.
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    // fstat succeeds on a FIFO and sets no error, so callers that report errno need one set here.
    errno = EINVAL;
    return nullptr;
  }
  std::FILE* f = ::fdopen(fd.Get(), "a+");
  // The stream owns the descriptor only once fdopen has succeeded; until then fd keeps it.
  if (f) fd.Release();
  return f;
}

bool validateConfig() {
  PerfConfig& c = config();
  // The checks do not stop at the first failure, so one run names every bad entry.
  bool valid = true;
  if (c.outputFileTestAutomation.empty()) {
    say("Config validation error, entry = 'output_file_test_automation'");
    debugLog("Config validation error, entry = 'output_file_test_automation'");
    valid = false;
  }
  if (c.outputAppNames.empty()) {
    say("Config validation error, entry = 'output_app_names'");
    debugLog("Config validation error, entry = 'output_app_names'");
    valid = false;
  }
  // A negative period would have the loop sleep without bound.
  if (c.delayInterval < 0) {
    say("Config validation error, entry = 'delay_interval'");
    debugLog("Config validation error, entry = 'delay_interval'");
    valid = false;
  }
  for (const std::string& name : g_notNumbers) {
    say("Config validation error, entry = '%s'", name.c_str());
    debugLog("Config validation error, entry = '%s'", name.c_str());
    valid = false;
  }
  return valid;
}

void reportInvalidConfig() {
  // The console lines are the program's report; a person at a shell also
  // reads on standard error, in one line, which file to mend.
  const PerfConfig& c = config();
  std::string entries;
  // Repeats the tests of validateConfig; a check added there needs its name added here, or the
  // list of entries may come out empty.
  if (c.outputFileTestAutomation.empty()) entries += " output_file_test_automation";
  if (c.outputAppNames.empty()) entries += " output_app_names";
  if (c.delayInterval < 0) entries += " delay_interval";
  for (const std::string& name : g_notNumbers) entries += " " + name;
  const std::string file = g_folder + "/" + kConfigFileName;
  complain("invalid configuration: %s%s (entries:%s); see nvperf --help", file.c_str(),
           g_configRead ? "" : " cannot be read", entries.c_str());
}

void printConfig() {
  const PerfConfig& c = config();
  auto flag = [](const char* name, bool v) { say("%s: %s", name, v ? "true" : "false"); };
  say("num_captures: %d", c.numCaptures);
  say("delay_interval: %d", c.delayInterval);
  say("cpu_stable_time: %d", c.cpuStableTime);
  say("cpu_stable_percentage: %d", c.cpuStablePercentage);
  say("disk_stable_time: %d", c.diskStableTime);
  say("disk_stable_percentage: %d", c.diskStablePercentage);
  // This label and the next differ from the entry names in the file, output_file_test_automation
  // and output_app_names.
  say("test_auto_log_name: %s", c.outputFileTestAutomation.c_str());
  say("app_log_name: %s", c.outputAppNames.c_str());
  say("monitoring_base_path: %s", c.monitoringBasePath.c_str());
  flag("debug_logging", c.debugLogging);
  flag("exclude_self", c.excludeSelf);
  flag("write_performance_data", c.writePerformanceData);
  flag("use_averages_for_boot_monitor", c.useAveragesForBootMonitor);
  flag("output_profiling_info", c.outputProfilingInfo);
  printList("num_of_watched_extra_processes", c.monitoredProcesses);
  printList("num_of_excluded_processes", c.excludedProcesses);
  switch (c.memoryUsageMeasurement) {
    case kVirtualMemory: say("memory_usage_measurement: VM"); break;
    case kWorkingSet: say("memory_usage_measurement: WorkingSet"); break;
    case kPrivateBytes: say("memory_usage_measurement: Private"); break;
    default: break;
  }
}

}  // namespace nvperf
