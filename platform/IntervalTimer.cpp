/*
 * Paces a loop with a timerfd polled beside a stop descriptor, and turns SIGINT and SIGTERM into
 * such a descriptor through a pipe. Start arms the timer, and each Wait then reports one outcome.
 * The signal handler shares the pipe and a flag with the StopSignals calls; nothing here reads the
 * pipe, so one signal keeps it readable until Uninstall.
 */
#include "platform/IntervalTimer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>

namespace plat {

IntervalTimer::~IntervalTimer() { Close(); }

bool IntervalTimer::Start(int periodMs, int* err) {
  Close();
  if (periodMs < 0) {
    if (err) *err = EINVAL;
    return false;
  }
  fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (fd_ < 0) {
    if (err) *err = errno;
    return false;
  }
  itimerspec period{};
  // A zero it_value would disarm the timer, so 1 ns is the nearest to "now".
  period.it_value.tv_nsec = 1;  // due at once
  // 1500 ms becomes 1 s and 500000000 ns, as tv_nsec must stay below one second; 0 leaves no
  // interval, hence a single expiry.
  period.it_interval.tv_sec = periodMs / 1000;
  period.it_interval.tv_nsec = static_cast<long>(periodMs % 1000) * 1000000L;
  if (::timerfd_settime(fd_, 0, &period, nullptr) != 0) {
    if (err) *err = errno;
    Close();
    return false;
  }
  return true;
}

void IntervalTimer::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

IntervalTimer::WaitResult IntervalTimer::Wait(int stopFd, int timeoutMs, int* err) {
  if (fd_ < 0 || timeoutMs < 0) {
    if (err) *err = fd_ < 0 ? EBADF : EINVAL;
    return WaitResult::Failed;
  }
  pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd, POLLIN, 0}};
  int n = ::poll(fds, stopFd >= 0 ? 2 : 1, timeoutMs);
  if (n < 0) {
    if (err) *err = errno;
    return WaitResult::Failed;
  }
  if (n == 0) return WaitResult::Timeout;
  // Like a wait for any, the first object in the list wins.
  if (fds[0].revents & POLLIN) {
    // The read resets the count, so expiries missed meanwhile merge into one Timer result; unread,
    // the descriptor would stay readable.
    uint64_t expirations = 0;
    ssize_t r = ::read(fd_, &expirations, sizeof expirations);
    (void)r;
    return WaitResult::Timer;
  }
  if (stopFd >= 0 && fds[1].revents) return WaitResult::Stop;
  if (err) *err = EIO;
  return WaitResult::Failed;
}

namespace {

int g_pipe[2] = {-1, -1};
std::atomic<bool> g_raised{false};
struct sigaction g_oldInt {};
struct sigaction g_oldTerm {};

void OnStopSignal(int) {
  int saved = errno;
  // Set before the write, so whoever the pipe wakes already finds Raised() true.
  g_raised.store(true);
  char c = 1;
  ssize_t r = ::write(g_pipe[1], &c, 1);
  (void)r;
  errno = saved;
}

}  // namespace

bool StopSignals::Install(int* err) {
  // A second pass would save our own handler as the old one.
  if (g_pipe[0] >= 0) return true;
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (err) *err = errno;
    g_pipe[0] = g_pipe[1] = -1;
    return false;
  }
  g_raised.store(false);
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, &g_oldInt);
  ::sigaction(SIGTERM, &sa, &g_oldTerm);
  return true;
}

void StopSignals::Uninstall() {
  if (g_pipe[0] < 0) return;
  ::sigaction(SIGINT, &g_oldInt, nullptr);
  ::sigaction(SIGTERM, &g_oldTerm, nullptr);
  ::close(g_pipe[0]);
  ::close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

int StopSignals::Fd() { return g_pipe[0]; }

bool StopSignals::Raised() { return g_raised.load(); }

}  // namespace plat
