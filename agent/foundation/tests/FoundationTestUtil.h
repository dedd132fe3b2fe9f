#pragma once
// Shared by the foundation tests: copies of the helper program under names of
// their own, and waiting for the files it writes.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "platform/Process.h"

namespace kwtest {

// A copy of the helper named `name` in a fresh folder.
inline std::string HelperCopy(const std::string& name) {
  std::string dir = nvtest::MakeTempDir("bin");
  std::string target = dir + "/" + name;
  std::filesystem::copy_file(std::string(NV_BIN_DIR) + "/../tests/kw_foundation_instance_helper",
                             target);
  return target;
}

inline plat::Process Start(const std::string& program, std::vector<std::string> args) {
  args.insert(args.begin(), program);
  plat::Process p;
  plat::Process::Start(args, plat::StartOptions{}, p);
  return p;
}

inline int Run(const std::string& program, std::vector<std::string> args) {
  plat::Process p = Start(program, std::move(args));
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

}  // namespace kwtest
