// A plug-in for the host's tests. What it does follows its registry name:
//   Run*      reports running and waits until stopped
//   Twice*    returns "run again" once, then waits like Run
//   Fail*     fails its initialise with 42
//   Bad*      leaves its stop entry out
//   Crash*    writes through a null pointer (CrashOnce: only in the first host)
//   Finish*   returns at once
//   Stubborn* answers its stop and goes on running
//   Cancel*   cancels a thread of its own, then runs like Run
// Each stop also records what the host answers to "does the system shut
// down" ("shutdown 1 100\Run").
// Each step is appended to $PLAT_ROOT/plugin-events ("main 100\Run", ...),
// so a test in another process sees the order.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "foundation/hosterapi/KELPluginApi.h"

namespace {

struct State {
  std::string id;
  HostCallbacks* host = nullptr;
  std::mutex lock;
  std::condition_variable cond;
  bool stop = false;
  int mains = 0;
};

std::mutex gLock;
std::map<PluginEntryPoints*, State*> gStates;

void Event(const std::string& what, const std::string& id) {
  const char* root = std::getenv("PLAT_ROOT");
  if (!root) return;
  std::string path = std::string(root) + "/plugin-events";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string line = what + " " + id + "\n";
  ssize_t n = ::write(fd, line.data(), line.size());
  (void)n;
  ::close(fd);
}

State* StateOf(PluginEntryPoints* e) {
  std::lock_guard<std::mutex> g(gLock);
  return gStates[e];
}

std::string NameOf(const std::string& id) { return id.substr(id.find('\\') + 1); }

bool Is(const State* s, const char* prefix) {
  return NameOf(s->id).rfind(prefix, 0) == 0;
}

int32_t Main(PluginEntryPoints* e) {
  State* s = StateOf(e);
  int round = ++s->mains;
  Event("main", s->id);
  if (Is(s, "CrashOnce")) {
    // Crashes the first host that runs it; the restarted one finds the marker.
    std::string marker = std::string(std::getenv("PLAT_ROOT") ? std::getenv("PLAT_ROOT") : "/tmp") +
                         "/crashed-once";
    if (::access(marker.c_str(), F_OK) != 0) {
      int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
      volatile int* nowhere = nullptr;
      *nowhere = 1;
    }
  } else if (Is(s, "Crash")) {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
  }
  if (Is(s, "Cancel")) {
    pthread_t sleeper;
    if (pthread_create(
            &sleeper, nullptr, [](void*) -> void* { for (;;) ::pause(); }, nullptr) == 0) {
      pthread_cancel(sleeper);
      pthread_join(sleeper, nullptr);
      Event("cancelled", s->id);
    }
  }
  if (Is(s, "Finish")) return 0;
  if (Is(s, "Twice") && round == 1) return KEL_PLUGIN_MAIN_RUN_AGAIN;
  s->host->SetPluginStatus(s->id.c_str(), KEL_PLUGIN_STATE_RUNNING);
  std::unique_lock<std::mutex> g(s->lock);
  s->cond.wait(g, [s] { return s->stop; });
  s->stop = false;
  g.unlock();
  s->host->SetPluginStatus(s->id.c_str(), 0);
  Event("end", s->id);
  return 0;
}

int32_t Stop(PluginEntryPoints* e) {
  State* s = StateOf(e);
  Event("stop", s->id);
  Event("shutdown " + std::to_string(s->host->IsSystemShutdown()), s->id);
  if (Is(s, "Stubborn")) return 0;  // says yes and goes on
  {
    std::lock_guard<std::mutex> g(s->lock);
    s->stop = true;
  }
  s->cond.notify_all();
  return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t KELPluginInitialize(
    const char* id, HostCallbacks* host, PluginEntryPoints* entries) {
  auto* s = new State;
  s->id = id;
  s->host = host;
  {
    std::lock_guard<std::mutex> g(gLock);
    gStates[entries] = s;
  }
  Event("init", s->id);
  if (Is(s, "Fail")) return 42;
  entries->PluginMain = Main;
  entries->PluginStop = Is(s, "Bad") ? nullptr : Stop;
  return 0;
}
