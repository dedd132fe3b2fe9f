// Restarts after a crash: the launcher's arguments for each count and tick,
// and a real crash restarted through the launcher.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/hosterapi/KELDLLHosterAPI.h"
#include "foundation/kelipc/KELIPC.h"
#include "host/delayload/DelayLoadResolver.h"
#include "host/hoster/HosterCrashHandler.h"
#include "host/hoster/HosterLog.h"
#include "host/hoster/PluginStatus.h"
#include "host/hoster/RestartPolicy.h"
#include "platform/Registry.h"
#include "platform/Session.h"
#include "test/support/ProcessSupport.h"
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
  while (!PluginStatus::instance().isRunning("100\\CrashOnce")) ::usleep(5000);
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
  while (!KELIPCIsMessagePumpRunning(admin.c_str())) ::usleep(5000);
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
  // Not this process's child: wait for it to go, bounded by the suite's limit.
  while (::kill(second, 0) == 0 && CommandLineOf(second).find("nvhoster32") != std::string::npos)
    ::usleep(5000);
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
  while (!PluginStatus::instance().isRunning("100\\RunF") ||
         !PluginStatus::instance().isRunning("100\\StubbornS") ||
         !KELIPCIsMessagePumpRunning(childPump.c_str()))
    ::usleep(5000);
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

}  // namespace
