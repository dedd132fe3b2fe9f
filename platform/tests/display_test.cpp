// Whether a window program has a display: the X server that DISPLAY names is
// tried before the toolkit would abort on it; a platform of the toolkit's own
// and a Wayland session count as they are.
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

// Sets the three variables for one case and puts the test's own back after it.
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
  static constexpr const char* kNames[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  std::vector<std::pair<const char*, std::optional<std::string>>> kept_;
};

// A listening stream socket, closed with the object.
struct Listener {
  int fd = -1;
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
};

// Listens where an X server of display `number` listens first on Linux: the
// abstract socket of its name, which leaves nothing in the file system.
bool ListenAbstract(Listener& l, unsigned number) {
  l.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return l.fd >= 0 && ::bind(l.fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(l.fd, 4) == 0;
}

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
  const unsigned number = static_cast<unsigned>(std::stoul(unused.substr(1)));
  const std::string overTcp = "127.0.0.1" + unused;
  ASSERT_LT(number, 65535u - 6000u);
  struct Case {
    const char* display;
    bool has;
  };
  {
    // Nothing listens: a stale DISPLAY, locally and over the network, as
    // every form of the name gives it.
    const std::string screen = unused + ".0";
    const std::string unixForm = "unix" + unused;
    const std::string tcpForm = "tcp/" + overTcp;
    for (const std::string& display : {unused, screen, unixForm, overTcp, tcpForm}) {
      env.Use(display.c_str(), nullptr, nullptr);
      EXPECT_FALSE(plat::HasDisplay()) << display;
    }
  }
  {
    Listener local;
    ASSERT_TRUE(ListenAbstract(local, number));
    for (const std::string& display : {unused, unused + ".0", "unix" + unused}) {
      env.Use(display.c_str(), nullptr, nullptr);
      EXPECT_TRUE(plat::HasDisplay()) << display;
    }
    // A server on this machine's socket is no server on the network, and a
    // name the toolkit cannot read names no server even while one listens.
    for (const std::string& display : {overTcp, unused + ".", "unix" + unused + ".", unused + ".x", unused + "x"}) {
      env.Use(display.c_str(), nullptr, nullptr);
      EXPECT_FALSE(plat::HasDisplay()) << display;
    }
  }
  {
    Listener network;
    ASSERT_TRUE(ListenTcp(network, 6000 + number));
    for (const std::string& display : {overTcp, "tcp/" + overTcp}) {
      env.Use(display.c_str(), nullptr, nullptr);
      EXPECT_TRUE(plat::HasDisplay()) << display;
    }
    for (const std::string& display : {overTcp + ".", "tcp/" + overTcp + "."}) {
      env.Use(display.c_str(), nullptr, nullptr);
      EXPECT_FALSE(plat::HasDisplay()) << display;
    }
  }
  // Gone again once its server has gone.
  env.Use(unused.c_str(), nullptr, nullptr);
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

TEST(Display, EmptyOrMalformedNamesNoServer) {
  Environment env;
  for (const char* display : {"", ":", "abc", ":x", ":1.", ":1.x", "host::0", "unix"}) {
    env.Use(display, nullptr, nullptr);
    EXPECT_FALSE(plat::HasDisplay()) << '"' << display << '"';
  }
  env.Use(nullptr, "", "");
  EXPECT_FALSE(plat::HasDisplay());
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

}  // namespace
