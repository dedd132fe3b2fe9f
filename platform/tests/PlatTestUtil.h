#pragma once
// Shared by the platform tests: the helper program.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "ProcessSupport.h"
#include "TestSupport.h"

namespace plattest {

inline std::string HelperPath() { return std::string(NV_BIN_DIR) + "/../tests/plat_test_helper"; }

inline plat::Process StartHelper(std::vector<std::string> args) {
  return nvtest::StartProgram(HelperPath(), std::move(args));
}

inline int RunHelper(std::vector<std::string> args) {
  return nvtest::RunProgram(HelperPath(), std::move(args));
}

// Runs a program with `env` settings ("NAME=value", "-u", "NAME") in front,
// as this user or, with asNobody, as the second user "nobody" (setpriv; the
// caller must be root). The exit code, or -1.
inline int RunWithEnv(bool asNobody, std::vector<std::string> env, const std::string& program,
                      std::vector<std::string> args) {
  std::vector<std::string> all;
  if (asNobody) all = {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "/usr/bin/env"};
  all.insert(all.end(), env.begin(), env.end());
  all.push_back(program);
  all.insert(all.end(), args.begin(), args.end());
  return nvtest::RunProgram(asNobody ? "/usr/bin/setpriv" : "/usr/bin/env", std::move(all));
}

// Lets the user nobody reach PLAT_ROOT (the test process made it private).
inline void OpenPlatRootToOthers() { ::chmod(nvtest::PlatRoot().c_str(), 0755); }

inline std::string PlatRegPath() { return std::string(NV_BIN_DIR) + "/plat-reg"; }

}  // namespace plattest

// Access rules are tried with a real second user, which needs root to become.
#define PLATTEST_NEEDS_ROOT()                                                   \
  do {                                                                          \
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as a second user"; \
  } while (0)
