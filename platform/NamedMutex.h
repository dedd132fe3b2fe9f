#pragma once
// A named mutex shared between processes: an flock on <runtime>/lock/NAME, so
// the kernel releases it when its holder dies and a crashed instance never
// blocks the next one. Names keep their Windows form ("Global\X", "Local\X", "X").
//
// As on Windows the mutex belongs to a thread and is re-entrant: its owner may
// take it again, through the same object or another one opened on the same
// name, and it is free once every take is released. Other threads of the
// process wait like other processes.
#include <memory>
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
  // file of a plain or "Local\" name gets the mode given. A "Global\" mutex
  // belongs to its creator: it lives in the creator's global folder
  // (Runtime::GlobalFolder) with mode 0600, so another user can neither take
  // it first nor hold it, and has one of its own by the same name.
  Result Open(std::string_view name, std::string* error = nullptr, unsigned mode = 0644);
  // Takes it without waiting; false when another thread or process has it. "Is another
  // instance running" is a failed TryLock.
  bool TryLock();
  // Takes it, waiting up to timeoutMs (negative: for ever); kWaitTimeout.
  Result Lock(int timeoutMs);
  // Releases one take of the calling thread.
  void Unlock();
  // Releases what this object still holds and closes it.
  void Close();
  bool IsOpen() const { return shared_ != nullptr; }
  // True while takes through this object are not released.
  bool IsOwned() const { return held_ > 0; }

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  int held_ = 0;
};

}  // namespace plat
