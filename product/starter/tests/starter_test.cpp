// hoardline run as a program against the real host, framework and IPC server
// of this case's PLAT_ROOT.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>
#include <filesystem>
#include <fstream>

#include "platform/Utf.h"
#include "product/starter/Starter.h"
#include "product/starter/tests/StarterTestSupport.h"
#include "test/support/DisplaySupport.h"

namespace {

using namespace startertest;

const std::vector<std::string> kShownLog = {
    ">log open",
    "point application family ID=300",
    "DelayLoadLoomApi with pointappfamily=300, success=1",
    "LoomApi_CreateDataPeer success=1",
    "LoomApi_IncreaseValue success=1",
    "<log close",
};

class Starter : public ::testing::Test {
 protected:
  void SetUp() override { Environment(); }

  // A framework started as its installation would, waited for through its availability event.
  void StartFramework(const Installation& in) {
    host = nvtest::StartProgram(kBin + "/nvhoster32", {"-app", "-pointappfamily:" + std::to_string(in.family),
                                                       "-hosterid:" + std::to_string(in.hosterId)});
    ASSERT_TRUE(host.IsValid());
    ASSERT_TRUE(BindClient(in.family));
    // Until it answers, however long its start takes on a busy machine, or
    // its host has ended.
    while (LoomApi_Availability_IsLoomAvailable(-1, 1000) != 1)
      ASSERT_NE(host.Wait(0), plat::kSuccess);
  }
  plat::Process host;
};

TEST_F(Starter, RunningFrameworkIsTriggeredOnce) {
  Installation in;
  ASSERT_TRUE(Register(in));
  StartFramework(in);
  ASSERT_EQ(TriggerValue(), -1);
  // The switch in any case and among other tokens changes nothing while a server runs.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"x", "-NoStartHoster", "y"}}) {
    RunResult run = Hoardline(args);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
  }
  EXPECT_EQ(TriggerValue(), 2);
  EXPECT_EQ(Hosts().size(), 1u);
  bool crlf = false;
  std::vector<std::string> lines = LogLines(&crlf);
  EXPECT_TRUE(crlf);
  std::vector<std::string> twice = kShownLog;
  twice.insert(twice.end(), kShownLog.begin(), kShownLog.end());
  EXPECT_EQ(lines, twice);
}

TEST_F(Starter, StartsTheHostWhenNoFrameworkRuns) {
  Installation in;
  in.folder = kBin;  // registered without a final "/"
  ASSERT_TRUE(Register(in));
  ASSERT_TRUE(Hosts().empty());
  RunResult run = Hoardline();
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");  // a run that brings the window up says nothing
  EXPECT_EQ(run.out, "ShellExecute(NULL, \"open\", \"" + kBin + "/nvhoster32\", \"-app -pointappfamily:300 -hosterid:7\", \"" +
                         kBin + "\", SW_HIDE)\n");
  std::vector<pid_t> hosts = Hosts();
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(CommandLine(hosts[0]), kBin + "/nvhoster32 -app -pointappfamily:300 -hosterid:7");
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(hosts[0]) + "/cwd").string(), kBin);
  ASSERT_TRUE(BindClient(300));
  EXPECT_EQ(TriggerValue(), 1);
  std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[3], "Using hoster instance: SOFTWARE\\Norvane\\KEL\\DLLHoster\\300");
  EXPECT_EQ(lines[4], "Using hoster/LOOM plugin instance: SOFTWARE\\Norvane\\KEL\\DLLHoster\\300\\Plugins\\LOOM");

  // A second starter finds the framework: no second host.
  RunResult second = Hoardline();
  EXPECT_EQ(second.code, 0);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(Hosts().size(), 1u);
  EXPECT_EQ(TriggerValue(), 2);
}

TEST_F(Starter, WithoutHostStartItWaitsForAHostSomebodyElseStarts) {
  Installation in;
  ASSERT_TRUE(Register(in));
  plat::Process starter = nvtest::StartProgram(kBin + "/hoardline", {"-nostarthoster"});
  ASSERT_TRUE(nvtest::WaitFor([] {
    std::vector<std::string> lines = LogLines();
    return std::find(lines.begin(), lines.end(), "Hoster starting disabled") != lines.end();
  }));
  EXPECT_TRUE(Hosts().empty());
  StartFramework(in);
  int code = -1;
  ASSERT_EQ(starter.Wait(-1, &code), plat::kSuccess);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(TriggerValue(), 1);
}

TEST_F(Starter, HostStartFailures) {
  struct Case {
    const char* name;
    std::string extra;  // registry text applied after the installation
    std::string folder;
    std::string says;   // what the line on standard error names
  };
  const std::string key = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\KEL\\DLLHoster\\300";
  const std::string empty = nvtest::MakeTempDir("nohost");
  // A registered folder whose name holds an escape sequence: the lines that
  // name it, on standard output as on standard error, show it escaped.
  const std::string escape = nvtest::MakeTempDir("no\033[7mhost");
  const Case cases[] = {
      {"folder as REG_EXPAND_SZ", key + "]\n\"InstallationFolder\"=hex(2):" + [] {
         std::string hex;
         for (char c : kBin + std::string(1, '\0')) {
           char b[8];
           std::snprintf(b, sizeof b, "%s%02x,00", hex.empty() ? "" : ",", static_cast<unsigned char>(c));
           hex += b;
         }
         return hex;
       }() + "\n\n", kBin, "\"InstallationFolder\""},
      {"no folder", key + "]\n\"InstallationFolder\"=-\n\n", kBin, "\"InstallationFolder\""},
      {"no host id", key + "\\Plugins\\LOOM]\n\"HosterID\"=-\n\n", kBin, "\"HosterID\""},
      {"host id as text", key + "\\Plugins\\LOOM]\n\"HosterID\"=\"7\"\n\n", kBin, "\"HosterID\""},
      {"no host in the folder", "", empty, empty + "/nvhoster32"},
      {"no host in a folder with an escape in its name", "", escape, plat::Printable(escape) + "/nvhoster32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation in;
    in.folder = c.folder;
    ASSERT_TRUE(Register(in));
    if (!c.extra.empty()) {
      ASSERT_TRUE(Import(c.extra));
    }
    RunResult run = Hoardline();
    EXPECT_EQ(run.code, 254);
    EXPECT_TRUE(Hosts().empty());
    EXPECT_EQ(run.err.rfind("hoardline: cannot start the framework's host: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_EQ(run.err.find('\033'), std::string::npos) << run.err;
    // The trace of the start names the folder as the error line does.
    if (c.folder == escape) {
      EXPECT_EQ(run.out, "ShellExecute(NULL, \"open\", \"" + plat::Printable(escape) +
                             "/nvhoster32\", \"-app -pointappfamily:300 -hosterid:7\", \"" + plat::Printable(escape) +
                             "\", SW_HIDE)\n");
    }
  }
}

// The line it prints of the host's start that cannot be written (a full
// device) is said with why, after its other line, and the exit code is the
// output's, whatever else went wrong (here: no host in the folder).
TEST_F(Starter, OutputThatCannotBeWrittenIsSaidAfterTheRest) {
  Installation in;
  in.folder = nvtest::MakeTempDir("nohost");
  ASSERT_TRUE(Register(in));
  const RunResult run = RunWithOutput("/bin/sh", {"-c", "exec \"$0\" >/dev/full", kBin + "/hoardline"});
  // The code a parent sees, written out: taken from the program's own
  // constant, the check would pass whatever that constant became, 0 too.
  EXPECT_EQ(run.code, 252);
  EXPECT_EQ(run.err.rfind("hoardline: cannot start the framework's host: ", 0), 0u) << run.err;
  const std::string noSpace = "hoardline: cannot write its output (No space left on device)\n";
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
  EXPECT_TRUE(run.err.size() > noSpace.size() &&
              run.err.compare(run.err.size() - noSpace.size(), noSpace.size(), noSpace) == 0)
      << run.err;
  EXPECT_TRUE(Hosts().empty());
}

// The starter waits for the framework only while somebody may still bring it
// up: once the host it started has ended, and no other host runs, it says so and
// ends, however much of its 180 s is left. Nothing here bounds the run but the
// test's own timeout; the line on standard error shows why it ended.
TEST_F(Starter, StopsWaitingOnceTheHostItStartedHasEnded) {
  // A host ended by a signal said nothing: the line names the folder of the
  // framework's log, registered for its instance or its default one.
  const std::string logs = nvtest::MakeTempDir("framework logs");
  const std::string defaultLogs = nvtest::PlatRoot() + "/ProgramData/Norvane/Logs/LOOM/";
  struct Case {
    const char* name;
    std::string host;  // the host's script; empty: the real host
    int code;
    std::string says;  // a part of the one line on standard error; empty: none
    bool logFolderSet = true;
  } cases[] = {
      {"ends at once", "exit 3\n", 253, "ended with exit code 3"},
      {"is killed", "kill -KILL $$\n", 253, "was ended by signal 9 (see the framework's log in " + logs + ")"},
      {"is killed, its framework's log in its default folder", "kill -KILL $$\n", 253,
       "was ended by signal 9 (see the framework's log in " + defaultLogs + ")", false},
      // A code above 128 is a code, not a signal: the host's 666 is seen as 154.
      {"ends with a code above 128", "exit 154\n", 253, "ended with exit code 154"},
      {"is ended by the signal of that number", "kill -VTALRM $$\n", 253, "was ended by signal 26"},
      {"real host whose plug-in does not load", "", 253, "ended with exit code"},
      // The host it started hands over to another (as a crashed host's restarter
      // does): the starter waits for that one and shows the window.
      {"hands over to another host",
       "\"" + kBin + "/nvhoster32\" -app -pointappfamily:300 -hosterid:7 </dev/null >/dev/null 2>&1 &\n"
       "until [ \"$(cat /proc/$!/comm 2>/dev/null)\" = nvhoster32 ]; do :; done\n",
       0, ""},
      // It hands over to a launcher that starts the host, and stays with it,
      // only once the starter has seen the first one end (the launcher waits
      // for the ended host's process to be gone, which the starter's look at
      // it does).
      {"hands over to a launcher that starts the host later",
       "launcher=\"$(dirname \"$0\")/nvlauncher\"\n"
       "cp /bin/sh \"$launcher\"\n"
       "\"$launcher\" -c 'while [ -e /proc/'$$' ]; do :; done; \"" + kBin +
           "/nvhoster32\" -app -pointappfamily:300 -hosterid:7' </dev/null >/dev/null 2>&1 &\n"
           "until [ \"$(cat /proc/$!/comm 2>/dev/null)\" = nvlauncher ]; do :; done\n",
       0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation in;
    if (!c.host.empty()) {
      in.folder = nvtest::MakeTempDir("endinghost");
      const std::string script = in.folder + "/nvhoster32";
      std::ofstream(script) << "#!/bin/sh\n" << c.host;
      std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }
    ASSERT_TRUE(Register(in));
    if (c.logFolderSet) {
      ASSERT_TRUE(Import("[HKEY_LOCAL_MACHINE\\Software\\Norvane\\KEL\\LOOM\\300]\n\"LoggingPath\"=\"" +
                         Escaped(logs) + "\"\n\n"));
    } else {
      plat::RegKey instance;
      ASSERT_EQ(plat::RegKey::Open(plat::RegRoot::LocalMachine, "Software\\Norvane\\KEL\\LOOM\\300",
                                   plat::kKeyAllAccess, instance),
                plat::kSuccess);
      ASSERT_EQ(instance.DeleteValue("LoggingPath"), plat::kSuccess);
    }
    if (c.host.empty()) {
      ASSERT_TRUE(Import("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\KEL\\DLLHoster\\300\\Plugins\\LOOM]\n"
                         "\"DllName\"=\"libNoSuchFramework.so\"\n\n"));
    }
    RunResult run = Hoardline();
    EXPECT_EQ(run.code, c.code) << run.err;
    std::vector<std::string> lines = LogLines();
    if (c.says.empty()) {
      EXPECT_EQ(run.err, "");
      ASSERT_TRUE(BindClient(300));
      EXPECT_EQ(TriggerValue(), 1);
    } else {
      EXPECT_EQ(run.err.rfind("hoardline: stopped waiting for the framework of family 300 to answer on its IPC "
                              "channel: the host it started (process ",
                              0),
                0u)
          << run.err;
      EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
      EXPECT_NE(std::find(lines.begin(), lines.end(), "Finished waiting, LOOM not available"), lines.end());
    }
    nvtest::KillProcessesUnderPlatRoot();
  }
}

// The host's standard error outlives the starter: once the starter has
// ended, a line the host writes there is refused rather than its end (a pipe
// or a stream would end it with SIGPIPE), and the host goes on to its next
// step.
TEST_F(Starter, TheHostGoesOnWritingItsStandardErrorAfterTheStarterHasEnded) {
  Installation in;
  in.folder = nvtest::MakeTempDir("outliving host");
  const std::string script = in.folder + "/nvhoster32";
  // Its part that lives on waits for the starter's end, writes a line of its
  // own and takes its next step; the host itself ends at once.
  std::ofstream(script) << "#!/bin/sh\n"
                           "starter=$PPID\n"
                           "( while [ -e /proc/$starter ]; do sleep 0.05; done\n"
                           "  echo 'nvhoster32: a line after the starter has ended' >&2\n"
                           "  echo taken > \"$0.next\" ) </dev/null >/dev/null &\n"
                           "exit 3\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ASSERT_TRUE(Register(in));
  RunResult run = Hoardline();
  EXPECT_EQ(run.code, 253) << run.err;
  EXPECT_NE(run.err.find("ended with exit code 3"), std::string::npos) << run.err;
  EXPECT_TRUE(nvtest::WaitFor([&] { return nvtest::ReadFile(script + ".next") == "taken\n"; }))
      << run.err;
}

// The test's own display variables, put back as they were.
struct KeptDisplayVariables {
  std::vector<std::pair<std::string, std::optional<std::string>>> values;
  KeptDisplayVariables() {
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY", "PLAT_DISPLAY_WAIT_MS"}) {
      const char* value = std::getenv(name);
      values.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
  }
  ~KeptDisplayVariables() {
    for (const auto& [name, value] : values)
      value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
  }
};

// The crash dumps the case's machine folder holds.
std::vector<std::string> Dumps() {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(nvtest::PlatRoot(), ec))
    if (e.path().extension() == ".dmp") found.push_back(e.path().string());
  return found;
}

// A host whose framework finds no display it can use (none, a DISPLAY left
// from a session that has gone, an empty one, or a display that refuses it,
// asks for a cookie it lacks or keeps resetting its connection) ends with a
// code of its own before the toolkit would abort it: the starter reads that as
// the host's end, not a signal, and says the host's own line; no crash dump.
TEST_F(Starter, HostWithoutAUsableDisplayEndsWithItsCode) {
  KeptDisplayVariables kept;
  const std::string folder = nvtest::MakeTempDir("display");
  const std::string lacks = folder + "/lacks";
  ASSERT_TRUE(nvtest::WriteFile(
      lacks, nvtest::AuthorityFile({{65535, "", "", "MIT-MAGIC-COOKIE-1", nvtest::MakeCookie('w')}})));
  ASSERT_TRUE(nvtest::WriteFile(
      folder + "/server", nvtest::AuthorityFile({{65535, "", "", "MIT-MAGIC-COOKIE-1", nvtest::MakeCookie('r')}})));
  nvtest::Xvfb guarded(false, folder + "/server");
  if (guarded.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  nvtest::FakeXServer resetting(nvtest::FakeXServer::Way::Close);
  ASSERT_FALSE(resetting.Display().empty());
  const std::string dead = nvtest::UnusedDisplay();
  // The host's display check's bound: a real screen is given as long as it
  // takes to answer; the stand-in that closes every connection holds the
  // check for the bound its case sets.
  const std::string screenWait = std::to_string(nvtest::kScreenWaitMs);
  const struct {
    std::string display, said;
    std::string waitMs;
  } cases[] = {
      {dead,
       "display " + dead +
           " has no X server (nothing takes a connection on its local socket /tmp/.X11-unix/X" +
           dead.substr(1) + " or TCP port " + std::to_string(6000 + std::stoul(dead.substr(1))) +
           " of this machine); set DISPLAY to a display that runs, or QT_QPA_PLATFORM=offscreen",
       screenWait},
      {"", "no display: set DISPLAY, or QT_QPA_PLATFORM=offscreen", screenWait},
      {guarded.Display(),
       "display " + guarded.Display() +
           " refused this program: no authorization (Invalid MIT-MAGIC-COOKIE-1 key; its "
           "cookie was read from " +
           lacks + "); set XAUTHORITY to the file with the display's cookie",
       screenWait},
      {resetting.Display(),
       "display " + resetting.Display() +
           " reset the connection and did not take another within 300 ms (PLAT_DISPLAY_WAIT_MS); start a virtual screen "
           "with -noreset",
       "300"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("DISPLAY=" + c.display);
    ::setenv("DISPLAY", c.display.c_str(), 1);
    ::setenv("XAUTHORITY", lacks.c_str(), 1);
    ::setenv("PLAT_DISPLAY_WAIT_MS", c.waitMs.c_str(), 1);
    Installation in;
    ASSERT_TRUE(Register(in));
    RunResult run = Hoardline();
    EXPECT_EQ(run.code, 253) << run.err;
    EXPECT_NE(run.err.find(": the host it started (process "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(") ended with exit code "), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("signal"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("; it said: " + c.said + "\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_EQ(Dumps(), std::vector<std::string>{});
    nvtest::KillProcessesUnderPlatRoot();
  }
}

// The product's window on a real virtual screen that resets as its last
// client leaves, while another client comes and goes on it: the host meets
// the screen in its reset, and its toolkit connects just as a client leaves.
// Every run shows the window all the same, however slowly the screen comes
// back from its resets.
TEST_F(Starter, TheWindowShowsOnAScreenThatResetsAsItsLastClientLeaves) {
  KeptDisplayVariables kept;
  nvtest::Xvfb screen(true);
  if (screen.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  ::setenv("DISPLAY", screen.Display().c_str(), 1);
  nvtest::ComingAndGoingClient other(screen.Number());
  Installation in;
  ASSERT_TRUE(Register(in));
  // However long the screen's resets take on a busy machine: the host's
  // display check waits for the screen to take its connection again.
  ::setenv("PLAT_DISPLAY_WAIT_MS", std::to_string(nvtest::kScreenWaitMs).c_str(), 1);
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    RunResult started = Hoardline();
    ASSERT_EQ(started.code, 0) << started.err;
    EXPECT_EQ(started.err, "");
    nvtest::KillProcessesUnderPlatRoot();
  }
  EXPECT_EQ(Dumps(), std::vector<std::string>{});
}

// A second user starting the product registered in root's machine folder: its
// host cannot make the runtime folder its control pump needs and ends with 666
// (seen as 154). The starter says what that code means and the host's own
// reason, with or without a display: the display is not the cause.
TEST_F(Starter, TheHostsOwnReasonForItsEndIsSaid) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as a second user";
  ::chmod(nvtest::PlatRoot().c_str(), 0755);
  Installation in;
  ASSERT_TRUE(Register(in));
  for (const std::string& display : {std::string(), nvtest::UnusedDisplay()}) {
    SCOPED_TRACE("DISPLAY=" + display);
    std::vector<std::string> args = {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "/usr/bin/env",
                                     "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", "-u", "DISPLAY"};
    if (!display.empty()) args.push_back("DISPLAY=" + display);
    args.push_back(kBin + "/hoardline");
    RunResult run = RunWithOutput("/usr/bin/setpriv", args);
    EXPECT_EQ(run.code, 253) << run.err;
    EXPECT_NE(
        run.err.find(
            ") ended with exit code 154 (666: no plug-in of the family could be prepared, or its "
            "control pump could not start); it said: the control pump \"KELHoster_300_7_65534\" of "
            "family 300 could not start: cannot create runtime folder " +
            nvtest::PlatRoot() +
            "/run: permission denied (set PLAT_ROOT to a folder this user may write) (exit "
            "code 666, seen as 154)"),
        std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("display"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  }
}

// A framework that cannot take its IPC channel (another of its family holds
// it, or one still ending) could be reached by no one: it ends, and its host
// with it, saying why, rather than run on without answering. The framework
// that holds the channel goes on answering.
TEST_F(Starter, AFrameworkWhoseChannelIsHeldEndsSayingWhy) {
  Installation in;
  ASSERT_TRUE(Register(in));
  StartFramework(in);
  ASSERT_TRUE(
      Import("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\KEL\\DLLHoster\\300\\Plugins\\LOOM2]\n"
             "\"Name\"=\"LOOM2\"\n\"DllName\"=\"libHelmsman.so\"\n\"HosterID\"=" +
             Dword(8) +
             "\n\"ConfigurationPath\"=\"HKEY_LOCAL_"
             "MACHINE\\\\Software\\\\Norvane\\\\KEL\\\\LOOM\\\\300\"\n\n"));
  const RunResult second =
      RunWithOutput(kBin + "/nvhoster32", {"-app", "-pointappfamily:300", "-hosterid:8"});
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_NE(second.err.find("nvhoster32: the framework's IPC channel KEL_LOOM.300."),
            std::string::npos)
      << second.err;
  EXPECT_NE(second.err.find(
                " could not start: another process of this user holds it (another framework of its "
                "family in this session, or one still ending); the framework ends: end that process, "
                "or wait for it to end, and start again (`pgrep -a -u " +
                std::string(::getpwuid(::geteuid())->pw_name) +
                " nvhoster32` lists this user's nvhoster32 processes with their command lines)\n"),
            std::string::npos)
      << second.err;
  // The framework's debug lines stay off standard error unless asked for,
  // its plug-in's last one included.
  EXPECT_EQ(second.err.find("HosterPlugin"), std::string::npos) << second.err;
  EXPECT_EQ(TriggerValue(), -1);
  EXPECT_EQ(Hoardline().code, 0);
  EXPECT_EQ(TriggerValue(), 1);
}

// A configuration file the framework cannot load leaves the product's window
// undeclared: the trigger still reaches the framework (exit code 0), and the
// user reads which file did not load and why.
TEST_F(Starter, AConfigurationFileTheFrameworkCannotLoadIsNamed) {
  const std::string dir = nvtest::MakeTempDir("broken");
  struct Case {
    const char* name;
    const char* text;  // nullptr: no file at all
    std::string why;
  } cases[] = {
      {"not XML", "this is not XML", "it is not well-formed XML ("},
      {"cut after its header", "<productconfiguration version=\"1.00\" pointAppFamilyId=\"100\"><group>",
       "it is not well-formed XML from line 1 on ("},
      {"an old version", "<productconfiguration version=\"0.99\" pointAppFamilyId=\"100\"/>",
       "its first element is not a productconfiguration of version 1.00 or later with a numeric pointAppFamilyId"},
      {"missing", nullptr, "there is no file of that name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir + "/" + c.name + ".xml";
    if (c.text) std::ofstream(file) << c.text;
    Installation in;
    ASSERT_TRUE(Register(in));
    ASSERT_TRUE(Import("[HKEY_LOCAL_MACHINE\\Software\\Norvane\\KEL\\LOOM\\300\\ConfigurationFiles]\n"
                       "\"framework\"=\"" + Escaped(file) + "\"\n\n"));
    RunResult run = Hoardline();
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err.rfind("hoardline: the framework did not load its configuration file " + file + ": " + c.why, 0), 0u)
        << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    nvtest::KillProcessesUnderPlatRoot();
  }
}

TEST_F(Starter, FamilyOfAnotherTypeIsTheDefault) {
  ASSERT_TRUE(Import("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\Hoardline]\n\"pointappfamily\"=\"300\"\n\n"));
  // Nothing is registered for family 100: the host cannot be started.
  RunResult run = Hoardline();
  EXPECT_EQ(run.code, 254);
  std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[1], "point application family ID=100");
  EXPECT_EQ(lines[3], "Using hoster instance: SOFTWARE\\Norvane\\KEL\\DLLHoster\\100");
}

TEST_F(Starter, MissingClientLibraryAndLockedLog) {
  // A copy of the program in a folder of its own, with no client library beside it or registered.
  const std::string alone = nvtest::MakeTempDir("alone") + "/hoardline";
  std::filesystem::copy_file(kBin + "/hoardline", alone);
  RunResult run = RunWithOutput(alone, {});
  EXPECT_EQ(run.code, 255);
  EXPECT_NE(run.err.find("libLoomApi.so"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  EXPECT_EQ(LogLines(), std::vector<std::string>({">log open", "point application family ID=100",
                                                  "DelayLoadLoomApi with pointappfamily=100, success=0",
                                                  "<log close"}));
  // While another starter holds the log, a run writes nothing to it.
  const std::string before = nvtest::ReadFile(hoardline::BuildLogFilePath());
  int fd = ::open(hoardline::BuildLogFilePath().c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(RunWithOutput(alone, {}).code, 255);
  ::close(fd);
  EXPECT_EQ(nvtest::ReadFile(hoardline::BuildLogFilePath()), before);
}

TEST(StarterParts, JoinsTheFolderAndReadsTheSwitch) {
  EXPECT_EQ(hoardline::HosterPath("/opt/nv"), "/opt/nv/nvhoster32");
  EXPECT_EQ(hoardline::HosterPath("/opt/nv/"), "/opt/nv/nvhoster32");
  EXPECT_EQ(hoardline::HosterPath(std::string(300, 'a')), std::string(300, 'a') + "/nvhoster32");
  EXPECT_FALSE(hoardline::ParseCommandLine({"a", "-NOSTARTHOSTER"}));
  EXPECT_TRUE(hoardline::ParseCommandLine({"-nostarthoster2", "nostarthoster"}));
}

}  // namespace
