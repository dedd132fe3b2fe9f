#include "host/hoster/HostTrace.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/Folders.h"
#include "platform/LogLine.h"
#include "platform/SystemInfo.h"
#include "platform/Utf.h"

namespace {

constexpr size_t kLineSize = 2048;
constexpr size_t kListMax = 248;
constexpr size_t kEolMax = 19;
constexpr size_t kFileNameMax = 259;
constexpr size_t kModeMax = 9;

struct TraceState {
  std::mutex lock;
  std::atomic<bool> on{true};
  unsigned maxLevel = 255;
  uint32_t categoryMask = 0xFFFFFFFFu;
  bool categoryPrefix = true;
  bool threadPrefix = false;
  bool dateTimePrefix = false;
  bool tickPrefix = true;
  bool counterPrefix = false;
  bool indentation = true;
  long refreshSeconds = 0;
  std::string include;
  std::string exclude;
  // Kept across re-reads.
  std::string eol;
  std::string fileName;
  std::string fileMode = "w";
  FILE* file = nullptr;
  // The trace file's descriptor as its pieces go to it, looked at once when
  // the file is opened.
  plat::LineFile pieces;
  FILE* config = nullptr;
  bool readOnce = false;
  int64_t lastReadSeconds = 0;
  int64_t lastCounterNs = -1;
  std::string programFolder;
  // The debugger output's stand-in, standard error, is written only when the
  // person running the host asks for it; otherwise a line without a trace file
  // goes nowhere, as it does on a machine without a debugger attached.
  bool toStandardError = false;
  char line[kLineSize];
  char message[kLineSize];
};

TraceState& T() {
  static TraceState* state = new TraceState;  // traced into until the very end
  return *state;
}

int64_t MonotonicNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void ResetSwitches(TraceState& s) {
  s.on = true;
  s.maxLevel = 255;
  s.categoryMask = 0xFFFFFFFFu;
  s.categoryPrefix = true;
  s.threadPrefix = false;
  s.dateTimePrefix = false;
  s.tickPrefix = true;
  s.counterPrefix = false;
  s.indentation = true;
  s.refreshSeconds = 0;
  s.include.clear();
  s.exclude.clear();
}

// Opening a file for tracing, bare names taken from the program's folder.
FILE* OpenIn(std::string folder, const char* name, const char* mode) {
  if (!name || !mode) return nullptr;
  std::string m = std::strncmp(mode, "aw", 2) == 0 ? "a" : mode;
  // Windows paths in the configuration: "\" separates folders here too, and a
  // drive letter has no meaning (no file is ever named with a backslash).
  std::string path = name;
  for (char& c : path)
    if (c == '\\') c = '/';
  bool drive =
      path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
  if (drive) path.erase(0, 2);
  if (!drive && path.find('/') == std::string::npos) {
    if (folder.empty()) folder = plat::Folders::ProgramFolder();
    path = folder + "/" + path;
  }
  FILE* f = std::fopen(path.c_str(), (m + "e").c_str());
  if (!f && m.rfind("r", 0) != 0) f = std::fopen(path.c_str(), "we");
  return f;
}

// A piece as it may reach a terminal: the names a trace line holds (from the
// registry, the command line) show their control characters escaped; the
// trace's own tabs and the newline that ends the piece stay.
std::string ForTerminal(std::string_view piece) {
  const bool ends = !piece.empty() && piece.back() == '\n';
  if (ends) piece.remove_suffix(1);
  std::string out;
  for (size_t tab; (tab = piece.find('\t')) != std::string_view::npos; piece.remove_prefix(tab + 1))
    out += plat::Printable(piece.substr(0, tab)) + '\t';
  out += plat::Printable(piece);
  if (ends) out += '\n';
  return out;
}

// One piece of a line: to the trace file (opened on first use), else to
// standard error when asked. Each piece is flushed, so a crash loses nothing
// traced. A message (not the trace's own prefixes and line end) may hold names.
void Output(TraceState& s, const char* piece, bool message = false) {
  if (!s.file && !s.fileName.empty()) {
    s.file = OpenIn(s.programFolder, s.fileName.c_str(), s.fileMode.c_str());
    if (s.file) s.pieces = plat::LineFile(::fileno(s.file));
  }
  if (s.file) {
    // Past the stream's buffer, whole or not at all: a piece the disk
    // refuses is lost alone, and the host goes on.
    std::fflush(s.file);
    s.pieces.Append(piece, std::strlen(piece));
  } else if (s.toStandardError) {
    std::fputs(message ? ForTerminal(piece).c_str() : piece, stderr);
  }
}

bool StandardErrorAsked() {
  const char* asked = std::getenv(HostTrace::kStandardErrorVariable);
  return asked && *asked && std::strcmp(asked, "0") != 0;
}

bool IsSeparator(char c) { return c == ' ' || c == ',' || c == '\t' || c == '\n' || c == '\r'; }

bool ListHas(const std::string& list, const char* component) {
  size_t want = std::strlen(component);
  if (want == 0) return false;
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && IsSeparator(list[i])) ++i;
    size_t start = i;
    while (i < list.size() && !IsSeparator(list[i])) ++i;
    if (i - start == want && ::strncasecmp(list.c_str() + start, component, want) == 0) return true;
  }
  return false;
}

void AppendList(std::string& list, const char* value) {
  if (!list.empty()) list += ' ';
  list += value;
  if (list.size() > kListMax) list.resize(kListMax);
}

// The "eol" value: only the escapes \r, \n, \b and \t count.
void SetEol(std::string& eol, const char* value) {
  std::string v(value, std::strcspn(value, "\n"));
  if (v.find_first_not_of(' ') == std::string::npos) return;  // blanks only: unchanged
  std::string text;
  for (size_t i = 0; i < v.size() && text.size() < kEolMax; ++i) {
    if (v[i] != '\\' || i + 1 >= v.size()) continue;
    switch (v[++i]) {
      case 'r':
        text += '\r';
        break;
      case 'n':
        text += '\n';
        break;
      case 'b':
        text += '\b';
        break;
      case 't':
        text += '\t';
        break;
      default:
        break;
    }
  }
  eol = text;
}

// A file name with its percent codes expanded: %d date, %p process id, %t time.
std::string ExpandName(const std::string& name) {
  time_t now = ::time(nullptr);
  tm local{};
  ::localtime_r(&now, &local);
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '%') {
      out += name[i];
      continue;
    }
    if (++i >= name.size()) break;
    char buf[32];
    switch (name[i]) {
      case 'd':
        std::snprintf(buf, sizeof buf, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday);
        out += buf;
        break;
      case 'p':
        out += std::to_string(::getpid());
        break;
      case 't':
        std::snprintf(buf, sizeof buf, "%d%02d%02d", local.tm_hour, local.tm_min, local.tm_sec);
        out += buf;
        break;
      default:
        break;
    }
  }
  if (out.size() > kFileNameMax) out.resize(kFileNameMax);
  return out;
}

void SetTraceFile(TraceState& s, const char* value) {
  size_t nameLen = std::strcspn(value, ",\n\r");
  std::string name(value, nameLen < 260 ? nameLen : 260);
  std::string mode = "w";
  if (value[nameLen] == ',') {
    const char* m = value + nameLen + 1;
    while (*m == ' ') ++m;
    mode.assign(m, std::min<size_t>(std::strlen(m), 5));
    for (char& c : mode)
      if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  }
  if (mode.size() > kModeMax) mode.resize(kModeMax);
  if (s.file && (s.fileName != name || s.fileMode != mode)) {
    std::fclose(s.file);
    s.file = nullptr;
    s.pieces = plat::LineFile();
    s.fileName.clear();
    s.fileMode.clear();
  }
  s.fileName = ExpandName(name);
  s.fileMode = mode;
}

bool HasKey(const char* key, const char* name) { return std::strstr(key, name) != nullptr; }

void ApplyLine(TraceState& s, char* text) {
  char* eq = std::strchr(text, '=');
  const char* value = nullptr;
  if (eq) {
    *eq = '\0';
    value = eq + 1;
    while (*value == ' ') ++value;
  }
  const char* key = text;
  // Substrings of the key, in this order: "tfr" must be tried before "tf".
  if (!value) {
    if (HasKey(key, "notrace"))
      s.on = false;
    else if (HasKey(key, "tid"))
      s.threadPrefix = true;
    else if (HasKey(key, "tc"))
      s.tickPrefix = true;
    else if (HasKey(key, "hpc"))
      s.counterPrefix = true;
    else if (HasKey(key, "dt"))
      s.dateTimePrefix = true;
    else if (HasKey(key, "nid"))
      s.indentation = false;
    return;
  }
  if (HasKey(key, "tl"))
    s.maxLevel = static_cast<unsigned>(std::atoi(value));
  else if (HasKey(key, "ts"))
    s.categoryMask = static_cast<uint32_t>(std::atoi(value));
  else if (HasKey(key, "tfr"))
    s.refreshSeconds = std::atol(value);
  else if (HasKey(key, "include"))
    AppendList(s.include, value);
  else if (HasKey(key, "exclude"))
    AppendList(s.exclude, value);
  else if (HasKey(key, "eol"))
    SetEol(s.eol, value);
  else if (HasKey(key, "tf"))
    SetTraceFile(s, value);
}

// The prefixes that are on, in line order.
void WriteOptionHeader(TraceState& s) {
  std::string header;
  if (s.categoryPrefix) header += "ts ";
  if (s.threadPrefix) header += "tid ";
  if (s.dateTimePrefix) header += "dt ";
  if (s.tickPrefix) header += "tc ";
  if (s.counterPrefix) header += "hpc ";
  header += '\n';
  Output(s, header.c_str());
}

bool ReadLocked(TraceState& s) {
  if (!s.config) return false;
  ResetSwitches(s);
  char text[kLineSize + 1];
  while (std::fgets(text, sizeof text, s.config)) {
    if (text[0] == '#' || text[0] == '\r' || text[0] == '\n') continue;
    ApplyLine(s, text);
  }
  if (!s.readOnce) {
    s.readOnce = true;
    WriteOptionHeader(s);
  }
  s.lastReadSeconds = MonotonicNs() / 1000000000;
  std::rewind(s.config);
  return true;
}

bool Dropped(const TraceState& s, unsigned category, const char* component, unsigned level) {
  if (!s.on) return true;
  if (!component) component = "";
  if (!s.include.empty() ? !ListHas(s.include, component) : ListHas(s.exclude, component))
    return true;
  if ((category & s.categoryMask) == 0) return true;
  return level > s.maxLevel;
}

void WritePrefixes(TraceState& s, unsigned category) {
  char buf[64];
  if (s.categoryPrefix)
    Output(s, category == 1 ? "3\t" : category == 2 ? "2\t" : category == 4 ? "1\t" : "0\t");
  if (s.threadPrefix) {
    std::snprintf(buf, sizeof buf, "%lX\t", static_cast<unsigned long>(::syscall(SYS_gettid)));
    Output(s, buf);
  }
  if (s.dateTimePrefix) {
    time_t now = ::time(nullptr);
    tm t{};
    ::localtime_r(&now, &t);
    std::snprintf(buf, sizeof buf, "%2d/%02d/%02d %02d:%02d:%02d\t", t.tm_year % 100, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    Output(s, buf);
  }
  if (s.tickPrefix) {
    std::snprintf(buf, sizeof buf, "%08lX\t",
                  static_cast<unsigned long>(plat::SystemInfo::TickCount()));
    Output(s, buf);
  }
  if (s.counterPrefix) {
    int64_t now = MonotonicNs();
    long tenths = s.lastCounterNs < 0 ? 0 : static_cast<long>((now - s.lastCounterNs) / 100000);
    s.lastCounterNs = now;
    std::snprintf(buf, sizeof buf, "%8ld\t", tenths);
    Output(s, buf);
  }
  // The indentation prefix is empty in the host.
}

void WriteLine(bool bounded, unsigned category, const char* component, unsigned level,
               const char* format, va_list args) {
  TraceState& s = T();
  std::lock_guard<std::mutex> lock(s.lock);
  if (s.refreshSeconds != 0 && MonotonicNs() / 1000000000 - s.lastReadSeconds >= s.refreshSeconds)
    ReadLocked(s);
  if (Dropped(s, category, component, level)) return;
  WritePrefixes(s, category);
  if (bounded) {
    std::vsnprintf(s.message, sizeof s.message, format, args);
    std::memcpy(s.line, s.message, std::strlen(s.message) + 1);
  } else {
    std::vsnprintf(s.line, sizeof s.line, format, args);
  }
  Output(s, s.line, true);
  if (!s.eol.empty()) Output(s, s.eol.c_str());
}

}  // namespace

bool HostTrace::IsOn() { return T().on.load(std::memory_order_relaxed); }

void HostTrace::Write(unsigned category, const char* component, unsigned level, const char* format,
                      ...) {
  va_list args;
  va_start(args, format);
  WriteLine(false, category, component, level, format, args);
  va_end(args);
}

void HostTrace::WriteBounded(unsigned category, const char* component, unsigned level,
                             const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLine(true, category, component, level, format, args);
  va_end(args);
}

void HostTrace::OpenSession(const std::string& programFolder) {
  CloseSession();
  TraceState& s = T();
  std::lock_guard<std::mutex> lock(s.lock);
  ResetSwitches(s);
  s.eol.clear();
  s.fileName.clear();
  s.fileMode = "w";
  s.readOnce = false;
  s.lastReadSeconds = 0;
  s.lastCounterNs = -1;
  s.programFolder = programFolder;
  s.toStandardError = StandardErrorAsked();
}

void HostTrace::OpenSession() { OpenSession(plat::Folders::ProgramFolder()); }

void HostTrace::CloseSession() {
  TraceState& s = T();
  std::lock_guard<std::mutex> lock(s.lock);
  if (s.file) std::fclose(s.file);
  if (s.config) std::fclose(s.config);
  s.file = s.config = nullptr;
  s.pieces = plat::LineFile();
}

bool HostTrace::LoadConfiguration(const char* name) {
  FILE* config = OpenFile(name, "r");
  TraceState& s = T();
  std::lock_guard<std::mutex> lock(s.lock);
  if (s.config) std::fclose(s.config);
  s.config = config;
  return ReadLocked(s);
}

bool HostTrace::ReadConfiguration() {
  TraceState& s = T();
  std::lock_guard<std::mutex> lock(s.lock);
  return ReadLocked(s);
}

FILE* HostTrace::OpenFile(const char* name, const char* mode) {
  std::string folder;
  {
    TraceState& s = T();
    std::lock_guard<std::mutex> lock(s.lock);
    folder = s.programFolder;
  }
  return OpenIn(folder, name, mode);
}
