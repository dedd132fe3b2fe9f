#pragma once
// A named event shared between processes, manual- or auto-reset, with the
// lifetime of a kernel event: it lives while a handle holds it.
//
// In its runtime folder's "event" sub folder an event NAME is two files:
//   NAME       its kind ("M" manual, "A" auto); every handle holds a shared
//              flock on it, so a stale file (no holder left) is told apart
//              from a live event and an ended event's state never leaks into
//              a new one;
//   NAME%set   present while the event is signalled. An auto-reset event is
//              consumed by unlinking it, which succeeds for exactly one waiter.
// A handle of root's event in the machine folder also keeps a mark beside it
// (HeldMark, NAME%held.PID.N), by which other users see that it is held.
// "%" never appears unescaped in an object's file name, so these suffixes
// cannot clash with another event's name. Waits sleep on inotify.
//
// A "Global\" event belongs to its creator and lives in its creator's folder
// (Runtime::GlobalFolder), whose files are the creator's alone. Another user
// who opens root's event of that name only observes it: it waits on it, and
// sees a manual-reset event's state, but cannot set, reset, consume or hold it.
// Names keep their Windows form ("Global\X", "Local\X", "X").
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/HeldMark.h"
#include "platform/Result.h"

namespace plat {

class NamedEvent {
 public:
  NamedEvent() = default;
  ~NamedEvent();
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  // Creates the event, or opens it when a handle already holds one of that
  // name: then *existed is set and the kind and state given are ignored, as
  // CreateEvent does. An empty name makes an unnamed event that only this
  // handle reaches. kInvalidName for an unsafe name.
  Result Create(std::string_view name, bool manualReset, bool initialState, bool* existed = nullptr,
                std::string* error = nullptr);
  // Opens an existing event; kFileNotFound when no handle holds one. A user
  // other than root who has none of that name gets root's "Global\" one, to
  // wait on only.
  Result Open(std::string_view name, std::string* error = nullptr);

  // kAccessDenied on an event opened to wait on only.
  Result Set();
  Result Reset();
  // kSuccess when the event is signalled (an auto-reset event is consumed),
  // kWaitTimeout after timeoutMs (negative: no limit), kInvalidHandle when closed.
  Result Wait(int timeoutMs);
  // Waits until any of the events is signalled: kSuccess with *index of the one
  // taken (the lowest index when several are), kWaitTimeout, kInvalidHandle
  // when one is closed, kInvalidParameter for an empty list.
  static Result WaitAny(std::span<NamedEvent* const> events, int timeoutMs, size_t* index);

  // Gives the handle back; the last handle of an event ends it.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  bool IsManualReset() const { return manual_; }

 private:
  Result Attach(const std::string& folder, const std::string& file, bool create, bool manualReset,
                bool initialState, bool* existed, std::string* error);
  // Takes the signal when it is there (consuming an auto-reset event).
  bool TryTake() const;

  int fd_ = -1;
  bool manual_ = true;
  bool observer_ = false;  // another user's event, opened to wait on
  std::string folder_;
  std::string path_;
  std::string setPath_;
  HeldMark mark_;  // a handle of root's machine-wide event, for other users to see
};

}  // namespace plat
