#include "platform/NamedMutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <vector>
#include <thread>

#include "platform/Runtime.h"

namespace plat {

// One per lock file in this process: one descriptor holds the flock for the
// process, and the owning thread with its count of takes is kept beside it
// (flock itself knows neither threads nor counts).
struct NamedMutex::Shared {
  std::string path;
  int fd = -1;
  std::mutex mutex;
  std::condition_variable released;
  std::thread::id owner;
  int count = 0;
  ~Shared() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

std::mutex g_tableMutex;
std::map<std::string, std::weak_ptr<NamedMutex::Shared>> g_table;

// One take for the calling thread, without waiting; s.mutex is held.
bool TryTake(NamedMutex::Shared& s) {
  const std::thread::id me = std::this_thread::get_id();
  if (s.count > 0) {
    if (s.owner != me) return false;
    ++s.count;
    return true;
  }
  if (::flock(s.fd, LOCK_EX | LOCK_NB) != 0) return false;
  s.owner = me;
  s.count = 1;
  return true;
}

// Gives back n takes; the last one frees the lock for other threads and processes.
void Give(NamedMutex::Shared& s, int n) {
  std::lock_guard<std::mutex> lock(s.mutex);
  s.count -= n;
  if (s.count > 0) return;
  s.count = 0;
  s.owner = std::thread::id();
  ::flock(s.fd, LOCK_UN);
  s.released.notify_all();
}

// A child made by fork shares its parent's lock descriptions, and flock sees
// one description as one holder: parent and child would not exclude each
// other. The child opens each lock file afresh and holds none of them (its
// parent's takes are not its own, and the threads that took them are gone).
std::vector<std::shared_ptr<NamedMutex::Shared>> g_forking;

void BeforeFork() {
  g_tableMutex.lock();
  for (auto& entry : g_table)
    if (auto shared = entry.second.lock()) {
      shared->mutex.lock();
      g_forking.push_back(std::move(shared));
    }
}

void AfterForkInParent() {
  for (auto& shared : g_forking) shared->mutex.unlock();
  g_forking.clear();
  g_tableMutex.unlock();
}

void AfterForkInChild() {
  for (auto& shared : g_forking) {
    int fd = ::open(shared->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat now {}, before {};
    // Only the same file: whatever stands under the name now is not ours to hold.
    if (fd >= 0 && (::fstat(fd, &now) != 0 || ::fstat(shared->fd, &before) != 0 ||
                    now.st_dev != before.st_dev || now.st_ino != before.st_ino)) {
      ::close(fd);
      fd = -1;
    }
    if (fd >= 0) {
      ::dup3(fd, shared->fd, O_CLOEXEC);
      ::close(fd);
    }
    shared->owner = std::thread::id();
    shared->count = 0;
    // Threads of the parent that waited on it do not exist here.
    new (&shared->released) std::condition_variable;
    shared->mutex.unlock();
  }
  g_forking.clear();
  g_tableMutex.unlock();
}

void WatchForks() {
  static const bool registered = ::pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild) == 0;
  (void)registered;
}

}  // namespace

NamedMutex::~NamedMutex() { Close(); }

Result NamedMutex::Open(std::string_view name, std::string* error, unsigned mode) {
  Close();
  WatchForks();
  std::string path;
  if (Result r = Runtime::ObjectPath("lock", name, path, error); r != kSuccess) return r;
  // A "Global\" lock belongs to its creator: a file another user could open
  // would let that user take it first or hold it.
  const bool global = name.size() >= 7 && ::strncasecmp(name.data(), "Global\\", 7) == 0;
  if (global) mode = 0600;
  std::lock_guard<std::mutex> lock(g_tableMutex);
  auto it = g_table.find(path);
  if (it != g_table.end()) {
    if ((shared_ = it->second.lock())) return kSuccess;
    g_table.erase(it);
  }
  // Read access is enough for flock. The file is ours alone: one another user
  // left (from when such folders were open to all), a FIFO or anything else
  // under the name would let its owner hold our mutex or stall us, and goes.
  std::string blocked;
  int fd = Runtime::OpenObjectFile(path, O_RDONLY, mode & 0777, true, &blocked);
  if (fd < 0) {
    const int err = errno;
    if (error)
      *error = blocked.empty() ? "cannot open the lock file " + path + ": " + std::strerror(err)
                               : blocked;
    return ResultFromErrno(err);
  }
  // A lock file left by an earlier holder of ours keeps its old mode otherwise.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (st.st_mode & 0777) != (mode & 0777)) ::fchmod(fd, mode & 0777);
  auto shared = std::make_shared<Shared>();
  shared->path = path;
  shared->fd = fd;
  g_table[path] = shared;
  shared_ = std::move(shared);
  return kSuccess;
}

bool NamedMutex::TryLock() {
  if (!shared_) return false;
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (!TryTake(*shared_)) return false;
  ++held_;
  return true;
}

Result NamedMutex::Lock(int timeoutMs) {
  if (!shared_) return kInvalidHandle;
  Shared& s = *shared_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  auto pause = std::chrono::microseconds(50);
  int quickTries = 20;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(s.mutex);
      if (TryTake(s)) {
        ++held_;
        return kSuccess;
      }
      if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) return kWaitTimeout;
      if (s.count > 0) {
        // Another thread of this process has it: its release wakes us.
        if (timeoutMs < 0)
          s.released.wait(lock);
        else
          s.released.wait_until(lock, deadline);
        continue;
      }
    }
    // Another process has it. flock has no time-out; poll it, at once for a
    // few times (a lock is mostly held for a few microseconds), then after
    // pauses that grow up to 5 ms (a live instance holds it).
    if (quickTries > 0) {
      --quickTries;
      std::this_thread::yield();
      continue;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(5000));
  }
}

void NamedMutex::Unlock() {
  if (!shared_ || held_ == 0) return;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->owner != std::this_thread::get_id()) return;
  }
  --held_;
  Give(*shared_, 1);
}

void NamedMutex::Close() {
  if (!shared_) return;
  if (held_ > 0) Give(*shared_, held_);
  held_ = 0;
  std::lock_guard<std::mutex> lock(g_tableMutex);
  if (shared_.use_count() == 1) g_table.erase(shared_->path);
  shared_.reset();
}

}  // namespace plat
