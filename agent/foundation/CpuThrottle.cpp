#include "agent/foundation/CpuThrottle.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {
// The settings "cpu_high", "cpu_low" and "normal_speed" live in the
// application centre's settings store; until that store exists in the process
// the defaults apply.
constexpr int kDefaultHigh = 100;
constexpr int kDefaultLow = 10;
}  // namespace

CpuThrottle::CpuThrottle(int baseCount, int baseSleep) {
  const int high = kDefaultHigh;
  const int low = kDefaultLow;
  const bool normalSpeed = false;
  m_every = std::max(1, baseCount * (normalSpeed ? low : high) / 50);
  m_sleep = baseSleep * std::min(50 / low, 10);
}

void CpuThrottle::Tick() {
  if (++m_count >= m_every) {
    std::this_thread::sleep_for(std::chrono::milliseconds(m_sleep));
    m_count = 0;
  }
}
