// The lock of a file's writers: a lock file beside the file, that only its
// writers can open, made for the file's owner, refused when it is anything
// else, held with flock and removed by its last holder.
#include "platform/WriterLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "ProcessSupport.h"
#include "TestSupport.h"
#include "TheirLinks.h"
#include "platform/FileSystem.h"

namespace {

using plat::WriterLock;
using Mode = WriterLock::Mode;
using Refusal = WriterLock::Refusal;

struct stat StatOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) st.st_ino = 0;
  return st;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// An empty file of `owner` with `mode`, made exactly so.
bool MakeFile(const std::string& path, mode_t mode, uid_t owner = 0, gid_t group = 0) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool made = ::fchown(fd, owner, group) == 0 && ::fchmod(fd, mode) == 0;
  ::close(fd);
  return made;
}

// Takes the lock and answers how it went: "held", "busy", "busy, another
// user's", "refused: <words>" or the error's text.
std::string Outcome(WriterLock& lock, const std::string& path, Mode mode) {
  bool anotherUser = false;
  if (lock.Lock(path, mode, anotherUser) == plat::kSuccess) return "held";
  const int error = errno;
  if (lock.Refused() != Refusal::kNone) return std::string("refused: ") + WriterLock::RefusalWords(lock.Refused());
  if (error == EWOULDBLOCK) return anotherUser ? "busy, another user's" : "busy";
  return std::strerror(error);
}

// A process of nobody's (no capability left) that takes the lock and keeps
// it until the object goes.
class HeldByNobody {
 public:
  HeldByNobody(const std::string& path, Mode mode) {
    int ready[2], release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      char c = '0';
      if (::setgroups(0, nullptr) == 0 && ::setresgid(nvtest::kNobodyGid, nvtest::kNobodyGid, nvtest::kNobodyGid) == 0 &&
          ::setresuid(nvtest::kNobodyUid, nvtest::kNobodyUid, nvtest::kNobodyUid) == 0) {
        WriterLock lock;
        bool anotherUser = false;
        if (lock.Lock(path, mode, anotherUser) == plat::kSuccess) c = '1';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(release[0], &c, 1);
        lock.Unlock();
        ::_exit(0);
      }
      (void)!::write(ready[1], &c, 1);
      ::_exit(1);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char c = 0;
    held_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c == '1';
    ::close(ready[0]);
  }
  ~HeldByNobody() { Release(); }
  bool Held() const { return held_; }
  void Release() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

// A folder nobody owns, that nobody's processes may enter.
std::string NobodysFolder(const std::string& name) {
  ::chmod(nvtest::PlatRoot().c_str(), 0711);
  const std::string dir = nvtest::MakeTempDir(name);
  ::chmod(dir.c_str(), 0755);
  return nvtest::NobodysFolderIn(dir);
}

}  // namespace

// Writers keep out every other holder, readers only writers; the lock file
// stays while anyone holds it and goes with its last holder, as does one a
// killed holder left.
TEST(WriterLock, WritersExcludeReadersShareAndTheLastHolderRemovesIt) {
  const std::string dir = nvtest::MakeTempDir("wl");
  const std::string list = dir + "/list";
  const std::string lockFile = list + ".lck";
  ASSERT_TRUE(nvtest::WriteFile(list, "x"));
  WriterLock writer, other, first, second;
  ASSERT_EQ(Outcome(writer, list, Mode::Exclusive), "held");
  EXPECT_TRUE(Exists(lockFile));
  EXPECT_EQ(Outcome(other, list, Mode::Exclusive), "busy");
  EXPECT_EQ(Outcome(first, list, Mode::Shared), "busy");
  writer.Unlock();
  EXPECT_FALSE(Exists(lockFile));

  ASSERT_EQ(Outcome(first, list, Mode::Shared), "held");
  ASSERT_EQ(Outcome(second, list, Mode::Shared), "held");
  EXPECT_EQ(Outcome(other, list, Mode::Exclusive), "busy");
  first.Unlock();
  EXPECT_TRUE(Exists(lockFile));
  EXPECT_EQ(Outcome(other, list, Mode::Exclusive), "busy");
  second.Unlock();
  EXPECT_FALSE(Exists(lockFile));

  // A holder killed with the lock held leaves its file; the next one takes it.
  const pid_t killed = ::fork();
  if (killed == 0) {
    WriterLock held;
    bool anotherUser = false;
    ::_exit(held.Lock(list, Mode::Exclusive, anotherUser) == plat::kSuccess ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(killed, &status, 0), killed);
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(Exists(lockFile));
  ASSERT_EQ(Outcome(first, list, Mode::Shared), "held");
  first.Unlock();
  EXPECT_FALSE(Exists(lockFile));
}

// The lock file grants its group and others what the file lets them write,
// and nothing more, whatever the process's umask; its group is the file's.
TEST(WriterLock, ItsModeFollowsWhoMayWriteTheFileWhateverTheUmask) {
  const std::string dir = nvtest::MakeTempDir("wl-mode");
  const bool root = ::geteuid() == 0;
  const struct {
    int file;  // -1: no file yet
    mode_t lock;
  } kCases[] = {{-1, 0600},    {0600, 0600}, {0644, 0600}, {0444, 0600},
                {0660, 0660},  {0664, 0660}, {0602, 0606}, {0622, 0666}};
  const mode_t umasks[] = {0277, 0077, 0};
  int n = 0;
  for (const mode_t umask : umasks) {
    const mode_t before = ::umask(umask);
    for (const auto& c : kCases) {
      const std::string list = dir + "/list" + std::to_string(n++);
      SCOPED_TRACE(std::to_string(c.file) + " under umask " + std::to_string(umask));
      // A group other than the process's, which the lock file must take.
      const gid_t group = root ? nvtest::kNobodyGid : ::getegid();
      if (c.file >= 0) {
        ASSERT_TRUE(MakeFile(list, static_cast<mode_t>(c.file), ::geteuid(), group));
      }
      WriterLock lock;
      ASSERT_EQ(Outcome(lock, list, Mode::Exclusive), "held");
      const struct stat st = StatOf(list + ".lck");
      EXPECT_EQ(st.st_mode & 07777, c.lock);
      EXPECT_EQ(st.st_uid, ::geteuid());
      if ((c.lock & 0060) != 0) {
        EXPECT_EQ(st.st_gid, group);
      }
    }
    ::umask(before);
  }
}

// What stands under the lock file's name and is no lock file of the file's
// is refused with its reason, never held, and left as it is.
TEST(WriterLock, ANameThatIsNoLockFileOfTheFilesIsRefusedAndLeftAlone) {
  NVTEST_NEEDS_ROOT();
  const std::string dir = nvtest::MakeTempDir("wl-refused");
  const std::string target = dir + "/target";
  ASSERT_TRUE(MakeFile(target, 0600));
  const uid_t nobody = nvtest::kNobodyUid;
  const struct {
    const char* name;
    int file;  // the file's mode, -1 for none
    uid_t fileOwner;
    std::function<bool(const std::string&)> make;
    Refusal why;
  } kCases[] = {
      {"another user's", 0644, 0, [&](const std::string& at) { return MakeFile(at, 0600, nobody, nobody); },
       Refusal::kOwner},
      {"ours, for another user's file", 0644, nobody, [&](const std::string& at) { return MakeFile(at, 0600); },
       Refusal::kOwner},
      {"another user's, for no file yet", -1, 0,
       [&](const std::string& at) { return MakeFile(at, 0600, nobody, nobody); }, Refusal::kOwner},
      {"a link to a file of ours", 0644, 0,
       [&](const std::string& at) { return ::symlink(target.c_str(), at.c_str()) == 0; }, Refusal::kLink},
      {"a FIFO", 0644, 0, [](const std::string& at) { return ::mkfifo(at.c_str(), 0600) == 0; },
       Refusal::kNotRegular},
      {"a folder", 0644, 0, [](const std::string& at) { return ::mkdir(at.c_str(), 0700) == 0; },
       Refusal::kNotRegular},
      {"a socket", 0644, 0,
       [](const std::string& at) {
         const int fd = nvtest::ListenAt(at);
         return fd >= 0 && ::close(fd) == 0;
       },
       Refusal::kNotRegular},
      {"a file with two names", 0644, 0,
       [&](const std::string& at) { return MakeFile(at, 0600) && ::link(at.c_str(), (at + "-second").c_str()) == 0; },
       Refusal::kSecondName},
      {"open to all who may read the file", 0644, 0, [](const std::string& at) { return MakeFile(at, 0644); },
       Refusal::kTooOpen},
      {"open to others who may not write it", 0660, 0, [](const std::string& at) { return MakeFile(at, 0606); },
       Refusal::kTooOpen},
      {"open to another group than the file's", 0660, 0,
       [&](const std::string& at) { return MakeFile(at, 0660, 0, nobody); }, Refusal::kTooOpen},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string list = dir + "/list" + std::to_string(n++);
    if (c.file >= 0) {
      ASSERT_TRUE(MakeFile(list, static_cast<mode_t>(c.file), c.fileOwner, 0));
    }
    ASSERT_TRUE(c.make(list + ".lck"));
    const struct stat before = StatOf(list + ".lck");
    WriterLock lock;
    EXPECT_EQ(Outcome(lock, list, Mode::Exclusive), std::string("refused: ") + WriterLock::RefusalWords(c.why));
    EXPECT_EQ(errno, EACCES);
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_EQ(Outcome(lock, list, Mode::Shared), std::string("refused: ") + WriterLock::RefusalWords(c.why));
    const struct stat after = StatOf(list + ".lck");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
  }
  EXPECT_EQ(StatOf(target).st_mode & 07777, 0600u);
}

// Root makes the lock of another user's file for that user: the owner's own
// writers open it and wait for root's, root does not wait for theirs. That
// user cannot make the lock of root's file, and another user who may only
// read the file cannot open its lock at all.
TEST(WriterLock, RootMakesTheLockOfAnotherUsersFileForItsOwner) {
  NVTEST_NEEDS_ROOT();
  const std::string theirs = NobodysFolder("wl-theirs");
  ASSERT_FALSE(theirs.empty());
  const std::string list = theirs + "/list";
  ASSERT_TRUE(MakeFile(list, 0644, nvtest::kNobodyUid, nvtest::kNobodyGid));
  WriterLock lock;
  ASSERT_EQ(Outcome(lock, list, Mode::Exclusive), "held");
  const struct stat st = StatOf(list + ".lck");
  EXPECT_EQ(st.st_uid, nvtest::kNobodyUid);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Root holds it: nobody's writer may wait, root being one it waits for.
  EXPECT_TRUE(nvtest::AsNobody([&] {
    WriterLock theirs;
    return Outcome(theirs, list, Mode::Exclusive) == "busy";
  }));
  lock.Unlock();
  EXPECT_FALSE(Exists(list + ".lck"));
  {
    HeldByNobody holder(list, Mode::Exclusive);
    ASSERT_TRUE(holder.Held());
    EXPECT_EQ(Outcome(lock, list, Mode::Exclusive), "busy, another user's");
    EXPECT_EQ(Outcome(lock, list, Mode::Shared), "busy, another user's");
  }
  EXPECT_FALSE(Exists(list + ".lck"));

  // Root's file, readable by all, in nobody's folder.
  const std::string roots = theirs + "/roots";
  ASSERT_TRUE(MakeFile(roots, 0644));
  EXPECT_TRUE(nvtest::AsNobody([&] {
    WriterLock theirs;
    return Outcome(theirs, roots, Mode::Exclusive) == std::strerror(EACCES) && !Exists(roots + ".lck");
  }));
  ASSERT_EQ(Outcome(lock, roots, Mode::Exclusive), "held");
  EXPECT_TRUE(nvtest::AsNobody([&] {
    WriterLock theirs;
    return Outcome(theirs, roots, Mode::Shared) == std::strerror(EACCES);
  }));
}

// A writer waits only for a holder that must be one of its own user's
// processes or root's: the lock file is ours and grants nothing to others.
TEST(WriterLock, OnlyAHolderThatMustBeOursOrRootsIsWaitedFor) {
  const std::string dir = nvtest::MakeTempDir("wl-wait");
  const struct {
    const char* name;
    mode_t file;
    const char* outcome;
  } kCases[] = {{"a file only we write", 0644, "busy"},
                {"a file our group writes", 0664, "busy, another user's"},
                {"a file all write", 0666, "busy, another user's"}};
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string list = dir + "/list" + std::to_string(n++);
    ASSERT_TRUE(MakeFile(list, c.file, ::geteuid(), ::getegid()));
    WriterLock holder, waiter;
    ASSERT_EQ(Outcome(holder, list, Mode::Shared), "held");
    EXPECT_EQ(Outcome(waiter, list, Mode::Exclusive), c.outcome);
  }
}

namespace {

// Renames the lock file away just after each open of it (or only the first),
// as another process might between the open and the lock.
class RenamedAfterOpen : public plat::PosixFileSystem {
 public:
  RenamedAfterOpen(std::string folder, std::string name, bool always)
      : folder_(std::move(folder)), name_(std::move(name)), always_(always) {
    plat::SetFileSystem(this);
  }
  ~RenamedAfterOpen() override { plat::SetFileSystem(nullptr); }
  int OpenAt(int folder, const std::string& name, int flags, mode_t mode) override {
    const int fd = PosixFileSystem::OpenAt(folder, name, flags, mode);
    if (fd >= 0 && name == name_ && (always_ || opens_ == 0)) {
      ++opens_;
      ::rename((folder_ + "/" + name_).c_str(), (folder_ + "/aside" + std::to_string(opens_)).c_str());
    }
    return fd;
  }
  int Opens() const { return opens_; }

 private:
  std::string folder_, name_;
  bool always_;
  int opens_ = 0;
};

}  // namespace

// A lock file renamed away between its open and its lock is not held: the
// name is taken anew, a bounded number of times.
TEST(WriterLock, ANameReplacedWhileTakingIsTakenAnew) {
  const std::string dir = nvtest::MakeTempDir("wl-renamed");
  const std::string list = dir + "/list";
  ASSERT_TRUE(nvtest::WriteFile(list, "x"));
  {
    WriterLock lock, other;
    {
      RenamedAfterOpen renamed(dir, "list.lck", false);
      ASSERT_EQ(Outcome(lock, list, Mode::Exclusive), "held");
      EXPECT_EQ(renamed.Opens(), 1);
    }
    // The name's file is the one held.
    EXPECT_EQ(Outcome(other, list, Mode::Exclusive), "busy");
  }
  RenamedAfterOpen renamed(dir, "list.lck", true);
  WriterLock lock;
  EXPECT_EQ(Outcome(lock, list, Mode::Exclusive), "busy");
  EXPECT_EQ(renamed.Opens(), WriterLock::kAttempts);
}

// The last holder removes only the file it holds: another file put under
// the name meanwhile stays.
TEST(WriterLock, UnlockRemovesOnlyTheFileItHolds) {
  const std::string dir = nvtest::MakeTempDir("wl-replaced");
  const std::string list = dir + "/list";
  ASSERT_TRUE(nvtest::WriteFile(list, "x"));
  WriterLock lock;
  ASSERT_EQ(Outcome(lock, list, Mode::Exclusive), "held");
  ASSERT_TRUE(MakeFile(dir + "/other", 0600, ::geteuid(), ::getegid()));
  ASSERT_EQ(::rename((dir + "/other").c_str(), (list + ".lck").c_str()), 0);
  const ino_t other = StatOf(list + ".lck").st_ino;
  lock.Unlock();
  EXPECT_EQ(StatOf(list + ".lck").st_ino, other);
}

// A writer that makes a lock file clears the lock files of lists that are
// gone, killed holders' leftovers, where no one else could have put them: a
// file of ours, empty, with one name, that no one holds and beside which no
// list stands, in a folder of ours or root's closed to others, or a sticky
// one. A reader clears nothing.
TEST(WriterLock, AWriterThatMakesTheLockClearsLeftoversOfListsThatAreGone) {
  const bool root = ::geteuid() == 0;
  if (root) ::chmod(nvtest::PlatRoot().c_str(), 0711);
  const std::string dir = nvtest::MakeTempDir("wl-sweep");
  ::chmod(dir.c_str(), 0755);
  const uid_t me = ::geteuid();
  const gid_t group = ::getegid();
  // Leftovers and what is not one, each with whether a writer clears it.
  auto lay = [&](const std::string& at) {
    return MakeFile(at + "/gone.lck", 0600, me, group) && MakeFile(at + "/kept.lck", 0600, me, group) &&
           nvtest::WriteFile(at + "/kept", "list") && MakeFile(at + "/held.lck", 0600, me, group) &&
           MakeFile(at + "/twice.lck", 0600, me, group) && ::link((at + "/twice.lck").c_str(), (at + "/twice-other").c_str()) == 0 &&
           nvtest::WriteFile(at + "/written.lck", "not empty") && ::chmod((at + "/written.lck").c_str(), 0600) == 0 &&
           MakeFile(at + "/named.lck", 0600, me, group) && nvtest::WriteFile(at + "/named.lck.idx", "") &&
           ::mkfifo((at + "/fifo.lck").c_str(), 0600) == 0 &&
           (!root || MakeFile(at + "/theirs.lck", 0600, nvtest::kNobodyUid, nvtest::kNobodyGid));
  };
  const char* kNames[] = {"gone.lck",  "kept.lck",  "held.lck", "twice.lck",
                          "written.lck", "named.lck", "fifo.lck", "theirs.lck"};
  auto cleared = [&](const std::string& at) {
    std::string gone;
    for (const char* name : kNames)
      if (!Exists(at + "/" + name)) gone += std::string(gone.empty() ? "" : " ") + name;
    return gone;
  };
  const struct {
    const char* name;
    mode_t mode;
    bool nobodys;
    const char* cleared;
  } kFolders[] = {{"ours, closed to others", 0755, false, "gone.lck"},
                  {"ours, others may write", 0777, false, ""},
                  {"ours, our group may write", 0775, false, ""},
                  {"sticky, all may write", 01777, false, "gone.lck"},
                  {"another user's, sticky", 01777, true, "gone.lck"},
                  {"another user's, closed to others", 0755, true, ""}};
  int n = 0;
  for (const auto& f : kFolders) {
    if (f.nobodys && !root) continue;
    SCOPED_TRACE(f.name);
    const std::string at = dir + "/f" + std::to_string(n++);
    ASSERT_EQ(::mkdir(at.c_str(), 0700), 0);
    ASSERT_TRUE(lay(at));
    ASSERT_EQ(::chmod(at.c_str(), f.mode), 0);
    if (f.nobodys) {
      ASSERT_EQ(::chown(at.c_str(), nvtest::kNobodyUid, nvtest::kNobodyGid), 0);
    }
    const int held = ::open((at + "/held.lck").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_SH), 0);
    WriterLock reader, writer;
    ASSERT_EQ(Outcome(reader, at + "/read", Mode::Shared), "held");
    EXPECT_EQ(cleared(at), "");
    ASSERT_EQ(Outcome(writer, at + "/list", Mode::Exclusive), "held");
    EXPECT_EQ(cleared(at), f.cleared);
    ::close(held);
  }
}

namespace {

// Runs `act` once, just after the open of the lock file `name`.
class AfterOpenOf : public plat::PosixFileSystem {
 public:
  AfterOpenOf(std::string name, std::function<void()> act) : name_(std::move(name)), act_(std::move(act)) {
    plat::SetFileSystem(this);
  }
  ~AfterOpenOf() override { plat::SetFileSystem(nullptr); }
  int OpenAt(int folder, const std::string& name, int flags, mode_t mode) override {
    const int fd = PosixFileSystem::OpenAt(folder, name, flags, mode);
    if (fd >= 0 && name == name_ && act_) std::exchange(act_, nullptr)();
    return fd;
  }

 private:
  std::string name_;
  std::function<void()> act_;
};

}  // namespace

// A leftover is judged again once it is held: a list made, or another file
// put under its name, since it was first looked at keeps what stands there.
TEST(WriterLock, ALeftoverIsClearedOnlyAsItIsOnceHeld) {
  const std::string dir = nvtest::MakeTempDir("wl-sweep-race");
  ::chmod(dir.c_str(), 0755);
  const struct {
    const char* name;
    std::function<void(const std::string&)> meanwhile;
  } kCases[] = {
      {"its list is made", [](const std::string& at) { nvtest::WriteFile(at + "/gone", "list"); }},
      {"it is renamed and another file put under its name",
       [](const std::string& at) {
         ::rename((at + "/gone.lck").c_str(), (at + "/aside").c_str());
         MakeFile(at + "/gone.lck", 0600, ::geteuid(), ::getegid());
       }},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string at = dir + "/f" + std::to_string(n++);
    ASSERT_EQ(::mkdir(at.c_str(), 0755), 0);
    ASSERT_TRUE(MakeFile(at + "/gone.lck", 0600, ::geteuid(), ::getegid()));
    AfterOpenOf meanwhile("gone.lck", [&] { c.meanwhile(at); });
    WriterLock writer;
    ASSERT_EQ(Outcome(writer, at + "/list", Mode::Exclusive), "held");
    EXPECT_TRUE(Exists(at + "/gone.lck"));
  }
}
