// The one maker of a file for the user who owns what it stands beside, on a
// file system without unnamed files as well: a name that stands is never
// taken, the file never grants more than its mode while it is made, and a
// kill at any call leaves no file its owner can neither use nor clear.
#include "platform/OwnersFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FaultyFileSystem.h"
#include "TestSupport.h"
#include "TheirLinks.h"
#include "platform/FileSystem.h"

namespace {

constexpr uid_t kNobody = nvtest::kNobodyUid;

struct stat StatOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) st.st_ino = 0;
  return st;
}

// Makes `name` in `folder` for `owner` with mode 0600, closing what it made.
int Make(const std::string& folder, const std::string& name, uid_t owner, gid_t group = static_cast<gid_t>(-1),
         mode_t mode = 0600) {
  const int at = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const int fd = plat::MakeOwnersFile(at, name, O_RDWR, owner, group, mode);
  const int error = errno;
  if (fd >= 0) ::close(fd);
  ::close(at);
  errno = error;
  return fd >= 0 ? 0 : -1;
}

// Looks at the file being made at each call after its open: the widest mode
// and every owner it had before it was done.
class WatchedMaking : public nvtest::FaultyFileSystem {
 public:
  int Chown(int fd, uid_t owner, gid_t group) override {
    Look(fd);
    return FaultyFileSystem::Chown(fd, owner, group);
  }
  int Chmod(int fd, mode_t mode) override {
    Look(fd);
    return FaultyFileSystem::Chmod(fd, mode);
  }
  int Stat(int fd, struct stat* status) override {
    Look(fd);
    return FaultyFileSystem::Stat(fd, status);
  }
  mode_t widest = 0;
  std::vector<uid_t> owners;
  // The group it is to be given, and whether it ever granted another group
  // anything.
  gid_t group = static_cast<gid_t>(-1);
  bool otherGroupGranted = false;

 private:
  void Look(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    widest |= st.st_mode & 07777;
    owners.push_back(st.st_uid);
    if (group != static_cast<gid_t>(-1) && st.st_gid != group && (st.st_mode & S_IRWXG) != 0)
      otherGroupGranted = true;
  }
};

}  // namespace

// Without unnamed files the file is made under its name at once: whatever
// stood there (a root file nobody renamed there, a root file's second name
// whose first went, nobody's link to a root file, a FIFO of root's) fails
// the making, and keeps its owner, mode and bytes.
TEST(OwnersFile, WithoutUnnamedFilesANameThatStandsIsNeverTaken) {
  NVTEST_NEEDS_ROOT();
  const std::string theirs = nvtest::NobodysTempFolder("of-stands");
  ASSERT_FALSE(theirs.empty());
  const std::string dir = theirs.substr(0, theirs.rfind('/'));
  auto roots = [&](const std::string& path) {
    return nvtest::WriteFile(path, "root's own") && ::chmod(path.c_str(), 0600) == 0;
  };
  const struct {
    const char* name;
    std::function<bool(const std::string& at, std::string& kept)> plant;
  } kCases[] = {
      {"a root file renamed there",
       [&](const std::string& at, std::string& kept) {
         kept = at;
         const std::string from = theirs + "/roots";
         return roots(from) && nvtest::AsNobody([&] { return ::rename(from.c_str(), at.c_str()) == 0; });
       }},
      {"a root file's second name whose first went",
       [&](const std::string& at, std::string& kept) {
         kept = at;
         const std::string first = dir + "/first";
         return roots(first) && ::link(first.c_str(), at.c_str()) == 0 && ::unlink(first.c_str()) == 0;
       }},
      {"nobody's link to a root file",
       [&](const std::string& at, std::string& kept) {
         kept = dir + "/target";
         return roots(kept) && nvtest::LinkAsNobody(kept, at);
       }},
      {"a FIFO of root's",
       [&](const std::string& at, std::string& kept) {
         kept = at;
         const std::string from = theirs + "/fifo";
         return ::mkfifo(from.c_str(), 0600) == 0 &&
                nvtest::AsNobody([&] { return ::rename(from.c_str(), at.c_str()) == 0; });
       }},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string name = "made" + std::to_string(n++);
    std::string kept;
    ASSERT_TRUE(c.plant(theirs + "/" + name, kept));
    const struct stat before = StatOf(kept);
    const std::string bytes = S_ISREG(before.st_mode) ? nvtest::ReadFile(kept) : std::string();
    {
      nvtest::FaultyFileSystem files;
      files.NoUnnamedFiles();
      EXPECT_EQ(Make(theirs, name, kNobody), -1);
      EXPECT_EQ(errno, EEXIST);
    }
    const struct stat after = StatOf(kept);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (S_ISREG(before.st_mode)) {
      EXPECT_EQ(nvtest::ReadFile(kept), bytes);
    }
  }
}

// While it is made, the file grants nobody anything its mode does not, and
// its group nothing before it is the group's; on a file system without
// unnamed files, where it has its name at once, the owner's file is the
// owner's from its first look, made by a process of its own or by root.
TEST(OwnersFile, WhileMadeItGrantsNoMoreThanItsModeAndIsItsOwners) {
  NVTEST_NEEDS_ROOT();
  const std::string theirs = nvtest::NobodysTempFolder("of-mode");
  ASSERT_FALSE(theirs.empty());
  const mode_t previous = ::umask(0);
  int n = 0;
  for (const bool unnamed : {true, false}) {
    for (const gid_t group : {static_cast<gid_t>(-1), static_cast<gid_t>(nvtest::kNobodyGid)}) {
      // Nobody's file made by nobody or by root, and root's own.
      for (const int maker : {0, 1, 2}) {
        const bool asOwner = maker == 1;
        const uid_t owner = maker == 2 ? 0 : kNobody;
        SCOPED_TRACE(std::string(unnamed ? "unnamed files" : "no unnamed files") +
                     (group == static_cast<gid_t>(-1) ? "" : ", the file's group given") +
                     (maker == 0 ? ", made by root for nobody" : maker == 1 ? ", made by nobody" : ", root's own"));
        const std::string name = "mode" + std::to_string(n++);
        const mode_t mode = group == static_cast<gid_t>(-1) ? 0600 : 0660;
        auto make = [&] {
          WatchedMaking files;
          files.NoUnnamedFiles(!unnamed);
          files.group = group;
          if (Make(theirs, name, owner, group, mode) != 0) return false;
          const struct stat made = StatOf(theirs + "/" + name);
          bool ownersFromTheStart = true;
          for (const uid_t seen : files.owners) ownersFromTheStart = ownersFromTheStart && seen == owner;
          return (files.widest & ~mode) == 0 && !files.otherGroupGranted && made.st_uid == owner &&
                 (made.st_mode & 07777) == mode && (unnamed || ownersFromTheStart);
        };
        EXPECT_TRUE(asOwner ? nvtest::AsNobody(make) : make());
      }
    }
  }
  ::umask(previous);
}

// Killed at each of its calls, on a file system without unnamed files, by
// root making it for nobody or by nobody making its own: the name holds
// nothing, or a file of nobody's that nobody may open to read and write. In
// a folder nobody may not write, where root makes it its own way, it may
// also hold an empty file of root's (which root clears), never granting
// more than the file's mode.
TEST(OwnersFile, AKillAtAnyCallLeavesNothingOrAFileItsOwnerUses) {
  NVTEST_NEEDS_ROOT();
  const std::string theirs = nvtest::NobodysTempFolder("of-kill");
  ASSERT_FALSE(theirs.empty());
  const std::string dir = theirs.substr(0, theirs.rfind('/'));
  const struct {
    const char* name;
    std::string folder;
    bool asOwner;
  } kCases[] = {
      {"made by root", theirs, false},
      {"made by the owner", theirs, true},
      {"made by root in a folder the owner may not write", dir, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.folder + "/made";
    int finished = -1;
    for (int nth = 1; finished != 0 && nth < 40; ++nth) {
      SCOPED_TRACE("killed at " + std::to_string(nth));
      ::unlink(path.c_str());
      auto make = [&] { Make(c.folder, "made", kNobody); };
      finished = c.asOwner
                     ? (nvtest::AsNobody([&] { return nvtest::RunKilledAt(nth, make, false, false) == 1; }) ? 1 : 0)
                     : nvtest::RunKilledAt(nth, make, false, false);
      ASSERT_GE(finished, 0);
      const struct stat left = StatOf(path);
      if (left.st_ino == 0) continue;
      if (c.folder == dir && left.st_uid == 0) {
        EXPECT_EQ(left.st_size, 0);
        EXPECT_EQ(left.st_mode & 07777 & ~0600u, 0u);
        continue;
      }
      EXPECT_EQ(left.st_uid, kNobody);
      EXPECT_TRUE(nvtest::AsNobody([&] {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        return fd >= 0 && ::close(fd) == 0;
      }));
    }
    EXPECT_EQ(finished, 0);
    ::unlink(path.c_str());
  }
}

namespace {

// The fourth field (the file-system id) of a line "Uid:" or "Gid:" of this
// thread's status; -1 when it cannot be read.
long FileSystemId(const char* line) {
  const std::string status = nvtest::ReadFile("/proc/thread-self/status");
  const size_t at = status.find(std::string("\n") + line);
  if (at == std::string::npos) return -1;
  long ids[4] = {-1, -1, -1, -1};
  std::sscanf(status.c_str() + at + 1 + std::strlen(line), "%ld %ld %ld %ld", &ids[0], &ids[1], &ids[2], &ids[3]);
  return ids[3];
}

}  // namespace

// Root that makes another user's file as that user (on a file system without
// unnamed files) lends its thread's file-system identity for that one open:
// whichever way the making went (as the owner; root's own way in a folder
// the owner may not write; a name that stands, either way), the thread's
// file-system uid and gid are root's afterwards, and the next file root's
// thread makes of its own is root's and of root's group.
TEST(OwnersFile, RootsThreadGetsItsOwnIdentityBackOnEveryPath) {
  NVTEST_NEEDS_ROOT();
  const std::string theirs = nvtest::NobodysTempFolder("of-identity");
  ASSERT_FALSE(theirs.empty());
  const std::string dir = theirs.substr(0, theirs.rfind('/'));
  const struct {
    const char* name;
    std::string folder;
    bool stands;  // the name is taken already
    int result;   // 0, or the errno
  } kCases[] = {
      {"as the owner, in its folder", theirs, false, 0},
      {"root's own way, in a folder the owner may not write", dir, false, 0},
      {"a name that stands, in the owner's folder", theirs, true, EEXIST},
      {"a name that stands, in a folder the owner may not write", dir, true, EEXIST},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string name = "id" + std::to_string(n);
    const std::string own = dir + "/roots" + std::to_string(n++);
    if (c.stands) {
      ASSERT_TRUE(nvtest::WriteFile(c.folder + "/" + name, ""));
    }
    // On a thread of its own: a thread left with another's identity would
    // taint what the test itself makes next.
    int result = -1;
    long uid = -1, gid = -1;
    struct stat made {};
    std::thread([&] {
      nvtest::FaultyFileSystem files;
      files.NoUnnamedFiles();
      result = Make(c.folder, name, kNobody, nvtest::kNobodyGid, 0660) == 0 ? 0 : errno;
      uid = FileSystemId("Uid:");
      gid = FileSystemId("Gid:");
      const int fd = ::open(own.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) {
        ::fstat(fd, &made);
        ::close(fd);
      }
    }).join();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(uid, 0);
    EXPECT_EQ(gid, 0);
    EXPECT_EQ(made.st_uid, 0u);
    EXPECT_EQ(made.st_gid, 0u);
    if (!c.stands) {
      const struct stat theirsMade = StatOf(c.folder + "/" + name);
      EXPECT_EQ(theirsMade.st_uid, kNobody);
      EXPECT_EQ(theirsMade.st_gid, nvtest::kNobodyGid);
      EXPECT_EQ(theirsMade.st_mode & 07777, 0660u);
    }
  }
}

namespace {

// Each look at the file being made, after its open: its owner and mode.
class EveryLook : public nvtest::FaultyFileSystem {
 public:
  int Chown(int fd, uid_t owner, gid_t group) override {
    Look(fd);
    return FaultyFileSystem::Chown(fd, owner, group);
  }
  int Chmod(int fd, mode_t mode) override {
    Look(fd);
    return FaultyFileSystem::Chmod(fd, mode);
  }
  int Stat(int fd, struct stat* status) override {
    Look(fd);
    return FaultyFileSystem::Stat(fd, status);
  }
  struct Seen {
    uid_t owner;
    mode_t mode;
  };
  std::vector<Seen> seen;

 private:
  void Look(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0) seen.push_back({st.st_uid, st.st_mode & 07777});
  }
};

}  // namespace

// On a file system without unnamed files, in a folder the owner may not
// write, root makes the owner's file its own way: it is made all the same,
// as root's with no rights at all, given its mode while it is root's and
// only then given to its owner, so that the owner never has it without the
// rights its mode gives.
TEST(OwnersFile, InAFolderTheOwnerMayNotWriteRootMakesItAsItsOwnWithNoRightsFirst) {
  NVTEST_NEEDS_ROOT();
  const std::string theirs = nvtest::NobodysTempFolder("of-roots-way");
  ASSERT_FALSE(theirs.empty());
  const std::string dir = theirs.substr(0, theirs.rfind('/'));
  int n = 0;
  for (const gid_t group : {static_cast<gid_t>(-1), static_cast<gid_t>(nvtest::kNobodyGid)}) {
    SCOPED_TRACE(group == static_cast<gid_t>(-1) ? "its group kept" : "the file's group given");
    const std::string name = "way" + std::to_string(n++);
    const mode_t mode = group == static_cast<gid_t>(-1) ? 0600 : 0660;
    EveryLook files;
    files.NoUnnamedFiles();
    ASSERT_EQ(Make(dir, name, kNobody, group, mode), 0) << std::strerror(errno);
    const struct stat made = StatOf(dir + "/" + name);
    EXPECT_EQ(made.st_uid, kNobody);
    EXPECT_EQ(made.st_mode & 07777, mode);
    if (group != static_cast<gid_t>(-1)) {
      EXPECT_EQ(made.st_gid, group);
    }
    ASSERT_FALSE(files.seen.empty());
    EXPECT_EQ(files.seen.front().owner, 0u);
    EXPECT_EQ(files.seen.front().mode, 0u);
    for (const auto& seen : files.seen) {
      EXPECT_EQ(seen.mode & ~mode, 0u);
      if (seen.owner == kNobody) {
        EXPECT_EQ(seen.mode & S_IRWXU, static_cast<mode_t>(S_IRUSR | S_IWUSR));
      }
    }
  }
}
