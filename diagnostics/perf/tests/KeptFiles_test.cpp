// The profilers' list and the debug log on a disk that fails its writes and
// under a limit on file sizes, with SIGXFSZ at its default and ignored: the
// list that was there stays byte for byte with nothing new beside it, and a
// log line that cannot be written is lost alone.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "diagnostics/perf/DebugLog.h"
#include "diagnostics/perf/Profiler.h"
#include "test/support/FaultyFileSystem.h"
#include "test/support/FullDisk.h"
#include "test/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

std::string AppData() { return nvtest::PlatRoot() + "/ProgramData"; }

struct Row {
  const char* writer;
  std::function<void()> before;  // the files that are there, in AppData()
  std::function<bool()> write;   // false with errno set when it did not write
};

// The writer's answer and errno, and what changed in AppData(): on a disk
// whose first write fails, or (in a child) under a limit of 64 bytes a file.
struct Outcome {
  bool wrote = true;
  int error = 0;
  std::string changed;
};

std::string Changes(const std::map<std::string, std::string>& was) {
  std::string text;
  const auto is = nvtest::Snapshot(AppData());
  for (const auto& [name, bytes] : is)
    if (!was.count(name) || was.at(name) != bytes) text += name + "\n";
  for (const auto& [name, bytes] : was)
    if (!is.count(name)) text += name + " is gone\n";
  return text;
}

Outcome OnAFullDisk(const Row& row) {
  fs::remove_all(AppData());
  fs::create_directories(AppData());
  row.before();
  const auto was = nvtest::Snapshot(AppData());
  Outcome o;
  {
    nvtest::FaultyFileSystem files;
    files.DiskFullAt(1);
    errno = 0;
    o.wrote = row.write();
    o.error = errno;
  }
  o.changed = Changes(was);
  return o;
}

Outcome UnderALimit(const Row& row, nvtest::SizeSignal signal) {
  fs::remove_all(AppData());
  fs::create_directories(AppData());
  row.before();
  const auto was = nvtest::Snapshot(AppData());
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    int answer[2] = {0, 0};
    if (nvtest::LimitFileSizes(64, signal)) {
      errno = 0;
      answer[0] = row.write() ? 1 : 0;
      answer[1] = errno;
    }
    (void)!::write(pipeFds[1], answer, sizeof answer);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  int answer[2] = {1, 0};
  (void)!::read(pipeFds[0], answer, sizeof answer);
  ::close(pipeFds[0]);
  ::waitpid(child, nullptr, 0);
  return {answer[0] != 0, answer[1], Changes(was)};
}

TEST(NvPerfKeptFiles, AListOrALogLineTheDiskRefusesLeavesTheFileAsItWas) {
  const std::vector<Row> rows = {
      {"the profilers' list",
       [] { nvtest::WriteFile(AppData() + "/Profilers.txt", "\r\nProfilers list:\r\nthe last run's\r\n"); },
       [] {
         // More lines than the limit lets through.
         for (int i = 0; i < 4; ++i) nvperf::Profiler::entry(("operation " + std::to_string(i)).c_str());
         return nvperf::dumpProfilers(false);
       }},
      {"a debug log line",
       [] {
         fs::create_directories(AppData() + "/Norvane");
         nvtest::WriteFile(AppData() + "/Norvane/nvperf_dbg.log", "00:00:00.000\tthe line before\r\n");
       },
       [] {
         if (!nvperf::openDebugLog()) return true;
         const bool logged = nvperf::debugLog("%s", std::string(100, 'l').c_str());
         const int error = errno;
         nvperf::closeDebugLog();
         errno = error;
         return logged;
       }},
  };
  for (const Row& row : rows) {
    // A full disk, then a limit on file sizes with its signal at its default
    // (as a shell leaves it; a writer it ends answers nothing) and ignored.
    for (const int way : {0, 1, 2}) {
      const bool full = way == 0;
      const nvtest::SizeSignal signal = way == 1 ? nvtest::SizeSignal::kDefault : nvtest::SizeSignal::kIgnored;
      SCOPED_TRACE(std::string(row.writer) +
                   (full ? ", a full disk" : std::string(", a limit on file sizes, ") + nvtest::Describe(signal)));
      const Outcome o = full ? OnAFullDisk(row) : UnderALimit(row, signal);
      EXPECT_FALSE(o.wrote);
      EXPECT_EQ(o.error, full ? ENOSPC : EFBIG) << std::strerror(o.error);
      EXPECT_EQ(o.changed, "");
    }
  }
}

}  // namespace
