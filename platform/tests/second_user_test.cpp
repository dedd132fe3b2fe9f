// What a second local user sees of this user's machine-wide and private
// state. Each test acts as the user "nobody" through setpriv, so it needs root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/Folders.h"
#include "platform/Runtime.h"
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
  // Root's writer has come and gone before the other user reads; its umask
  // keeps what it makes to itself unless a mode is set.
  ASSERT_EQ(nvtest::RunProgram("/bin/sh", {"-c", "umask 077 && exec \"$0\" import \"$1\"",
                                           plattest::PlatRegPath(), dir + "/seed.reg"}),
            0);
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

TEST(SecondUser, RuntimeFoldersAreNeverOnesAnotherUserCouldMakeFirst) {
  PLATTEST_NEEDS_ROOT();
  plattest::OpenPlatRootToOthers();
  const std::string home = nvtest::MakeTempDir("nobody-home");
  const std::string ownXdg = nvtest::MakeTempDir("nobody-xdg");
  const std::string foreignXdg = nvtest::MakeTempDir("root-xdg");  // root's, open to all
  for (const std::string& d : {home, ownXdg}) {
    ASSERT_EQ(::chown(d.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(d.c_str(), 0700), 0);
  }
  ASSERT_EQ(::chmod(foreignXdg.c_str(), 01777), 0);
  const std::string globalInTmp = "/tmp/norvane-global";
  struct stat st {};
  const bool tmpGlobalExisted = ::lstat(globalInTmp.c_str(), &st) == 0;

  struct Case {
    std::string xdg;  // empty: unset
    std::string folder;
  } cases[] = {
      {"", home + "/.norvane-run"},
      {foreignXdg, home + "/.norvane-run"},
      {ownXdg, ownXdg + "/norvane"},
  };
  for (const Case& c : cases) {
    const std::string report = home + "/report";
    std::vector<std::string> env = {"-u", "PLAT_ROOT", "-u", "XDG_RUNTIME_DIR", "HOME=" + home};
    if (!c.xdg.empty()) env.push_back("XDG_RUNTIME_DIR=" + c.xdg);
    ASSERT_EQ(AsNobody({"runtime", report}, env), 0);
    std::istringstream lines(nvtest::ReadFile(report));
    std::string userResult, user, globalResult, global;
    std::getline(lines, userResult);
    std::getline(lines, user);
    std::getline(lines, globalResult);
    std::getline(lines, global);
    EXPECT_EQ(userResult, "0") << user;
    EXPECT_EQ(user, c.folder);
    ASSERT_EQ(::lstat(c.folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // "Global\" objects live only in the machine folder root made (a test
    // machine may not have one: then they are refused, never placed elsewhere).
    if (globalResult == "0") {
      EXPECT_EQ(global.rfind("/run/norvane/lock/", 0), 0u) << global;
    } else {
      EXPECT_NE(global.find("/run/norvane"), std::string::npos) << global;
    }
  }
  if (!tmpGlobalExisted) {
    EXPECT_NE(::lstat(globalInTmp.c_str(), &st), 0);
  }
}

TEST(SecondUser, MachineObjectFoldersRootDoesNotOwnAreRefused) {
  PLATTEST_NEEDS_ROOT();
  const std::string dir = nvtest::MakeTempDir("machine-run");
  const std::string rootSticky = dir + "/root-sticky", rootOpen = dir + "/root-open",
                    nobodys = dir + "/nobodys", link = dir + "/link";
  for (const std::string& d : {rootSticky, rootOpen, nobodys})
    ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(rootSticky.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(rootOpen.c_str(), 0777), 0);
  ASSERT_EQ(::chown(nobodys.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(nobodys.c_str(), 01777), 0);
  ASSERT_EQ(::symlink(rootSticky.c_str(), link.c_str()), 0);
  struct Case {
    std::string path;
    plat::Result result;
    const char* why;
  } cases[] = {
      {rootSticky, plat::kSuccess, ""},
      {nobodys, plat::kAccessDenied, "not owned by root"},
      {rootOpen, plat::kAccessDenied, "remove"},
      {link, plat::kAccessDenied, "link"},
      {dir + "/missing", plat::kPathNotFound, "root"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(plat::Runtime::CheckMachineFolder(c.path, &error), c.result) << c.path;
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
}
