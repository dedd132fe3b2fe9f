// nvperf: measures how long the machine takes to become quiet and what the
// product's processes cost meanwhile. A report it could not write is said,
// with why, and ends it with 1.
#include <cstring>

#include "diagnostics/perf/NvPerf.h"
#include "diagnostics/perf/PerfConfig.h"
#include "platform/StandardOutput.h"

namespace {

// The help option by the program's own rule (the letter after "-" or "--"
// decides): help needs no configuration, so it comes before the configuration
// is read and judged, and leaves no debug log.
bool AsksForHelp(int argc, char** argv) {
  if (argc != 2 || std::strlen(argv[1]) > nvperf::kMaxLine || argv[1][0] != '-') return false;
  const char letter = argv[1][1] == '-' ? argv[1][2] : argv[1][1];
  return letter == 'h';
}

int Run(int argc, char** argv) {
  if (AsksForHelp(argc, argv)) {
    nvperf::printHelp();
    return 0;
  }
  return nvperf::run(argc, argv);
}

}  // namespace

int main(int argc, char** argv) { return plat::output::Finish("nvperf", Run(argc, argv), 1); }
