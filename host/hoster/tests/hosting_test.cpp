// The host with real plug-in libraries, a registry seeded through the
// registry tool, and statuses looked at from outside the host.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/delayload/DelayLoadResolver.h"
#include "foundation/kelipc/KELIPC.h"
#include "host/hoster/CmdLineParser.h"
#include "host/hoster/HosterApp.h"
#include "host/hoster/PluginStatus.h"
#include "host/hoster/Win32Registry.h"
#include "platform/Registry.h"
#include "test/support/BlockedMachineEntry.h"
#include "test/support/FifoWatch.h"
#include "test/support/PlainUser.h"
#include "test/support/ProcessSupport.h"
#include "test/support/StrayProcessGuard.h"
#include "test/support/TestSupport.h"

namespace {

const std::string kBin = NV_BIN_DIR;
const std::string kPluginLib = kBin + "/libnvtestplugin.so";

struct Reg {
  Reg(std::string n, std::string d, int h = -1, std::vector<std::string> dep = {})
      : name(std::move(n)), dll(std::move(d)), hosterId(h), depends(std::move(dep)) {}
  std::string name, dll;
  int hosterId;  // -1: no value
  std::vector<std::string> depends;
};

std::string MultiSz(const std::vector<std::string>& list) {
  std::ostringstream out;
  out << "hex(7):";
  bool first = true;
  auto put = [&](unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%s%02x", first ? "" : ",", v);
    out << b;
    first = false;
  };
  for (const auto& s : list) {
    for (unsigned char c : s) put(c), put(0);
    put(0), put(0);
  }
  put(0), put(0);
  return out.str();
}

// Registers the plug-ins of a family as an installation would.
void Seed(int family, const std::vector<Reg>& plugins) {
  std::ostringstream reg;
  reg << "Windows Registry Editor Version 5.00\n\n";
  reg << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\KEL\\DLLHoster\\" << family << "\\Plugins]\n\n";
  int i = 0;
  for (const Reg& p : plugins) {
    reg << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\KEL\\DLLHoster\\" << family << "\\Plugins\\P"
        << i++ << "]\n";
    reg << "\"Name\"=\"" << p.name << "\"\n";
    std::string dll;
    for (char c : p.dll) dll += c == '\\' ? std::string("\\\\") : std::string(1, c);
    reg << "\"DllName\"=\"" << dll << "\"\n";
    if (p.hosterId >= 0) {
      char b[16];
      std::snprintf(b, sizeof b, "%08x", p.hosterId);
      reg << "\"HosterID\"=dword:" << b << "\n";
    }
    if (!p.depends.empty()) reg << "\"DependOnModules\"=" << MultiSz(p.depends) << "\n";
    reg << "\n";
  }
  std::string file = nvtest::MakeTempDir("reg") + "/plugins.reg";
  std::ofstream(file) << reg.str();
  ASSERT_EQ(nvtest::RunProgram(kBin + "/plat-reg", {"import", file}), 0);
}

std::vector<std::string> Events() {
  std::ifstream in(nvtest::PlatRoot() + "/plugin-events");
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

int Count(const std::vector<std::string>& events, const std::string& e) {
  return static_cast<int>(std::count(events.begin(), events.end(), e));
}

int IndexOf(const std::vector<std::string>& events, const std::string& e) {
  auto it = std::find(events.begin(), events.end(), e);
  return it == events.end() ? -1 : static_cast<int>(it - events.begin());
}

// Whether the plug-in runs, waiting for it a while.
bool Running(const std::string& id) {
  return nvtest::WaitFor([&] { return PluginStatus::instance().isRunning(id); });
}

// A host application run on its own thread, as the program's main thread would.
struct RunningHost {
  explicit RunningHost(std::vector<std::string> args) {
    EXPECT_TRUE(parser.parse(args));
    app = std::make_unique<HosterApp>(parser);
    initialized = app->init(registry);
    if (initialized) runner = std::thread([this] { result = app->run(); });
  }
  int finish() {
    if (runner.joinable()) runner.join();
    return result;
  }
  ~RunningHost() {
    if (runner.joinable()) {
      app->stopPlugins(false);
      runner.join();
    }
  }
  CmdLineParser parser;
  Win32Registry registry;
  std::unique_ptr<HosterApp> app;
  bool initialized = false;
  int result = -1;
  std::thread runner;
};

// The host application opens its control pumps: the IPC library is found
// through this case's registry.
class HosterAppTest : public testing::Test {
 protected:
  void SetUp() override {
    plat::RegKey key;
    ASSERT_EQ(plat::RegKey::Create(plat::RegRoot::LocalMachine, DelayLoadResolver::KeyPath(100),
                                   plat::kKeyAllAccess, key),
              plat::kSuccess);
    std::string path = kBin + "/libKELIPC.so";
    key.SetValue("libKELIPC.so", plat::kRegSz, path.c_str(), path.size() + 1);
    ASSERT_EQ(DelayLoadResolver::Bind(100, KELIPCDelayLoadInitialize, nullptr), 0);
  }
};

TEST(CmdLineParser, ArgumentLists) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    bool service;
    int family, hoster;
    std::string plugin;
  };
  const Case cases[] = {
      {{}, true, true, 100, 0, ""},
      {{"-APP", "-PointAppFamily:300", "-HosterID:2", "-plugin:LOOM"}, true, false, 300, 2, "LOOM"},
      {{"-app", "-hosterid:"}, false, false, 100, 0, ""},
      {{"-app", "-hosterid:5x"}, false, false, 100, 0, ""},
      {{"-app", "-hosterid:4294967295"}, true, false, 100, -1, ""},
      {{"-hosterid:99999999999"}, false, true, 100, 0, ""},
      {{"-plugin:\"My Plugin\"", "-app"}, true, false, 100, 0, "My Plugin"},
      {{"-plugin:\"My Plugin", "-app"}, false, false, 100, 0, ""},
      // A name holding blanks or another option's text stays one name.
      {{"-plugin:My Plugin -install -app"}, true, true, 100, 0, "My Plugin -install -app"},
      {{"-plugin:"}, false, true, 100, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    CmdLineParser p;
    EXPECT_EQ(p.parse(c.args), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(p.startAsService(), c.service);
    EXPECT_EQ(p.pointAppFamilyId(), c.family);
    EXPECT_EQ(p.hosterId(), c.hoster);
    EXPECT_EQ(p.pluginName(), c.plugin);
    EXPECT_FALSE(p.install());
  }
  CmdLineParser both;
  ASSERT_TRUE(both.parse({"-uninstall", "-install", "-restarttime:4000000000", "-restarts:2"}));
  EXPECT_TRUE(both.install());
  EXPECT_TRUE(both.uninstall());
  EXPECT_EQ(both.restartTime(), 4000000000u);
  EXPECT_EQ(both.restarts(), 2);
  EXPECT_EQ(both.commandLine(), "-uninstall -install -restarttime:4000000000 -restarts:2");
}

TEST(PluginStatusTest, HandlesAndNames) {
  PluginStatus& s = PluginStatus::instance();
  EXPECT_EQ(PluginStatus::mutexName("100\\Alpha"), "Global\\100_Alpha");
  EXPECT_EQ(PluginStatus::mutexName("100/Alpha"), "Global\\100_Alpha");
  s.set("100\\Alpha", true);
  int first = -2, second = -2;
  ASSERT_TRUE(s.heldHandle("100\\Alpha", first));
  s.set("100\\Alpha", true);
  ASSERT_TRUE(s.heldHandle("100\\Alpha", second));
  EXPECT_EQ(first, second);
  EXPECT_TRUE(s.isRunning("100/Alpha"));
  s.set("100\\Alpha", false);
  EXPECT_FALSE(s.isRunning("100\\Alpha"));
  s.set("100\\Never", false);  // nothing to do
  s.set("100\\Five", true);
  s.set("100\\Five", 5 == 1);
  EXPECT_FALSE(s.isRunning("100\\Five"));
}

TEST(PluginStatusTest, AnotherUserSeesARootHostsPlugInsButCannotFakeOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a second user";
  ::chmod(nvtest::PlatRoot().c_str(), 0755);
  const std::string home = nvtest::MakeTempDir("root-home");
  const std::string theirs = nvtest::MakeTempDir("nobody-run");
  ::chmod(theirs.substr(0, theirs.rfind('/')).c_str(), 0755);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  nvtest::PrivateMachine machine(home);
  if (!machine.Entered()) GTEST_SKIP() << "cannot make a private /run";
  PluginStatus& root = PluginStatus::instance();
  root.set("100\\Alpha", true);
  ASSERT_TRUE(root.isRunning("100\\Alpha"));

  // The other user marks the mail plug-in running, as its own host would and
  // by hand in root's folder; it sees root's plug-in run.
  nvtest::OtherUserProcess other([&theirs] {
    ::setenv("XDG_RUNTIME_DIR", theirs.c_str(), 1);
    if (!nvtest::DropCapabilities()) return false;
    static PluginStatus own;  // held until the process ends
    own.set("100\\KWMailPlugin", true);
    std::string path =
        "/run/norvane/status/" + PluginStatus::mutexName("100_KWMailPlugin").substr(7);
    int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    struct flock hold {};
    hold.l_type = F_RDLCK;
    hold.l_len = 1;
    if (fd >= 0) ::fcntl(fd, F_OFD_SETLK, &hold);
    return own.isRunning("100\\KWMailPlugin") && own.isRunning("100\\Alpha");
  });
  EXPECT_TRUE(other.Ok());
  EXPECT_FALSE(root.isRunning("100\\KWMailPlugin"));
  root.set("100\\Alpha", false);
}

TEST(PluginStatusTest, WhatAnotherUserLeftInAnOpenStatusFolderNeitherFakesNorStallsRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a second user";
  const std::string home = nvtest::MakeTempDir("root-home");
  const std::string run = "/run/norvane", status = run + "/status";
  struct Case {
    const char* what;
    bool theirFolder;  // the other user made the status folder
    bool closedSince;  // the folders were closed again, their files kept
  } cases[] = {
      {"open folders", false, false},
      {"folders closed since", false, true},
      {"the other user's own status folder", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nvtest::PrivateMachine machine(home);
    if (!machine.Entered()) GTEST_SKIP() << "cannot make a private /run";
    // As an older installation left it: open to all, as long as no reboot.
    ASSERT_EQ(::mkdir(run.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(run.c_str(), 01777), 0);
    if (!c.theirFolder) {
      ASSERT_EQ(::mkdir(status.c_str(), 0755), 0);
      ASSERT_EQ(::chmod(status.c_str(), 01777), 0);
    }
    // A status file the other user holds, as a running plug-in's would be
    // held, and a FIFO under another plug-in's status name.
    nvtest::OtherUserProcess other([&] {
      if (!nvtest::DropCapabilities()) return false;
      if (c.theirFolder && ::mkdir(status.c_str(), 0777) != 0) return false;
      int fd = ::open((status + "/100_Held").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
      struct flock hold {};
      hold.l_type = F_RDLCK;
      hold.l_len = 1;
      return fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &hold) == 0 &&
             ::mkfifo((status + "/100_Fifo").c_str(), 0666) == 0;
    });
    ASSERT_TRUE(other.Ok());
    if (c.closedSince) {
      ASSERT_EQ(::chmod(run.c_str(), 0755), 0);
      ASSERT_EQ(::chmod(status.c_str(), 0755), 0);
    }

    PluginStatus& root = PluginStatus::instance();
    bool heldRuns = true, fifoRuns = true, ownRuns = false, ownEnded = true;
    int handle = -1;
    EXPECT_FALSE(nvtest::StuckOnAFifo({status + "/100_Fifo"}, [&] {
      heldRuns = root.isRunning("100\\Held");
      fifoRuns = root.isRunning("100\\Fifo");
      root.set("100\\Held", true);
      root.heldHandle("100\\Held", handle);
      ownRuns = root.isRunning("100\\Held");
      root.set("100\\Held", false);
      ownEnded = !root.isRunning("100\\Held");
      root.set("100\\Fifo", true);
      root.set("100\\Fifo", false);
    })) << "a FIFO another user left stalled root's call";
    EXPECT_FALSE(heldRuns) << "another user's file makes root see the plug-in running";
    EXPECT_FALSE(fifoRuns);
    EXPECT_GE(handle, 0);
    EXPECT_TRUE(ownRuns);
    EXPECT_TRUE(ownEnded);
    struct stat st {};
    ASSERT_EQ(::lstat(status.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
  }
}

// Root's host holds a plug-in's status; then another user, in a machine
// folder open to all again, makes an object folder holding what it could not
// remove itself. Root cannot look at any status any more: it answers
// unknown, never "not running", and the callback keeps plug-ins waiting.
TEST(PluginStatusTest, AStatusRootCannotLookAtIsUnknownNotNotRunning) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a second user";
  const std::string home = nvtest::MakeTempDir("root-home");
  nvtest::PrivateMachine machine(home);
  if (!machine.Entered()) GTEST_SKIP() << "cannot make a private /run";
  PluginStatus& root = PluginStatus::instance();
  root.set("100\\Alpha", true);
  ASSERT_EQ(root.state("100\\Alpha"), PluginStatus::State::Running);
  EXPECT_EQ(root.state("100\\Beta"), PluginStatus::State::NotRunning);
  // Open to all again, without its (empty) lock folder, and a folder of
  // root's that the other user can move, with one of root's only in it.
  ASSERT_EQ(::chmod("/run/norvane", 01777), 0);
  ASSERT_EQ(::rmdir("/run/norvane/lock"), 0);
  for (const char* folder : {"/run/shared", "/run/shared/moved", "/run/shared/moved/rootonly"}) {
    ASSERT_EQ(::mkdir(folder, 0700), 0);
    ASSERT_EQ(::chmod(folder, std::string(folder).find("rootonly") != std::string::npos ? 0755 : 0777), 0);
  }
  ASSERT_TRUE(nvtest::WriteFile("/run/shared/moved/rootonly/file", "root's"));
  nvtest::OtherUserProcess other([] {
    return nvtest::DropCapabilities() && ::mkdir("/run/norvane/lock", 0700) == 0 &&
           ::rename("/run/shared/moved", "/run/norvane/lock/moved") == 0;
  });
  ASSERT_TRUE(other.Ok());
  EXPECT_EQ(root.state("100\\Alpha"), PluginStatus::State::Unknown);
  EXPECT_EQ(root.state("100\\Beta"), PluginStatus::State::Unknown);
  EXPECT_FALSE(root.isRunning("100\\Alpha"));
  root.set("100\\Alpha", false);
}

// A plain user's host asks about a plug-in nobody runs. Without a machine
// folder, or with one only root writes, it is not running; with the machine
// folder open to all, what root's hosts hold there cannot be believed, so the
// answer is unknown, never "not running".
TEST(PluginStatusTest, APlainUsersHostCannotBelieveAMachineFolderOpenToAll) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a second user";
  const std::string home = nvtest::MakeTempDir("root-home");
  nvtest::PrivateMachine machine(home);
  if (!machine.Entered()) GTEST_SKIP() << "cannot make a private /run";
  // The plain user's own home, for its own runtime folder.
  const std::string theirs = "/run/theirs";
  ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  const struct {
    const char* kind;
    mode_t mode;  // of /run/norvane; 0: none
    PluginStatus::State state;
  } rows[] = {
      {"no machine folder", 0, PluginStatus::State::NotRunning},
      {"a machine folder only root writes", 0755, PluginStatus::State::NotRunning},
      {"a machine folder open to all", 01777, PluginStatus::State::Unknown},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.kind);
    if (row.mode != 0) {
      ASSERT_TRUE(::mkdir("/run/norvane", 0755) == 0 || errno == EEXIST);
      ASSERT_EQ(::chmod("/run/norvane", row.mode), 0);
    }
    nvtest::OtherUserProcess other([&] {
      ::setenv("HOME", theirs.c_str(), 1);
      return nvtest::DropCapabilities() && PluginStatus::instance().state("100\\Beta") == row.state;
    });
    EXPECT_TRUE(other.Ok());
  }
}

TEST_F(HosterAppTest, DependenciesStartFirstAndStopLast) {
  Seed(100, {{"RunA", kPluginLib, -1, {"100\\RunC"}},
             {"RunB", kPluginLib, 0, {}},
             {"RunC", kPluginLib, -1, {"100\\RunB", "100\\Elsewhere"}}});
  // A dependency on a plug-in of another host: published from here, as that
  // host would; it plays no part in the stop order.
  PluginStatus::instance().set("100\\Elsewhere", true);
  RunningHost host({"-app"});
  ASSERT_TRUE(host.initialized);
  ASSERT_TRUE(Running("100\\RunA"));
  auto events = Events();
  EXPECT_LT(IndexOf(events, "main 100\\RunB"), IndexOf(events, "init 100\\RunC"));
  EXPECT_LT(IndexOf(events, "main 100\\RunC"), IndexOf(events, "init 100\\RunA"));

  std::vector<Plugin*> order;
  host.app->getPluginsSortedByDependenciesForShutdown(order);
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0]->getName(), "RunA");
  EXPECT_EQ(order[1]->getName(), "RunC");
  EXPECT_EQ(order[2]->getName(), "RunB");

  char key[512] = "";
  host.app->hostCallbacks()->GetPluginKeyPath("100\\RunB", key, sizeof key);
  const std::string path = std::string(key);
  EXPECT_EQ(path, "Software\\Norvane\\KEL\\DLLHoster\\100\\Plugins\\P1");
  char tight[64];
  std::memset(tight, 'x', sizeof tight);
  host.app->hostCallbacks()->GetPluginKeyPath("100\\RunB", tight,
                                              static_cast<uint32_t>(path.size()));
  EXPECT_EQ(tight[0], 'x');  // one byte short: untouched

  host.app->runStopPluginsThread();
  host.app->runStopPluginsThread();  // already shutting down: returns at once
  EXPECT_EQ(host.finish(), 0);
  events = Events();
  EXPECT_LT(IndexOf(events, "stop 100\\RunA"), IndexOf(events, "stop 100\\RunC"));
  EXPECT_LT(IndexOf(events, "stop 100\\RunC"), IndexOf(events, "stop 100\\RunB"));
  EXPECT_FALSE(PluginStatus::instance().isRunning("100\\RunB"));
  PluginStatus::instance().set("100\\Elsewhere", false);
}

TEST_F(HosterAppTest, CycleStopsInRegistrationOrder) {
  Seed(100, {{"RunA", kPluginLib, -1, {"100\\RunB"}}, {"RunB", kPluginLib, -1, {"100\\RunA"}},
             {"RunC", kPluginLib, -1, {"100\\RunC"}}});
  CmdLineParser parser;
  ASSERT_TRUE(parser.parse({"-app"}));
  Win32Registry registry;
  HosterApp app(parser);
  ASSERT_TRUE(app.initPlugins(registry));
  std::vector<Plugin*> order;
  app.getPluginsSortedByDependenciesForShutdown(order);
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0]->getName(), "RunA");
  EXPECT_EQ(order[1]->getName(), "RunB");
  EXPECT_EQ(order[2]->getName(), "RunC");
}

TEST_F(HosterAppTest, FailingPluginsAreNotStartedAndOthersRun) {
  Seed(100, {{"FailInit", kPluginLib},
             {"BadTable", kPluginLib},
             {"NoEntry", "libnvtestnoentry.so"},
             {"Relative", "bin/libnvtestplugin.so"},
             {"Waiter", kPluginLib, -1, {"100\\NeverPublished"}},
             {"Finish", kPluginLib},
             {"OtherHost", kPluginLib, 3},
             {"TwiceRun", kPluginLib}});
  RunningHost host({"-app"});
  ASSERT_TRUE(host.initialized);
  EXPECT_EQ(host.app->getPluginsCount(), 7);  // OtherHost belongs to host 3
  ASSERT_TRUE(Running("100\\TwiceRun"));
  for (const char* name : {"Finish", "FailInit", "BadTable", "NoEntry", "Relative"})
    EXPECT_TRUE(nvtest::WaitFor([&] { return !host.app->getPluginByNameFromRegistry(name)->isRunning(); }))
        << name;
  EXPECT_TRUE(host.app->getPluginByNameFromRegistry("Waiter")->isRunning());
  EXPECT_EQ(host.app->initAndStartPlugin("TwiceRun"), 2);
  EXPECT_EQ(host.app->initAndStartPlugin("NotRegistered"), 1);

  auto events = Events();
  EXPECT_EQ(Count(events, "init 100\\FailInit"), 1);
  EXPECT_EQ(Count(events, "main 100\\FailInit"), 0);
  EXPECT_EQ(Count(events, "init 100\\BadTable"), 1);
  EXPECT_EQ(Count(events, "main 100\\BadTable"), 0);
  EXPECT_EQ(Count(events, "init 100\\Relative"), 0);  // never loaded from a relative path
  EXPECT_EQ(Count(events, "main 100\\Finish"), 1);
  EXPECT_EQ(Count(events, "init 100\\TwiceRun"), 1);
  EXPECT_EQ(Count(events, "main 100\\TwiceRun"), 2);

  // A plug-in stopped before it ever initialised refuses the stop.
  EXPECT_EQ(host.app->getPluginByNameFromRegistry("FailInit")->stop(), 1);
  host.app->stopPlugins(true);
  EXPECT_EQ(host.finish(), 0);
  events = Events();
  EXPECT_EQ(Count(events, "init 100\\Waiter"), 0);  // still waiting when the host stopped
  EXPECT_EQ(Count(events, "end 100\\TwiceRun"), 1);
}

// The real program: statuses seen from this process, exit codes as low bytes.
TEST(HosterProgram, StatusIsSeenOutsideAndGoneWithTheHost) {
  Seed(300, {{"RunOutside", "libnvtestplugin.so"}});
  plat::Process host = nvtest::StartProgram(kBin + "/nvhoster32", {"-app", "-pointappfamily:300"});
  ASSERT_TRUE(host.IsValid());
  ASSERT_TRUE(Running("300\\RunOutside"));
  ASSERT_EQ(host.Signal(SIGKILL), plat::kSuccess);
  int code = 0;
  ASSERT_EQ(host.Wait(20000, &code), plat::kSuccess);
  EXPECT_FALSE(PluginStatus::instance().isRunning("300\\RunOutside"));
}

// A root host whose plug-in status cannot be made, because another user's
// object folder that root may not clear blocks the machine folder: it says so
// once when it starts, naming the folder, whose it is and what to do.
TEST(HosterProgram, StatusObjectsItCannotMakeAreSaidOnceAtTheStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a second user";
  const std::string home = nvtest::MakeTempDir("root-home");
  nvtest::PrivateMachine machine(home);
  if (!machine.Entered()) GTEST_SKIP() << "cannot make a private /run";
  // The machine's state folders, empty and this test's alone.
  ASSERT_EQ(::mount("tmpfs", "/var/lib", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755"), 0);
  const nvtest::BlockedMachineEntry blocked("status");
  ASSERT_TRUE(blocked.Ok());
  std::string err;
  EXPECT_EQ(nvtest::RunProgramStderr(kBin + "/nvhoster32", {"-app", "-pointappfamily:400"}, &err),
            666 & 0xFF);
  const std::string said =
      "nvhoster32: plug-in status unavailable: the machine runtime folder's entry "
      "/run/norvane/status, of nobody (uid 65534), holds what root may not remove: make "
      "/run/norvane/status root's, or remove it\n";
  EXPECT_EQ(err.rfind(said, 0), 0u) << err;
  EXPECT_EQ(err.find("plug-in status", said.size()), std::string::npos) << err;
}

// A plain user's host whose runtime folder is not its own (the machine folder
// is root's) prepares its registered plug-in and cannot open its control pump:
// the line says that, and why, not that nothing is registered.
TEST(HosterProgram, AControlPumpThatCannotStartIsToldFromNoPlugIn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a second user";
  Seed(600, {{"Prepared", kPluginLib}});
  ASSERT_EQ(::chmod(nvtest::PlatRoot().c_str(), 0755), 0);
  std::string err;
  EXPECT_EQ(nvtest::RunProgramStderr("/usr/bin/setpriv",
                                     {"--reuid=nobody", "--regid=nogroup", "--clear-groups", kBin + "/nvhoster32",
                                      "-app", "-pointappfamily:600"},
                                     &err),
            666 & 0xFF);
  EXPECT_NE(err.find("\nnvhoster32: the control pump \""), std::string::npos) << err;
  EXPECT_NE(err.find("\" of family 600 could not start: "), std::string::npos) << err;
  EXPECT_NE(err.find(nvtest::PlatRoot() + "/run"), std::string::npos) << err;  // the folder, named
  EXPECT_EQ(err.find("none registered"), std::string::npos) << err;
  // With nothing registered, that is what it says.
  EXPECT_EQ(nvtest::RunProgramStderr("/usr/bin/setpriv",
                                     {"--reuid=nobody", "--regid=nogroup", "--clear-groups", kBin + "/nvhoster32",
                                      "-app", "-pointappfamily:601"},
                                     &err),
            666 & 0xFF);
  EXPECT_NE(err.find("no plug-in of family 601 could be prepared (none registered"), std::string::npos) << err;
  EXPECT_EQ(err.find("control pump"), std::string::npos) << err;
}

TEST(HosterProgram, ExitCodes) {
  Seed(100, {{"RunX", kPluginLib, 5}, {"RunY", kPluginLib, 5}});
  const std::string host = kBin + "/nvhoster32";
  EXPECT_EQ(nvtest::RunProgram(host, {"-app"}), 666 & 0xFF);  // both for another host id
  EXPECT_EQ(nvtest::RunProgram(host, {"-app", "-pointappfamily:400"}), 666 & 0xFF);  // no key at all
  EXPECT_EQ(nvtest::RunProgram(host, {"-app", "-hosterid:5x"}), 333 & 0xFF);
  EXPECT_EQ(nvtest::RunProgram(host, {"-app", "-plugin:\"open"}), 333 & 0xFF);
}

}  // namespace

// A family whose plug-ins are registered but do not load ends as its run
// ends, with 0 once none runs; a person at a shell reads, for each plug-in
// that did not load, one line naming it, its family and why. The registry's
// names show their control characters escaped: none ends the line or drives
// the terminal.
TEST(HosterProgram, APlugInThatDoesNotLoadIsNamedWithWhy) {
  const std::string logs = nvtest::PlatRoot() + "/ProgramData/Norvane/Logs/KEL/";
  struct Case {
    Reg plugin;
    std::string why;  // empty: it loads, and nothing is said
    std::string shown = "";  // the name as the line shows it, when not as registered
  } cases[] = {
      {{"Missing", "libNoSuchPlugin.so"},
       kBin + "/libNoSuchPlugin.so: cannot open shared object file: No such file or directory"},
      {{"Relative", "bin/libnvtestplugin.so"}, "\"bin/libnvtestplugin.so\" is neither a full path nor a bare file name"},
      {{"NoEntry", "libnvtestnoentry.so"},
       kBin + "/libnvtestnoentry.so is not a plug-in of this host (it has no initialise entry)"},
      {{"FailInit", kPluginLib}, "it refused to start (its initialisation answered 42)"},
      {{"Finish", kPluginLib}, ""},
      {{"bad\x1b[7mx\xc2\x9b", "libbad\x1b[7mx.so"},
       kBin + "/libbad\\033[7mx.so: cannot open shared object file: No such file or directory",
       "bad\\033[7mx\\302\\233"},
  };
  int family = 500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin.name);
    ++family;
    Seed(family, {c.plugin});
    std::string err;
    EXPECT_EQ(nvtest::RunProgramStderr(kBin + "/nvhoster32", {"-app", "-pointappfamily:" + std::to_string(family)}, &err),
              0);
    if (c.why.empty()) {
      EXPECT_EQ(err, "");
      continue;
    }
    const std::string head = "nvhoster32: the plug-in \"" + (c.shown.empty() ? c.plugin.name : c.shown) +
                             "\" of family " + std::to_string(family) +
                             " did not load: " + c.why;
    EXPECT_EQ(err.rfind(head, 0), 0u) << err;
    EXPECT_NE(err.find("; log: " + logs + "Hoster_" + std::to_string(family) + ".log\n"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}
