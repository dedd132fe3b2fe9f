#pragma once
// Shared by the platform tests: the helper program and waiting for its files.
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/Process.h"

namespace plattest {

inline std::string HelperPath() { return std::string(NV_BIN_DIR) + "/../tests/plat_test_helper"; }

inline plat::Process StartHelper(std::vector<std::string> args) {
  args.insert(args.begin(), HelperPath());
  plat::Process p;
  plat::Process::Start(args, plat::StartOptions{}, p);
  return p;
}

inline int RunHelper(std::vector<std::string> args) {
  plat::Process p = StartHelper(std::move(args));
  int code = -1;
  if (p.Wait(20000, &code) != plat::kSuccess) return -1;
  return code;
}

inline bool WaitForFile(const std::string& path, int timeoutMs = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (::access(path.c_str(), F_OK) != 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace plattest
