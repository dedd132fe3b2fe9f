#pragma once
// Displays for the tests of window programs: a number no X server of this
// machine serves, as a DISPLAY left over from a session that has gone.
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace nvtest {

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

// A display number ":n" that no X server serves: no socket of its name (in a
// file or abstract), no lock file of a server and nothing listening on TCP
// port 6000 + n.
inline std::string UnusedDisplay() {
  for (unsigned n = 87; n < 1000; ++n) {
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    if (::access(socket.c_str(), F_OK) == 0 || ::access(lock.c_str(), F_OK) == 0) continue;
    if (LocalSocketNamed(socket) || TcpPortListens(6000 + n)) continue;
    return ":" + std::to_string(n);
  }
  return ":65000";  // all taken: a number past the TCP ports, with no socket either
}

}  // namespace nvtest
