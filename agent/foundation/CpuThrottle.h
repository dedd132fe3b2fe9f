#pragma once
// A counter that long loops carry: every N iterations it sleeps a fixed time,
// so large jobs do not saturate the processor.
class CpuThrottle {
 public:
  // N = a × (low value when "normal_speed" is on, else high value) / 50, at
  // least 1; the pause is b × min(50 / low value, 10) milliseconds.
  CpuThrottle(int baseCount, int baseSleep);
  void Tick();
  int Every() const { return m_every; }
  int SleepMs() const { return m_sleep; }

 private:
  int m_count = 0;
  int m_every = 1;
  int m_sleep = 0;
};
