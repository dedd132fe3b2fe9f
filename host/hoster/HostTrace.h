#pragma once
// The host's developer trace: one line on entry of most methods and on every
// failing system call. Lines go to the trace file that the configuration file
// "KELDllHoster.cfg" in the program's folder names; without one they go to the
// debugger output, whose stand-in is standard error, and only when the
// environment variable NV_HOSTER_TRACE_STDERR is set (not empty, not "0") at the
// session's start; otherwise they go nowhere. The configuration is read at start-up and, when it asks for it,
// again every few seconds while the host traces.
//
// Callers test IsOn() before building expensive arguments; HOST_TRACE does it.
#include <cstdio>
#include <string>

class HostTrace {
 public:
  static constexpr const char* kStandardErrorVariable = "NV_HOSTER_TRACE_STDERR";

  // The master switch, read without the lock.
  static bool IsOn();

  // One trace line: the prefixes that are on, the message (printf rules, cut
  // to 2047 characters) and the end-of-line text. The host passes categories
  // 1, 2 and 4, level 0 and an empty component.
  static void Write(unsigned category, const char* component, unsigned level, const char* format,
                    ...) __attribute__((format(printf, 4, 5)));
  // The same line, the message formatted into a bounded buffer of its own first.
  static void WriteBounded(unsigned category, const char* component, unsigned level,
                           const char* format, ...) __attribute__((format(printf, 4, 5)));

  // Opens the session: the state gets its start values (tracing on, to the
  // debugger output). Bare file names are taken from programFolder.
  static void OpenSession(const std::string& programFolder);
  static void OpenSession();  // the folder of the running program
  // Flushes and closes the trace file and closes the configuration file.
  static void CloseSession();

  // The program entry's step: closes an open configuration file, opens the
  // named one for reading and reads it; false when it does not exist.
  static bool LoadConfiguration(const char* name = "KELDllHoster.cfg");
  // Reads the configuration again from the open configuration file.
  static bool ReadConfiguration();

  // Opens a file for tracing: a mode beginning with "aw" becomes "a", a bare
  // name lies in the program's folder, and a failed open of a mode other than
  // "r" is tried again with "w". Null when it cannot be opened.
  static FILE* OpenFile(const char* name, const char* mode);
};

#define HOST_TRACE(category, ...)                                            \
  do {                                                                       \
    if (HostTrace::IsOn()) HostTrace::Write((category), "", 0, __VA_ARGS__); \
  } while (0)
