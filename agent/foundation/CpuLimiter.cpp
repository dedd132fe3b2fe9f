/*
 * Lowers the priority of the process and samples how idle the processors are. All functions share
 * one LimiterState, reached through L(). Constructing a CpuLimiter resets that state but starts no
 * timer; the period should be set before StartCpuTimer. Each tick then refreshes the target, takes
 * a measurement and calls the callback, and the getters read the stored results.
 */
#include "agent/foundation/CpuLimiter.h"

#include <dirent.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <QFile>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "agent/foundation/I_KWAppCenter.h"
#include "agent/foundation/C_KWReportManager.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWText.h"

namespace {

// The numbers are atomic so that getters can read them from other threads; the callback is not, so
// it has its own mutex.
struct LimiterState {
  std::atomic<int32_t> period{0};
  std::atomic<bool> running{false};
  std::atomic<uint64_t> previousIdle{0};
  std::atomic<uint64_t> previousNow{0};
  std::atomic<int32_t> idlePercent{0};
  std::atomic<int32_t> target{20};
  std::mutex callbackMutex;
  std::function<void(int32_t, int32_t)> callback;
  // Owned by the thread that started it; ticks run on that thread's event loop.
  QTimer* timer = nullptr;
};

LimiterState& L() {
  static LimiterState* state = new LimiterState;  // the limiter's state lives for the process
  return *state;
}

void LogLine(const QString& line) {
  if (KWLogWanted(2)) KWLog(2, 1, 0, line);
}

// Every thread of the process: nice values are per thread here.
void LowerProcessPriority() {
  // If the task folder cannot be opened, only the calling thread is lowered.
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) {
    ::setpriority(PRIO_PROCESS, 0, 19);
    return;
  }
  while (dirent* entry = ::readdir(tasks)) {
    const int tid = std::atoi(entry->d_name);
    // "." and ".." convert to 0 and are skipped. Threads created later inherit the nice value of
    // their creator.
    if (tid > 0) ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 19);
  }
  ::closedir(tasks);
}

// The monotonic clock keeps changes of the system time out of the elapsed time.
uint64_t Now100ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 10000000u + static_cast<uint64_t>(t.tv_nsec) / 100u;
}

// Idle time of all processors (idle + iowait), in 100 ns units.
bool ReadIdle(uint64_t& idle) {
  QFile file(QStringLiteral("/proc/stat"));
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray line = file.readLine();
  // The first line has two blanks after "cpu"; simplified() merges them, which puts idle at index
  // 4 and iowait at index 5.
  const QList<QByteArray> fields = line.simplified().split(' ');
  if (fields.size() < 6 || fields[0] != "cpu") return false;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return false;
  // At 100 ticks per second one tick is 100000 units, so 250 ticks become 25000000, or 2.5
  // seconds.
  idle = (fields[4].toULongLong() + fields[5].toULongLong()) * (10000000u / static_cast<uint64_t>(ticks));
  return true;
}

// Takes no lock itself, so call it on the timer's thread. deleteLater lets a callback stop the
// timer from within its own timeout.
void StopTimerLocked(LimiterState& s) {
  if (s.timer) {
    s.timer->stop();
    s.timer->deleteLater();
    s.timer = nullptr;
  }
  s.running = false;
}

}  // namespace

CpuLimiter::CpuLimiter() {
  LimiterState& s = L();
  s.period = 0;
  s.running = false;
  s.previousIdle = 0;
  s.previousNow = 0;
  s.idlePercent = 0;
  s.target = 20;
  {
    std::lock_guard<std::mutex> lock(s.callbackMutex);
    s.callback = nullptr;
  }
  LowerProcessPriority();
}

CpuLimiter::~CpuLimiter() { StopCpuTimer(); }

void StartCpuTimer() {
  LimiterState& s = L();
  if (s.timer) StopTimerLocked(s);
  s.timer = new QTimer();
  QObject::connect(s.timer, &QTimer::timeout, [] { CpuLimiterTick(); });
  // A period of 0, the initial value, makes the timer fire on every pass of the event loop.
  s.timer->start(s.period.load());
  s.running = true;
}

void StopCpuTimer() {
  LimiterState& s = L();
  if (s.running) StopTimerLocked(s);
}

void SetCpuTimerPeriod(int32_t milliseconds) {
  LimiterState& s = L();
  // A running timer is rebuilt, because the period is read only when it starts.
  if (s.running) {
    StopCpuTimer();
    s.period = milliseconds;
    StartCpuTimer();
  } else {
    s.period = milliseconds;
  }
}

void SetCpuTargetPercent(int32_t percent) {
  // Stored without clamping, and it lasts only until the next tick, which overwrites it from the
  // setting.
  L().target = percent;
  LogLine(QStringLiteral(" CPU set target percent -> ") + QString::number(percent) + QLatin1Char('%'));
}

void SetCpuLimiterCallback(std::function<void(int32_t, int32_t)> callback) {
  std::lock_guard<std::mutex> lock(L().callbackMutex);
  L().callback = std::move(callback);
}

// 0 gives 5 and 150 gives 100; -1 wraps to a huge unsigned number and also gives 100.
int32_t ClampCpuTarget(int64_t setting) {
  const uint32_t value = static_cast<uint32_t>(setting);
  if (value < 5) return 5;
  if (value > 100) return 100;
  return static_cast<int32_t>(value);
}

void CpuLimiterTick() {
  I_KWAppCenter* centre = GetAppCenter();
  const QString setting = centre ? centre->GetSetting(QStringLiteral("cpu_target_percent")) : QString();
  L().target = ClampCpuTarget(StringToInt64(setting));
  MeasureCpuLoad();
  // Called from a copy outside the lock, so the callback may itself call SetCpuLimiterCallback
  // without a deadlock.
  std::function<void(int32_t, int32_t)> callback;
  {
    std::lock_guard<std::mutex> lock(L().callbackMutex);
    callback = L().callback;
  }
  if (callback) callback(0, 0);
}

int32_t IdlePercentOf(uint64_t previousIdle, uint64_t previousNow, uint64_t idle, uint64_t now,
                      int processors) {
  int64_t value = 100;
  const int64_t elapsed = static_cast<int64_t>(now - previousNow);
  if (previousIdle != 0 && elapsed > 0) {
    // Idle time up by 12000000 over 10000000 elapsed gives 120, and 4 processors make that 30. An
    // idle counter that went backwards gives a negative value, which ends as 0.
    value = static_cast<int64_t>(idle - previousIdle) * 100 / elapsed;
    if (processors > 1) value /= processors;
  }
  if (value >= 100) return 100;
  if (value <= 0) return 0;
  return static_cast<int32_t>(value);
}

void MeasureCpuLoad() {
  LimiterState& s = L();
  uint64_t idle = 0;
  if (!ReadIdle(idle)) {
    LogLine(QStringLiteral("CPUUsage Error NtQuerySystemInformation 4"));
    return;
  }
  const uint64_t now = Now100ns();
  long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
  s.idlePercent = IdlePercentOf(s.previousIdle, s.previousNow, idle, now,
                                processors > 0 ? static_cast<int>(processors) : 1);
  // A failed read returns before this, so the next measurement spans the longer gap.
  s.previousIdle = idle;
  s.previousNow = now;
}

int32_t CpuLimiterIdlePercent() { return L().idlePercent; }
int32_t CpuLimiterTimerPeriod() { return L().period; }
int32_t CpuLimiterTarget() { return L().target; }
bool CpuLimiterRunning() { return L().running; }
