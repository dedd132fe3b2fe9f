#pragma once
// The host's crash handling, installed when the program starts: a crash
// (fault, abort, and through the terminate handler every uncaught exception and
// pure virtual call) is logged, dumped once into "nvhoster32.dmp" beside the
// log, and handed to the crash restarter. A dump younger than 20 seconds, left
// by another host, stays in place.
//
// All of it runs in the signal handler, so it does only signal-safe work: the
// log lines are prepared beforehand, and the restarter starts a program that
// was prepared before the crash.
#include <string>

class HosterCrashHandler {
 public:
  // Installs the crash guard for the process and the terminate handler. The
  // dump goes into the log folder (HosterLog::resolveFolder).
  static bool install();
  // Restores what was there before.
  static void remove();
  static bool isInstalled();
  // Whether a handler was installed for the crash signals before ours.
  static bool hadPreviousHandler();

  // Writes the dump without fault information (the recovery callback's use):
  // 1 when written or already written, 0 when nothing was written.
  static int writeMiniDump();

  // The crash restarter, called in the signal handler after the dump, once per
  // process: async-signal-safe work only.
  static void setCrashRestarter(void (*restarter)(void* context), void* context);

  // "nvhoster32.dmp" in the given folder.
  static std::string dumpPath(const std::string& folder);
};
