/*
 * Checks crash dumps from two sides. Real faults are raised in a helper process, because each one
 * kills the process it happens in; the test then judges the exit status and the dump file left
 * behind. The dump without a fault is written in the test process itself, so it depends on the
 * guard's state there.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "TestSupport.h"
#include "platform/CrashGuard.h"
#include "platform/tests/PlatTestUtil.h"

using namespace plat;

TEST(CrashGuard, WritesOneDumpPerFaultAndStartsThePreparedProgram) {
  struct Case {
    const char* kind;
    int signal;
    const char* exception;
  };
  // "segv" and "stack" both die of SIGSEGV, so only the exception line tells their dumps apart.
  const Case cases[] = {
      {"segv", SIGSEGV, "0xC0000005"}, {"stack", SIGSEGV, "0xC00000FD"},
      {"fpe", SIGFPE, "0xC0000094"},   {"abort", SIGABRT, "0x40000015"},
      {"trap", SIGTRAP, "0x80000003"}, {"ill", SIGILL, "0xC000001D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    std::string dir = nvtest::MakeTempDir(c.kind);
    std::string dump = dir + "/dump.dmp", touched = dir + "/after";
    // The crash goes on to the default action: the process dies of its signal.
    EXPECT_EQ(plattest::RunHelper({"crash", c.kind, dump, touched, "0"}), 128 + c.signal);
    std::string text = nvtest::ReadFile(dump);
    EXPECT_EQ(text.rfind("NorvaneCrashDump 1\npid: ", 0), 0u);
    // The newlines on both sides make this match a whole line: an expected 4 is not satisfied by
    // 40.
    EXPECT_NE(text.find("\nsignal: " + std::to_string(c.signal) + "\n"), std::string::npos);
    EXPECT_NE(text.find(std::string("\nexception: ") + c.exception + "\n"), std::string::npos)
        << text.substr(0, 300);
    EXPECT_NE(text.find("\nregisters:\n"), std::string::npos);
    EXPECT_NE(text.find("\nbacktrace:\n 0x"), std::string::npos);
    EXPECT_NE(text.find("plat_test_helper"), std::string::npos);  // the maps
    // The closing line shows that the dump was not cut short.
    EXPECT_EQ(text.substr(text.size() - 4), "end\n");
    EXPECT_TRUE(nvtest::WaitForFile(touched)) << "the prepared program did not run";
  }
}

TEST(CrashGuard, LeavesARecentDumpInPlace) {
  std::string dir = nvtest::MakeTempDir("keep");
  std::string dump = dir + "/dump.dmp";
  ASSERT_TRUE(nvtest::WriteFile(dump, "earlier crash"));
  // The file was written a moment ago, so it falls within the keep time of 20000; the helper still
  // dies of its signal.
  EXPECT_EQ(plattest::RunHelper({"crash", "segv", dump, "", "20000"}), 128 + SIGSEGV);
  EXPECT_EQ(nvtest::ReadFile(dump), "earlier crash");
  // Without a keep time it is replaced.
  EXPECT_EQ(plattest::RunHelper({"crash", "segv", dump, "", "0"}), 128 + SIGSEGV);
  EXPECT_NE(nvtest::ReadFile(dump).find("signal: 11"), std::string::npos);
}

TEST(CrashGuard, DumpsWithoutAFaultOnce) {
  std::string dump = nvtest::MakeTempDir("nofault") + "/d.dmp";
  // Has to come before SetDumpPath, while this process has no path.
  EXPECT_EQ(CrashGuard::WriteDump(nullptr), DumpResult::NoPath);
  CrashGuard::SetDumpPath(dump);
  EXPECT_EQ(CrashGuard::WriteDump(nullptr), DumpResult::Written);
  EXPECT_TRUE(CrashGuard::DumpDone());
  EXPECT_EQ(CrashGuard::WriteDump(nullptr), DumpResult::AlreadyWritten);
  EXPECT_NE(nvtest::ReadFile(dump).find("\nsignal: 0\n"), std::string::npos);
}
