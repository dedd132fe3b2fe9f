// nvperf: measures how long the machine takes to become quiet and what the
// product's processes cost meanwhile.
#include "diagnostics/perf/NvPerf.h"

int main(int argc, char** argv) { return nvperf::run(argc, argv); }
