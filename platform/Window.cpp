/*
 * Gives a process a mailbox that others can find by its process id: a Unix datagram socket named
 * after the id, with a title file next to it. Create binds the socket and then writes the title;
 * Destroy closes the one and removes both names. Other processes find windows through List, which
 * goes by the title files, and send with Post, which builds the same path from the id. Post and
 * Receive share one fixed packet, and the sender's identity comes from the kernel, not from the
 * packet.
 */
#include "platform/Window.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/Runtime.h"
#include "platform/WholeFile.h"

namespace plat {
namespace {

constexpr uint32_t kMagic = 0x4D57564E;  // "NVWM"

// Sent as raw memory, so both ends need the same layout: 4 + 4 + 8 + 8 = 24 bytes, with no padding
// between the fields.
struct Packet {
  uint32_t magic;
  uint32_t message;
  uint64_t wParam;
  int64_t lParam;
};

// The path must fit with its ending zero byte: with the 108 bytes Linux gives sun_path, 107 is the
// longest accepted.
bool FillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Signal 0 delivers nothing and only checks the id; EPERM still means that the process exists.
bool Alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// The title beside the socket, read by other processes (Window::List): it is
// replaced whole or not at all, so that a full disk leaves the old title.
Result WriteTitle(const std::string& socketPath, std::string_view title) {
  plat::WholeFileOptions options;
  // List passes over a hidden file with this prefix, since its name does not start with a process
  // id.
  options.hiddenPrefix = ".title-";
  if (!WriteWholeFile(socketPath + ".title", title, options)) return ResultFromErrno(errno);
  return kSuccess;
}

}  // namespace

Window::~Window() { Destroy(); }

Result Window::Create(std::string_view title, std::string* error) {
  Destroy();
  std::string folder;
  if (Result r = Runtime::UserSubFolder("win", folder, error); r != kSuccess) return r;
  std::string path = folder + "/" + std::to_string(::getpid());
  sockaddr_un addr{};
  if (!FillAddress(path, addr)) {
    if (error) *error = "window socket path too long: " + path;
    return kInvalidName;
  }
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return ResultFromErrno(errno);
  ::unlink(path.c_str());  // left by an earlier process of the same id
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Saved at once, since close and the building of the error text may change errno.
    int err = errno;
    ::close(fd);
    if (error) *error = "cannot bind window socket " + path + ": " + std::strerror(err);
    return ResultFromErrno(err);
  }
  ::chmod(path.c_str(), 0600);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
  // Both fields are set before the title is written, because Destroy does nothing without a
  // descriptor and needs the path to remove the socket.
  fd_ = fd;
  path_ = path;
  if (Result r = WriteTitle(path_, title); r != kSuccess) {
    Destroy();
    return r;
  }
  return kSuccess;
}

Result Window::SetTitle(std::string_view title) {
  if (fd_ < 0) return kInvalidWindowHandle;
  return WriteTitle(path_, title);
}

void Window::Destroy() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(path_.c_str());
  ::unlink((path_ + ".title").c_str());
  fd_ = -1;
  path_.clear();
}

Result Window::Receive(WindowMessage& message, int timeoutMs) {
  if (fd_ < 0) return kInvalidWindowHandle;
  // Fixed once, so that interrupted waits and dropped datagrams use up the caller's time instead
  // of starting it again: after 100 ms of a 250 ms timeout, the next poll gets at most 150.
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int wait = timeoutMs < 0 ? -1
                             : static_cast<int>(std::max<int64_t>(
                                   0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                          deadline - std::chrono::steady_clock::now())
                                          .count()));
    pollfd p{fd_, POLLIN, 0};
    int rc = ::poll(&p, 1, wait);
    if (rc == 0) return kWaitTimeout;
    if (rc < 0) {
      if (errno == EINTR) continue;
      return ResultFromErrno(errno);
    }
    Packet packet{};
    iovec iov{&packet, sizeof packet};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd_, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0) {
      // The datagram poll reported may be gone by now; the loop then waits for what is left of the
      // time.
      if (errno == EAGAIN || errno == EINTR) continue;
      return ResultFromErrno(errno);
    }
    const ucred* cred = nullptr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS)
        cred = reinterpret_cast<const ucred*>(CMSG_DATA(c));
    bool trusted = cred && (cred->uid == ::geteuid() || cred->uid == 0);
    if (!trusted || n != static_cast<ssize_t>(sizeof packet) || packet.magic != kMagic) continue;
    message.message = packet.message;
    message.wParam = packet.wParam;
    message.lParam = packet.lParam;
    message.sender = cred->pid;
    return kSuccess;
  }
}

std::vector<WindowInfo> Window::List() {
  std::vector<WindowInfo> windows;
  std::string folder;
  if (Runtime::UserSubFolder("win", folder) != kSuccess) return windows;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return windows;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    const std::string suffix = ".title";
    if (name.size() <= suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    char* end = nullptr;
    long pid = std::strtol(name.c_str(), &end, 10);
    // "123.title" parses to 123 and leaves ".title"; "12x.title" leaves "x.title" and is skipped.
    if (pid <= 0 || std::string(end) != suffix) continue;
    std::string socketPath = folder + "/" + std::to_string(pid);
    if (!Alive(static_cast<pid_t>(pid))) {
      ::unlink(socketPath.c_str());
      ::unlink((socketPath + suffix).c_str());
      continue;
    }
    std::ifstream in(socketPath + suffix, std::ios::binary);
    std::ostringstream title;
    title << in.rdbuf();
    windows.push_back({static_cast<pid_t>(pid), title.str()});
  }
  ::closedir(dir);
  return windows;
}

Result Window::Post(pid_t pid, uint32_t message, uint64_t wParam, int64_t lParam) {
  std::string folder;
  if (Result r = Runtime::UserSubFolder("win", folder); r != kSuccess) return r;
  sockaddr_un addr{};
  // Create refuses a path that is too long, so no window can stand there.
  if (pid <= 0 || !FillAddress(folder + "/" + std::to_string(pid), addr))
    return kInvalidWindowHandle;
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return ResultFromErrno(errno);
  Packet packet{kMagic, message, wParam, lParam};
  // With MSG_DONTWAIT a full receiver's queue is an error at once, not a wait.
  ssize_t n = ::sendto(fd, &packet, sizeof packet, MSG_NOSIGNAL | MSG_DONTWAIT,
                       reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int err = errno;
  ::close(fd);
  if (n == static_cast<ssize_t>(sizeof packet)) return kSuccess;
  // Either no socket has that name, or the name is left over and nothing is bound to it.
  if (err == ENOENT || err == ECONNREFUSED) return kInvalidWindowHandle;
  return ResultFromErrno(err);
}

}  // namespace plat
