#include "platform/WriterLock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace plat {
namespace {

constexpr char kSuffix[] = ".lck";
constexpr size_t kSuffixSize = sizeof kSuffix - 1;

bool IsLockName(const char* name, size_t size) {
  return size > kSuffixSize && std::char_traits<char>::compare(name + size - kSuffixSize, kSuffix, kSuffixSize) == 0;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

int FlockNow(int fd, int op) {
  int rc;
  do {
    rc = ::flock(fd, op | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// Whether `name` in `folder` still names the file `held`.
bool Named(int folder, const std::string& name, const struct stat& held) {
  struct stat now {};
  return ::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, held);
}

bool Missing(int folder, const std::string& name) {
  struct stat st {};
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

// The mode of the lock file of `file` (null: none yet): read and write for
// the owner, and for the group or others only where the file lets them write.
mode_t LockMode(const struct stat* file) {
  mode_t mode = S_IRUSR | S_IWUSR;
  if (file && (file->st_mode & S_IWGRP)) mode |= S_IRGRP | S_IWGRP;
  if (file && (file->st_mode & S_IWOTH)) mode |= S_IROTH | S_IWOTH;
  return mode;
}

// Whether a lock file found under the name may be used for `file`: only one
// that no one opens but those who may write the file.
WriterLock::Refusal Judge(const struct stat& lock, const struct stat* file) {
  using Refusal = WriterLock::Refusal;
  if (!S_ISREG(lock.st_mode)) return Refusal::kNotRegular;
  if (lock.st_nlink != 1) return Refusal::kSecondName;
  if (lock.st_uid != (file ? file->st_uid : ::geteuid())) return Refusal::kOwner;
  const mode_t opens = lock.st_mode & 0066;
  if ((opens & ~LockMode(file)) != 0) return Refusal::kTooOpen;
  // Its group's members may open it only when they are the file's group.
  if ((opens & 0060) != 0 && lock.st_gid != file->st_gid) return Refusal::kTooOpen;
  return Refusal::kNone;
}

// Gives a lock file just made (`held` its status, updated here) the owner
// and mode of a lock of `file`, through its descriptor. A group it may not be
// given gets nothing. False, with errno, when it cannot be the owner's.
bool Prepare(int fd, struct stat& held, const struct stat* file) {
  mode_t mode = LockMode(file);
  const uid_t owner = file ? file->st_uid : held.st_uid;
  gid_t group = (mode & 0060) != 0 ? file->st_gid : held.st_gid;
  if (owner != held.st_uid || group != held.st_gid) {
    if (::fchown(fd, owner != held.st_uid ? owner : static_cast<uid_t>(-1),
                 group != held.st_gid ? group : static_cast<gid_t>(-1)) != 0) {
      if (owner != held.st_uid) return false;
      mode &= ~static_cast<mode_t>(0060);
      group = held.st_gid;
    }
    held.st_uid = owner;
    held.st_gid = group;
  }
  if ((held.st_mode & ~S_IFMT) != mode) {
    if (::fchmod(fd, mode) != 0) return false;
    held.st_mode = (held.st_mode & S_IFMT) | mode;
  }
  return true;
}

// Removes the lock file `name` of a list that is gone, left by a killed
// holder: only an empty file of ours with one name that no one holds and
// that no list's files stand beside (a list may itself be named so).
void ClearLeftover(int folder, const std::string& name, uid_t me) {
  struct stat seen {};
  if (::fstatat(folder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode) ||
      seen.st_uid != me || seen.st_size != 0)
    return;
  // Beside a list that stands it is most likely held: it is not even opened.
  const std::string list = name.substr(0, name.size() - kSuffixSize);
  if (!Missing(folder, list) || !Missing(folder, name + ".idx") || !Missing(folder, name + kSuffix)) return;
  const int fd = Files().OpenAt(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) return;
  // Its list is looked for again once it is held: one made meanwhile keeps it.
  struct stat held {};
  if (::fstat(fd, &held) == 0 && SameFile(held, seen) && held.st_nlink == 1 && FlockNow(fd, LOCK_EX) == 0 &&
      Missing(folder, list) && Named(folder, name, held))
    Files().RemoveAt(folder, name, 0);
  ::close(fd);
}

// Clears the lock files of lists that are gone in `folder`, where no one but
// us (or root) could have put or renamed anything under their names: a folder
// of ours or root's that others may not write, or a sticky one, where a file
// of ours is ours to rename. One pass over the names; only those of lock
// files are looked at.
void SweepLeftovers(int folder, const std::string& own) {
  struct stat st {};
  if (::fstat(folder, &st) != 0) return;
  const uid_t me = ::geteuid();
  const bool closed = (st.st_uid == me || st.st_uid == 0) && (st.st_mode & 0022) == 0;
  if (!closed && (st.st_mode & S_ISVTX) == 0) return;
  const int dir = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  std::vector<std::string> found;
  alignas(struct dirent64) char buffer[8192];
  for (;;) {
    const ssize_t n = ::getdents64(dir, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
      const size_t size = std::char_traits<char>::length(entry->d_name);
      if (IsLockName(entry->d_name, size) && own.compare(entry->d_name) != 0) found.emplace_back(entry->d_name, size);
    }
  }
  ::close(dir);
  for (const std::string& name : found) ClearLeftover(folder, name, me);
}

}  // namespace

const char* WriterLock::RefusalWords(Refusal refusal) {
  switch (refusal) {
    case Refusal::kNone: return "";
    case Refusal::kLink: return "is a link";
    case Refusal::kNotRegular: return "is not a regular file";
    case Refusal::kSecondName: return "has more than one name";
    case Refusal::kOwner: return "belongs to another user than the list's owner";
    case Refusal::kTooOpen: return "may be opened by users who may not write the list";
  }
  return "";
}

Result WriterLock::Lock(const std::string& path, Mode mode, bool& anotherUser, int file) {
  Unlock();
  anotherUser = false;
  refused_ = Refusal::kNone;
  const size_t slash = path.rfind('/');
  const std::string folderPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  if (leaf.empty()) {
    errno = EISDIR;
    return ResultFromErrno(EISDIR);
  }
  const std::string name = leaf + kSuffix;
  const int folder = ::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return ResultFromErrno(errno);
  // The file's owner and mode say who may hold its lock.
  struct stat fileStatus {};
  const bool looked = file >= 0 ? ::fstat(file, &fileStatus) == 0
                                : ::fstatat(folder, leaf.c_str(), &fileStatus, AT_SYMLINK_NOFOLLOW) == 0;
  const struct stat* found = looked && S_ISREG(fileStatus.st_mode) ? &fileStatus : nullptr;
  const uid_t me = ::geteuid();
  const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int error = EWOULDBLOCK;  // made and removed again under us each time: as good as held
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    bool made = false;
    int fd = Files().OpenAt(folder, name, flags, 0);
    if (fd < 0 && errno == ENOENT) {
      // A lock of another user's file is made only by root, for its owner.
      if (found && found->st_uid != me && me != 0) {
        error = EACCES;
        break;
      }
      fd = Files().OpenAt(folder, name, flags | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
      if (fd < 0 && errno == EEXIST) continue;
      made = fd >= 0;
    }
    if (fd < 0) {
      error = errno;
      // A link, or a socket, under the name is no lock file.
      if (error == ELOOP || error == ENXIO) {
        refused_ = error == ELOOP ? Refusal::kLink : Refusal::kNotRegular;
        error = EACCES;
      }
      break;
    }
    struct stat held {};
    if (::fstat(fd, &held) != 0) {
      error = errno;
      ::close(fd);
      break;
    }
    if (made && !Prepare(fd, held, found)) {
      error = errno;
      if (Named(folder, name, held)) Files().RemoveAt(folder, name, 0);
      ::close(fd);
      break;
    }
    if (!made && (refused_ = Judge(held, found)) != Refusal::kNone) {
      ::close(fd);
      error = EACCES;
      break;
    }
    if (FlockNow(fd, mode == Mode::Exclusive ? LOCK_EX : LOCK_SH) != 0) {
      error = errno;
      ::close(fd);
      // Only our own user's processes (and root) can open a lock file of
      // ours that grants nothing to others: one of them holds it.
      if (error == EWOULDBLOCK) anotherUser = held.st_uid != me || (held.st_mode & 0077) != 0;
      break;
    }
    // Its last holder removed it meanwhile, or it was renamed: the name's
    // file is taken anew.
    if (!Named(folder, name, held)) {
      ::close(fd);
      continue;
    }
    folder_ = folder;
    fd_ = fd;
    name_ = name;
    device_ = held.st_dev;
    inode_ = held.st_ino;
    if (made && mode == Mode::Exclusive) SweepLeftovers(folder, name);
    return kSuccess;
  }
  ::close(folder);
  errno = error;
  return error == EWOULDBLOCK || error == EACCES || error == EPERM ? kAccessDenied : ResultFromErrno(error);
}

void WriterLock::Unlock() {
  if (fd_ >= 0) {
    // The last holder, alone on the file, removes the name while it still
    // names the file: a taker that opened the file meanwhile finds the name
    // gone once it holds it, and takes the name anew.
    struct stat named {};
    if (FlockNow(fd_, LOCK_EX) == 0 && ::fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == device_ && named.st_ino == inode_)
      Files().RemoveAt(folder_, name_, 0);
    ::close(fd_);
    fd_ = -1;
  }
  if (folder_ >= 0) ::close(folder_);
  folder_ = -1;
  name_.clear();
}

}  // namespace plat
