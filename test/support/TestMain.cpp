// Test entry: every test case runs in a fresh PLAT_ROOT folder, so tests never
// touch the machine's registry, folders or runtime sockets, can run in
// parallel, and a test program run by itself gives each case a clean machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class FreshRootPerCase : public ::testing::EmptyTestEventListener {
 public:
  explicit FreshRootPerCase(bool keep) : keep_(keep) {}

  void OnTestStart(const ::testing::TestInfo&) override { NewRoot(); }

  // The folders go only when every case has run: what runs at a case's end
  // (a centre saving its settings, a helper process leaving) still finds its own.
  void OnTestProgramEnd(const ::testing::UnitTest&) override {
    if (keep_) return;
    std::error_code ec;
    for (const std::string& root : roots_) std::filesystem::remove_all(root, ec);
  }

  void NewRoot() {
    char tmpl[] = "/tmp/nvtest-XXXXXX";
    if (char* made = ::mkdtemp(tmpl)) {
      roots_.emplace_back(made);
      ::setenv("PLAT_ROOT", made, 1);
    }
  }

 private:
  bool keep_;
  std::vector<std::string> roots_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  bool keep = std::getenv("NV_KEEP_PLAT_ROOT") != nullptr;
  auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
  auto* perCase = new FreshRootPerCase(keep);
  perCase->NewRoot();  // for whatever runs before the first case
  listeners.Append(perCase);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  return RUN_ALL_TESTS();
}
