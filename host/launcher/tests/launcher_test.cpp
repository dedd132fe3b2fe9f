#include "host/launcher/Launcher.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ProcessSupport.h"
#include "BlockedMachineEntry.h"
#include "PlainUser.h"
#include "TestSupport.h"
#include "platform/NamedEvent.h"
#include "platform/Registry.h"
#include "platform/Service.h"

namespace {

const std::string kLauncher = std::string(NV_BIN_DIR) + "/nvlauncher";
const std::string kHelper = std::string(NV_BIN_DIR) + "/../tests/plat_test_helper";

// The exit code as a parent sees it: the low byte.
int Low(int code) { return code & 0xFF; }

int RunLauncher(std::vector<std::string> args) {
  return nvtest::RunProgram(kLauncher, std::move(args));
}

// "/p" and "/la" options that make the helper create the file when started.
std::vector<std::string> TouchTarget(const std::string& file) {
  return {"/p\"touch " + file + "\"", "/la" + kHelper};
}

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

void SeedProductKeys() {
  for (const std::string& key : Launcher::productKeys()) {
    plat::RegKey k;
    ASSERT_EQ(plat::RegKey::Create(plat::RegRoot::LocalMachine, key, plat::kKeyAllAccess, k),
              plat::kSuccess);
  }
}

// Waits until a launcher has made (or opened) the event.
bool EventExists(const std::string& name) {
  return nvtest::WaitFor([&] {
    plat::NamedEvent e;
    return e.Open(name) == plat::kSuccess;
  });
}

}  // namespace

TEST(LauncherCommandLine, Parses) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::string target;
    std::string parameters;
    long pid;
    int waits;
  };
  const Case cases[] = {
      {{"/p\"-app -pointappfamily:100\"", "/wp4242", "/la\"/opt/nv/nvhoster32\" "},
       true,
       "/opt/nv/nvhoster32",
       "-app -pointappfamily:100",
       4242,
       1},
      {{"/la/opt/nv/nvhoster32 trailing"}, true, "/opt/nv/nvhoster32", "", 0, 0},
      {{"/p\"-plugin:\"My Plugin\"\"", "/t", "/lsnvhoster"},
       true,
       "nvhoster",
       "-plugin:\"My Plugin\"",
       0,
       0},
      {{"/wp1", "/wp2"}, true, "", "", 2, 2},
      {{"/wp1", "stray", "/LA/x"}, true, "", "", 1, 1},  // later strangers are skipped
      {{"/LA/opt/x"}, false, "", "", 0, 0},
      {{"stray", "/wp1"}, false, "", "", 0, 0},
      {{"/lx/opt/x"}, false, "", "", 0, 0},
      {{"/wz1"}, false, "", "", 0, 0},
      {{"/p\"open"}, true, "", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    LauncherCommandLine line;
    ASSERT_EQ(line.parse(c.args), c.ok);
    EXPECT_EQ(line.target, c.target);
    EXPECT_EQ(line.parameters, c.parameters);
    EXPECT_EQ(line.waitProcess, c.pid);
    EXPECT_EQ(line.waitCount, c.waits);
  }
  LauncherCommandLine line;
  ASSERT_TRUE(line.parse({"/p\"-app  -plugin:\"My Plugin\" -x\""}));
  EXPECT_EQ(line.parameterList(), (std::vector<std::string>{"-app", "-plugin:My Plugin", "-x"}));
}

TEST(Launcher, WaitsForTheProcessThenStartsTheProgram) {
  std::string dir = nvtest::MakeTempDir("proc");
  plat::Process waited = nvtest::StartProgram(kHelper, {"sleep", "60000"});
  ASSERT_TRUE(waited.IsValid());
  plat::Process launcher = nvtest::StartProgram(
      kLauncher, With({"/wp" + std::to_string(waited.Pid())}, TouchTarget(dir + "/started")));
  EXPECT_EQ(launcher.Wait(200), plat::kWaitTimeout);
  EXPECT_FALSE(Exists(dir + "/started"));
  waited.Terminate();
  waited.Wait(20000);
  int code = -1;
  ASSERT_EQ(launcher.Wait(20000, &code), plat::kSuccess);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(nvtest::WaitForFile(dir + "/started"));
}

TEST(Launcher, ExitCodesOfItsFailuresAndQuickPaths) {
  std::string dir = nvtest::MakeTempDir("codes");
  struct Case {
    std::vector<std::string> args;
    int code;
    bool starts;
  };
  const Case cases[] = {
      {{}, Launcher::kBadCommandLine, false},
      {With({"/wp0"}, TouchTarget(dir + "/wp0")), 0, true},  // ends its wait at once
      {TouchTarget(dir + "/nowait"), 0, true},               // no wait: starts at once
      {With({"/wsno-such-service"}, TouchTarget(dir + "/ws")), Launcher::kServiceNotOpened, false},
      {With({"/LA" + kHelper}, TouchTarget(dir + "/LA")), Launcher::kBadCommandLine, false},
      {With({"/wp0", "/wp0"}, TouchTarget(dir + "/twice")), Launcher::kFailed, false},
      {{"/wp0", "/la/no/such/program"}, Launcher::kProgramNotStarted, false},
      {{"/lsno-such-service"}, Launcher::kServiceNotOpened, false},
      {{"/wp0"}, 0, false},  // no target: nothing started
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args[0] + " " + c.args.back());
    EXPECT_EQ(RunLauncher(c.args), Low(c.code));
    if (c.starts) {
      std::string file = c.args.end()[-2];
      file = file.substr(file.find(' ') + 1);
      file.pop_back();
      EXPECT_TRUE(nvtest::WaitForFile(file));
    }
  }
  for (const char* name : {"ws", "LA", "twice"}) EXPECT_FALSE(Exists(dir + "/" + name)) << name;
}

// A wrong command line at a shell: one line on standard error, and the exit code
// that the host reads stays what it was.
TEST(Launcher, WrongArgumentsSayWhatInOneLine) {
  const struct {
    std::vector<std::string> args;
    int code;
    const char* names;  // what the line must name
    const char* why = "";  // and why, where an argument is refused
  } cases[] = {
      {{}, Launcher::kBadCommandLine, "no arguments"},
      {{"--help"}, Launcher::kBadCommandLine, "\"--help\"", "(an option begins with \"/\")"},
      {{"/LA/bin/true"}, Launcher::kBadCommandLine, "\"/LA/bin/true\"", "(options are lower case)"},
      {{"/Wp1"}, Launcher::kBadCommandLine, "\"/Wp1\"", "(options are lower case)"},
      // Lower case already: no word of capitals.
      {{"/wx1"}, Launcher::kBadCommandLine, "\"/wx1\"", "(no such option)"},
      {{"/x", "/wp0"}, Launcher::kBadCommandLine, "\"/x\"", "(no such option)"},
      {{"/wp0", "/wp0"}, Launcher::kFailed, "once"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names);
    std::string err;
    EXPECT_EQ(nvtest::RunProgramStderr(kLauncher, c.args, &err), Low(c.code));
    EXPECT_NE(err.find(c.names), std::string::npos) << err;
    EXPECT_NE(err.find(c.why), std::string::npos) << err;
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;  // one line
  }
  std::string err;
  EXPECT_EQ(nvtest::RunProgramStderr(kLauncher, {"/wp0"}, &err), 0);
  EXPECT_EQ(err, "");  // a good line stays silent
}

TEST(Launcher, WaitsForAServiceAndStartsOne) {
  std::string dir = nvtest::MakeTempDir("svc");
  std::filesystem::create_directories(plat::Service::UnitFolder());
  ASSERT_TRUE(nvtest::WriteFile(plat::Service::UnitFolder() + "/nvwaited.service",
                                "[Service]\nExecStart=" + kHelper + " sleep 60000\n"));
  ASSERT_TRUE(nvtest::WriteFile(plat::Service::UnitFolder() + "/nvstarted.service",
                                "[Service]\nExecStart=" + kHelper + " touch " + dir + "/svc\n"));

  plat::Process launcher =
      nvtest::StartProgram(kLauncher, With({"/wsnvwaited"}, TouchTarget(dir + "/after")));
  EXPECT_EQ(launcher.Wait(200), plat::kWaitTimeout);
  ASSERT_EQ(plat::Service::Start("nvwaited"), plat::kSuccess);
  int code = -1;
  ASSERT_EQ(launcher.Wait(20000, &code), plat::kSuccess);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(nvtest::WaitForFile(dir + "/after"));
  plat::Service::Stop("nvwaited", 2000);

  EXPECT_EQ(RunLauncher({"/lsnvstarted"}), 0);
  EXPECT_TRUE(nvtest::WaitForFile(dir + "/svc"));
}

TEST(Launcher, EventWaitEndsOnItsEventOnTheCancelAndWhenTheProductGoes) {
  SeedProductKeys();
  std::string dir = nvtest::MakeTempDir("event");
  const std::string name = "Global\\RestartKELHosters";

  // Its event: the launcher makes it when nobody has, and starts the target once set.
  plat::Process launcher =
      nvtest::StartProgram(kLauncher, With({"/we" + name}, TouchTarget(dir + "/event")));
  ASSERT_TRUE(EventExists(name));
  {
    plat::NamedEvent e;
    ASSERT_EQ(e.Open(name), plat::kSuccess);
    ASSERT_EQ(e.Set(), plat::kSuccess);
  }
  int code = -1;
  ASSERT_EQ(launcher.Wait(20000, &code), plat::kSuccess);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(nvtest::WaitForFile(dir + "/event"));

  // The cancel: a process wait beside it ends first, and the event wait with it.
  plat::Process waited = nvtest::StartProgram(kHelper, {"sleep", "60000"});
  launcher = nvtest::StartProgram(
      kLauncher,
      With({"/weNv.NeverSet", "/wp" + std::to_string(waited.Pid())}, TouchTarget(dir + "/cancel")));
  ASSERT_TRUE(EventExists("Nv.NeverSet"));
  waited.Terminate();
  ASSERT_EQ(launcher.Wait(20000, &code), plat::kSuccess);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(nvtest::WaitForFile(dir + "/cancel"));

  // The product is removed while it waits: -10, nothing started.
  launcher = nvtest::StartProgram(kLauncher, With({"/weNv.Removed"}, TouchTarget(dir + "/gone")));
  ASSERT_TRUE(EventExists("Nv.Removed"));
  ASSERT_EQ(plat::RegKey::DeleteTree(plat::RegRoot::LocalMachine, "SOFTWARE\\Norvane\\KEL\\LOOM"),
            plat::kSuccess);
  ASSERT_EQ(launcher.Wait(20000, &code), plat::kSuccess);
  EXPECT_EQ(code, Low(Launcher::kProductRemoved));
  EXPECT_FALSE(Exists(dir + "/gone"));
}

TEST(Launcher, BareNameNeverRunsAProgramOfTheCurrentFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a second user";
  // A folder anyone may write, as /tmp is, where another user plants programs
  // under a system program's name and under a name found nowhere else.
  std::string dir = nvtest::MakeTempDir("cwd");
  ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
  nvtest::OtherUserProcess planter([&dir] {
    const std::string script = "#!/bin/sh\n: > " + dir + "/planted\n";
    for (const char* name : {"touch", "nv-planted-only"}) {
      std::string path = dir + "/" + name;
      if (!nvtest::WriteFile(path, script) || ::chmod(path.c_str(), 0755) != 0) return false;
    }
    return true;
  });
  ASSERT_TRUE(planter.Ok());

  auto runIn = [&dir](std::vector<std::string> args) {
    args.insert(args.begin(), kLauncher);
    plat::StartOptions options;
    options.workDir = dir;
    plat::Process p;
    int code = -1;
    if (plat::Process::Start(args, options, p) != plat::kSuccess ||
        p.Wait(20000, &code) != plat::kSuccess)
      return -1;
    return code;
  };
  // The system's program of that name runs, not the planted one.
  EXPECT_EQ(runIn({"/p\"" + dir + "/real\"", "/latouch"}), 0);
  EXPECT_TRUE(nvtest::WaitForFile(dir + "/real"));
  // A name that only the current folder holds is not found.
  EXPECT_EQ(runIn({"/lanv-planted-only"}), Low(Launcher::kProgramNotStarted));
  EXPECT_FALSE(Exists(dir + "/planted"));
}

// Opens of the file at `path`, counted by the kernel as they happen: a
// device's own open (a new terminal, for one) and a FIFO's are both seen.
class OpenCounter {
 public:
  explicit OpenCounter(const std::string& path) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    m_watching = m_fd >= 0 && ::inotify_add_watch(m_fd, path.c_str(), IN_OPEN) >= 0;
  }
  ~OpenCounter() {
    if (m_fd >= 0) ::close(m_fd);
  }
  bool Watching() const { return m_watching; }
  // The opens since the last call; the kernel queues each before the open returns.
  int Opens() {
    int opens = 0;
    alignas(inotify_event) char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(m_fd, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->mask & IN_OPEN) ++opens;
        at += sizeof(inotify_event) + event->len;
      }
    }
    return opens;
  }

 private:
  int m_fd;
  bool m_watching = false;
};

// What stands at a program's path is judged without being opened: another
// user's FIFO holds no root launcher, and a device their link leads to is
// never opened (opening one does what the device does on an open).
TEST(Launcher, WhatStandsAtAProgramPathIsJudgedWithoutOpeningIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a device and run a second user";
  // A device of root's, of the null device's kind, in a folder of root's.
  const std::string device = nvtest::MakeTempDir("device") + "/null";
  ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0) << std::strerror(errno);
  // The other user's FIFO and link in a folder anyone may write, as /tmp is.
  const std::string dir = nvtest::MakeTempDir("theirs");
  ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
  nvtest::OtherUserProcess planter([&] {
    return ::mkfifo((dir + "/fifo").c_str(), 0666) == 0 && ::symlink(device.c_str(), (dir + "/link").c_str()) == 0;
  });
  ASSERT_TRUE(planter.Ok());
  // The test holds the FIFO open at both ends: an open of it by the launcher,
  // waiting or not, returns and is counted instead of holding the launcher.
  const int held = ::open((dir + "/fifo").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  const struct {
    std::string path;    // the launcher's program
    std::string opened;  // the file whose opens are counted
  } cases[] = {{dir + "/fifo", dir + "/fifo"}, {device, device}, {dir + "/link", device}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    OpenCounter counter(c.opened);
    ASSERT_TRUE(counter.Watching());
    std::string err;
    EXPECT_EQ(nvtest::RunProgramStderr(kLauncher, {"/la" + c.path}, &err), Low(Launcher::kProgramNotStarted));
    EXPECT_NE(err.find("\"" + c.path + "\": it is not a program file"), std::string::npos) << err;
    EXPECT_EQ(counter.Opens(), 0);
    // The count sees an open: the test's own.
    const int own = ::open(c.opened.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(own, 0);
    ::close(own);
    EXPECT_EQ(counter.Opens(), 1);
  }
  ::close(held);
}

// A "Global\" event cannot be made while another user's object folder, which
// root may not clear, blocks the machine folder: the launcher says which
// folder, whose it is and what to do, once, and fails its wait.
TEST(Launcher, AGlobalEventItCannotMakeIsExplainedOnceAtTheStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a second user";
  const std::string home = nvtest::MakeTempDir("root-home");
  nvtest::PrivateMachine machine(home);
  if (!machine.Entered()) GTEST_SKIP() << "cannot make a private /run";
  const nvtest::BlockedMachineEntry blocked("event");
  ASSERT_TRUE(blocked.Ok());
  std::string err;
  EXPECT_EQ(nvtest::RunProgramStderr(kLauncher, {"/weGlobal\\RestartKELHosters"}, &err),
            Low(Launcher::kFailed));
  const std::string said =
      "nvlauncher: cannot wait for \"Global\\RestartKELHosters\": the machine runtime folder's "
      "entry /run/norvane/event, of nobody (uid 65534), holds what root may not remove: make "
      "/run/norvane/event root's, or remove it\n";
  EXPECT_EQ(err.rfind(said, 0), 0u) << err;
  EXPECT_EQ(err.find("remove it", said.size()), std::string::npos) << err;
}

// An event wait on a machine where the product was never installed (a fresh
// machine folder), or where a key of it is missing, ends with -10 after its
// first round of waiting and starts nothing; the line names the key it could
// not open and does not claim a removal that never happened.
TEST(Launcher, AnEventWaitWithoutTheProductNamesTheKeyItCouldNotOpen) {
  const std::string dir = nvtest::MakeTempDir("notinstalled");
  const struct {
    std::vector<std::string> present;  // the product keys made before the run
    std::string missing;
  } cases[] = {
      {{}, "SOFTWARE\\Norvane\\KEL\\LOOM"},
      {{"SOFTWARE\\Norvane\\KEL\\LOOM", "SOFTWARE\\Norvane\\KEL\\Delay loading"}, "SOFTWARE\\Norvane\\KEL\\DLLHoster"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.missing);
    for (const std::string& key : c.present) {
      plat::RegKey k;
      ASSERT_EQ(plat::RegKey::Create(plat::RegRoot::LocalMachine, key, plat::kKeyAllAccess, k), plat::kSuccess);
    }
    std::string err;
    EXPECT_EQ(nvtest::RunProgramStderr(kLauncher, With({"/weNv.NotInstalled"}, TouchTarget(dir + "/started")), &err),
              Low(Launcher::kProductRemoved));
    EXPECT_EQ(err, "nvlauncher: cannot open the product's registry key HKEY_LOCAL_MACHINE\\" + c.missing +
                       ": the product is not installed, or removed; nothing is started (exit code -10, seen as 246)\n");
  }
  EXPECT_FALSE(Exists(dir + "/started"));
}

// A user who cannot make the event it is to wait for (the runtime folder it is
// given is another user's) reads why in the line of the failed wait.
TEST(Launcher, AnEventItCannotMakeIsExplainedWithWhy) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a second user";
  ASSERT_EQ(::chmod(nvtest::PlatRoot().c_str(), 0755), 0);
  plat::NamedEvent own;  // makes root's runtime folder, closed to others
  ASSERT_EQ(own.Create("Nv.RootsOwn", true, false), plat::kSuccess);
  std::string err;
  EXPECT_EQ(nvtest::RunProgramStderr("/usr/bin/setpriv",
                                     {"--reuid=nobody", "--regid=nogroup", "--clear-groups", kLauncher,
                                      "/weNv.Plain", "/lanothing"},
                                     &err),
            Low(Launcher::kFailed));
  EXPECT_EQ(err, "nvlauncher: the wait failed (the event can be neither opened nor made: runtime folder " +
                     nvtest::PlatRoot() + "/run belongs to another user); nothing is started (exit code -100, seen as 156)\n");
}
