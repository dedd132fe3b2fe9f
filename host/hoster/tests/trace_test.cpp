#include <gtest/gtest.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <regex>
#include <string>

#include "TestSupport.h"
#include "test/support/FullDisk.h"
#include "host/hoster/HostTrace.h"

namespace {

// A fresh session whose program folder is a fresh folder, with the given
// configuration file there (none when config is null).
std::string Session(const char* config, bool toStandardError = true) {
  if (toStandardError)
    ::setenv(HostTrace::kStandardErrorVariable, "1", 1);
  else
    ::unsetenv(HostTrace::kStandardErrorVariable);
  std::string dir = nvtest::MakeTempDir("trace");
  HostTrace::OpenSession(dir);
  if (config) nvtest::WriteFile(dir + "/KELDllHoster.cfg", config);
  return dir;
}

// Traces one line of each category the host uses, plus one of another.
void TraceEachCategory() {
  HOST_TRACE(1, "one %d\n", 1);
  HOST_TRACE(2, "two %s\n", "2");
  HOST_TRACE(4, "four\n");
  HostTrace::Write(8, "", 0, "eight\n");
}

// The text with each tick-count prefix replaced by "T\t".
std::string NoTicks(const std::string& text) {
  return std::regex_replace(text, std::regex("[0-9A-F]{8}\t"), "T\t");
}

std::string Today() {
  time_t now = ::time(nullptr);
  tm t{};
  ::localtime_r(&now, &t);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return buf;
}

}  // namespace

TEST(HostTrace, WithoutConfigurationLinesGoToStandardErrorWithCategoryAndTick) {
  Session(nullptr);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(HostTrace::LoadConfiguration());
  TraceEachCategory();
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(out, std::regex("3\t[0-9A-F]{8}\tone 1\n2\t[0-9A-F]{8}\ttwo 2\n"
                                               "1\t[0-9A-F]{8}\tfour\n0\t[0-9A-F]{8}\teight\n")))
      << out;
}

// At a terminal the host is quiet unless asked; a configured trace file gets
// every line whether or not standard error was asked for.
TEST(HostTrace, StandardErrorOnlyWhenAskedTheTraceFileAlways) {
  for (const char* asked : {"", "0"}) {
    SCOPED_TRACE(asked);
    ::setenv(HostTrace::kStandardErrorVariable, asked, 1);
    HostTrace::OpenSession(nvtest::MakeTempDir("quiet"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(HostTrace::LoadConfiguration());
    TraceEachCategory();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  std::string dir = Session("tf=quiet.log\n", false);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(HostTrace::LoadConfiguration());
  TraceEachCategory();
  HostTrace::CloseSession();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(NoTicks(nvtest::ReadFile(dir + "/quiet.log")), "ts tc \n3\tT\tone 1\n2\tT\ttwo 2\n1\tT\tfour\n0\tT\teight\n");
  ::unsetenv(HostTrace::kStandardErrorVariable);
}

TEST(HostTrace, ConfigurationSwitchesPrefixesAndFilters) {
  struct Case {
    const char* config;
    const char* expected;  // standard error, ticks as "T\t"
  };
  const Case cases[] = {
      {"notrace\n", "ts tc \n"},
      {"",
       "ts tc \n3\tT\tone 1\n2\tT\ttwo 2\n1\tT\tfour\n0\tT\teight\n3\tT\tlevel one\n"
       "3\tT\tcomponent foo\n"},
      {"ts=4\n", "ts tc \n1\tT\tfour\n"},
      {"# ts=4\r\n\nts=6\n", "ts tc \n2\tT\ttwo 2\n1\tT\tfour\n"},
      {"include=bar\ninclude=foo\n", "ts tc \n3\tT\tcomponent foo\n"},
      {"exclude=bar,foo\nts=1\n", "ts tc \n3\tT\tone 1\n3\tT\tlevel one\n"},
      {"tl=0\nts=1\n", "ts tc \n3\tT\tone 1\n3\tT\tcomponent foo\n"},
      {"eol=\\r\\n\nts=1\ntl=0\nexclude=foo\n", "ts tc \n3\tT\tone 1\n\r\n"},
      {"eol=\\t\\xy\nts=1\ntl=0\nexclude=foo\n", "ts tc \n3\tT\tone 1\n\t"},
      {"eol=\\t\neol=   \nts=1\ntl=0\nexclude=foo\n", "ts tc \n3\tT\tone 1\n\t"},
      {"tc=5\nts=1\ntl=0\nexclude=foo\n", "ts tc \n3\tT\tone 1\n"},  // "tc" takes no value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    Session(c.config);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(HostTrace::LoadConfiguration());
    TraceEachCategory();
    HostTrace::Write(1, "", 1, "level one\n");
    HostTrace::Write(1, "Foo", 0, "component foo\n");
    EXPECT_EQ(NoTicks(testing::internal::GetCapturedStderr()), c.expected);
  }
}

TEST(HostTrace, AllPrefixesInTheirOrder) {
  Session("tid\ndt\nhpc\nnid\nts=1\n");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(HostTrace::LoadConfiguration());
  HOST_TRACE(1, "a\n");
  HOST_TRACE(1, "b\n");
  std::string out = testing::internal::GetCapturedStderr();
  const std::string line =
      "3\t[0-9A-F]+\t[ 0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\t"
      "[0-9A-F]{8}\t[ 0-9]{7}[0-9]\t";
  EXPECT_TRUE(
      std::regex_match(out, std::regex("ts tid dt tc hpc \n" + line + "a\n" + line + "b\n")))
      << out;
  EXPECT_NE(out.find("\t       0\ta\n"), std::string::npos) << "the first counter is 0";
}

TEST(HostTrace, TraceFileNamesExpandAndOpenModesFallBack) {
  std::string dir = Session("tf=trace_%p_%d%x.log%\nts=1\n");
  ASSERT_TRUE(HostTrace::LoadConfiguration());
  HOST_TRACE(1, "to the file\n");
  HOST_TRACE(4, "dropped\n");
  std::string expected = dir + "/trace_" + std::to_string(::getpid()) + "_" + Today() + ".log";
  EXPECT_EQ(NoTicks(nvtest::ReadFile(expected)), "ts tc \n3\tT\tto the file\n");

  // "a" appends, "aw" is read as "a".
  std::string log = nvtest::MakeTempDir("abs") + "/host.log";
  for (const char* mode : {"a", "aw"}) {
    SCOPED_TRACE(mode);
    nvtest::WriteFile(log, "before\n");
    Session(("tf=" + log + ", " + mode + "\n").c_str());
    ASSERT_TRUE(HostTrace::LoadConfiguration());
    HOST_TRACE(1, "appended\n");
    HostTrace::CloseSession();
    EXPECT_EQ(NoTicks(nvtest::ReadFile(log)), "before\nts tc \n3\tT\tappended\n");
  }
  // A mode that cannot open falls back to "w"; a file that cannot be made at
  // all leaves the lines on standard error.
  Session(("tf=" + log + ",x\n").c_str());
  ASSERT_TRUE(HostTrace::LoadConfiguration());
  HOST_TRACE(1, "rewritten\n");
  HostTrace::CloseSession();
  EXPECT_EQ(NoTicks(nvtest::ReadFile(log)), "ts tc \n3\tT\trewritten\n");

  Session(("tf=" + dir + "/no/such/folder/t.log\n").c_str());
  testing::internal::CaptureStderr();
  ASSERT_TRUE(HostTrace::LoadConfiguration());
  HOST_TRACE(1, "nowhere else\n");
  EXPECT_EQ(NoTicks(testing::internal::GetCapturedStderr()), "ts tc \n3\tT\tnowhere else\n");

  // A Windows path names folders, never a file with a backslash in its name.
  std::string sub = nvtest::MakeTempDir("win");
  std::string winPath = "c:" + sub + "\\w.log";
  for (char& ch : winPath)
    if (ch == '/') ch = '\\';
  Session(("tf=" + winPath + "\n").c_str());
  ASSERT_TRUE(HostTrace::LoadConfiguration());
  HOST_TRACE(1, "windows path\n");
  HostTrace::CloseSession();
  EXPECT_NE(nvtest::ReadFile(sub + "/w.log").find("windows path"), std::string::npos);
}

TEST(HostTrace, ChangedConfigurationTakesEffectAfterTheRefreshPeriod) {
  std::string dir = Session(nullptr);
  std::string file = dir + "/t.log";
  nvtest::WriteFile(dir + "/KELDllHoster.cfg", "tfr=1\nts=1\ntf=" + file + "\n");
  ASSERT_TRUE(HostTrace::LoadConfiguration());
  HOST_TRACE(4, "not yet\n");
  // Rewritten in place: the open configuration file is read again, on trace
  // activity once the period has passed.
  nvtest::WriteFile(dir + "/KELDllHoster.cfg", "tfr=1\nts=4\ntf=" + file + "\n");
  EXPECT_TRUE(nvtest::WaitFor([&] {
    HOST_TRACE(4, "category four\n");
    return nvtest::ReadFile(file).find("category four") != std::string::npos;
  }));
  std::string out = nvtest::ReadFile(file);
  EXPECT_EQ(out.find("not yet"), std::string::npos);
  // The option header comes only with the first read.
  EXPECT_EQ(out.find("ts tc"), out.rfind("ts tc"));
  HostTrace::CloseSession();
}

TEST(HostTrace, BothWritesMakeTheSameLineCutTo2047Characters) {
  Session(nullptr);
  std::string longText(3000, 'x');
  testing::internal::CaptureStderr();
  HostTrace::Write(1, "", 0, "%s", longText.c_str());
  HostTrace::WriteBounded(1, "", 0, "%s", longText.c_str());
  std::string out = NoTicks(testing::internal::GetCapturedStderr());
  std::string line = "3\tT\t" + std::string(2047, 'x');
  EXPECT_EQ(out, line + line);
}

// Under a limit on file sizes, with its signal at its default as a shell
// leaves it, the host goes on: a piece that would pass the limit is lost
// alone, and the trace file holds whole pieces only.
TEST(HostTrace, PiecesPastTheFileSizeLimitAreLostAloneAndTheHostGoesOn) {
  std::string dir = nvtest::MakeTempDir("limit");
  const std::string log = dir + "/limited.log";
  const pid_t child = ::fork();
  if (child == 0) {
    Session(("tf=" + log + "\n").c_str(), false);
    // The trace file opens as the configuration is read, under the limit.
    if (!nvtest::LimitFileSizes(40)) ::_exit(2);
    if (!HostTrace::LoadConfiguration()) ::_exit(3);
    for (int i = 0; i < 10; ++i) HOST_TRACE(1, "line %d\n", i);
    HostTrace::CloseSession();
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The header (7 bytes) and the first line (18) fit; of the later lines
  // only the pieces that still fit within 40 bytes went in, each whole.
  EXPECT_EQ(NoTicks(nvtest::ReadFile(log)), "ts tc \n3\tT\tline 0\n3\tT\t3\t3\t");
}
