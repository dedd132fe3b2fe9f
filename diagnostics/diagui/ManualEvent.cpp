/*
 * Builds the event on an eventfd counter: poll sees a nonzero counter as readable without
 * consuming it, so waiters keep seeing the event until reset reads the counter back to zero.
 */
#include "diagnostics/diagui/ManualEvent.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace diagui {

ManualEvent::ManualEvent(bool initiallySet) {
  fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (initiallySet) set();
}

ManualEvent::~ManualEvent() {
  if (fd_ >= 0) ::close(fd_);
}

void ManualEvent::set() {
  // Skipping a set event keeps the counter from growing with repeated calls.
  if (isSet()) return;
  uint64_t one = 1;
  ssize_t n = ::write(fd_, &one, sizeof one);
  (void)n;
}

void ManualEvent::reset() {
  uint64_t value = 0;
  ssize_t n = ::read(fd_, &value, sizeof value);  // non-blocking: drains when set
  (void)n;
}

bool ManualEvent::isSet() const { return wait(0); }

bool ManualEvent::wait(int timeoutMs) const {
  pollfd p{fd_, POLLIN, 0};
  for (;;) {
    int r = ::poll(&p, 1, timeoutMs);
    if (r >= 0) return r > 0;
    if (errno != EINTR) return false;
  }
}

int waitForEither(const ManualEvent& a, const ManualEvent& b, int timeoutMs) {
  pollfd p[2] = {{a.fd(), POLLIN, 0}, {b.fd(), POLLIN, 0}};
  for (;;) {
    int r = ::poll(p, 2, timeoutMs);
    // When both events are set, the first one wins.
    if (r > 0) return (p[0].revents & POLLIN) ? 0 : 1;
    if (r == 0) return -1;
    if (errno != EINTR) return -1;
  }
}

}  // namespace diagui
