// The host's side of the framework: the one export the host binds and the two
// entries it calls, each life of the framework run by a HosterPlugin.
#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/hosterapi/KELPluginApi.h"
#include "loom/control/HosterPlugin.h"
#include "platform/Registry.h"

namespace {

std::string g_plugId;
HostCallbacks* g_hostCallbacks = nullptr;
std::string g_instanceKeyPath;

// The start event: set when a PluginMain has made its plug-in object.
std::mutex g_entryMutex;
std::condition_variable g_startChanged;
bool g_started = false;
int g_mainsRunning = 0;  // PluginMain calls under way
std::shared_ptr<HosterLife> g_currentLife;
// How long a stop waits for a PluginMain that has not even begun; one that
// runs always sets the start event soon, and is waited for.
constexpr int kStopWaitForMainMs = 5000;

std::string ModulePath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ModulePath), &info) && info.dli_fname) {
    std::string path = info.dli_fname;
    if (path.size() > 2048) path.resize(2048);
    return path;
  }
  return std::string();
}

std::string ReadInstanceKeyPath(const std::string& pluginKey) {
  plat::RegKey key;
  if (plat::RegKey::Open(plat::RegRoot::LocalMachine, pluginKey, plat::kKeyRead, key) != 0) return {};
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (key.QueryValue("ConfigurationPath", &type, &data) != 0 || type != plat::kRegSz) return {};
  std::string text(data.begin(), data.end());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

void ReportStatus(int32_t state) {
  if (g_hostCallbacks && g_hostCallbacks->SetPluginStatus)
    g_hostCallbacks->SetPluginStatus(g_plugId.c_str(), state);
}

int32_t PluginMain(PluginEntryPoints* entries) {
  {
    std::lock_guard<std::mutex> lock(g_entryMutex);
    ++g_mainsRunning;
  }
  g_startChanged.notify_all();
  static std::string modulePath = ModulePath();
  static std::vector<char> argument;
  argument.assign(modulePath.begin(), modulePath.end());
  argument.push_back('\0');
  static char* argv[2];
  argv[0] = argument.data();
  argv[1] = nullptr;
  auto* plugin = new HosterPlugin(QByteArray::fromStdString(g_instanceKeyPath), 1, argv);
  if (entries && entries->parameterText) plugin->SetParameters(QByteArray(entries->parameterText));
  // Running is reported before a stop can see the life, so the host never
  // hears "running" after the stop's "stopped".
  ReportStatus(KEL_PLUGIN_STATE_RUNNING);
  {
    std::lock_guard<std::mutex> lock(g_entryMutex);
    g_currentLife = plugin->GetLife();
    g_started = true;
  }
  g_startChanged.notify_all();
  int code = plugin->Run();
  ReportStatus(0);
  delete plugin;
  {
    std::lock_guard<std::mutex> lock(g_entryMutex);
    g_currentLife.reset();
    --g_mainsRunning;
  }
  g_startChanged.notify_all();
  return code == 0 ? KEL_PLUGIN_MAIN_FINISHED : code == 1 ? KEL_PLUGIN_MAIN_RUN_AGAIN : KEL_PLUGIN_MAIN_FAILED;
}

int32_t PluginStop(PluginEntryPoints*) {
  std::shared_ptr<HosterLife> life;
  {
    std::unique_lock<std::mutex> lock(g_entryMutex);
    // Waits for the start event while a PluginMain is under way (it sets it
    // before anything that can block), and only a while for one to begin: a
    // second stop after a life, with no PluginMain to come, must not hang the
    // host's stop.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitForMainMs);
    while (!g_started) {
      if (g_mainsRunning > 0)
        g_startChanged.wait(lock);
      else if (g_startChanged.wait_until(lock, until) == std::cv_status::timeout && !g_started &&
               g_mainsRunning == 0)
        break;
    }
    life = g_started ? g_currentLife : nullptr;
  }
  ReportStatus(0);
  // A life that already ended has nothing left to stop.
  if (life) HosterPlugin::Stop(life);
  std::lock_guard<std::mutex> lock(g_entryMutex);
  g_started = false;
  return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t KELPluginInitialize(
    const char* plugId, HostCallbacks* callbacks, PluginEntryPoints* entries) {
  g_hostCallbacks = callbacks;
  g_plugId = plugId ? plugId : "";
  {
    // A new start of the plug-in: no life of an earlier start counts.
    std::lock_guard<std::mutex> lock(g_entryMutex);
    g_started = false;
  }
  g_instanceKeyPath.clear();
  if (callbacks && callbacks->GetPluginKeyPath) {
    char buffer[260] = {0};
    callbacks->GetPluginKeyPath(plugId, buffer, sizeof buffer);
    buffer[sizeof buffer - 1] = '\0';
    if (buffer[0]) g_instanceKeyPath = ReadInstanceKeyPath(buffer);
  }
  if (entries) {
    entries->initializeEntry = KELPluginInitialize;
    entries->PluginMain = PluginMain;
    entries->PluginStop = PluginStop;
    entries->parameterText = nullptr;
  }
  return 0;
}
