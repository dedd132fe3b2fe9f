#pragma once
// A file system for the tests that injects faults into the writers above it:
// the Nth write fails (with an errno of choice, ENOSPC for a full disk), the
// Nth write stores only part of its bytes, an open, fsync, folder flush,
// truncation (of every file or of one), rename or look (at an open file or
// at a name) fails, unnamed files are missing, or the process is
// killed (or stops itself) at its Nth file operation. It keeps the paths it
// opened and synced, and the order of its namings and flushes, so that a test
// can tell which files and names reached the disk.
// Installed for the life of the object; everything else goes to the real files.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <stdlib.h>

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
  // The Nth write stores half of its bytes (at least one), or `bytes` of
  // them when given, and says so.
  void ShortWrite(int nth, size_t bytes = 0) {
    shortWrite_ = nth;
    shortBytes_ = bytes;
  }
  void FailFsync(bool on = true) { failFsync_ = on; }
  // Fsyncs of files whose path ends with `suffix` fail (EIO).
  void FailFsyncOf(const std::string& suffix) {
    std::lock_guard<std::mutex> lock(mutex_);
    fsyncSuffix_ = suffix;
  }
  void FailTruncate(bool on = true) { failTruncate_ = on; }
  // Truncations of files whose path ends with `suffix` fail (EIO): one file
  // of several open together, as a list's data file alone.
  void FailTruncateOf(const std::string& suffix) {
    std::lock_guard<std::mutex> lock(mutex_);
    truncateSuffix_ = suffix;
  }
  // Opens of paths ending with `suffix` fail with `error`.
  void FailOpen(const std::string& suffix, int error = EACCES) {
    std::lock_guard<std::mutex> lock(mutex_);
    openSuffix_ = suffix;
    openErrno_ = error;
  }
  // Writes to files whose path ends with `suffix` fail (EIO), every one of
  // them from now on: one file of several open together that the disk no
  // longer takes, as a list's index alone (empty: every file takes them again).
  void FailWritesOf(const std::string& suffix) {
    std::lock_guard<std::mutex> lock(mutex_);
    writeSuffix_ = suffix;
  }
  // `act` runs once, just before the first open of a path (or of a name in
  // an open folder) ending with `suffix`: what it puts under the name is what
  // the open finds, as when another process comes between a look at a name
  // and its open.
  void BeforeOpenOf(const std::string& suffix, std::function<void()> act) {
    std::lock_guard<std::mutex> lock(mutex_);
    beforeOpenSuffix_ = suffix;
    beforeOpen_ = std::move(act);
  }
  // `act` runs once, just before the first look at a name (fstatat) whose
  // path ends with `suffix`: what it puts under the name, or takes away, is
  // what that look finds, as when another process comes between two looks.
  void BeforeLookOf(const std::string& suffix, std::function<void()> act) {
    std::lock_guard<std::mutex> lock(mutex_);
    beforeLookSuffix_ = suffix;
    beforeLook_ = std::move(act);
  }
  // Looks at open files (fstat) whose path ends with `suffix` fail (EIO),
  // the next `times` of them.
  void FailStatOf(const std::string& suffix, int times = 1) {
    std::lock_guard<std::mutex> lock(mutex_);
    statSuffix_ = suffix;
    statFailures_ = times;
  }
  // Looks at names (fstatat) whose path ends with `suffix` fail (EIO), the
  // next `times` of them.
  void FailLookOf(const std::string& suffix, int times = 1) {
    std::lock_guard<std::mutex> lock(mutex_);
    lookSuffix_ = suffix;
    lookFailures_ = times;
  }
  // The Nth look of either kind (fstat, fstatat), counted from 1, fails (EIO).
  void FailLookAt(int nth) { failLook_ = nth; }
  int Looks() const { return looks_; }
  // Changes of a file's owner (fchown) fail with `error`, as for a process
  // without the right to give files away.
  void FailChown(int error = EPERM) { chownErrno_ = error; }
  // Unnamed files (O_TMPFILE) are refused, as by a file system without them.
  void NoUnnamedFiles(bool on = true) { noUnnamed_ = on; }
  // Flushes of folders whose path ends with `suffix` fail (EIO); empty: every one.
  void FailFolderSync(const std::string& suffix = std::string()) {
    std::lock_guard<std::mutex> lock(mutex_);
    failFolderSync_ = true;
    folderSyncSuffix_ = suffix;
  }
  // Closes of files whose path ends with `suffix` fail (EIO) once they are
  // closed, as a close that reports a write the device lost; empty: every one.
  void FailClose(const std::string& suffix = std::string()) {
    std::lock_guard<std::mutex> lock(mutex_);
    failClose_ = true;
    closeSuffix_ = suffix;
  }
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
  // The process stops itself (SIGSTOP) just before its Nth file operation, as
  // a process that is slow to go on; it goes on when continued.
  void StopAt(int nth) { stopAt_ = nth; }
  // The process is killed (SIGKILL) at the file operation that follows its
  // Nth write, whatever that operation is: what the write left is what the
  // next opener finds.
  void KillAfterWrite(int nth) { killAfterWrite_ = nth; }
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
  // The namings and flushes in order: "link <path>", "rename <from> <to>",
  // "fsync <path>", "syncfolder <path>" (paths as the kernel names them).
  std::vector<std::string> Journal() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return journal_;
  }
  static bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
  }

  int Open(const std::string& path, int flags, mode_t mode) override {
    RunBeforeOpen(path);
    return OpenRefused(path, flags) ? -1 : PosixFileSystem::Open(path, flags, mode);
  }
  int OpenAt(int folder, const std::string& name, int flags, mode_t mode) override {
    RunBeforeOpen(PathOf(folder) + "/" + name);
    return OpenRefused(PathOf(folder) + "/" + name, flags) ? -1 : PosixFileSystem::OpenAt(folder, name, flags, mode);
  }
  int RemoveAt(int folder, const std::string& name, int flags) override {
    Step();
    Record("remove " + PathOf(folder) + "/" + name);
    return PosixFileSystem::RemoveAt(folder, name, flags);
  }
  int Chown(int fd, uid_t owner, gid_t group) override {
    Step();
    if (chownErrno_ != 0) {
      errno = chownErrno_;
      return -1;
    }
    return PosixFileSystem::Chown(fd, owner, group);
  }
  int Chmod(int fd, mode_t mode) override {
    Step();
    return PosixFileSystem::Chmod(fd, mode);
  }
  int Stat(int fd, struct stat* status) override {
    Step();
    if (++looks_ == failLook_) return Fail();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (statFailures_ > 0 && EndsWith(PathOf(fd), statSuffix_)) {
        --statFailures_;
        return Fail();
      }
    }
    return PosixFileSystem::Stat(fd, status);
  }
  int StatAt(int folder, const std::string& name, struct stat* status, int flags) override {
    RunBeforeLook(folder == AT_FDCWD ? name : PathOf(folder) + "/" + name);
    Step();
    if (++looks_ == failLook_) return Fail();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (lookFailures_ > 0 &&
          EndsWith(folder == AT_FDCWD ? name : PathOf(folder) + "/" + name, lookSuffix_)) {
        --lookFailures_;
        return Fail();
      }
    }
    return PosixFileSystem::StatAt(folder, name, status, flags);
  }
  ssize_t Write(int fd, const void* data, size_t size) override {
    if (WriteRefused(fd)) return Fail();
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
    if (WriteRefused(fd)) return Fail();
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
      journal_.push_back("fsync " + path);
      fail = fail || (!fsyncSuffix_.empty() && EndsWith(path, fsyncSuffix_));
    }
    if (fail) return Fail();
    return PosixFileSystem::Fsync(fd);
  }
  int Truncate(int fd, off_t size) override {
    Step();
    if (failTruncate_) return Fail();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!truncateSuffix_.empty() && EndsWith(PathOf(fd), truncateSuffix_)) return Fail();
    }
    return PosixFileSystem::Truncate(fd, size);
  }
  int Close(int fd) override {
    Step();
    bool fail = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fail = failClose_;
    }
    if (fail) {
      const std::string path = PathOf(fd);
      std::lock_guard<std::mutex> lock(mutex_);
      fail = EndsWith(path, closeSuffix_);
    }
    const int closed = PosixFileSystem::Close(fd);
    return fail ? Fail() : closed;
  }
  int Rename(const std::string& from, const std::string& to) override {
    Step();
    Record("rename " + from + " " + to);
    if (failRename_ && (renameSuffix_.empty() || EndsWith(to, renameSuffix_))) return Fail();
    return PosixFileSystem::Rename(from, to);
  }
  int RenameAt(int fromFolder, const std::string& from, int toFolder, const std::string& to,
               unsigned flags) override {
    Step();
    const std::string target = PathOf(toFolder) + "/" + to;
    Record("rename " + PathOf(fromFolder) + "/" + from + " " + target);
    if (failRename_ && (renameSuffix_.empty() || EndsWith(target, renameSuffix_))) return Fail();
    return PosixFileSystem::RenameAt(fromFolder, from, toFolder, to, flags);
  }
  int LinkAt(int fd, int folder, const std::string& name) override {
    Step();
    Record("link " + PathOf(folder) + "/" + name);
    return PosixFileSystem::LinkAt(fd, folder, name);
  }
  int SyncFolder(const std::string& folder) override {
    Step();
    char* real = ::realpath(folder.empty() ? "." : folder.c_str(), nullptr);
    const std::string path = real ? std::string(real) : folder;
    ::free(real);
    if (FolderSyncFails(path)) return Fail();
    return PosixFileSystem::SyncFolder(folder);
  }
  int SyncFolderAt(int folder) override {
    Step();
    if (FolderSyncFails(PathOf(folder))) return Fail();
    return PosixFileSystem::SyncFolderAt(folder);
  }

 private:
  // The path a descriptor names now (the kernel's view of it).
  static std::string PathOf(int fd) {
    char buffer[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }
  // Counts an open of `path` and tells whether it is to fail (errno set).
  bool OpenRefused(const std::string& path, int flags) {
    Step();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      opened_.push_back(path);
      if (!openSuffix_.empty() && EndsWith(path, openSuffix_)) {
        errno = openErrno_;
        return true;
      }
    }
    if (noUnnamed_ && (flags & O_TMPFILE) == O_TMPFILE) {
      errno = EOPNOTSUPP;
      return true;
    }
    return false;
  }
  // Whether a write to `fd` is refused by FailWritesOf (counted as a write).
  bool WriteRefused(int fd) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (writeSuffix_.empty()) return false;
    }
    const std::string path = PathOf(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!EndsWith(path, writeSuffix_)) return false;
    Step();
    ++writes_;
    return true;
  }
  // Runs the act BeforeOpenOf set up when `path` is its name, once.
  void RunBeforeOpen(const std::string& path) {
    std::function<void()> act;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!beforeOpen_ || !EndsWith(path, beforeOpenSuffix_)) return;
      act.swap(beforeOpen_);
    }
    act();
  }
  // Runs the act BeforeLookOf set up when `path` is its name, once.
  void RunBeforeLook(const std::string& path) {
    std::function<void()> act;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!beforeLook_ || !EndsWith(path, beforeLookSuffix_)) return;
      act.swap(beforeLook_);
    }
    act();
  }
  void Record(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    journal_.push_back(entry);
  }
  // Records a folder flush and tells whether it is to fail.
  bool FolderSyncFails(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    journal_.push_back("syncfolder " + path);
    return failFolderSync_ && (folderSyncSuffix_.empty() || EndsWith(path, folderSyncSuffix_));
  }
  // Counts an operation and dies (or stops) when it is the chosen one.
  void Step(bool mayTear = false) {
    const int n = ++operations_;
    if (killNext_) ::raise(SIGKILL);
    if (n == stopAt_) ::raise(SIGSTOP);
    if (n == killAt_ && !(mayTear && tornKill_)) ::raise(SIGKILL);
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
    if (n == killAfterWrite_) killNext_ = true;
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
    if (n == shortWrite_ && size > 1)
      result = static_cast<ssize_t>(shortBytes_ > 0 && shortBytes_ < size ? shortBytes_ : size / 2);
    return false;
  }

  std::atomic<int> writes_{0};
  std::atomic<int> operations_{0};
  int failWrite_ = 0;
  int writeErrno_ = EIO;
  int shortWrite_ = 0;
  size_t shortBytes_ = 0;
  int killAfterWrite_ = 0;
  std::atomic<bool> killNext_{false};
  int killAt_ = 0;
  int stopAt_ = 0;
  bool noUnnamed_ = false;
  int chownErrno_ = 0;
  int statFailures_ = 0;
  std::string statSuffix_;
  int lookFailures_ = 0;
  std::string lookSuffix_;
  std::atomic<int> looks_{0};
  int failLook_ = 0;
  bool failFolderSync_ = false;
  int openErrno_ = EACCES;
  bool tornKill_ = false;
  bool failFsync_ = false;
  bool failTruncate_ = false;
  bool failRename_ = false;
  std::string renameSuffix_;
  bool failClose_ = false;
  std::string closeSuffix_;
  mutable std::mutex mutex_;
  std::string fsyncSuffix_;
  std::string truncateSuffix_;
  std::vector<std::string> opened_;
  std::vector<std::string> synced_;
  std::vector<std::string> journal_;
  std::string openSuffix_;
  std::string folderSyncSuffix_;
  std::string writeSuffix_;
  std::string beforeOpenSuffix_;
  std::function<void()> beforeOpen_;
  std::string beforeLookSuffix_;
  std::function<void()> beforeLook_;
};

// Runs `work` in a child process that is killed just before its Nth file
// operation (torn: halfway through it, when it is a write). Answers 1 when
// the kill came, 0 when the work ran to its end first, -1 for any other end.
// Counting N up from 1 until the answer is 0 kills the work at every point.
// Without `unnamed` the work meets a file system without unnamed files.
inline int RunKilledAt(int nth, const std::function<void()>& work, bool torn = false, bool unnamed = true) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    {
      FaultyFileSystem files;
      files.KillAt(nth, torn);
      files.NoUnnamedFiles(!unnamed);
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
