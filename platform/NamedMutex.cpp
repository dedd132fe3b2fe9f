#include "platform/NamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/Runtime.h"

namespace plat {

NamedMutex::~NamedMutex() { Close(); }

Result NamedMutex::Open(std::string_view name, std::string* error, unsigned mode) {
  Close();
  std::string path;
  if (Result r = Runtime::ObjectPath("lock", name, path, error); r != kSuccess) return r;
  // Read access is enough for flock, so a global lock file made by one user
  // can be taken by another.
  int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode & 0777);
  if (fd < 0) return ResultFromErrno(errno);
  // A lock file left by an earlier holder of ours keeps its old mode otherwise.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0777) != (mode & 0777))
    ::fchmod(fd, mode & 0777);
  fd_ = fd;
  return kSuccess;
}

bool NamedMutex::TryLock() {
  if (fd_ < 0) return false;
  if (owned_) return true;
  owned_ = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  return owned_;
}

Result NamedMutex::Lock(int timeoutMs) {
  if (fd_ < 0) return kInvalidHandle;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // flock has no time-out; poll it (a lock is held briefly or by a live instance).
  while (!TryLock()) {
    if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) return kWaitTimeout;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return kSuccess;
}

void NamedMutex::Unlock() {
  if (fd_ >= 0 && owned_) ::flock(fd_, LOCK_UN);
  owned_ = false;
}

void NamedMutex::Close() {
  Unlock();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace plat
