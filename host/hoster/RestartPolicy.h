#pragma once
// What a host needs to have itself restarted by the launcher after a crash,
// prepared while it runs, so that the crash handler only fills in the count
// and the tick and starts the launcher, all async-signal-safe.
#include <cstdint>
#include <string>
#include <vector>

struct RestartPlan {
  std::string launcherPath;
  std::string ownPath;
  std::string ownArguments;  // cut before " -restarts:"
  uint32_t maximumRestarts = 3;
  uint32_t secondsToClear = 300;
  int restarts = 0;
  uint32_t restartTime = 0;
  bool forkedHost = false;
  bool service = false;
  long pid = 0;
};

// The own arguments without their restart values.
std::string OwnArgumentsWithoutRestarts(const std::string& arguments);

// The count the restarted host gets, or 0 when no restart follows.
int NextRestartCount(const RestartPlan& plan, uint32_t now);

// The launcher's arguments after a crash at tick `now` (argv[0] the launcher),
// built into `buffer`; false when no restart follows or it does not fit.
// Async-signal-safe.
bool BuildCrashLauncherArguments(const RestartPlan& plan, uint32_t now, char* buffer, size_t size,
                                 const char* argv[6]);

// The same as texts, for callers outside a signal handler.
std::vector<std::string> CrashLauncherArguments(const RestartPlan& plan, uint32_t now);

// The launcher's arguments of the event restarter.
std::vector<std::string> EventLauncherArguments(const RestartPlan& plan);
