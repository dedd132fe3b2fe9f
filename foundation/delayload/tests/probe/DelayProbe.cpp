// A library for the resolver's tests: it tells which file it was loaded from.
#include <dlfcn.h>

extern "C" __attribute__((visibility("default"))) void DelayProbeInitialize() {}

extern "C" __attribute__((visibility("default"))) const char* DelayProbePath() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&DelayProbePath), &info) == 0) return "";
  return info.dli_fname;
}
