/*
 * Keeps a count of COM initialisations for each thread, which the automation wrappers check before
 * use, and aborts the process on misuse.
 */
#include "agent/mail/automation/AxCom.h"

#include <cstdio>
#include <cstdlib>

#include "agent/mail/automation/AxFaults.h"

namespace ax {
namespace {
thread_local int t_initCount = 0;
}

long CoInitialize() {
  // A struck fault returns before the count moves, so a failed call must not be paired with
  // CoUninitialize.
  if (TakeFault(QStringLiteral("COM"), QStringLiteral("CoInitialize"), QString())) {
    // The subtraction gives -2147467259 even where long has 64 bits and a plain cast would stay
    // positive.
    return static_cast<long>(0x80004005L - 0x100000000L);  // E_FAIL
  }
  return t_initCount++ == 0 ? 0 : 1;
}

void CoUninitialize() {
  if (t_initCount <= 0) ComDefect("CoUninitialize without CoInitialize", "CoUninitialize");
  --t_initCount;
}

int ComInitCount() { return t_initCount; }

void ComDefect(const char* what, const char* member) {
  std::fprintf(stderr, "automation defect: %s (%s)\n", what, member ? member : "");
  std::fflush(stderr);
  std::abort();
}

void RequireCom(const char* member) {
  if (t_initCount <= 0) ComDefect("automation object used without COM on this thread", member);
}

}  // namespace ax
