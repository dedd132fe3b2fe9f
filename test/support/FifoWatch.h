#pragma once
// Whether a call got stuck opening a FIFO planted under a name it uses: the
// call runs on a thread of its own while the FIFOs are watched. A call stuck
// opening one counts as a reader, which lets a writer's non-blocking open
// succeed there, and that open also frees the call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace nvtest {

// Answers whether `act` got stuck on any of `fifos` (paths of FIFOs).
inline bool StuckOnAFifo(const std::vector<std::string>& fifos, const std::function<void()>& act) {
  std::vector<int> watched;  // O_PATH: the same FIFO even once its name is gone
  for (const std::string& fifo : fifos) {
    int fd = ::open(fifo.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    EXPECT_GE(fd, 0) << fifo;
    if (fd >= 0) watched.push_back(fd);
  }
  std::future<void> done = std::async(std::launch::async, act);
  bool stuck = false;
  while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    for (int fd : watched) {
      const std::string again = "/proc/self/fd/" + std::to_string(fd);
      int writer = ::open(again.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) {
        stuck = true;
        ::close(writer);
      }
    }
  }
  done.get();
  for (int fd : watched) ::close(fd);
  return stuck;
}

}  // namespace nvtest
