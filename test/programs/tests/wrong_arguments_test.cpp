// Each program, started by hand with arguments it cannot use, says in one line
// on standard error what went wrong and where to look, ends with its exit code
// and leaves nothing behind; help needs no configuration.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test/support/ProcessSupport.h"
#include "test/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using nvtest::Entries;

struct Ran {
  int code = -1;
  std::string err;
};

// Runs the program in a working folder of its own.
Ran RunIn(const std::string& folder, const std::string& program, const std::vector<std::string>& args,
          const std::vector<std::string>& env = {}) {
  const std::string before = fs::current_path().string();
  fs::current_path(folder);
  Ran r;
  r.code = nvtest::RunProgramStderr(program, args, &r.err, env);
  fs::current_path(before);
  return r;
}

// The agent installed in a folder of its own with its core configuration;
// no mail store is registered.
std::string InstallAgent() {
  const std::string install = nvtest::MakeTempDir("agent");
  fs::copy_file(std::string(NV_BIN_DIR) + "/KWMailAgent64", install + "/KWMailAgent64");
  nvtest::WriteFile(install + "/CoreConf.ini",
                    R"([{"name":"APP_NAME","value":"KWMailAgent64","description":""},)"
                    R"({"name":"CLIENT_NAME","value":"Hoardline","description":""}])");
  return install + "/KWMailAgent64";
}

// nvperf beside the given configuration (none when empty).
std::string InstallPerf(const std::string& config) {
  const std::string dir = nvtest::MakeTempDir("perf");
  fs::copy_file(std::string(NV_BIN_DIR) + "/nvperf", dir + "/nvperf");
  if (!config.empty()) nvtest::WriteFile(dir + "/nvperf_config.ini", config);
  return dir + "/nvperf";
}

TEST(WrongArguments, EachProgramSaysWhyInOneLineAndLeavesNothingBehind) {
  const std::string bin = NV_BIN_DIR;
  const std::string host = bin + "/nvhoster32";
  const std::string hostLog = nvtest::PlatRoot() + "/ProgramData/Norvane/Logs/KEL/Hoster.log";
  const std::string agent = InstallAgent();
  const std::string diag = std::string(NV_DIAG_DIR) + "/nvdiag";
  const std::string perfBare = InstallPerf("");
  const std::string perfNotNumber = InstallPerf("output_app_names=names.txt\nnum_captures=abc\n");
  const std::string perfValid = InstallPerf("output_app_names=names.txt\ndebug_logging=false\n");
  const std::string diagTemp = nvtest::MakeTempDir("diagtmp");
  const std::string missing = nvtest::PlatRoot() + "/no-such-folder";

  struct Case {
    std::string program;
    std::vector<std::string> args;
    int code;               // as the shell sees it
    std::string line;       // a part of the one line on standard error; empty: nothing there
    std::string looksAt;    // a part naming where to look, when there is more to read
    std::vector<std::string> left = {};  // what stays in the working folder, as the program's steps leave it
  } cases[] = {
      // The host: the service form outside the service manager, an unknown
      // option, a malformed one, no plug-in for -app, a start without a name.
      {host, {}, 1063 & 0xFF, "not started by the service manager", hostLog},
      {host, {"-frobnicate"}, 1063 & 0xFF, "no option: \"-frobnicate\"", hostLog},
      {host, {"-hosterid:5x"}, 333 & 0xFF, "cannot read the command line \"-hosterid:5x\"", hostLog},
      {host, {"-app"}, 666 & 0xFF, "no plug-in of family 100", hostLog},
      {host, {"-startplugin"}, 100, "need -plugin:NAME", hostLog},
      {host, {"--help"}, 0, "", ""},
      // The launcher.
      {bin + "/nvlauncher", {"/lanonexistent_prog"}, 251, "cannot start the program \"nonexistent_prog\"", ""},
      {bin + "/nvlauncher", {}, 255, "no arguments; usage:", ""},
      {bin + "/nvlauncher", {"/LAx"}, 255, "cannot read the argument \"/LAx\"", ""},
      // The agent's one-shot verbs.
      {agent, {"OFL", missing + "/out.lst"}, 255, "the folder of " + missing + "/out.lst does not exist", ""},
      // The list is opened before Outlook is looked for: it stays, empty.
      {agent, {"OFL", "out.lst"}, 255, "OFL failed: no Outlook mail store is registered", "KWMailAgent.log",
       {"out.lst", "out.lst.idx"}},
      {agent, {"OSM", "Personal Folders\\Inbox", "1", "m.eml"}, 255, "OSM failed: no Outlook mail store",
       "KWMailAgent.log"},
      {agent, {"L", "1", "l.lst"}, 255, "L failed: no Outlook Express mail store", "KWMailAgent.log"},
      {agent, {}, 255, "no arguments", ""},
      {agent, {"NOVERB"}, 255, "unknown verb \"NOVERB\"", ""},
      // The diagnostics collector.
      {diag, {}, 2, "no arguments; usage: nvdiag /s [/o=FOLDER]", ""},
      {diag, {"/x"}, 2, "unknown argument \"/x\"", ""},
      {diag, {"--help"}, 0, "", ""},
      // nvperf: its report stays on standard output and its exit code 0.
      {perfBare, {"-h"}, 0, "", ""},
      {perfBare, {}, 0, "invalid configuration", "nvperf_config.ini cannot be read"},
      {perfNotNumber, {"-p"}, 0, "invalid configuration", "(entries: num_captures)"},
      {perfValid, {"-x"}, 0, "unknown argument \"-x\"", "nvperf --help"},
  };
  for (const Case& c : cases) {
    const std::string what = fs::path(c.program).filename().string() + " " +
                             (c.args.empty() ? std::string("(no arguments)") : c.args[0]);
    const std::string work = nvtest::MakeTempDir("work");
    const std::vector<std::string> programFolder = Entries(fs::path(c.program).parent_path().string());
    const bool hostLogBefore = fs::exists(hostLog);
    const Ran r = RunIn(work, c.program, c.args, {"TMPDIR=" + diagTemp});
    EXPECT_EQ(r.code, c.code) << what << ": " << r.err;
    if (c.line.empty()) {
      EXPECT_EQ(r.err, "") << what;
    } else {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << ": " << r.err;
      EXPECT_NE(r.err.find(c.line), std::string::npos) << what << ": " << r.err;
      EXPECT_NE(r.err.find(c.looksAt), std::string::npos) << what << ": " << r.err;
    }
    // Nothing in the working folder but what the program's steps leave there,
    // nothing in the program's folder or the collector's temporary folder; no
    // folder made for a list file.
    EXPECT_EQ(Entries(work), c.left) << what;
    EXPECT_EQ(Entries(fs::path(c.program).parent_path().string()), programFolder) << what;
    EXPECT_EQ(Entries(diagTemp), std::vector<std::string>{}) << what;
    EXPECT_FALSE(fs::exists(missing)) << what;
    if (c.args == std::vector<std::string>{"--help"} && c.program == host) {
      EXPECT_EQ(fs::exists(hostLog), hostLogBefore) << "help writes no log";
    }
  }
}

// The host's developer trace reaches standard error when the person running
// the real program asks for it, and only then.
TEST(WrongArguments, HostTraceGoesToStandardErrorWhenAsked) {
  const std::string host = std::string(NV_BIN_DIR) + "/nvhoster32";
  const std::string work = nvtest::MakeTempDir("work");
  const Ran asked = RunIn(work, host, {"-hosterid:5x"}, {"NV_HOSTER_TRACE_STDERR=1"});
  EXPECT_EQ(asked.code, 333 & 0xFF);
  EXPECT_NE(asked.err.find("CmdLineParser::parse()\n"), std::string::npos) << asked.err;
  EXPECT_NE(asked.err.find("Failed to parse uint or int from IntPart = 5x\n"), std::string::npos) << asked.err;
  const Ran quiet = RunIn(work, host, {"-hosterid:5x"}, {"NV_HOSTER_TRACE_STDERR=0"});
  EXPECT_EQ(quiet.code, 333 & 0xFF);
  EXPECT_EQ(quiet.err.find("CmdLineParser::parse()"), std::string::npos) << quiet.err;
  EXPECT_EQ(std::count(quiet.err.begin(), quiet.err.end(), '\n'), 1) << quiet.err;
}

}  // namespace
