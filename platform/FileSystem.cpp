/*
 * Puts the file system calls behind one replaceable object: Files() hands out the installed
 * FileSystem, or the POSIX one when none is set. The POSIX methods pass on the system's result and
 * errno; the opens, writes and truncation also retry after a signal. WriteAll, WriteAllAt and
 * ReadAllAt build on Files() and turn partial transfers into whole ones, so they too run through
 * an installed replacement.
 */
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

namespace plat {

int PosixFileSystem::Open(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    // O_CLOEXEC is added whatever the caller passes, so a program started later does not inherit
    // the descriptor.
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int PosixFileSystem::OpenAt(int folder, const std::string& name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(folder, name.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// May write fewer bytes than asked; WriteAll goes on with the rest.
ssize_t PosixFileSystem::Write(int fd, const void* data, size_t size) {
  ssize_t n;
  do {
    n = ::write(fd, data, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t PosixFileSystem::WriteAt(int fd, const void* data, size_t size, off_t offset) {
  ssize_t n;
  do {
    n = ::pwrite(fd, data, size, offset);
  } while (n < 0 && errno == EINTR);
  return n;
}

int PosixFileSystem::Fsync(int fd) { return ::fsync(fd); }

int PosixFileSystem::Truncate(int fd, off_t size) {
  int rc;
  do {
    rc = ::ftruncate(fd, size);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// Not retried on EINTR: Linux has freed the descriptor by then, and a second close could hit one
// that another thread has just opened.
int PosixFileSystem::Close(int fd) { return ::close(fd); }

int PosixFileSystem::Rename(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str());
}

namespace {
// Flushes the folder `path` names from `at`, opened for reading (fsync
// refuses an O_PATH descriptor); errno is the flush's own.
int SyncFolderFrom(int at, const char* path) {
  const int fd = ::openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int rc = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  errno = error;
  return rc;
}
}  // namespace

int PosixFileSystem::SyncFolder(const std::string& folder) {
  // An empty folder, as a bare file name has, means the current one; openat would refuse an empty
  // path.
  return SyncFolderFrom(AT_FDCWD, folder.empty() ? "." : folder.c_str());
}

// A pinned folder is often an O_PATH descriptor: it is opened again through
// it. One opened for reading is flushed as it is, so that a writer that
// opened it before naming its file needs no second open after.
int PosixFileSystem::SyncFolderAt(int folder) {
  // If fcntl fails, flags is -1 and the open below reports the bad descriptor. Opening "." from
  // the descriptor reaches the same folder even if it was renamed meanwhile.
  const int flags = ::fcntl(folder, F_GETFL);
  if (flags >= 0 && (flags & O_PATH) == 0) return ::fsync(folder);
  return SyncFolderFrom(folder, ".");
}

int PosixFileSystem::LinkAt(int fd, int folder, const std::string& name) {
  // Through the descriptor's name under /proc: linking a descriptor itself
  // (AT_EMPTY_PATH) needs a privilege an ordinary user lacks.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  // The name under /proc is a symbolic link; without AT_SYMLINK_FOLLOW the call would try to link
  // that instead of the file. An existing name is not replaced but gives EEXIST.
  return ::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW);
}

int PosixFileSystem::RenameAt(int fromFolder, const std::string& from, int toFolder, const std::string& to,
                              unsigned flags) {
  return ::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), flags);
}

int PosixFileSystem::RemoveAt(int folder, const std::string& name, int flags) {
  return ::unlinkat(folder, name.c_str(), flags);
}

int PosixFileSystem::Chown(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }

int PosixFileSystem::Chmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }

int PosixFileSystem::Stat(int fd, struct stat* status) { return ::fstat(fd, status); }

ssize_t PosixFileSystem::ReadAt(int fd, void* buffer, size_t size, off_t offset) {
  return ::pread(fd, buffer, size, offset);
}

int PosixFileSystem::StatAt(int folder, const std::string& name, struct stat* status, int flags) {
  return ::fstatat(folder, name.c_str(), status, flags);
}

namespace {
PosixFileSystem g_posix;
std::atomic<FileSystem*> g_files{nullptr};
}  // namespace

FileSystem& Files() {
  // Loaded once, so a change between the test and the use cannot yield a null reference.
  FileSystem* files = g_files.load();
  return files ? *files : g_posix;
}

// Null brings back the POSIX one. The object is not owned and must outlive its use through
// references that Files() gave out.
void SetFileSystem(FileSystem* files) { g_files.store(files); }

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = Files().Write(fd, p, size);
    if (n < 0) return false;
    // A write of 0 bytes sets no errno and would loop forever, so it becomes EIO.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteAllAt(int fd, const void* data, size_t size, off_t offset) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = Files().WriteAt(fd, p, size, offset);
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    // Pointer, offset and rest move together: if 4 of 10 bytes at offset 100 are written, the next
    // call writes 6 at 104. After a failure the bytes already written stay in the file.
    p += n;
    offset += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAllAt(int fd, void* buffer, size_t size, off_t offset) {
  char* p = static_cast<char*>(buffer);
  while (size > 0) {
    const ssize_t n = Files().ReadAt(fd, p, size, offset);
    // Retried here because ReadAt does not do so itself.
    if (n < 0 && errno == EINTR) continue;
    // The end of the file before size is a failure too, but sets no errno. Asking for 100 bytes at
    // offset 50 of a 120-byte file reads 70, then 0, and returns false with those 70 in the
    // buffer.
    if (n <= 0) return false;
    p += n;
    offset += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace plat
