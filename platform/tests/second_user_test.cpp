// What a second local user sees of this user's machine-wide and private
// state. Each test acts as the user "nobody" through setpriv, so it needs root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/Folders.h"
#include "platform/tests/PlatTestUtil.h"

namespace {

constexpr uid_t kNobody = 65534;

int AsNobody(std::vector<std::string> args, std::vector<std::string> env = {}) {
  return plattest::RunWithEnv(true, std::move(env), plattest::HelperPath(), std::move(args));
}

}  // namespace

TEST(SecondUser, ReadsTheMachineHiveRootWroteAndKeepsItsOwnHivePrivate) {
  PLATTEST_NEEDS_ROOT();
  plattest::OpenPlatRootToOthers();
  const std::string dir = nvtest::MakeTempDir("hive");
  ASSERT_TRUE(nvtest::WriteFile(dir + "/seed.reg",
                                "Windows Registry Editor Version 5.00\n"
                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane]\n"
                                "\"Folder\"=\"/opt/norvane\"\n"
                                "[HKEY_CLASSES_ROOT\\Outlook.Application\\CLSID]\n"
                                "@=\"{0006F03A-0000-0000-C000-000000000046}\"\n"));
  // Root's writer has come and gone before the other user reads.
  ASSERT_EQ(nvtest::RunProgram(plattest::PlatRegPath(), {"import", dir + "/seed.reg"}), 0);
  EXPECT_EQ(AsNobody({"regget", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane", "Folder", "/opt/norvane"}),
            0);
  EXPECT_EQ(AsNobody({"regget", "HKEY_CLASSES_ROOT\\Outlook.Application\\CLSID", "",
                      "{0006F03A-0000-0000-C000-000000000046}"}),
            0);
  EXPECT_EQ(AsNobody({"regcreate", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Intruder"}), plat::kAccessDenied);

  // The user's own hive: created private, and root's own stays out of reach.
  const std::string registry = nvtest::PlatRoot() + "/registry";
  ASSERT_EQ(::chmod(registry.c_str(), 01777), 0);
  EXPECT_EQ(AsNobody({"regcreate", "HKEY_CURRENT_USER\\Software\\Mine"}), 0);
  EXPECT_EQ(AsNobody({"regget", "HKEY_CURRENT_USER\\Software\\Mine", "by", "helper"}), 0);
  struct stat st {};
  ASSERT_EQ(::stat((registry + "/user-65534.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(nvtest::RunProgram(plattest::HelperPath(),
                               {"regcreate", "HKEY_CURRENT_USER\\Software\\RootOnly"}),
            0);
  ASSERT_EQ(::stat(plat::Folders::UserRegistryPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
}
