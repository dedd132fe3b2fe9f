// The lock of a file's writers: a lock file beside the file, that only its
// writers can open, made for the file's owner, refused when it is anything
// else, held with flock and removed by its last holder.
#include "platform/WriterLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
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
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ProcessSupport.h"
#include "TestSupport.h"
#include "TheirLinks.h"
#include "FaultyFileSystem.h"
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

// Appends `bytes` to the file `path`, as `printf x >> path` does.
bool Append(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  const bool written = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  if (fd >= 0) ::close(fd);
  return written;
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

// A process of nobody's, with no capability left, that runs `run` and stays
// until the object goes. `run` is given whether it became nobody, and a
// call that says whether its set-up held, which returns once the test lets
// go; with `ownFilesOnly` it keeps no descriptor of the test's but the two
// it talks through, so that what it holds is only what it opens itself.
class NobodysProcess {
 public:
  template <typename Run>
  NobodysProcess(Run run, bool ownFilesOnly) {
    int ready[2], release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      if (ownFilesOnly) {
        const unsigned low = static_cast<unsigned>(std::min(ready[1], release[0]));
        const unsigned high = static_cast<unsigned>(std::max(ready[1], release[0]));
        ::close_range(3, low - 1, 0);
        ::close_range(low + 1, high - 1, 0);
        ::close_range(high + 1, ~0U, 0);
      }
      const bool asNobody =
          ::setgroups(0, nullptr) == 0 &&
          ::setresgid(nvtest::kNobodyGid, nvtest::kNobodyGid, nvtest::kNobodyGid) == 0 &&
          ::setresuid(nvtest::kNobodyUid, nvtest::kNobodyUid, nvtest::kNobodyUid) == 0;
      run(asNobody, [&](bool ok) {
        char c = ok ? '1' : '0';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(release[0], &c, 1);
      });
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char c = 0;
    ok_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c == '1';
    ::close(ready[0]);
  }
  ~NobodysProcess() { Release(); }
  NobodysProcess(const NobodysProcess&) = delete;
  NobodysProcess& operator=(const NobodysProcess&) = delete;
  bool Ok() const { return ok_; }
  void Release() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool ok_ = false;
};

// A process of nobody's that takes the lock and keeps it until the object
// goes, then lets go of it as a holder does.
class HeldByNobody : public NobodysProcess {
 public:
  HeldByNobody(const std::string& path, Mode mode)
      : NobodysProcess(
            [&](bool asNobody, const auto& report) {
              WriterLock lock;
              bool anotherUser = false;
              report(asNobody && lock.Lock(path, mode, anotherUser) == plat::kSuccess);
              lock.Unlock();
            },
            false) {}
  bool Held() const { return Ok(); }
};

}  // namespace

// Writers keep out every other holder, readers only writers; the lock file
// stays while anyone holds it and goes with its last holder, as does one a
// killed holder left. A writer that found it busy waits its turn: no new
// reader goes before it, and the file stays for it.
TEST(WriterLock, WritersExcludeReadersShareAndTheLastHolderRemovesIt) {
  const std::string dir = nvtest::MakeTempDir("wl");
  const std::string list = dir + "/list";
  const std::string lockFile = list + ".lck";
  ASSERT_TRUE(nvtest::WriteFile(list, "x"));
  WriterLock writer, other, first, second;
  ASSERT_EQ(Outcome(writer, list, Mode::Exclusive), "held");
  EXPECT_TRUE(Exists(lockFile));
  EXPECT_EQ(Outcome(first, list, Mode::Shared), "busy");
  EXPECT_EQ(Outcome(other, list, Mode::Exclusive), "busy");
  writer.Unlock();
  EXPECT_TRUE(Exists(lockFile));
  EXPECT_EQ(Outcome(first, list, Mode::Shared), "busy");
  ASSERT_EQ(Outcome(other, list, Mode::Exclusive), "held");
  other.Unlock();
  EXPECT_FALSE(Exists(lockFile));

  ASSERT_EQ(Outcome(first, list, Mode::Shared), "held");
  ASSERT_EQ(Outcome(second, list, Mode::Shared), "held");
  EXPECT_EQ(Outcome(other, list, Mode::Exclusive), "busy");
  other.StopWaiting();
  first.Unlock();
  EXPECT_TRUE(Exists(lockFile));
  EXPECT_EQ(Outcome(first, list, Mode::Shared), "held");
  first.Unlock();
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
      // Our writers leave their lock files empty: one with bytes is another program's.
      {"ours, open to all, not empty", 0644, 0,
       [](const std::string& at) { return MakeFile(at, 0644) && nvtest::WriteFile(at, "pid 1"); }, Refusal::kTooOpen},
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
  const std::string theirs = nvtest::NobodysTempFolder("wl-theirs");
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

// Renames the lock file away just after each open or making of it (or only
// the first), as another process might between the open and the lock.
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
  // A lock file just made is renamed away as soon as it has its name.
  int LinkAt(int fd, int folder, const std::string& name) override {
    const int rc = PosixFileSystem::LinkAt(fd, folder, name);
    if (rc == 0 && name == name_ && (always_ || opens_ == 0)) {
      ++opens_;
      ::rename((folder_ + "/" + name_).c_str(), (folder_ + "/aside" + std::to_string(opens_)).c_str());
    }
    return rc;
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

// No one but the file's writers touches what stands beside it: the lock
// files of lists that are gone (a killed holder's, whose list its caller
// then removed) stay, and so do other programs' empty lock files, held with
// fcntl or not held at all, whatever the folder.
TEST(WriterLock, NoLockFileButTheFilesOwnIsTouched) {
  const std::string dir = nvtest::MakeTempDir("wl-others");
  ::chmod(dir.c_str(), 01777);
  const uid_t me = ::geteuid();
  const gid_t group = ::getegid();
  ASSERT_TRUE(MakeFile(dir + "/gone.lck", 0600, me, group));
  ASSERT_TRUE(MakeFile(dir + "/daemon.lck", 0600, me, group));
  ASSERT_TRUE(MakeFile(dir + "/marker.lck", 0600, me, group));
  const int daemon = ::open((dir + "/daemon.lck").c_str(), O_RDWR | O_CLOEXEC);
  struct flock held {};
  held.l_type = F_WRLCK;
  held.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(daemon, F_OFD_SETLK, &held), 0);
  const auto before = nvtest::FolderBytes(dir);
  for (const Mode mode : {Mode::Exclusive, Mode::Shared}) {
    WriterLock lock;
    ASSERT_EQ(Outcome(lock, dir + "/list", mode), "held");
    lock.Unlock();
    EXPECT_EQ(nvtest::FolderBytes(dir), before);
  }
  ::close(daemon);
}

namespace {

// Runs `act` once, just after the first open of the lock file `name`,
// whatever that open found, as another process may come between it and
// whatever the taker does next.
class AfterOpenOf : public plat::PosixFileSystem {
 public:
  AfterOpenOf(std::string name, std::function<void()> act) : name_(std::move(name)), act_(std::move(act)) {
    plat::SetFileSystem(this);
  }
  ~AfterOpenOf() override { plat::SetFileSystem(nullptr); }
  int OpenAt(int folder, const std::string& name, int flags, mode_t mode) override {
    const int fd = PosixFileSystem::OpenAt(folder, name, flags, mode);
    const int error = errno;
    if (name == name_ && act_) std::exchange(act_, nullptr)();
    errno = error;
    return fd;
  }

 private:
  std::string name_;
  std::function<void()> act_;
};

}  // namespace

// A taker that opened the lock file just before its last holder removed it
// finds a file with no name at all: it takes the name anew, never refusing
// the file as one with other names.
TEST(WriterLock, ATakerWhoseFileItsLastHolderRemovedTakesTheNameAnew) {
  const std::string dir = nvtest::MakeTempDir("wl-unnamed");
  const std::string list = dir + "/list";
  ASSERT_TRUE(nvtest::WriteFile(list, "x"));
  for (const Mode mode : {Mode::Exclusive, Mode::Shared}) {
    WriterLock last, taker;
    ASSERT_EQ(Outcome(last, list, Mode::Shared), "held");
    AfterOpenOf letGo("list.lck", [&] { last.Unlock(); });
    EXPECT_EQ(Outcome(taker, list, mode), "held");
    EXPECT_TRUE(Exists(list + ".lck"));
  }
}

// A lock file our own writers could have left wrong (root's, not yet given
// to the file's owner or given no rights yet; one made for an earlier mode
// or group of the file) blocks nothing for good: while someone holds it, it
// is busy and stays; once no one does, the next writer or reader removes it
// and takes the lock on one made right. The owner, who may not open root's,
// is refused until then, saying why.
TEST(WriterLock, ALockFileOurWritersCouldHaveLeftWrongIsMadeAnew) {
  NVTEST_NEEDS_ROOT();
  const std::string theirs = nvtest::NobodysTempFolder("wl-wrong");
  ASSERT_FALSE(theirs.empty());
  const uid_t nobody = nvtest::kNobodyUid;
  const gid_t nogroup = nvtest::kNobodyGid;
  const struct {
    const char* name;
    mode_t file;
    uid_t fileOwner;
    mode_t lock;
    uid_t lockOwner;
    gid_t lockGroup;
    mode_t made;  // the mode of the one made anew
    bool ownerRefused;  // the file's owner may not open the one left
    const char* whileHeld;  // root's taker while another process holds the one left
    const char* bytes = "";  // what those its mode let open it wrote into it
  } kCases[] = {
      {"root's, not yet given to the owner", 0644, nobody, 0600, 0, 0, 0600, true, "busy"},
      {"root's, with no rights yet", 0644, nobody, 0000, 0, 0, 0600, true, "busy"},
      // Held meanwhile, such a file may be held by whoever could open it.
      {"the owner's, from when its group wrote the file", 0644, nobody, 0660, nobody, nogroup, 0600, false,
       "busy, another user's"},
      {"the owner's, from when all wrote the file", 0644, nobody, 0666, nobody, nogroup, 0600, false,
       "busy, another user's"},
      {"root's, from when all wrote root's file", 0644, 0, 0666, 0, 0, 0600, false, "busy, another user's"},
      {"root's, of another group than the file's", 0660, 0, 0660, 0, nogroup, 0660, false, "busy, another user's"},
      // Each mode our writers give one that others may open, with a byte
      // from one of them.
      {"the owner's, from when its group wrote the file, with a byte", 0644, nobody, 0660, nobody, nogroup, 0600,
       false, "busy, another user's", "x"},
      {"the owner's, from when others wrote the file, with a byte", 0644, nobody, 0606, nobody, nogroup, 0600,
       false, "busy, another user's", "x"},
      {"the owner's, from when all wrote the file, with a byte", 0644, nobody, 0666, nobody, nogroup, 0600, false,
       "busy, another user's", "x"},
  };
  int n = 0;
  for (const auto& c : kCases) {
    for (const Mode mode : {Mode::Exclusive, Mode::Shared}) {
      SCOPED_TRACE(std::string(c.name) + (mode == Mode::Shared ? ", a reader" : ", a writer"));
      const std::string list = theirs + "/list" + std::to_string(n++);
      const std::string lockFile = list + ".lck";
      ASSERT_TRUE(MakeFile(list, c.file, c.fileOwner, 0));
      ASSERT_TRUE(MakeFile(lockFile, c.lock, c.lockOwner, c.lockGroup));
      ASSERT_TRUE(*c.bytes == '\0' || Append(lockFile, c.bytes));
      const struct stat left = StatOf(lockFile);
      if (c.ownerRefused) {
        EXPECT_TRUE(nvtest::AsNobody([&] {
          WriterLock owners;
          return Outcome(owners, list, Mode::Exclusive) ==
                 std::string("refused: ") + WriterLock::RefusalWords(Refusal::kOwner);
        }));
      }
      WriterLock lock;
      {
        const int holder = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::flock(holder, LOCK_SH), 0);
        EXPECT_EQ(Outcome(lock, list, mode), c.whileHeld);
        EXPECT_EQ(StatOf(lockFile).st_ino, left.st_ino);
        ::close(holder);
      }
      ASSERT_EQ(Outcome(lock, list, mode), "held");
      const struct stat made = StatOf(lockFile);
      EXPECT_EQ(made.st_uid, c.fileOwner);
      EXPECT_EQ(made.st_mode & 07777, c.made);
      if ((c.made & 0060) != 0) {
        EXPECT_EQ(made.st_gid, 0u);
      }
      lock.Unlock();
      EXPECT_FALSE(Exists(lockFile));
    }
  }
}

// Readers pass each other: however many take and let go of the lock at
// once, none is refused for another. A writer that finds readers there gets
// its turn once those holding it let go, however many keep coming: after
// its first try, each reader's try that follows finds a writer waiting.
TEST(WriterLock, ReadersPassEachOtherAndLetAWaitingWriterIn) {
  const std::string dir = nvtest::MakeTempDir("wl-readers");
  const std::string list = dir + "/list";
  ASSERT_TRUE(nvtest::WriteFile(list, "x"));
  constexpr int kReaders = 8;
  {
    std::atomic<int> refused{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r)
      readers.emplace_back([&] {
        for (int i = 0; i < 300; ++i) {
          WriterLock reader;
          if (Outcome(reader, list, Mode::Shared) != "held") ++refused;
        }
      });
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_FALSE(Exists(list + ".lck"));
  }
  std::atomic<bool> stop{false};
  std::atomic<long> tries[kReaders];
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    tries[r] = 0;
    readers.emplace_back([&, r] {
      while (!stop) {
        WriterLock reader;
        bool anotherUser = false;
        reader.Lock(list, Mode::Shared, anotherUser);
        reader.Unlock();
        ++tries[r];
      }
    });
  }
  // Waits until every reader tried twice more: a try that began before the
  // writer's mark is over.
  auto readersTriedTwiceMore = [&] {
    long seen[kReaders];
    for (int r = 0; r < kReaders; ++r) seen[r] = tries[r].load();
    for (int r = 0; r < kReaders; ++r)
      while (tries[r].load() < seen[r] + 2) std::this_thread::yield();
  };
  int mostTries = 0;
  for (int round = 0; round < 30; ++round) {
    WriterLock writer;
    int failed = 0;
    while (Outcome(writer, list, Mode::Exclusive) != "held" && failed < 10) {
      ++failed;
      readersTriedTwiceMore();
    }
    mostTries = std::max(mostTries, failed + 1);
    if (!writer.IsLocked()) break;
    writer.Unlock();
    readersTriedTwiceMore();
  }
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_LE(mostTries, 3);
}

// Root that may not give a file away makes no lock of another user's file:
// it fails, and leaves nothing under the name that would keep the owner's
// writers out, whether or not the file system has unnamed files. An owner
// who may not give its lock file the file's group takes the group's rights
// out of it instead.
TEST(WriterLock, ALockFileThatCannotBeTheOwnersIsNeverLeft) {
  NVTEST_NEEDS_ROOT();
  const std::string theirs = nvtest::NobodysTempFolder("wl-give");
  ASSERT_FALSE(theirs.empty());
  const std::string list = theirs + "/list";
  ASSERT_TRUE(MakeFile(list, 0644, nvtest::kNobodyUid, nvtest::kNobodyGid));
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed files" : "no unnamed files");
    WriterLock lock;
    {
      nvtest::FaultyFileSystem files;
      files.NoUnnamedFiles(!unnamed);
      files.FailChown();
      // Without unnamed files root makes it as its owner from the start,
      // and gives nothing away.
      EXPECT_EQ(Outcome(lock, list, Mode::Exclusive), unnamed ? std::strerror(EPERM) : "held");
      if (!unnamed) {
        const struct stat st = StatOf(list + ".lck");
        EXPECT_EQ(st.st_uid, nvtest::kNobodyUid);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
      }
      lock.Unlock();
    }
    EXPECT_FALSE(Exists(list + ".lck"));
    EXPECT_TRUE(nvtest::AsNobody([&] {
      WriterLock owners;
      return Outcome(owners, list, Mode::Exclusive) == "held";
    }));
  }
  // Nobody's list of root's group, which nobody may not give.
  const std::string grouped = theirs + "/grouped";
  ASSERT_TRUE(MakeFile(grouped, 0660, nvtest::kNobodyUid, 0));
  EXPECT_TRUE(nvtest::AsNobody([&] {
    WriterLock owners;
    if (Outcome(owners, grouped, Mode::Exclusive) != "held") return false;
    const struct stat st = StatOf(grouped + ".lck");
    return (st.st_mode & 07777) == 0600 && st.st_uid == nvtest::kNobodyUid;
  }));
}

// A lease another user holds on what stands at the lock file's name keeps
// no writer or reader of root's waiting: on nobody's own lock file beside
// nobody's list it is nobody's hold, said at once; nobody's file at the
// lock's name of root's list (in a folder all may write) is refused at
// once, as without a lease. So it is where nobody hides its leased file
// just after the taker's look at the name: what the look found decides.
// Nothing there is removed.
TEST(WriterLock, AnotherUsersLeaseOnTheLockFileIsNeverWaitedFor) {
  NVTEST_NEEDS_ROOT();
  const std::string theirs = nvtest::NobodysTempFolder("wl-lease");
  ASSERT_FALSE(theirs.empty());
  const std::string dir = theirs.substr(0, theirs.rfind('/'));
  const std::string sticky = dir + "/sticky";
  ASSERT_EQ(::mkdir(sticky.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  const struct {
    const char* name;
    std::string folder;
    uid_t listOwner;
    const char* outcome;
  } kCases[] = {
      {"nobody's lock file of nobody's list", theirs, nvtest::kNobodyUid, "busy, another user's"},
      {"nobody's file at the lock's name of root's list", sticky, 0,
       "refused: belongs to another user than the list's owner"},
  };
  int n = 0;
  // A lock file with bytes in it is used as it stands: its lease is met as
  // an empty one's is.
  for (const auto& c : kCases) {
    for (const auto& [type, content] :
         {std::pair{F_RDLCK, false}, std::pair{F_WRLCK, false}, std::pair{F_RDLCK, true}}) {
      SCOPED_TRACE(std::string(c.name) + (type == F_RDLCK ? ", a read lease" : ", a write lease") +
                   (content ? ", on bytes" : ""));
      const std::string list = c.folder + "/list" + std::to_string(n++);
      ASSERT_TRUE(MakeFile(list, 0644, c.listOwner, c.listOwner == 0 ? 0 : nvtest::kNobodyGid));
      ASSERT_TRUE(MakeFile(list + ".lck", 0600, nvtest::kNobodyUid, nvtest::kNobodyGid));
      if (content) {
        ASSERT_TRUE(nvtest::WriteFile(list + ".lck", "4242\n"));
      }
      const struct stat before = StatOf(list + ".lck");
      // A process of nobody's leases nobody's file, as any owner of a file
      // may; a break of the lease is let wait.
      nvtest::OtherUserProcess lease([&, type] {
        ::signal(SIGIO, SIG_IGN);
        const int fd = ::open((list + ".lck").c_str(), (type == F_RDLCK ? O_RDONLY : O_RDWR) | O_CLOEXEC);
        return fd >= 0 && ::fcntl(fd, F_SETLEASE, type) == 0;
      });
      if (!lease.Ok()) GTEST_SKIP() << "leases are not granted here";
      const std::string leaf = list.substr(list.rfind('/') + 1) + ".lck";
      for (const bool hidden : {false, true}) {
        for (const Mode mode : {Mode::Exclusive, Mode::Shared}) {
          SCOPED_TRACE(std::string(mode == Mode::Shared ? "a reader" : "a writer") +
                       (hidden ? ", the file hidden after the look" : ""));
          WriterLock lock;
          // As nobody, its owner, may in either folder: renamed aside, and
          // put back once the taker is done.
          const std::string aside = c.folder + "/hidden" + std::to_string(n);
          auto hide = [&] { ::rename((list + ".lck").c_str(), aside.c_str()); };
          std::unique_ptr<AfterOpenOf> hider = hidden ? std::make_unique<AfterOpenOf>(leaf, hide) : nullptr;
          EXPECT_EQ(Outcome(lock, list, mode), c.outcome);
          hider.reset();
          if (hidden) {
            EXPECT_FALSE(Exists(list + ".lck"));
            ASSERT_EQ(::rename(aside.c_str(), (list + ".lck").c_str()), 0);
          }
          EXPECT_EQ(StatOf(list + ".lck").st_ino, before.st_ino);
        }
      }
    }
  }
}

// A file with content under the lock's name may be another program's (its
// process id), whoever's it is and whatever its mode, be it one byte: it is
// never emptied or removed, by any writer or reader, root or the list's
// owner. Where it is a lock file the list's writers alone may open, it is the
// lock as it is; any other is refused.
TEST(WriterLock, AFileWithContentAtTheLocksNameIsNeverRemoved) {
  NVTEST_NEEDS_ROOT();
  const std::string theirs = nvtest::NobodysTempFolder("wl-content");
  ASSERT_FALSE(theirs.empty());
  const std::string dir = theirs.substr(0, theirs.rfind('/'));
  const uid_t nobody = nvtest::kNobodyUid;
  const struct {
    const char* name;
    std::string folder;
    uid_t listOwner, lockOwner;
    mode_t lockMode;
    Refusal why;
  } kCases[] = {
      {"root's 600 beside root's list", dir, 0, 0, 0600, Refusal::kNone},
      {"root's 644 beside root's list", dir, 0, 0, 0644, Refusal::kTooOpen},
      {"nobody's 600 beside nobody's list", theirs, nobody, nobody, 0600, Refusal::kNone},
      {"nobody's 644 beside nobody's list", theirs, nobody, nobody, 0644, Refusal::kTooOpen},
      {"root's 600 beside nobody's list", theirs, nobody, 0, 0600, Refusal::kOwner},
  };
  int n = 0;
  for (const std::string content : {"4242\n", "x"}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(content.size()) + " bytes");
      const std::string list = c.folder + "/content" + std::to_string(n++);
      const std::string lockFile = list + ".lck";
      ASSERT_TRUE(MakeFile(list, 0644, c.listOwner, c.listOwner == 0 ? 0 : nvtest::kNobodyGid));
      ASSERT_TRUE(MakeFile(lockFile, 0600, c.lockOwner, c.lockOwner == 0 ? 0 : nvtest::kNobodyGid));
      ASSERT_TRUE(nvtest::WriteFile(lockFile, content));
      ASSERT_EQ(::chmod(lockFile.c_str(), c.lockMode), 0);
      const struct stat before = StatOf(lockFile);
      const std::string outcome =
          c.why == Refusal::kNone ? std::string("held") : std::string("refused: ") + WriterLock::RefusalWords(c.why);
      for (const Mode mode : {Mode::Exclusive, Mode::Shared}) {
        WriterLock lock;
        EXPECT_EQ(Outcome(lock, list, mode), outcome);
        // Held, it keeps the list's other writers out as any lock file does.
        if (outcome == "held" && mode == Mode::Exclusive) {
          WriterLock other;
          EXPECT_EQ(Outcome(other, list, Mode::Shared), c.lockOwner == 0 ? "busy" : "busy, another user's");
        }
      }
      if (c.listOwner == nobody) {
        EXPECT_TRUE(nvtest::AsNobody([&] {
          WriterLock owners;
          // Root's file, which nobody may not open, is judged by a look.
          return Outcome(owners, list, Mode::Exclusive) == outcome;
        }));
      }
      const struct stat after = StatOf(lockFile);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(nvtest::ReadFile(lockFile), content);
      EXPECT_EQ(WriterLock::RefusalAt(list), c.why);
    }
  }
}

namespace {

}  // namespace

// The lock file a holder made or took is ours whatever it took while held:
// a byte from anyone who could open it (root; nobody, who wrote root's list
// through its group until root took that right away while its writer held
// the list, and may still open the lock file made for the list's earlier
// mode) keeps no one out. Its last holder removes it; the next writer takes
// the lock on one made anew, and nobody, now only a reader, cannot.
TEST(WriterLock, ALockFileThatTookBytesWhileHeldGoesWithItsLastHolder) {
  NVTEST_NEEDS_ROOT();
  ::chmod(nvtest::PlatRoot().c_str(), 0711);
  const std::string dir = nvtest::MakeTempDir("wl-grew");
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  const struct {
    const char* name;
    mode_t file, lowered;  // the list's mode, and the one root gives it while held (0: none)
    gid_t group;
    bool byNobody;  // the byte's writer; else root
    int holders;    // writers hold it alone; readers, these many
  } kCases[] = {
      {"root's byte while its writer holds root's list", 0644, 0, 0, false, 1},
      {"nobody's byte once root's list is no longer its group's to write", 0664, 0644, nvtest::kNobodyGid, true, 1},
      {"root's byte while two readers hold it", 0644, 0, 0, false, 2},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string list = dir + "/g" + std::to_string(n++) + ".lst";
    const std::string lockFile = list + ".lck";
    ASSERT_TRUE(MakeFile(list, c.file, 0, c.group));
    std::vector<std::unique_ptr<WriterLock>> holders;
    for (int h = 0; h < c.holders; ++h) {
      holders.push_back(std::make_unique<WriterLock>());
      ASSERT_EQ(Outcome(*holders.back(), list, c.holders == 1 ? Mode::Exclusive : Mode::Shared), "held");
    }
    if (c.lowered != 0) {
      ASSERT_EQ(StatOf(lockFile).st_mode & 07777, 0660u);
      ASSERT_EQ(::chmod(list.c_str(), c.lowered), 0);
    }
    if (c.byNobody) {
      ASSERT_TRUE(nvtest::AsNobody([&] { return Append(lockFile, "x"); }));
    } else {
      ASSERT_TRUE(Append(lockFile, "x"));
    }
    const struct stat grown = StatOf(lockFile);
    ASSERT_EQ(grown.st_size, 1);
    while (holders.size() > 1) {
      holders.back()->Unlock();
      holders.pop_back();
      EXPECT_EQ(StatOf(lockFile).st_ino, grown.st_ino);
    }
    holders.back()->Unlock();
    EXPECT_FALSE(Exists(lockFile));
    WriterLock next;
    EXPECT_EQ(Outcome(next, list, Mode::Exclusive), "held");
    EXPECT_EQ(StatOf(lockFile).st_size, 0);
    EXPECT_EQ(StatOf(lockFile).st_mode & 07777, 0600u);
    next.Unlock();
    if (c.byNobody) {
      EXPECT_TRUE(nvtest::AsNobody([&] {
        WriterLock theirs;
        return Outcome(theirs, list, Mode::Exclusive) == std::strerror(EACCES) && !Exists(lockFile);
      }));
    }
  }
}

namespace {

// A process of nobody's (no capability left) that opens a held lock file,
// as one whose group could write the list when it was made may, and leaves
// on it what such a process can: a hold shared with root's readers, the
// mark that a writer waits, a byte. It keeps them until the object goes,
// and holds nothing of root's holder's: only what it opens itself.
class NobodyOnTheLockFile : public NobodysProcess {
 public:
  NobodyOnTheLockFile(const std::string& lockFile, bool shared, bool mark, bool byte)
      : NobodysProcess(
            [&](bool asNobody, const auto& report) {
              struct flock waits {};
              waits.l_type = F_RDLCK;
              waits.l_whence = SEEK_SET;
              waits.l_start = 0;
              waits.l_len = 1;
              int fd = -1;
              report(asNobody && (fd = ::open(lockFile.c_str(), O_RDWR | O_APPEND | O_CLOEXEC)) >= 0 &&
                     (!shared || ::flock(fd, LOCK_SH | LOCK_NB) == 0) &&
                     (!mark || ::fcntl(fd, F_OFD_SETLK, &waits) == 0) && (!byte || ::write(fd, "x", 1) == 1));
            },
            true) {}
};

}  // namespace

// No mark or byte of a process that may not write the list keeps it from
// its writers. Root's list is its group's (nobody's) to write while root
// holds it, and root takes that right away meanwhile: nobody, now only a
// reader, still opens the lock file made for the list's earlier mode, marks
// that a writer waits and adds a byte. The holder's end removes the file
// whatever marks stand on it; the same goes for a writer of the list whose
// mode is unchanged, and for a byte on a file for which a writer of root's
// waits, which then takes a new one. Where nobody also holds it with root's
// reader, its hold keeps root's writers out while it lasts (they are told
// at once that it may be another user's); once it ends, the next writer
// that holds the file alone makes it anew. Each time the next writer holds
// the list on an empty file that only the list's writers may open.
TEST(WriterLock, NoMarkOrByteOfAUserWhoMayOnlyReadKeepsTheWritersOut) {
  NVTEST_NEEDS_ROOT();
  ::chmod(nvtest::PlatRoot().c_str(), 0711);
  const std::string dir = nvtest::MakeTempDir("wl-marked");
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  const struct {
    const char* name;
    mode_t file, lowered;  // the list's mode (its group nobody's), and the one root gives it while held (0: none)
    bool reader;     // root holds it as a reader, with which nobody holds it too; else as a writer
    bool rootWaits;  // a writer of root's waits for the holder, and root adds the byte; else nobody does
  } kCases[] = {
      {"nobody's mark and byte once it may only read", 0664, 0644, false, false},
      {"a writer's mark and byte, the list's mode unchanged", 0664, 0, false, false},
      {"root's byte while a writer of root's waits", 0644, 0, false, true},
      {"nobody's hold, mark and byte with root's reader", 0664, 0644, true, false},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string list = dir + "/g" + std::to_string(n++) + ".lst";
    const std::string lockFile = list + ".lck";
    ASSERT_TRUE(MakeFile(list, c.file, 0, nvtest::kNobodyGid));
    WriterLock holder, waiter, next;
    ASSERT_EQ(Outcome(holder, list, c.reader ? Mode::Shared : Mode::Exclusive), "held");
    if (c.lowered != 0) {
      ASSERT_EQ(::chmod(list.c_str(), c.lowered), 0);
    }
    const struct stat made = StatOf(lockFile);
    std::unique_ptr<NobodyOnTheLockFile> nobody;
    if (c.rootWaits) {
      ASSERT_EQ(Outcome(waiter, list, Mode::Exclusive), "busy");
      ASSERT_TRUE(Append(lockFile, "x"));
    } else {
      ASSERT_EQ(made.st_mode & 07777, 0660u);
      nobody = std::make_unique<NobodyOnTheLockFile>(lockFile, c.reader, true, true);
      ASSERT_TRUE(nobody->Ok());
    }
    ASSERT_EQ(StatOf(lockFile).st_size, 1);
    holder.Unlock();
    if (c.reader) {
      // Nobody's hold is a hold: what it keeps out, it keeps while it lasts.
      EXPECT_EQ(StatOf(lockFile).st_ino, made.st_ino);
      EXPECT_EQ(Outcome(next, list, Mode::Exclusive), "busy, another user's");
      nobody->Release();
    } else {
      EXPECT_FALSE(Exists(lockFile));
    }
    WriterLock& writer = c.rootWaits ? waiter : next;
    EXPECT_EQ(Outcome(writer, list, Mode::Exclusive), "held");
    // Made anew (our writers never empty one): its mode is the list's now.
    const struct stat taken = StatOf(lockFile);
    EXPECT_EQ(taken.st_size, 0);
    EXPECT_EQ(taken.st_mode & 07777, (c.lowered != 0 ? c.lowered : c.file) == 0664 ? 0660u : 0600u);
    writer.Unlock();
    nobody.reset();
    EXPECT_FALSE(Exists(lockFile));
    if (c.lowered != 0) {
      EXPECT_TRUE(nvtest::AsNobody([&] {
        WriterLock theirs;
        return Outcome(theirs, list, Mode::Exclusive) == std::strerror(EACCES) && !Exists(lockFile);
      }));
    }
  }
  // A former writer's mark keeps a file that still fits after its last
  // holder (a writer may wait for it); once the list is no longer nobody's
  // to write, nobody's byte on that file keeps no writer out: the next one,
  // holding it alone, makes it anew while the mark still stands.
  const std::string list = dir + "/former.lst";
  const std::string lockFile = list + ".lck";
  ASSERT_TRUE(MakeFile(list, 0664, 0, nvtest::kNobodyGid));
  WriterLock holder, next;
  ASSERT_EQ(Outcome(holder, list, Mode::Exclusive), "held");
  NobodyOnTheLockFile marks(lockFile, false, true, false);
  ASSERT_TRUE(marks.Ok());
  holder.Unlock();
  ASSERT_TRUE(Exists(lockFile));
  ASSERT_EQ(::chmod(list.c_str(), 0644), 0);
  ASSERT_TRUE(NobodyOnTheLockFile(lockFile, false, false, true).Ok());
  ASSERT_EQ(StatOf(lockFile).st_size, 1);
  EXPECT_EQ(Outcome(next, list, Mode::Exclusive), "held");
  EXPECT_EQ(StatOf(lockFile).st_size, 0);
  EXPECT_EQ(StatOf(lockFile).st_mode & 07777, 0600u);
  next.Unlock();
  marks.Release();
  EXPECT_FALSE(Exists(lockFile));
}

// A writer of the list (nobody, through the list's group) marks that it
// waits while root holds the list: the lock file stays for it when root
// lets go, and nobody then writes a byte into it and ends, or keeps its
// mark. The file is not surely ours now, so it stays with its byte; it
// keeps none of the list's writers or readers out, root's or nobody's.
TEST(WriterLock, AWritersMarkAndByteAfterItsHolderLetGoKeepNoOneOut) {
  NVTEST_NEEDS_ROOT();
  ::chmod(nvtest::PlatRoot().c_str(), 0711);
  const std::string dir = nvtest::MakeTempDir("wl-left");
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  int n = 0;
  for (const bool markStays : {false, true}) {
    SCOPED_TRACE(markStays ? "its mark still stands" : "it has ended");
    const std::string list = dir + "/left" + std::to_string(n++) + ".lst";
    const std::string lockFile = list + ".lck";
    ASSERT_TRUE(MakeFile(list, 0664, 0, nvtest::kNobodyGid));
    WriterLock holder;
    ASSERT_EQ(Outcome(holder, list, Mode::Exclusive), "held");
    auto marks = std::make_unique<NobodyOnTheLockFile>(lockFile, false, true, false);
    ASSERT_TRUE(marks->Ok());
    holder.Unlock();
    ASSERT_TRUE(Exists(lockFile));
    ASSERT_TRUE(NobodyOnTheLockFile(lockFile, false, false, true).Ok());
    if (!markStays) marks.reset();
    const struct stat left = StatOf(lockFile);
    ASSERT_EQ(left.st_size, 1);
    for (const Mode mode : {Mode::Exclusive, Mode::Shared}) {
      WriterLock next;
      // A reader meets the waiting mark as a writer's that waits.
      EXPECT_EQ(Outcome(next, list, mode), markStays && mode == Mode::Shared ? "busy, another user's" : "held");
    }
    EXPECT_TRUE(nvtest::AsNobody([&] {
      WriterLock theirs;
      return Outcome(theirs, list, Mode::Exclusive) == "held";
    }));
    marks.reset();
    const struct stat after = StatOf(lockFile);
    EXPECT_EQ(after.st_ino, left.st_ino);
    EXPECT_EQ(nvtest::ReadFile(lockFile), "x");
    EXPECT_EQ(WriterLock::RefusalAt(list), Refusal::kNone);
  }
}
