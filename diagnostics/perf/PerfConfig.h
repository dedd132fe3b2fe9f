#pragma once
// The performance monitor's configuration: "nvperf_config.ini" beside the
// program, its defaults, validation and console print-out.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace nvperf {

enum MemoryFigure { kWorkingSet = 1, kVirtualMemory = 2, kPrivateBytes = 3 };

struct PerfConfig {
  int numCaptures = 300;
  int delayInterval = 1000;
  int cpuStableTime = 15;
  int cpuStablePercentage = 20;
  int diskStableTime = 15;
  int diskStablePercentage = 20;
  bool excludeSelf = true;
  bool debugLogging = true;
  bool writePerformanceData = false;
  bool outputProfilingInfo = false;
  bool useAveragesForBootMonitor = true;
  int memoryUsageMeasurement = kVirtualMemory;
  std::string outputFileTestAutomation;
  std::string outputAppNames;
  std::string monitoringBasePath;
  bool appNamesGiven = false;
  bool basePathGiven = false;
  std::vector<std::string> monitoredProcesses;
  std::vector<std::string> excludedProcesses;
};

PerfConfig& config();
// The folder of the running program, as found by queryExecutableFolder.
const std::string& executableFolder();

inline constexpr const char* kConfigFileName = "nvperf_config.ini";
// Longest configuration line and argument (characters, the terminator aside).
inline constexpr size_t kMaxLine = 1023;
inline constexpr size_t kMaxConfigBytes = 30000;

bool queryExecutableFolder();
void setConfigDefaults();
void readConfig();
// Applies the configuration text as the file reader does (lines at LF, a CR
// before LF dropped, a last line without LF applied too).
void applyConfigText(std::string_view text);
void parseConfigLine(std::string_view line);
void parseProcessList(std::string_view value, std::vector<std::string>& list);
void resolveOutputPath(std::string_view value, std::string& path);
// Opens an output file for appending ("a+"), made when missing. Its path comes
// from the configuration: a link on it is followed only where we own it or its
// owner owns what it leads to (else null with errno EACCES), and only a
// regular file is taken. Null with errno set on failure.
std::FILE* openOutputFile(const std::string& path);
bool validateConfig();
// The one line on standard error for a configuration validateConfig refused:
// the file and the entries to mend.
void reportInvalidConfig();
void printConfig();

}  // namespace nvperf
