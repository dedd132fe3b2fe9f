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

// A whole-file lock standing in for Windows sharing modes: shared for readers
// that allow others to read, exclusive for a writer that denies sharing. The
// kernel drops it when the holder dies. Anyone who may open the file may take
// it: a list's writers use the lock beside the list instead (WriterLock.h),
// which only they can take.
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

  void Unlock();
  bool IsLocked() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace plat
