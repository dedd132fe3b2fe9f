// A file named only once whole, on a real folder: killed or stopped at each of
// its steps, with and without unnamed files; the removal of the hidden names a
// gone maker left; and the flush of the folder after the name.
#include "platform/UnnamedFile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "TestSupport.h"
#include "platform/FileSystem.h"
#include "test/support/FaultyFileSystem.h"
#include "test/support/ProcessSupport.h"

namespace fs = std::filesystem;

namespace {

const char kPrefix[] = ".kwtest-";

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

std::set<std::string> Hidden(const std::string& dir) {
  std::set<std::string> hidden;
  for (const std::string& n : Names(dir))
    if (n.rfind(kPrefix, 0) == 0) hidden.insert(n);
  return hidden;
}

// Writes `text` as `name` in `dir` through an unnamed file; false on failure.
bool Write(const std::string& dir, const std::string& name, const std::string& text, bool replace = true,
           plat::AfterName* afterName = nullptr) {
  const int folder = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  bool ok;
  {
    plat::UnnamedFile out(folder, 0644, kPrefix);
    ok = out.Opened() && plat::WriteAll(out.Fd(), text.data(), text.size()) && plat::Files().Fsync(out.Fd()) == 0 &&
         out.Place(name, replace, true, afterName);
  }
  ::close(folder);
  return ok;
}

// When this process started, in clock ticks after the boot (as /proc tells).
unsigned long long OwnStart() {
  std::ifstream stat("/proc/self/stat");
  std::string line;
  std::getline(stat, line);
  std::string rest = line.substr(line.rfind(')') + 2);
  for (int field = 3; field < 22; ++field) rest = rest.substr(rest.find(' ') + 1);
  return std::stoull(rest.substr(0, rest.find(' ')));
}

// The clock ticks since the boot, on the clock process starts are told by.
unsigned long long BootTicks() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  const unsigned long long hz = static_cast<unsigned long long>(::sysconf(_SC_CLK_TCK));
  return static_cast<unsigned long long>(now.tv_sec) * hz +
         static_cast<unsigned long long>(now.tv_nsec) / (1000000000ULL / hz);
}

// A process id that no process has now: a child's, once it ended.
pid_t GonePid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

struct Case {
  const char* what;
  bool unnamedFiles;
  bool targetThere;
};
const Case kCases[] = {
    {"replacing, unnamed files", true, true},
    {"new name, unnamed files", true, false},
    {"replacing, no unnamed files", false, true},
    {"new name, no unnamed files", false, false},
};

// Killed before each of its file operations in turn, the writer leaves its
// target old or new; a hidden name it left goes with the next write to the
// folder, which leaves nothing else.
TEST(UnnamedFile, AKillAtAnyStepLeavesOldOrNewAndTheNextWriteLeavesNoHiddenName) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    int leftHidden = 0;
    int nth = 1;
    for (; nth < 40; ++nth) {
      SCOPED_TRACE(nth);
      const std::string dir = nvtest::MakeTempDir("unnamed-kill");
      if (c.targetThere) {
        ASSERT_TRUE(nvtest::WriteFile(dir + "/target", "old"));
      }
      const int ended = nvtest::RunKilledAt(nth, [&] {
        if (!c.unnamedFiles) static_cast<nvtest::FaultyFileSystem&>(plat::Files()).NoUnnamedFiles();
        Write(dir, "target", std::string(5000, 'n'));
      });
      ASSERT_NE(ended, -1);
      const std::string now = nvtest::ReadFile(dir + "/target");
      if (fs::exists(dir + "/target")) EXPECT_TRUE(now == "old" || now == std::string(5000, 'n'));
      else EXPECT_FALSE(c.targetThere);
      if (!Hidden(dir).empty()) ++leftHidden;
      ASSERT_TRUE(Write(dir, "later", "x"));
      std::set<std::string> expected{"later"};
      if (fs::exists(dir + "/target")) expected.insert("target");
      EXPECT_EQ(Names(dir), expected);
      fs::remove_all(dir);
      if (ended == 0) break;
    }
    EXPECT_GT(nth, 4);
    // The kills fell where a hidden name stood: while the file is written
    // without unnamed files, between the hidden name and the rename with them.
    if (c.targetThere || !c.unnamedFiles) {
      EXPECT_GT(leftHidden, 0);
    }
  }
}

// A writer that stops at any step keeps its hidden name through another
// writer's visit (its maker lives); once it goes on it leaves nothing, and
// once it is killed the next write removes what it left.
TEST(UnnamedFile, ALiveMakersHiddenNameStaysAndGoesWithTheMaker) {
  for (const Case& c : kCases) {
    if (!c.targetThere) continue;
    SCOPED_TRACE(c.what);
    int seenStopped = 0;
    for (int nth = 1; nth < 40; ++nth) {
      SCOPED_TRACE(nth);
      bool ran = false;
      for (const bool kill : {false, true}) {
        const std::string dir = nvtest::MakeTempDir("unnamed-stop");
        ASSERT_TRUE(nvtest::WriteFile(dir + "/target", "old"));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          {
            nvtest::FaultyFileSystem files;
            files.NoUnnamedFiles(!c.unnamedFiles);
            files.StopAt(nth);
            Write(dir, "target", "new");
          }
          ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
        if (!WIFSTOPPED(status)) {
          ASSERT_TRUE(WIFEXITED(status));
          ran = true;
          fs::remove_all(dir);
          break;
        }
        const std::set<std::string> hidden = Hidden(dir);
        if (!hidden.empty()) ++seenStopped;
        ASSERT_TRUE(Write(dir, "visit", "v"));
        EXPECT_EQ(Hidden(dir), hidden);
        ::kill(child, kill ? SIGKILL : SIGCONT);
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (kill) {
          EXPECT_TRUE(WIFSIGNALED(status));
          ASSERT_TRUE(Write(dir, "visit", "v"));
        } else {
          EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
          EXPECT_EQ(nvtest::ReadFile(dir + "/target"), "new");
        }
        EXPECT_TRUE(Hidden(dir).empty());
        fs::remove_all(dir);
      }
      if (ran) break;
    }
    EXPECT_GT(seenStopped, 0);
  }
}

// Only a regular file of ours whose maker is gone (its id unused, or used by a
// process that started at another time) and that no process holds locked is
// removed: not another user's file, a link (nor what it leads to), a folder, a
// FIFO (opened without waiting), a file held locked, nor other names.
TEST(UnnamedFile, StaleHiddenNamesGoOnlyWhenTheyAreOurFilesAndTheirMakerIsGone) {
  const std::string dir = nvtest::MakeTempDir("unnamed-stale");
  const std::string outside = nvtest::MakeTempDir("unnamed-outside") + "/secret";
  ASSERT_TRUE(nvtest::WriteFile(outside, "secret"));
  const std::string gone = std::to_string(GonePid());
  const std::string self = std::to_string(::getpid());
  const std::string ownStart = std::to_string(OwnStart());
  const std::string p = kPrefix;
  // Our own id with a later and an earlier start: processes before and after us.
  const std::set<std::string> removed{p + gone + "-77-1", p + self + "-1" + ownStart + "-2",
                                      p + self + "-" + std::to_string(OwnStart() - 1) + "-11",
                                      p + gone + "-3"};
  for (const std::string& n : removed) ASSERT_TRUE(nvtest::WriteFile(dir + "/" + n, "stale"));
  const std::string live = p + self + "-" + ownStart + "-4";
  const std::string theirs = p + gone + "-77-5";
  const std::string link = p + gone + "-77-6";
  const std::string folder = p + gone + "-77-7";
  const std::string fifo = p + gone + "-77-8";
  const std::string held = p + gone + "-77-9";
  const std::string unreadable = p + gone + "-77-10";
  const std::string others[] = {".kwother-" + gone + "-77-1", p + "x-77-1", p + gone + "-77-1-1", p};
  ASSERT_TRUE(nvtest::WriteFile(dir + "/" + live, "live"));
  ASSERT_TRUE(nvtest::WriteFile(dir + "/" + held, "held"));
  ASSERT_TRUE(nvtest::WriteFile(dir + "/" + unreadable, "no read bits"));
  ASSERT_EQ(::chmod((dir + "/" + unreadable).c_str(), 0200), 0);
  for (const std::string& n : others) ASSERT_TRUE(nvtest::WriteFile(dir + "/" + n, "other"));
  ASSERT_EQ(::symlink(outside.c_str(), (dir + "/" + link).c_str()), 0);
  ASSERT_EQ(::mkdir((dir + "/" + folder).c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo((dir + "/" + fifo).c_str(), 0600), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  nvtest::OtherUserProcess other([&] {
    const int fd = ::open((dir + "/" + theirs).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    return fd >= 0 && ::close(fd) == 0;
  });
  ASSERT_TRUE(other.Ok());
  struct stat st {};
  ASSERT_EQ(::lstat((dir + "/" + theirs).c_str(), &st), 0);
  ASSERT_EQ(st.st_uid, 65534u);
  // Taken after the other user's process began, which would inherit it.
  // A lock held through another open of the file, as by a maker in another
  // process (or one whose id means nothing here).
  const int holder = ::open((dir + "/" + held).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);

  ASSERT_TRUE(Write(dir, "target", "new"));
  std::set<std::string> expected{"target", live, theirs, link, folder, fifo, held};
  // Root reads every file: only another user's test sees the unreadable one stay for its lock.
  if (::geteuid() != 0) expected.insert(unreadable);
  for (const std::string& n : others) expected.insert(n);
  EXPECT_EQ(Names(dir), expected);
  EXPECT_EQ(nvtest::ReadFile(outside), "secret");
  ::close(holder);
  ASSERT_TRUE(Write(dir, "target", "again"));
  EXPECT_FALSE(fs::exists(dir + "/" + held));
}

// Stops the process just after it made its first hidden name, before its
// next step: between the name and its maker's lock.
class StopAfterHiddenName : public nvtest::FaultyFileSystem {
 public:
  int Open(const std::string& path, int flags, mode_t mode) override {
    const int fd = FaultyFileSystem::Open(path, flags, mode);
    if (fd >= 0 && (flags & O_CREAT) && !stopped_ && path.find(kPrefix) != std::string::npos) {
      stopped_ = true;
      ::raise(SIGSTOP);
    }
    return fd;
  }

 private:
  bool stopped_ = false;
};

// A writer without unnamed files forked after its parent made a hidden name,
// caught between making its own hidden name and locking it, keeps that name
// through another writer's visit: the name tells the writer's own start, not
// its parent's. And should a cleaner that takes it for gone (one to whom its
// id means nothing) remove the name meanwhile, the writer makes another rather
// than write a file that no name leads to.
TEST(UnnamedFile, AForkedWriterCaughtBeforeItsLockKeepsItsHiddenName) {
  const std::string dir = nvtest::MakeTempDir("unnamed-fork");
  // Replacing a file passes through a hidden name of this process.
  ASSERT_TRUE(nvtest::WriteFile(dir + "/target", "old"));
  ASSERT_TRUE(Write(dir, "target", "parent"));
  // A child must start at a later tick than this process did to be told from it.
  const unsigned long long parentStart = OwnStart();
  while (BootTicks() <= parentStart) ::sched_yield();
  for (const bool removedMeanwhile : {false, true}) {
    SCOPED_TRACE(removedMeanwhile ? "removed by a cleaner" : "another writer's visit");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      bool ok;
      {
        StopAfterHiddenName files;
        files.NoUnnamedFiles();
        ok = Write(dir, "target", "child");
      }
      ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));
    const std::set<std::string> hidden = Hidden(dir);
    ASSERT_EQ(hidden.size(), 1u);
    if (removedMeanwhile) {
      ASSERT_EQ(::unlink((dir + "/" + *hidden.begin()).c_str()), 0);
    } else {
      ASSERT_TRUE(Write(dir, "visit", "v"));
      EXPECT_EQ(Hidden(dir), hidden);
    }
    ::kill(child, SIGCONT);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(nvtest::ReadFile(dir + "/target"), "child");
    EXPECT_TRUE(Hidden(dir).empty());
  }
  fs::remove_all(dir);
}

// The folder is flushed after the name is given, through the file interface.
// Once named the file is written: a failed flush of the folder or close of
// the file after it is said with its reason, and never answers "not written".
TEST(UnnamedFile, TheFolderIsFlushedAfterTheNameAndAStepFailedAfterItIsSaid) {
  enum class After { Nothing, FolderFlush, Close };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    for (const After after : {After::Nothing, After::FolderFlush, After::Close}) {
      SCOPED_TRACE(static_cast<int>(after));
      const std::string dir = nvtest::MakeTempDir("unnamed-flush");
      if (c.targetThere) {
        ASSERT_TRUE(nvtest::WriteFile(dir + "/target", "old"));
      }
      nvtest::FaultyFileSystem files;
      files.NoUnnamedFiles(!c.unnamedFiles);
      if (after == After::FolderFlush) files.FailFolderSync();
      if (after == After::Close) files.FailClose();
      plat::AfterName said;
      EXPECT_TRUE(Write(dir, "target", "new", true, &said));
      EXPECT_EQ(said.error, after == After::Nothing ? 0 : EIO) << said.Text();
      const char* words[] = {"", "its folder could not be flushed: Input/output error",
                             "the file's close failed: Input/output error"};
      EXPECT_EQ(said.Text(), words[static_cast<int>(after)]);
      EXPECT_EQ(nvtest::ReadFile(dir + "/target"), "new");
      EXPECT_TRUE(Hidden(dir).empty());
      const std::vector<std::string> journal = files.Journal();
      ASSERT_GE(journal.size(), 2u);
      const std::string real = fs::canonical(dir).string();
      const std::string& named = journal[journal.size() - 2];
      EXPECT_TRUE(named.size() > 7 && named.compare(named.size() - 7, 7, "/target") == 0) << named;
      EXPECT_EQ(journal.back(), "syncfolder " + real);
      fs::remove_all(dir);
    }
  }
  // Without replacing, a taken name is a failure and nothing is flushed for it.
  const std::string dir = nvtest::MakeTempDir("unnamed-taken");
  ASSERT_TRUE(nvtest::WriteFile(dir + "/target", "old"));
  nvtest::FaultyFileSystem files;
  EXPECT_FALSE(Write(dir, "target", "new", false));
  EXPECT_EQ(nvtest::ReadFile(dir + "/target"), "old");
  for (const std::string& entry : files.Journal()) EXPECT_EQ(entry.rfind("syncfolder", 0), std::string::npos);
  EXPECT_EQ(Names(dir), std::set<std::string>{"target"});
  fs::remove_all(dir);
}

}  // namespace
