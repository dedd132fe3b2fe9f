#include "platform/Session.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "platform/Utf.h"

namespace plat {

bool ProcessSessionId(uint32_t& id) {
  const char* text = std::getenv("PLAT_SESSION_ID");
  if (!text) {
    id = static_cast<uint32_t>(::getuid());
    return true;
  }
  char* end = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value > 0xFFFFFFFFull) return false;
  id = static_cast<uint32_t>(value);
  return true;
}

namespace {

using Clock = std::chrono::steady_clock;

// How long an X server may take to take a connection and to answer its setup:
// an ssh forwarding answers at once, a host that is gone (or a listener whose
// queue stays full) would otherwise hold the program for the system's whole
// connect time-out, and a listener that never answers would hold it for good.
// It bounds the check as a whole, not each of its steps: a local socket, a
// socket file and TCP tried one after the other must not add up, and neither
// must the tries again of a server in its reset, however long that lasts. A
// process takes PLAT_DISPLAY_WAIT_MS (a number of ms) for it when set, so
// that whoever starts it on a slow or busy machine can give a screen longer;
// -1 until it is set or first read. Less than a display that runs needs to
// answer on a busy machine would fail a good display, more than minutes would
// hold the program on a silent one as if for ever: such a value is refused.
constexpr int kDefaultXServerWaitMs = 3000;
constexpr long long kLeastXServerWaitMs = 100;
constexpr long long kMostXServerWaitMs = 600000;
std::atomic<int> g_xServerWaitMs{-1};
// Whether the bound is the one PLAT_DISPLAY_WAIT_MS set, so that a line about
// it names the variable.
std::atomic<bool> g_xServerWaitFromVariable{false};

// The most of a server's reason a line shows: a server may send a quarter of
// a megabyte of it.
constexpr size_t kReasonShown = 200;

const char* SetValue(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits for the descriptor to be ready for `events` until the deadline.
bool Ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, MsLeft(deadline));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

// Address families of the authority file, as the X libraries number them.
constexpr uint16_t kFamilyInternet = 0;
constexpr uint16_t kFamilyInternet6 = 6;
constexpr uint16_t kFamilyLocal = 256;
constexpr uint16_t kFamilyWild = 65535;

// Where the program connects from, as the authority file names it: a local
// connection (a local socket, or TCP to this machine's loopback) by this
// machine's name, another by the address the server was reached at.
struct XPeer {
  uint16_t family = kFamilyLocal;
  std::string address;
  std::string number;  // the display number, in digits
};

// What became of a connection that was not made, for the line that says why.
struct Reach {
  bool unreadable = false;  // the name is none the toolkit can read
  bool timedOut = false;    // something was there and did not take it by the deadline
  std::string unknownHost;  // the host the name gives, when it is not known
  std::string where;        // where nothing took it, as a person reads it
};

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// A connected stream socket to `address` by the deadline, non-blocking, or
// -1 (`timedOut` when it was still waiting then).
int Connect(int family, const sockaddr* address, socklen_t length, Clock::time_point deadline,
            bool& timedOut) {
  timedOut = false;
  const bool local = family == AF_UNIX;
  const int waitMs = MsLeft(deadline);
  // A local connect waits only while the listener's queue is full, and only
  // as long as the send time-out lets it; 0 would mean for good.
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | (local && waitMs > 0 ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) return -1;
  if (local && waitMs > 0) {
    const timeval wait{waitMs / 1000, (waitMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  }
  int result;
  do {
    result = ::connect(fd, address, length);
  } while (result != 0 && errno == EINTR && local);
  bool connected = result == 0 || (local && errno == EISCONN);
  // A local listener whose queue stayed full: there, but not taking it.
  if (!connected && local && (errno == EAGAIN || errno == EWOULDBLOCK)) timedOut = true;
  if (!connected && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, MsLeft(deadline));
    } while (ready < 0 && errno == EINTR);
    int error = 0;
    socklen_t size = sizeof error;
    connected = ready > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    timedOut = ready == 0;
  }
  if (!connected) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// A local socket: in the abstract namespace when `abstract` (where the X
// server listens first on Linux), else the file of that name.
int ConnectUnix(const std::string& path, bool abstract, Clock::time_point deadline,
                bool& timedOut) {
  timedOut = false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t offset = abstract ? 1 : 0;
  if (path.size() + offset >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
  return Connect(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length, deadline, timedOut);
}

// Names a TCP connection as the toolkit's X library does when it picks the
// cookie.
void NameTcpPeer(const sockaddr* address, XPeer& peer) {
  const unsigned char* bytes = nullptr;
  size_t size = 0;
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    bytes = in6->sin6_addr.s6_addr;
    size = 16;
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      bytes += 12;
      size = 4;
    } else if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) {
      bytes = nullptr;
    }
  } else if (address->sa_family == AF_INET) {
    bytes = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
    size = 4;
  }
  if (bytes && !(size == 4 && bytes[0] == 127)) {
    peer.family = size == 4 ? kFamilyInternet : kFamilyInternet6;
    peer.address.assign(reinterpret_cast<const char*>(bytes), size);
  } else {
    peer.family = kFamilyLocal;
    peer.address = HostName();
  }
}

int ConnectTcp(const std::string& host, unsigned port, XPeer& peer, Clock::time_point deadline,
               Reach& reach) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    reach.unknownHost = host;
    return -1;
  }
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0 && !reach.timedOut; a = a->ai_next) {
    if (a != found && Clock::now() > deadline) break;
    fd = Connect(a->ai_family, a->ai_addr, a->ai_addrlen, deadline, reach.timedOut);
    if (fd >= 0) NameTcpPeer(a->ai_addr, peer);
  }
  ::freeaddrinfo(found);
  return fd;
}

bool AllDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A connection to the X server that DISPLAY ("[protocol/][host]:n[.screen]")
// names, made the way the toolkit's X library makes it: a local socket for an
// empty host or "unix" (and TCP to this machine when no local socket answers
// and no protocol was named), TCP port 6000 + n otherwise. -1 when nothing
// takes it by the deadline, or the name is none the toolkit can read, with
// `reach` saying which. A place that was there and did not take it by the
// deadline ends the tries: the next would have no time left.
int ConnectX(std::string display, XPeer& peer, Clock::time_point deadline, Reach& reach) {
  peer = XPeer{};
  reach = Reach{};
  if (display.front() == '/') {
    // A socket path of its own, followed by ":n" or not.
    peer.address = HostName();
    const size_t colon = display.rfind(':');
    if (colon != std::string::npos) {
      const std::string rest = display.substr(colon + 1);
      peer.number = rest.substr(0, rest.find('.'));
      if (!AllDigits(peer.number)) peer.number.clear();
    }
    reach.where = "its socket " + display.substr(0, colon);
    const int fd = ConnectUnix(display, false, deadline, reach.timedOut);
    if (fd >= 0 || colon == std::string::npos || reach.timedOut) return fd;
    return ConnectUnix(display.substr(0, colon), false, deadline, reach.timedOut);
  }
  reach.unreadable = true;
  std::string protocol;
  if (const size_t slash = display.rfind('/'); slash != std::string::npos) {
    protocol = display.substr(0, slash);
    display.erase(0, slash + 1);
  }
  const size_t colon = display.rfind(':');
  if (colon == std::string::npos) return -1;
  std::string host = display.substr(0, colon);
  const std::string rest = display.substr(colon + 1);
  // The display number, then an optional screen number.
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0 || digits > 5) return -1;
  if (digits < rest.size()) {
    if (rest[digits] != '.' || !AllDigits(rest.substr(digits + 1))) return -1;
  }
  peer.number = rest.substr(0, digits);
  const unsigned number = static_cast<unsigned>(std::stoul(peer.number));
  if (host.size() > 1 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);  // an IPv6 address
  } else if (!host.empty() && host.back() == ':') {
    return -1;  // a DECnet name, which the toolkit cannot reach
  }
  if (host == "unix") {
    host.clear();
    if (protocol.empty()) protocol = "unix";
  }
  const std::string port = std::to_string(6000 + number);
  if (!host.empty() || (!protocol.empty() && protocol != "unix")) {
    if (!protocol.empty() && protocol != "tcp" && protocol != "inet" && protocol != "inet6") return -1;
    if (number > 65535 - 6000) return -1;
    reach.unreadable = false;
    reach.where = "TCP port " + port + " of " + (host.empty() ? std::string("localhost") : host);
    return ConnectTcp(host.empty() ? "localhost" : host, 6000 + number, peer, deadline, reach);
  }
  reach.unreadable = false;
  peer.address = HostName();
  const std::string socket = "/tmp/.X11-unix/X" + peer.number;
  reach.where = "its local socket " + socket;
  int fd = ConnectUnix(socket, true, deadline, reach.timedOut);
  if (fd < 0 && !reach.timedOut) fd = ConnectUnix(socket, false, deadline, reach.timedOut);
  if (fd < 0 && !reach.timedOut && protocol.empty() && number <= 65535 - 6000) {
    reach.where += " or TCP port " + port + " of this machine";
    fd = ConnectTcp("localhost", 6000 + number, peer, deadline, reach);
  }
  return fd;
}

constexpr char kMagicCookie[] = "MIT-MAGIC-COOKIE-1";

// The cookie the toolkit's X library would send for the peer.
struct Cookie {
  std::string file;  // where the cookies were looked for
  int fileError = 0;  // why that file could not be read, or 0
  std::string name, data;
  // Only a cookie of a kind this check cannot make (one computed from a
  // shared key) is there for the display: the toolkit may yet be let in.
  bool otherKind = false;
};

std::string AuthorityFile() {
  if (const char* file = SetValue("XAUTHORITY")) return file;
  const char* home = SetValue("HOME");
  return home ? std::string(home) + "/.Xauthority" : std::string();
}

// The file's bytes, when it is a regular file of a sane size: 0, or the
// error that kept it from being read.
int ReadAuthority(const std::string& path, std::string& bytes) {
  constexpr off_t kMaxSize = 1 << 20;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno;
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxSize;
  if (ok) {
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
  }
  ::close(fd);
  return ok ? 0 : (S_ISREG(st.st_mode) ? EFBIG : EINVAL);
}

// Finds the peer's cookie in the authority file: entries of a family, an
// address, a display number, a kind and its data, each counted by a 16-bit
// big-endian length; an entry of any family, or without a number, matches
// all, and the first entry that matches counts.
Cookie FindCookie(const XPeer& peer) {
  Cookie cookie;
  cookie.file = AuthorityFile();
  std::string bytes;
  if (cookie.file.empty()) return cookie;
  cookie.fileError = ReadAuthority(cookie.file, bytes);
  if (cookie.fileError != 0) return cookie;
  size_t at = 0;
  auto number16 = [&](uint16_t& value) {
    if (bytes.size() - at < 2) return false;
    value = static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) << 8 | static_cast<unsigned char>(bytes[at + 1]));
    at += 2;
    return true;
  };
  auto counted = [&](std::string& value) {
    uint16_t length = 0;
    if (!number16(length) || bytes.size() - at < length) return false;
    value = bytes.substr(at, length);
    at += length;
    return true;
  };
  for (;;) {
    uint16_t family = 0;
    std::string address, number, name, data;
    if (!number16(family) || !counted(address) || !counted(number) || !counted(name) || !counted(data)) break;
    const bool matches = (family == kFamilyWild || (family == peer.family && address == peer.address)) &&
                         (number.empty() || peer.number.empty() || number == peer.number);
    if (!matches) continue;
    if (name == kMagicCookie) {
      cookie.name = name;
      cookie.data = data;
      cookie.otherKind = false;
      break;
    }
    cookie.otherKind = true;
  }
  return cookie;
}

enum class Answer { Accepted, Refused, Closed, Silent };

// Reads exactly `size` bytes by the deadline: the count read, short on the
// server's end or the deadline; `closed` says it was the end.
size_t ReadSome(int fd, char* buffer, size_t size, Clock::time_point deadline, bool& closed) {
  size_t got = 0;
  closed = false;
  while (got < size) {
    const ssize_t n = ::recv(fd, buffer + got, size - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      closed = true;
      break;
    } else if (errno != EINTR && !Ready(fd, POLLIN, deadline)) {
      break;
    }
  }
  return got;
}

unsigned Little16(const unsigned char* bytes) { return bytes[0] | bytes[1] << 8; }

// The X connection setup, as the toolkit's X library sends it (least
// significant byte first, protocol 11.0, the cookie's kind and data each
// padded to four bytes), and the server's first answer: 0 refused with its
// reason, 1 accepted, 2 more authentication asked with its reason.
Answer Handshake(int fd, const Cookie& cookie, std::string& reason, Clock::time_point deadline) {
  auto pad = [](std::string& text) { text.resize((text.size() + 3) / 4 * 4, '\0'); };
  std::string request(12, '\0');
  request[0] = 'l';
  request[2] = 11;
  request[6] = static_cast<char>(cookie.name.size() & 0xFF);
  request[7] = static_cast<char>(cookie.name.size() >> 8);
  request[8] = static_cast<char>(cookie.data.size() & 0xFF);
  request[9] = static_cast<char>(cookie.data.size() >> 8);
  request += cookie.name;
  pad(request);
  request += cookie.data;
  pad(request);
  for (size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      return Answer::Closed;
    } else if (n < 0 && errno != EINTR && !Ready(fd, POLLOUT, deadline)) {
      return Answer::Silent;
    }
  }
  unsigned char head[8];
  bool closed = false;
  if (ReadSome(fd, reinterpret_cast<char*>(head), sizeof head, deadline, closed) < sizeof head)
    return closed ? Answer::Closed : Answer::Silent;
  if (head[0] == 1) return Answer::Accepted;
  // The reason follows the head, in four-byte units: counted by its second
  // byte when refused, the whole rest when more authentication is asked.
  std::string rest(Little16(head + 6) * 4u, '\0');
  rest.resize(ReadSome(fd, rest.data(), rest.size(), deadline, closed));
  if (head[0] == 0) {
    reason = rest.substr(0, head[1]);
  } else if (head[0] == 2) {
    reason = rest;
  } else {
    reason = "an answer this program cannot read";
  }
  while (!reason.empty() && (reason.back() == '\0' || std::isspace(static_cast<unsigned char>(reason.back()))))
    reason.pop_back();
  return Answer::Refused;
}

// Why the cookie could not be sent, in words, naming the file it was looked
// for in.
std::string NoCookie(const Cookie& cookie) {
  if (cookie.file.empty()) return "no cookie file: neither XAUTHORITY nor HOME is set";
  const std::string file = Printable(cookie.file);
  switch (cookie.fileError) {
    case 0:
      return "no cookie for it in " + file;
    case ENOENT:
      return "its cookie file " + file + " is missing";
    case EACCES:
    case EPERM:
      return "its cookie file " + file + " cannot be read: permission denied";
    case EFBIG:
      return "its cookie file " + file + " is too big to be one";
    case EINVAL:
      return "its cookie file " + file + " is not a regular file";
    default:
      return "its cookie file " + file +
             " cannot be read: " + Printable(std::strerror(cookie.fileError));
  }
}

// A server's reason as a line shows it: cut to a readable length, at a
// character's start, and with every control and formatting character
// escaped (Printable).
std::string ServerWords(const std::string& reason) {
  std::string cut = reason;
  if (cut.size() > kReasonShown) {
    size_t end = kReasonShown;
    while (end > 0 && (static_cast<uint8_t>(cut[end]) & 0xC0) == 0x80) --end;
    cut.resize(end);
  }
  std::string shown = Printable(cut);
  if (cut.size() < reason.size())
    shown += "... (cut short; " + std::to_string(reason.size()) + " bytes in all)";
  return shown;
}

bool Contains(std::string text, const char* word) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text.find(word) != std::string::npos;
}

}  // namespace

DisplayCheck::DisplayCheck(DisplayCheck&& other) noexcept
    : usable_(other.usable_), why_(std::move(other.why_)), fd_(other.fd_) {
  other.fd_ = -1;
}

DisplayCheck& DisplayCheck::operator=(DisplayCheck&& other) noexcept {
  if (this != &other) {
    Release();
    usable_ = other.usable_;
    why_ = std::move(other.why_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void DisplayCheck::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void SetDisplayWait(int ms) {
  g_xServerWaitFromVariable = false;
  g_xServerWaitMs = ms < 0 ? 0 : ms;
}

int DisplayWait() {
  int ms = g_xServerWaitMs.load();
  if (ms >= 0) return ms;
  ms = kDefaultXServerWaitMs;
  const char* text = SetValue("PLAT_DISPLAY_WAIT_MS");
  bool refused = false;
  if (text) {
    // Digits only: no sign, blank or unit, and no more of them than fit.
    const size_t digits = std::strspn(text, "0123456789");
    const long long asked = text[digits] == '\0' && digits <= 7 ? std::atoll(text) : -1;
    refused = asked < kLeastXServerWaitMs || asked > kMostXServerWaitMs;
    if (!refused) ms = static_cast<int>(asked);
  }
  // A process that set its own meanwhile keeps it.
  int unset = -1;
  if (g_xServerWaitMs.compare_exchange_strong(unset, ms)) {
    g_xServerWaitFromVariable = text && !refused;
    if (refused) {
      // Quoted, so that a blank in the value is seen for what it is.
      std::string shown;
      for (const char c : Printable(text)) shown += c == '"' ? std::string("\\\"") : std::string(1, c);
      std::fprintf(stderr,
                   "%s: PLAT_DISPLAY_WAIT_MS=\"%s\" is refused: it takes a number of milliseconds from %lld to "
                   "%lld; the display check waits %d ms\n",
                   program_invocation_short_name, shown.c_str(), kLeastXServerWaitMs,
                   kMostXServerWaitMs, kDefaultXServerWaitMs);
      std::fflush(stderr);
    }
  }
  return g_xServerWaitMs.load();
}

DisplayCheck CheckDisplay() {
  DisplayCheck check;
  if (const char* platform = SetValue("QT_QPA_PLATFORM")) {
    // The toolkit's platform, with its options after a colon; only the X
    // platform still needs a server to reach.
    const std::string name(platform, std::strcspn(platform, ":"));
    check.usable_ = name != "xcb";
  } else {
    check.usable_ = SetValue("WAYLAND_DISPLAY") != nullptr;
  }
  if (check.usable_) return check;
  const char* display = SetValue("DISPLAY");
  check.why_ = kNoDisplayAdvice;
  if (!display) return check;
  const std::string shown = "display " + Printable(display);
  const std::string whatToDo = "; set DISPLAY to a display that runs, or QT_QPA_PLATFORM=offscreen";
  // One bound for the whole check, every step and every try again within it.
  const int bound = DisplayWait();
  const std::string within = std::to_string(bound) + " ms" +
                             (g_xServerWaitFromVariable.load() ? " (PLAT_DISPLAY_WAIT_MS)" : "");
  const auto deadline = Clock::now() + std::chrono::milliseconds(bound);
  auto pause = std::chrono::milliseconds(5);
  bool reset = false;
  for (;;) {
    XPeer peer;
    Reach reach;
    const int fd = ConnectX(display, peer, deadline, reach);
    Answer answer = Answer::Closed;
    std::string reason;
    Cookie cookie;
    if (fd >= 0) {
      cookie = FindCookie(peer);
      answer = Handshake(fd, cookie, reason, deadline);
    }
    if (answer == Answer::Accepted || (answer == Answer::Refused && cookie.otherKind)) {
      // A refusal of a cookie this check could not make is the toolkit's to meet.
      check.usable_ = true;
      check.why_.clear();
      check.fd_ = fd;
      return check;
    }
    if (fd >= 0) ::close(fd);
    if (fd < 0 && reach.unreadable) {
      check.why_ = shown +
                   " cannot be read (a display is named [host]:number[.screen], such as :0)" +
                   whatToDo;
      return check;
    }
    // Nothing that takes a connection: no display, unless the server was
    // seen resetting, when it may be between its sockets.
    if (fd < 0 && !reach.timedOut && !reset) {
      check.why_ =
          shown +
          (reach.unknownHost.empty()
               ? " has no X server (nothing takes a connection on " + Printable(reach.where) + ")"
               : ": the host " + Printable(reach.unknownHost) + " is not known") +
          whatToDo;
      return check;
    }
    // A server in its reset (as its last client left) closes what comes
    // meanwhile and takes connections again once it is through, however
    // long that takes on a busy machine: tried again until the bound.
    if (answer == Answer::Closed && !reach.timedOut) {
      reset = true;
      if (Clock::now() + pause < deadline) {
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(40));
        continue;
      }
    }
    // A server seen in its reset that then holds a try in its queue, or
    // leaves it unanswered, until the bound is still in its reset.
    if (reset && (answer == Answer::Closed || answer == Answer::Silent)) {
      check.why_ = shown + " reset the connection and did not take another within " + within +
                   "; start a virtual screen with -noreset";
    } else if (fd < 0) {
      check.why_ = shown + " did not take the connection within " + within +
                   "; check that the display runs";
    } else if (answer == Answer::Silent) {
      check.why_ = shown + " did not answer the connection within " + within +
                   "; check that the display runs";
    } else if (Contains(reason, "author") || Contains(reason, "cookie") ||
               Contains(reason, "key") || Contains(reason, "protocol specified")) {
      check.why_ = shown + " refused this program: no authorization (" +
                   (cookie.data.empty() ? NoCookie(cookie)
                                        : ServerWords(reason) + "; its cookie was read from " +
                                              Printable(cookie.file)) +
                   "); set XAUTHORITY to the file with the display's cookie";
    } else {
      check.why_ = shown + " refused this program: " +
                   (reason.empty() ? "no reason given" : ServerWords(reason));
    }
    return check;
  }
}

bool HasDisplay() { return CheckDisplay().Usable(); }

}  // namespace plat
