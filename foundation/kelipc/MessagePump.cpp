#include "foundation/kelipc/MessagePump.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "foundation/kelipc/IpcMessage.h"
#include "foundation/kelipc/Packets.h"
#include "foundation/kelipc/PumpFolders.h"

namespace kelipc {
namespace {

// A peer that starts a message and then falls silent never makes a pump deaf
// for longer than this; the same bound holds for a peer that does not read
// its reply.
constexpr int kPacketWaitMs = 5000;
// More connections than this are closed at once: a pump serves a handful of
// clients, and each one costs a descriptor.
constexpr size_t kMaxConnections = 512;

bool FillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

struct MessagePump::Connection {
  int fd = -1;
  pid_t pid = 0;
  uid_t uid = 0;
  std::map<std::string, bool> senders;  // names checked on this connection
};

MessagePump::MessagePump(std::string_view name, bool admin, KELIPCMessageCallback callback,
                         void* context, KELIPCPump handle)
    : name_(name), admin_(admin), callback_(callback), context_(context), handle_(handle) {}

MessagePump::~MessagePump() {
  if (thread_.joinable()) {
    // Only reached if Stop was never called; ending here keeps the thread from
    // outliving the object.
    Stop();
  }
  Release();
  // Kept to the end: Stop may write to it at any time before.
  CloseFd(wakeFd_);
}

int MessagePump::Start() {
  PumpFolder folder;
  std::string file;
  if (!PumpFolders::FileName(name_, file)) return 87;
  if (!PumpFolders::Own(folder)) return 5;
  owner_ = ::geteuid();
  socketPath_ = folder.sockets + "/" + file;
  sockaddr_un addr;
  if (!FillAddress(socketPath_, addr)) return 206;

  // One pump per name: the lock goes with its holder, so a socket file found
  // while we hold the lock is stale and replaced.
  std::string lockPath = folder.locks + "/" + file;
  lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd_ < 0) return 5;
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    CloseFd(lockFd_);
    return 183;
  }
  struct stat st {};
  if (::lstat(socketPath_.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || st.st_uid != owner_) {
      CloseFd(lockFd_);
      return 5;
    }
    ::unlink(socketPath_.c_str());
  }
  listenFd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (listenFd_ < 0 || wakeFd_ < 0) {
    Release();
    return 31;
  }
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    Release();
    return 31;
  }
  // Until chmod the socket has the umask's mode; nobody else can reach the
  // folder of a user's pumps, and a machine pump is only announced after it.
  mode_t mode = folder.machine && !admin_ ? 0666 : 0600;
  if (::chmod(socketPath_.c_str(), mode) != 0 || ::lstat(socketPath_.c_str(), &st) != 0 ||
      ::listen(listenFd_, SOMAXCONN) != 0) {
    ::unlink(socketPath_.c_str());
    socketPath_.clear();
    Release();
    return 31;
  }
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  auto self = shared_from_this();
  thread_ = std::thread([self] { self->Run(); });
  return 0;
}

void MessagePump::Stop() {
  stop_.store(true);
  uint64_t one = 1;
  if (wakeFd_ >= 0 && ::write(wakeFd_, &one, sizeof(one)) < 0) {
    // The counter is far from full; a failed wake-up still leaves stop_ set.
  }
  {
    std::lock_guard<std::mutex> lock(sendsMutex_);
    sendsClosed_ = true;
    for (int fd : sends_) ::shutdown(fd, SHUT_RDWR);
  }
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // the thread holds the pump until it ends
    return;
  }
  thread_.join();
}

bool MessagePump::BeginSend(int fd) {
  std::lock_guard<std::mutex> lock(sendsMutex_);
  if (sendsClosed_) return false;
  sends_.insert(fd);
  return true;
}

void MessagePump::EndSend(int fd) {
  std::lock_guard<std::mutex> lock(sendsMutex_);
  sends_.erase(fd);
}

void MessagePump::Release() {
  if (!socketPath_.empty()) {
    // Remove the socket only while it is still ours.
    struct stat st {};
    if (::lstat(socketPath_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
      ::unlink(socketPath_.c_str());
    socketPath_.clear();
  }
  CloseFd(listenFd_);
  CloseFd(lockFd_);
}

void MessagePump::Accept() {
  for (;;) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // Replies are written blocking, but never longer than the bound for a
    // peer that does not read.
    timeval limit{kPacketWaitMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    Connection c;
    c.fd = fd;
    ucred cred{};
    socklen_t len = sizeof(cred);
    bool known = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0;
    bool allowed = known && (!admin_ || cred.uid == 0 || cred.uid == owner_);
    if (!allowed || connections_.size() >= kMaxConnections) {
      ::close(fd);
      continue;
    }
    c.pid = cred.pid;
    c.uid = cred.uid;
    connections_.push_back(std::move(c));
  }
}

bool MessagePump::Serve(Connection& connection) {
  Incoming in;
  if (ReadRequest(connection.fd, kPacketWaitMs, in) != 0) return false;
  IpcMessage message;
  message.received = true;
  message.senderPid = connection.pid;
  message.senderUid = connection.uid;
  if (!in.sender.empty()) {
    auto it = connection.senders.find(in.sender);
    if (it == connection.senders.end())
      it = connection.senders.emplace(in.sender, PumpRuns(in.sender, connection.pid)).first;
    if (it->second) message.sender = in.sender;
  }
  const void* data = in.data.empty() ? nullptr : in.data.data();
  message.result = callback_(handle_, in.request.type, data,
                             static_cast<unsigned int>(in.data.size()), &message, context_);
  if (!(in.request.flags & kFlagWantsReply)) return true;
  ReplyHeader header{kReplyMagic, message.result, message.response.size()};
  return WriteMessage(connection.fd, &header, sizeof(header), std::string(),
                      message.response.data(), message.response.size()) == 0;
}

void MessagePump::Run() {
  std::vector<pollfd> fds;
  while (!stop_.load()) {
    fds.clear();
    fds.push_back({wakeFd_, POLLIN, 0});
    fds.push_back({listenFd_, POLLIN, 0});
    for (const Connection& c : connections_) fds.push_back({c.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;  // only Stop writes the wake-up
    // Serve the connections that were ready; accepted ones join the next round.
    size_t ready = connections_.size();
    std::vector<size_t> gone;
    for (size_t i = 0; i < ready && !stop_.load(); ++i) {
      short ev = fds[i + 2].revents;
      if (!ev) continue;
      bool keep = (ev & POLLIN) ? Serve(connections_[i]) : false;
      if (!keep) gone.push_back(i);
    }
    for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
      ::close(connections_[*it].fd);
      connections_.erase(connections_.begin() + static_cast<long>(*it));
    }
    if (fds[1].revents & POLLIN) Accept();
  }
  for (Connection& c : connections_) ::close(c.fd);
  connections_.clear();
  Release();
}

bool PumpRuns(std::string_view name, pid_t pid) {
  std::string file;
  if (!PumpFolders::FileName(name, file)) return false;
  for (const PumpFolder& folder : PumpFolders::Lookup()) {
    sockaddr_un addr;
    if (!FillAddress(folder.sockets + "/" + file, addr)) continue;
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    int err = errno;
    bool runs = false;
    if (rc == 0) {
      ucred cred{};
      socklen_t len = sizeof(cred);
      runs = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
             (pid == 0 || cred.pid == pid);
    } else if (err == EAGAIN && pid == 0) {
      runs = true;  // a listener whose queue is full still runs
    }
    ::close(fd);
    if (runs) return true;
    if (rc == 0 || err == EAGAIN) return false;  // the name is taken here by another process
  }
  return false;
}

}  // namespace kelipc
