// A running host obeys control messages from another process: both pumps,
// each type's result, the host control library and the one-shot commands.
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
#include "host/hoster/PluginStatus.h"
#include "platform/Registry.h"
#include "platform/Service.h"
#include "platform/Session.h"
#include "platform/Window.h"
#include "test/support/ProcessSupport.h"
#include "test/support/StrayProcessGuard.h"
#include "test/support/TestSupport.h"

namespace {

const std::string kBin = NV_BIN_DIR;
const std::string kHost = kBin + "/nvhoster32";

void Import(const std::string& text) {
  std::string file = nvtest::MakeTempDir("reg") + "/p.reg";
  std::ofstream(file) << "Windows Registry Editor Version 5.00\n\n" << text;
  ASSERT_EQ(nvtest::RunProgram(kBin + "/plat-reg", {"import", file}), 0);
}

void Register(const std::string& key, const std::string& name, const std::string& dll) {
  Import("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\KEL\\DLLHoster\\100\\Plugins\\" + key +
         "]\n\"Name\"=\"" + name + "\"\n\"DllName\"=\"" + dll + "\"\n\n");
}

// Whether the plug-in runs, waiting for it a while.
bool Running(const std::string& id) {
  return nvtest::WaitFor([&] { return PluginStatus::instance().isRunning(id); });
}

bool Mapped(pid_t pid, const std::string& lib) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::stringstream all;
  all << maps.rdbuf();
  return all.str().find(lib) != std::string::npos;
}

struct Reply {
  int result;
  std::vector<uint8_t> data;
};

Reply Send(const std::string& pump, int type, const void* data, unsigned size) {
  KELIPCMessage m = nullptr;
  EXPECT_EQ(KELIPCCreateMessage(&m), 0);
  Reply r{-1, {}};
  int sent = KELIPCSendMessage(pump.c_str(), type, data, size, m);
  EXPECT_EQ(sent, 0) << pump;
  if (sent == 0) {
    r.result = KELIPCMessageGetResult(m);
    auto* b = static_cast<const uint8_t*>(KELIPCMessageGetResponseData(m));
    if (b) r.data.assign(b, b + KELIPCMessageGetResponseDataSize(m));
  }
  KELIPCDeleteMessage(m);
  return r;
}

class ControlTest : public testing::Test {
 protected:
  void SetUp() override {
    plat::RegKey key;
    ASSERT_EQ(plat::RegKey::Create(plat::RegRoot::LocalMachine, DelayLoadResolver::KeyPath(100),
                                   plat::kKeyAllAccess, key),
              plat::kSuccess);
    for (std::string lib : {"libKELIPC.so", "libKELDLLHosterAPI.so"}) {
      std::string path = kBin + "/" + lib;
      key.SetValue(lib, plat::kRegSz, path.c_str(), path.size() + 1);
    }
    ASSERT_EQ(DelayLoadResolver::Bind(100, KELIPCDelayLoadInitialize, nullptr), 0);
    ASSERT_EQ(DelayLoadResolver::Bind(100, KELHosterDelayLoadStub, nullptr), 0);
    ASSERT_TRUE(plat::ProcessSessionId(session));
  }
  std::string Pump(bool admin) { return kelhoster::PumpName(admin, 100, 0, session); }
  uint32_t session = 0;
};

TEST_F(ControlTest, MessagesOnBothPumpsAndOneShotCommands) {
  Register("A", "RunA", "libnvtestplugin.so");
  plat::Process host = nvtest::StartProgram(kHost, {"-app"});
  ASSERT_TRUE(host.IsValid());
  ASSERT_TRUE(Running("100\\RunA"));
  ASSERT_TRUE(nvtest::WaitFor([&] { return KELIPCIsMessagePumpRunning(Pump(true).c_str()) != 0; }));

  char stopNope[256] = "Nope";
  char stop255[255] = "RunA";
  char stop257[257] = "RunA";
  const char ping = 1;
  struct Case {
    bool admin;
    int type;
    const void* data;
    unsigned size;
    int expected;
  };
  const Case cases[] = {
      {false, 1, nullptr, 0, 666}, {false, 1, &ping, 1, 0},       {true, 1, &ping, 1, 0},
      {false, 9, &ping, 1, 0},     {true, 9, &ping, 1, 0},        {false, 3, &ping, 1, 3},
      {false, 4, stopNope, 256, 1}, {true, 4, stop255, 255, 1},   {true, 4, stop257, 257, 1},
      {true, 4, stopNope, 256, 2}, {false, 2, "RunA", 5, 2},      {true, 2, "Nope", 5, 1},
      // The last byte is the terminator, whatever it holds.
      {false, 2, "RunAx", 5, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.admin ? "admin " : "normal ") << c.type << " size "
                                    << c.size);
    EXPECT_EQ(Send(Pump(c.admin), c.type, c.data, c.size).result, c.expected);
  }

  // A plug-in registered after the host started, from its own library copy.
  Register("Late", "RunLate", "libnvtestplugin2.so");
  EXPECT_EQ(KELHosterStartPlugin(100, static_cast<int>(session), "RunLate"), 0);
  ASSERT_TRUE(Running("100\\RunLate"));
  EXPECT_TRUE(Mapped(host.Pid(), "libnvtestplugin2.so"));
  EXPECT_EQ(KELHosterStopAndUnloadPlugin(100, 0, "RunLate"), 0);
  EXPECT_FALSE(Mapped(host.Pid(), "libnvtestplugin2.so"));
  EXPECT_FALSE(PluginStatus::instance().isRunning("100\\RunLate"));

  // The same through the program's one-shot commands.
  EXPECT_EQ(nvtest::RunProgram(kHost, {"-ispluginrunning"}), 0);
  EXPECT_EQ(nvtest::RunProgram(kHost, {"-ispluginrunning", "-hosterid:4"}), KEL_HOSTER_NO_HOST);
  EXPECT_EQ(nvtest::RunProgram(kHost, {"-startplugin"}), 100);
  EXPECT_EQ(nvtest::RunProgram(kHost, {"-startplugin", "-plugin:RunLate"}), 0);
  ASSERT_TRUE(Running("100\\RunLate"));
  EXPECT_EQ(nvtest::RunProgram(kHost, {"-startplugin", "-plugin:RunLate"}), 2);
  EXPECT_EQ(nvtest::RunProgram(kHost, {"-stopplugin", "-plugin:RunLate"}), 0);
  EXPECT_EQ(nvtest::RunProgram(kHost, {"-stopplugin", "-plugin:Nope"}), 2);

  // Stop-host on the admin pump answers with the host's process id.
  const uint8_t stopOnly[4] = {0, 0, 0, 0};
  Reply r = Send(Pump(true), 3, stopOnly, 4);
  EXPECT_EQ(r.result, 0);
  ASSERT_EQ(r.data.size(), 4u);
  int32_t pid = r.data[0] | (r.data[1] << 8) | (r.data[2] << 16) | (r.data[3] << 24);
  EXPECT_EQ(pid, host.Pid());
  int code = -1;
  ASSERT_EQ(host.Wait(20000, &code), plat::kSuccess);
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(PluginStatus::instance().isRunning("100\\RunA"));
}

TEST_F(ControlTest, StartCommandNeedsBothLibraries) {
  // The IPC library binds, the host control library is neither beside the
  // program nor in the registry: the program stops before any command.
  std::string folder = nvtest::MakeTempDir("prog");
  std::string copy = folder + "/nvhoster32";
  std::filesystem::copy_file(kHost, copy);
  plat::RegKey::DeleteTree(plat::RegRoot::LocalMachine, DelayLoadResolver::KeyPath(100));
  plat::RegKey key;
  ASSERT_EQ(plat::RegKey::Create(plat::RegRoot::LocalMachine, DelayLoadResolver::KeyPath(100),
                                 plat::kKeyAllAccess, key),
            plat::kSuccess);
  std::string ipc = kBin + "/libKELIPC.so";
  key.SetValue("libKELIPC.so", plat::kRegSz, ipc.c_str(), ipc.size() + 1);
  EXPECT_EQ(nvtest::RunProgram(copy, {"-startplugin"}), 1);
}

}  // namespace

namespace {

TEST(ServiceProgram, InstallUninstallAndOutsideTheManager) {
  const std::string unit = plat::Service::UnitFolder() + "/nvhoster.service";
  EXPECT_EQ(nvtest::RunProgram(kHost, {"-uninstall"}), 2);  // nothing installed
  // Both options: installs; the plug-in name stays one word.
  EXPECT_EQ(nvtest::RunProgram(kHost, {"-uninstall", "-INSTALL", "-PointAppFamily:300",
                                       "-plugin:My Plugin"}),
            0);
  std::string text = nvtest::ReadFile(unit);
  EXPECT_NE(text.find("ExecStart=\"" + kHost +
                      "\" -uninstall -pointappfamily:300 \"-plugin:my plugin\"\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("KillMode=process\n"), std::string::npos);
  EXPECT_NE(text.find("WantedBy=multi-user.target\n"), std::string::npos);
  // The service manager accepts the unit, where its checker is at hand.
  if (::access("/usr/bin/systemd-analyze", X_OK) == 0) {
    EXPECT_EQ(nvtest::RunProgram("/usr/bin/systemd-analyze", {"verify", "--man=no", unit}), 0)
        << text;
  }
  EXPECT_EQ(nvtest::RunProgram(kHost, {"-install"}), 2);  // already there
  EXPECT_EQ(nvtest::RunProgram(kHost, {"-uninstall"}), 0);
  EXPECT_NE(::access(unit.c_str(), F_OK), 0);
  // The service form outside any service manager.
  EXPECT_EQ(nvtest::RunProgram(kHost, {}), 1063 & 0xFF);
}

}  // namespace

namespace {

int EventCount(const std::string& line) {
  std::string all = nvtest::ReadFile(nvtest::PlatRoot() + "/plugin-events");
  int n = 0;
  for (size_t at = all.find(line + "\n"); at != std::string::npos; at = all.find(line + "\n", at + 1))
    if (at == 0 || all[at - 1] == '\n') ++n;
  return n;
}

// Whether the host service has stopped (or is gone), waiting for it a while.
bool Stopped() {
  return nvtest::WaitFor([] {
    plat::ServiceState state = plat::ServiceState::Running;
    return plat::Service::QueryState("nvhoster", state) != plat::kSuccess ||
           state == plat::ServiceState::Stopped;
  });
}

// The host run by the service manager's stand-in: its states, the controls it
// takes and the shutdown its plug-ins are told of.
TEST_F(ControlTest, ServiceUnderTheManager) {
  Register("A", "RunA", "libnvtestplugin.so");
  ASSERT_EQ(nvtest::RunProgram(kHost, {"-install", "-pointappfamily:100"}), 0);
  ASSERT_EQ(plat::Service::Start("nvhoster"), plat::kSuccess);
  ASSERT_TRUE(Running("100\\RunA"));
  ASSERT_TRUE(nvtest::WaitFor([&] { return KELIPCIsMessagePumpRunning(Pump(true).c_str()) != 0; }));

  plat::ServiceStatus status;
  ASSERT_EQ(plat::Service::QueryStatus("nvhoster", status), plat::kSuccess);
  EXPECT_EQ(status.serviceType, 0x10u);
  EXPECT_EQ(status.currentState, 4u);  // running
  EXPECT_EQ(status.controlsAccepted, 0x45u);
  EXPECT_EQ(status.checkPoint, 0u);
  uint32_t answer = 99;
  ASSERT_EQ(plat::Service::Control("nvhoster", plat::kServiceControlInterrogate, answer, &status),
            plat::kSuccess);
  EXPECT_EQ(answer, 0u);
  EXPECT_EQ(status.currentState, 4u);
  // Pause is not taken, and changes nothing.
  ASSERT_EQ(plat::Service::Control("nvhoster", plat::kServiceControlPause, answer, &status),
            plat::kSuccess);
  EXPECT_EQ(answer, 120u);
  EXPECT_EQ(status.currentState, 4u);
  EXPECT_TRUE(PluginStatus::instance().isRunning("100\\RunA"));
  // A service is stopped by its manager, not by stop-host.
  const uint8_t stopOnly[4] = {0, 0, 0, 0};
  EXPECT_EQ(Send(Pump(true), 3, stopOnly, 4).result, 2);

  // Shutdown: the plug-ins are stopped and told the system goes down.
  ASSERT_EQ(plat::Service::Control("nvhoster", plat::kServiceControlShutdown, answer, &status),
            plat::kSuccess);
  EXPECT_EQ(answer, 0u);
  EXPECT_EQ(status.currentState, 3u);  // stop pending
  EXPECT_EQ(status.waitHint, 30000u);
  EXPECT_GT(status.checkPoint, 0u);
  ASSERT_TRUE(Stopped());
  EXPECT_EQ(EventCount("shutdown 1 100\\RunA"), 1);
  EXPECT_EQ(EventCount("end 100\\RunA"), 1);
  ASSERT_EQ(plat::Service::QueryStatus("nvhoster", status), plat::kSuccess);
  EXPECT_EQ(status.currentState, 1u);
  EXPECT_EQ(status.win32ExitCode, 0u);

  // Stop (the manager's SIGTERM): stopped in order, no shutdown announced.
  ASSERT_EQ(plat::Service::Start("nvhoster"), plat::kSuccess);
  ASSERT_TRUE(nvtest::WaitFor([] {
    return EventCount("main 100\\RunA") >= 2 && PluginStatus::instance().isRunning("100\\RunA");
  }));
  ASSERT_EQ(plat::Service::Stop("nvhoster", 30000), plat::kSuccess);
  EXPECT_EQ(EventCount("shutdown 0 100\\RunA"), 1);
  EXPECT_EQ(EventCount("end 100\\RunA"), 2);  // ended by the stop, not killed
  EXPECT_EQ(plat::Service::Control("nvhoster", plat::kServiceControlInterrogate, answer),
            plat::kServiceNotActive);
  EXPECT_EQ(nvtest::RunProgram(kHost, {"-uninstall"}), 0);
}

// The end of the user's session reaches the host through its hidden window:
// it stops every plug-in and ends.
TEST_F(ControlTest, EndOfSessionThroughTheHiddenWindow) {
  Register("A", "RunA", "libnvtestplugin.so");
  plat::Process host = nvtest::StartProgram(kHost, {"-app"});
  ASSERT_TRUE(host.IsValid());
  ASSERT_TRUE(Running("100\\RunA"));
  pid_t window = 0;
  ASSERT_TRUE(nvtest::WaitFor([&] {
    for (const plat::WindowInfo& w : plat::Window::List())
      if (w.pid == host.Pid() && w.title == "DLL Hoster") window = w.pid;
    return window != 0;
  }));
  // Asking, and an end that does not happen, change nothing; the real end
  // stops the plug-ins. The window takes them in order.
  ASSERT_EQ(plat::Window::Post(window, 0x0011, 0, 0), plat::kSuccess);
  ASSERT_EQ(plat::Window::Post(window, 0x0016, 0, 0), plat::kSuccess);
  ASSERT_EQ(plat::Window::Post(window, 0x0016, 1, static_cast<int64_t>(0x80000000u)),
            plat::kSuccess);
  int code = -1;
  ASSERT_EQ(host.Wait(20000, &code), plat::kSuccess);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(EventCount("stop 100\\RunA"), 1);
  EXPECT_EQ(EventCount("end 100\\RunA"), 1);
}

}  // namespace
