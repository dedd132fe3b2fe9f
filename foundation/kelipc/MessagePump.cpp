#include "foundation/kelipc/MessagePump.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "foundation/kelipc/IpcMessage.h"
#include "foundation/kelipc/Packets.h"
#include "foundation/kelipc/PumpFolders.h"

namespace kelipc {
namespace {

// A whole message, from its first packet to its last, and a whole reply must
// pass within this: a peer that trickles its bytes or does not read its reply
// loses its connection, and it never holds the others meanwhile.
constexpr auto kMessageWait = std::chrono::seconds(10);
// More connections than this are closed at once: a pump serves a handful of
// clients, and each one costs a descriptor.
constexpr size_t kMaxConnections = 512;
// A user other than root and the pump's own holds at most this many, and all
// such users together leave kReserved to those two, so that another user's
// greed never shuts out the host's own senders.
constexpr size_t kMaxPerUser = 32;
constexpr size_t kReserved = 64;

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

struct MessagePump::Connection {
  int fd = -1;
  pid_t pid = 0;
  uid_t uid = 0;
  bool privileged = false;              // root's or the pump's own user's
  uint64_t serial = 0;                  // the order of acceptance
  uint32_t watched = EPOLLIN;           // what the pump's epoll set waits for on it
  // Sender names checked on this connection, whether each runs in the sending
  // process; at most kSenderNamesKept, a new one beyond them in the place of
  // the oldest (`next`).
  struct Sender {
    std::string name;
    bool runs = false;
  };
  std::vector<Sender> senders;
  size_t next = 0;
  // Past its idle deadline: the pump reads no new request from it, serves what
  // had come before, then closes it.
  bool closing = false;
  // A request on its way in: started once its first packet is there. Its
  // buffers are kept for the connection's next request.
  bool reading = false;
  Incoming in;
  // A reply on its way out: header and data, sent up to `sent`.
  bool writing = false;
  std::string out;
  size_t sent = 0;
  // While busy, the end of its message or reply; while idle (another user's
  // only), the end of its idle time.
  std::chrono::steady_clock::time_point deadline;
  bool Busy() const { return reading || writing; }
  bool Timed() const { return Busy() || (!privileged && !closing); }
};

size_t MessagePump::ConnectionCount() const { return connections_.size(); }

size_t MessagePump::SenderNamesKept() const {
  size_t count = 0;
  for (const Connection& c : connections_) count += c.senders.size();
  return count;
}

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
  folderFd_ = OpenFolder(folder.sockets);
  if (folderFd_ < 0) return 5;
  sockaddr_un addr;
  if (!SocketAddress(folderFd_, file, addr)) {
    Release();
    return 206;
  }

  // One pump per name: the lock goes with its holder, so a socket file found
  // while we hold the lock is stale and replaced.
  std::string lockPath = folder.locks + "/" + file;
  lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd_ < 0) {
    Release();
    return 5;
  }
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    Release();
    return 183;
  }
  struct stat st {};
  if (::fstatat(folderFd_, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISSOCK(st.st_mode) || st.st_uid != owner_) {
      Release();
      return 5;
    }
    ::unlinkat(folderFd_, file.c_str(), 0);
  }
  listenFd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (listenFd_ < 0 || wakeFd_ < 0 || epollFd_ < 0 || !Watch(wakeFd_) || !Watch(listenFd_) ||
      ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    Release();
    return 31;
  }
  // Until chmod the socket has the umask's mode; nobody else can reach the
  // folder of a user's pumps, and a machine pump is only announced after it.
  mode_t mode = folder.machine && !admin_ ? 0666 : 0600;
  if (::fchmodat(folderFd_, file.c_str(), mode, 0) != 0 ||
      ::fstatat(folderFd_, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::listen(listenFd_, SOMAXCONN) != 0) {
    ::unlinkat(folderFd_, file.c_str(), 0);
    Release();
    return 31;
  }
  socketFile_ = file;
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
  if (!socketFile_.empty()) {
    // Remove the socket only while it is still ours.
    struct stat st {};
    if (::fstatat(folderFd_, socketFile_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_dev == dev_ && st.st_ino == ino_)
      ::unlinkat(folderFd_, socketFile_.c_str(), 0);
    socketFile_.clear();
  }
  CloseFd(epollFd_);
  CloseFd(listenFd_);
  CloseFd(lockFd_);
  CloseFd(folderFd_);
}

bool MessagePump::Watch(int fd) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd;
  return ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) == 0;
}

// Taken out of the set first: a copy of the descriptor that a forked child
// holds for a moment would otherwise keep it there.
void MessagePump::Drop(int fd) {
  ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
  ::close(fd);
}

// Frees a slot for a new connection of `uid`. A user other than root and the
// pump's own that is over its share gives up its own oldest idle connection
// (one that is neither sending nor being answered); a full pump gives up the
// oldest idle one of such a user. False when nothing can go.
bool MessagePump::MakeRoom(uid_t uid) {
  auto privileged = [this](uid_t u) { return u == 0 || u == owner_; };
  size_t mine = 0, others = 0;
  for (const Connection& c : connections_) {
    if (privileged(c.uid)) continue;
    ++others;
    if (c.uid == uid) ++mine;
  }
  const bool overOwn = !privileged(uid) && mine >= kMaxPerUser;
  const bool overAll = !privileged(uid) && others >= kMaxConnections - kReserved;
  if (!overOwn && !overAll && connections_.size() < kMaxConnections) return true;
  auto victim = connections_.end();
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    if (it->Busy() || privileged(it->uid) || (overOwn && it->uid != uid)) continue;
    if (victim == connections_.end() || it->serial < victim->serial) victim = it;
  }
  if (victim == connections_.end()) return false;
  Drop(victim->fd);
  connections_.erase(victim);
  return true;
}

void MessagePump::Accept() {
  // A bounded number per turn: a flood of connections never keeps the thread
  // from the messages of those already here.
  for (size_t n = 0; n < kReserved; ++n) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    ucred cred{};
    socklen_t len = sizeof(cred);
    bool known = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0;
    bool allowed = known && (!admin_ || cred.uid == 0 || cred.uid == owner_);
    if (!allowed || !MakeRoom(cred.uid) || !Watch(fd)) {
      ::close(fd);
      continue;
    }
    Connection c;
    c.fd = fd;
    c.pid = cred.pid;
    c.uid = cred.uid;
    c.privileged = cred.uid == 0 || cred.uid == owner_;
    c.serial = ++accepted_;
    // A new connection has at least the time a message has to bring its first.
    if (!c.privileged)
      c.deadline = std::chrono::steady_clock::now() +
                   std::max<std::chrono::steady_clock::duration>(idleWait_, kMessageWait);
    connections_.push_back(std::move(c));
  }
}

namespace {

// A kept buffer that grew for a large message is given back: kept, it serves
// the usual small messages, and an idle connection never holds more than this.
constexpr size_t kKeptBuffer = 4096;

void Trim(std::string& buffer) {
  if (buffer.capacity() > kKeptBuffer) std::string().swap(buffer);
  else buffer.clear();
}

}  // namespace

// Takes what has arrived of the connection's request and serves it once it
// is whole. False when the connection is to be closed.
bool MessagePump::Receive(Connection& connection) {
  for (;;) {
    // MSG_TRUNC gives the packet's real length, so an oversized one shows.
    ssize_t got = ::recv(connection.fd, packet_.data(), packet_.size(), MSG_TRUNC | MSG_DONTWAIT);
    if (got < 0) return errno == EAGAIN || errno == EINTR;
    if (got == 0 || static_cast<size_t>(got) > packet_.size()) return false;
    size_t size = static_cast<size_t>(got);
    if (!connection.reading) {
      RequestHeader header;
      std::string_view sender, data;
      if (ReadRequestStart(packet_.data(), size, header, sender, data) != 0) return false;
      // The usual request, whole in its first packet, is served from the
      // packet (one message per turn: the other connections come first again).
      if (data.size() == header.dataSize) return Serve(connection, header, sender, data);
      connection.in.request = header;
      connection.in.sender.assign(sender);
      connection.in.data.assign(data);
      connection.reading = true;
      // The deadline counts from the first packet.
      connection.deadline = std::chrono::steady_clock::now() + kMessageWait;
    } else if (AddRequestData(packet_.data(), size, connection.in) != 0) {
      return false;
    }
    if (connection.in.data.size() == connection.in.request.dataSize) {
      connection.reading = false;
      Incoming& in = connection.in;
      return Serve(connection, in.request, in.sender, in.data);
    }
  }
}

bool MessagePump::Serve(Connection& connection, const RequestHeader& request,
                        std::string_view sender, std::string_view data) {
  // The callback runs on this thread and cannot reach the connection list nor
  // read another packet, so the request stays where it is (the packet or the
  // connection's buffers) while it runs; the message is the pump's own, its
  // buffers kept from one message to the next.
  IpcMessage& message = message_;
  message.received = true;
  message.response.clear();
  message.result = 0;
  message.sender.clear();
  message.senderPid = connection.pid;
  message.senderUid = connection.uid;
  if (!sender.empty()) {
    auto& kept = connection.senders;
    auto it = std::find_if(kept.begin(), kept.end(),
                           [sender](const Connection::Sender& s) { return s.name == sender; });
    bool runs;
    if (it != kept.end()) {
      runs = it->runs;
    } else {
      // A connection that names ever new senders costs a check each, never
      // more room than the kept names (each at most kSenderMax bytes).
      runs = PumpRuns(sender, connection.pid);
      if (kept.size() < kSenderNamesKept) {
        kept.push_back({std::string(sender), runs});
      } else {
        kept[connection.next].name.assign(sender);
        kept[connection.next].runs = runs;
        connection.next = (connection.next + 1) % kSenderNamesKept;
      }
    }
    if (runs) message.sender = sender;
  }
  message.result = callback_(handle_, request.type, data.empty() ? nullptr : data.data(),
                             static_cast<unsigned int>(data.size()), &message, context_);
  const bool wantsReply = request.flags & kFlagWantsReply;
  Trim(connection.in.data);
  Trim(message.sender);
  if (!wantsReply) {
    Trim(message.response);
    return true;
  }
  // The usual reply goes at once as its one packet, straight from the
  // message; one the peer does not take now, or one of several packets, is
  // kept and sent as the peer reads (Flush).
  ReplyHeader header{kReplyMagic, message.result, message.response.size()};
  const size_t first = std::min(message.response.size(), kPacketMax - sizeof(header));
  size_t sent = 0;
  iovec parts[2] = {{&header, sizeof(header)}, {message.response.data(), first}};
  msghdr msg{};
  msg.msg_iov = parts;
  msg.msg_iovlen = 2;
  if (::sendmsg(connection.fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) {
    sent = sizeof(header) + first;  // a packet goes whole or not at all
    if (first == message.response.size()) {
      Trim(message.response);
      return true;
    }
  } else if (errno != EAGAIN && errno != EINTR) {
    Trim(message.response);
    return false;
  }
  connection.out.assign(reinterpret_cast<const char*>(&header), sizeof(header));
  connection.out += message.response;
  Trim(message.response);
  connection.sent = sent;
  connection.writing = true;
  connection.deadline = std::chrono::steady_clock::now() + kMessageWait;
  return Flush(connection);
}

// Sends as many packets of the reply as the peer takes now (the packets of
// WriteMessage: the header with the first data, then the rest in full
// packets). False when the connection is to be closed.
bool MessagePump::Flush(Connection& connection) {
  while (connection.sent < connection.out.size()) {
    size_t chunk = std::min(connection.out.size() - connection.sent, kPacketMax);
    ssize_t n = ::send(connection.fd, connection.out.data() + connection.sent, chunk,
                       MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    connection.sent += chunk;  // a packet goes whole or not at all
  }
  connection.writing = false;
  std::string().swap(connection.out);
  return true;
}

// Waits in an epoll set rather than a poll of every descriptor: the set
// keeps its registrations from one turn to the next, and a wake-up reports
// only the descriptors that are ready.
void MessagePump::Run() {
  packet_.resize(kPacketMax);
  std::vector<epoll_event> events;
  std::vector<uint32_t> ready;  // by descriptor: what the set reported this turn
  while (!stop_.load()) {
    std::chrono::steady_clock::time_point now{};  // read once, when a deadline runs
    int wait = -1;
    for (Connection& c : connections_) {
      const uint32_t want = c.writing ? EPOLLOUT : EPOLLIN;
      if (c.watched != want) {
        epoll_event event{};
        event.events = want;
        event.data.fd = c.fd;
        if (::epoll_ctl(epollFd_, EPOLL_CTL_MOD, c.fd, &event) == 0) c.watched = want;
      }
      if (!c.Timed()) continue;
      if (now == std::chrono::steady_clock::time_point{}) now = std::chrono::steady_clock::now();
      auto left = std::chrono::ceil<std::chrono::milliseconds>(c.deadline - now).count();
      int ms = static_cast<int>(std::clamp<long long>(left, 0, 60000));
      if (wait < 0 || ms < wait) wait = ms;
    }
    events.resize(connections_.size() + 2);
    int count = ::epoll_wait(epollFd_, events.data(), static_cast<int>(events.size()), wait);
    if (count < 0) {
      if (errno == EINTR) continue;
      break;
    }
    bool woken = false, incoming = false;
    for (int i = 0; i < count; ++i) {
      const int fd = events[i].data.fd;
      if (fd == wakeFd_) {
        woken = true;
      } else if (fd == listenFd_) {
        incoming = (events[i].events & EPOLLIN) != 0;
      } else if (fd >= 0) {
        if (static_cast<size_t>(fd) >= ready.size()) ready.resize(static_cast<size_t>(fd) + 1);
        ready[static_cast<size_t>(fd)] = events[i].events;
      }
    }
    if (woken) break;  // only Stop writes the wake-up
    // Serve the connections that were ready; accepted ones join the next round.
    size_t served = connections_.size();
    std::vector<size_t> gone;
    now = std::chrono::steady_clock::time_point{};
    for (size_t i = 0; i < served && !stop_.load(); ++i) {
      Connection& c = connections_[i];
      const uint32_t ev = static_cast<size_t>(c.fd) < ready.size() ? ready[static_cast<size_t>(c.fd)] : 0;
      bool keep = true;
      if (c.writing && (ev & (EPOLLOUT | EPOLLERR | EPOLLHUP)))
        keep = Flush(c);
      else if (!c.writing && (ev & (EPOLLIN | EPOLLERR | EPOLLHUP)))
        keep = Receive(c);
      if (keep && c.Busy()) {
        if (std::chrono::steady_clock::now() >= c.deadline) keep = false;
      } else if (keep && c.Timed()) {
        if (now == std::chrono::steady_clock::time_point{}) now = std::chrono::steady_clock::now();
        if (ev != 0) {
          c.deadline = now + idleWait_;  // it was heard from: its idle time starts again
        } else if (now >= c.deadline) {
          // Another user's connection that stayed idle too long. Once its
          // reading end is shut, the peer's next send fails whole (a pooled
          // sender then sends on a new connection), and what it sent before
          // still is read and answered: the close takes no request half-way.
          ::shutdown(c.fd, SHUT_RD);
          c.closing = true;
        }
      }
      if (!keep) gone.push_back(i);
    }
    for (int i = 0; i < count; ++i)
      if (events[i].data.fd >= 0 && static_cast<size_t>(events[i].data.fd) < ready.size())
        ready[static_cast<size_t>(events[i].data.fd)] = 0;
    for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
      Drop(connections_[*it].fd);
      connections_.erase(connections_.begin() + static_cast<long>(*it));
    }
    if (incoming) Accept();
  }
  for (Connection& c : connections_) ::close(c.fd);
  connections_.clear();
  Release();
}

bool PumpRuns(std::string_view name, pid_t pid) {
  std::string file;
  if (!PumpFolders::FileName(name, file)) return false;
  for (const PumpFolder& folder : PumpFolders::Lookup()) {
    int folderFd = OpenFolder(folder.sockets);
    sockaddr_un addr;
    int fd = -1;
    if (!SocketAddress(folderFd, file, addr) ||
        (fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) < 0) {
      CloseFd(folderFd);
      continue;
    }
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    int err = errno;
    CloseFd(folderFd);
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
