#include "platform/NamedEvent.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/Runtime.h"

namespace plat {
namespace {

// How long a call waits for the folder guard: it is held only for a few file
// operations, and only by processes of the folder's own user.
constexpr auto kGuardWait = std::chrono::seconds(5);

// Serialises creating, opening and closing events of one folder, so that the
// test "does a handle still hold this event" and what follows it are one step.
// The guard file is its user's alone (mode 0600 in a folder only that user
// writes): no other user can take it and so stall the calls of its owner. One
// that another user left, or a FIFO under its name, is replaced, not used.
class FolderGuard {
 public:
  explicit FolderGuard(const std::string& folder) {
    fd_ = Runtime::OpenObjectFile(folder + "/%guard", O_RDONLY, 0600, true);
    if (fd_ < 0) return;
    const auto deadline = std::chrono::steady_clock::now() + kGuardWait;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) ||
          std::chrono::steady_clock::now() >= deadline) {
        ::close(fd_);
        fd_ = -1;
        errno = ETIMEDOUT;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~FolderGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderGuard(const FolderGuard&) = delete;
  FolderGuard& operator=(const FolderGuard&) = delete;
  bool Ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

bool NoOtherHolder(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

Result SplitPath(const std::string& path, std::string& folder, std::string& file) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return kInvalidName;
  folder = path.substr(0, slash);
  file = path.substr(slash + 1);
  return kSuccess;
}

}  // namespace

NamedEvent::~NamedEvent() { Close(); }

Result NamedEvent::Create(std::string_view name, bool manualReset, bool initialState, bool* existed,
                          std::string* error) {
  Close();
  if (existed) *existed = false;
  std::string folder, file;
  if (name.empty()) {
    // An unnamed event: a private name no caller's name can take ("%" is
    // always escaped in theirs).
    static std::atomic<unsigned> counter{0};
    if (Result r = Runtime::UserSubFolder("event", folder, error); r != kSuccess) return r;
    file = "%anon." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  } else {
    std::string path;
    if (Result r = Runtime::ObjectPath("event", name, path, error); r != kSuccess) return r;
    if (Result r = SplitPath(path, folder, file); r != kSuccess) return r;
  }
  return Attach(folder, file, true, manualReset, initialState, existed, error);
}

Result NamedEvent::Open(std::string_view name, std::string* error) {
  Close();
  std::string path, folder, file;
  Result own = Runtime::ObjectPath("event", name, path, error);
  if (own == kSuccess) own = SplitPath(path, folder, file);
  if (own == kSuccess) own = Attach(folder, file, false, true, false, nullptr, error);
  if (own == kSuccess || own == kInvalidName) return own;
  // Another user reaches root's event of that name only to wait on it.
  if (Runtime::MachineObjectPath("event", name, path) != kSuccess) return own;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
      !HeldMark::IsHeld(path))
    return own;  // no handle of root holds one
  int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return own;
  if (Result r = SplitPath(path, folder, file); r != kSuccess) {
    ::close(fd);
    return r;
  }
  fd_ = fd;
  observer_ = true;
  manual_ = (st.st_mode & S_IWUSR) != 0;  // an auto-reset event's file is read-only
  folder_ = folder;
  path_ = path;
  setPath_ = path + "%set";
  return kSuccess;
}

Result NamedEvent::Attach(const std::string& folder, const std::string& file, bool create,
                          bool manualReset, bool initialState, bool* existed, std::string* error) {
  std::string path = folder + "/" + file;
  std::string setPath = path + "%set";
  FolderGuard guard(folder);
  if (!guard.Ok()) {
    int err = errno;
    SetError(error, "cannot lock the event folder " + folder);
    return ResultFromErrno(err);
  }
  // Every handle holds a shared flock, for which reading is enough. The file
  // is its user's alone: one of another user (left from when such folders
  // were open to all), a FIFO or anything else under the name is no event of
  // ours, whoever holds it, and goes.
  const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  std::string blocked;
  int fd = Runtime::OpenObjectFile(path, O_RDONLY, 0, false, &blocked);
  if (fd >= 0 && NoOtherHolder(fd)) {
    // Nobody holds this event: files left by ended handles.
    ::unlink(setPath.c_str());
    ::unlink(path.c_str());
    ::close(fd);
    fd = -1;
  } else if (fd < 0 && errno != ENOENT) {
    int err = errno;
    SetError(error, blocked.empty() ? "cannot open the event file " + path : blocked);
    return ResultFromErrno(err);
  }
  if (fd >= 0) {
    if (existed) *existed = true;
    char kind = 'M';
    if (::pread(fd, &kind, 1, 0) != 1) kind = 'M';
    manual_ = kind != 'A';
  } else {
    if (!create) return kFileNotFound;
    // The kind is also in the mode, for those who may only look at it.
    const mode_t mode = manualReset ? 0600 : 0400;
    fd = ::open(path.c_str(), flags | O_RDWR | O_CREAT | O_EXCL, mode);
    char kind = manualReset ? 'M' : 'A';
    if (fd < 0 || ::fchmod(fd, mode) != 0 || ::pwrite(fd, &kind, 1, 0) != 1) {
      int err = errno;
      if (fd >= 0) {
        ::close(fd);
        ::unlink(path.c_str());
      }
      SetError(error, "cannot create the event file " + path);
      return ResultFromErrno(err);
    }
    // A new event's state is its own, whatever an ended one left.
    if (int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folderFd >= 0) {
      Runtime::RemoveEntry(folderFd, (file + "%set").c_str());
      ::close(folderFd);
    }
    if (initialState) {
      int set = ::open(setPath.c_str(), O_RDONLY | O_CREAT | O_EXCL | flags, 0600);
      if (set >= 0) ::close(set);
    }
    manual_ = manualReset;
  }
  // The guard is held, so no other handle can slip in between the two locks.
  ::flock(fd, LOCK_SH | LOCK_NB);
  // Other users may not open root's event file; they see the handle's mark.
  if (HeldMark::IsMachineObject(path)) mark_.Take(path);
  fd_ = fd;
  folder_ = folder;
  path_ = path;
  setPath_ = setPath;
  return kSuccess;
}

Result NamedEvent::Set() {
  if (fd_ < 0) return kInvalidHandle;
  if (observer_) return kAccessDenied;
  if (::access(setPath_.c_str(), F_OK) == 0) return kSuccess;  // already set
  int s = ::open(setPath_.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (s < 0) return ResultFromErrno(errno);
  ::close(s);
  return kSuccess;
}

Result NamedEvent::Reset() {
  if (fd_ < 0) return kInvalidHandle;
  if (observer_) return kAccessDenied;
  if (::unlink(setPath_.c_str()) != 0 && errno != ENOENT) return ResultFromErrno(errno);
  return kSuccess;
}

bool NamedEvent::TryTake() const {
  if (manual_) return ::access(setPath_.c_str(), F_OK) == 0;
  // Only the owner's handles consume an auto-reset event.
  return !observer_ && ::unlink(setPath_.c_str()) == 0;
}

Result NamedEvent::Wait(int timeoutMs) {
  NamedEvent* self = this;
  size_t index = 0;
  return WaitAny(std::span<NamedEvent* const>(&self, 1), timeoutMs, &index);
}

Result NamedEvent::WaitAny(std::span<NamedEvent* const> events, int timeoutMs, size_t* index) {
  if (events.empty()) return kInvalidParameter;
  for (const NamedEvent* e : events)
    if (!e || e->fd_ < 0) return kInvalidHandle;
  int in = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (in < 0) return ResultFromErrno(errno);
  // Watch before the first look, so a Set between look and sleep still wakes us.
  for (const NamedEvent* e : events) {
    if (::inotify_add_watch(in, e->folder_.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
      int err = errno;
      ::close(in);
      return ResultFromErrno(err);
    }
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  Result result = kWaitTimeout;
  for (;;) {
    bool taken = false;
    for (size_t i = 0; i < events.size() && !taken; ++i) {
      if (events[i]->TryTake()) {
        if (index) *index = i;
        taken = true;
      }
    }
    if (taken) {
      result = kSuccess;
      break;
    }
    int wait = -1;
    if (timeoutMs >= 0) {
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      wait = static_cast<int>(left.count());
    }
    pollfd p{in, POLLIN, 0};
    int n = ::poll(&p, 1, wait);
    if (n < 0 && errno != EINTR) {
      result = ResultFromErrno(errno);
      break;
    }
    // Any change in the folders is only a hint to look again.
    alignas(inotify_event) char buf[4096];
    while (::read(in, buf, sizeof buf) > 0) {
    }
  }
  ::close(in);
  return result;
}

void NamedEvent::Close() {
  if (fd_ < 0) return;
  if (observer_) {
    ::close(fd_);
  } else {
    FolderGuard guard(folder_);
    // The last handle ends the event.
    mark_.Release();
    if (guard.Ok() && NoOtherHolder(fd_)) {
      ::unlink(setPath_.c_str());
      ::unlink(path_.c_str());
    }
    ::close(fd_);
  }
  fd_ = -1;
  observer_ = false;
  folder_.clear();
  path_.clear();
  setPath_.clear();
}

}  // namespace plat
