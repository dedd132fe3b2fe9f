// Each program, started by hand with arguments it cannot use, says in one line
// on standard error what went wrong and where to look, ends with its exit code
// and leaves nothing behind; help needs no configuration.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "test/support/DisplaySupport.h"
#include "test/support/ProcessSupport.h"
#include "test/support/TestSupport.h"
#include "platform/Utf.h"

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

// Runs the program in a working folder of its own with `streams` ("out": its
// standard output alone, "both": its standard output and error as one) kept.
Ran RunKeeping(const char* streams, const std::string& folder, const std::string& program,
               const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  std::vector<std::string> all = {
      "-c", std::string("exec \"$0\" \"$@\" 1>&2") + (std::string(streams) == "out" ? " 2>/dev/null" : ""), program};
  all.insert(all.end(), args.begin(), args.end());
  return RunIn(folder, "/bin/sh", all, env);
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

// Runs a program as this user or as the second user nobody, with its standard
// error kept, the variables `unset` taken away and `env` ("NAME=value") set.
Ran RunAs(bool nobody, const std::string& program, const std::vector<std::string>& args,
          const std::vector<std::string>& env = {}, const std::vector<std::string>& unset = {}) {
  std::vector<std::string> all;
  if (nobody) all = {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "/usr/bin/env"};
  for (const std::string& name : unset) {
    all.push_back("-u");
    all.push_back(name);
  }
  all.insert(all.end(), env.begin(), env.end());
  all.push_back(program);
  all.insert(all.end(), args.begin(), args.end());
  Ran r;
  r.code = nvtest::RunProgramStderr(nobody ? "/usr/bin/setpriv" : "/usr/bin/env", all, &r.err);
  return r;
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
  // A file that is no program anybody may run, and a script that may be run
  // whose interpreter does not exist.
  const std::string notRunnable = nvtest::MakeTempDir("programs") + "/not-runnable";
  ASSERT_TRUE(nvtest::WriteFile(notRunnable, "#!/bin/sh\n"));
  ASSERT_EQ(::chmod(notRunnable.c_str(), 0644), 0);
  const std::string noInterpreter = nvtest::MakeTempDir("programs") + "/no-interpreter";
  ASSERT_TRUE(nvtest::WriteFile(noInterpreter, "#! " + missing + "/sh -e\nexit 0\n"));
  ASSERT_EQ(::chmod(noInterpreter.c_str(), 0755), 0);
  // A script saved with Windows line ends, and one whose interpreter's name
  // would reorder the rest of the line on a terminal (U+202E).
  const std::string windowsLineEnds = nvtest::MakeTempDir("programs") + "/windows-line-ends";
  ASSERT_TRUE(nvtest::WriteFile(windowsLineEnds, "#!/bin/sh\r\nexit 0\r\n"));
  ASSERT_EQ(::chmod(windowsLineEnds.c_str(), 0755), 0);
  const std::string reordering = nvtest::MakeTempDir("programs") + "/reordering";
  ASSERT_TRUE(nvtest::WriteFile(reordering, "#!" + missing + "/\xe2\x80\xae" "hs.exe\nexit 0\n"));
  ASSERT_EQ(::chmod(reordering.c_str(), 0755), 0);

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
      {host,
       {"-hosterid:5x"},
       333 & 0xFF,
       "cannot read the command line \"-hosterid:5x\"",
       hostLog},
      {host, {"-app"}, 666 & 0xFF, "no plug-in of family 100", hostLog},
      {host, {"-startplugin"}, 100, "need -plugin:NAME", hostLog},
      {host, {"--help"}, 0, "", ""},
      // plat-reg: help is an answer, not a refusal.
      {bin + "/plat-reg", {"--help"}, 0, "", ""},
      // The launcher.
      {bin + "/nvlauncher",
       {"/lanonexistent_prog"},
       251,
       "cannot start the program \"nonexistent_prog\"",
       ""},
      // A program given by its path is said with what stands there.
      {bin + "/nvlauncher",
       {"/la" + missing + "/prog"},
       251,
       "cannot start the program \"" + missing + "/prog\": it does not exist (exit code -5",
       ""},
      {bin + "/nvlauncher",
       {"/la" + nvtest::PlatRoot()},
       251,
       "cannot start the program \"" + nvtest::PlatRoot() +
           "\": it is a folder, not a program (exit code -5",
       ""},
      {bin + "/nvlauncher",
       {"/la" + notRunnable},
       251,
       "cannot start the program \"" + notRunnable +
           "\": this user may not run it (permission denied) (exit code -5",
       ""},
      {bin + "/nvlauncher",
       {"/la" + noInterpreter},
       251,
       "cannot start the program \"" + noInterpreter + "\": its interpreter \"" + missing +
           "/sh\", named on its first line, does not exist: install it, or name one that exists "
           "(exit code -5",
       ""},
      {bin + "/nvlauncher",
       {"/la" + windowsLineEnds},
       251,
       "cannot start the program \"" + windowsLineEnds +
           "\": its interpreter \"/bin/sh\\r\", named on its first line, does not exist: its first "
           "line ends in a carriage return (the script has Windows line ends), which the system takes "
           "as part of the interpreter's name; save it with Unix line ends (exit code -5",
       ""},
      {bin + "/nvlauncher",
       {"/la" + reordering},
       251,
       "cannot start the program \"" + reordering + "\": its interpreter \"" + missing +
           "/\\342\\200\\256hs.exe\", named on its first line, does not exist",
       ""},
      {bin + "/nvlauncher", {}, 255, "no arguments; usage:", ""},
      {bin + "/nvlauncher", {"/LAx"}, 255, "cannot read the argument \"/LAx\"", ""},
      // The agent's one-shot verbs.
      {agent,
       {"OFL", missing + "/out.lst"},
       255,
       "the folder of " + missing + "/out.lst does not exist",
       ""},
      // The list is opened before Outlook is looked for: it stays, empty.
      {agent,
       {"OFL", "out.lst"},
       255,
       "OFL failed: no Outlook mail store is registered",
       "KWMailAgent.log",
       {"out.lst", "out.lst.idx"}},
      {agent,
       {"OSM", "Personal Folders\\Inbox", "1", "m.eml"},
       255,
       "OSM failed: no Outlook mail store",
       "KWMailAgent.log"},
      {agent,
       {"L", "1", "l.lst"},
       255,
       "L failed: no Outlook Express mail store",
       "KWMailAgent.log"},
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
      // An argument it refuses is said before a configuration it refuses.
      {perfBare, {"--bogus"}, 0, "unknown argument \"--bogus\"", "nvperf --help"},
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

// A program whose file names a loader that does not exist is said missing by
// the system, as a missing program is: the launcher names the loader instead.
TEST(WrongArguments, TheLauncherNamesAMissingLoaderOfAProgramThatIsThere) {
  std::string bytes = nvtest::ReadFile("/bin/true");
  const std::string loader = "ld-linux-x86-64.so.2";
  const size_t at = bytes.find(loader);
  if (at == std::string::npos) GTEST_SKIP() << "no program here names the loader this test renames";
  bytes[at + loader.size() - 1] = 'X';
  const std::string program = nvtest::MakeTempDir("programs") + "/no-loader";
  ASSERT_TRUE(nvtest::WriteFile(program, bytes));
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  const Ran r = RunIn(nvtest::MakeTempDir("work"), std::string(NV_BIN_DIR) + "/nvlauncher",
                      {"/la" + program});
  EXPECT_EQ(r.code, 251);
  EXPECT_EQ(r.err, "nvlauncher: cannot start the program \"" + program +
                       "\": the loader its file names, which starts it, does not exist (exit code "
                       "-5, seen as 251)\n");
}

// A user who may not write where a program writes reads in one line what it
// could not write and why in words: no line per file, no bare error number, no
// log named that was never written. Exit codes stay those the programs give
// for the failure (nvperf's 0 included).
TEST(WrongArguments, AUserWhoMayNotWriteReadsWhyInOneLine) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as a second user";
  const std::string bin = NV_BIN_DIR;
  ::chmod(nvtest::PlatRoot().c_str(), 0755);
  // Qt wants a runtime folder of the user's own.
  const std::string runtime = nvtest::MakeTempDir("runtime");
  ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
  const std::string probe =
      "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Probe]\n\"Value\"=dword:00000001\n";
  // A runtime folder given that is another user's, and a temporary folder it
  // may not write, where the toolkit would make one of its own instead: the
  // toolkit's words on them, at whatever level, are no line of the programs.
  const std::string theirs = nvtest::MakeTempDir("theirs");
  ASSERT_EQ(::chmod(theirs.c_str(), 0700), 0);
  const std::string sealedTemp = nvtest::MakeTempDir("sealed");
  ASSERT_EQ(::chmod(sealedTemp.c_str(), 0755), 0);
  const std::vector<std::string> noRuntimeFolder = {"XDG_RUNTIME_DIR=" + theirs, "TMPDIR=" + sealedTemp};

  struct Case {
    const char* name;
    // Given the machine's folder (a PLAT_ROOT of its own, made by root),
    // prepares it and answers the program and its arguments.
    std::function<std::vector<std::string>(const std::string&)> prepare;
    int code;
    std::function<std::string(const std::string&)> says;  // the line's text, given the machine's folder
    std::string never;                                     // a text the line must not hold
    std::function<bool(const std::string&)> leftAsItWas;   // what must hold afterwards
    std::vector<std::string> env = {};                     // variables beside the usual ones
  } cases[] = {
      {"plat-reg import into the machine's keys",
       [&](const std::string& m) {
         EXPECT_TRUE(nvtest::WriteFile(m + "/a.reg", probe));
         EXPECT_EQ(RunAs(false, bin + "/plat-reg", {"import", m + "/a.reg"}, {"PLAT_ROOT=" + m}).code, 0);
         return std::vector<std::string>{bin + "/plat-reg", "import", m + "/a.reg"};
       },
       1,
       [](const std::string& m) {
         return "plat-reg: " + m + "/a.reg: line 3: cannot write HKEY_LOCAL_MACHINE\\Software\\Norvane\\Probe (in " +
                m + "/registry/machine.db): permission denied; nothing imported\n";
       },
       "line 0", [](const std::string&) { return true; }},
      {"plat-reg export of this user's keys, whose registry file it may not make",
       [&](const std::string& m) {
         fs::create_directories(m + "/registry");  // root's, as root's own registry use leaves it
         return std::vector<std::string>{bin + "/plat-reg", "export", "HKEY_CURRENT_USER\\Software", "-"};
       },
       1,
       [](const std::string& m) {
         return "plat-reg: cannot open the registry of HKEY_CURRENT_USER (" + m +
                "/registry/user-65534.db): permission denied\n";
       },
       "HKEY_CURRENT_USER: ", [](const std::string& m) { return !fs::exists(m + "/registry/user-65534.db"); }},
      {"plat-reg export into a folder it may not write",
       [&](const std::string& m) {
         EXPECT_TRUE(nvtest::WriteFile(m + "/a.reg", probe));
         EXPECT_EQ(RunAs(false, bin + "/plat-reg", {"import", m + "/a.reg"}, {"PLAT_ROOT=" + m}).code, 0);
         return std::vector<std::string>{bin + "/plat-reg", "export", "HKEY_LOCAL_MACHINE\\Software", m + "/out.reg"};
       },
       1,
       [](const std::string& m) {
         return "plat-reg: " + m + "/out.reg: cannot create a file beside " + m + "/out.reg: Permission denied\n";
       },
       "beside it", [](const std::string& m) { return !fs::exists(m + "/out.reg"); }},
      {"host without a log folder it may write",
       [&](const std::string& m) {
         fs::create_directories(m + "/ProgramData/Norvane/Logs/KEL");
         return std::vector<std::string>{bin + "/nvhoster32", "-app", "-pointappfamily:999"};
       },
       666 & 0xFF,
       [](const std::string& m) {
         return "(exit code 666, seen as 154); no log written: cannot write into " + m +
                "/ProgramData/Norvane/Logs/KEL/ nor into this user's own log folder " + m +
                "/home/65534/AppData/Local/Norvane/Logs/KEL/\n";
       },
       "Hoster_999.log",
       [](const std::string& m) { return Entries(m + "/ProgramData/Norvane/Logs/KEL").empty(); }},
      {"host that logs into its own folder",
       [&](const std::string& m) {
         fs::create_directories(m + "/ProgramData/Norvane/Logs/KEL");
         fs::create_directories(m + "/home/65534");
         EXPECT_EQ(::chown((m + "/home/65534").c_str(), 65534, 65534), 0);
         return std::vector<std::string>{bin + "/nvhoster32", "-app", "-pointappfamily:999"};
       },
       666 & 0xFF,
       [](const std::string& m) {
         return "(exit code 666, seen as 154); log: " + m + "/home/65534/AppData/Local/Norvane/Logs/KEL/Hoster_999.log\n";
       },
       "no log",
       [](const std::string& m) {
         return nvtest::ReadFile(m + "/home/65534/AppData/Local/Norvane/Logs/KEL/Hoster_999.log").find(
                    "Hoster started with cmd line: -app -pointappfamily:999") != std::string::npos;
       }},
      {"widget gallery into a folder it may not write",
       [&](const std::string& m) {
         fs::create_directories(m + "/ro");
         return std::vector<std::string>{bin + "/widgets_gallery", m + "/ro"};
       },
       1, [](const std::string& m) { return "widgets_gallery: cannot write the pictures into " + m + "/ro: Permission denied\n"; },
       ".png", [](const std::string& m) { return Entries(m + "/ro").empty(); }},
      {"sample pictures into a folder it may not write",
       [&](const std::string& m) {
         fs::create_directories(m + "/ro");
         return std::vector<std::string>{bin + "/hoardline_sample_pictures", m + "/ro"};
       },
       1,
       [](const std::string& m) {
         return "hoardline_sample_pictures: cannot write the pictures into " + m + "/ro: Permission denied\n";
       },
       ".png", [](const std::string& m) { return Entries(m + "/ro").empty(); }},
      // A folder that cannot be made: why, in words, naming what stands in the way.
      {"widget gallery into a folder it may not make",
       [&](const std::string& m) {
         fs::create_directories(m + "/ro");
         return std::vector<std::string>{bin + "/widgets_gallery", m + "/ro/sub"};
       },
       1, [](const std::string& m) { return "widgets_gallery: cannot make the folder " + m + "/ro/sub: permission denied\n"; },
       ".png", [](const std::string& m) { return Entries(m + "/ro").empty(); }},
      {"sample pictures into a folder below a file",
       [&](const std::string& m) {
         EXPECT_TRUE(nvtest::WriteFile(m + "/afile", "a file"));
         return std::vector<std::string>{bin + "/hoardline_sample_pictures", m + "/afile/sub"};
       },
       1,
       [](const std::string& m) {
         return "hoardline_sample_pictures: cannot make the folder " + m + "/afile/sub: not a folder: " + m + "/afile\n";
       },
       ".png", [](const std::string& m) { return nvtest::ReadFile(m + "/afile") == "a file"; }},
      {"widget gallery without a runtime folder of its own",
       [&](const std::string& m) {
         fs::create_directories(m + "/ro");
         return std::vector<std::string>{bin + "/widgets_gallery", m + "/ro/sub"};
       },
       1, [](const std::string& m) { return "widgets_gallery: cannot make the folder " + m + "/ro/sub: permission denied\n"; },
       "QStandardPaths", [](const std::string& m) { return Entries(m + "/ro").empty(); }, noRuntimeFolder},
      {"sample pictures without a runtime folder of its own",
       [&](const std::string& m) {
         fs::create_directories(m + "/ro");
         return std::vector<std::string>{bin + "/hoardline_sample_pictures", m + "/ro"};
       },
       1,
       [](const std::string& m) {
         return "hoardline_sample_pictures: cannot write the pictures into " + m + "/ro: Permission denied\n";
       },
       "QStandardPaths", [](const std::string& m) { return Entries(m + "/ro").empty(); }, noRuntimeFolder},
      {"nvperf without the machine's data folder",
       [&](const std::string& m) {
         fs::create_directories(m + "/perf");
         fs::copy_file(bin + "/nvperf", m + "/perf/nvperf");
         EXPECT_TRUE(nvtest::WriteFile(m + "/perf/nvperf_config.ini", "output_app_names=names.txt\ndebug_logging=false\n"));
         return std::vector<std::string>{m + "/perf/nvperf", "-p"};
       },
       0,
       [](const std::string& m) {
         return "nvperf: cannot use the machine's data folder (" + m +
                "/ProgramData cannot be made: Permission denied); output files given by a bare name go beside the "
                "program, into " + m + "/perf\n";
       },
       "Couldn't", [](const std::string& m) { return !fs::exists(m + "/ProgramData"); }},
      {"nvperf with the machine's data folder it may not write",
       [&](const std::string& m) {
         fs::create_directories(m + "/ProgramData");
         fs::create_directories(m + "/perf");
         fs::copy_file(bin + "/nvperf", m + "/perf/nvperf");
         EXPECT_TRUE(nvtest::WriteFile(m + "/perf/nvperf_config.ini",
                                       "output_app_names=names.txt\ndebug_logging=false\nnum_captures=1\n"
                                       "delay_interval=10\nwrite_performance_data=true\n"));
         return std::vector<std::string>{m + "/perf/nvperf"};
       },
       0,
       [](const std::string& m) {
         return "nvperf: cannot use the machine's data folder (" + m +
                "/ProgramData cannot be written: Permission denied); the result file was not written\n";
       },
       "names.txt", [](const std::string& m) { return Entries(m + "/ProgramData").empty(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string machine = nvtest::MakeTempDir("machine");
    std::vector<std::string> run = c.prepare(machine);
    const std::string program = run.front();
    run.erase(run.begin());
    std::vector<std::string> env = {"PLAT_ROOT=" + machine, "QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + runtime};
    env.insert(env.end(), c.env.begin(), c.env.end());
    const Ran r = RunAs(true, program, run, env);
    EXPECT_EQ(r.code, c.code) << r.err;
    const std::string says = c.says(machine);
    // The machine's runtime folder here is root's, so a program of "Global\"
    // objects also says, in a line of its own, that it cannot use them.
    std::string own;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);)
      if (line.find("runtime folder") == std::string::npos) own += line + '\n';
    EXPECT_EQ(std::count(own.begin(), own.end(), '\n'), 1) << r.err;
    EXPECT_EQ(own.substr(own.size() >= says.size() ? own.size() - says.size() : 0), says) << r.err;
    EXPECT_EQ(r.err.find(c.never), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("(error"), std::string::npos) << r.err;
    EXPECT_TRUE(c.leftAsItWas(machine));
  }
}

// A user for whom the folder PLAT_ROOT names cannot be made (it lies in a
// folder of root's that others may only read) reads which folder could not be
// made and why, from every program that makes its runtime folder there, and
// what to set; nothing is made.
TEST(WrongArguments, AMachineFolderThatCannotBeMadeIsNamedWithWhy) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as a second user";
  const std::string bin = NV_BIN_DIR;
  ::chmod(nvtest::PlatRoot().c_str(), 0755);
  const std::string roots = nvtest::MakeTempDir("roots");
  ASSERT_EQ(::chmod(roots.c_str(), 0755), 0);
  const std::string machine = roots + "/plat";
  fs::create_directories(roots + "/perf");
  fs::copy_file(bin + "/nvperf", roots + "/perf/nvperf");
  ASSERT_TRUE(nvtest::WriteFile(roots + "/perf/nvperf_config.ini",
                                "output_app_names=names.txt\ndebug_logging=false\n"));
  const std::string why = "cannot create the parents of " + machine + "/run: cannot make " +
                          machine +
                          ": permission denied (set PLAT_ROOT to a folder this user may write)\n";
  const struct {
    std::string program;
    std::vector<std::string> args;
    std::string before;  // what the line says first
  } cases[] = {
      {bin + "/nvhoster32",
       {"-app", "-pointappfamily:999"},
       "nvhoster32: plug-in status unavailable: "},
      {bin + "/nvlauncher",
       {"/weGlobal\\Probe", "/la/bin/true"},
       "nvlauncher: cannot wait for \"Global\\Probe\": "},
      {roots + "/perf/nvperf", {"-p"}, "nvperf: running without the single-instance guard: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const Ran r = RunAs(true, c.program, c.args, {"PLAT_ROOT=" + machine});
    EXPECT_NE(r.err.find(c.before + why), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(machine));
  }
  // The registry tool says it of the registry file it cannot make there, as
  // the reason is: permission denied, not a file that is missing.
  ASSERT_TRUE(nvtest::WriteFile(roots + "/a.reg",
                                "Windows Registry Editor Version 5.00\n\n"
                                "[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Probe]\n"));
  ASSERT_EQ(::chmod((roots + "/a.reg").c_str(), 0644), 0);
  const Ran r =
      RunAs(true, bin + "/plat-reg", {"import", roots + "/a.reg"}, {"PLAT_ROOT=" + machine});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "plat-reg: " + roots +
                "/a.reg: line 3: cannot open the registry of HKEY_LOCAL_MACHINE (" + machine +
                "/registry/machine.db): permission denied (set PLAT_ROOT to a folder this user may "
                "write); nothing imported\n");
  EXPECT_FALSE(fs::exists(machine));
}

// A PLAT_ROOT that names a file, or a folder the user may not write, is named
// in words by the programs that keep their runtime folder or their registry
// there, with what to set; nothing is made.
TEST(WrongArguments, APlatRootThatIsAFileOrMayNotBeWrittenIsNamedWithWhatToSet) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as a second user";
  const std::string bin = NV_BIN_DIR;
  ::chmod(nvtest::PlatRoot().c_str(), 0755);
  const std::string roots = nvtest::MakeTempDir("roots");
  ASSERT_EQ(::chmod(roots.c_str(), 0755), 0);
  const std::string file = roots + "/file", sealed = roots + "/sealed";
  ASSERT_TRUE(nvtest::WriteFile(file, "not a folder"));
  ASSERT_EQ(::mkdir(sealed.c_str(), 0755), 0);
  ASSERT_TRUE(nvtest::WriteFile(roots + "/a.reg",
                                "Windows Registry Editor Version 5.00\n\n"
                                "[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Probe]\n"));
  ASSERT_EQ(::chmod((roots + "/a.reg").c_str(), 0644), 0);
  const std::string then = " (set PLAT_ROOT to a folder this user may write)";
  const struct {
    std::string machine;
    bool nobody;
    std::string why;
  } machines[] = {
      {file, false, "a part of the path is not a folder"},
      {sealed, true, "permission denied"},
  };
  for (const auto& m : machines) {
    SCOPED_TRACE(m.machine);
    const std::string runtime =
        "cannot create runtime folder " + m.machine + "/run: " + m.why + then + "\n";
    const struct {
      std::vector<std::string> run;
      std::string line;
    } cases[] = {
        {{bin + "/nvhoster32", "-app", "-pointappfamily:999"},
         "nvhoster32: plug-in status unavailable: " + runtime},
        {{bin + "/nvlauncher", "/weGlobal\\Probe", "/la/bin/true"},
         "nvlauncher: cannot wait for \"Global\\Probe\": " + runtime},
        {{bin + "/plat-reg", "import", roots + "/a.reg"},
         "plat-reg: " + roots + "/a.reg: line 3: cannot open the registry of HKEY_LOCAL_MACHINE (" +
             m.machine + "/registry/machine.db): " + m.why + then + "; nothing imported\n"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.run.front());
      const Ran r = RunAs(m.nobody, c.run.front(), {c.run.begin() + 1, c.run.end()},
                          {"PLAT_ROOT=" + m.machine});
      EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    }
  }
  EXPECT_EQ(nvtest::ReadFile(file), "not a folder");
  EXPECT_EQ(Entries(sealed), std::vector<std::string>{});
}

// A window program started without a display says so in one line and ends
// with 1, before the toolkit aborts with lines of its own; it makes nothing. A
// DISPLAY that is empty is no display either; one that names no server (left
// from a session that has gone) is named with that.
TEST(WrongArguments, WindowProgramWithoutADisplaySaysWhatToSet) {
  const std::string bin = NV_BIN_DIR;
  const std::string out = nvtest::MakeTempDir("gallery") + "/pictures";
  const std::string dead = nvtest::UnusedDisplay();
  const std::string none = "no display: set DISPLAY, or QT_QPA_PLATFORM=offscreen";
  const struct {
    std::vector<std::string> display, unset;
    std::string said;
  } cases[] = {
      {{}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}, none},
      {{"DISPLAY=" + dead},
       {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"},
       "display " + dead +
           " has no X server (nothing takes a connection on its local socket /tmp/.X11-unix/X" +
           dead.substr(1) + " or TCP port " + std::to_string(6000 + std::stoul(dead.substr(1))) +
           " of this machine); set DISPLAY to a display that runs, or QT_QPA_PLATFORM=offscreen"},
      {{"DISPLAY="}, {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}, none}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display.empty() ? std::string("no DISPLAY") : c.display.front());
    for (const auto& [program, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"nvdiagui", {}}, {"nvdiagui", {"/FAMILYID:300"}}, {"widgets_gallery", {out}}}) {
      SCOPED_TRACE(program);
      const Ran r = RunAs(false, bin + "/" + program, args, c.display, c.unset);
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.err, program + ": " + c.said + "\n");
    }
  }
  EXPECT_FALSE(fs::exists(out));
}

// A name echoed in a failure line shows its control characters escaped: the
// line stays one, forges no second line and sends the terminal nothing;
// letters beyond ASCII stay as they are, bytes that are no UTF-8 are escaped.
// So does a name a program reports on standard output.
TEST(WrongArguments, ANameEchoedInTheLineShowsItsControlCharactersEscaped) {
  const std::string bin = NV_BIN_DIR;
  const std::string missing = nvtest::PlatRoot() + "/no-such-folder";
  const std::string name = "n\x1b[2K\rFORGED: ok été\n";
  const std::string shown = "n\\033[2K\\rFORGED: ok été\\n";
  const std::string perf = InstallPerf("output_app_names=names.txt\ndebug_logging=false\n");
  // A configuration line ends at the name's line end: the entry holds the rest.
  const std::string perfNotNumber =
      InstallPerf("output_app_names=names.txt\ndebug_logging=false\nnum_captures=abc" + name);
  const std::string gallery = nvtest::MakeTempDir("gallery");
  const struct {
    std::string program;
    std::vector<std::string> args;
    std::string shown = "";  // the escaped name as the line holds it, when not `shown`
    const char* out = nullptr;  // the report on standard output that holds the name too
  } cases[] = {
      {InstallAgent(), {"OFL", missing + "/" + name + "/out.lst"}},
      {bin + "/plat-reg", {"import", missing + "/" + name}},
      {bin + "/plat-reg", {"import", missing + "/bad\xff\xfe" + name}, "bad\\xff\\xfe" + shown},
      {bin + "/kw_list_dump", {missing + "/" + name}},
      {bin + "/kw_mail_client", {missing + "/" + name, "Hoardline", nvtest::MakeTempDir("client")}},
      // A byte that is no UTF-8 is shown as the log shows it, never as U+FFFD.
      {InstallAgent(), {"OFL", missing + "/bad\xff\xfe" + name + "/out.lst"}, "bad\\xff\\xfe" + shown},
      {bin + "/kw_list_dump", {missing + "/bad\xff\xfe" + name}, "bad\\xff\\xfe" + shown},
      {bin + "/kw_mail_client", {missing + "/bad\xff\xfe" + name, "Hoardline", nvtest::MakeTempDir("client")},
       "bad\\xff\\xfe" + shown},
      {bin + "/nvhoster32", {"-frobnicate" + name}},
      // The launcher takes the program's name up to the first blank.
      {bin + "/nvlauncher", {"/la" + missing + "/" + name}, "n\\033[2K\\rFORGED:\""},
      {std::string(NV_DIAG_DIR) + "/nvdiag", {"/x" + name}},
      {perf, {"-x" + name}},
      {bin + "/widgets_gallery", {"--x" + name}},
      {bin + "/hoardline_sample_pictures", {"--x" + name}},
      // Standard output: nvperf's word on a configuration entry, the gallery's
      // count of the pictures it wrote into the folder named.
      {perfNotNumber, {"-p"}, "Not a number: num_captures=abcn\\033[2K\\rFORGED: ok été\n", "out"},
      {bin + "/widgets_gallery", {gallery + "/" + name}, " pictures in " + gallery + "/" + shown + "\n", "out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fs::path(c.program).filename().string() + " " + c.args[0]);
    const std::string work = nvtest::MakeTempDir("work");
    const Ran r = c.out ? RunKeeping(c.out, work, c.program, c.args, {"QT_QPA_PLATFORM=offscreen"})
                        : RunIn(work, c.program, c.args);
    if (!c.out) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_EQ(r.err.find_first_of("\x1b\r"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.shown.empty() ? shown : c.shown), std::string::npos) << r.err;
    EXPECT_EQ(plat::InvalidUtf8At(r.err), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("\xef\xbf\xbd"), std::string::npos) << r.err;
  }
}

// The test peers and the demo's client, tried by hand: a usage line, on
// standard output for --help (which is no failure) and on standard error, with
// their refusing exit codes, for arguments they cannot use.
TEST(WrongArguments, TestPeersPrintTheirUsage) {
  const std::string bin = NV_BIN_DIR;
  const struct {
    std::string program;
    std::string usage;
    int code;  // for arguments it cannot use
    std::vector<std::string> wrong;
  } cases[] = {
      {bin + "/kw_pipe_peer", "usage: kw_pipe_peer client|server LINK REPORT", 2, {"client", "link"}},
      {bin + "/kw_record_peer", "usage: kw_record_peer add PATH PREFIX N | registry N OUT | kill PATH", 2,
       {"kill", "file", "nosuchop", "1"}},
      {bin + "/../tests/loom_set_object", "usage: loom_set_object FAMILY @PACKAGE:NAME JSON", 1,
       {"x300", "@Hoardline:points", "{}"}},
  };
  for (const auto& c : cases) {
    const std::string what = fs::path(c.program).filename().string();
    const std::string work = nvtest::MakeTempDir("work");
    for (const auto& [args, code] : std::vector<std::pair<std::vector<std::string>, int>>{
             {{}, c.code}, {{"--help"}, c.code}, {c.wrong, c.code}}) {
      SCOPED_TRACE(what + " " + (args.empty() ? std::string("(no arguments)") : args[0]));
      const bool help = args == std::vector<std::string>{"--help"};
      const Ran out = RunKeeping("out", work, c.program, args);
      const Ran err = RunIn(work, c.program, args);
      EXPECT_EQ(out.code, help ? 0 : code);
      EXPECT_EQ(err.code, help ? 0 : code);
      const std::string& line = help ? out.err : err.err;
      EXPECT_EQ(line.rfind(c.usage, 0), 0u) << line;
      EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
      EXPECT_EQ((help ? err.err : out.err), "");
    }
    EXPECT_EQ(Entries(work), std::vector<std::string>{}) << what;
  }
}

// Output that cannot be written (a full device) is no answer: each program
// that writes to standard output says so in one line, with why, after its
// help or plat-reg's export, and ends with its failure code.
TEST(WrongArguments, OutputThatCannotBeWrittenIsSaidWithWhy) {
  const std::string bin = NV_BIN_DIR;
  const std::string reg = nvtest::MakeTempDir("reg") + "/a.reg";
  ASSERT_TRUE(nvtest::WriteFile(reg, "Windows Registry Editor Version 5.00\n\n"
                                     "[HKEY_LOCAL_MACHINE\\Software\\Norvane\\Probe]\n\"Value\"=dword:00000001\n"));
  ASSERT_EQ(nvtest::RunProgram(bin + "/plat-reg", {"import", reg}), 0);
  const struct {
    std::string program;
    std::vector<std::string> args;
    std::string name;  // as the line names the program
    int code;          // as the shell sees it
  } cases[] = {
      {bin + "/nvhoster32", {"--help"}, "nvhoster32", 1},
      {bin + "/plat-reg", {"--help"}, "plat-reg", 1},
      {bin + "/plat-reg", {"export", "HKEY_LOCAL_MACHINE\\Software", "-"}, "plat-reg", 1},
      {std::string(NV_DIAG_DIR) + "/nvdiag", {"--help"}, "nvdiag", 1},
      {InstallPerf(""), {"--help"}, "nvperf", 1},
      {bin + "/widgets_gallery", {"--help"}, "widgets_gallery", 1},
      {bin + "/hoardline_sample_pictures", {"--help"}, "hoardline_sample_pictures", 1},
      {InstallAgent(), {"--help"}, "KWMailAgent", -1 & 0xFF},
      {bin + "/kw_list_dump", {"--help"}, "kw_list_dump", 1},
      {bin + "/kw_mail_client", {"--help"}, "kw_mail_client", 4},
      {bin + "/kw_pipe_peer", {"--help"}, "kw_pipe_peer", 2},
      {bin + "/kw_record_peer", {"--help"}, "kw_record_peer", 2},
      {bin + "/../tests/loom_set_object", {"--help"}, "loom_set_object", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args[0]);
    const std::string work = nvtest::MakeTempDir("work");
    std::vector<std::string> all = {"-c", "exec \"$0\" \"$@\" >/dev/full", c.program};
    all.insert(all.end(), c.args.begin(), c.args.end());
    const Ran r = RunIn(work, "/bin/sh", all);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, c.name + ": cannot write its output (No space left on device)\n");
    EXPECT_EQ(Entries(work), std::vector<std::string>{});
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
  // A name the trace holds reaches the terminal with its control characters
  // escaped, the trace's own line ends as they are.
  const Ran named = RunIn(work, host, {"-hosterid:5x\x1b[7m\rforged"}, {"NV_HOSTER_TRACE_STDERR=1"});
  EXPECT_EQ(named.code, 333 & 0xFF);
  EXPECT_NE(named.err.find("Failed to parse uint or int from IntPart = 5x\\033[7m\\rforged\n"), std::string::npos)
      << named.err;
  EXPECT_EQ(named.err.find_first_of("\x1b\r"), std::string::npos) << named.err;
}

}  // namespace
