#include <gtest/gtest.h>

#include <csignal>

#include "agent/foundation/KWProcessTools.h"
#include "agent/foundation/tests/FoundationTestUtil.h"

TEST(ProcessTools, SecondInstanceIsRefusedAndRaisesTheFirst) {
  std::string agent = kwtest::HelperCopy("MailAgentProbe");
  std::string dir = nvtest::MakeTempDir("single");
  // Alone, the first instance passes the test and opens its window.
  plat::Process first =
      nvtest::StartProgram(agent, {"hold", "MailAgent", dir + "/ready", dir + "/got"});
  ASSERT_TRUE(nvtest::WaitForFile(dir + "/ready"));
  // A second process of the same executable is refused...
  EXPECT_EQ(nvtest::RunProgram(agent, {"check", "MailAgent"}), 1);
  // ...and the first one received message 3025 with both parameters 0.
  ASSERT_TRUE(nvtest::WaitForFile(dir + "/got"));
  EXPECT_EQ(nvtest::ReadFile(dir + "/got"), "3025 0 0");
  int code = -1;
  ASSERT_EQ(first.Wait(10000, &code), plat::kSuccess);
  EXPECT_EQ(code, 0);
  // Once it is gone, a new instance is alone again.
  EXPECT_EQ(nvtest::RunProgram(agent, {"check", "MailAgent"}), 0);
}

TEST(ProcessTools, OnlyTheFirst24TitleCharactersTakePart) {
  std::string agent = kwtest::HelperCopy("TitleProbe");
  std::string dir = nvtest::MakeTempDir("title");
  const std::string longTitle = "A window title of thirty-two ch";
  plat::Process first =
      nvtest::StartProgram(agent, {"hold", longTitle, dir + "/ready", dir + "/got"});
  ASSERT_TRUE(nvtest::WaitForFile(dir + "/ready"));
  // The full title does not match; its first 24 characters do.
  EXPECT_TRUE(BringWindowToFront(QString::fromStdString(longTitle)));
  EXPECT_FALSE(nvtest::WaitForFile(dir + "/got", 200));
  EXPECT_TRUE(BringWindowToFront(QString::fromStdString(longTitle.substr(0, 24))));
  EXPECT_TRUE(nvtest::WaitForFile(dir + "/got"));
  EXPECT_EQ(first.Wait(10000), plat::kSuccess);
  EXPECT_TRUE(BringWindowToFront(""));
}

TEST(ProcessTools, FindsByNameIgnoringCaseAndKills) {
  std::string tool = kwtest::HelperCopy("tool");
  std::string dir = nvtest::MakeTempDir("kill");
  ProcessTools tools;
  EXPECT_FALSE(tools.IsRunning("tool.exe"));
  EXPECT_FALSE(IsProcessRunning("Tool.EXE"));

  // A process that closes its window when asked ends without being killed.
  plat::Process closable = nvtest::StartProgram(tool, {"closable", dir + "/ready"});
  ASSERT_TRUE(nvtest::WaitForFile(dir + "/ready"));
  EXPECT_TRUE(IsProcessRunning("Tool.EXE"));
  pid_t pid = 0;
  EXPECT_NE(tools.FindProcess("C:\\Dir\\TOOL.EXE", pid), nullptr);
  EXPECT_EQ(pid, closable.Pid());
  EXPECT_TRUE(tools.Kill("tool.exe", false));
  int code = -1;
  ASSERT_EQ(closable.Wait(5000, &code), plat::kSuccess);
  EXPECT_EQ(code, 0);

  // With force the process is killed at once, its window never asked.
  ::unlink((dir + "/ready").c_str());
  plat::Process forced = nvtest::StartProgram(tool, {"closable", dir + "/ready"});
  ASSERT_TRUE(nvtest::WaitForFile(dir + "/ready"));
  EXPECT_TRUE(tools.Kill("tool.exe", true));
  ASSERT_EQ(forced.Wait(5000, &code), plat::kSuccess);
  EXPECT_EQ(code, 128 + SIGKILL);
  EXPECT_FALSE(tools.Kill("tool.exe", true));
  tools.Release();
}
