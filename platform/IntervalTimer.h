#pragma once
// A periodic timer (a timerfd) that a loop waits on together with a stop
// descriptor: the stand-in for a periodic waitable timer waited on with a
// finish event. The first expiry comes at once, then one every period,
// counted from the start; a period of 0 expires once.
namespace plat {

class IntervalTimer {
 public:
  enum class WaitResult { Timer, Stop, Timeout, Failed };

  IntervalTimer() = default;
  ~IntervalTimer();
  IntervalTimer(const IntervalTimer&) = delete;
  IntervalTimer& operator=(const IntervalTimer&) = delete;

  // False with errno's value in *err; a negative period is refused (EINVAL).
  bool Start(int periodMs, int* err = nullptr);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // Waits up to timeoutMs (negative: refused) for the timer or for stopFd to
  // become readable (-1: no stop descriptor). On Failed, *err holds errno.
  WaitResult Wait(int stopFd, int timeoutMs, int* err = nullptr);

 private:
  int fd_ = -1;
};

// SIGINT and SIGTERM turned into a descriptor that becomes readable and stays
// so (a manual-reset event). One set per process; Install replaces the
// previous handlers and Uninstall puts them back.
class StopSignals {
 public:
  static bool Install(int* err = nullptr);
  static void Uninstall();
  // The readable end, or -1 when not installed.
  static int Fd();
  static bool Raised();
};

}  // namespace plat
