#include "platform/Session.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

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

// How long an X server may take to take a connection: an ssh forwarding
// answers at once, a host that is gone (or a listener whose queue stays full)
// would otherwise hold the program for the system's whole connect time-out.
std::atomic<int> g_xServerWaitMs{3000};

const char* SetValue(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// Connects a fresh socket to `address` within `waitMs`; true when a listener
// took (or queued) the connection. The socket is closed again at once.
bool Connects(int family, const sockaddr* address, socklen_t length, int waitMs) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool connected = ::connect(fd, address, length) == 0;
  if (!connected && errno == EAGAIN && family == AF_UNIX) {
    connected = true;  // a listener whose queue is full: it is there
  } else if (!connected && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, waitMs);
    } while (ready < 0 && errno == EINTR);
    int error = 0;
    socklen_t size = sizeof error;
    connected = ready > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
  ::close(fd);
  return connected;
}

// A local socket: in the abstract namespace when `abstract` (where the X
// server listens first on Linux), else the file of that name.
bool UnixListens(const std::string& path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t offset = abstract ? 1 : 0;
  if (path.size() + offset >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
  return Connects(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length, g_xServerWaitMs.load());
}

bool TcpListens(const std::string& host, unsigned port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_xServerWaitMs.load());
  bool listens = false;
  for (addrinfo* a = found; a && !listens; a = a->ai_next) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) break;
    listens = Connects(a->ai_family, a->ai_addr, a->ai_addrlen, static_cast<int>(left.count()));
  }
  ::freeaddrinfo(found);
  return listens;
}

// Whether the X server that DISPLAY ("[protocol/][host]:n[.screen]") names
// takes a connection, tried the way the toolkit's X library tries it: a local
// socket for an empty host or "unix" (and TCP to this machine when no local
// socket answers and no protocol was named), TCP port 6000 + n otherwise.
bool XServerListens(std::string display) {
  if (display.front() == '/') {
    // A socket path of its own (followed by ":n" or not).
    if (UnixListens(display, false)) return true;
    const size_t colon = display.rfind(':');
    return colon != std::string::npos && UnixListens(display.substr(0, colon), false);
  }
  std::string protocol;
  if (const size_t slash = display.rfind('/'); slash != std::string::npos) {
    protocol = display.substr(0, slash);
    display.erase(0, slash + 1);
  }
  const size_t colon = display.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = display.substr(0, colon);
  const std::string rest = display.substr(colon + 1);
  // The display number, then an optional screen number.
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0 || digits > 5) return false;
  if (digits < rest.size()) {
    if (rest[digits] != '.' || digits + 1 == rest.size()) return false;
    for (size_t i = digits + 1; i < rest.size(); ++i)
      if (rest[i] < '0' || rest[i] > '9') return false;
  }
  const unsigned number = static_cast<unsigned>(std::stoul(rest.substr(0, digits)));
  if (host.size() > 1 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);  // an IPv6 address
  } else if (!host.empty() && host.back() == ':') {
    return false;  // a DECnet name, which the toolkit cannot reach
  }
  if (host == "unix") {
    host.clear();
    if (protocol.empty()) protocol = "unix";
  }
  if (!host.empty() || (!protocol.empty() && protocol != "unix")) {
    if (!protocol.empty() && protocol != "tcp" && protocol != "inet" && protocol != "inet6") return false;
    if (number > 65535 - 6000) return false;
    return TcpListens(host.empty() ? "localhost" : host, 6000 + number);
  }
  const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
  if (UnixListens(socket, true) || UnixListens(socket, false)) return true;
  return protocol.empty() && number <= 65535 - 6000 && TcpListens("localhost", 6000 + number);
}

}  // namespace

void SetDisplayWait(int ms) { g_xServerWaitMs = ms < 0 ? 0 : ms; }

int DisplayWait() { return g_xServerWaitMs.load(); }

bool HasDisplay() {
  if (const char* platform = SetValue("QT_QPA_PLATFORM")) {
    // The toolkit's platform, with its options after a colon; only the X
    // platform still needs a server to reach.
    const std::string name(platform, std::strcspn(platform, ":"));
    if (name != "xcb") return true;
    const char* display = SetValue("DISPLAY");
    return display && XServerListens(display);
  }
  if (SetValue("WAYLAND_DISPLAY")) return true;
  const char* display = SetValue("DISPLAY");
  return display && XServerListens(display);
}

}  // namespace plat
