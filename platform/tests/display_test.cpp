// Whether a window program has a display: the X server that DISPLAY names is
// tried before the toolkit would abort on it; a platform of the toolkit's own
// and a Wayland session count as they are.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Session.h"
#include "test/support/DisplaySupport.h"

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

bool ListenTcp(Listener& l, unsigned port) {
  l.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return l.fd >= 0 && ::bind(l.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(l.fd, 4) == 0;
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
    // A server on this machine's socket is no server on the network.
    env.Use(overTcp.c_str(), nullptr, nullptr);
    EXPECT_FALSE(plat::HasDisplay());
  }
  {
    Listener network;
    ASSERT_TRUE(ListenTcp(network, 6000 + number));
    for (const std::string& display : {overTcp, "tcp/" + overTcp}) {
      env.Use(display.c_str(), nullptr, nullptr);
      EXPECT_TRUE(plat::HasDisplay()) << display;
    }
  }
  // Gone again once its server has gone.
  env.Use(unused.c_str(), nullptr, nullptr);
  EXPECT_FALSE(plat::HasDisplay());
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
