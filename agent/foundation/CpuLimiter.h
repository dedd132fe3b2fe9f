#pragma once
// The process-wide CPU limiter: the process drops to idle priority and a timer
// on the starting thread's event loop measures, every period, how idle the
// processors are and refreshes the target from "cpu_target_percent".
#include <cstdint>
#include <functional>

class CpuLimiter {
 public:
  // Resets the process-wide state (target 20, not running, no sample) and
  // lowers the whole process to idle priority (nice 19).
  CpuLimiter();
  ~CpuLimiter();
  CpuLimiter(const CpuLimiter&) = delete;
  CpuLimiter& operator=(const CpuLimiter&) = delete;
};

void StartCpuTimer();
void StopCpuTimer();
void SetCpuTimerPeriod(int32_t milliseconds);
void SetCpuTargetPercent(int32_t percent);
void SetCpuLimiterCallback(std::function<void(int32_t, int32_t)> callback);
// One timer tick: the clamped target from the settings, then a measurement.
void CpuLimiterTick();
void MeasureCpuLoad();

int32_t CpuLimiterIdlePercent();
int32_t CpuLimiterTimerPeriod();
int32_t CpuLimiterTarget();
bool CpuLimiterRunning();

// The idle percent between two samples: idle time summed over the processors
// and the clock, both in 100 ns units; the idle time is divided by the
// processor count so that one busy core of several reads as partly busy.
// 100 without a previous sample or when the clock did not move.
int32_t IdlePercentOf(uint64_t previousIdle, uint64_t previousNow, uint64_t idle, uint64_t now,
                      int processors);
// The clamp every tick applies to "cpu_target_percent" (read as unsigned 32 bits).
int32_t ClampCpuTarget(int64_t setting);
