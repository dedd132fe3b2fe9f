#include "platform/Pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/Runtime.h"

namespace plat {

namespace {


// A checked private folder of the user's runtime folder, or "" when unsafe.
std::string PrivateSubfolder(const char* kind) {
  std::string path;
  return Runtime::UserSubFolder(kind, path) == kSuccess ? path : std::string();
}

// The pipe folder is checked in full once (every parent made, owner and mode
// checked); afterwards one lstat shows that the path still leads to that very
// folder, with the same owner and mode, which is all the full check vouches for.
// The environment that places the folder is part of the key.
struct FolderEnvironment {
  const char* root = std::getenv("PLAT_ROOT");
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  const char* home = std::getenv("HOME");
};

// A variable as the cache keeps it: unset and empty stay apart.
struct KeptVariable {
  bool set = false;
  std::string value;
  bool Matches(const char* now) const { return now ? set && value == now : !set; }
  void Keep(const char* now) {
    set = now != nullptr;
    value = now ? now : "";
  }
};

struct CheckedFolder {
  std::mutex mutex;
  KeptVariable root, xdg, home;
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  mode_t mode = 0;
  uid_t uid = 0;
  bool valid = false;
};

// `lookAgain` false: a folder checked before under the same environment is
// taken without the lstat (see PipeWriter::Open).
std::string PipeFolder(bool lookAgain = true) {
  static CheckedFolder cache;
  const FolderEnvironment env;
  struct stat st {};
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (cache.valid && cache.root.Matches(env.root) && cache.xdg.Matches(env.xdg) &&
        cache.home.Matches(env.home) &&
        (!lookAgain || (::lstat(cache.path.c_str(), &st) == 0 && st.st_dev == cache.dev &&
                        st.st_ino == cache.ino && st.st_mode == cache.mode &&
                        st.st_uid == cache.uid))) {
      return cache.path;
    }
  }
  std::string path = PrivateSubfolder("pipe");
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return std::string();
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.root.Keep(env.root);
  cache.xdg.Keep(env.xdg);
  cache.home.Keep(env.home);
  cache.path = path;
  cache.dev = st.st_dev;
  cache.ino = st.st_ino;
  cache.mode = st.st_mode;
  cache.uid = st.st_uid;
  cache.valid = true;
  return path;
}

bool IsPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

std::string_view StripPrefix(std::string_view name) {
  if (name.substr(0, kPipePrefix.size()) == kPipePrefix) name.remove_prefix(kPipePrefix.size());
  return name;
}

// Fills a socket address for a checked name, and the socket's path unless
// `path` is null; 0 or a Windows code.
int MakeAddress(std::string_view name, sockaddr_un* addr, std::string* path,
                bool lookAgain = true) {
  std::string_view plain = StripPrefix(name);
  if (!IsPlainName(plain)) return kErrorInvalidName;
  const std::string folder = PipeFolder(lookAgain);
  if (folder.empty()) return kErrorAccessDenied;
  const size_t size = folder.size() + 1 + plain.size();
  if (path) {
    path->assign(folder);
    path->push_back('/');
    path->append(plain);
  }
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  if (size >= sizeof(addr->sun_path)) return kErrorFilenameTooLong;
  std::memcpy(addr->sun_path, folder.data(), folder.size());
  addr->sun_path[folder.size()] = '/';
  std::memcpy(addr->sun_path + folder.size() + 1, plain.data(), plain.size());
  return kErrorSuccess;
}

bool PeerIsOurUser(int fd, pid_t* pid = nullptr) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  if (pid) *pid = cred.pid;
  return cred.uid == ::geteuid();
}

int NewSocket(bool nonBlocking) {
  int flags = SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0);
  return ::socket(AF_UNIX, flags, 0);
}

int CodeOfConnectError(int err) {
  switch (err) {
    case ENOENT:
    case ECONNREFUSED:  // a socket file whose listener is gone: the pipe does not exist
    case ENOTDIR:
      return kErrorFileNotFound;
    case EACCES:
    case EPERM:
      return kErrorAccessDenied;
    case EAGAIN:  // the one instance is serving a writer and its queue is full
      return kErrorPipeBusy;
    default:
      return kErrorGenFailure;
  }
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::string PipeSocketPath(std::string_view name) {
  sockaddr_un addr;
  std::string path;
  return MakeAddress(name, &addr, &path) == kErrorSuccess ? path : std::string();
}

// ---- PipeServer -------------------------------------------------------------

namespace {
std::atomic<int> g_readDeadlineMs{5000};
}  // namespace

void PipeServer::SetReadDeadline(int ms) { g_readDeadlineMs = ms > 0 ? ms : 1; }

PipeServer::PipeServer() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PipeServer::~PipeServer() {
  Close();
  CloseFd(wakeFd_);
}

void PipeServer::Interrupt() {
  interrupted_.store(true, std::memory_order_release);
  const uint64_t one = 1;
  if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof one);
}

bool PipeServer::Interrupted() const {
  if (interrupted_.load(std::memory_order_acquire)) return true;
  pollfd p{wakeFd_, POLLIN, 0};
  return wakeFd_ >= 0 && ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

int PipeServer::Create(std::string_view name) {
  Close();
  sockaddr_un addr;
  int code = MakeAddress(name, &addr, &path_);
  if (code != kErrorSuccess) return code;

  // One instance per name: the listener holds a lock that the kernel drops when
  // it dies, so a socket file left without its lock is stale and replaced. (A
  // probing connect would land in a live listener's queue as an empty message.)
  std::string lockFolder = PrivateSubfolder("pipelock");
  if (lockFolder.empty()) return kErrorAccessDenied;
  std::string lockPath = lockFolder + "/" + path_.substr(path_.rfind('/') + 1);
  // The last holder removes the lock file as it goes; a lock taken on a file
  // removed meanwhile guards nothing, so it is taken again on the current one.
  for (int attempt = 0;; ++attempt) {
    lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) return kErrorAccessDenied;
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
      CloseFd(lockFd_);
      return kErrorPipeBusy;
    }
    struct stat held {}, named {};
    if (::fstat(lockFd_, &held) == 0 && ::lstat(lockPath.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      break;
    CloseFd(lockFd_);
    if (attempt == 20) return kErrorPipeBusy;
  }
  lockPath_ = lockPath;
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
      CloseFd(lockFd_);
      return kErrorAccessDenied;
    }
    ::unlink(path_.c_str());
  }

  listenFd_ = NewSocket(false);
  if (listenFd_ < 0) return kErrorGenFailure;
  // No umask juggling: it is process-wide and other threads create files too. The
  // socket's folder admits nobody else, and the socket is narrowed before listen.
  int rc = ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  int err = errno;
  // Backlog 0: one writer may wait while one is served; more find the pipe busy.
  if (rc != 0 || ::chmod(path_.c_str(), 0600) != 0 || ::listen(listenFd_, 0) != 0) {
    if (rc == 0) ::unlink(path_.c_str());
    CloseFd(listenFd_);
    CloseFd(lockFd_);
    return rc != 0 && err == EADDRINUSE ? kErrorPipeBusy : kErrorGenFailure;
  }
  if (::lstat(path_.c_str(), &st) == 0) {
    dev_ = st.st_dev;
    ino_ = st.st_ino;
  }
  return kErrorSuccess;
}

int PipeServer::WaitForWriter() {
  DisconnectWriter();
  if (listenFd_ < 0) return kErrorInvalidName;
  for (;;) {
    // The wake-up comes first: a pending writer must not delay a stop.
    pollfd fds[3] = {{wakeFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}, {watchFd_, POLLIN, 0}};
    int rc = ::poll(fds, watchFd_ >= 0 ? 3 : 2, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return kErrorBrokenPipe;
    }
    if (fds[0].revents & POLLIN) return kErrorOperationAborted;
    if (watchFd_ >= 0 && (fds[2].revents & POLLIN)) {
      StopWatching();
      return kErrorPipeNotConnected;
    }
    if (!(fds[1].revents & POLLIN)) continue;
    // Non-blocking, so that Read can try the socket before it waits on it.
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return kErrorBrokenPipe;
    }
    pid_t pid = 0;
    if (PeerIsOurUser(fd, &pid)) {
      writerFd_ = fd;
      writerPid_ = pid;
      return kErrorSuccess;
    }
    ::close(fd);  // another user's process: not a word is read
  }
}

int PipeServer::Read(void* buffer, size_t size, size_t* got) {
  *got = 0;
  if (writerFd_ < 0) return kErrorBrokenPipe;
  auto* out = static_cast<char*>(buffer);
  bool wait = false;
  while (*got < size) {
    if (interrupted_.load(std::memory_order_acquire)) return kErrorOperationAborted;
    // The bytes of a message are mostly there by the time it is read: the
    // socket is read first, and only a read that finds nothing waits.
    if (wait) {
      // Each wait for more bytes is bounded by the read deadline and ends at once
      // on Interrupt.
      pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {writerFd_, POLLIN, 0}};
      int rc = ::poll(fds, 2, g_readDeadlineMs.load());
      if (rc < 0) {
        if (errno == EINTR) continue;
        return *got > 0 ? kErrorSuccess : kErrorBrokenPipe;
      }
      if (fds[0].revents & POLLIN) return kErrorOperationAborted;
      if (rc == 0) return *got > 0 ? kErrorSuccess : kErrorBrokenPipe;
      wait = false;
    }
    ssize_t n = ::read(writerFd_, out + *got, size - *got);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        wait = true;
        continue;
      }
      return *got > 0 ? kErrorSuccess : kErrorBrokenPipe;
    }
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  return kErrorSuccess;
}

void PipeServer::DisconnectWriter() {
  CloseFd(writerFd_);
  writerPid_ = 0;
}

bool PipeServer::WatchWriterProcess() {
  if (writerPid_ <= 0) return false;
  StopWatching();
  watchFd_ = static_cast<int>(::syscall(SYS_pidfd_open, writerPid_, 0));
  return watchFd_ >= 0;
}

void PipeServer::StopWatching() { CloseFd(watchFd_); }

void PipeServer::Close() {
  DisconnectWriter();
  StopWatching();
  if (listenFd_ < 0) {
    CloseFd(lockFd_);
    return;
  }
  // Remove the socket only while it is still the one we bound: a successor may
  // already have replaced it.
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) {
    ::unlink(path_.c_str());
  }
  CloseFd(listenFd_);
  // Still holding the lock: nobody else can be using the file we remove.
  if (lockFd_ >= 0 && !lockPath_.empty()) ::unlink(lockPath_.c_str());
  lockPath_.clear();
  CloseFd(lockFd_);
}

// ---- PipeWriter -------------------------------------------------------------

PipeWriter::~PipeWriter() { Close(); }

int PipeWriter::Open(std::string_view name, int busyWaitMs) {
  Close();
  // A writer goes to the folder as it was last checked, without looking at it
  // again first: what the folder's checks guard a writer from, a listener of
  // another user, the check of every listener's user below guards too. A connect
  // that fails looks at the folder again, so that one that has become unsafe is
  // still reported as such.
  sockaddr_un addr;
  int code = MakeAddress(name, &addr, nullptr, false);
  if (code != kErrorSuccess) return code;

  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyWaitMs);
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    // Non-blocking, so that a full queue shows as busy instead of blocking us.
    fd_ = NewSocket(true);
    if (fd_ < 0) return kErrorGenFailure;
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) break;
    code = CodeOfConnectError(errno);
    CloseFd(fd_);
    if (code != kErrorPipeBusy) {
      sockaddr_un checked;
      const int folder = MakeAddress(name, &checked, nullptr);
      return folder != kErrorSuccess ? folder : code;
    }
    if (std::chrono::steady_clock::now() >= deadline) return code;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(20000));
  }
  if (!PeerIsOurUser(fd_)) {
    CloseFd(fd_);
    return kErrorAccessDenied;
  }
  // The socket stays non-blocking: Write waits for room itself when it must.
  return kErrorSuccess;
}

int PipeWriter::Write(const void* data, size_t length, size_t* written) {
  *written = 0;
  if (fd_ < 0) return kErrorBrokenPipe;
  const auto* in = static_cast<const char*>(data);
  while (*written < length) {
    ssize_t n = ::send(fd_, in + *written, length - *written, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // The reader's buffer is full: wait until it takes more, as a blocking
        // write would.
        // A reader that takes nothing for the whole read deadline is stalled.
        pollfd p{fd_, POLLOUT, 0};
        const int rc = ::poll(&p, 1, g_readDeadlineMs.load());
        if (rc > 0 || (rc < 0 && errno == EINTR)) continue;
      }
      return kErrorBrokenPipe;
    }
    *written += static_cast<size_t>(n);
  }
  return kErrorSuccess;
}

void PipeWriter::Close() { CloseFd(fd_); }

}  // namespace plat
