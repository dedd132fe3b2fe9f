// A whole file that replaces another, on a real folder: every failed step
// (a full disk at any write, a short write, a failed flush, naming or close)
// leaves the old file byte for byte and nothing beside it, with the reason;
// a real full tmpfs and a limit on file sizes do the same; a file replaced
// keeps its mode, and a link at the name is replaced, never followed.
#include "platform/WholeFile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "TestSupport.h"
#include "test/support/FaultyFileSystem.h"
#include "test/support/FullDisk.h"

namespace fs = std::filesystem;

namespace {

const std::string kOld = "DefaultFolder=6\nNextItem=6\n";
const std::string kNew(20000, 'n');

void Put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

struct Fault {
  const char* name;
  std::function<void(nvtest::FaultyFileSystem&)> arm;
  int error;
};

TEST(WholeFile, EveryFailedStepKeepsTheOldFileAndLeavesNothingNew) {
  const Fault faults[] = {
      {"a full disk at the first write", [](auto& f) { f.DiskFullAt(1); }, ENOSPC},
      {"a short write, then a full disk", [](auto& f) { f.ShortWrite(1); f.DiskFullAt(2); }, ENOSPC},
      {"a failed flush of the file", [](auto& f) { f.FailFsync(); }, EIO},
      {"a failed naming", [](auto& f) { f.FailRename(); }, EIO},
      {"the flush fails without unnamed files", [](auto& f) { f.NoUnnamedFiles(); f.FailFsync(); }, EIO},
      {"a full disk without unnamed files", [](auto& f) { f.NoUnnamedFiles(); f.DiskFullAt(1); }, ENOSPC},
      {"the naming fails without unnamed files", [](auto& f) { f.NoUnnamedFiles(); f.FailRename(); }, EIO},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    const std::string dir = nvtest::MakeTempDir();
    Put(dir + "/.folder", kOld);
    bool written;
    int error;
    {
      nvtest::FaultyFileSystem files;
      fault.arm(files);
      errno = 0;
      written = plat::WriteWholeFile(dir + "/.folder", kNew);
      error = errno;
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(error, fault.error) << std::strerror(error);
    EXPECT_EQ(nvtest::Snapshot(dir), (std::map<std::string, std::string>{{".folder", kOld}}));
    fs::remove_all(dir);
  }
}

// On a real tmpfs filled to its last byte, and under a limit on file sizes
// with its signal at its default (the limit is checked before a byte goes
// out, so the signal never comes) or ignored.
TEST(WholeFile, AFullDiskOrALimitOnFileSizesKeepsTheOldFile) {
  const std::string dir = nvtest::MakeTempDir();
  const std::string at = dir + "/disk";
  fs::create_directory(at);
  struct Case {
    const char* name;
    bool tmpfs;
    bool ignoreSignal;
    int error;
  };
  for (const Case& c : {Case{"a full tmpfs", true, false, ENOSPC}, Case{"a limit, its signal at its default", false, false, EFBIG},
                        Case{"a limit, its signal ignored", false, true, EFBIG}}) {
    SCOPED_TRACE(c.name);
    if (c.tmpfs && !nvtest::CanMountTmpfs()) continue;
    const std::string report = dir + "/report";
    auto body = [&]() -> int {
      Put(at + "/.folder", kOld);
      if (c.tmpfs && !nvtest::FillUp(at)) return 120;
      if (!c.tmpfs) {
        if (!nvtest::LimitFileSizes(4096)) return 121;
        if (!c.ignoreSignal) ::signal(SIGXFSZ, SIG_DFL);
      }
      errno = 0;
      const bool written = plat::WriteWholeFile(at + "/.folder", kNew);
      const int error = errno;
      auto left = nvtest::Snapshot(at);
      left.erase(".filler");
      const bool kept = left == std::map<std::string, std::string>{{".folder", kOld}};
      std::ofstream(report) << written << ' ' << error << ' ' << kept;
      return 0;
    };
    const int code = c.tmpfs ? nvtest::InSmallTmpfs(at, 256 * 1024, body) : [&] {
      const pid_t child = ::fork();
      if (child == 0) ::_exit(body());
      int status = 0;
      ::waitpid(child, &status, 0);
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }();
    ASSERT_EQ(code, 0);
    std::ifstream in(report);
    int written = -1, error = 0, kept = 0;
    in >> written >> error >> kept;
    EXPECT_EQ(written, 0);
    EXPECT_EQ(error, c.error) << std::strerror(error);
    EXPECT_EQ(kept, 1) << "the old file changed, or a new one was left beside it";
    fs::remove(report);
    fs::remove(at + "/.folder");
  }
  fs::remove_all(dir);
}

TEST(WholeFile, AReplacedFileKeepsItsModeAndALinkIsReplacedNotFollowed) {
  const std::string dir = nvtest::MakeTempDir();
  Put(dir + "/own", kOld);
  ::chmod((dir + "/own").c_str(), 0640);
  ASSERT_TRUE(plat::WriteWholeFile(dir + "/own", kNew));
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/own").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // A set-id bit is not the writer's to pass on.
  ::chmod((dir + "/own").c_str(), 04750);
  ASSERT_TRUE(plat::WriteWholeFile(dir + "/own", kNew));
  ASSERT_EQ(::stat((dir + "/own").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);

  Put(dir + "/target", kOld);
  fs::create_symlink("target", dir + "/link");
  ASSERT_TRUE(plat::WriteWholeFile(dir + "/link", kNew));
  EXPECT_FALSE(fs::is_symlink(dir + "/link"));
  auto files = nvtest::Snapshot(dir);
  EXPECT_EQ(files["target"], kOld);
  EXPECT_EQ(files["link"], kNew);
  EXPECT_EQ(files.size(), 3u);

  // A folder under the name is no file to replace; without replacing, a taken name stays.
  fs::create_directory(dir + "/sub");
  EXPECT_FALSE(plat::WriteWholeFile(dir + "/sub", kNew));
  plat::WholeFileOptions keep;
  keep.replace = false;
  EXPECT_FALSE(plat::WriteWholeFile(dir + "/own", "x", keep));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(nvtest::Snapshot(dir)["own"], kNew);
  fs::remove_all(dir);
}

}  // namespace
