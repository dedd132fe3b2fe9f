#pragma once
// A manual-reset event shared by the dialog's threads: an eventfd that stays
// readable while set, so a thread can wait for it together with a process.
namespace diagui {

class ManualEvent {
 public:
  explicit ManualEvent(bool initiallySet = false);
  ~ManualEvent();
  ManualEvent(const ManualEvent&) = delete;
  ManualEvent& operator=(const ManualEvent&) = delete;

  bool valid() const { return fd_ >= 0; }
  void set();
  void reset();
  bool isSet() const;
  // Waits up to timeoutMs (never without bound); true when set.
  bool wait(int timeoutMs) const;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Waits up to timeoutMs for either event; answers the first set one (0 or 1)
// or -1 on time-out.
int waitForEither(const ManualEvent& a, const ManualEvent& b, int timeoutMs);

}  // namespace diagui
