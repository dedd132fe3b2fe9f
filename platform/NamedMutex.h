#pragma once
// A named mutex shared between processes: an flock on <runtime>/lock/NAME, so
// the kernel releases it when its holder dies and a crashed instance never
// blocks the next one. Names keep their Windows form ("Global\X", "Local\X", "X").
#include <string>
#include <string_view>

#include "platform/Result.h"

namespace plat {

class NamedMutex {
 public:
  NamedMutex() = default;
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Opens (creating) the mutex; kInvalidName for an unsafe name. The lock
  // file gets the mode given: 0644 lets every account take a "Global\" lock,
  // 0600 keeps it to its owner (another account then cannot open it at all).
  Result Open(std::string_view name, std::string* error = nullptr, unsigned mode = 0644);
  // Takes it without waiting; false when another holder has it. "Is another
  // instance running" is a failed TryLock.
  bool TryLock();
  // Takes it, waiting up to timeoutMs (negative: for ever); kWaitTimeout.
  Result Lock(int timeoutMs);
  void Unlock();
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  bool IsOwned() const { return owned_; }

 private:
  int fd_ = -1;
  bool owned_ = false;
};

}  // namespace plat
