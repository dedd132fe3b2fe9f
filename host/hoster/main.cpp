#include "host/hoster/HostTrace.h"
#include "host/hoster/HosterCrashHandler.h"
#include "host/hoster/HosterEntry.h"

int main(int argc, char** argv) {
  // The trace session starts with the program: tracing on, to the debugger
  // output's stand-in when NV_HOSTER_TRACE_STDERR asks for it, until the
  // entry's configuration names a trace file.
  HostTrace::OpenSession();
  HosterCrashHandler::install();
  return HosterMain(std::vector<std::string>(argv + 1, argv + argc)) & 0xFF;
}
