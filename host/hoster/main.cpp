#include "host/hoster/HostTrace.h"
#include "host/hoster/HosterCrashHandler.h"
#include "host/hoster/HosterEntry.h"
#include "platform/StandardOutput.h"

int main(int argc, char** argv) {
  // The trace session starts with the program: tracing on, to the debugger
  // output's stand-in when NV_HOSTER_TRACE_STDERR asks for it, until the
  // entry's configuration names a trace file.
  HostTrace::OpenSession();
  HosterCrashHandler::install();
  // Output it could not write (its usage) is said, with why, and ends it with 1.
  const int code = HosterMain(std::vector<std::string>(argv + 1, argv + argc)) & 0xFF;
  return plat::output::Finish("nvhoster32", code, 1);
}
