#include "platform/WriterLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>

#include "platform/FileSystem.h"
#include "platform/OwnersFile.h"

namespace plat {
namespace {

constexpr char kSuffix[] = ".lck";

// The bytes of the lock file whose byte-range locks are the marks: a writer
// waits for its turn; a holder is letting go.
constexpr off_t kWaitingByte = 0;
constexpr off_t kLettingGoByte = 1;

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The folder of the name `path` and its last part (empty for a name ending in "/").
void Split(const std::string& path, std::string& folder, std::string& leaf) {
  const size_t slash = path.rfind('/');
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  leaf = slash == std::string::npos ? path : path.substr(slash + 1);
}

int FlockNow(int fd, int op) {
  int rc;
  do {
    rc = ::flock(fd, op | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// A byte-range lock of `type` on the one byte `byte`.
struct flock OnByte(short type, off_t byte) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = byte;
  range.l_len = 1;
  return range;
}

// Puts the mark `byte` (a shared lock on that byte, which many may hold).
bool SetMark(int fd, off_t byte) {
  struct flock mark = OnByte(F_RDLCK, byte);
  return ::fcntl(fd, F_OFD_SETLK, &mark) == 0;
}

// What another open of the lock file holds on the byte `byte`: F_RDLCK for
// a mark, F_WRLCK for a holder removing the file, or F_UNLCK.
short HeldOn(int fd, off_t byte) {
  struct flock probe = OnByte(F_WRLCK, byte);
  return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 ? probe.l_type : static_cast<short>(F_UNLCK);
}

bool Marked(int fd, off_t byte) { return HeldOn(fd, byte) != F_UNLCK; }

// The last holder's right to remove the lock file: the byte of the waiting
// writers' marks, taken alone. It is refused while a writer waits, and while
// it is held no writer can mark that it waits: a writer's mark and the
// file's removal never both happen.
bool TakeRemoval(int fd) {
  struct flock removal = OnByte(F_WRLCK, kWaitingByte);
  return ::fcntl(fd, F_OFD_SETLK, &removal) == 0;
}

// A moment for the lock's other takers to finish: a millisecond, doubling
// up to 32.
void PauseBeforeTry(int tries) {
  const long ms = 1L << std::min(tries, 5);
  struct timespec pause {
    0, ms * 1000000L
  };
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// Whether `name` in `folder` still names the file `held`.
bool Named(int folder, const std::string& name, const struct stat& held) {
  struct stat now {};
  return ::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, held);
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
  // Bytes in it keep no one out: our writers never write any, but any of
  // the file's writers may have (a mark kept it for a writer, and one wrote
  // into it then). It is used as it is and never removed (LockIn).
  return Refusal::kNone;
}

// Whether `mode` is one our writers give a lock file that its owner's group
// or others may open (LockMode for some mode of the file).
bool OpenedByOthersAsOursAre(mode_t mode) {
  const mode_t rights = mode & 07777;
  return rights == (S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP) || rights == (S_IRUSR | S_IWUSR | S_IROTH | S_IWOTH) ||
         rights == (S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH);
}

// Whether a lock file refused for `file` is one our own writers could have
// left so, which this process may clear: a file with one name, refused only
// for its owner or its rights, that is root's (a root writer killed before
// the file was its owner's, or one without the right to give it) or the
// file's owner's (made for an earlier mode or group of the file); and this
// process is root or the lock file's owner. No other user could have made
// such a file, so it is no one else's. It is empty, save one of the file's
// owner with a mode our writers give, made for an earlier mode of the file:
// those that mode let open it, users who may now only read the file among
// them, may have written into it, and their bytes must not keep the file's
// writers out.
bool OursToClear(const struct stat& lock, const struct stat* file, WriterLock::Refusal refusal, uid_t me) {
  using Refusal = WriterLock::Refusal;
  if (refusal != Refusal::kOwner && refusal != Refusal::kTooOpen) return false;
  if (!S_ISREG(lock.st_mode) || lock.st_nlink != 1) return false;
  const uid_t owner = file ? file->st_uid : me;
  if (lock.st_uid != 0 && lock.st_uid != owner) return false;
  if (lock.st_size != 0 &&
      (refusal != Refusal::kTooOpen || lock.st_uid != owner || !OpenedByOthersAsOursAre(lock.st_mode)))
    return false;
  return me == 0 || me == lock.st_uid;
}

// Whether a holder of the lock file may be a process of another user than
// ours or root's: it is not ours, or others may open it.
bool OthersMayHold(const struct stat& lock, uid_t me) { return lock.st_uid != me || (lock.st_mode & 0077) != 0; }

}  // namespace

WriterLock::~WriterLock() {
  Unlock();
  StopWaiting();
}

const char* WriterLock::RefusalWords(Refusal refusal) {
  switch (refusal) {
    case Refusal::kNone: return "";
    case Refusal::kLink: return "is a link";
    case Refusal::kNotRegular: return "is not a regular file";
    case Refusal::kSecondName: return "has more than one name";
    case Refusal::kOwner: return "belongs to another user than the list's owner";
    case Refusal::kTooOpen: return "may be opened by users who may not write the list";
    case Refusal::kFolder: return "cannot be made: its folder may not be written";
  }
  return "";
}

WriterLock::Refusal WriterLock::RefusalAt(const std::string& path) {
  std::string folderPath, leaf;
  Split(path, folderPath, leaf);
  if (leaf.empty()) return Refusal::kNone;
  const int folder = ::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return Refusal::kNone;
  const Refusal refusal = RefusalAt(folder, leaf);
  ::close(folder);
  return refusal;
}

WriterLock::Refusal WriterLock::RefusalAt(int folder, const std::string& leaf) {
  if (leaf.empty()) return Refusal::kNone;
  struct stat fileStatus {}, lock {};
  const struct stat* found =
      ::fstatat(folder, leaf.c_str(), &fileStatus, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(fileStatus.st_mode)
          ? &fileStatus
          : nullptr;
  const uid_t me = ::geteuid();
  Refusal refusal = Refusal::kNone;
  if (::fstatat(folder, (leaf + kSuffix).c_str(), &lock, AT_SYMLINK_NOFOLLOW) != 0) {
    // Missing: a list that stands, which this process would make the lock
    // of, is kept out by a folder it may not write.
    if (errno == ENOENT && found && (found->st_uid == me || me == 0) &&
        ::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0 && errno == EACCES)
      refusal = Refusal::kFolder;
  } else if (S_ISLNK(lock.st_mode)) {
    refusal = Refusal::kLink;
  } else {
    refusal = Judge(lock, found);
    if (refusal != Refusal::kNone && OursToClear(lock, found, refusal, me)) refusal = Refusal::kNone;
  }
  return refusal;
}

Result WriterLock::WriterWaits(const std::string& path, bool& waits) {
  waits = false;
  const int fd = Files().Open(LockPath(path), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) return errno == ENOENT ? kSuccess : ResultFromErrno(errno);
  struct stat held {};
  Result result = kSuccess;
  if (Files().Stat(fd, &held) != 0)
    result = ResultFromErrno(errno);
  else if (!S_ISREG(held.st_mode))
    result = ResultFromErrno(EACCES);
  else
    // A waiting writer's mark is a shared lock on its byte; a holder taking
    // the file's removal holds it alone, and no writer waits then.
    waits = HeldOn(fd, kWaitingByte) == F_RDLCK;
  Files().Close(fd);
  return result;
}

Result WriterLock::Lock(const std::string& path, Mode mode, bool& anotherUser, int file) {
  Unlock();
  anotherUser = false;
  refused_ = Refusal::kNone;
  lookFailed_ = false;
  std::string folderPath, leaf;
  Split(path, folderPath, leaf);
  if (leaf.empty()) {
    errno = EISDIR;
    return ResultFromErrno(EISDIR);
  }
  const int folder = ::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return ResultFromErrno(errno);
  return LockIn(folder, leaf, mode, anotherUser, file);
}

Result WriterLock::Lock(int folder, const std::string& leaf, Mode mode, bool& anotherUser, int file) {
  // Copied first: the folder given may be the one this lock holds now.
  const int own = leaf.empty() || leaf.find('/') != std::string::npos ? -1 : ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  const int error = own < 0 ? (leaf.empty() || leaf.find('/') != std::string::npos ? EINVAL : errno) : 0;
  Unlock();
  anotherUser = false;
  refused_ = Refusal::kNone;
  lookFailed_ = false;
  if (own < 0) {
    errno = error;
    return ResultFromErrno(error);
  }
  return LockIn(own, leaf, mode, anotherUser, file);
}

Result WriterLock::LockIn(int folder, const std::string& leaf, Mode mode, bool& anotherUser, int file) {
  const std::string name = leaf + kSuffix;
  // The file's owner and mode say who may hold its lock.
  struct stat fileStatus {};
  const bool looked = file >= 0 ? Files().Stat(file, &fileStatus) == 0
                                : ::fstatat(folder, leaf.c_str(), &fileStatus, AT_SYMLINK_NOFOLLOW) == 0;
  // A file that cannot be looked at is no missing file: its lock would be
  // made for the wrong owner.
  if (!looked && (file >= 0 || errno != ENOENT)) {
    const int error = errno;
    ::close(folder);
    lookFailed_ = true;
    errno = error;
    return ResultFromErrno(error);
  }
  const struct stat* found = looked && S_ISREG(fileStatus.st_mode) ? &fileStatus : nullptr;
  const uid_t me = ::geteuid();
  const uid_t owner = found ? found->st_uid : me;
  const mode_t lockMode = LockMode(found);
  const gid_t group = (lockMode & 0060) != 0 ? found->st_gid : static_cast<gid_t>(-1);
  // Opened to write, as the byte-range lock that removes it asks: only the
  // file's writers may open it at all.
  const int flags = O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  FileSystem& files = Files();
  int error = EWOULDBLOCK;  // made and removed again under us each time: as good as held
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Its other holders come and go: after two tries at once, the next ones
    // leave them a moment.
    if (attempt >= 2) PauseBeforeTry(attempt - 2);
    int fd = -1;
    struct stat held {};
    // What stands under the name is looked at once, through a descriptor
    // that opens nothing (no FIFO or device is opened, no lease broken), and
    // judged; only then is it opened, as that very file. A file hidden or
    // swapped under the name after the look changes nothing of what the
    // look found.
    const int seen = files.OpenAt(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
    if (seen < 0) {
      if (errno != ENOENT) {
        error = errno;
        break;
      }
      // A lock of another user's file is made only by root, for its owner.
      if (owner != me && me != 0) {
        error = EACCES;
        break;
      }
      fd = MakeOwnersFile(folder, name, O_RDWR, owner, group, lockMode);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) {
        error = errno;
        // A list that stands, which its writer might otherwise write, is
        // refused for its folder; a new one is as any file the folder refuses.
        if (error == EACCES && found) refused_ = Refusal::kFolder;
        break;
      }
      if (files.Stat(fd, &held) != 0) {
        error = errno;
        files.Close(fd);
        break;
      }
    } else {
      if (files.Stat(seen, &held) != 0) {
        error = errno;
        files.Close(seen);
        break;
      }
      // A link, a FIFO, a socket or a folder under the name is no lock file.
      if (!S_ISREG(held.st_mode)) {
        refused_ = S_ISLNK(held.st_mode) ? Refusal::kLink : Refusal::kNotRegular;
        error = EACCES;
        files.Close(seen);
        break;
      }
      // Its last holder removed it meanwhile: the name is taken anew.
      if (held.st_nlink == 0) {
        files.Close(seen);
        continue;
      }
      const Refusal refusal = Judge(held, found);
      const bool toClear = refusal != Refusal::kNone && OursToClear(held, found, refusal, me);
      if (refusal != Refusal::kNone && !toClear) {
        refused_ = refusal;
        error = EACCES;
        files.Close(seen);
        break;
      }
      fd = files.Open("/proc/self/fd/" + std::to_string(seen), flags, 0);
      const int openError = errno;
      files.Close(seen);
      if (fd < 0) {
        error = openError;
        // A lease keeps the open out: its holder is the file's owner (or
        // root). A lease on a file of another user than ours or root's is
        // that user's hold, which is never waited for. A file this process
        // may not open is another user's (or one it may not clear).
        if (error == EWOULDBLOCK) anotherUser = held.st_uid != me && held.st_uid != 0;
        break;
      }
      if (toClear) {
        // Left so by one of our writers: it goes once no one holds it, and
        // is made anew for the file as it is now.
        if (FlockNow(fd, LOCK_EX) != 0) {
          error = errno;
          if (error == EWOULDBLOCK) anotherUser = OthersMayHold(held, me);
          files.Close(fd);
          break;
        }
        if (Named(folder, name, held) && files.RemoveAt(folder, name, 0) != 0 && errno != ENOENT) {
          error = errno;
          files.Close(fd);
          break;
        }
        files.Close(fd);
        continue;
      }
    }
    // A writer waits for its turn: no new reader goes before it. A holder
    // removing the file is let finish.
    if (mode == Mode::Shared) {
      const short waiting = HeldOn(fd, kWaitingByte);
      if (waiting == F_WRLCK && attempt + 1 < kAttempts) {
        files.Close(fd);
        continue;
      }
      if (waiting != F_UNLCK) {
        error = EWOULDBLOCK;
        anotherUser = OthersMayHold(held, me);
        files.Close(fd);
        break;
      }
    }
    if (FlockNow(fd, mode == Mode::Exclusive ? LOCK_EX : LOCK_SH) != 0) {
      error = errno;
      if (error == EWOULDBLOCK) {
        // A holder letting go holds it alone for a moment; a name that
        // names another file now is taken anew.
        if ((Marked(fd, kLettingGoByte) || !Named(folder, name, held)) && attempt + 1 < kAttempts) {
          files.Close(fd);
          continue;
        }
        // Only our own user's processes (and root) can open a lock file of
        // ours that grants nothing to others: one of them holds it.
        anotherUser = OthersMayHold(held, me);
        if (mode == Mode::Exclusive && !anotherUser) {
          // The mark stands only on a file that is not being removed and
          // still has the name: else the name is taken anew.
          if ((!SetMark(fd, kWaitingByte) || !Named(folder, name, held)) && attempt + 1 < kAttempts) {
            files.Close(fd);
            continue;
          }
          StopWaiting();
          waiting_ = fd;
          fd = -1;
        }
      }
      if (fd >= 0) files.Close(fd);
      break;
    }
    // Its last holder removed it meanwhile, or it was renamed: the name's
    // file is taken anew.
    if (!Named(folder, name, held)) {
      files.Close(fd);
      continue;
    }
    StopWaiting();
    // One found holding bytes may be another program's, not surely ours:
    // it is the lock all the same, and stays with its bytes.
    kept_ = held.st_size != 0;
    folder_ = folder;
    fd_ = fd;
    name_ = name;
    leaf_ = leaf;
    device_ = held.st_dev;
    inode_ = held.st_ino;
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
    // gone once it holds it, and takes the name anew. A taker meeting the
    // file held alone for that moment sees the mark and tries again. A file
    // a writer waits for stays, when it still fits the file it locks: it is
    // that writer's turn next. One that no longer fits goes all the same,
    // whatever marks stand on it: a process that may not write the file may
    // have opened it, and its mark must not keep it for good; a waiting
    // writer takes the name anew.
    const bool unfit = !StillFits();
    if (!kept_ && (unfit || !Marked(fd_, kWaitingByte))) {
      SetMark(fd_, kLettingGoByte);
      struct stat named {};
      // The file this holder took or made is ours whatever it took while
      // held (bytes from anyone who could open it): it goes all the same,
      // else those bytes would keep the file's writers out for good.
      if (FlockNow(fd_, LOCK_EX) == 0 && (unfit || TakeRemoval(fd_)) &&
          ::fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == device_ &&
          named.st_ino == inode_)
        Files().RemoveAt(folder_, name_, 0);
    }
    Files().Close(fd_);
    fd_ = -1;
  }
  if (folder_ >= 0) ::close(folder_);
  folder_ = -1;
  kept_ = false;
  name_.clear();
  leaf_.clear();
}

bool WriterLock::StillFits() const {
  struct stat lock {}, file {};
  if (::fstat(fd_, &lock) != 0) return true;
  // Bytes came from someone who could open it: ours never write any.
  if (lock.st_size != 0) return false;
  // The file as it stands now: its owner, group and mode say who may open
  // its lock file. One that cannot be looked at leaves the mode unjudged.
  if (::fstatat(folder_, leaf_.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0) return errno != ENOENT;
  return Judge(lock, S_ISREG(file.st_mode) ? &file : nullptr) == Refusal::kNone;
}

void WriterLock::StopWaiting() {
  if (waiting_ >= 0) Files().Close(waiting_);
  waiting_ = -1;
}

}  // namespace plat
