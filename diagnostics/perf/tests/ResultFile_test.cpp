// The result file "alldata_<seconds>.csv" under kills: a capture killed while
// it writes leaves either no result file or one of whole lines, and nothing
// else in the folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "diagnostics/perf/PerformanceCapturer.h"
#include "diagnostics/perf/ResultFiles.h"
#include "test/support/FaultyFileSystem.h"
#include "test/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

TEST(NvPerfResultFile, AWriteKilledAtAnyPointLeavesWholeLinesOrNoFile) {
  const std::vector<std::string> monitored, excluded;
  nvperf::PerformanceCapturer capturer(true, false, std::string(), monitored, excluded, true);
  const std::string dir = nvtest::MakeTempDir("result");
  std::string whole;
  int nth = 1;
  for (; nth < 100; ++nth) {
    SCOPED_TRACE(nth);
    const int ended = nvtest::RunKilledAt(nth, [&] { nvperf::writePerformanceData(capturer, dir); }, true);
    ASSERT_NE(ended, -1);
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path());
    ASSERT_LE(left.size(), 1u);
    if (!left.empty()) {
      EXPECT_EQ(left[0].filename().string().rfind("alldata_", 0), 0u);
      const std::string text = nvtest::ReadFile(left[0].string());
      EXPECT_GE(text.size(), 2u);
      EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
      EXPECT_NE(text.find("Detailed information: \r\nTime, "), std::string::npos);
      if (whole.empty()) whole = text;
      EXPECT_EQ(text, whole);
      fs::remove(left[0]);
    }
    if (ended == 0) break;
  }
  // It was killed at every one of its steps before it ran to its end.
  EXPECT_GT(nth, 3);
  EXPECT_FALSE(whole.empty());
}

}  // namespace
