// The window of a process: a datagram of any bytes sent to its socket, and a
// title file of any bytes beside it, as another process of the user may leave.
// Whatever came, the window is still listed and still takes a real message whole.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <cstring>

#include "fuzz/FuzzSupport.h"
#include "platform/Runtime.h"
#include "platform/Window.h"

namespace {
struct Setup {
  plat::Window window;
  std::string socket;
  int sender = -1;
  Setup() {
    window.Create("nvfuzz");
    std::string folder;
    if (plat::Runtime::UserSubFolder("win", folder) == plat::kSuccess) socket = folder + "/" + std::to_string(::getpid());
    sender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  static Setup* setup = new Setup;
  if (!setup->window.IsOpen() || setup->socket.empty() || setup->sender < 0) return 0;
  // The first byte splits the input into the title file and the datagram.
  const size_t split = size == 0 ? 0 : std::min<size_t>(size - 1, data[0]);
  const uint8_t* rest = size ? data + 1 : data;
  nvfuzz::WriteBytes(setup->socket + ".title", rest, split);
  bool listed = false;
  for (const plat::WindowInfo& w : plat::Window::List()) listed = listed || w.pid == ::getpid();
  NVFUZZ_CHECK(listed);

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (setup->socket.size() >= sizeof addr.sun_path) return 0;
  std::memcpy(addr.sun_path, setup->socket.c_str(), setup->socket.size() + 1);
  const size_t datagram = size ? size - 1 - split : 0;
  (void)::sendto(setup->sender, rest + split, datagram, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  plat::WindowMessage message;
  while (setup->window.Receive(message, 0) == plat::kSuccess) {
  }
  NVFUZZ_CHECK(plat::Window::Post(::getpid(), plat::kWmUser + 7, 0x1122334455667788ull, -42) == plat::kSuccess);
  NVFUZZ_CHECK(setup->window.Receive(message, 5000) == plat::kSuccess);
  NVFUZZ_CHECK(message.message == plat::kWmUser + 7 && message.wParam == 0x1122334455667788ull &&
               message.lParam == -42 && message.sender == ::getpid());
  return 0;
}
