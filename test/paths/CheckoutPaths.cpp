#include "test/paths/CheckoutPaths.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace {

const char* Keep(const std::string& root, const char* relative) {
  static std::mutex mutex;
  static std::map<std::string, std::string> made;  // nodes never move: c_str() stays valid
  std::string path = root;
  if (relative && *relative) {
    if (*relative != '/') path += '/';
    path += relative;
  }
  std::lock_guard<std::mutex> lock(mutex);
  return made.emplace(path, path).first->second.c_str();
}

}  // namespace

const char* nvtest_source_path(const char* relative) { return Keep(NV_CHECKOUT_SOURCE_DIR, relative); }

const char* nvtest_build_path(const char* relative) { return Keep(NV_CHECKOUT_BUILD_DIR, relative); }

// Pictures and other output a developer may want to look at: in
// $NV_TEST_OUTPUT_DIR when set, else in the run's own folder, which the test
// main removes at the end (NV_KEEP_PLAT_ROOT keeps it).
const char* nvtest_output_path(const char* relative) {
  const char* chosen = std::getenv("NV_TEST_OUTPUT_DIR");
  if (chosen && *chosen) return Keep(chosen, relative);
  const char* run = std::getenv("NVTEST_RUN_FOLDER");
  if (run && *run) return Keep(std::string(run) + "/output", relative);
  return Keep(NV_CHECKOUT_BUILD_DIR "/tests/output", relative);
}
