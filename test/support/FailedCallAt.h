#pragma once
// A file system for the tests whose Nth call of any kind that can fail (an
// open, a write, a flush, a truncation, a naming, a removal, a change of
// owner or mode, a look at an open file or at a name) fails with EIO,
// counted from 1 while installed; every other call goes to the real files.
// Counting N up from 1 until Calls() stays below N fails each call of the
// work in turn.
#include <cerrno>
#include <string>

#include "platform/FileSystem.h"

namespace nvtest {

class FailedCallAt : public plat::PosixFileSystem {
 public:
  explicit FailedCallAt(int nth) : nth_(nth) { plat::SetFileSystem(this); }
  ~FailedCallAt() override { plat::SetFileSystem(nullptr); }
  FailedCallAt(const FailedCallAt&) = delete;
  FailedCallAt& operator=(const FailedCallAt&) = delete;

  int Calls() const { return calls_; }
  bool Failed() const { return calls_ >= nth_; }

  int Open(const std::string& path, int flags, mode_t mode) override {
    return Fails() ? -1 : PosixFileSystem::Open(path, flags, mode);
  }
  int OpenAt(int folder, const std::string& name, int flags, mode_t mode) override {
    return Fails() ? -1 : PosixFileSystem::OpenAt(folder, name, flags, mode);
  }
  int Chown(int fd, uid_t owner, gid_t group) override {
    return Fails() ? -1 : PosixFileSystem::Chown(fd, owner, group);
  }
  int Chmod(int fd, mode_t mode) override { return Fails() ? -1 : PosixFileSystem::Chmod(fd, mode); }
  int Stat(int fd, struct stat* status) override { return Fails() ? -1 : PosixFileSystem::Stat(fd, status); }
  int StatAt(int folder, const std::string& name, struct stat* status, int flags) override {
    return Fails() ? -1 : PosixFileSystem::StatAt(folder, name, status, flags);
  }
  ssize_t Write(int fd, const void* data, size_t size) override {
    return Fails() ? -1 : PosixFileSystem::Write(fd, data, size);
  }
  ssize_t WriteAt(int fd, const void* data, size_t size, off_t offset) override {
    return Fails() ? -1 : PosixFileSystem::WriteAt(fd, data, size, offset);
  }
  int Fsync(int fd) override { return Fails() ? -1 : PosixFileSystem::Fsync(fd); }
  int Truncate(int fd, off_t size) override { return Fails() ? -1 : PosixFileSystem::Truncate(fd, size); }
  int Rename(const std::string& from, const std::string& to) override {
    return Fails() ? -1 : PosixFileSystem::Rename(from, to);
  }
  int RenameAt(int fromFolder, const std::string& from, int toFolder, const std::string& to,
               unsigned flags) override {
    return Fails() ? -1 : PosixFileSystem::RenameAt(fromFolder, from, toFolder, to, flags);
  }
  int LinkAt(int fd, int folder, const std::string& name) override {
    return Fails() ? -1 : PosixFileSystem::LinkAt(fd, folder, name);
  }
  int RemoveAt(int folder, const std::string& name, int flags) override {
    return Fails() ? -1 : PosixFileSystem::RemoveAt(folder, name, flags);
  }
  int SyncFolder(const std::string& folder) override { return Fails() ? -1 : PosixFileSystem::SyncFolder(folder); }
  int SyncFolderAt(int folder) override { return Fails() ? -1 : PosixFileSystem::SyncFolderAt(folder); }

 private:
  bool Fails() {
    if (++calls_ != nth_) return false;
    errno = EIO;
    return true;
  }
  int nth_;
  int calls_ = 0;
};

}  // namespace nvtest
