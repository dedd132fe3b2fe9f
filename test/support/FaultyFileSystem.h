#pragma once
// A file system for the tests that injects faults into the writers above it:
// the Nth write fails (with an errno of choice, ENOSPC for a full disk), the
// Nth write stores only part of its bytes, fsync, truncation or rename fails,
// or the process is killed at its Nth file operation. It keeps the paths it
// opened and synced, so that a test can tell which files reached the disk.
// Installed for the life of the object; everything else goes to the real files.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace nvtest {

class FaultyFileSystem : public plat::PosixFileSystem {
 public:
  FaultyFileSystem() { plat::SetFileSystem(this); }
  ~FaultyFileSystem() override { plat::SetFileSystem(nullptr); }
  FaultyFileSystem(const FaultyFileSystem&) = delete;
  FaultyFileSystem& operator=(const FaultyFileSystem&) = delete;

  // Writes (plain and positioned) are counted from 1 across the process while installed.
  void FailWrite(int nth, int error = EIO) {
    failWrite_ = nth;
    writeErrno_ = error;
  }
  void DiskFullAt(int nth) { FailWrite(nth, ENOSPC); }
  // The Nth write stores half of its bytes (at least one) and says so.
  void ShortWrite(int nth) { shortWrite_ = nth; }
  void FailFsync(bool on = true) { failFsync_ = on; }
  // Fsyncs of files whose path ends with `suffix` fail (EIO).
  void FailFsyncOf(const std::string& suffix) {
    std::lock_guard<std::mutex> lock(mutex_);
    fsyncSuffix_ = suffix;
  }
  void FailTruncate(bool on = true) { failTruncate_ = on; }
  // Renames to a path ending with `suffix` fail (empty: every rename).
  void FailRename(const std::string& suffix = std::string()) {
    failRename_ = true;
    renameSuffix_ = suffix;
  }
  // The process is killed (SIGKILL) just before its Nth file operation of any
  // kind, counted from 1; a torn kill lets a write at that point store half of
  // its bytes first, as a kill inside a long write may.
  void KillAt(int nth, bool torn = false) {
    killAt_ = nth;
    tornKill_ = torn;
  }
  int Writes() const { return writes_; }
  int Operations() const { return operations_; }
  // The paths opened, and the paths of the files synced (whether the sync
  // succeeded or not), in order.
  std::vector<std::string> Opened() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
  }
  std::vector<std::string> Synced() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return synced_;
  }
  static bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
  }

  int Open(const std::string& path, int flags, mode_t mode) override {
    Step();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      opened_.push_back(path);
    }
    return PosixFileSystem::Open(path, flags, mode);
  }
  ssize_t Write(int fd, const void* data, size_t size) override {
    ssize_t faulted;
    if (Faulted(size, faulted)) {
      if (faulted > 0) {
        PosixFileSystem::Write(fd, data, static_cast<size_t>(faulted));
        ::raise(SIGKILL);
      }
      return faulted;
    }
    if (faulted > 0) return PosixFileSystem::Write(fd, data, static_cast<size_t>(faulted));
    return PosixFileSystem::Write(fd, data, size);
  }
  ssize_t WriteAt(int fd, const void* data, size_t size, off_t offset) override {
    ssize_t faulted;
    if (Faulted(size, faulted)) {
      if (faulted > 0) {
        PosixFileSystem::WriteAt(fd, data, static_cast<size_t>(faulted), offset);
        ::raise(SIGKILL);
      }
      return faulted;
    }
    if (faulted > 0) return PosixFileSystem::WriteAt(fd, data, static_cast<size_t>(faulted), offset);
    return PosixFileSystem::WriteAt(fd, data, size, offset);
  }
  int Fsync(int fd) override {
    Step();
    const std::string path = PathOf(fd);
    bool fail = failFsync_;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      synced_.push_back(path);
      fail = fail || (!fsyncSuffix_.empty() && EndsWith(path, fsyncSuffix_));
    }
    if (fail) return Fail();
    return PosixFileSystem::Fsync(fd);
  }
  int Truncate(int fd, off_t size) override {
    Step();
    if (failTruncate_) return Fail();
    return PosixFileSystem::Truncate(fd, size);
  }
  int Close(int fd) override {
    Step();
    return PosixFileSystem::Close(fd);
  }
  int Rename(const std::string& from, const std::string& to) override {
    Step();
    if (failRename_ && (renameSuffix_.empty() || EndsWith(to, renameSuffix_))) return Fail();
    return PosixFileSystem::Rename(from, to);
  }
  int SyncFolder(const std::string& folder) override {
    Step();
    return PosixFileSystem::SyncFolder(folder);
  }

 private:
  // The path a descriptor names now (the kernel's view of it).
  static std::string PathOf(int fd) {
    char buffer[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }
  // Counts an operation and dies when it is the chosen one.
  void Step(bool mayTear = false) {
    if (++operations_ == killAt_ && !(mayTear && tornKill_)) ::raise(SIGKILL);
  }
  static int Fail() {
    errno = EIO;
    return -1;
  }
  // Decides a write's fault: true with the result to return (-1 for a failed
  // write; for a torn kill, the bytes to store before dying), or false with
  // the bytes to write (0: all of them).
  bool Faulted(size_t size, ssize_t& result) {
    Step(true);
    const int n = ++writes_;
    result = 0;
    if (operations_ == killAt_ && tornKill_) {
      result = static_cast<ssize_t>(size > 1 ? size / 2 : 0);
      if (result == 0) ::raise(SIGKILL);
      return true;
    }
    if (n == failWrite_) {
      errno = writeErrno_;
      result = -1;
      return true;
    }
    if (n == shortWrite_ && size > 1) result = static_cast<ssize_t>(size / 2);
    return false;
  }

  std::atomic<int> writes_{0};
  std::atomic<int> operations_{0};
  int failWrite_ = 0;
  int writeErrno_ = EIO;
  int shortWrite_ = 0;
  int killAt_ = 0;
  bool tornKill_ = false;
  bool failFsync_ = false;
  bool failTruncate_ = false;
  bool failRename_ = false;
  std::string renameSuffix_;
  mutable std::mutex mutex_;
  std::string fsyncSuffix_;
  std::vector<std::string> opened_;
  std::vector<std::string> synced_;
};

// Runs `work` in a child process that is killed just before its Nth file
// operation (torn: halfway through it, when it is a write). Answers 1 when
// the kill came, 0 when the work ran to its end first, -1 for any other end.
// Counting N up from 1 until the answer is 0 kills the work at every point.
inline int RunKilledAt(int nth, const std::function<void()>& work, bool torn = false) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    {
      FaultyFileSystem files;
      files.KillAt(nth, torn);
      work();
    }
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return 1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

}  // namespace nvtest
