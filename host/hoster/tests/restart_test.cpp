// Restarts after a crash: the launcher's arguments for each count and tick,
// and a real crash restarted through the launcher.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/delayload/DelayLoadResolver.h"
#include "foundation/hosterapi/KELDLLHosterAPI.h"
#include "foundation/kelipc/KELIPC.h"
#include "host/hoster/CmdLineParser.h"
#include "host/hoster/HosterApp.h"
#include "host/hoster/HosterCrashHandler.h"
#include "host/hoster/HosterLog.h"
#include "host/hoster/PluginStatus.h"
#include "host/hoster/RestartPolicy.h"
#include "host/hoster/Win32Registry.h"
#include "platform/NamedEvent.h"
#include "platform/Registry.h"
#include "platform/Session.h"
#include "platform/SystemInfo.h"
#include "test/support/ProcessSupport.h"
#include "test/support/StrayProcessGuard.h"
#include "test/support/TestSupport.h"

namespace {

const std::string kBin = NV_BIN_DIR;

RestartPlan Plan(int restarts, uint32_t time) {
  RestartPlan p;
  p.launcherPath = "L";
  p.ownPath = "E";
  p.ownArguments = OwnArgumentsWithoutRestarts(
      "-app -pointappfamily:100 -hosterid:0 -restarts:" + std::to_string(restarts) +
      " -restarttime:" + std::to_string(time));
  p.restarts = restarts;
  p.restartTime = time;
  p.pid = 1234;
  return p;
}

TEST(RestartPolicyTest, CountsWithinTheWindowAndAfterIt) {
  struct Case {
    int restarts;
    uint32_t time, now, maximum;
    int expected;
  };
  const Case cases[] = {
      {0, 0, 9000, 3, 1},              // first crash
      {2, 5000, 9000, 3, 3},           // within the window
      {3, 5000, 9000, 3, 0},           // limit reached: no restart
      {3, 5000, 5000 + 301000, 3, 1},  // later than the window: counts from 1
      {3, 5000, 5000 + 300999, 3, 0},  // 300 s are still inside
      {2, 4294967000u, 1000, 3, 3},    // the tick wrapped: 1295 ms
      {1, 0, 1000, 1, 0},              // one restart allowed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.restarts << " " << c.time << " " << c.now);
    RestartPlan p = Plan(c.restarts, c.time);
    p.maximumRestarts = c.maximum;
    EXPECT_EQ(NextRestartCount(p, c.now), c.expected);
  }
  RestartPlan forked = Plan(0, 0);
  forked.forkedHost = true;
  EXPECT_EQ(NextRestartCount(forked, 10), 0);
}

TEST(RestartPolicyTest, LauncherArguments) {
  RestartPlan p = Plan(2, 5000);
  EXPECT_EQ(p.ownArguments, "-app -pointappfamily:100 -hosterid:0");
  EXPECT_EQ(CrashLauncherArguments(p, 9000),
            (std::vector<std::string>{
                "L", "/p\"-app -pointappfamily:100 -hosterid:0 -restarts:3 -restartTime:9000\"",
                "/wp1234", "/la\"E\""}));
  p.service = true;
  EXPECT_EQ(CrashLauncherArguments(p, 9000).back(), "/lsnvhoster");
  EXPECT_TRUE(CrashLauncherArguments(Plan(3, 5000), 9000).empty());
  EXPECT_EQ(EventLauncherArguments(Plan(0, 0)),
            (std::vector<std::string>{"L", "/p\"-app -pointappfamily:100 -hosterid:0\"",
                                      "/weGlobal\\RestartKELHosters", "/la\"E\""}));
}

std::string CommandLineOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  for (char& c : text)
    if (c == '\0') c = ' ';
  return text;
}

// Whether the plug-in runs, waiting for it a while.
bool Running(const std::string& id) {
  return nvtest::WaitFor([&] { return PluginStatus::instance().isRunning(id); });
}

// Whether a host that is not this process's child has ended, waiting for it a while.
bool Gone(pid_t pid) {
  return nvtest::WaitFor([&] {
    return ::kill(pid, 0) != 0 || CommandLineOf(pid).find("nvhoster32") == std::string::npos;
  });
}

TEST(CrashRestart, ACrashedHostIsRestartedByTheLauncher) {
  std::string reg =
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\KEL]\n\"KELLauncherPath\"=\"" +
      kBin + "/nvlauncher\"\n\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\KEL\\DLLHoster\\100\\Plugins\\C]\n"
      "\"Name\"=\"CrashOnce\"\n\"DllName\"=\"libnvtestplugin.so\"\n\n";
  std::string file = nvtest::MakeTempDir("reg") + "/p.reg";
  std::ofstream(file) << reg;
  ASSERT_EQ(nvtest::RunProgram(kBin + "/plat-reg", {"import", file}), 0);

  plat::Process first = nvtest::StartProgram(kBin + "/nvhoster32", {"-app"});
  ASSERT_TRUE(first.IsValid());
  int code = 0;
  ASSERT_EQ(first.Wait(20000, &code), plat::kSuccess);
  EXPECT_NE(code, 0);
  // The dump of the crash lies in the log folder.
  std::string logFolder = HosterLog::resolveFolder();
  EXPECT_EQ(::access(HosterCrashHandler::dumpPath(logFolder).c_str(), F_OK), 0);

  // The restarted host runs the plug-in and carries its count.
  ASSERT_TRUE(Running("100\\CrashOnce"));
  plat::RegKey key;
  ASSERT_EQ(plat::RegKey::Create(plat::RegRoot::LocalMachine, DelayLoadResolver::KeyPath(100),
                                 plat::kKeyAllAccess, key),
            plat::kSuccess);
  std::string ipc = kBin + "/libKELIPC.so";
  key.SetValue("libKELIPC.so", plat::kRegSz, ipc.c_str(), ipc.size() + 1);
  ASSERT_EQ(DelayLoadResolver::Bind(100, KELIPCDelayLoadInitialize, nullptr), 0);
  uint32_t session = 0;
  ASSERT_TRUE(plat::ProcessSessionId(session));
  std::string admin = kelhoster::PumpName(true, 100, 0, session);
  ASSERT_TRUE(nvtest::WaitFor([&] { return KELIPCIsMessagePumpRunning(admin.c_str()) != 0; }));
  KELIPCMessage m = nullptr;
  ASSERT_EQ(KELIPCCreateMessage(&m), 0);
  const uint8_t stopOnly[4] = {0, 0, 0, 0};
  ASSERT_EQ(KELIPCSendMessage(admin.c_str(), 3, stopOnly, 4, m), 0);
  ASSERT_EQ(KELIPCMessageGetResponseDataSize(m), 4u);
  pid_t second = 0;
  std::memcpy(&second, KELIPCMessageGetResponseData(m), 4);
  KELIPCDeleteMessage(m);
  EXPECT_NE(second, first.Pid());
  EXPECT_NE(CommandLineOf(second).find("-app -restarts:1 -restartTime:"), std::string::npos)
      << CommandLineOf(second);
  // Not this process's child: wait for it to go.
  EXPECT_TRUE(Gone(second));
}

std::vector<std::string> ArgumentsOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> out;
  for (std::string a; std::getline(in, a, '\0');) out.push_back(a);
  return out;
}

void BindIpc() {
  plat::RegKey key;
  ASSERT_EQ(plat::RegKey::Create(plat::RegRoot::LocalMachine, DelayLoadResolver::KeyPath(100),
                                 plat::kKeyAllAccess, key),
            plat::kSuccess);
  std::string ipc = kBin + "/libKELIPC.so";
  key.SetValue("libKELIPC.so", plat::kRegSz, ipc.c_str(), ipc.size() + 1);
  ASSERT_EQ(DelayLoadResolver::Bind(100, KELIPCDelayLoadInitialize, nullptr), 0);
}

int SendStopHost(const std::string& pump) {
  KELIPCMessage m = nullptr;
  EXPECT_EQ(KELIPCCreateMessage(&m), 0);
  const uint8_t stopOnly[4] = {0, 0, 0, 0};
  int sent = KELIPCSendMessage(pump.c_str(), 3, stopOnly, 4, m);
  int result = sent == 0 ? KELIPCMessageGetResult(m) : -sent;
  KELIPCDeleteMessage(m);
  return result;
}

// A host at its restart limit runs each plug-in in a forked host of its own.
TEST(ForkedHosts, ForkingModeRunsEachPluginInAChild) {
  std::string reg =
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\KEL\\DLLHoster\\100\\Plugins\\F]\n"
      "\"Name\"=\"RunF\"\n\"DllName\"=\"libnvtestplugin.so\"\n\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\KEL\\DLLHoster\\100\\Plugins\\S]\n"
      "\"Name\"=\"StubbornS\"\n\"DllName\"=\"libnvtestplugin.so\"\n\n";
  std::string file = nvtest::MakeTempDir("reg") + "/p.reg";
  std::ofstream(file) << reg;
  ASSERT_EQ(nvtest::RunProgram(kBin + "/plat-reg", {"import", file}), 0);
  BindIpc();
  ::setenv("NV_HOSTER_FORK_STOP_TIMEOUT_MS", "300", 1);
  plat::Process parent = nvtest::StartProgram(kBin + "/nvhoster32", {"-app", "-restarts:3"});
  ::unsetenv("NV_HOSTER_FORK_STOP_TIMEOUT_MS");
  ASSERT_TRUE(parent.IsValid());
  uint32_t session = 0;
  ASSERT_TRUE(plat::ProcessSessionId(session));
  const std::string childPump = kelhoster::PumpName(false, 100, 0, session, "RunF");
  ASSERT_TRUE(nvtest::WaitFor([&] {
    return PluginStatus::instance().isRunning("100\\RunF") &&
           PluginStatus::instance().isRunning("100\\StubbornS") &&
           KELIPCIsMessagePumpRunning(childPump.c_str());
  }));
  EXPECT_EQ(childPump.substr(childPump.size() - 5), "_RunF");

  // The children and their arguments.
  // Each plug-in thread starts its child: look through every thread's children.
  std::vector<std::vector<std::string>> childArgs;
  const std::string tasks = "/proc/" + std::to_string(parent.Pid()) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    std::ifstream children(task.path() / "children");
    for (pid_t pid; children >> pid;) childArgs.push_back(ArgumentsOf(pid));
  }
  EXPECT_EQ(childArgs.size(), 2u);
  childArgs.resize(2);
  const std::vector<std::string> expected = {ArgumentsOf(parent.Pid())[0], "-hostForkedPlugin",
                                             "-app", "-PointAppFamily:100", "-HosterID:0",
                                             "-plugin:RunF"};
  EXPECT_TRUE(childArgs[0] == expected || childArgs[1] == expected);

  // Only its parent host may stop a forked host on its normal pump.
  EXPECT_EQ(SendStopHost(childPump), 3);

  // Stopping the parent stops RunF's host; StubbornS's host ignores it and is ended.
  EXPECT_EQ(SendStopHost(kelhoster::PumpName(true, 100, 0, session)), 0);
  int code = -1;
  ASSERT_EQ(parent.Wait(30000, &code), plat::kSuccess);
  EXPECT_EQ(code, 0);
  std::ifstream events(nvtest::PlatRoot() + "/plugin-events");
  std::stringstream all;
  all << events.rdbuf();
  EXPECT_NE(all.str().find("end 100\\RunF"), std::string::npos);
  EXPECT_NE(all.str().find("stop 100\\StubbornS"), std::string::npos);
  EXPECT_EQ(all.str().find("end 100\\StubbornS"), std::string::npos);
  EXPECT_FALSE(PluginStatus::instance().isRunning("100\\StubbornS"));
  EXPECT_FALSE(PluginStatus::instance().isRunning("100\\RunF"));
}


void Import(const std::string& text) {
  std::string file = nvtest::MakeTempDir("reg") + "/p.reg";
  std::ofstream(file) << "Windows Registry Editor Version 5.00\n\n" << text;
  ASSERT_EQ(nvtest::RunProgram(kBin + "/plat-reg", {"import", file}), 0);
}

std::string LauncherAndPlugin(const std::string& launcher, const std::string& name) {
  return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\KEL]\n\"KELLauncherPath\"=\"" + launcher +
         "\"\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\KEL\\DLLHoster\\100\\Plugins\\P]\n"
         "\"Name\"=\"" + name + "\"\n\"DllName\"=\"libnvtestplugin.so\"\n\n";
}

std::string AdminPump() {
  uint32_t session = 0;
  EXPECT_TRUE(plat::ProcessSessionId(session));
  return kelhoster::PumpName(true, 100, 0, session);
}

// Stop-host on the admin pump; the pid of the host that answered.
pid_t StopHost(uint8_t restart) {
  const std::string admin = AdminPump();
  if (!nvtest::WaitFor([&] { return KELIPCIsMessagePumpRunning(admin.c_str()) != 0; })) {
    ADD_FAILURE() << "no host answers on " << admin;
    return 0;
  }
  KELIPCMessage m = nullptr;
  EXPECT_EQ(KELIPCCreateMessage(&m), 0);
  const uint8_t payload[4] = {restart, 0, 0, 0};
  pid_t pid = 0;
  if (KELIPCSendMessage(admin.c_str(), 3, payload, 4, m) == 0 &&
      KELIPCMessageGetResponseDataSize(m) == 4)
    std::memcpy(&pid, KELIPCMessageGetResponseData(m), 4);
  KELIPCDeleteMessage(m);
  return pid;
}


std::string HostLog() { return nvtest::ReadFile(HosterLog::resolveFolder() + "Hoster.log"); }

// Nothing registers the recovery callback here; called directly it dumps and
// has the launcher restart the host with the next count, once.
TEST(CrashRestart, RecoveryCallbackDumpsAndRestartsOnce) {
  const std::string folder = nvtest::MakeTempDir("launcher");
  const std::string launcher = folder + "/launcher";
  ASSERT_TRUE(nvtest::WriteFile(launcher,
                                "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"$0.new\"\n"
                                "mv \"$0.new\" \"$0.args\"\n"));
  ::chmod(launcher.c_str(), 0755);
  Import("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\KEL]\n\"KELLauncherPath\"=\"" + launcher +
         "\"\n\n");
  HosterLog::instance().open(L"Hoster", true);
  ASSERT_TRUE(HosterCrashHandler::install());
  const uint32_t now = plat::SystemInfo::TickCount();
  CmdLineParser parser;
  ASSERT_TRUE(parser.parse({"-app", "-restarts:1", "-restarttime:" + std::to_string(now)}));
  {
    HosterApp app(parser);
    Win32Registry registry;
    // No plug-in to host: init fails after preparing what a crash needs.
    EXPECT_FALSE(app.init(registry));
    gRestartOnCrash = true;
    EXPECT_EQ(HosterApplicationRecoveryCallback(nullptr), 0);
    EXPECT_EQ(::access(HosterCrashHandler::dumpPath(HosterLog::resolveFolder()).c_str(), F_OK), 0);
    ASSERT_TRUE(nvtest::WaitForFile(launcher + ".args", 20000));
    std::vector<std::string> args;
    std::istringstream lines(nvtest::ReadFile(launcher + ".args"));
    for (std::string a; std::getline(lines, a);) args.push_back(a);
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[0].rfind("/p\"-app -restarts:2 -restartTime:", 0), 0u) << args[0];
    EXPECT_EQ(args[1], "/wp" + std::to_string(::getpid()));
    EXPECT_EQ(args[2], "/la\"" + app.getOwnPath() + "\"");
    // A second call finds the restart used up.
    EXPECT_EQ(HosterApplicationRecoveryCallback(nullptr), 0);
  }
  HosterCrashHandler::remove();
  const std::string log = HostLog();
  HosterLog::instance().end();
  EXPECT_NE(log.find("Failure: HosterApplicationRecoveryCallback detected crash!"), std::string::npos);
  EXPECT_NE(log.find("HosterApplicationRecoveryCallback done dumping"), std::string::npos);
  EXPECT_NE(log.find("HosterOnCrashRestarter: restartHoster finished"), std::string::npos);
  EXPECT_NE(log.find("HosterOnCrashRestarter: restarter disabled..."), std::string::npos);
  EXPECT_NE(log.find("HosterApplicationRecoveryCallback finished..."), std::string::npos);
}

// Stop-host with 1 leaves a launcher waiting for the restart event; setting it
// starts the host again with its own arguments.
TEST(CrashRestart, EventRestarterStartsTheHostAgain) {
  Import(LauncherAndPlugin(kBin + "/nvlauncher", "RunE"));
  // The launcher waits only while the product is installed.
  Import("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\KEL\\LOOM]\n\n");
  BindIpc();
  plat::NamedEvent restart;
  ASSERT_EQ(restart.Create("Global\\RestartKELHosters", true, false), plat::kSuccess);
  plat::Process first = nvtest::StartProgram(kBin + "/nvhoster32", {"-app", "-hosterid:0"});
  ASSERT_TRUE(first.IsValid());
  ASSERT_TRUE(Running("100\\RunE"));
  EXPECT_EQ(StopHost(1), first.Pid());
  int code = -1;
  ASSERT_EQ(first.Wait(20000, &code), plat::kSuccess);
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(PluginStatus::instance().isRunning("100\\RunE"));
  ASSERT_EQ(restart.Set(), plat::kSuccess);
  ASSERT_TRUE(Running("100\\RunE"));
  pid_t second = StopHost(0);
  ASSERT_GT(second, 0);
  EXPECT_NE(second, first.Pid());
  EXPECT_EQ(ArgumentsOf(second), (std::vector<std::string>{ArgumentsOf(second)[0], "-app",
                                                            "-hosterid:0"}));
  EXPECT_TRUE(Gone(second));
}

// A crash in a forked host restarts nothing: the child never starts the
// launcher, and the parent ends when its last plug-in has.
TEST(ForkedHosts, ACrashedChildIsNotRestarted) {
  Import(LauncherAndPlugin(kBin + "/nvlauncher", "CrashF"));
  plat::Process parent = nvtest::StartProgram(kBin + "/nvhoster32", {"-app", "-restarts:3"});
  ASSERT_TRUE(parent.IsValid());
  int code = -1;
  ASSERT_EQ(parent.Wait(30000, &code), plat::kSuccess);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(nvtest::KillProcessesUnderPlatRoot(), 0);  // no launcher, no new host
  const std::string log = HostLog();
  EXPECT_NE(log.find("Enable plugins forking mode! Restarts count: 3 but allowed only 3"),
            std::string::npos);
  EXPECT_NE(log.find("Stop restarting hoster because it was forked already"), std::string::npos)
      << log;
}

// The restart window across the tick count's wrap, in real processes: a host
// restarted at 4294967000 that crashes just after the wrap is within the
// window, so its count goes on (3) rather than starting again.
TEST(CrashRestart, TickCountWrapKeepsCounting) {
  Import(LauncherAndPlugin(kBin + "/nvlauncher", "CrashOnceW"));
  BindIpc();
  const uint64_t now = plat::SystemInfo::TickCount();  // this process has no offset
  const uint64_t offset = (uint64_t{1} << 32) - now + 500;
  ::setenv("PLAT_TICK_OFFSET", std::to_string(offset).c_str(), 1);
  plat::Process first = nvtest::StartProgram(
      kBin + "/nvhoster32", {"-app", "-restarts:2", "-restarttime:4294967000"});
  ::unsetenv("PLAT_TICK_OFFSET");
  ASSERT_TRUE(first.IsValid());
  int code = 0;
  ASSERT_EQ(first.Wait(20000, &code), plat::kSuccess);
  EXPECT_NE(code, 0);
  ASSERT_TRUE(Running("100\\CrashOnceW"));
  pid_t second = StopHost(0);
  ASSERT_GT(second, 0);
  EXPECT_NE(CommandLineOf(second).find("-app -restarts:3 -restartTime:"), std::string::npos)
      << CommandLineOf(second);
  EXPECT_TRUE(Gone(second));
}

// "HookEnabled": a thread cancel in the host becomes a breakpoint and a dump;
// without it the cancel just works.
TEST(HosterProgram, HookEnabledTrapsThreadCancel) {
  Import("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\KEL\\DLLHoster\\100\\Plugins\\C]\n"
         "\"Name\"=\"CancelT\"\n\"DllName\"=\"libnvtestplugin.so\"\n\n");
  BindIpc();
  plat::Process plain = nvtest::StartProgram(kBin + "/nvhoster32", {"-app"});
  ASSERT_TRUE(plain.IsValid());
  ASSERT_TRUE(Running("100\\CancelT"));
  EXPECT_EQ(StopHost(0), plain.Pid());
  int code = -1;
  ASSERT_EQ(plain.Wait(20000, &code), plat::kSuccess);
  EXPECT_EQ(code, 0);
  const std::string events = nvtest::PlatRoot() + "/plugin-events";
  EXPECT_NE(nvtest::ReadFile(events).find("cancelled 100\\CancelT"), std::string::npos);

  Import("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\KEL\\DLLHoster]\n\"HookEnabled\"=dword:00000001\n\n");
  ::unlink(events.c_str());
  plat::Process trapped = nvtest::StartProgram(kBin + "/nvhoster32", {"-app"});
  ASSERT_TRUE(trapped.IsValid());
  ASSERT_EQ(trapped.Wait(20000, &code), plat::kSuccess);
  EXPECT_NE(code, 0);
  EXPECT_EQ(nvtest::ReadFile(events).find("cancelled"), std::string::npos);
  const std::string dump = nvtest::ReadFile(HosterCrashHandler::dumpPath(HosterLog::resolveFolder()));
  EXPECT_NE(dump.find("exception: 0x80000003"), std::string::npos) << dump;
}

}  // namespace
