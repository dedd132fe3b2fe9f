// The registry's writers under a limit on file sizes with SIGXFSZ at its
// default, as a shell's `ulimit -f` leaves it: a write that would take the
// hive or its rollback journal past the limit is refused in words ("File too
// large"), never ended by the signal, and the hive stays byte for byte as it
// was, with no journal left beside it. A write that fits goes through.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/Folders.h"
#include "platform/Registry.h"
#include "platform/tests/PlatTestUtil.h"

namespace {

const std::string kKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\LimitTest";

struct Ran {
  int code = -1;  // the exit code, or 128 + the signal that ended it
  std::string out;  // standard output and error together
};

// Runs `argv` with files no larger than `limit` bytes and SIGXFSZ at its
// default, whatever this process set.
Ran RunLimited(rlim_t limit, std::vector<std::string> argv) {
  Ran ran;
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return ran;
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    const rlimit bound{limit, limit};
    if (::signal(SIGXFSZ, SIG_DFL) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &bound) != 0) ::_exit(126);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) ran.out.append(buffer, static_cast<size_t>(n));
    else if (errno != EINTR) break;
  }
  ::close(out[0]);
  int status = 0;
  while (child > 0 && ::waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return ran;
  ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ran;
}

// A .reg file of `count` values of 200 characters under KEY\name.
std::string ValuesFile(const std::string& dir, const std::string& name, int count) {
  std::string text = "Windows Registry Editor Version 5.00\n\n[" + kKey + "\\" + name + "]\n";
  for (int i = 0; i < count; ++i) text += "\"value" + std::to_string(i) + "\"=\"" + std::string(200, 'x') + "\"\n";
  const std::string path = dir + "/" + name + ".reg";
  EXPECT_TRUE(nvtest::WriteFile(path, text));
  return path;
}

std::string Written(const std::string& dir, const std::string& name, const std::string& text) {
  const std::string path = dir + "/" + name;
  EXPECT_TRUE(nvtest::WriteFile(path, "Windows Registry Editor Version 5.00\n\n" + text));
  return path;
}

uintmax_t HiveSize() { return std::filesystem::file_size(plat::Folders::MachineRegistryLivePath()); }

}  // namespace

TEST(RegistryUnderALimit, ImportsPastTheLimitAreRefusedInWordsAndChangeNothing) {
  const std::string dir = nvtest::MakeTempDir("limit");
  const std::string hive = plat::Folders::MachineRegistryLivePath();
  // A hive of a few hundred pages, so that removing its values changes more
  // pages than the hive's own size leaves room for in the journal.
  ASSERT_EQ(nvtest::RunProgram(plattest::PlatRegPath(), {"import", ValuesFile(dir, "Big", 6000)}), 0);
  const std::string small = Written(dir, "small.reg", "[" + kKey + "\\Small]\n\"a\"=\"b\"\n");
  struct Row {
    const char* what;
    rlim_t limit;
    std::string file;
  };
  const rlim_t size = HiveSize();
  const std::vector<Row> rows = {
      {"a hive larger than the limit (ulimit -f 1)", 1024, small},
      {"values that grow the hive past the limit", size + 16384, ValuesFile(dir, "More", 3000)},
      // Every page changes: the hive keeps its size, its journal would not fit.
      {"a journal that would pass the limit", size, Written(dir, "drop.reg", "[-" + kKey + "\\Big]\n")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string before = nvtest::ReadFile(hive);
    const Ran ran = RunLimited(row.limit, {plattest::PlatRegPath(), "import", row.file});
    EXPECT_EQ(ran.code, 1) << ran.out;
    EXPECT_NE(ran.out.find("plat-reg: " + row.file + ": line "), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("File too large; nothing imported\n"), std::string::npos) << ran.out;
    EXPECT_TRUE(nvtest::ReadFile(hive) == before);
    EXPECT_FALSE(std::filesystem::exists(hive + "-journal"));
  }
  // What fits under a limit goes in.
  const Ran ran = RunLimited(2 * HiveSize() + (1 << 20), {plattest::PlatRegPath(), "import", small});
  EXPECT_EQ(ran.code, 0) << ran.out;
  plat::RegKey key;
  EXPECT_EQ(plat::RegKey::Open(plat::RegRoot::LocalMachine, "SOFTWARE\\LimitTest\\Small", plat::kKeyRead, key),
            plat::kSuccess);
}

// Each writer of the interface answers kFileTooLarge under the limit.
TEST(RegistryUnderALimit, EveryWriterAnswersFileTooLarge) {
  const std::string dir = nvtest::MakeTempDir("writers");
  const std::string hive = plat::Folders::MachineRegistryLivePath();
  ASSERT_EQ(nvtest::RunProgram(plattest::PlatRegPath(),
                               {"import", Written(dir, "w.reg", "[" + kKey + "\\W]\n\"v\"=\"1\"\n\n[" + kKey +
                                                                    "\\W\\sub]\n")}),
            0);
  const std::string before = nvtest::ReadFile(hive);
  const std::string tooLarge = std::to_string(plat::kFileTooLarge);
  const Ran ran = RunLimited(1024, {plattest::HelperPath(), "regwriters", kKey + "\\W"});
  EXPECT_EQ(ran.code, 0) << ran.out;
  EXPECT_EQ(ran.out, "create=" + tooLarge + " set=" + tooLarge + " deletevalue=" + tooLarge +
                         " deletekey=" + tooLarge + " deletetree=" + tooLarge + " openroot=" + tooLarge + "\n");
  EXPECT_TRUE(nvtest::ReadFile(hive) == before);
  EXPECT_EQ(plat::ResultText(plat::kFileTooLarge), "File too large");
}

// The copy other users read, found behind the hive at a writer's open (a
// writer was killed between its commit and its copy) under a limit smaller
// than the hive: its write is refused in words, never ended by the signal,
// and the open goes on.
TEST(RegistryUnderALimit, ACopyForOtherUsersPastTheLimitIsRefusedInWords) {
  const std::string dir = nvtest::MakeTempDir("copy");
  ASSERT_EQ(nvtest::RunProgram(plattest::PlatRegPath(), {"import", ValuesFile(dir, "Some", 100)}), 0);
  const std::string copy = plat::Folders::MachineRegistryPath();
  const std::string before = nvtest::ReadFile(copy);
  ASSERT_GT(before.size(), 1024u);
  ASSERT_EQ(nvtest::RunProgram(plattest::PlatRegPath(),
                               {"import", Written(dir, "small.reg", "[" + kKey + "\\Small]\n\"a\"=\"b\"\n")}),
            0);
  ASSERT_TRUE(nvtest::WriteFile(copy, before));
  const Ran ran = RunLimited(1024, {plattest::HelperPath(), "regget", kKey + "\\Small", "a", "b"});
  EXPECT_EQ(ran.code, 0) << ran.out;
  EXPECT_NE(ran.out.find(copy + ") was not brought up to date: File too large; they read an earlier state until "
                                "the next change\n"),
            std::string::npos)
      << ran.out;
  EXPECT_TRUE(nvtest::ReadFile(copy) == before);
}
