/*
 * Turns a printf-style message into one finished line and sends it out. Both writers share Format
 * and escape the text before adding the line end, so that newline stays a real one.
 */
#include "diagnostics/perf/Console.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/StandardOutput.h"
#include "platform/Utf.h"

namespace nvperf {
namespace {

std::string Format(const char* format, va_list args) {
  va_list again;
  // The measuring pass uses up args, so the pass that fills the string needs its own copy.
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

}  // namespace

void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string line = plat::Printable(Format(format, args)) + "\n";
  va_end(args);
  plat::output::Write(line);
}

void complain(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string line = "nvperf: " + plat::Printable(Format(format, args)) + "\n";
  va_end(args);
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace nvperf
