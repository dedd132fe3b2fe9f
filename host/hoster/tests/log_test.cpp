/*
 * Runs a helper program as separate processes that log or crash, then checks from outside what
 * they left in the log folder: text, file modes, owner and the crash dump. The helper's exit code
 * shows whether a run went as planned, and the files are read only after it has ended. Lines
 * splits a log into lines and MessagesOf picks out those of one process by its pid, since several
 * runs append to the same file. The tests that switch to a second user or change a folder's owner
 * need root.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ProcessSupport.h"
#include "TestSupport.h"
#include "host/hoster/HosterLog.h"

namespace {

const std::string kHelper = std::string(NV_BIN_DIR) + "/../tests/hoster_test_helper";

// A function rather than a constant, so PlatRoot is asked at each call and not while the program's
// globals are set up.
std::string LogFolder() { return nvtest::PlatRoot() + "/ProgramData/Norvane/Logs/KEL"; }

// A line end closes a line and opens none, so "a\n\n" gives "a" and one empty line. The line
// counts below rest on this.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Four fields, each closed by a tab: process, thread, date, and time with milliseconds. The
// message after them may be empty, as on the first line of a start banner.
const std::regex kPrefix(
    "p=[0-9]+\tt=[0-9]+\t[0-9]{4}-[0-9]{2}-[0-9]{2}\t[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3}\t.*");

// The messages of the lines a process wrote, in order.
std::vector<std::string> MessagesOf(const std::string& text, pid_t pid) {
  std::vector<std::string> out;
  // The closing tab belongs to the mark: without it, pid 12 would also match the lines of pid 123.
  std::string mark = "p=" + std::to_string(pid) + "\t";
  for (const std::string& line : Lines(text))
    if (line.rfind(mark, 0) == 0) {
      size_t at = 0;
      // Each round moves just past the next tab, so after four rounds the position is at the
      // message. Tabs within the message itself are kept.
      for (int tabs = 0; tabs < 4; ++tabs) at = line.find('\t', at) + 1;
      out.push_back(line.substr(at));
    }
  return out;
}

}  // namespace

// The third run appends to the file of the second one, so that file holds a run with banners
// followed by one without.
TEST(HosterLog, FamiliesWriteTheirOwnFilesWithBanners) {
  ASSERT_EQ(nvtest::RunProgram(kHelper, {"log", "Hoster", "1", "2", "hundred"}), 0);
  ASSERT_EQ(nvtest::RunProgram(kHelper, {"log", "Hoster_300", "1", "1", "three"}), 0);
  ASSERT_EQ(nvtest::RunProgram(kHelper, {"log", "Hoster_300", "0", "1", "oneshot"}), 0);

  std::string hundred = nvtest::ReadFile(LogFolder() + "/Hoster.log");
  std::vector<std::string> lines = Lines(hundred);
  // Seven lines: a prefix with no message, the start banner's text, two messages, the shutdown
  // line, and two empty lines from the end banner.
  ASSERT_EQ(lines.size(), 7u) << hundred;
  // The start banner begins with a line end, the end banner adds two.
  EXPECT_TRUE(std::regex_match(lines[0], kPrefix)) << lines[0];
  EXPECT_EQ(lines[0].back(), '\t');
  EXPECT_EQ(lines[1], "Hoster log initialized (1.0.0.0)");
  EXPECT_TRUE(std::regex_match(lines[2], kPrefix));
  // The tail's length includes the tab before the message: 1 + 19 characters here, 1 + 25 for the
  // shutdown line below.
  EXPECT_EQ(lines[2].substr(lines[2].size() - 20), "\thundred line 0 of 2");
  EXPECT_EQ(lines[4].substr(lines[4].size() - 26), "\tHoster shutdown finished.");
  EXPECT_EQ(hundred.substr(hundred.size() - 4), ".\n\n\n");

  std::string three = nvtest::ReadFile(LogFolder() + "/Hoster_300.log");
  EXPECT_NE(three.find("\tthree line 0 of 1\n"), std::string::npos);
  // A one-shot command's log has no banners.
  size_t oneshot = three.find("\toneshot line 0 of 1\n");
  ASSERT_NE(oneshot, std::string::npos);
  // The search starts at the one-shot's message, because the earlier run's banners in the same
  // file do contain "Hoster".
  EXPECT_EQ(three.find("Hoster", oneshot), std::string::npos);

  // Nobody but its owner writes to the folder or the files.
  struct stat st {};
  ASSERT_EQ(::stat(LogFolder().c_str(), &st), 0);
  // All the mode bits are compared for the folder, while for the file only the write bits of group
  // and others must be clear.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((LogFolder() + "/Hoster.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0022, 0u);
}

TEST(HosterLog, ProcessesWritingAtOnceLoseAndMixNoLine) {
  // The pattern below repeats this count as "of 400" and reads the writer as a single digit, so a
  // change here must be carried over there.
  const int writers = 4, count = 400;
  std::vector<plat::Process> ps;
  for (int i = 0; i < writers; ++i)
    ps.push_back(nvtest::StartProgram(
        kHelper, {"log", "HosterMany", "0", std::to_string(count), "writer" + std::to_string(i)}));
  // Waiting starts only after all four have been started, so that their writes can overlap.
  for (plat::Process& p : ps) {
    int code = -1;
    ASSERT_EQ(p.Wait(60000, &code), plat::kSuccess);
    EXPECT_EQ(code, 0);
  }
  std::vector<std::string> lines = Lines(nvtest::ReadFile(LogFolder() + "/HosterMany.log"));
  // 4 * 400 = 1600 lines. A lost line or two run together would change the number.
  ASSERT_EQ(lines.size(), static_cast<size_t>(writers * count));
  std::vector<int> next(writers, 0);
  const std::regex line(
      "p=[0-9]+\tt=[0-9]+\t[-0-9]{10}\t[:0-9]{12}\twriter([0-9]) line ([0-9]+) of 400");
  for (const std::string& l : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    int w = std::stoi(m[1]);
    // Lines of different writers may interleave, so each writer has a counter of its own. It goes
    // up by one whatever was read, so after a gap that writer's later lines fail too.
    EXPECT_EQ(std::stoi(m[2]), next[w]++);  // each writer's lines in order
  }
}

TEST(HosterLog, AnotherUsersHostLogsIntoItsOwnFolder) {
  // The machine folder exists, made by root; nobody cannot write there.
  ASSERT_EQ(nvtest::RunProgram(kHelper, {"log", "Hoster", "0", "1", "root"}), 0);
  // The second user has to pass through this folder to reach its own home below it.
  ASSERT_EQ(::chmod(nvtest::PlatRoot().c_str(), 0755), 0);
  std::string home = nvtest::PlatRoot() + "/home/65534";
  std::filesystem::create_directories(home);
  // Only the last folder is handed over. The host run as that user must be able to create AppData
  // and the folders below it.
  ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
  ASSERT_EQ(
      nvtest::RunProgram("/usr/bin/setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                              kHelper, "log", "Hoster", "0", "1", "nobody"}),
      0);
  EXPECT_EQ(nvtest::ReadFile(LogFolder() + "/Hoster.log").find("nobody"), std::string::npos);
  std::string own = home + "/AppData/Local/Norvane/Logs/KEL";
  EXPECT_NE(nvtest::ReadFile(own + "/Hoster.log").find("\tnobody line 0 of 1\n"),
            std::string::npos);
  struct stat st {};
  // Private to the user: 0700, against the 0755 of the machine folder.
  ASSERT_EQ(::stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, 65534u);
}

// MessagesOf sees only prefixed lines, so a start banner counts as one empty message. With the
// three crash lines that makes the four expected for each run.
TEST(HosterLog, CrashesLeaveOneDumpAndTheirLogLines) {
  struct Case {
    const char* kind;
    int signal;
    const char* exception;
  };
  const Case cases[] = {
      {"null", SIGSEGV, "0xC0000005"},
      {"abort", SIGABRT, "0x40000015"},
      {"purevirtual", SIGSEGV, "0xC0000005"},  // through the terminate handler
  };
  const std::string dump = LogFolder() + "/nvhoster32.dmp";
  const std::vector<std::string> crashLines = {
      "HosterOnCrashRestarter: Failure: Hoster crash detected!",
      "HosterOnCrashRestarter: starting dumping", "HosterOnCrashRestarter: done dumping"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // The dump of the round before is only seconds old and would be kept, so the pid check would
    // then find the wrong process.
    std::filesystem::remove(dump);
    plat::Process p = nvtest::StartProgram(kHelper, {"crash", c.kind});
    int code = -1;
    ASSERT_EQ(p.Wait(60000, &code), plat::kSuccess);
    // The usual code for an end by signal: SIGSEGV is 11, which gives 139, and SIGABRT is 6, which
    // gives 134.
    EXPECT_EQ(code, 128 + c.signal);
    std::string text = nvtest::ReadFile(dump);
    EXPECT_NE(text.find("\npid: " + std::to_string(p.Pid()) + "\n"), std::string::npos);
    EXPECT_NE(text.find(std::string("\nexception: ") + c.exception + "\n"), std::string::npos);
    std::vector<std::string> messages =
        MessagesOf(nvtest::ReadFile(LogFolder() + "/Hoster.log"), p.Pid());
    ASSERT_EQ(messages.size(), 4u);  // after the start banner
    EXPECT_EQ(std::vector<std::string>(messages.begin() + 1, messages.end()), crashLines);
  }

  // A dump younger than 20 seconds is another host's: it stays.
  ASSERT_TRUE(nvtest::WriteFile(dump, "another host's dump"));
  plat::Process p = nvtest::StartProgram(kHelper, {"crash", "null"});
  ASSERT_EQ(p.Wait(60000), plat::kSuccess);
  EXPECT_EQ(nvtest::ReadFile(dump), "another host's dump");
  // The three crash lines are written even though the existing dump was left alone.
  EXPECT_EQ(MessagesOf(nvtest::ReadFile(LogFolder() + "/Hoster.log"), p.Pid()).size(), 4u);
  // An older one is replaced.
  timespec old[2] = {{::time(nullptr) - 30, 0}, {::time(nullptr) - 30, 0}};
  // Sets the access and modification times 30 seconds back, past the limit of 20, so the test need
  // not wait.
  ASSERT_EQ(::utimensat(AT_FDCWD, dump.c_str(), old, 0), 0);
  EXPECT_EQ(nvtest::RunProgram(kHelper, {"crash", "null"}), 128 + SIGSEGV);
  EXPECT_EQ(nvtest::ReadFile(dump).rfind("NorvaneCrashDump 1\n", 0), 0u);
}

TEST(HosterLog, TheRootHostsCrashDumpIsItsAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a second user";
  ASSERT_EQ(::chmod(nvtest::PlatRoot().c_str(), 0755), 0);
  const std::string dump = LogFolder() + "/nvhoster32.dmp";
  // An older dump that others could read is replaced, not reused with its mode.
  ASSERT_EQ(nvtest::RunProgram(kHelper, {"log", "Hoster", "0", "1", "root"}), 0);
  ASSERT_TRUE(nvtest::WriteFile(dump, "an older dump"));
  // If the old file were merely emptied and written again, it would keep this 0644 and the check
  // for 0600 below would fail.
  ASSERT_EQ(::chmod(dump.c_str(), 0644), 0);
  timespec old[2] = {{::time(nullptr) - 30, 0}, {::time(nullptr) - 30, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dump.c_str(), old, 0), 0);
  EXPECT_EQ(nvtest::RunProgram(kHelper, {"crash", "null"}), 128 + SIGSEGV);
  struct stat st {};
  ASSERT_EQ(::stat(dump.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(nvtest::ReadFile(dump).rfind("NorvaneCrashDump 1\n", 0), 0u);
  // Gives the exit code of cat run as nobody: 0 when the file could be read. The successful read
  // of the log below shows that a refusal for the dump comes from the file, not from switching
  // users.
  auto nobodyReads = [](const std::string& path) {
    return nvtest::RunProgram("/usr/bin/setpriv", {"--reuid=nobody", "--regid=nogroup",
                                                   "--clear-groups", "/bin/cat", path});
  };
  EXPECT_NE(nobodyReads(dump), 0);
  // The log stays readable: it holds the host's own lines, no secret.
  EXPECT_EQ(nobodyReads(LogFolder() + "/Hoster.log"), 0);
}
