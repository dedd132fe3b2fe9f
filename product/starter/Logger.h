#pragma once
// The starter's log: one text file in the user's local data folder, opened for
// appending with a lock that keeps other writers out; a second starter running
// at the same moment runs without a log.
#include <cstdio>
#include <string>

namespace hoardline {

class minilog {
 public:
  virtual ~minilog();

 protected:
  std::FILE* stream = nullptr;  // null while logging is off
};

class Logger : public minilog {
 public:
  Logger();
  ~Logger() override;
  // Created on first use and closed at process exit.
  static Logger& Instance();
  // One line: the local time, a blank, the formatted message, CR LF; flushed at once.
  void Write(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool IsOpen() const { return stream != nullptr; }

 private:
  void Line(const char* text);
  int lockFd = -1;
};

// "<local data>/Norvane/Logs/Norvane Hoardline/hoardline.exe[_pid].log", the folders
// created when missing; the empty text when the folder cannot be had.
std::string BuildLogFilePath(bool appendPid = false, bool commonFolder = false);

// "2026-01-31 23:59:58.123"
std::string LogTimeStamp();

}  // namespace hoardline
