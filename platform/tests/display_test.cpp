// Whether a window program has a display: the X server that DISPLAY names is
// sent the connection setup before the toolkit would abort on it, and its
// answer decides; a platform of the toolkit's own and a Wayland session count
// as they are.
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Session.h"
#include "test/support/DisplaySupport.h"
#include "test/support/TestSupport.h"

namespace {

// Sets the display variables for one case and puts the test's own back after
// it (the authority file's too).
class Environment {
 public:
  Environment() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      kept_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~Environment() {
    for (const auto& [name, value] : kept_) value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  // Each value set, or unset where it is null.
  void Use(const char* display, const char* wayland, const char* platform) {
    const char* values[] = {display, wayland, platform};
    for (int i = 0; i < 3; ++i) values[i] ? ::setenv(kNames[i], values[i], 1) : ::unsetenv(kNames[i]);
  }

 private:
  static constexpr const char* kNames[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY", "HOME"};
  std::vector<std::pair<const char*, std::optional<std::string>>> kept_;
};

// A listening stream socket, closed with the object.
struct Listener {
  int fd = -1;
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
};

bool ListenTcp(Listener& l, unsigned port, int backlog = 4) {
  l.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return l.fd >= 0 && ::bind(l.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(l.fd, backlog) == 0;
}

TEST(Display, AnXServerCountsOnlyWhileItTakesConnections) {
  Environment env;
  const std::string unused = nvtest::UnusedDisplay();
  const std::string overTcp = "127.0.0.1" + unused;
  {
    // Nothing listens: a stale DISPLAY, locally and over the network, as
    // every form of the name gives it; the line names the display and where
    // nothing took the connection.
    const std::string number = unused.substr(1);
    const std::string port = std::to_string(6000 + std::stoul(number));
    const std::string local = "its local socket /tmp/.X11-unix/X" + number;
    const std::string then = "; set DISPLAY to a display that runs, or QT_QPA_PLATFORM=offscreen";
    const std::pair<std::string, std::string> cases[] = {
        {unused, local + " or TCP port " + port + " of this machine"},
        {unused + ".0", local + " or TCP port " + port + " of this machine"},
        {"unix" + unused, local},
        {overTcp, "TCP port " + port + " of 127.0.0.1"},
        {"tcp/" + overTcp, "TCP port " + port + " of 127.0.0.1"},
    };
    for (const auto& [display, where] : cases) {
      env.Use(display.c_str(), nullptr, nullptr);
      const plat::DisplayCheck check = plat::CheckDisplay();
      EXPECT_FALSE(check.Usable()) << display;
      EXPECT_EQ(check.Why(), "display " + display +
                                 " has no X server (nothing takes a connection on " + where + ")" +
                                 then);
    }
  }
  std::string gone;
  {
    nvtest::FakeXServer local(nvtest::FakeXServer::Way::Accept);
    ASSERT_FALSE(local.Display().empty());
    gone = local.Display();
    const std::string remote = "127.0.0.1" + gone;
    for (const std::string& display : {gone, gone + ".0", "unix" + gone}) {
      env.Use(display.c_str(), nullptr, nullptr);
      EXPECT_TRUE(plat::HasDisplay()) << display;
    }
    // A server on this machine's socket is no server on the network, and a
    // name the toolkit cannot read names no server even while one listens.
    for (const std::string& display : {remote, gone + ".", "unix" + gone + ".", gone + ".x", gone + "x"}) {
      env.Use(display.c_str(), nullptr, nullptr);
      EXPECT_FALSE(plat::HasDisplay()) << display;
    }
  }
  {
    nvtest::FakeXServer network(nvtest::FakeXServer::Way::Accept, "", 0, true);
    ASSERT_FALSE(network.Display().empty());
    for (const std::string& display : {network.Display(), "tcp/" + network.Display()}) {
      env.Use(display.c_str(), nullptr, nullptr);
      EXPECT_TRUE(plat::HasDisplay()) << display;
    }
    for (const std::string& display : {network.Display() + ".", "tcp/" + network.Display() + "."}) {
      env.Use(display.c_str(), nullptr, nullptr);
      EXPECT_FALSE(plat::HasDisplay()) << display;
    }
  }
  // Gone again once its server has gone.
  env.Use(gone.c_str(), nullptr, nullptr);
  EXPECT_FALSE(plat::HasDisplay());
}

// The count of connections this thread's network dropped because a
// listener's queue was full.
long ListenDrops() {
  std::ifstream in("/proc/thread-self/net/netstat");
  std::string names, values;
  while (std::getline(in, names) && std::getline(in, values)) {
    if (names.rfind("TcpExt:", 0) != 0) continue;
    std::istringstream n(names), v(values);
    for (std::string name, value; n >> name && v >> value;)
      if (name == "ListenDrops") return std::stol(value);
  }
  return -1;
}

// A network of this thread's own with its loopback up: its counters and
// listeners are this test's alone.
bool OwnNetwork() {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strcpy(request.ifr_name, "lo");
  bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  if (fd >= 0) ::close(fd);
  return up;
}

// An X server over the network whose queue is full takes no connection: the
// probe gives up once its wait has passed. Past that point the queue is
// emptied, so a probe still waiting would be let in and say there is a display.
TEST(Display, AServerThatNeverTakesTheConnectionIsGivenUpAfterTheWait) {
  const int kept = plat::DisplayWait();
  std::string skipped;
  std::thread inOwnNetwork([&] {
    if (!OwnNetwork()) {
      skipped = "cannot make a network of the test's own (needs root)";
      return;
    }
    Environment env;
    env.Use("127.0.0.1:7", nullptr, nullptr);
    Listener full;
    ASSERT_TRUE(ListenTcp(full, 6007, 0));
    // One connection the listener never takes fills its queue.
    Listener queued;
    queued.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(6007);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(queued.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    pollfd waiting{full.fd, POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, -1), 1);
    const long dropped = ListenDrops();
    ASSERT_GE(dropped, 0);

    plat::SetDisplayWait(0);
    bool has = true;
    std::thread probe([&has] { has = plat::HasDisplay(); });
    // The probe's connection was turned away; then the queue empties.
    EXPECT_TRUE(nvtest::WaitFor([&] { return ListenDrops() > dropped; }));
    Listener taken;
    taken.fd = ::accept4(full.fd, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_GE(taken.fd, 0);
    probe.join();
    EXPECT_FALSE(has);
  });
  inOwnNetwork.join();
  plat::SetDisplayWait(kept);
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// A counter of this thread's network: TCP connection attempts that failed
// (a connect met with a reset, as to a port where nothing listens).
long TcpAttemptFails() {
  std::ifstream in("/proc/thread-self/net/snmp");
  std::string names, values;
  while (std::getline(in, names) && std::getline(in, values)) {
    if (names.rfind("Tcp:", 0) != 0) continue;
    std::istringstream n(names), v(values);
    for (std::string name, value; n >> name && v >> value;)
      if (name == "AttemptFails") return std::stol(value);
  }
  return -1;
}

// Reads the connection setup a client sends, in full: false on its end.
bool ReadSetup(int fd) {
  auto read = [fd](size_t size, std::string& into) {
    while (into.size() < size) {
      char buffer[256];
      const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, size - into.size()), 0);
      if (n <= 0) return false;
      into.append(buffer, static_cast<size_t>(n));
    }
    return true;
  };
  std::string head;
  if (!read(12, head)) return false;
  auto little16 = [&](size_t at) {
    return static_cast<unsigned char>(head[at]) | static_cast<unsigned char>(head[at + 1]) << 8;
  };
  std::string rest;
  return read((little16(6) + 3) / 4 * 4 + (little16(8) + 3) / 4 * 4, rest);
}

// Runs `work` on a thread in a network of its own; the reason when it could
// not make one.
std::string InOwnNetwork(const std::function<void()>& work) {
  std::string skipped;
  std::thread own([&] {
    if (!OwnNetwork()) {
      skipped = "cannot make a network of the test's own (needs root)";
      return;
    }
    work();
  });
  own.join();
  return skipped;
}

// A server that resets the first connection and then keeps its local queue
// full holds the check for its one bound (its tries again included) and no
// longer: once that has passed, the check tries nothing further (not TCP,
// where nothing listens), and names the display and what it did.
TEST(Display, AServerThatResetsAndThenStallsHoldsTheCheckForOneBound) {
  const int kept = plat::DisplayWait();
  const std::string skipped = InOwnNetwork([] {
    Environment env;
    nvtest::DisplayNumber taken = nvtest::ReserveDisplay();
    ASSERT_GE(taken.local, 0);
    Listener local, tcp, first, filler;
    local.fd = taken.local;
    tcp.fd = taken.tcp;  // bound, not listening: a connect there is reset
    ASSERT_EQ(::listen(local.fd, 0), 0);
    const std::string display = ":" + std::to_string(taken.number);
    env.Use(display.c_str(), nullptr, nullptr);
    std::thread server([&] {
      first.fd = ::accept4(local.fd, nullptr, nullptr, SOCK_CLOEXEC);
      ASSERT_GE(first.fd, 0);
      ASSERT_TRUE(ReadSetup(first.fd));
      // The queue full before the reset is seen: every later connect waits.
      filler.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      socklen_t length = sizeof address;
      ASSERT_EQ(::getsockname(local.fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
      ASSERT_EQ(::connect(filler.fd, reinterpret_cast<sockaddr*>(&address), length), 0);
      ::close(first.fd);
      first.fd = -1;
    });
    const long failsBefore = TcpAttemptFails();
    ASSERT_GE(failsBefore, 0);
    plat::SetDisplayWait(500);
    const plat::DisplayCheck check = plat::CheckDisplay();
    server.join();
    EXPECT_FALSE(check.Usable());
    EXPECT_EQ(check.Why(),
              "display " + display +
                  " reset the connection and did not take another within 500 ms; start a "
                  "virtual screen with -noreset");
    EXPECT_EQ(TcpAttemptFails(), failsBefore);
  });
  plat::SetDisplayWait(kept);
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// A server seen resetting may be between its sockets: a connect that then
// fails is tried again within the second, and the display is usable once
// the server takes connections again.
TEST(Display, AConnectThatFailsAfterAResetIsTriedAgain) {
  const std::string skipped = InOwnNetwork([] {
    Environment env;
    env.Use("127.0.0.1:7", nullptr, nullptr);
    auto listenOn6007 = [](Listener& l) {
      l.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const int on = 1;
      ::setsockopt(l.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(6007);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      return ::bind(l.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             ::listen(l.fd, 4) == 0;
    };
    Listener before, after, kept;
    std::atomic<bool> back{false};
    ASSERT_TRUE(listenOn6007(before));
    const long failsBefore = TcpAttemptFails();
    ASSERT_GE(failsBefore, 0);
    std::thread server([&] {
      Listener first;
      first.fd = ::accept4(before.fd, nullptr, nullptr, SOCK_CLOEXEC);
      ASSERT_GE(first.fd, 0);
      ASSERT_TRUE(ReadSetup(first.fd));
      // Its sockets go before the connection does: the next connect fails.
      ::close(before.fd);
      before.fd = -1;
      ::close(first.fd);
      first.fd = -1;
      // Back once that connect has failed.
      ASSERT_TRUE(nvtest::WaitFor([&] { return TcpAttemptFails() > failsBefore; }, 60000));
      ASSERT_TRUE(listenOn6007(after));
      back = true;
      kept.fd = ::accept4(after.fd, nullptr, nullptr, SOCK_CLOEXEC);
      ASSERT_GE(kept.fd, 0);
      ASSERT_TRUE(ReadSetup(kept.fd));
      (void)!::send(kept.fd, "\x01\0\x0b\0\0\0\0\0", 8, MSG_NOSIGNAL);
    });
    const plat::DisplayCheck check = plat::CheckDisplay();
    EXPECT_TRUE(check.Usable()) << check.Why();
    // A check that gave up leaves the server waiting for a connection that
    // never comes: one is made for it.
    if (!check.Usable() && nvtest::WaitFor([&] { return back.load(); }, 60000)) {
      Listener poke;
      poke.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(6007);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      (void)!::connect(poke.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      (void)!::send(poke.fd, std::string(12, '\0').data(), 12, MSG_NOSIGNAL);
    }
    server.join();
  });
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// An empty DISPLAY is none; a set one that cannot be read is named, with the
// form a display has.
TEST(Display, EmptyOrMalformedNamesNoServer) {
  Environment env;
  for (const char* display :
       {"", ":", "abc", ":x", ":1.", ":1.x", "host::0", "unix", "nonsense\x1b[2K"}) {
    env.Use(display, nullptr, nullptr);
    const plat::DisplayCheck check = plat::CheckDisplay();
    EXPECT_FALSE(check.Usable()) << '"' << display << '"';
    const std::string shown =
        display == std::string("nonsense\x1b[2K") ? "nonsense\\033[2K" : display;
    EXPECT_EQ(
        check.Why(),
        *display
            ? "display " + shown +
                  " cannot be read (a display is named [host]:number[.screen], such as :0); set "
                  "DISPLAY to a display that runs, or QT_QPA_PLATFORM=offscreen"
            : plat::kNoDisplayAdvice);
  }
  // A host that no name service knows (the name is reserved as such).
  env.Use("nohost.invalid:0", nullptr, nullptr);
  EXPECT_EQ(plat::CheckDisplay().Why(),
            "display nohost.invalid:0: the host nohost.invalid is not known; set DISPLAY to a "
            "display that runs, or "
            "QT_QPA_PLATFORM=offscreen");
  env.Use(nullptr, "", "");
  EXPECT_EQ(plat::CheckDisplay().Why(), plat::kNoDisplayAdvice);
}

TEST(Display, TheToolkitsOwnPlatformsAndWaylandNeedNoXServer) {
  Environment env;
  const std::string dead = nvtest::UnusedDisplay();
  env.Use(dead.c_str(), nullptr, "offscreen");
  EXPECT_TRUE(plat::HasDisplay());
  env.Use(nullptr, nullptr, "minimal:enable_fonts");
  EXPECT_TRUE(plat::HasDisplay());
  env.Use(dead.c_str(), "wayland-0", nullptr);
  EXPECT_TRUE(plat::HasDisplay());
  // The X platform named alone still needs its server.
  env.Use(dead.c_str(), nullptr, "xcb");
  EXPECT_FALSE(plat::HasDisplay());
}

std::string ThisHost() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

// An authority file of the entries in the case's folder; its path.
std::string WriteAuthority(const std::vector<nvtest::AuthorityEntry>& entries) {
  const std::string file = nvtest::MakeTempDir("xauth") + "/Xauthority";
  EXPECT_TRUE(nvtest::WriteFile(file, nvtest::AuthorityFile(entries)));
  return file;
}

// The cookie's kind and data a connection setup carried, after checking its
// fixed part: least significant byte first, protocol 11.0.
std::pair<std::string, std::string> SentCookie(const std::string& request) {
  EXPECT_GE(request.size(), 12u);
  if (request.size() < 12) return {};
  EXPECT_EQ(request.substr(0, 6), std::string("l\0\x0b\0\0\0", 6));
  auto little16 = [&](size_t at) {
    return static_cast<size_t>(static_cast<unsigned char>(request[at]) | static_cast<unsigned char>(request[at + 1]) << 8);
  };
  const size_t nameLength = little16(6), dataLength = little16(8);
  const size_t dataAt = 12 + (nameLength + 3) / 4 * 4;
  EXPECT_EQ(request.size(), dataAt + (dataLength + 3) / 4 * 4);
  if (request.size() < dataAt + dataLength) return {};
  return {request.substr(12, nameLength), request.substr(dataAt, dataLength)};
}

// What the server answers the setup decides, and the line names the display
// and why, with the server's words escaped.
TEST(Display, TheServersAnswerToTheSetupDecides) {
  using Way = nvtest::FakeXServer::Way;
  Environment env;
  const int kept = plat::DisplayWait();
  const std::string cookie = WriteAuthority({{65535, "", "", "MIT-MAGIC-COOKIE-1", nvtest::MakeCookie('a')}});
  const std::string none =
      WriteAuthority({{256, "elsewhere", "", "MIT-MAGIC-COOKIE-1", nvtest::MakeCookie('a')}});
  const std::string missing = "/no/such/Xauthority";
  const std::string setCookie = "; set XAUTHORITY to the file with the display's cookie";
  // A reason as long as a server may send, one that would reorder the line
  // on a terminal (a right-to-left override, a right-to-left mark, an
  // isolate) beside a C1 control, and one with characters that break a line
  // for some readers or hide a difference (the line and paragraph
  // separators, a zero-width space, a byte order mark).
  std::string endless;
  while (endless.size() < 262000) endless += "Maximum number of clients reached ";
  const std::string cut = endless.substr(0, 200);
  struct Case {
    const char* name;
    Way way;
    std::string reason;
    std::string authority;
    std::string why;  // after "display :n "; empty: usable
  } cases[] = {
      {"accepted", Way::Accept, "", missing, ""},
      {"no cookie file", Way::Refuse,
       "Authorization required, but no authorization protocol specified\n", missing,
       "refused this program: no authorization (its cookie file /no/such/Xauthority is missing)" +
           setCookie},
      {"no cookie for it", Way::Refuse,
       "Authorization required, but no authorization protocol specified\n", none,
       "refused this program: no authorization (no cookie for it in " + none + ")" + setCookie},
      {"a cookie not taken", Way::Refuse, "Invalid MIT-MAGIC-COOKIE-1 key", cookie,
       "refused this program: no authorization (Invalid MIT-MAGIC-COOKIE-1 key; its cookie was "
       "read from " +
           cookie + ")" + setCookie},
      {"more authentication asked", Way::AskMore, "Authorization required", missing,
       "refused this program: no authorization (its cookie file /no/such/Xauthority is missing)" +
           setCookie},
      {"another reason", Way::Refuse, "Maximum number of clients reached", cookie,
       "refused this program: Maximum number of clients reached"},
      {"a reason that would forge a line", Way::Refuse, "full\nFORGED \x1b[2K", missing,
       "refused this program: full\\nFORGED \\033[2K"},
      {"a reason that would reorder the line", Way::AskMore,
       "full \u202Egnp.exe\u200F \u2067x\u2069 \u061C \u009B", cookie,
       "refused this program: full \\342\\200\\256gnp.exe\\342\\200\\217 "
       "\\342\\201\\247x\\342\\201\\251 "
       "\\330\\234 \\302\\233"},
      {"a reason with separators and invisible characters", Way::Refuse,
       "full\u2028FORGED\u2029 \u200Bx\uFEFF", missing,
       "refused this program: full\\342\\200\\250FORGED\\342\\200\\251 "
       "\\342\\200\\213x\\357\\273\\277"},
      {"a reason of a quarter megabyte", Way::AskMore, endless, cookie,
       "refused this program: " + cut + "... (cut short; " + std::to_string(endless.size() - 1) +
           " bytes in all)"},
      {"no reason", Way::Refuse, "", missing, "refused this program: no reason given"},
      {"closed every time", Way::Close, "", missing,
       "reset the connection and did not take another within 1000 ms; start a virtual screen with "
       "-noreset"},
      {"never answered", Way::Silent, "", missing,
       "did not answer the connection within 50 ms; check that the display runs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nvtest::FakeXServer server(c.way, c.reason);
    ASSERT_FALSE(server.Display().empty());
    env.Use(server.Display().c_str(), nullptr, nullptr);
    ::setenv("XAUTHORITY", c.authority.c_str(), 1);
    plat::SetDisplayWait(c.way == Way::Silent ? 50 : c.way == Way::Close ? 1000 : kept);
    const plat::DisplayCheck check = plat::CheckDisplay();
    plat::SetDisplayWait(kept);
    EXPECT_EQ(check.Usable(), c.why.empty());
    EXPECT_EQ(check.Why(), c.why.empty() ? "" : "display " + server.Display() + " " + c.why);
    // A connection closed unanswered is tried again, until the bound; an
    // answer is taken as it is. (A server that never answers may not have
    // read the setup yet when the check gives up.)
    EXPECT_TRUE(nvtest::WaitFor([&] { return !server.Requests().empty(); }));
    if (c.way == Way::Close) {
      EXPECT_GE(server.Requests().size(), 2u);
    } else {
      EXPECT_EQ(server.Requests().size(), 1u);
    }
  }
}

// A server in its reset closes the connections that come meanwhile: the check
// tries again and the display is usable once the server takes them again,
// however long that takes within the check's bound.
TEST(Display, AConnectionClosedUnansweredIsTriedAgain) {
  Environment env;
  const int kept = plat::DisplayWait();
  nvtest::FakeXServer server(nvtest::FakeXServer::Way::Accept, "", 3);
  ASSERT_FALSE(server.Display().empty());
  env.Use(server.Display().c_str(), nullptr, nullptr);
  plat::SetDisplayWait(nvtest::kScreenWaitMs);
  const plat::DisplayCheck check = plat::CheckDisplay();
  plat::SetDisplayWait(kept);
  EXPECT_TRUE(check.Usable()) << check.Why();
  EXPECT_EQ(server.Requests().size(), 4u);
}

// The check's connection stays open until the program lets it go (once its
// toolkit's own connection stands), also when the check is handed on; the
// plain question lets it go at once.
TEST(Display, TheCheckKeepsItsConnectionUntilReleased) {
  Environment env;
  nvtest::FakeXServer server(nvtest::FakeXServer::Way::Accept);
  ASSERT_FALSE(server.Display().empty());
  env.Use(server.Display().c_str(), nullptr, nullptr);
  {
    plat::DisplayCheck check = plat::CheckDisplay();
    ASSERT_TRUE(check.Usable());
    ASSERT_EQ(server.Kept(), 1u);
    EXPECT_FALSE(server.ClosedByPeer(0));
    plat::DisplayCheck handed = std::move(check);
    check = plat::DisplayCheck();
    EXPECT_FALSE(server.ClosedByPeer(0));
    handed.Release();
    EXPECT_TRUE(server.ClosedByPeer(0));
  }
  {
    plat::DisplayCheck check = plat::CheckDisplay();
    ASSERT_EQ(server.Kept(), 2u);
  }
  EXPECT_TRUE(server.ClosedByPeer(1));
  EXPECT_TRUE(plat::HasDisplay());
  ASSERT_EQ(server.Kept(), 3u);
  EXPECT_TRUE(server.ClosedByPeer(2));
}

// The cookie sent is the one the toolkit's X library would send: the first
// entry of the authority file (XAUTHORITY, else ~/.Xauthority) for this
// machine's name or any address, and for the display's number or any; a
// cookie of a kind the check cannot make leaves a refusal to the toolkit.
TEST(Display, TheCookieSentIsTheOneTheToolkitWouldSend) {
  using Way = nvtest::FakeXServer::Way;
  Environment env;
  const std::string a = nvtest::MakeCookie('a'), b = nvtest::MakeCookie('b');
  nvtest::FakeXServer server(Way::Refuse, "Invalid MIT-MAGIC-COOKIE-1 key");
  ASSERT_FALSE(server.Display().empty());
  const std::string number = server.Number();
  const std::string other = std::to_string(std::stoul(number) + 1);
  const std::string host = ThisHost();
  const std::string magic = "MIT-MAGIC-COOKIE-1";
  struct Case {
    const char* name;
    std::vector<nvtest::AuthorityEntry> entries;
    std::string sent;  // the cookie's data; empty: none sent
    bool usable = false;
  } cases[] = {
      {"this machine and display", {{256, host, number, magic, a}}, a},
      {"any address", {{65535, "", number, magic, a}}, a},
      {"any display", {{256, host, "", magic, a}}, a},
      {"the first that matches",
       {{256, host, other, magic, b}, {256, "elsewhere", number, magic, b}, {0, "\x7f\0\0\x01", number, magic, b},
        {256, host, number, magic, a}, {65535, "", "", magic, b}},
       a},
      {"none that matches", {{256, host, other, magic, a}, {256, "elsewhere", "", magic, a}}, ""},
      {"a kind it cannot make", {{256, host, number, "XDM-AUTHORIZATION-1", b}}, "", true},
      {"a cut entry", {{256, host, number, magic, a}}, ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = server.Requests().size();
    env.Use(server.Display().c_str(), nullptr, nullptr);
    std::string file = WriteAuthority(c.entries);
    if (std::string(c.name) == "a cut entry") {
      const std::string bytes = nvtest::ReadFile(file);
      ASSERT_TRUE(nvtest::WriteFile(file, bytes.substr(0, bytes.size() - 1)));
    }
    // With no XAUTHORITY, the file in the home folder.
    const std::string home = file.substr(0, file.rfind('/'));
    ASSERT_EQ(::rename(file.c_str(), (home + "/.Xauthority").c_str()), 0);
    ::unsetenv("XAUTHORITY");
    ::setenv("HOME", home.c_str(), 1);
    const plat::DisplayCheck check = plat::CheckDisplay();
    EXPECT_EQ(check.Usable(), c.usable) << check.Why();
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), before + 1);
    const auto [name, data] = SentCookie(requests.back());
    EXPECT_EQ(name, c.sent.empty() ? "" : magic);
    EXPECT_EQ(data, c.sent);
  }
}

// Against a real X server: one that asks for a cookie lets in only the
// program that has it; one that resets as its last client leaves (each
// check's end is such a leaving) is usable for every check that follows.
TEST(Display, ARealServerThatAsksForACookieOrResets) {
  Environment env;
  const std::string right = nvtest::MakeCookie('r');
  const std::string serverFile = WriteAuthority({{65535, "", "", "MIT-MAGIC-COOKIE-1", right}});
  nvtest::Xvfb guarded(false, serverFile);
  if (guarded.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  env.Use(guarded.Display().c_str(), nullptr, "xcb");
  const std::string shown = "display " + guarded.Display() + " refused this program: no authorization (";
  const std::string setCookie = "; set XAUTHORITY to the file with the display's cookie";
  // As the virtual screen's starter writes it: this machine by name, the display's number.
  const std::string has = WriteAuthority({{256, ThisHost(), guarded.Number(), "MIT-MAGIC-COOKIE-1", right}});
  const std::string lacks = WriteAuthority({{65535, "", "", "MIT-MAGIC-COOKIE-1", nvtest::MakeCookie('w')}});
  for (const auto& [file, why] : std::vector<std::pair<std::string, std::string>>{
           {has, ""},
           {lacks, shown + "Invalid MIT-MAGIC-COOKIE-1 key; its cookie was read from " + lacks +
                       ")" + setCookie},
           {"/no/such/Xauthority",
            shown + "its cookie file /no/such/Xauthority is missing)" + setCookie}}) {
    SCOPED_TRACE(file);
    ::setenv("XAUTHORITY", file.c_str(), 1);
    const plat::DisplayCheck check = plat::CheckDisplay();
    EXPECT_EQ(check.Usable(), why.empty());
    EXPECT_EQ(check.Why(), why);
  }

  nvtest::Xvfb resetting(true);
  ASSERT_FALSE(resetting.Display().empty());
  env.Use(resetting.Display().c_str(), nullptr, nullptr);
  ::unsetenv("XAUTHORITY");
  // However long the screen's resets take on a busy machine.
  const int kept = plat::DisplayWait();
  plat::SetDisplayWait(nvtest::kScreenWaitMs);
  for (int i = 0; i < 40; ++i) {
    const plat::DisplayCheck check = plat::CheckDisplay();
    EXPECT_TRUE(check.Usable()) << "check " << i << ": " << check.Why();
    if (!check.Usable()) break;
  }
  plat::SetDisplayWait(kept);
}

}  // namespace
