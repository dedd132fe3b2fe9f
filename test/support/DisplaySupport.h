#pragma once
// Displays for the tests of window programs: a number no X server of this
// machine serves, as a DISPLAY left over from a session that has gone; a
// stand-in X server that answers the connection setup as a case asks; and a
// real X server (Xvfb), one that resets as its last client leaves or asks for
// a cookie among them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace nvtest {

// The display check's bound (plat::SetDisplayWait, or PLAT_DISPLAY_WAIT_MS
// for a program) for a test that waits for a screen to take connections
// again, as a virtual screen in its reset does on a machine however busy:
// long enough that the screen coming back, not the bound, ends the wait; the
// test's own time-out bounds the run. The most PLAT_DISPLAY_WAIT_MS takes.
inline constexpr int kScreenWaitMs = 600 * 1000;

// Whether some socket of this machine listens on the TCP port.
inline bool TcpPortListens(unsigned port) {
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      const size_t colon = local.rfind(':');
      if (colon != std::string::npos && state == "0A" && std::stoul(local.substr(colon + 1), nullptr, 16) == port)
        return true;
    }
  }
  return false;
}

// Whether an abstract or named local socket of this machine has the name.
inline bool LocalSocketNamed(const std::string& path) {
  std::ifstream in("/proc/net/unix");
  std::string line;
  while (std::getline(in, line)) {
    const size_t space = line.rfind(' ');
    const std::string name = space == std::string::npos ? "" : line.substr(space + 1);
    if (name == path || name == "@" + path) return true;
  }
  return false;
}

// A display number that no X server of this machine serves, held for its
// taker: its local socket's abstract name and its TCP port on the loopback are
// bound and not listening, so that a client's connection there is refused and
// no other test (another process running at the same time) takes the number
// until the sockets are closed. A number with a server's socket file or lock
// file is passed over.
struct DisplayNumber {
  unsigned number = 0;
  int local = -1;  // the abstract "/tmp/.X11-unix/X<n>"
  int tcp = -1;    // 127.0.0.1:6000+n
};

inline DisplayNumber ReserveDisplay() {
  for (unsigned n = 87; n < 1000; ++n) {
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    if (::access(socket.c_str(), F_OK) == 0 || ::access(lock.c_str(), F_OK) == 0) continue;
    if (LocalSocketNamed(socket) || TcpPortListens(6000 + n)) continue;
    DisplayNumber taken;
    taken.number = n;
    taken.local = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    std::memcpy(local.sun_path + 1, socket.data(), socket.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + socket.size());
    taken.tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in tcp{};
    tcp.sin_family = AF_INET;
    tcp.sin_port = htons(static_cast<uint16_t>(6000 + n));
    tcp.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (taken.local >= 0 && taken.tcp >= 0 &&
        ::bind(taken.local, reinterpret_cast<sockaddr*>(&local), length) == 0 &&
        ::bind(taken.tcp, reinterpret_cast<sockaddr*>(&tcp), sizeof tcp) == 0)
      return taken;
    for (int fd : {taken.local, taken.tcp})
      if (fd >= 0) ::close(fd);
  }
  return {};
}

// A display number ":n" that no X server serves, as a DISPLAY left from a
// session that has gone; it stays so until the test program ends.
inline std::string UnusedDisplay() {
  const DisplayNumber taken = ReserveDisplay();
  // A number past the TCP ports, with no socket either, when all are taken.
  return taken.local < 0 ? std::string(":65000") : ":" + std::to_string(taken.number);
}

// An entry of an X authority file: the family (256 a local connection by the
// machine's name, 65535 any), the address, the display number in digits
// (empty: any), the cookie's kind and its data.
struct AuthorityEntry {
  uint16_t family = 65535;
  std::string address, number, name = "MIT-MAGIC-COOKIE-1", data;
};

// The bytes of an X authority file: each field counted by a 16-bit big-endian
// length.
inline std::string AuthorityFile(const std::vector<AuthorityEntry>& entries) {
  std::string bytes;
  auto counted = [&bytes](const std::string& field) {
    bytes += static_cast<char>(field.size() >> 8);
    bytes += static_cast<char>(field.size() & 0xFF);
    bytes += field;
  };
  for (const AuthorityEntry& e : entries) {
    bytes += static_cast<char>(e.family >> 8);
    bytes += static_cast<char>(e.family & 0xFF);
    counted(e.address);
    counted(e.number);
    counted(e.name);
    counted(e.data);
  }
  return bytes;
}

// A cookie of 16 bytes, told apart by its seed.
inline std::string MakeCookie(char seed) {
  std::string cookie(16, seed);
  for (size_t i = 0; i < cookie.size(); ++i) cookie[i] = static_cast<char>(cookie[i] + static_cast<char>(i));
  return cookie;
}

// A stand-in X server of an unused display (on its local socket, or on TCP
// port 6000 + n of the loopback with `tcp`), answering each
// connection setup in its way: accept (and keep the connection), refuse with
// its reason, ask for more authentication with its reason, close it unanswered
// (a server in its reset), or take it and never answer. The first
// `closeFirst` connections are closed unanswered whatever the way. It keeps
// what each connection sent and the server's end of every connection it kept.
class FakeXServer {
 public:
  enum class Way { Accept, Refuse, AskMore, Close, Silent };

  explicit FakeXServer(Way way, std::string reason = "", int closeFirst = 0, bool tcp = false)
      : way_(way), reason_(std::move(reason)), closeFirst_(closeFirst) {
    // The number is held from before the server listens: no other test's
    // server or dead display can take it meanwhile.
    const DisplayNumber taken = ReserveDisplay();
    const bool bound = taken.local >= 0;
    display_ = ":" + std::to_string(taken.number);
    if (tcp) {
      listener_ = taken.tcp;
      reserved_ = taken.local;
      display_ = "127.0.0.1" + display_;
    } else {
      listener_ = taken.local;
      reserved_ = taken.tcp;
    }
    if (!bound || ::listen(listener_, 16) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0) {
      display_.clear();
      return;
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeXServer() {
    if (thread_.joinable()) {
      (void)!::write(stop_[1], "x", 1);
      thread_.join();
    }
    for (int fd : {listener_, reserved_, stop_[0], stop_[1]})
      if (fd >= 0) ::close(fd);
    for (int fd : kept_) ::close(fd);
  }
  FakeXServer(const FakeXServer&) = delete;
  FakeXServer& operator=(const FakeXServer&) = delete;

  // Empty when the server could not listen.
  const std::string& Display() const { return display_; }
  // The display number, in digits.
  std::string Number() const { return display_.substr(display_.rfind(':') + 1); }
  // The connection setups received so far, as sent.
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // How many connections it kept (accepted or never answered).
  size_t Kept() {
    std::lock_guard<std::mutex> lock(mutex_);
    return kept_.size();
  }
  // Whether the program has closed its end of the kept connection `i`.
  bool ClosedByPeer(size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    char c;
    return i < kept_.size() && ::recv(kept_[i], &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }

 private:
  // Waits for the descriptor to be readable; false once the server stops.
  bool Readable(int fd) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    while (::poll(p, 2, -1) < 0) {
    }
    return !(p[1].revents & POLLIN);
  }
  // Reads exactly `size` bytes; false on the end or a stop.
  bool ReadAll(int fd, std::string& into, size_t size) {
    while (size > 0) {
      if (!Readable(fd)) return false;
      char buffer[256];
      const ssize_t n = ::recv(fd, buffer, std::min(size, sizeof buffer), 0);
      if (n <= 0) return false;
      into.append(buffer, static_cast<size_t>(n));
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  static unsigned Little16(const std::string& bytes, size_t at) {
    return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
  }
  void Serve() {
    for (int served = 0; Readable(listener_); ++served) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string request;
      if (!ReadAll(fd, request, 12) ||
          !ReadAll(fd, request, (Little16(request, 6) + 3) / 4 * 4 + (Little16(request, 8) + 3) / 4 * 4)) {
        ::close(fd);
        continue;
      }
      const Way way = served < closeFirst_ ? Way::Close : way_;
      std::string padded = reason_;
      padded.resize((padded.size() + 3) / 4 * 4, '\0');
      std::string answer;
      if (way == Way::Accept) {
        answer = std::string("\x01\0\x0b\0\0\0\0\0", 8);
      } else if (way == Way::Refuse || way == Way::AskMore) {
        answer = std::string(8, '\0');
        answer[0] = way == Way::Refuse ? 0 : 2;
        answer[1] = way == Way::Refuse ? static_cast<char>(reason_.size()) : 0;
        answer[2] = 11;
        answer[6] = static_cast<char>((padded.size() / 4) & 0xFF);
        answer[7] = static_cast<char>((padded.size() / 4) >> 8);
        answer += padded;
      }
      // Kept before it is answered: the program may look as soon as it has its answer.
      const bool keep = way == Way::Accept || way == Way::Silent;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
        if (keep) kept_.push_back(fd);
      }
      (void)!::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      if (!keep) ::close(fd);
    }
  }

  Way way_;
  std::string reason_;
  int closeFirst_;
  std::string display_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<int> kept_;
  int reserved_ = -1;  // the number's other socket, held while the server lives
};

// A real X server (Xvfb) for as long as the object lives, on a display number
// it picks itself and tells once it takes connections. Like every virtual
// screen of the tests it runs with -noreset, unless `resets` asks for a server
// that resets as its last client leaves; with an authority file it lets in
// only the programs that send one of that file's cookies. It runs outside the
// test's machine folder, so that ending the test's own processes leaves it be.
class Xvfb {
 public:
  explicit Xvfb(bool resets = false, const std::string& authority = "") {
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "800x600x24"};
    if (!resets) args.push_back("-noreset");
    if (!authority.empty()) {
      args.push_back("-auth");
      args.push_back(authority);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "PLAT_ROOT=", 10) != 0) env.push_back(*e);
    env.push_back(nullptr);
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    if (::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    // The number comes once the server takes connections; the end of the
    // pipe without one, when it could not start.
    std::string number;
    char c;
    while (pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(ready[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ <= 0) return;
    // It removes its socket and lock file as it ends.
    ::kill(pid_, SIGTERM);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // Empty when the server did not start.
  const std::string& Display() const { return display_; }
  std::string Number() const { return display_.empty() ? "" : display_.substr(1); }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A client that joins the local X server of display `number` and leaves it
// again, every `pauseMs`, until the object goes: on a server that resets as
// its last client leaves, each leaving with no other client resets it under
// whoever connects just then.
class ComingAndGoingClient {
 public:
  explicit ComingAndGoingClient(const std::string& number, int pauseMs = 20) : number_(number), pauseMs_(pauseMs) {
    if (::pipe2(stop_, O_CLOEXEC) == 0) thread_ = std::thread([this] { Run(); });
  }
  ~ComingAndGoingClient() {
    if (thread_.joinable()) {
      (void)!::write(stop_[1], "x", 1);
      thread_.join();
    }
    for (int fd : stop_)
      if (fd >= 0) ::close(fd);
  }
  ComingAndGoingClient(const ComingAndGoingClient&) = delete;
  ComingAndGoingClient& operator=(const ComingAndGoingClient&) = delete;

 private:
  void Run() {
    for (;;) {
      pollfd stop{stop_[0], POLLIN, 0};
      if (::poll(&stop, 1, pauseMs_) > 0) return;
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string name = "/tmp/.X11-unix/X" + number_;
      std::memcpy(address.sun_path + 1, name.data(), name.size());
      const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
      if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) {
        // The setup without a cookie, least significant byte first, protocol 11.0.
        const char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        if (::send(fd, setup, sizeof setup, MSG_NOSIGNAL) == sizeof setup) {
          // The answer, or the end of a connection the server closed in its reset.
          pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
          char answer[64];
          if (::poll(p, 2, -1) > 0 && (p[0].revents & (POLLIN | POLLHUP)))
            (void)!::recv(fd, answer, sizeof answer, 0);
        }
      }
      if (fd >= 0) ::close(fd);
    }
  }

  std::string number_;
  int pauseMs_;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace nvtest
