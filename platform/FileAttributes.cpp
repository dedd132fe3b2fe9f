#include "platform/FileAttributes.h"

#include <fcntl.h>
#include <pwd.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Runtime.h"

namespace plat {
namespace {

constexpr const char* kAttrName = "user.norvane.attrib";
constexpr uint32_t kStoredBits = kAttrHidden | kAttrSystem;

uint32_t StoredBits(const std::string& path) {
  char buf[16] = {};
  ssize_t n = ::getxattr(path.c_str(), kAttrName, buf, sizeof buf - 1);
  if (n <= 0) return 0;
  return static_cast<uint32_t>(std::strtoul(buf, nullptr, 10)) & kStoredBits;
}

std::string BaseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

Result FileAttributes::Get(const std::string& path, uint32_t& attributes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return ResultFromErrno(errno);
  uint32_t a = StoredBits(path);
  if (!(st.st_mode & S_IWUSR)) a |= kAttrReadOnly;
  if (S_ISDIR(st.st_mode)) a |= kAttrDirectory;
  std::string base = BaseName(path);
  if (base.size() > 1 && base[0] == '.' && base != "..") a |= kAttrHidden;
  attributes = a ? a : kAttrNormal;
  return kSuccess;
}

Result FileAttributes::Set(const std::string& path, uint32_t attributes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return ResultFromErrno(errno);
  // The permission bits alone: a set-uid, set-gid or sticky bit is never
  // carried into the new mode.
  mode_t mode = st.st_mode & 0777;
  mode_t wanted = (attributes & kAttrReadOnly)
                      ? (mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH))
                      : (mode | S_IWUSR);
  uint32_t stored = attributes & kStoredBits;
  if (stored != StoredBits(path)) {
    if (stored == 0) {
      if (::removexattr(path.c_str(), kAttrName) != 0 && errno != ENODATA)
        return ResultFromErrno(errno);
    } else {
      std::string v = std::to_string(stored);
      if (::setxattr(path.c_str(), kAttrName, v.data(), v.size(), 0) != 0)
        return ResultFromErrno(errno);
    }
  }
  if (wanted != mode && ::chmod(path.c_str(), wanted) != 0) return ResultFromErrno(errno);
  return kSuccess;
}

Result FileAttributes::SetModifiedTime(const std::string& path, int64_t secondsSinceEpoch) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(secondsSinceEpoch);
  times[1].tv_nsec = 0;
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return ResultFromErrno(errno);
  return kSuccess;
}

Result FileAttributes::GetOfFile(int fd, uint32_t& attributes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return ResultFromErrno(errno);
  char buf[16] = {};
  const ssize_t n = ::fgetxattr(fd, kAttrName, buf, sizeof buf - 1);
  uint32_t a = n > 0 ? static_cast<uint32_t>(std::strtoul(buf, nullptr, 10)) & kStoredBits : 0;
  if (!(st.st_mode & S_IWUSR)) a |= kAttrReadOnly;
  if (S_ISDIR(st.st_mode)) a |= kAttrDirectory;
  attributes = a ? a : kAttrNormal;
  return kSuccess;
}

Result FileAttributes::SetOnFile(int fd, uint32_t attributes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return ResultFromErrno(errno);
  const mode_t mode = st.st_mode & 0777;  // as in Set: no set-id bit is carried
  const mode_t wanted = (attributes & kAttrReadOnly)
                            ? (mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH))
                            : (mode | S_IWUSR);
  const uint32_t stored = attributes & kStoredBits;
  char buf[16] = {};
  const ssize_t n = ::fgetxattr(fd, kAttrName, buf, sizeof buf - 1);
  const uint32_t had =
      n > 0 ? static_cast<uint32_t>(std::strtoul(buf, nullptr, 10)) & kStoredBits : 0;
  if (stored != had) {
    if (stored == 0) {
      if (::fremovexattr(fd, kAttrName) != 0 && errno != ENODATA) return ResultFromErrno(errno);
    } else {
      const std::string v = std::to_string(stored);
      if (::fsetxattr(fd, kAttrName, v.data(), v.size(), 0) != 0) return ResultFromErrno(errno);
    }
  }
  if (wanted != mode && ::fchmod(fd, wanted) != 0) return ResultFromErrno(errno);
  return kSuccess;
}

Result FileAttributes::SetModifiedTimeOnFile(int fd, int64_t secondsSinceEpoch) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(secondsSinceEpoch);
  times[1].tv_nsec = 0;
  if (::futimens(fd, times) != 0) return ResultFromErrno(errno);
  return kSuccess;
}

DriveKind FileAttributes::KindOf(const std::string& path) {
  std::string p = path.empty() ? "/" : path;
  struct statfs fs {};
  while (::statfs(p.c_str(), &fs) != 0) {
    size_t slash = p.rfind('/');
    if (slash == std::string::npos || p == "/") return DriveKind::Unknown;
    p = slash == 0 ? "/" : p.substr(0, slash);
  }
  switch (static_cast<unsigned long>(fs.f_type)) {
    case ISOFS_SUPER_MAGIC:
    case 0x15013346UL:  // udf
      return DriveKind::CdRom;
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case 0xFF534D42UL:  // cifs
    case 0xFE534D42UL:  // smb3
    case 0x65735546UL:  // fuse (sshfs and friends)
      return DriveKind::Remote;
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
      return DriveKind::RamDisk;
    default:
      return DriveKind::Fixed;
  }
}

Result FileAttributes::RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
    return ResultFromErrno(errno);
  return kSuccess;
}

namespace {

// Opens the folder `name` of the open folder `parent`, made 0700 when
// missing: only a real folder of ours that no other user may enter will do.
int PrivateFolderAt(int parent, const char* name) {
  if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return -1;
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)) {
    ::close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

// The path of the user's folder of lock files, made when missing; empty
// when the user has none. Its place follows from the user, not from the
// session ($XDG_RUNTIME_DIR is set for a login and not for a service of the
// same user): ".norvane-run/filelock" in the user's home ($HOME, else the one
// the user database names), when no other user may write in it.
std::string UserLockFolder() {
  if (!Folders::Root().empty()) {
    std::string path;
    return Runtime::UserSubFolder("filelock", path) == kSuccess ? path : std::string();
  }
  std::string home;
  if (const char* env = std::getenv("HOME"); env && env[0] == '/') {
    home = env;
  } else {
    passwd entry {};
    passwd* found = nullptr;
    std::vector<char> buffer(4096);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || found->pw_dir[0] != '/')
      return std::string();
    home = found->pw_dir;
  }
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  const int homeFd = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (homeFd < 0) return std::string();
  struct stat st {};
  const bool usable = ::fstat(homeFd, &st) == 0 && (st.st_uid == ::geteuid() || st.st_uid == 0) &&
                      (st.st_mode & 022) == 0;
  const int run = usable ? PrivateFolderAt(homeFd, ".norvane-run") : -1;
  ::close(homeFd);
  if (run < 0) return std::string();
  const int locks = PrivateFolderAt(run, "filelock");
  ::close(run);
  if (locks < 0) return std::string();
  ::close(locks);
  return (home == "/" ? std::string() : home) + "/.norvane-run/filelock";
}

}  // namespace

Result UserFileLock::Lock(dev_t device, ino_t inode, bool exclusive) {
  Unlock();
  const std::string folder = UserLockFolder();
  if (folder.empty()) return kPathNotFound;
  const std::string path = folder + "/" + std::to_string(static_cast<unsigned long long>(device)) +
                           "-" + std::to_string(static_cast<unsigned long long>(inode));
  // The folder is ours alone: what stands under the name is a lock file of
  // ours, or was removed by its last holder since we opened it.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return ResultFromErrno(errno);
    int rc;
    do {
      rc = ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      const int err = errno;
      ::close(fd);
      errno = err;
      return err == EWOULDBLOCK ? kAccessDenied : ResultFromErrno(err);
    }
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      fd_ = fd;
      path_ = path;
      return kSuccess;
    }
    ::close(fd);
  }
  // Removed and made again under us each time: as good as held.
  errno = EWOULDBLOCK;
  return kAccessDenied;
}

void UserFileLock::Unlock() {
  if (fd_ < 0) return;
  // The last holder removes the name, while nobody else can hold the file:
  // a taker that opened it meanwhile finds it gone and takes the name anew.
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

FileLock::~FileLock() { Unlock(); }

namespace {

// Opens a file as FileLock does: a writer that may only read it gets it for
// reading, the caller deciding what that means.
int OpenForLock(const std::string& path, FileLock::Mode mode, bool create, int extraFlags) {
  const int flags = O_CLOEXEC | (mode == FileLock::Mode::Exclusive ? O_RDWR : O_RDONLY) |
                    (create ? O_CREAT : 0) | extraFlags;
  // Through the file seam: the tests see (and may kill at) each attempt.
  FileSystem& files = Files();
  int fd = files.Open(path, flags, 0600);
  if (fd < 0 && mode == FileLock::Mode::Exclusive && errno == EACCES) {
    fd = files.Open(path, O_CLOEXEC | O_RDONLY | extraFlags, 0);
    // The first refusal is the reason, not the missing file it hid.
    if (fd < 0) errno = EACCES;
  }
  return fd;
}

int FlockNow(int fd, FileLock::Mode mode, bool wait) {
  const int op = (mode == FileLock::Mode::Exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
  int rc;
  do {
    rc = ::flock(fd, op);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

Result FileLock::Lock(const std::string& path, Mode mode, bool wait, bool create, int extraFlags) {
  Unlock();
  const int fd = OpenForLock(path, mode, create, extraFlags);
  if (fd < 0) return ResultFromErrno(errno);
  if (FlockNow(fd, mode, wait) != 0) {
    int err = errno;
    Files().Close(fd);
    errno = err;
    return err == EWOULDBLOCK ? kAccessDenied : ResultFromErrno(err);
  }
  fd_ = fd;
  return kSuccess;
}

Result FileLock::HoldAmongOwn(int fd, const struct stat& st, Mode mode, UserFileLock& own, bool& anotherUser) {
  anotherUser = false;
  // Only a regular file is a list's; anything else is refused by the caller
  // without a lock file being made for it.
  bool ownHeld = false;
  if (S_ISREG(st.st_mode)) {
    const Result taken = own.Lock(st.st_dev, st.st_ino, mode == Mode::Exclusive);
    if (taken == kSuccess) {
      ownHeld = true;
    } else if (taken == kAccessDenied) {
      errno = EWOULDBLOCK;  // one of our user's: the caller may wait
      return kAccessDenied;
    }
  }
  if (FlockNow(fd, mode, false) != 0) {
    const int err = errno;
    // Our user's holders hold the user's lock, which we got: whoever holds
    // the file's lock is another user's, and keeps nothing of ours from us.
    if (err == EWOULDBLOCK && st.st_uid == ::geteuid() && ownHeld) return kSuccess;
    anotherUser = err == EWOULDBLOCK && st.st_uid != ::geteuid();
    own.Unlock();
    errno = err;
    return err == EWOULDBLOCK ? kAccessDenied : ResultFromErrno(err);
  }
  return kSuccess;
}

Result FileLock::LockAmongOwn(const std::string& path, Mode mode, bool create, int extraFlags,
                              bool& anotherUser) {
  Unlock();
  anotherUser = false;
  const int fd = OpenForLock(path, mode, create, extraFlags);
  if (fd < 0) {
    const int err = errno;
    // A lease fails a non-blocking open at once. Only a file's owner (or one
    // with the capability, which our user's writers do not use) takes one.
    // The name is judged as the open took it: not through a link it refused.
    if (err == EWOULDBLOCK) {
      struct stat st {};
      const int looked = (extraFlags & O_NOFOLLOW) ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
      anotherUser = looked != 0 || st.st_uid != ::geteuid();
      errno = err;
      return kAccessDenied;
    }
    errno = err;
    return ResultFromErrno(err);
  }
  struct stat st {};
  const Result held = ::fstat(fd, &st) != 0 ? ResultFromErrno(errno) : HoldAmongOwn(fd, st, mode, own_, anotherUser);
  if (held != kSuccess) {
    const int err = errno;
    Files().Close(fd);
    errno = err;
    return held;
  }
  fd_ = fd;
  return kSuccess;
}

void FileLock::Unlock() {
  if (fd_ >= 0) {
    Files().Close(fd_);
    fd_ = -1;
  }
  own_.Unlock();
}

}  // namespace plat
