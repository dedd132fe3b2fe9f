/*
 * Keeps one log stream in a file-wide pointer that is null while the log is closed. openDebugLog
 * finds the data folder, moves an oversized log aside and sets the pointer; debugLog builds a
 * whole stamped line and hands it to the stream's descriptor; closeDebugLog clears the pointer.
 * The folder helpers also find the common data folder and word the reasons why it cannot be used.
 */
#include "diagnostics/perf/DebugLog.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "diagnostics/perf/Console.h"
#include "platform/Folders.h"
#include "platform/LogLine.h"
#include "platform/Utf.h"

namespace nvperf {
namespace {

FILE* g_log = nullptr;

constexpr long kRotateAbove = 100000;

}  // namespace

bool commonAppDataFolder(std::string& folder) {
  if (!plat::Folders::ShellFolderPath(static_cast<int>(plat::ShellFolder::CommonAppData), folder))
    return false;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // This check alone decides: a folder that already exists passes, a file in its place does not.
  return std::filesystem::is_directory(folder, ec);
}

std::string unwritableFolder(const std::string& folder, int error) {
  return folder + " cannot be written: " +
         (error != 0 ? std::generic_category().message(error) : std::string("unknown reason"));
}

void reportNoAppData(const std::string& instead, const std::string& given) {
  static bool said = false;
  if (said) return;
  said = true;
  std::string folder, why = given.empty() ? "it is not known" : given;
  // Without a given reason the creation is tried again, only to learn the error to report.
  if (given.empty() && plat::Folders::ShellFolderPath(static_cast<int>(plat::ShellFolder::CommonAppData), folder)) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // symlink_status does not follow links, so a dangling link counts as present and is reported
    // as not a folder.
    if (std::filesystem::exists(std::filesystem::symlink_status(folder)))
      why = folder + " is not a folder";
    else
      why = folder + " cannot be made: " + (ec ? ec.message() : std::string("unknown reason"));
  }
  complain("cannot use the machine's data folder (%s); %s", why.c_str(), instead.c_str());
}

std::string toCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

bool openDebugLog() {
  // Closing first means every early return below leaves the log closed.
  closeDebugLog();
  std::string folder;
  if (!commonAppDataFolder(folder)) return false;
  folder += "/Norvane";
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
  const std::string path = folder + "/nvperf_dbg.log";
  FILE* f = std::fopen(path.c_str(), "a");
  if (!f) return false;
  struct stat st {};
  // Size is checked only on opening: 100000 bytes stay, 100001 are moved, and a log may grow past
  // the limit during a run.
  if (::fstat(fileno(f), &st) == 0 && st.st_size > kRotateAbove) {
    std::fclose(f);
    const std::string old = path + "_old";
    std::remove(old.c_str());
    if (std::rename(path.c_str(), old.c_str()) != 0) return false;
    f = std::fopen(path.c_str(), "a");
    if (!f) return false;
  }
  g_log = f;
  return true;
}

bool debugLog(const char* format, ...) {
  if (!g_log) return false;
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  std::tm local{};
  time_t secs = tv.tv_sec;
  ::localtime_r(&secs, &local);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d\t", local.tm_hour, local.tm_min,
                local.tm_sec, static_cast<int>(tv.tv_usec / 1000));
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string message(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(message.data(), message.size() + 1, format, args);
  va_end(args);
  // Line ends inside the message are converted too: "a\nb" is written as "a\r\nb\r\n".
  const std::string line = std::string(stamp) + toCrLf(message + "\n");
  // Past the stream's buffer, whole or not at all: a line the disk refuses
  // is lost alone, and the measurement goes on.
  return plat::AppendLine(::fileno(g_log), line.data(), line.size());
}

void closeDebugLog() {
  if (!g_log) return;
  std::fflush(g_log);
  std::fclose(g_log);
  g_log = nullptr;
}

bool debugLogOpen() { return g_log != nullptr; }

}  // namespace nvperf
