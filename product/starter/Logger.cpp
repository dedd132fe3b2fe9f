#include "product/starter/Logger.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <ctime>
#include <filesystem>
#include <vector>

#include "platform/Folders.h"
#include "platform/LogLine.h"

namespace hoardline {

minilog::~minilog() {
  if (stream) std::fclose(stream);
  stream = nullptr;
}

std::string BuildLogFilePath(bool appendPid, bool commonFolder) {
  std::string folder;
  const auto id = commonFolder ? plat::ShellFolder::CommonAppData : plat::ShellFolder::LocalAppData;
  if (!plat::Folders::ShellFolderPath(static_cast<int>(id), folder)) return std::string();
  folder += "/Norvane/Logs/Norvane Hoardline";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::string();
  std::string path = folder + "/hoardline.exe";
  if (appendPid) path += "_" + std::to_string(::getpid());
  return path + ".log";
}

std::string LogTimeStamp() {
  timeval now{};
  ::gettimeofday(&now, nullptr);
  std::tm local{};
  ::localtime_r(&now.tv_sec, &local);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_usec / 1000));
  return text;
}

Logger::Logger() {
  const std::string path = BuildLogFilePath();
  if (path.empty()) return;
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  // Denying other writers: a second starter finds the file locked and logs nothing.
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ::close(fd);
    return;
  }
  stream = ::fdopen(fd, "a");
  if (!stream) {
    ::close(fd);
    return;
  }
  Line(">log open");
}

Logger::~Logger() {
  if (!stream) return;
  Line("<log close");
}

Logger& Logger::Instance() {
  static Logger logger;
  return logger;
}

void Logger::Line(const char* text) {
  // The file is a Windows text file: every line ends with CR LF. Written
  // past the stream's buffer, whole or not at all: a line the disk refuses is
  // lost alone, and the start goes on.
  const std::string line = LogTimeStamp() + " " + text + "\r\n";
  plat::AppendLine(::fileno(stream), line.data(), line.size());
}

void Logger::Write(const char* format, ...) {
  if (!stream) return;
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::vector<char> text(size > 0 ? static_cast<size_t>(size) + 1 : 1, '\0');
  if (size > 0) std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  Line(text.data());
}

}  // namespace hoardline
