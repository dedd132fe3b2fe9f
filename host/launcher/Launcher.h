#pragma once
// The launcher: waits for its conditions (a process gone, a service running,
// a named event signalled), then starts a program or a service. Its exit code
// is its only report; a process sees it as its low byte (-1 as 255).
#include <string>
#include <vector>

#include "host/launcher/LauncherCommandLine.h"

class Launcher {
 public:
  static constexpr int kDone = 0;
  static constexpr int kBadCommandLine = -1;
  static constexpr int kServiceNotOpened = -3;
  static constexpr int kServiceNotStarted = -4;
  static constexpr int kProgramNotStarted = -5;
  static constexpr int kProductRemoved = -10;
  static constexpr int kFailed = -100;

  // The keys whose loss, while an event is awaited, means the product was removed.
  static const std::vector<std::string>& productKeys();

  // The whole program: argv as main receives it.
  static int run(int argc, char** argv);

  // The wait for the parsed conditions: 0 when they are met, else the exit code.
  static int wait(const LauncherCommandLine& line);
  // Starts the target: 0, or the exit code of the failure.
  static int start(const LauncherCommandLine& line);
};
