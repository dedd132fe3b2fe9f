// The platform's writers of files that other processes read (a window's
// title, an autostart entry, a service's track, a crash dump), each over the
// file that was there: on a disk that fails its first write, on a real tmpfs
// filled to its last byte, and under a limit on file sizes with SIGXFSZ at
// its default (as a shell leaves it) and ignored. The writer fails with the
// reason, the old file stays byte for byte, and nothing new is left.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <vector>
#include <string>

#include "TestSupport.h"
#include "platform/Autostart.h"
#include "platform/CrashGuard.h"
#include "platform/FileSystem.h"
#include "platform/LogLine.h"
#include "platform/Service.h"
#include "platform/Window.h"
#include "test/support/FaultyFileSystem.h"
#include "test/support/FullDisk.h"

namespace fs = std::filesystem;

namespace {

struct Row {
  const char* writer;
  // Makes the file that is there, with PLAT_ROOT on the disk.
  std::function<void(const std::string& disk)> before;
  // Writes over it: true when the writer says it wrote, errno set otherwise.
  std::function<bool(const std::string& disk)> write;
  bool throughFileSeam = true;  // whether FaultyFileSystem reaches its writes
  bool saysWhy = true;          // whether errno holds the reason
  rlim_t limit = 1024;
  // How the file seam fails: a full disk at the first write unless told.
  std::function<void(nvtest::FaultyFileSystem&)> arm = [](nvtest::FaultyFileSystem& f) { f.DiskFullAt(1); };
};

enum class Way { kFailedWrite, kFullTmpfs, kFileSizeLimit, kFileSizeLimitSignalIgnored };

struct Outcome {
  int ran = -1;
  int wrote = -1;
  int error = 0;
  std::string changed;
};

// Runs the row in a child (its own mount of a small tmpfs for a full one).
Outcome RunRow(const Row& row, Way way) {
  const std::string top = nvtest::MakeTempDir("kept");
  const std::string disk = top + "/disk";
  fs::create_directory(disk);
  const std::string report = top + "/report";
  auto body = [&]() -> int {
    ::setenv("PLAT_ROOT", disk.c_str(), 1);
    row.before(disk);
    const auto was = nvtest::Snapshot(disk);
    if (way == Way::kFullTmpfs && !nvtest::FillUp(disk)) return 120;
    if (way == Way::kFileSizeLimit && !nvtest::LimitFileSizes(row.limit)) return 121;
    if (way == Way::kFileSizeLimitSignalIgnored && !nvtest::LimitFileSizes(row.limit, nvtest::SizeSignal::kIgnored))
      return 121;
    bool wrote;
    int error;
    {
      std::unique_ptr<nvtest::FaultyFileSystem> files;
      if (way == Way::kFailedWrite) {
        files = std::make_unique<nvtest::FaultyFileSystem>();
        row.arm(*files);
      }
      errno = 0;
      wrote = row.write(disk);
      error = errno;
    }
    ::unlink((disk + "/.filler").c_str());
    nvtest::LiftFileSizeLimit();
    std::string changed = nvtest::Differences(was, nvtest::Snapshot(disk));
    // A writer that starts a process ends it when it fails.
    if (::waitpid(-1, nullptr, WNOHANG) != -1 || errno != ECHILD) changed += "a child process is left\n";
    std::ofstream out(report, std::ios::binary);
    out << wrote << ' ' << error << ' ' << changed;
    return out ? 0 : 122;
  };
  Outcome o;
  if (way == Way::kFullTmpfs) {
    o.ran = nvtest::InSmallTmpfs(disk, 1 << 20, body);
  } else {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(body());
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    o.ran = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::ifstream in(report, std::ios::binary);
  in >> o.wrote >> o.error;
  in.get();
  o.changed.assign(std::istreambuf_iterator<char>(in), {});
  fs::remove_all(top);
  return o;
}

void Check(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    for (Way way : {Way::kFailedWrite, Way::kFullTmpfs, Way::kFileSizeLimit, Way::kFileSizeLimitSignalIgnored}) {
      if (way == Way::kFailedWrite && !row.throughFileSeam) continue;
      if (way == Way::kFullTmpfs && !nvtest::CanMountTmpfs()) continue;
      SCOPED_TRACE(std::string(row.writer) + (way == Way::kFailedWrite     ? ", a failed write"
                                              : way == Way::kFullTmpfs     ? ", a full tmpfs"
                                              : way == Way::kFileSizeLimit ? ", a limit on file sizes"
                                                                           : ", a limit, SIGXFSZ ignored"));
      const Outcome o = RunRow(row, way);
      ASSERT_EQ(o.ran, 0);
      EXPECT_EQ(o.wrote, 0);
      if (row.saysWhy) {
        const bool limited = way == Way::kFileSizeLimit || way == Way::kFileSizeLimitSignalIgnored;
        EXPECT_EQ(o.error, limited ? EFBIG : ENOSPC) << std::strerror(o.error);
      }
      EXPECT_EQ(o.changed, "");
    }
  }
}

TEST(KeptFiles, AFailedWriteKeepsTheFileThatWasThere) {
  // Long enough to pass the limit, and to stay in a stream's buffer until its close.
  const std::string longText(4000, 't');
  plat::Window window;
  const std::string unit = "nvkept";
  const std::vector<Row> rows = {
      {"a window's title", [&](const std::string&) { window.Create("the old title"); },
       [&](const std::string&) { return window.SetTitle(longText) == plat::kSuccess; }},
      {"an autostart entry", [&](const std::string&) { plat::Autostart::SetMachineEntry(unit, "/old/program"); },
       [&](const std::string&) {
         return plat::Autostart::SetMachineEntry(unit, "/new/" + longText) == plat::kSuccess;
       }},
      {"a service's track",
       [&](const std::string&) {
         // The track of a run that ended (no process started at that time).
         fs::create_directories(plat::Service::UnitFolder());
         nvtest::WriteFile(plat::Service::UnitFolder() + "/" + unit + ".service",
                           "[Service]\nExecStart=/bin/sleep 600\n");
         fs::create_directories(nvtest::PlatRoot() + "/run/service");
         nvtest::WriteFile(nvtest::PlatRoot() + "/run/service/" + unit + ".pid", "1 1\n");
       },
       [&](const std::string&) { return plat::Service::Start(unit) == plat::kSuccess; }, true, true, 4},
      {"a crash dump",
       [&](const std::string& disk) {
         plat::CrashGuard::SetKeepRecentDumpMs(0);
         plat::CrashGuard::SetDumpPath(disk + "/crash.dmp");
         nvtest::WriteFile(disk + "/crash.dmp", "NorvaneCrashDump 1\nthe old dump\nend\n");
       },
       [&](const std::string&) { return plat::CrashGuard::WriteDump(nullptr) == plat::DumpResult::Written; },
       false, false},
  };
  Check(rows);
}

// A log's line, cut by a full disk after its first bytes or refused whole:
// the log is as it was, so that the next line starts where a line ends.
TEST(KeptFiles, ALogLineTheDiskRefusesIsLostAlone) {
  const std::string line = "12:00:00.000\t" + std::string(6000, 'l') + "\r\n";
  auto append = [&](const std::string& disk) {
    const int fd = ::open((disk + "/nvperf_dbg.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const bool whole = plat::AppendLine(fd, line.data(), line.size());
    const int error = errno;
    ::close(fd);
    errno = error;
    return whole;
  };
  const std::vector<Row> rows = {
      {"a log's line", [](const std::string& disk) { nvtest::WriteFile(disk + "/nvperf_dbg.log", "the line before\r\n"); },
       append, true, true, 1024,
       [](nvtest::FaultyFileSystem& f) {
         f.ShortWrite(1, 100);
         f.DiskFullAt(2);
       }},
  };
  Check(rows);
}

}  // namespace
