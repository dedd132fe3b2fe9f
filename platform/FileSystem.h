#pragma once
// The file operations through which the toolkit writes its files (lists,
// value files, settings, encrypted files, logs), names them and flushes their
// folders, and through which root clears what other users left in the
// machine runtime folder. The process uses the POSIX ones unless others are installed; the
// tests install ones that inject faults (a failed or short write, a full
// disk, a failed fsync, folder flush, truncation or rename, a process killed
// at a chosen operation).
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace plat {

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // As open(2): a descriptor, or -1 with errno set.
  virtual int Open(const std::string& path, int flags, mode_t mode) = 0;
  // As openat(2): the name `name` of the open folder `folder`.
  virtual int OpenAt(int folder, const std::string& name, int flags, mode_t mode) = 0;
  // As write(2): the bytes written (possibly fewer than asked), or -1 with errno set.
  virtual ssize_t Write(int fd, const void* data, size_t size) = 0;
  // As pwrite(2): the bytes written at `offset` (possibly fewer than asked), or -1.
  virtual ssize_t WriteAt(int fd, const void* data, size_t size, off_t offset) = 0;
  // As pread(2): the bytes read at `offset` (fewer where the file ends), or -1.
  virtual ssize_t ReadAt(int fd, void* buffer, size_t size, off_t offset) = 0;
  // As fsync(2), ftruncate(2), close(2) and rename(2): 0, or -1 with errno set.
  virtual int Fsync(int fd) = 0;
  virtual int Truncate(int fd, off_t size) = 0;
  virtual int Close(int fd) = 0;
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  // Flushes a folder's entries (names created, renamed or removed in it) to
  // the disk: 0, or -1 with errno set.
  virtual int SyncFolder(const std::string& folder) = 0;
  // The same for a folder open as `folder` (a descriptor of any kind, O_PATH
  // too; one open for reading is flushed without being opened again).
  virtual int SyncFolderAt(int folder) = 0;
  // Gives the open file `fd` (an unnamed one too) the name `name` in the open
  // folder `folder`, as linkat(2): a taken name is never replaced (EEXIST).
  virtual int LinkAt(int fd, int folder, const std::string& name) = 0;
  // As renameat2(2) within or between open folders; `flags` 0 replaces what
  // stands under `to`, RENAME_NOREPLACE fails with EEXIST instead.
  virtual int RenameAt(int fromFolder, const std::string& from, int toFolder, const std::string& to,
                       unsigned flags) = 0;
  // Removes the name `name` of the open folder `folder`, as unlinkat(2)
  // (`flags` AT_REMOVEDIR for a folder): 0, or -1 with errno set.
  virtual int RemoveAt(int folder, const std::string& name, int flags) = 0;
  // As fchown(2), fchmod(2) and fstat(2) on an open file: 0, or -1 with
  // errno set.
  virtual int Chown(int fd, uid_t owner, gid_t group) = 0;
  virtual int Chmod(int fd, mode_t mode) = 0;
  virtual int Stat(int fd, struct stat* status) = 0;
  // As fstatat(2): what stands under the name `name` of the open folder
  // `folder` (AT_FDCWD: a path), `flags` AT_SYMLINK_NOFOLLOW to look at a
  // link itself: 0, or -1 with errno set.
  virtual int StatAt(int folder, const std::string& name, struct stat* status, int flags) = 0;
};

// The operating system's own operations.
class PosixFileSystem : public FileSystem {
 public:
  int Open(const std::string& path, int flags, mode_t mode) override;
  int OpenAt(int folder, const std::string& name, int flags, mode_t mode) override;
  ssize_t Write(int fd, const void* data, size_t size) override;
  ssize_t WriteAt(int fd, const void* data, size_t size, off_t offset) override;
  ssize_t ReadAt(int fd, void* buffer, size_t size, off_t offset) override;
  int Fsync(int fd) override;
  int Truncate(int fd, off_t size) override;
  int Close(int fd) override;
  int Rename(const std::string& from, const std::string& to) override;
  int SyncFolder(const std::string& folder) override;
  int SyncFolderAt(int folder) override;
  int LinkAt(int fd, int folder, const std::string& name) override;
  int RenameAt(int fromFolder, const std::string& from, int toFolder, const std::string& to,
               unsigned flags) override;
  int RemoveAt(int folder, const std::string& name, int flags) override;
  int Chown(int fd, uid_t owner, gid_t group) override;
  int Chmod(int fd, mode_t mode) override;
  int Stat(int fd, struct stat* status) override;
  int StatAt(int folder, const std::string& name, struct stat* status, int flags) override;
};

// The file operations in use: the POSIX ones unless another was installed.
FileSystem& Files();

// Installs `files` for the whole process (null restores the POSIX ones). The
// caller keeps it alive while installed.
void SetFileSystem(FileSystem* files);

// Writes all of `size` bytes, going on after a short write; false with errno
// set when a write fails.
bool WriteAll(int fd, const void* data, size_t size);
// The same at a position of the file, which the write does not move.
bool WriteAllAt(int fd, const void* data, size_t size, off_t offset);
// Reads all of `size` bytes at a position of the file, going on after a short
// read: false with errno set when a read fails, and false with errno as it was
// where the file ends first (callers that clear errno tell the two apart).
// Read through the file operations in use, so that a test can count them.
bool ReadAllAt(int fd, void* buffer, size_t size, off_t offset);

}  // namespace plat
