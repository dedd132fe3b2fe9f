#pragma once
// Starting helper programs from tests and waiting for the files they write.
// Header-only, so that only the test programs that link the platform library
// take it in.
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Process.h"

namespace nvtest {

inline plat::Process StartProgram(const std::string& program, std::vector<std::string> args) {
  args.insert(args.begin(), program);
  plat::Process p;
  plat::Process::Start(args, plat::StartOptions{}, p);
  return p;
}

// The program's exit code; -1 when it could not be started or did not end in time.
inline int RunProgram(const std::string& program, std::vector<std::string> args) {
  plat::Process p = StartProgram(program, std::move(args));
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

}  // namespace nvtest
