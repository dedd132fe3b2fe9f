#pragma once
// What the performance monitor writes besides its console output: the result
// file, the test automation summary and the application names file.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace nvperf {

class PerformanceCapturer;

// Writes "<folder>/alldata_<seconds>.csv"; answers the file's name, empty
// when it could not be created.
std::string writePerformanceData(const PerformanceCapturer& capturer, const std::string& folder);
int64_t getFirstSystemRestTime(const PerformanceCapturer& capturer);
// (value, uptime) of the largest sum; (0, 0) when none is above 0.
std::pair<uint64_t, int64_t> getMaximumUsageOfMemory(const PerformanceCapturer& capturer);
std::pair<uint64_t, int64_t> getMaximumUsageOfThreads(const PerformanceCapturer& capturer);
bool queryAppNames(const PerformanceCapturer& capturer, std::vector<std::string>& names);
void appendAppNames(const PerformanceCapturer& capturer);
void appendTestAutomationResult(const PerformanceCapturer& capturer, int64_t uptime,
                                uint64_t memory, uint64_t threads);

}  // namespace nvperf
