#pragma once
// The performance monitor's debug log: "nvperf_dbg.log" in the "Norvane"
// folder of the common application data folder, one timestamped line per call,
// flushed after each line. Lines end with CR LF, as on the original system.
#include <string>

namespace nvperf {

// The common application data folder, created when missing; false when it
// cannot be found or made (a file in its place, for example).
bool commonAppDataFolder(std::string& folder);

// Says in one line on standard error, once a run, that the common application
// data folder cannot be used and why (`why` when given, else why it cannot be
// found or made), and what the program does instead; the console report keeps
// its own line.
void reportNoAppData(const std::string& instead, const std::string& why = std::string());
// The words for a folder that cannot be written into: "FOLDER cannot be
// written: REASON".
std::string unwritableFolder(const std::string& folder, int error);

// Opens the log for appending; a log above 100000 bytes moves to its "_old"
// name first. Any failure leaves the log closed, silently.
bool openDebugLog();
// Writes "hh:mm:ss.mmm\t" (local time), the formatted message and a line end;
// false when the log is closed, or when the line could not be written (a
// full disk, a limit on file sizes: the line is lost, and only it).
bool debugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void closeDebugLog();
bool debugLogOpen();

// The text with every LF turned into CR LF, as a stream in text mode writes it.
std::string toCrLf(const std::string& text);

}  // namespace nvperf
