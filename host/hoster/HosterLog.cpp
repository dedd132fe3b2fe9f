/*
 * Appends time-stamped lines to one log file, opening and closing it for each line. Ordinary
 * messages go through write, which formats wide text and converts it to UTF-8, and writeLine,
 * which adds the prefix; writeSignalSafe builds the same kind of line by hand in a stack buffer.
 * Both depend on open having fixed the file path and the UTC offset, and do nothing before open or
 * after end. Either one marks the log as written once a line has reached the file, and whereToLook
 * bases its answer on that mark.
 */
#include "host/hoster/HosterLog.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/LogLine.h"
#include "platform/Utf.h"

namespace {

// open prints elements 0 to 3, so the macro has to expand to at least four numbers.
constexpr int kVersion[] = {NV_HOSTER_VERSION};
constexpr size_t kMessageMax = 2047;
constexpr int kOpenAttempts = 30;

// Creates each level in turn: "/a/b/" makes "/a", then "/a/b". Starting at 1 keeps the leading
// slash from yielding an empty name. An existing level is accepted and another error ends the
// walk; nothing is reported, so callers test the folder with Writable.
void MakeFolders(const std::string& path, mode_t mode) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return;
  }
}

// Creating a file in a folder takes both write and search permission on it.
bool Writable(const std::string& folder) { return ::access(folder.c_str(), W_OK | X_OK) == 0; }

// The host writes its formats with the Windows wide printf conventions (%S a
// narrow text, %s a wide one); the C library reads them the other way round.
std::wstring ToLibraryFormat(const wchar_t* format) {
  // Examples: "%S" becomes "%s", "%s" becomes "%ls", "%hs" becomes "%s", and "%5d" stays as it is.
  std::wstring out;
  for (const wchar_t* p = format; *p; ++p) {
    out += *p;
    if (*p != L'%') continue;
    ++p;
    while (*p && std::wcschr(L"-+ #0123456789.*", *p)) out += *p++;
    // The length is held back rather than copied, because a text conversion replaces it while
    // other conversions get it back unchanged.
    std::wstring length;
    while (*p && std::wcschr(L"hlLqjzt", *p)) length += *p++;
    // The format ended inside a conversion. Leaving here keeps the loop's own step from moving
    // past the terminator.
    if (!*p) break;
    wchar_t conv = *p;
    if (conv == L's' || conv == L'S' || conv == L'c' || conv == L'C') {
      bool lower = conv == L's' || conv == L'c';
      bool wide = length == L"l" || (length.empty() && lower);
      if (wide) out += L'l';
      out += lower ? conv : static_cast<wchar_t>(conv + (L'a' - L'A'));
    } else {
      // "%%" also comes through here and is copied as it stands.
      out += length;
      out += conv;
    }
  }
  return out;
}

// wchar_t holds a whole code point on this platform, so no surrogate pairs need joining. U+20AC
// takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, wchar_t w) {
  auto u = static_cast<uint32_t>(w);
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (u >> 18));
    out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

std::string Utf8(const std::wstring& text) {
  std::string out;
  for (wchar_t w : text) AppendUtf8(out, w);
  return out;
}

// Appends with retries: another process may hold the file for a moment.
// Answers whether the whole line was written.
bool AppendToFile(const char* path, const char* data, size_t size) {
  // Only a failed open is tried again, with a pause of one millisecond, so a file that stays
  // unavailable delays the caller by 30 ms or somewhat more. Once the file is open the outcome is
  // final, since a second write could repeat part of the line.
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      timespec pause{0, 1000000};
      ::nanosleep(&pause, nullptr);
      continue;
    }
    // One write of the whole line: appends of several writers never mix. A
    // line the disk or the limit on file sizes refuses is lost alone.
    const bool whole = plat::AppendLine(fd, data, size);
    // Closed in a statement of its own, so a failed write cannot skip the close through the &&
    // below.
    const bool closed = plat::Files().Close(fd) == 0;
    return whole && closed;
  }
  return false;
}

pid_t Tid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Signal-safe decimal output into a buffer.
char* PutNumber(char* p, char* end, long long v, int width) {
  char tmp[24];
  int n = 0;
  bool neg = v < 0;
  // Negating as unsigned keeps the most negative value from overflowing.
  unsigned long long u =
      neg ? 0 - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  // The body runs at least once, so zero still yields a digit.
  do {
    tmp[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  while (n < width) tmp[n++] = '0';
  if (neg && p < end) *p++ = '-';
  while (n > 0 && p < end) *p++ = tmp[--n];
  return p;
}

// Cuts the text at end and adds no terminator; the caller goes on from the returned position.
char* PutText(char* p, char* end, const char* s) {
  while (*s && p < end) *p++ = *s++;
  return p;
}

}  // namespace

HosterLog::~HosterLog() { end(); }

HosterLog& HosterLog::instance() {
  static HosterLog log;
  return log;
}

std::string HosterLog::resolveFolder() {
  std::string common;
  if (!plat::Folders::ShellFolderPath(static_cast<int>(plat::ShellFolder::CommonAppData), common) ||
      common.empty())
    return std::string();
  std::string folder = common + "/Norvane/Logs/KEL/";
  MakeFolders(folder, 0755);
  if (Writable(folder)) return folder;
  const std::string mine = ownFolder();
  if (!mine.empty()) {
    MakeFolders(mine, 0700);
    if (Writable(mine)) return mine;
  }
  // Neither folder accepts files. The machine's folder is returned all the same, so whereToLook
  // can name it.
  return folder;
}

std::string HosterLog::ownFolder() {
  std::string own;
  if (!plat::Folders::ShellFolderPath(static_cast<int>(plat::ShellFolder::LocalAppData), own) || own.empty())
    return std::string();
  return own + "/Norvane/Logs/KEL/";
}

void HosterLog::tell(const std::string& text) {
  const std::string line = "nvhoster32: " + plat::Printable(text) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

std::string HosterLog::whereToLook() const {
  // Only a log this run wrote into is named; otherwise where it could not write.
  if (written()) return "log: " + filePath();
  if (mFolder.empty()) return "no log written: no log folder is known";
  const std::string mine = ownFolder();
  // With no separate user folder known or tried, just one folder is named.
  if (mine.empty() || mine == mFolder) return "no log written: cannot write into " + mFolder;
  return "no log written: cannot write into " + mFolder + " nor into this user's own log folder " + mine;
}

void HosterLog::open(const wchar_t* name, bool banners) {
  if (mOpen || !name) return;
  mBanners = banners;
  mName = name;
  mFolder = resolveFolder();
  std::string path = mFolder + Utf8(mName) + ".log";
  // A path that does not fit leaves the log closed. The path is kept in a fixed array so that
  // writeSignalSafe can use it without allocating.
  if (path.size() >= sizeof mPath) return;
  std::memcpy(mPath, path.c_str(), path.size() + 1);
  time_t now = ::time(nullptr);
  tm local{};
  ::localtime_r(&now, &local);
  mUtcOffsetSeconds = local.tm_gmtoff;
  // Set once path and offset are ready, and before the banner, because write refuses while the log
  // is not open.
  mOpen = true;
  if (mBanners)
    write(L"\nHoster log initialized (%d.%d.%d.%d)", kVersion[0], kVersion[1], kVersion[2],
          kVersion[3]);
}

void HosterLog::write(const wchar_t* format, ...) {
  if (!mOpen || !format) return;
  // Narrow texts given to %S are this system's UTF-8, whatever the locale.
  static locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  // uselocale changes the calling thread only, and the earlier locale is restored after
  // formatting. If the locale could not be made, the current one is used.
  locale_t previous = utf8 ? ::uselocale(utf8) : nullptr;
  std::wstring libraryFormat = ToLibraryFormat(format);
  wchar_t buffer[8192];
  va_list args;
  va_start(args, format);
  int n = std::vswprintf(buffer, sizeof buffer / sizeof buffer[0], libraryFormat.c_str(), args);
  va_end(args);
  if (previous) ::uselocale(previous);
  buffer[sizeof buffer / sizeof buffer[0] - 1] = L'\0';
  // vswprintf also answers a negative count when the text is too long for the buffer, so a message
  // is dropped only if the buffer is empty.
  if (n < 0 && buffer[0] == L'\0') return;
  std::wstring message(buffer);
  // Cutting wide characters before the conversion cannot split a UTF-8 sequence.
  if (message.size() > kMessageMax) message.resize(kMessageMax);
  writeLine(Utf8(message));
}

void HosterLog::writeLine(const std::string& utf8Message) const {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  ::localtime_r(&ts.tv_sec, &t);
  char prefix[128];
  std::snprintf(prefix, sizeof prefix, "p=%d\tt=%d\t%4d-%02d-%02d\t%02d:%02d:%02d:%03d\t",
                static_cast<int>(::getpid()), static_cast<int>(Tid()), t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                static_cast<int>(ts.tv_nsec / 1000000));
  std::string line = prefix + utf8Message + "\n";
  // Only ever set to true: a later failed line does not undo it.
  if (AppendToFile(mPath, line.data(), line.size())) mWritten.store(true, std::memory_order_relaxed);
}

void HosterLog::end() {
  if (!mOpen) return;
  // The banner must come before the flag is cleared, or write would ignore it.
  if (mBanners) write(L"Hoster shutdown finished.\n\n");
  mOpen = false;
}

void HosterLog::writeSignalSafe(const char* message) const {
  if (!mOpen) return;
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // Local time from the offset noted at open: localtime_r is not signal-safe.
  long long secs = static_cast<long long>(ts.tv_sec) + mUtcOffsetSeconds;
  // Rounds down for times before 1970 as well: -1 second gives day -1 and a rest of 86399, which
  // is 23:59:59.
  long long days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
  long long rest = secs - days * 86400;
  // Civil date from days since 1970-01-01.
  long long z = days + 719468;
  // Days are counted in eras of 400 years, 146097 days each, with years starting in March so that
  // a leap day comes last. Day 0 gives z 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10,
  // which is 1 January 1970.
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long long day = doy - (153 * mp + 2) / 5 + 1;
  // mp 0 to 9 are March to December; 10 and 11 are January and February, which belong to the next
  // calendar year, hence the 1 added below.
  long long month = mp < 10 ? mp + 3 : mp - 9;
  long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  char line[2300];
  char* p = line;
  // One byte is held back, so the newline still fits when the text fills the buffer.
  char* end = line + sizeof line - 1;
  p = PutText(p, end, "p=");
  p = PutNumber(p, end, ::getpid(), 1);
  p = PutText(p, end, "\tt=");
  p = PutNumber(p, end, Tid(), 1);
  p = PutText(p, end, "\t");
  p = PutNumber(p, end, year, 4);
  p = PutText(p, end, "-");
  p = PutNumber(p, end, month, 2);
  p = PutText(p, end, "-");
  p = PutNumber(p, end, day, 2);
  p = PutText(p, end, "\t");
  p = PutNumber(p, end, rest / 3600, 2);
  p = PutText(p, end, ":");
  p = PutNumber(p, end, rest / 60 % 60, 2);
  p = PutText(p, end, ":");
  p = PutNumber(p, end, rest % 60, 2);
  p = PutText(p, end, ":");
  p = PutNumber(p, end, ts.tv_nsec / 1000000, 3);
  p = PutText(p, end, "\t");
  // The message is limited to 2047 bytes or to the room left after the prefix, whichever is
  // smaller.
  char* messageEnd = p + kMessageMax < end ? p + kMessageMax : end;
  p = PutText(p, messageEnd, message);
  *p++ = '\n';
  if (AppendToFile(mPath, line, static_cast<size_t>(p - line))) mWritten.store(true, std::memory_order_relaxed);
}
