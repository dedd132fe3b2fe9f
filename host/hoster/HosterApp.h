#pragma once
// The one application object of a host process: finds the plug-ins of its
// family in the registry, runs each on its own thread, polls until none runs
// and stops them so that a plug-in stops before the ones it depends on.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/hosterapi/KELPluginApi.h"
#include "host/hoster/CmdLineParser.h"
#include "host/hoster/HosterAppWindow.h"
#include "host/hoster/Plugin.h"
#include "host/hoster/Registry.h"
#include "host/hoster/RestartPolicy.h"
#include "host/hoster/ThreadEvent.h"

class HosterApp;
extern std::atomic<HosterApp*> gHosterApp;
extern std::atomic<bool> gRestartOnCrash;

// Called by the crash handling after the dump: has the launcher restart the
// host. Async-signal-safe.
void HosterOnCrashRestarter(void* unused);
// The recovery callback: dump, then restart; 0.
int HosterApplicationRecoveryCallback(void* unused);

class HosterApp {
 public:
  explicit HosterApp(CmdLineParser& parser);
  virtual ~HosterApp();
  HosterApp(const HosterApp&) = delete;
  HosterApp& operator=(const HosterApp&) = delete;

  virtual bool initPlugins(Registry& registry);
  virtual bool readPlugins(Registry& registry, int familyId);
  virtual bool addPlugin(Registry& registry, int familyId, const std::string& keyPath);
  virtual void deletePlugins();
  virtual bool canHostPlugin(Plugin& plugin);
  virtual int initAndStartPlugin(const std::string& name);
  virtual std::unique_ptr<Plugin> createPlugin();
  virtual void setShuttingDown() { mShuttingDown = true; }
  virtual bool startIPCReceiverThread();
  virtual void stopIPCReceiverThread();
  virtual bool startRestarter();
  virtual bool startOnCrashRestarter();
  virtual void getRestartLimits(uint32_t& maximum, uint32_t& seconds);
  virtual std::string getLauncherPath();
  virtual std::string getOwnPath();
  virtual void decideForkingMode();
  bool isForkingMode() const { return mForkingMode; }
  const RestartPlan& restartPlan() const { return mRestartPlan; }
  virtual int onMessageStartPlugin(const void* data, unsigned size);
  virtual int onMessageStopPlugin(const void* data, unsigned size);
  virtual int onIPCMessageStopHoster(const void* data, unsigned size, void* message);
  virtual int unloadPluginByName(const char* data, unsigned size);
  bool isForkedHost() const { return mParser.hostForkedPlugin(); }
  // The pump names of this host: normal, then admin.
  std::string pumpName(bool admin) const;
  virtual void runStopPluginsThread();

  virtual bool init(Registry& registry);
  virtual int run();
  void waitUntilPluginsStarted() { mPluginsStartedEvent.wait(); }
  virtual void stopPlugins(bool verbose);
  int getPluginsCount() const;
  // After a failed init: the name of the control pump that could not start
  // and what the pump answered (183: a pump of that name runs already), or
  // an empty name.
  const std::string& failedPump() const { return mFailedPump; }
  int failedPumpResult() const { return mFailedPumpResult; }
  Plugin* getPlugin(int index) const;
  Plugin* getPlugin(const std::string& pluginId) const;
  Plugin* getPluginByNameFromRegistry(const std::string& name) const;
  void getHostCallbacks(HostCallbacks& out) const { out = *mHostCallbacks; }
  HostCallbacks* hostCallbacks() const { return mHostCallbacks; }
  int getPointAppFamilyId() const { return mParser.pointAppFamilyId(); }
  int getHosterId() const { return mParser.hosterId(); }
  ThreadEvent& getAllPluginsFinishedEvent() { return mAllPluginsFinishedEvent; }
  void getPluginsSortedByDependenciesForShutdown(std::vector<Plugin*>& out) const;
  bool isShuttingDown() const { return mShuttingDown; }
  virtual int IsSystemShutdown() { return 0; }

  static std::string pluginsKey(int familyId);
  static std::string findRegistryPathForPlugin(Registry& registry, int familyId,
                                               const std::string& name);

 protected:
  // A copy of the list: callers walk it without holding the list's lock.
  std::vector<Plugin*> pluginsSnapshot() const;

  CmdLineParser& mParser;
  mutable std::mutex mPluginsLock;
  std::vector<std::unique_ptr<Plugin>> mPlugins;
  HostCallbacks* mHostCallbacks;
  Registry* mRegistry = nullptr;
  void* mPump = nullptr;
  void* mAdminPump = nullptr;
  ThreadEvent mPluginsStartedEvent{true, false};
  ThreadEvent mAllPluginsFinishedEvent{true, false};
  std::atomic<bool> mShuttingDown{false};
  ThreadEvent mStopStartedEvent{true, false};
  std::atomic<bool> mForkingMode{false};
  std::string mFailedPump;
  int mFailedPumpResult = 0;
  std::thread mStopThread;
  HosterAppMessageLoop mMessageLoop;
  // Prepared by init for the crash handler, which may not allocate.
  RestartPlan mRestartPlan;
  std::string mStopRestartingLine;
  char mCrashBuffer[8192] = {};
};
