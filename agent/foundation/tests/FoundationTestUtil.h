#pragma once
// Shared by the foundation tests: copies of the helper program under names of
// their own.
#include <filesystem>
#include <string>

#include "ProcessSupport.h"
#include "TestSupport.h"

namespace kwtest {

// A copy of the helper named `name` in a fresh folder.
inline std::string HelperCopy(const std::string& name) {
  std::string dir = nvtest::MakeTempDir("bin");
  std::string target = dir + "/" + name;
  std::filesystem::copy_file(std::string(NV_BIN_DIR) + "/../tests/kw_foundation_instance_helper",
                             target);
  return target;
}

}  // namespace kwtest
