#pragma once
// The performance monitor's program: command line, start-up order, the
// single-instance guard and the login registration.
#include <string>

#include "platform/NamedMutex.h"

namespace nvperf {

void printUsage();
void printHelp();
void installRunAtLogin();
void uninstallRunAtLogin();

inline constexpr const char* kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* kRunValue = "NVPerf";

// Held for the whole run; only the account that runs the monitor can open
// its lock (another account's instance cannot block or take it).
class SingleInstanceGuard {
 public:
  SingleInstanceGuard() { acquireSingleInstance(); }
  bool anotherInstanceRuns() const { return anotherInstance_; }
  // Why the guard's lock could not be made (empty when it was): the program
  // then runs as if alone.
  const std::string& unavailable() const { return unavailable_; }
  static std::string mutexName();

 private:
  void acquireSingleInstance();
  plat::NamedMutex mutex_;
  bool anotherInstance_ = false;
  std::string unavailable_;
};

// The program: answers the exit code (1 only when another instance runs).
int run(int argc, char** argv);

}  // namespace nvperf
