#pragma once
// Shared by the platform tests: the helper program.
#include <string>
#include <utility>
#include <vector>

#include "ProcessSupport.h"

namespace plattest {

inline std::string HelperPath() { return std::string(NV_BIN_DIR) + "/../tests/plat_test_helper"; }

inline plat::Process StartHelper(std::vector<std::string> args) {
  return nvtest::StartProgram(HelperPath(), std::move(args));
}

inline int RunHelper(std::vector<std::string> args) {
  return nvtest::RunProgram(HelperPath(), std::move(args));
}

}  // namespace plattest
