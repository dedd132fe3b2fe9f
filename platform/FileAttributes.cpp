/*
 * Keeps Windows attributes in the mode bits and one extended attribute, and locks whole files with
 * flock. The calls by path and those by descriptor follow the same steps and share the stored
 * format, so a change to one belongs in the other too. The attribute calls go straight to the
 * system, while FileLock opens and closes its file through Files(). A FileLock owns one
 * descriptor, and its lock lasts as long as that stays open. System errors leave through
 * ResultFromErrno, except a lock held elsewhere, which Lock reports as kAccessDenied.
 */
#include "platform/FileAttributes.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/FileSystem.h"

namespace plat {
namespace {

constexpr const char* kAttrName = "user.norvane.attrib";
// Masks both what is written and what is read back, so other bits found in the attribute are
// ignored.
constexpr uint32_t kStoredBits = kAttrHidden | kAttrSystem;

// The value is decimal text: "6" is hidden (2) plus system (4). One byte of the buffer stays zero
// to end the string for strtoul. A missing, unreadable or longer value counts as no bits.
uint32_t StoredBits(const std::string& path) {
  char buf[16] = {};
  ssize_t n = ::getxattr(path.c_str(), kAttrName, buf, sizeof buf - 1);
  if (n <= 0) return 0;
  return static_cast<uint32_t>(std::strtoul(buf, nullptr, 10)) & kStoredBits;
}

// Final slashes go first, so "/a/.cfg/" gives ".cfg". "/" gives an empty name, which the length
// test in Get lets pass as not hidden.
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
  // Normal stands only where no other bit does: a writable folder ".cfg" gives 0x10 | 0x02 = 0x12.
  // On failure the caller's value is left untouched.
  attributes = a ? a : kAttrNormal;
  return kSuccess;
}

Result FileAttributes::Set(const std::string& path, uint32_t attributes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return ResultFromErrno(errno);
  // The permission bits alone: a set-uid, set-gid or sticky bit is never
  // carried into the new mode.
  mode_t mode = st.st_mode & 0777;
  // Read-only takes away all three write bits, but clearing it gives back only the owner's: 0664
  // becomes 0444 and then 0644.
  mode_t wanted = (attributes & kAttrReadOnly)
                      ? (mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH))
                      : (mode | S_IWUSR);
  uint32_t stored = attributes & kStoredBits;
  // Comparing first lets a file system without user attributes pass when neither bit is asked for:
  // the read gives 0 and nothing is written. The attribute comes before the chmod, because writing
  // it needs the write permission that the chmod may take away.
  if (stored != StoredBits(path)) {
    if (stored == 0) {
      // ENODATA means the attribute is already gone, which is the state wanted.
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
  // The same decoding as in StoredBits, on the descriptor.
  uint32_t a = n > 0 ? static_cast<uint32_t>(std::strtoul(buf, nullptr, 10)) & kStoredBits : 0;
  if (!(st.st_mode & S_IWUSR)) a |= kAttrReadOnly;
  if (S_ISDIR(st.st_mode)) a |= kAttrDirectory;
  attributes = a ? a : kAttrNormal;
  return kSuccess;
}

// Needs a descriptor opened for real use: the kernel refuses attribute and mode changes through an
// O_PATH one.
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
  // Climbs one folder for each failure: "/mnt/a/b", "/mnt/a", "/mnt", "/". The test for "/" ends
  // the loop, since the parent of "/" would be "/" again. A relative path that runs out of slashes
  // gives Unknown.
  while (::statfs(p.c_str(), &fs) != 0) {
    size_t slash = p.rfind('/');
    if (slash == std::string::npos || p == "/") return DriveKind::Unknown;
    p = slash == 0 ? "/" : p.substr(0, slash);
  }
  // f_type may be signed, and the larger constants below would not match a negative value.
  // Removable is never returned here; that needs the device lookup of ListDrives.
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
  // The kernel checks and renames in one step, so no other process can create the target in
  // between.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
    return ResultFromErrno(errno);
  return kSuccess;
}

FileLock::~FileLock() { Unlock(); }

namespace {

// Opens a file as FileLock does: a writer that may only read it gets it for
// reading, the caller deciding what that means.
int OpenForLock(const std::string& path, FileLock::Mode mode, bool create, int extraFlags) {
  // Exclusive asks for write access because on NFS an exclusive flock needs a descriptor open for
  // writing.
  const int flags = O_CLOEXEC | (mode == FileLock::Mode::Exclusive ? O_RDWR : O_RDONLY) |
                    (create ? O_CREAT : 0) | extraFlags;
  // Through the file seam: the tests see (and may kill at) each attempt.
  FileSystem& files = Files();
  int fd = files.Open(path, flags, 0600);
  if (fd < 0 && mode == FileLock::Mode::Exclusive && errno == EACCES) {
    // Without O_CREAT: this try is for a file that exists but may only be read.
    fd = files.Open(path, O_CLOEXEC | O_RDONLY | extraFlags, 0);
    // The first refusal is the reason, not the missing file it hid.
    if (fd < 0) errno = EACCES;
  }
  return fd;
}

// A signal that interrupts the wait starts it again; with LOCK_NB a held lock comes back at once
// as EWOULDBLOCK.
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
  // A flock belongs to the opened file, not the process: locking the same file again with the old
  // descriptor still open could wait on itself. A failed Lock therefore leaves the object
  // unlocked.
  Unlock();
  const int fd = OpenForLock(path, mode, create, extraFlags);
  if (fd < 0) return ResultFromErrno(errno);
  if (FlockNow(fd, mode, wait) != 0) {
    // Saved because the close may overwrite errno, which callers read after a failure.
    int err = errno;
    Files().Close(fd);
    errno = err;
    return err == EWOULDBLOCK ? kAccessDenied : ResultFromErrno(err);
  }
  fd_ = fd;
  return kSuccess;
}

void FileLock::Unlock() {
  if (fd_ >= 0) {
    // Closing drops the lock once no copy of the descriptor is left; a forked child holds one
    // until it closes it or runs exec.
    Files().Close(fd_);
    fd_ = -1;
  }
}

}  // namespace plat
