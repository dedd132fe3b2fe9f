// The debug log's rotation, the profiler's table limit and the stability
// measurement's judgement.
#include <gtest/gtest.h>

#include <filesystem>

#include "diagnostics/perf/DebugLog.h"
#include "diagnostics/perf/PerformanceCapturer.h"
#include "diagnostics/perf/Profiler.h"
#include "test/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Checks three pieces of nvperf inside the test process itself. The log test judges by the sizes
// of the files on disk, the profiler test by the entries handed out and the text dumped, and the
// measurement test by the verdict and the value behind it. The profiler's table outlives a single
// call and is shared by the process, so its test counts on no other operation being registered
// before it.
TEST(NvPerfDebugLog, RotatesOnlyAboveOneHundredThousandBytes) {
  const std::string folder = nvtest::PlatRoot() + "/ProgramData/Norvane";
  const std::string log = folder + "/nvperf_dbg.log";
  for (size_t size : {100000u, 100001u}) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    nvtest::WriteFile(log, std::string(size, 'x'));
    ASSERT_TRUE(nvperf::openDebugLog());
    EXPECT_TRUE(nvperf::debugLog("line %d", 1));
    nvperf::closeDebugLog();
    const bool rotated = size > 100000;
    EXPECT_EQ(fs::exists(log + "_old"), rotated) << size;
    if (rotated) {
      EXPECT_EQ(fs::file_size(log + "_old"), size);
    }
    EXPECT_EQ(fs::file_size(log), (rotated ? 0 : size) + std::string("hh:mm:ss.mmm\tline 1\r\n").size());
  }
  EXPECT_FALSE(nvperf::debugLog("closed")) << "nothing is written while closed";
}

TEST(NvPerfProfiler, TableHoldsAtMost128OperationsAndStillDumps) {
  for (int i = 0; i < 200; ++i) {
    const std::string name = "operation " + std::to_string(i);
    nvperf::ProfilerEntry* e = nvperf::Profiler::entry(name.c_str());
    EXPECT_EQ(e != nullptr, i < nvperf::Profiler::kMaxEntries) << i;
    nvperf::ProfileScope scope(e);  // an operation beyond the table is not recorded
  }
  EXPECT_EQ(nvperf::Profiler::count(), nvperf::Profiler::kMaxEntries);
  EXPECT_EQ(nvperf::Profiler::entry("operation 200"), nullptr);
  EXPECT_EQ(nvperf::Profiler::entry("operation 3"), nvperf::Profiler::entry("operation 3"));
  ASSERT_TRUE(nvperf::dumpProfilers(false));
  const std::string dump = nvtest::ReadFile(nvtest::PlatRoot() + "/ProgramData/Profilers.txt");
  // Numbering starts at 0, so operation 127 is the 128th and last to get an entry. Its one scope
  // ended with its pass of the loop, hence calls = 1.
  EXPECT_NE(dump.find("\r\noperation 127, calls = 1, time = "), std::string::npos);
  EXPECT_EQ(dump.find("operation 128,"), std::string::npos);
}

TEST(NvPerfMeasurement, JudgesTheLastValueOrTheWindowAverage) {
  struct Case {
    int mode;
    unsigned window;
    std::vector<double> samples;
    bool stable;
    double judged;
  } cases[] = {
      {0, 3, {10, 10, 20}, true, 20},   // exactly the threshold counts as stable
      {0, 3, {10, 10, 21}, false, 21},  // last value decides
      {0, 3, {50, 50, 5}, true, 5},
      {1, 3, {10, 10, 40}, true, 20},   // average of the window
      {1, 3, {10, 10, 41}, false, 61.0 / 3},
      {1, 2, {90, 10, 10}, true, 10},   // the oldest sample left the window
      {1, 3, {30}, false, 30},          // one sample: the plain sum
      {1, 1, {20}, true, 20},
  };
  for (const Case& c : cases) {
    nvperf::Measurement m;
    m.mode = c.mode;
    m.windowLength = c.window;
    m.threshold = 20;
    for (double s : c.samples) EXPECT_EQ(m.addSample(s), 0);
    // No case expects -1, so isStable has to fill the value in on a false verdict too.
    double judged = -1;
    EXPECT_EQ(m.isStable(&judged), c.stable) << c.mode << " " << c.samples.back();
    EXPECT_DOUBLE_EQ(judged, c.judged);
    // Samples the window has dropped still count: the case with window 2 has taken 3.
    EXPECT_EQ(m.samplesTaken, c.samples.size());
  }
  nvperf::Measurement m;
  m.windowLength = 2;
  EXPECT_EQ(m.addSample(-1.0), 1) << "a missing value is an error";
  EXPECT_TRUE(m.error);
  m.reset();
  EXPECT_FALSE(m.error);
  EXPECT_EQ(m.samplesTaken, 0u);
  EXPECT_TRUE(m.window.empty());
}

}  // namespace
