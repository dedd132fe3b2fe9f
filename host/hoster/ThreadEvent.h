#pragma once
// An event between the host's threads: manual-reset stays set until cleared,
// auto-reset lets one waiter through and clears itself.
#include <chrono>
#include <condition_variable>
#include <mutex>

class ThreadEvent {
 public:
  ThreadEvent(bool manualReset, bool initiallySet) : mManual(manualReset), mSet(initiallySet) {}

  void set() {
    {
      std::lock_guard<std::mutex> g(mLock);
      mSet = true;
    }
    mCond.notify_all();
  }
  void clear() {
    std::lock_guard<std::mutex> g(mLock);
    mSet = false;
  }
  // Negative: without a limit. True when the event was set.
  bool wait(int timeoutMs = -1) {
    std::unique_lock<std::mutex> g(mLock);
    auto ready = [this] { return mSet; };
    if (timeoutMs < 0)
      mCond.wait(g, ready);
    else if (!mCond.wait_for(g, std::chrono::milliseconds(timeoutMs), ready))
      return false;
    if (!mManual) mSet = false;
    return true;
  }
  bool isSet() const {
    std::lock_guard<std::mutex> g(mLock);
    return mSet;
  }

 private:
  const bool mManual;
  bool mSet;
  mutable std::mutex mLock;
  std::condition_variable mCond;
};
