// The framework library as the host drives it: loaded by path, initialised
// with the host's tables, PluginMain on this thread, PluginStop and triggers
// from others.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "foundation/delayload/DelayLoadResolver.h"
#include "foundation/hosterapi/KELPluginApi.h"
#include "loom/control/RemoteDataPeerServer.h"
#include "loom/varbank/IDataPeerFactory.h"
#include "platform/NamedEvent.h"
#include "platform/Registry.h"

namespace {

std::mutex g_mutex;
std::vector<std::pair<std::string, int>> g_status;

void SetStatus(const char* id, int32_t state) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_status.emplace_back(id ? id : "", state);
}
int32_t IsRunning(const char*) { return 0; }
void KeyPath(const char*, char* buffer, uint32_t size) {
  const char path[] = "Software\\Norvane\\KEL\\DLLHoster\\100\\Plugins\\Helmsman";
  if (size >= sizeof path) memcpy(buffer, path, sizeof path);
}
int32_t IsShutdown() { return 0; }

class Entry : public ::testing::Test {
 protected:
  void SetUp() override {
    g_status.clear();
    plat::RegKey key;
    plat::RegKey::Create(plat::RegRoot::LocalMachine, DelayLoadResolver::KeyPath(100),
                         plat::kKeyAllAccess, key);
    std::string lib = std::string(NV_BIN_DIR) + "/libKELIPC.so";
    key.SetValue("libKELIPC.so", plat::kRegSz, lib.c_str(), lib.size() + 1);
    library = dlopen(NV_HELMSMAN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    init = reinterpret_cast<KELPluginInitializeFn>(dlsym(library, KEL_PLUGIN_INITIALIZE_NAME));
    ASSERT_NE(init, nullptr);
    entries.tableSize = KEL_PLUGIN_ENTRY_POINTS_SIZE;
    callbacks = {KEL_HOST_CALLBACKS_SIZE, SetStatus, IsRunning, nullptr, IsShutdown};
  }

  // Waits until the framework's loop runs (its IPC server is then available);
  // after a minute without it, reports the failure and stops the life so
  // that its main returns.
  void WaitUntilRunning() {
    std::string name = "LoomAvailability_" +
                       RemoteDataPeerServer::GetIpcChannelName(100).toStdString() + "_Available";
    plat::NamedEvent available;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool created = false;
    while (!(created = available.Create(name, true, false) == plat::kSuccess) &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (created && available.Wait(static_cast<int>(std::max<int64_t>(left.count(), 0))) == plat::kSuccess) return;
    ADD_FAILURE() << "the framework's loop did not come up";
    entries.PluginStop(&entries);
  }

  void* library = nullptr;
  KELPluginInitializeFn init = nullptr;
  HostCallbacks callbacks{};
  PluginEntryPoints entries{};
};

TEST_F(Entry, StopEndsTheLifeWithZeroAndReportsStatus) {
  ASSERT_EQ(init("100\\Helmsman", &callbacks, &entries), 0);
  ASSERT_NE(entries.PluginMain, nullptr);
  ASSERT_NE(entries.PluginStop, nullptr);
  EXPECT_EQ(entries.initializeEntry, init);
  // Stopped as soon as it can be: while it still starts, the stop waits for the loop.
  std::thread stopper([&] { EXPECT_EQ(entries.PluginStop(&entries), 0); });
  EXPECT_EQ(entries.PluginMain(&entries), 0);
  stopper.join();
  // A second stop, with no life left and none to come, ends after its bound.
  EXPECT_EQ(entries.PluginStop(&entries), 0);
  std::lock_guard<std::mutex> lock(g_mutex);
  ASSERT_GE(g_status.size(), 2u);
  EXPECT_EQ(g_status.front(), std::make_pair(std::string("100\\Helmsman"), 1));
  EXPECT_EQ(g_status.back().second, 0);
}

TEST_F(Entry, ReloadRunsAgainAndParametersNameTheConfiguration) {
  // The instance key comes from the host's key path.
  plat::RegKey pluginKey;
  plat::RegKey::Create(plat::RegRoot::LocalMachine,
                       "Software\\Norvane\\KEL\\DLLHoster\\100\\Plugins\\Helmsman", plat::kKeyAllAccess,
                       pluginKey);
  std::string instance = "HKEY_LOCAL_MACHINE\\Software\\Norvane\\KEL\\LOOM\\3";
  pluginKey.SetValue("ConfigurationPath", plat::kRegSz, instance.c_str(), instance.size() + 1);
  callbacks.GetPluginKeyPath = KeyPath;
  QTemporaryDir dir;
  QString cfg = dir.path() + "/debug.xml";
  QFile file(cfg);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("<productconfiguration version=\"1.00\"/>");
  file.close();
  std::string parameters = "{\"ConfigurationFile\": \"" + cfg.toStdString() + "\"}";
  ASSERT_EQ(init("100\\Helmsman", &callbacks, &entries), 0);
  entries.parameterText = parameters.c_str();

  std::atomic<bool> settingsSeen{false};
  std::thread reloader([&] {
    WaitUntilRunning();
    IDataPeer* peer = LOOM_DataPeerFactory(false).CreateDataPeer();
    settingsSeen = peer->GetValue(VariableIdentifier("settingsPath", "LOOM\\MetaData")).toString() ==
                   QString::fromStdString(instance);
    // The peer goes with the factory when this life ends.
    peer->SetValue(VariableIdentifier("reload", "LOOM\\Triggers"), 1);
  });
  EXPECT_EQ(entries.PluginMain(&entries), KEL_PLUGIN_MAIN_RUN_AGAIN);
  reloader.join();
  EXPECT_TRUE(settingsSeen);

  std::thread unloader([&] {
    WaitUntilRunning();
    IDataPeer* peer = LOOM_DataPeerFactory(false).CreateDataPeer();
    peer->SetValue(VariableIdentifier("unload", "LOOM\\Triggers"), 1);
  });
  EXPECT_EQ(entries.PluginMain(&entries), KEL_PLUGIN_MAIN_FINISHED);
  unloader.join();
}

}  // namespace
