// The result file "alldata_<seconds>.csv" under kills: a capture killed while
// it writes leaves either no result file or one of whole lines, and nothing
// else in the folder once the next one is written; and its folder flush.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "diagnostics/perf/PerformanceCapturer.h"
#include "diagnostics/perf/ResultFiles.h"
#include "platform/FileSystem.h"
#include "test/support/FaultyFileSystem.h"
#include "test/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Killed at each of its file operations in turn, with and without unnamed
// files: no cut line, and a hidden name the kill left goes with the next
// result file written into the folder.
TEST(NvPerfResultFile, AWriteKilledAtAnyPointLeavesWholeLinesOrNoFile) {
  const std::vector<std::string> monitored, excluded;
  nvperf::PerformanceCapturer capturer(true, false, std::string(), monitored, excluded, true);
  for (const bool unnamedFiles : {true, false}) {
    SCOPED_TRACE(unnamedFiles);
    const std::string dir = nvtest::MakeTempDir("result");
    std::string whole;
    int leftHidden = 0;
    // Every name in the folder is a whole result file; answers how many.
    const auto wholeFiles = [&](bool hiddenAllowed) {
      size_t results = 0;
      for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (hiddenAllowed && name.rfind(".alldata-", 0) == 0) {
          ++leftHidden;
          continue;
        }
        EXPECT_TRUE(std::regex_match(name, std::regex("alldata_[0-9]+\\.csv"))) << name;
        const std::string text = nvtest::ReadFile(e.path().string());
        EXPECT_NE(text.find("Detailed information: \r\nTime, "), std::string::npos) << name;
        if (whole.empty()) whole = text;
        EXPECT_EQ(text, whole) << name;
        ++results;
      }
      return results;
    };
    int nth = 1;
    for (; nth < 100; ++nth) {
      SCOPED_TRACE(nth);
      const int ended = nvtest::RunKilledAt(
          nth,
          [&] {
            static_cast<nvtest::FaultyFileSystem&>(plat::Files()).NoUnnamedFiles(!unnamedFiles);
            nvperf::writePerformanceData(capturer, dir);
          },
          true);
      ASSERT_NE(ended, -1);
      EXPECT_LE(wholeFiles(true), 1u);
      ASSERT_FALSE(nvperf::writePerformanceData(capturer, dir).empty());
      EXPECT_GE(wholeFiles(false), 1u);
      for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
      if (ended == 0) break;
    }
    // It was killed at every one of its steps before it ran to its end, some
    // while the file stood under a hidden name (with unnamed files, only one
    // that replaces a file of the same second has one).
    EXPECT_GT(nth, 3);
    EXPECT_FALSE(whole.empty());
    if (!unnamedFiles) {
      EXPECT_GT(leftHidden, 0);
    }
  }
}

// The folder is flushed after the result file takes its name; a flush that
// fails then leaves the file written.
TEST(NvPerfResultFile, TheFolderIsFlushedAfterTheName) {
  const std::vector<std::string> monitored, excluded;
  nvperf::PerformanceCapturer capturer(true, false, std::string(), monitored, excluded, true);
  const std::string dir = nvtest::MakeTempDir("result-flush");
  for (const bool failFlush : {false, true}) {
    nvtest::FaultyFileSystem files;
    if (failFlush) files.FailFolderSync();
    const std::string name = nvperf::writePerformanceData(capturer, dir);
    // Named, the file is whole: a folder flush that fails after it is no failure.
    EXPECT_FALSE(name.empty());
    const std::vector<std::string> journal = files.Journal();
    ASSERT_GE(journal.size(), 2u);
    EXPECT_NE(journal[journal.size() - 2].find("/alldata_"), std::string::npos) << journal[journal.size() - 2];
    EXPECT_EQ(journal.back(), "syncfolder " + fs::canonical(dir).string());
  }
}

}  // namespace
