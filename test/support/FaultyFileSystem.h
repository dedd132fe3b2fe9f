#pragma once
// A file system for the tests that injects faults into the writers above it:
// the Nth write fails (with an errno of choice, ENOSPC for a full disk), the
// Nth write stores only part of its bytes, fsync or rename fails. Installed
// for the life of the object; everything else goes to the real files.
#include <atomic>
#include <cerrno>
#include <string>

#include "platform/FileSystem.h"

namespace nvtest {

class FaultyFileSystem : public plat::PosixFileSystem {
 public:
  FaultyFileSystem() { plat::SetFileSystem(this); }
  ~FaultyFileSystem() override { plat::SetFileSystem(nullptr); }
  FaultyFileSystem(const FaultyFileSystem&) = delete;
  FaultyFileSystem& operator=(const FaultyFileSystem&) = delete;

  // Writes are counted from 1 across the process while installed.
  void FailWrite(int nth, int error = EIO) {
    failWrite_ = nth;
    writeErrno_ = error;
  }
  void DiskFullAt(int nth) { FailWrite(nth, ENOSPC); }
  // The Nth write stores half of its bytes (at least one) and says so.
  void ShortWrite(int nth) { shortWrite_ = nth; }
  void FailFsync(bool on = true) { failFsync_ = on; }
  // Renames to a path ending with `suffix` fail (empty: every rename).
  void FailRename(const std::string& suffix = std::string()) {
    failRename_ = true;
    renameSuffix_ = suffix;
  }
  int Writes() const { return writes_; }

  ssize_t Write(int fd, const void* data, size_t size) override {
    const int n = ++writes_;
    if (n == failWrite_) {
      errno = writeErrno_;
      return -1;
    }
    if (n == shortWrite_ && size > 1) return PosixFileSystem::Write(fd, data, size / 2);
    return PosixFileSystem::Write(fd, data, size);
  }
  int Fsync(int fd) override {
    if (failFsync_) {
      errno = EIO;
      return -1;
    }
    return PosixFileSystem::Fsync(fd);
  }
  int Rename(const std::string& from, const std::string& to) override {
    if (failRename_ && (renameSuffix_.empty() || (to.size() >= renameSuffix_.size() &&
                                                  to.compare(to.size() - renameSuffix_.size(),
                                                             renameSuffix_.size(), renameSuffix_) == 0))) {
      errno = EIO;
      return -1;
    }
    return PosixFileSystem::Rename(from, to);
  }

 private:
  std::atomic<int> writes_{0};
  int failWrite_ = 0;
  int writeErrno_ = EIO;
  int shortWrite_ = 0;
  bool failFsync_ = false;
  bool failRename_ = false;
  std::string renameSuffix_;
};

}  // namespace nvtest
