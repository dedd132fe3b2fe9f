/*
 * Turns the CPU settings into a pause pattern for long loops: the constructor computes the count
 * and the sleep, and Tick counts calls and sleeps on each m_every-th one.
 */
#include "agent/foundation/CpuThrottle.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "agent/foundation/I_KWAppCenter.h"
#include "agent/foundation/KWText.h"

namespace {
constexpr int kDefaultHigh = 100;
constexpr int kDefaultLow = 10;

// Read on the first construction in the process and kept; concurrent first
// constructions read the same settings and store the same values.
std::atomic<int> g_high{0};
std::atomic<int> g_low{0};

QString Setting(const char* name) {
  const I_KWAppCenter* centre = GetAppCenter();
  return centre ? centre->GetSetting(QString::fromLatin1(name)) : QString();
}
}  // namespace

CpuThrottle::CpuThrottle(int baseCount, int baseSleep) {
  if (g_high.load() == 0) {
    const int high = static_cast<int>(StringToInt64(Setting("cpu_high")));
    const int low = static_cast<int>(StringToInt64(Setting("cpu_low")));
    // Stored before g_high, whose non-zero value tells other threads that both are ready.
    g_low.store(low != 0 ? low : kDefaultLow);
    g_high.store(high != 0 ? high : kDefaultHigh);
  }
  const int high = g_high.load();
  const int low = g_low.load();
  const bool normalSpeed = StringToBool(Setting("normal_speed"));
  // With the defaults, baseCount 100 gives 200, or 20 at normal speed; baseSleep 5 gives 25 ms.
  m_every = std::max(1, static_cast<int>(int64_t{baseCount} * (normalSpeed ? low : high) / 50));
  m_sleep = baseSleep * std::min(50 / low, 10);
}

void CpuThrottle::Tick() {
  if (++m_count >= m_every) {
    std::this_thread::sleep_for(std::chrono::milliseconds(m_sleep));
    m_count = 0;
  }
}
