#include "host/hoster/HosterApp.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/hoster/HostTrace.h"
#include "host/hoster/HosterLog.h"
#include "host/hoster/PluginStatus.h"

std::atomic<HosterApp*> gHosterApp{nullptr};
std::atomic<bool> gRestartOnCrash{true};

namespace {

void CbSetPluginStatus(const char* id, int32_t state) {
  if (!id) return;
  PluginStatus::instance().set(id, state == KEL_PLUGIN_STATE_RUNNING);
}

int32_t CbIsPluginRunning(const char* id) {
  if (!id) return 0;
  return PluginStatus::instance().isRunning(id) ? 1 : 0;
}

void CbGetPluginKeyPath(const char* id, char* buffer, uint32_t size) {
  HosterApp* app = gHosterApp;
  if (!app || !id || !buffer) return;
  Plugin* plugin = app->getPlugin(std::string(id));
  if (!plugin) return;
  const std::string& path = plugin->getKeyPath();
  if (size < path.size() + 1) return;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
}

int32_t CbIsSystemShutdown() {
  HosterApp* app = gHosterApp;
  return app ? app->IsSystemShutdown() : 0;
}

}  // namespace

HosterApp::HosterApp(CmdLineParser& parser) : mParser(parser) {
  gHosterApp = this;
  HOST_TRACE(4, "HosterApp::HosterApp()\n");
  mHostCallbacks = static_cast<HostCallbacks*>(std::calloc(1, sizeof(HostCallbacks)));
  mHostCallbacks->tableSize = KEL_HOST_CALLBACKS_SIZE;
  mHostCallbacks->SetPluginStatus = CbSetPluginStatus;
  mHostCallbacks->IsPluginRunning = CbIsPluginRunning;
  mHostCallbacks->GetPluginKeyPath = CbGetPluginKeyPath;
  mHostCallbacks->IsSystemShutdown = CbIsSystemShutdown;
}

HosterApp::~HosterApp() {
  stopIPCReceiverThread();
  if (mStopThread.joinable()) mStopThread.join();
  deletePlugins();
  std::free(mHostCallbacks);
  gHosterApp = nullptr;
}

std::string HosterApp::pluginsKey(int familyId) {
  char buffer[260];
  std::snprintf(buffer, sizeof buffer, "Software\\Norvane\\KEL\\DLLHoster\\%d\\Plugins", familyId);
  return buffer;
}

bool HosterApp::init(Registry& registry) {
  HOST_TRACE(4, "init()\n");
  mRegistry = &registry;
  if (!initPlugins(registry)) return false;
  return startIPCReceiverThread();
}

bool HosterApp::initPlugins(Registry& registry) {
  HOST_TRACE(4, "HosterApp::initPlugins()\n");
  return readPlugins(registry, getPointAppFamilyId());
}

bool HosterApp::readPlugins(Registry& registry, int familyId) {
  std::string key = pluginsKey(familyId);
  int count = registry.getSubkeysCount(key);
  HOST_TRACE(1, "plugins count: %d in %s\n", count, key.c_str());
  for (int i = 0; i < count; ++i) addPlugin(registry, familyId, registry.getSubkeyPath(key, i));
  return getPluginsCount() > 0;
}

bool HosterApp::addPlugin(Registry& registry, int familyId, const std::string& keyPath) {
  std::unique_ptr<Plugin> plugin = createPlugin();
  if (!plugin->init(registry, keyPath, familyId, getHosterId())) {
    HOST_TRACE(1, "Plugin initialization failed for '%s'. Ignore this plugin.\n", keyPath.c_str());
    return false;
  }
  if (!canHostPlugin(*plugin)) {
    HOST_TRACE(1, "Plugin '%s' cannot be hosted. Ignore this plugin.\n", keyPath.c_str());
    return false;
  }
  std::lock_guard<std::mutex> g(mPluginsLock);
  mPlugins.push_back(std::move(plugin));
  return true;
}

void HosterApp::deletePlugins() {
  std::vector<std::unique_ptr<Plugin>> gone;
  {
    std::lock_guard<std::mutex> g(mPluginsLock);
    gone.swap(mPlugins);
  }
  gone.clear();
}

std::unique_ptr<Plugin> HosterApp::createPlugin() {
  return std::make_unique<Plugin>(mHostCallbacks);
}

bool HosterApp::canHostPlugin(Plugin& plugin) {
  if (!mParser.hostForkedPlugin()) return true;
  return plugin.getName() == mParser.pluginName();
}

std::vector<Plugin*> HosterApp::pluginsSnapshot() const {
  std::lock_guard<std::mutex> g(mPluginsLock);
  std::vector<Plugin*> out;
  for (auto& p : mPlugins) out.push_back(p.get());
  return out;
}

int HosterApp::getPluginsCount() const {
  std::lock_guard<std::mutex> g(mPluginsLock);
  return static_cast<int>(mPlugins.size());
}

Plugin* HosterApp::getPlugin(int index) const {
  std::lock_guard<std::mutex> g(mPluginsLock);
  if (index < 0 || index >= static_cast<int>(mPlugins.size())) {
    HOST_TRACE(1, "HosterApp::getPlugin failed! idx=%d, numPlugins=%d\n", index,
               static_cast<int>(mPlugins.size()));
    return nullptr;
  }
  return mPlugins[static_cast<size_t>(index)].get();
}

Plugin* HosterApp::getPlugin(const std::string& pluginId) const {
  for (Plugin* p : pluginsSnapshot())
    if (p->getId() == pluginId) return p;
  return nullptr;
}

Plugin* HosterApp::getPluginByNameFromRegistry(const std::string& name) const {
  for (Plugin* p : pluginsSnapshot()) {
    HOST_TRACE(1, "HosterApp::getPluginByNameFromRegistry comparing %s with plugin %s\n",
               name.c_str(), p->getName().c_str());
    if (p->getName() == name) {
      HOST_TRACE(1, "HosterApp::getPluginByNameFromRegistry Exact match found!\n");
      return p;
    }
  }
  return nullptr;
}

std::string HosterApp::findRegistryPathForPlugin(Registry& registry, int familyId,
                                                 const std::string& name) {
  std::string key = pluginsKey(familyId);
  int count = registry.getSubkeysCount(key);
  HOST_TRACE(1, "findRegistryPathForPlugin: plugins count %d in %s\n", count, key.c_str());
  for (int i = 0; i < count; ++i) {
    std::string path = registry.getSubkeyPath(key, i);
    std::string value;
    if (registry.getStringValue(path, "Name", value) && value == name) {
      HOST_TRACE(1, "findRegistryPathForPlugin: Found plugin with name %s!\n", name.c_str());
      return path;
    }
  }
  HOST_TRACE(1, "findRegistryPathForPlugin: plugin with name %s not found!\n", name.c_str());
  return {};
}

int HosterApp::initAndStartPlugin(const std::string& name) {
  Plugin* plugin = getPluginByNameFromRegistry(name);
  if (!plugin) {
    std::string path =
        mRegistry ? findRegistryPathForPlugin(*mRegistry, getPointAppFamilyId(), name) : "";
    if (!path.empty() && !addPlugin(*mRegistry, getPointAppFamilyId(), path)) {
      HosterLog::instance().write(L"Start plugin: initialization failed: %S", name.c_str());
      HOST_TRACE(1, "Failed to initialize plugin %s!\n", name.c_str());
      return 1;
    }
    HOST_TRACE(1, "Plugin %s initialized!\n", name.c_str());
    plugin = getPluginByNameFromRegistry(name);
  }
  if (!plugin) {
    HosterLog::instance().write(L"Start plugin: '%S' not found", name.c_str());
    HOST_TRACE(1, "initAndStartPlugin: Plugin %s not found in plugin list!\n", name.c_str());
    return 1;
  }
  if (plugin->isRunning()) {
    HOST_TRACE(1, "initAndStartPlugin: Plugin %s is already running!\n", name.c_str());
    return 2;
  }
  HosterLog::instance().write(L"Start plugin: '%S' initialized", name.c_str());
  plugin->start();
  HOST_TRACE(1, "initAndStartPlugin: Plugin %s successfully started!\n", name.c_str());
  return 0;
}

int HosterApp::run() {
  HOST_TRACE(4, "run()\n");
  for (Plugin* p : pluginsSnapshot()) p->start();
  mPluginsStartedEvent.set();
  int n = getPluginsCount();
  HOST_TRACE(1, "Running plugins: %d. Wait until plugins exit\n", n);
  HosterLog::instance().write(L"Registered plugins: %d", n);
  HOST_TRACE(4, "Polling plugins, count=%u\n", static_cast<unsigned>(n));
  if (n > 0) {
    int previous = n;
    int running = 0;
    do {
      ::usleep(10000);
      std::vector<Plugin*> plugins = pluginsSnapshot();
      running = 0;
      for (Plugin* p : plugins)
        if (p->isRunning()) ++running;
      if (running != previous) {
        for (Plugin* p : plugins)
          HOST_TRACE(4, "Hoster plugin '%s', status is %d\n", p->getId().c_str(),
                     p->isRunning() ? 1 : 0);
        previous = running;
      }
    } while (running > 0);
  }
  setShuttingDown();
  HOST_TRACE(4, "Polling plugins finished\n");
  HosterLog::instance().write(L"No plugins running, exit.");
  gRestartOnCrash = false;
  mAllPluginsFinishedEvent.set();
  HOST_TRACE(1, "No running plugins count! Exiting\n");
  stopIPCReceiverThread();
  stopPlugins(false);
  return 0;
}

void HosterApp::stopPlugins(bool verbose) {
  setShuttingDown();
  gRestartOnCrash = false;
  mStopStartedEvent.set();
  if (verbose) HosterLog::instance().write(L"Stopping all plugins");
  HOST_TRACE(4, "HosterApp::stopPlugins()\n");
  std::vector<Plugin*> order;
  getPluginsSortedByDependenciesForShutdown(order);
  for (Plugin* p : order) {
    int result = p->stop();
    HOST_TRACE(1, "Plugin [%s] returned [%d] on PluginStop.\n", p->getId().c_str(), result);
  }
  if (verbose) HosterLog::instance().write(L"All plugins stopped");
}

void HosterApp::runStopPluginsThread() {
  HOST_TRACE(4, "HosterApp::runStopPluginsThread()\n");
  if (mShuttingDown) {
    HOST_TRACE(4, "HosterApp::runStopPluginsThread() exit - shutdown already in progress\n");
    return;
  }
  mStopStartedEvent.clear();
  try {
    if (mStopThread.joinable()) mStopThread.join();
    mStopThread = std::thread([this] { stopPlugins(true); });
  } catch (...) {
    HOST_TRACE(4, "Failed to start thread for stopping plugins!!!\n");
    return;
  }
  mStopStartedEvent.wait();
}

void HosterApp::getPluginsSortedByDependenciesForShutdown(std::vector<Plugin*>& out) const {
  std::vector<Plugin*> all = pluginsSnapshot();
  std::vector<Plugin*> pending = all;
  out.clear();
  while (!pending.empty()) {
    size_t before = pending.size();
    size_t i = 0;
    while (i < pending.size()) {
      Plugin* p = pending[i];
      bool needed = false;
      for (Plugin* q : pending) {
        if (q == p) continue;
        const auto& deps = q->getDependencies();
        if (std::find(deps.begin(), deps.end(), p->getId()) != deps.end()) {
          needed = true;
          break;
        }
      }
      if (needed) {
        ++i;
      } else {
        out.push_back(p);
        pending.erase(pending.begin() + static_cast<long>(i));
      }
    }
    if (pending.size() == before) {
      HosterLog::instance().write(
          L"!!! getPluginsSortedByDependenciesForShutdown failed to determine order of shutdown. "
          L"You have problem in dependencies!");
      out = all;
      return;
    }
  }
}
