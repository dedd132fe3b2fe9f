#pragma once
// The "window" of a process that other processes may post to (raise an earlier
// instance, ask it to close): a datagram socket <runtime>/win/<pid> with its
// title beside it in <pid>.title. Only processes of the same user can reach it:
// the runtime folder is private and every datagram's sender is checked.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Result.h"

namespace plat {

inline constexpr uint32_t kWmClose = 0x0010;
inline constexpr uint32_t kWmUser = 0x0400;

struct WindowMessage {
  uint32_t message = 0;
  uint64_t wParam = 0;
  int64_t lParam = 0;
  pid_t sender = 0;
};

struct WindowInfo {
  pid_t pid = 0;
  std::string title;
};

class Window {
 public:
  Window() = default;
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Creates the process's window (one per process).
  Result Create(std::string_view title, std::string* error = nullptr);
  Result SetTitle(std::string_view title);
  void Destroy();
  bool IsOpen() const { return fd_ >= 0; }
  // The socket, for an event loop to watch for readability.
  int Descriptor() const { return fd_; }

  // Takes one message, waiting up to timeoutMs (0: none, negative: for ever);
  // kWaitTimeout when none came. Datagrams of other users are dropped.
  Result Receive(WindowMessage& message, int timeoutMs);

  // The live windows of this user's processes (stale ones are cleared away).
  static std::vector<WindowInfo> List();
  // Posts a message to a process's window; kInvalidWindowHandle when it has none.
  static Result Post(pid_t pid, uint32_t message, uint64_t wParam, int64_t lParam);

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace plat
