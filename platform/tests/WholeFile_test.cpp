// A whole file that replaces another, on a real folder: every failed step
// (a full disk at any write, a short write, a failed flush, naming or close)
// leaves the old file byte for byte and nothing beside it, with the reason;
// a real full tmpfs and a limit on file sizes do the same; a file replaced
// keeps its mode, and a link at the name is replaced, never followed. Once
// the file has its name the write is done: in a folder its user may write
// into but not read, and with a failed close or folder flush after the name,
// the answer is "written" and the step is said. Another user's file gives
// root's file no bits, root gives another user's file back to its owner, and
// a hidden name made first by another user is passed over.
#include "platform/WholeFile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "TestSupport.h"
#include "platform/UnnamedFile.h"
#include "platform/tests/PlatTestUtil.h"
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

// This process's umask, read without setting it.
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  return 022;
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
  // The writer's own link (mode 0777) is no file whose mode the new one takes.
  ASSERT_EQ(::stat((dir + "/link").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666 & ~CurrentUmask());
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

// The second user's ids.
uid_t NobodyUid() { return ::getpwnam("nobody")->pw_uid; }
gid_t NogroupGid() { return ::getgrnam("nogroup")->gr_gid; }

// Runs `work` in a child process of the second user "nobody" (no
// capability left); its exit code, or -1.
int AsNobody(const std::function<int()>& work) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(NogroupGid(), NogroupGid(), NogroupGid()) != 0 ||
        ::setresuid(NobodyUid(), NobodyUid(), NobodyUid()) != 0)
      ::_exit(120);
    ::_exit(work());
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The program's rule: the word matches the file. A drop folder (mode 0333,
// its user may write into it but not list it) cannot be flushed, a close or
// a folder flush that fails after the name changes nothing under it: each
// answers "written", with the new file whole under its name once and the
// step said. A failure before the name, in the same folder, keeps "OLD".
TEST(WholeFile, OnceNamedTheFileIsWrittenWhateverFailsAfter) {
  PLATTEST_NEEDS_ROOT();
  plattest::OpenPlatRootToOthers();
  struct Row {
    const char* name;
    mode_t folderMode;
    std::function<void(nvtest::FaultyFileSystem&)> arm;
    bool written;
    const char* said;
  };
  const Row rows[] = {
      {"a drop folder", 0333, [](auto&) {}, true, "its folder cannot be read, so it was not flushed: Permission denied"},
      {"a drop folder without unnamed files", 0333, [](auto& f) { f.NoUnnamedFiles(); }, true,
       "its folder cannot be read, so it was not flushed: Permission denied"},
      {"a failed close", 0700, [](auto& f) { f.FailClose(); }, true, "the file's close failed: Input/output error"},
      {"a failed folder flush", 0700, [](auto& f) { f.FailFolderSync(); }, true,
       "its folder could not be flushed: Input/output error"},
      {"a failed close without unnamed files", 0700, [](auto& f) { f.NoUnnamedFiles(); f.FailClose(); }, true,
       "the file's close failed: Input/output error"},
      {"a failed flush of the file in a drop folder", 0333, [](auto& f) { f.FailFsync(); }, false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string dir = nvtest::MakeTempDir("drop");
    const std::string report = nvtest::MakeTempDir("report") + "/said";
    Put(dir + "/x.reg", "OLD");
    ASSERT_EQ(::chown(dir.c_str(), NobodyUid(), NogroupGid()), 0);
    ASSERT_EQ(::chown((dir + "/x.reg").c_str(), NobodyUid(), NogroupGid()), 0);
    ASSERT_EQ(::chown(fs::path(report).parent_path().c_str(), NobodyUid(), NogroupGid()), 0);
    ASSERT_EQ(::chmod(dir.c_str(), row.folderMode), 0);
    const int code = AsNobody([&] {
      plat::AfterName said;
      plat::WholeFileOptions options;
      options.afterName = &said;
      bool written;
      {
        nvtest::FaultyFileSystem files;
        row.arm(files);
        written = plat::WriteWholeFile(dir + "/x.reg", kNew, options);
      }
      std::ofstream(report) << said.Text();
      return written ? 0 : 1;
    });
    EXPECT_EQ(code, row.written ? 0 : 1);
    EXPECT_EQ(nvtest::ReadFile(report), row.said);
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
    EXPECT_EQ(nvtest::Snapshot(dir), (std::map<std::string, std::string>{{"x.reg", row.written ? kNew : "OLD"}}));
    fs::remove_all(dir);
    fs::remove_all(fs::path(report).parent_path());
  }
}

// Root in a shared (sticky) folder: another user's file under the name
// gives root's new file none of its bits, and no link there does either.
// Root in another user's folder gives a file of that user back to them, with
// its mode, so that they may still read it.
TEST(WholeFile, TheModeComesOnlyFromTheWritersOwnOrTheFolderOwnersFile) {
  PLATTEST_NEEDS_ROOT();
  plattest::OpenPlatRootToOthers();
  // The mode a new file of root's gets, as any open gives it.
  const mode_t fresh = 0666 & ~CurrentUmask();
  const std::string shared = nvtest::MakeTempDir("sticky");
  // nobody reaches the folder whatever umask made the folders above it.
  ASSERT_EQ(::chmod((nvtest::PlatRoot() + "/tmp").c_str(), 0711), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  struct Row {
    const char* name;
    mode_t mode;
    bool link;
  };
  for (const Row& row : {Row{"their 0666 file", 0666, false}, Row{"their 04777 file", 04777, false},
                         Row{"their link to a 0777 file of root's", 0777, true}}) {
    SCOPED_TRACE(row.name);
    const std::string name = shared + "/f";
    if (row.link) {
      Put(shared + "/target", kOld);
      ASSERT_EQ(::chmod((shared + "/target").c_str(), row.mode), 0);
      ASSERT_EQ(AsNobody([&] { return ::symlink((shared + "/target").c_str(), name.c_str()) == 0 ? 0 : 1; }), 0);
    } else {
      ASSERT_EQ(AsNobody([&] {
                  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                  return fd >= 0 && ::write(fd, "OLD", 3) == 3 && ::fchmod(fd, row.mode) == 0 && ::close(fd) == 0 ? 0 : 1;
                }),
                0);
    }
    ASSERT_TRUE(plat::WriteWholeFile(name, kNew));
    struct stat st {};
    ASSERT_EQ(::lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, fresh);
    EXPECT_EQ(nvtest::ReadFile(shared + "/target"), row.link ? kOld : "");
    fs::remove(name);
    fs::remove(shared + "/target");
  }

  // Their own folder: their 0600 file stays theirs, and they read it.
  const std::string theirs = nvtest::MakeTempDir("theirs");
  Put(theirs + "/.folder", kOld);
  for (const std::string& path : {theirs, theirs + "/.folder"})
    ASSERT_EQ(::chown(path.c_str(), NobodyUid(), NogroupGid()), 0);
  ASSERT_EQ(::chmod((theirs + "/.folder").c_str(), 0600), 0);
  ASSERT_TRUE(plat::WriteWholeFile(theirs + "/.folder", kNew));
  struct stat st {};
  ASSERT_EQ(::stat((theirs + "/.folder").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, NobodyUid());
  EXPECT_EQ(st.st_gid, NogroupGid());
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(plattest::RunWithEnv(true, {}, "/bin/sh", {"-c", "test \"$(cat " + theirs + "/.folder)\" = " + kNew}), 0);
  // A change of owner that fails is a failure before the name: theirs stays.
  {
    nvtest::FaultyFileSystem files;
    files.FailChown();
    EXPECT_FALSE(plat::WriteWholeFile(theirs + "/.folder", "x"));
    EXPECT_EQ(errno, EPERM);
  }
  EXPECT_EQ(nvtest::Snapshot(theirs), (std::map<std::string, std::string>{{".folder", kNew}}));
  fs::remove_all(shared);
  fs::remove_all(theirs);
}

// Hidden names another user made first (a file, a link) in a shared folder,
// more of the next ones than a writer tries, are passed over: root's
// replacement of its own file goes through, with and without unnamed files,
// and what they made is left as it was.
TEST(WholeFile, AHiddenNameMadeFirstByAnotherIsPassedOver) {
  PLATTEST_NEEDS_ROOT();
  plattest::OpenPlatRootToOthers();
  const std::string shared = nvtest::MakeTempDir("sticky");
  // nobody reaches the folder whatever umask made the folders above it.
  ASSERT_EQ(::chmod((nvtest::PlatRoot() + "/tmp").c_str(), 0711), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  constexpr unsigned long long kTaken = 128;
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed files" : "no unnamed files");
    Put(shared + "/own", kOld);
    // The next hidden names of this process, made first by nobody: twice as
    // many as a writer tries, so that a writer that stepped past each taken
    // name by one more would still meet only theirs.
    const std::string seen = plat::UnnamedFile::MakerName(".kwsaved-");
    const std::string stem = seen.substr(0, seen.rfind('-') + 1);
    const unsigned long long next = std::stoull(seen.substr(seen.rfind('-') + 1)) + 1;
    ASSERT_EQ(AsNobody([&] {
                bool made = true;
                for (unsigned long long n = next; n < next + kTaken; ++n) {
                  const std::string at = shared + "/" + stem + std::to_string(n);
                  made = made && (n % 2 ? ::symlink("own", at.c_str()) == 0 : (Put(at, "theirs"), fs::exists(at)));
                }
                return made ? 0 : 1;
              }),
              0);
    {
      nvtest::FaultyFileSystem files;
      files.NoUnnamedFiles(!unnamed);
      errno = 0;
      EXPECT_TRUE(plat::WriteWholeFile(shared + "/own", kNew)) << std::strerror(errno);
    }
    EXPECT_EQ(nvtest::ReadFile(shared + "/own"), kNew);
    EXPECT_FALSE(fs::is_symlink(shared + "/own"));
    for (unsigned long long n = next; n < next + kTaken; ++n) {
      const std::string at = shared + "/" + stem + std::to_string(n);
      if (n % 2)
        EXPECT_EQ(fs::read_symlink(at), "own");
      else
        EXPECT_EQ(nvtest::ReadFile(at), "theirs");
    }
    EXPECT_EQ(nvtest::Entries(shared).size(), 1 + kTaken);
    for (unsigned long long n = next; n < next + kTaken; ++n) fs::remove(shared + "/" + stem + std::to_string(n));
  }
  fs::remove_all(shared);
}

}  // namespace
