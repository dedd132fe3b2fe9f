#pragma once
// Windows file attributes and file facts on a POSIX file system: read-only is
// the owner's write bit; hidden and system are bits of the extended attribute
// "user.norvane.attrib" (a name starting with a dot also counts as hidden).
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/Result.h"

namespace plat {

// Attribute bits, with the Windows values.
inline constexpr uint32_t kAttrReadOnly = 0x01;
inline constexpr uint32_t kAttrHidden = 0x02;
inline constexpr uint32_t kAttrSystem = 0x04;
inline constexpr uint32_t kAttrDirectory = 0x10;
inline constexpr uint32_t kAttrNormal = 0x80;

// The kind of file system a path lies on, as Windows names drive types.
enum class DriveKind { Unknown = 0, Removable = 2, Fixed = 3, Remote = 4, CdRom = 5, RamDisk = 6 };

class FileAttributes {
 public:
  // The attributes of a file or folder (kFileNotFound when it is missing).
  static Result Get(const std::string& path, uint32_t& attributes);
  // Sets read-only, hidden and system as given; other bits are ignored.
  static Result Set(const std::string& path, uint32_t attributes);
  // Sets only the last-write time (seconds since the epoch), leaving the access time.
  static Result SetModifiedTime(const std::string& path, int64_t secondsSinceEpoch);
  // The same on an open file, through its descriptor alone: a file not yet
  // named, for one, gets its marks before any name could lead elsewhere.
  static Result GetOfFile(int fd, uint32_t& attributes);  // a dot name is not seen here
  static Result SetOnFile(int fd, uint32_t attributes);
  static Result SetModifiedTimeOnFile(int fd, int64_t secondsSinceEpoch);
  // The kind of the file system that holds the path (or its nearest existing parent).
  static DriveKind KindOf(const std::string& path);
  // Renames without replacing an existing target (kFileExists then).
  static Result RenameNoReplace(const std::string& from, const std::string& to);
};

// A lock on a file that only processes of the caller's own user take: a
// lock file named by the file's device and inode, in a folder of that user's
// alone (0700): "filelock" in its runtime folder under PLAT_ROOT, else in
// ".norvane-run" of its home, whether or not a session's $XDG_RUNTIME_DIR is
// set, so that a service and a login of the user meet the same one. No other
// user can take it, hold it or make it wait. Lock
// files do not pile up: the last holder removes the name while it holds it
// alone, and a taker that finds its file no longer under the name takes the
// name's file anew.
class UserFileLock {
 public:
  UserFileLock() = default;
  ~UserFileLock() { Unlock(); }
  UserFileLock(const UserFileLock&) = delete;
  UserFileLock& operator=(const UserFileLock&) = delete;

  // Never waits: kSuccess; kAccessDenied with errno EWOULDBLOCK while
  // another holder of our user's conflicts; kPathNotFound when the user has
  // no folder of its own for them (no usable home, for one).
  Result Lock(dev_t device, ino_t inode, bool exclusive);
  void Unlock();
  bool IsLocked() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::string path_;
};

// A whole-file lock standing in for Windows sharing modes: shared for readers
// that allow others to read, exclusive for a writer that denies sharing. The
// kernel drops it when the holder dies.
class FileLock {
 public:
  enum class Mode { Shared, Exclusive };
  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Opens (creating it when create is set) and locks a file; without wait a
  // held lock gives kAccessDenied (Windows' sharing violation is 32) with
  // errno EWOULDBLOCK, any other failure the open's own errno. `extraFlags`
  // are added to the open's (O_NOFOLLOW...).
  Result Lock(const std::string& path, Mode mode, bool wait, bool create = false, int extraFlags = 0);

  // The same, never waiting, for a file that the writers of one user share
  // (a list): they keep each other out through the user's own lock on the
  // file (UserFileLock), which no process of another user can take, then
  // through the file's own lock, which keeps other users' writers out of
  // files of theirs. Who holds a file is never asked of the kernel's lock
  // table nor of any process. kAccessDenied with errno EWOULDBLOCK when the
  // file is held: `anotherUser` is then set when the holder cannot be one of
  // our user's, so that it is not waited for: a lease or a lock on a file
  // that is not our user's (ours take the user's lock first). Our user's
  // own file held by its lock alone is held by another user's process (ours
  // would hold the user's lock): it is used all the same, without its lock,
  // so that nobody else keeps our user's files from it. Without a user's
  // folder for the locks, only the file's lock is taken and a held file of
  // our own counts as held by one of ours.
  Result LockAmongOwn(const std::string& path, Mode mode, bool create, int extraFlags,
                      bool& anotherUser);
  // The same holds on a file already open as `fd` (`st` its status), with
  // `own` the user's lock to take: a reader that opened the file itself.
  // On failure nothing is held and `fd` stays open.
  static Result HoldAmongOwn(int fd, const struct stat& st, Mode mode, UserFileLock& own, bool& anotherUser);

  void Unlock();
  bool IsLocked() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }

 private:
  int fd_ = -1;
  UserFileLock own_;
};

}  // namespace plat
