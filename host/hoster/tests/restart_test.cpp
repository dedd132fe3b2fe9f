// Restarts after a crash: the launcher's arguments for each count and tick,
// and a real crash restarted through the launcher.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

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

}  // namespace
