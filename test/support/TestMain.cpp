// Test entry: every test process runs in a fresh PLAT_ROOT folder, so tests never
// touch the machine's registry, folders or runtime sockets and can run in parallel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  bool keep = std::getenv("NV_KEEP_PLAT_ROOT") != nullptr;
  char tmpl[] = "/tmp/nvtest-XXXXXX";
  std::string root;
  if (char* made = ::mkdtemp(tmpl)) {
    root = made;
    ::setenv("PLAT_ROOT", root.c_str(), 1);
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int rc = RUN_ALL_TESTS();
  if (!root.empty() && !keep) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  return rc;
}
