/*
 * Loads the plug-ins listed in the registry, starts them and stays in run() until none is running,
 * while two message pumps take start and stop requests. init() comes before run(): it fixes the
 * forking mode, fills the plug-in list and opens the pumps. The pump handlers, the stop thread and
 * the polling loop share that list through snapshots taken under mPluginsLock. An orderly stop
 * clears gRestartOnCrash; a crash that finds it still set relaunches the host through the
 * launcher, using a plan prepared during init().
 */
#include "host/hoster/HosterApp.h"

#include <unistd.h>

#include <cstdint>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/hoster/HostTrace.h"
#include "host/hoster/HosterLog.h"
#include "host/hoster/PluginStatus.h"
#include "host/hoster/PluginAsProcess.h"
#include "foundation/hosterapi/KELDLLHosterAPI.h"
#include "foundation/kelipc/KELIPC.h"
#include "platform/Session.h"
#include "platform/SystemInfo.h"
#include "host/hoster/HosterCrashHandler.h"
#include "platform/Process.h"

// The callbacks given to plug-ins are plain functions without a context argument, so they find the
// host here. Set in the constructor and cleared at the end of the destructor; readers test it for
// null.
std::atomic<HosterApp*> gHosterApp{nullptr};
// Cleared on every orderly way out (run() ending, stopPlugins(), a stop-host message), so that a
// crash during teardown does not bring the host back. The crash restarter also clears it, to act
// once.
std::atomic<bool> gRestartOnCrash{true};

namespace {

// Every state other than KEL_PLUGIN_STATE_RUNNING is stored as not running.
void CbSetPluginStatus(const char* id, int32_t state) {
  if (!id) return;
  PluginStatus::instance().set(id, state == KEL_PLUGIN_STATE_RUNNING);
}

int32_t CbIsPluginRunning(const char* id) {
  if (!id) return 0;
  // The answer has only running and not: a status that cannot be looked at
  // (Unknown) answers 0, as a status that could not be made does, so that a
  // plug-in waiting for it keeps waiting; the host said why when it started.
  return PluginStatus::instance().state(id) == PluginStatus::State::Running ? 1 : 0;
}

// Copies the path with its terminator or leaves the buffer untouched: a path of 10 characters
// needs a size of at least 11. The caller gets no result, so a buffer emptied beforehand is its
// way to tell failure from success.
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

// calloc leaves table entries that are not assigned here null. Each plug-in is created with a
// pointer to this one table, so it has to outlive them all.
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

// The order matters. The pumps go first because their handlers can add plug-ins and start the stop
// thread; that thread is joined next because it works on the plug-ins; the plug-ins go before the
// callback table and gHosterApp, which they may still use while being destroyed.
HosterApp::~HosterApp() {
  stopIPCReceiverThread();
  if (mStopThread.joinable()) mStopThread.join();
  deletePlugins();
  std::free(mHostCallbacks);
  gHosterApp = nullptr;
}

// Family 100 gives the key that ends in DLLHoster\100\Plugins; each subkey of it describes one
// plug-in.
std::string HosterApp::pluginsKey(int familyId) {
  char buffer[260];
  std::snprintf(buffer, sizeof buffer, "Software\\Norvane\\KEL\\DLLHoster\\%d\\Plugins", familyId);
  return buffer;
}

// The registry pointer is set first because decideForkingMode() reads limits and the launcher path
// through it, and the mode must be known before initPlugins(), since createPlugin() picks the
// class by it. The registry must outlive the host: later start messages read it again. False means
// no usable plug-in or no pumps.
bool HosterApp::init(Registry& registry) {
  HOST_TRACE(4, "init()\n");
  mRegistry = &registry;
  decideForkingMode();
  if (!initPlugins(registry)) return false;
  return startIPCReceiverThread();
}

bool HosterApp::initPlugins(Registry& registry) {
  HOST_TRACE(4, "HosterApp::initPlugins()\n");
  return readPlugins(registry, getPointAppFamilyId());
}

// A plug-in that addPlugin() turns down is skipped and the rest still load, so the result is false
// just when the list stays empty.
bool HosterApp::readPlugins(Registry& registry, int familyId) {
  std::string key = pluginsKey(familyId);
  int count = registry.getSubkeysCount(key);
  HOST_TRACE(1, "plugins count: %d in %s\n", count, key.c_str());
  for (int i = 0; i < count; ++i) addPlugin(registry, familyId, registry.getSubkeyPath(key, i));
  return getPluginsCount() > 0;
}

// The plug-in is set up outside the lock, which is held just for the push, so readers of the list
// don't wait for registry reads. canHostPlugin() compares the name and therefore comes after
// init().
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

// The list is emptied under the lock but the plug-ins are destroyed after it is released. A
// plug-in calling back from its destructor, for instance for its key path, would otherwise block
// on mPluginsLock held by its own thread.
void HosterApp::deletePlugins() {
  std::vector<std::unique_ptr<Plugin>> gone;
  {
    std::lock_guard<std::mutex> g(mPluginsLock);
    gone.swap(mPlugins);
  }
  gone.clear();
}

// Uses mForkingMode as it is at this moment, so plug-ins created before a change of the mode would
// keep their class.
std::unique_ptr<Plugin> HosterApp::createPlugin() {
  if (mForkingMode) return std::make_unique<PluginAsProcess>(mHostCallbacks);
  return std::make_unique<Plugin>(mHostCallbacks);
}

// A forked host serves the single plug-in named on its command line; an ordinary host takes each
// one it finds.
bool HosterApp::canHostPlugin(Plugin& plugin) {
  if (!mParser.hostForkedPlugin()) return true;
  return plugin.getName() == mParser.pluginName();
}

// Lets callers walk the plug-ins and call into them without holding the lock. The pointers survive
// later additions, because a growing vector moves the owning pointers and not the plug-ins, but
// they dangle after deletePlugins().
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

// Searches the plug-ins already loaded, not the registry, by exact and case-sensitive name; the
// first match wins. findRegistryPathForPlugin() is the one that looks in the registry.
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

// Returns the path of the first subkey whose "Name" value equals the name, or an empty string.
// Subkeys without that value are passed over.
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

// Returns 0 when start() was called, 1 when the plug-in is unknown or fails to initialize, and 2
// when it already runs. A plug-in registered after the host came up is loaded here on demand.
int HosterApp::initAndStartPlugin(const std::string& name) {
  Plugin* plugin = getPluginByNameFromRegistry(name);
  if (!plugin) {
    // Without a registry or a matching subkey the path is empty, addPlugin() is not called, and
    // the second lookup below fails too, which ends in the "not found" branch.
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

// Blocks until a polling round finds no plug-in running, then tears the host down. The first look
// comes about 10 ms after the starts, so a plug-in must report itself running by then to be
// counted.
int HosterApp::run() {
  HOST_TRACE(4, "run()\n");
  mMessageLoop.start(this);
  for (Plugin* p : pluginsSnapshot()) p->start();
  mPluginsStartedEvent.set();
  int n = getPluginsCount();
  HOST_TRACE(1, "Running plugins: %d. Wait until plugins exit\n", n);
  HosterLog::instance().write(L"Registered plugins: %d", n);
  HOST_TRACE(4, "Polling plugins, count=%u\n", static_cast<unsigned>(n));
  if (n > 0) {
    // Statuses are traced when the number of running plug-ins changes. With three plug-ins all
    // running the first round is silent; when one ends, 2 differs from 3 and all three are listed.
    // One ending while another starts in the same round leaves the number equal and traces
    // nothing.
    int previous = n;
    int running = 0;
    do {
      ::usleep(10000);
      // A fresh snapshot each round lets a plug-in added by a start message keep the host alive.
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
  // Set before the rest of the teardown so that start and stop messages still arriving on the
  // pumps are refused.
  setShuttingDown();
  HOST_TRACE(4, "Polling plugins finished\n");
  HosterLog::instance().write(L"No plugins running, exit.");
  gRestartOnCrash = false;
  mAllPluginsFinishedEvent.set();
  HOST_TRACE(1, "No running plugins count! Exiting\n");
  mMessageLoop.stop();
  stopIPCReceiverThread();
  // Each plug-in still gets its stop() call although none is running any more. After a stop-host
  // message this is the second call, the stop thread having made the first, so stop() must bear
  // being repeated.
  stopPlugins(false);
  return 0;
}

// Runs on the stop thread after a stop-host message and on run()'s thread at the end. A plug-in is
// stopped before those it depends on, and a failing stop() is traced without holding up the
// others.
void HosterApp::stopPlugins(bool verbose) {
  setShuttingDown();
  gRestartOnCrash = false;
  // Signalled after the shutdown flag is set, so whoever waited in runStopPluginsThread() finds
  // the host already marked as shutting down.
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

// Stops the plug-ins on a thread of their own, so the message handler can answer its sender
// without waiting for slow plug-ins. It returns as soon as the stopping has begun.
void HosterApp::runStopPluginsThread() {
  HOST_TRACE(4, "HosterApp::runStopPluginsThread()\n");
  if (mShuttingDown) {
    HOST_TRACE(4, "HosterApp::runStopPluginsThread() exit - shutdown already in progress\n");
    return;
  }
  // Must precede the thread's creation: clearing afterwards could wipe out the signal of a quick
  // thread and leave the wait below hanging.
  mStopStartedEvent.clear();
  try {
    // Assigning to a std::thread that is still joinable ends the program, so an earlier one is
    // joined first.
    if (mStopThread.joinable()) mStopThread.join();
    mStopThread = std::thread([this] { stopPlugins(true); });
  } catch (...) {
    // No thread exists to signal the event here, so this path leaves without waiting.
    HOST_TRACE(4, "Failed to start thread for stopping plugins!!!\n");
    return;
  }
  mStopStartedEvent.wait();
}

// Repeatedly takes out plug-ins that no other pending one depends on. Say A needs B and B needs C,
// loaded as C, B, A: the first pass takes A, the second B, the third C, so dependents stop first.
// Dependencies on ids that are not loaded have no effect.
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
        // A plug-in that lists itself is not held back by that.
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
        // The index stays put, because the next plug-in has moved into this place.
        pending.erase(pending.begin() + static_cast<long>(i));
      }
    }
    // A pass that takes out nothing means a cycle. The partial order is replaced by the full list
    // in load order, so each plug-in is still stopped, and none is listed twice.
    if (pending.size() == before) {
      HosterLog::instance().write(
          L"!!! getPluginsSortedByDependenciesForShutdown failed to determine order of shutdown. "
          L"You have problem in dependencies!");
      out = all;
      return;
    }
  }
}

// Control messages.

namespace {

int HandleStopHoster(HosterApp* app, const void* data, unsigned size, KELIPCMessage message) {
  HOST_TRACE(1, "startIPCReceiverThread got KELHOSTER_MESSAGE_STOP_HOSTER message.\n");
  int r = app->onIPCMessageStopHoster(data, size, message);
  HOST_TRACE(1, "onIPCMessageStopHoster returned %d\n", r);
  return r;
}

// A forked host obeys stop-host on its normal pump only from its parent host.
bool FromParentHost(KELIPCMessage message) {
  int32_t pid = 0;
  uint32_t uid = 0;
  // Failing to get the sender's credentials counts as not being the parent.
  return KELIPCMessageGetSenderCredentials(message, &pid, &uid) == 0 && pid == ::getppid();
}

// Handles the pump for ordinary senders: it starts plug-ins but refuses to stop them (1) or the
// host (3), apart from a forked host's parent. Unknown types get 0, the same answer as a ping, so
// 0 does not prove that a message was understood.
int NonAdminCallback(KELIPCPump pump, int type, const void* data, unsigned size,
                     KELIPCMessage message, void* context) {
  auto* app = static_cast<HosterApp*>(context);
  if (!pump || !data) return 666;
  switch (type) {
    case KELHOSTER_MESSAGE_PING:
      HOST_TRACE(1, "startIPCReceiverThread got ping message.\n");
      return 0;
    case KELHOSTER_MESSAGE_START_PLUGIN:
      return app->onMessageStartPlugin(data, size);
    case KELHOSTER_MESSAGE_STOP_HOSTER:
      if (app->isForkedHost() && FromParentHost(message))
        return HandleStopHoster(app, data, size, message);
      HOST_TRACE(1,
                 "KELHosterIPCNonAdminCallback(KELHOSTER_MESSAGE_STOP_HOSTER) exited with error "
                 "%d. You should send this message to admin IPC\n",
                 3);
      return 3;
    case KELHOSTER_MESSAGE_STOP_PLUGIN:
      HOST_TRACE(1,
                 "KELHosterIPCNonAdminCallback(KELHOSTER_MESSAGE_STOP_PLUGIN) exited with error "
                 "%d. You should send this message to admin IPC\n",
                 1);
      return 1;
    default:
      HOST_TRACE(1, "KELHosterIPCNonAdminCallback got unknown message with type: %d\n", type);
      return 0;
  }
}

// Differs from the ordinary pump in obeying both stop messages whoever sends them; access is
// therefore a matter for the pump itself.
int AdminCallback(KELIPCPump pump, int type, const void* data, unsigned size,
                  KELIPCMessage message, void* context) {
  auto* app = static_cast<HosterApp*>(context);
  if (!pump || !data) return 666;
  switch (type) {
    case KELHOSTER_MESSAGE_PING:
      HOST_TRACE(1, "startIPCReceiverThread got ping message.\n");
      return 0;
    case KELHOSTER_MESSAGE_START_PLUGIN:
      return app->onMessageStartPlugin(data, size);
    case KELHOSTER_MESSAGE_STOP_HOSTER:
      return HandleStopHoster(app, data, size, message);
    case KELHOSTER_MESSAGE_STOP_PLUGIN:
      return app->onMessageStopPlugin(data, size);
    default:
      HOST_TRACE(1, "KELHosterIPCAdminCallback got unknown message with type: %d\n", type);
      return 0;
  }
}

}  // namespace

// A forked host passes its plug-in's name as well, since its family, id and session can equal
// those of its parent. A failed session lookup counts as session 0.
std::string HosterApp::pumpName(bool admin) const {
  uint32_t session = 0;
  if (!plat::ProcessSessionId(session)) session = 0;
  return kelhoster::PumpName(admin, getPointAppFamilyId(), getHosterId(), session,
                             isForkedHost() ? mParser.pluginName() : std::string());
}

// Opens both pumps or neither. On failure the pump's name and result are kept in mFailedPump and
// mFailedPumpResult.
bool HosterApp::startIPCReceiverThread() {
  if (mPump || mAdminPump) {
    HOST_TRACE(1, "startIPCReceiverThread failed because pump already active.\n");
    return false;
  }
  // Used for the trace alone; pumpName() looks the session up for itself.
  uint32_t session = 0;
  if (!plat::ProcessSessionId(session)) {
    HOST_TRACE(1,
               "startIPCReceiverThread failed to get Session ID (ProcessIDToSessionId fails with "
               "error code: %d)\n",
               errno);
    session = 0;
  }
  HOST_TRACE(1, "KELHosterIPC_Thread found current process session id=%d\n",
             static_cast<int>(session));
  const std::string normal = pumpName(false), admin = pumpName(true);
  int r = KELIPCRunMessagePumpInThread(&mPump, normal.c_str(), NonAdminCallback, this);
  if (r != 0 || !mPump) {
    HOST_TRACE(1, "startIPCReceiverThread failed to create pump '%s'. ErrorCode=%d\n",
               normal.c_str(), r);
    mFailedPump = normal;
    mFailedPumpResult = r;
    mPump = nullptr;
    return false;
  }
  r = KELIPCRunAdminMessagePumpInThread(&mAdminPump, admin.c_str(), AdminCallback, this);
  if (r != 0 || !mAdminPump) {
    HOST_TRACE(1, "startIPCReceiverThread failed to create admin pump '%s'. ErrorCode=%d\n",
               admin.c_str(), r);
    mFailedPump = admin;
    mFailedPumpResult = r;
    // The ordinary pump is already running at this point and would go on taking messages for a
    // host whose init() failed.
    KELIPCStopMessagePumpInThread(mPump);
    mPump = nullptr;
    mAdminPump = nullptr;
    return false;
  }
  return true;
}

// Clearing each handle makes a second call do nothing, which the destructor relies on after run()
// has already stopped the pumps.
void HosterApp::stopIPCReceiverThread() {
  if (mPump) {
    int r = KELIPCStopMessagePumpInThread(mPump);
    mPump = nullptr;
    if (r != 0) HOST_TRACE(1, "stopIPCReceiverThread failed to stop pump. ErrorCode=%d\n", r);
  }
  if (mAdminPump) {
    int r = KELIPCStopMessagePumpInThread(mAdminPump);
    mAdminPump = nullptr;
    if (r != 0) HOST_TRACE(1, "stopIPCReceiverThread failed to stop admin pump. ErrorCode=%d\n", r);
  }
}

int HosterApp::onMessageStartPlugin(const void* data, unsigned size) {
  HOST_TRACE(1, "startIPCReceiverThread got KELHOSTER_MESSAGE_START_PLUGIN message.\n");
  if (isShuttingDown()) {
    HOST_TRACE(1, "KELHOSTER_MESSAGE_START_PLUGIN message ignored on shutdown.\n");
    return 1;
  }
  if (!data || size < 1) return 1;
  std::string name(static_cast<const char*>(data), size);
  // The last byte is taken as the terminator whatever it holds: four bytes "abc" plus zero give
  // "abc", but three bytes "abc" give "ab". An earlier zero ends the name sooner.
  name.back() = '\0';
  return initAndStartPlugin(std::string(name.c_str()));
}

int HosterApp::onMessageStopPlugin(const void* data, unsigned size) {
  HOST_TRACE(1, "HosterApp::onMessageStopPlugin(got KELHOSTER_MESSAGE_STOP_PLUGIN message).\n");
  if (isShuttingDown()) {
    HOST_TRACE(1, "KELHOSTER_MESSAGE_STOP_PLUGIN message ignored on shutdown.\n");
    return 1;
  }
  if (!data || size < KELHOSTER_STOP_PLUGIN_PAYLOAD_SIZE) return 1;
  std::string copy(static_cast<const char*>(data), size);
  // Ends the name after at most 127 characters if the sender left out the terminator. The original
  // size is passed on, and unloadPluginByName() accepts just the exact payload size, so a longer
  // message ends with 1.
  copy[127] = '\0';
  return unloadPluginByName(copy.data(), size);
}

// Returns 0 when unloaded, 1 for a wrong size or a failed unload, and 2 when no such plug-in is
// loaded. The plug-in stays in the list, so a later start message finds it without reading the
// registry.
int HosterApp::unloadPluginByName(const char* data, unsigned size) {
  if (size != KELHOSTER_STOP_PLUGIN_PAYLOAD_SIZE) return 1;
  const std::string name(data);
  HosterLog::instance().write(L"Received message to stop '%S'", name.c_str());
  Plugin* plugin = getPluginByNameFromRegistry(name);
  if (!plugin) {
    HosterLog::instance().write(L"'%S' has not been found", name.c_str());
    HOST_TRACE(4, "Failed to find plugin named %s\n", name.c_str());
    return 2;
  }
  int r = plugin->unload();
  if (r != 0) {
    HOST_TRACE(4, "Failed to stop plugin %s with %d\n", name.c_str(), r);
    return 1;
  }
  return 0;
}

// Answers with this process's id, low byte first: 4660 (0x1234) is sent as 34 12 00 00. The reply
// is set after the stopping has begun, not after it has finished.
int HosterApp::onIPCMessageStopHoster(const void* data, unsigned size, void* message) {
  gRestartOnCrash = false;
  if (size == 4 && data) {
    const auto* b = static_cast<const uint8_t*>(data);
    // Four bytes, low byte first: 01 00 00 00 asks for a restart. Another value or size means a
    // plain stop.
    uint32_t v = b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24);
    if (v == 1) startRestarter();
  }
  HosterLog::instance().write(L"Received message to stop hoster");
  runStopPluginsThread();
  uint32_t pid = static_cast<uint32_t>(::getpid());
  uint8_t reply[4] = {uint8_t(pid), uint8_t(pid >> 8), uint8_t(pid >> 16), uint8_t(pid >> 24)};
  KELIPCMessageSetResponseData(message, reply, sizeof reply);
  return 0;
}

// Restarts.

namespace {
const char kHosterKey[] = "SOFTWARE\\Norvane\\KEL\\DLLHoster";
}

// Each limit falls back on its own, so a missing counter period leaves a configured maximum in
// force.
void HosterApp::getRestartLimits(uint32_t& maximum, uint32_t& seconds) {
  if (!mRegistry || !mRegistry->getDWORDValue(kHosterKey, "MaximumNumberOfRestart", maximum)) {
    maximum = 3;
    HOST_TRACE(1,
               "Failed to get MaximumNumberOfRestart from registry SOFTWARE\\Norvane\\KEL\\DLLHoster! "
               "Defaulting to %d.\n",
               3);
  }
  if (!mRegistry ||
      !mRegistry->getDWORDValue(kHosterKey, "NumOfSecondsToClearRestartCounter", seconds)) {
    seconds = 300;
    HOST_TRACE(1,
               "Failed to get NumOfSecondsToClearRestartCounter from registry "
               "SOFTWARE\\Norvane\\KEL\\DLLHoster! Defaulting to %d.\n",
               300);
  }
}

// The family's own key is asked before the general one. An empty result makes both restarters give
// up.
std::string HosterApp::getLauncherPath() {
  std::string path;
  if (mRegistry &&
      (mRegistry->getStringValue(std::string(kHosterKey) + "\\" + std::to_string(getPointAppFamilyId()),
                                 "KELLauncherPath", path) ||
       mRegistry->getStringValue("SOFTWARE\\Norvane\\KEL", "KELLauncherPath", path)) &&
      !path.empty()) {
    HOST_TRACE(1, "Launcher: %s\n", path.c_str());
    return path;
  }
  HOST_TRACE(1, "Failed to get launcher path from registry SOFTWARE\\Norvane\\KEL\\\\KELLauncherPath !\n");
  return {};
}

std::string HosterApp::getOwnPath() {
  char buffer[4096];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) {
    HOST_TRACE(1, "Failed to get my full path! GetModuleFileName returned 0. Last error: %d\n", errno);
    return {};
  }
  // readlink() writes no terminator, so the length has to come from its result.
  return std::string(buffer, static_cast<size_t>(n));
}

// Gathers everything a relaunch needs while the process is healthy, because registry reads and
// string building allocate memory and must not happen in a signal handler.
void HosterApp::decideForkingMode() {
  uint32_t maximum = 3, seconds = 300;
  getRestartLimits(maximum, seconds);
  RestartPlan& plan = mRestartPlan;
  plan.maximumRestarts = maximum;
  plan.secondsToClear = seconds;
  plan.restarts = mParser.restarts();
  plan.restartTime = mParser.restartTime();
  plan.forkedHost = mParser.hostForkedPlugin();
  plan.service = mParser.startAsService();
  plan.pid = static_cast<long>(::getpid());
  plan.ownArguments = OwnArgumentsWithoutRestarts(mParser.commandLine());
  plan.launcherPath = getLauncherPath();
  plan.ownPath = getOwnPath();
  mStopRestartingLine = "HosterOnCrashRestarter: Stop restarting hosters. Restarts count: " +
                        std::to_string(plan.restarts) + " but allowed only " +
                        std::to_string(maximum) + " in timeframe " + std::to_string(seconds);
  plat::SystemInfo::TickCount();  // its first call is not signal-safe
  // A forked host never forks again, whatever its count.
  if (!plan.forkedHost && mParser.restarts() >= 0 &&
      static_cast<uint32_t>(mParser.restarts()) >= maximum) {
    // With a maximum of 3, a restart count of 3 turns forking on and 2 does not. Negative counts
    // are ruled out before the cast, which would turn -1 into 4294967295.
    mForkingMode = true;
    HosterLog::instance().write(L"Enable plugins forking mode! Restarts count: %d but allowed only %d",
                                mParser.restarts(), static_cast<int>(maximum));
  }
  // Registered last, so a crash cannot reach the restarter with a half-filled plan.
  HosterCrashHandler::setCrashRestarter(HosterOnCrashRestarter, nullptr);
}

// The restart on request, called in normal running and so free to allocate. It does not wait for
// the launcher. The joined line is for the trace; the arguments are passed on separately.
bool HosterApp::startRestarter() {
  HOST_TRACE(1, "HosterApp::startRestarter\n");
  if (mRestartPlan.launcherPath.empty() || mRestartPlan.ownPath.empty()) return false;
  std::vector<std::string> args = EventLauncherArguments(mRestartPlan);
  std::string line;
  for (auto& a : args) line += (line.empty() ? "" : " ") + a;
  HOST_TRACE(1, "Launcher Cmd Line: %s\n", line.c_str());
  plat::Process p;
  if (plat::Process::Start(args, plat::StartOptions{}, p) != plat::kSuccess) {
    HOST_TRACE(1, "Failed to start restarter!\n");
    return false;
  }
  return true;
}

// The counterpart for a crashed process: it works from the prepared plan, a member buffer and the
// stack, so it needs no heap that the crash may have damaged.
bool HosterApp::startOnCrashRestarter() {
  const HosterLog& log = HosterLog::instance();
  const RestartPlan& plan = mRestartPlan;
  if (plan.launcherPath.empty() || plan.ownPath.empty()) return false;
  if (plan.forkedHost) {
    log.writeSignalSafe("HosterOnCrashRestarter: Stop restarting hoster because it was forked already");
    return false;
  }
  // Zeroed so that the entries after the last argument are null, which execve() needs as the end
  // of the list.
  const char* argv[6] = {};
  if (!BuildCrashLauncherArguments(plan, plat::SystemInfo::TickCount(), mCrashBuffer,
                                   sizeof mCrashBuffer, argv)) {
    log.writeSignalSafe(mStopRestartingLine.c_str());
    return false;
  }
  // _Fork() skips the handlers registered with pthread_atfork() and may be called from a signal
  // handler. In the child, _exit() likewise leaves out exit handlers if the launcher cannot be
  // executed.
  pid_t child = ::_Fork();
  if (child == 0) {
    ::execve(argv[0], const_cast<char* const*>(argv), environ);
    ::_exit(127);
  }
  if (child < 0) {
    log.writeSignalSafe("HosterOnCrashRestarter: Failed to start restarter");
    return false;
  }
  // Says that a child was created; an execve() that failed in it goes unnoticed here.
  return true;
}

void HosterOnCrashRestarter(void*) {
  const HosterLog& log = HosterLog::instance();
  HosterApp* app = gHosterApp;
  // Restarts whenever our crash handling runs, not only after an earlier one.
  if (!HosterCrashHandler::isInstalled() || !gRestartOnCrash || !app) {
    log.writeSignalSafe("HosterOnCrashRestarter: restarter disabled...");
    return;
  }
  // The test above can be passed by several crashing threads at once; the exchange lets one of
  // them through, so a single launcher is started.
  if (!gRestartOnCrash.exchange(false)) return;
  log.writeSignalSafe("HosterOnCrashRestarter: restartHoster...");
  app->startOnCrashRestarter();
  log.writeSignalSafe("HosterOnCrashRestarter: restartHoster finished");
}

// Writes the dump before the relaunch. If the crash restarter has already run, the call to it
// below starts nothing more.
int HosterApplicationRecoveryCallback(void*) {
  const HosterLog& log = HosterLog::instance();
  log.writeSignalSafe("HosterOnCrashRestarter: Failure: HosterApplicationRecoveryCallback detected crash!");
  log.writeSignalSafe("HosterOnCrashRestarter: HosterApplicationRecoveryCallback starting dumping");
  HosterCrashHandler::writeMiniDump();
  log.writeSignalSafe("HosterOnCrashRestarter: HosterApplicationRecoveryCallback done dumping");
  HosterOnCrashRestarter(nullptr);
  log.writeSignalSafe("HosterOnCrashRestarter: HosterApplicationRecoveryCallback finished...");
  return 0;
}
