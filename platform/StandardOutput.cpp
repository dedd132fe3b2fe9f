#include "platform/StandardOutput.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace plat::output {
namespace {

std::atomic<int> g_firstError{0};

// Keeps the reason unless an earlier failure's is kept already. A failure
// without a reason is kept as an input/output error.
void Keep(int error) {
  int none = 0;
  g_firstError.compare_exchange_strong(none, error != 0 ? error : EIO);
}

// Runs one call on standard output (`call` answers whether it says it
// failed). A call that failed, or that set the stream's error mark, has its
// errno kept, read right after it: nothing later still knows it.
template <typename Call>
void Checked(Call call) {
  const bool markedBefore = std::ferror(stdout) != 0;
  errno = 0;
  const bool failed = call();
  const int error = errno;
  if (failed || (!markedBefore && std::ferror(stdout))) Keep(error);
}

}  // namespace

void Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Checked([&] { return std::vfprintf(stdout, format, args) < 0; });
  va_end(args);
}

void Write(std::string_view text) {
  if (text.empty()) return;
  Checked([&] { return std::fwrite(text.data(), 1, text.size(), stdout) != text.size(); });
}

void Flush() {
  Checked([] { return std::fflush(stdout) != 0; });
}

int FirstError() { return g_firstError.load(); }

int Finish(std::string_view program, int code, int failedCode) {
  Flush();
  // A mark left by a write made past this unit still fails the program.
  if (std::ferror(stdout)) Keep(0);
  const int error = FirstError();
  if (error == 0) return code;
  std::fprintf(stderr, "%.*s: cannot write its output (%s)\n", static_cast<int>(program.size()),
               program.data(), std::strerror(error));
  return failedCode;
}

}  // namespace plat::output
