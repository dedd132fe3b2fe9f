// The smallest host a plug-in can have, the reference of the host benchmark:
//   plugin_runner LIBRARY ID          loads the plug-in, publishes its status
//                                     as the host does, and runs it
//   plugin_runner --supervise LIBRARY ID
//                                     runs the above and, after each crash,
//                                     waits for it and runs it again
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "foundation/hosterapi/KELPluginApi.h"
#include "host/hoster/PluginStatus.h"

extern char** environ;

namespace {

void SetStatus(const char* id, int32_t state) {
  if (id) PluginStatus::instance().set(id, state == KEL_PLUGIN_STATE_RUNNING);
}
int32_t IsRunning(const char* id) { return id && PluginStatus::instance().isRunning(id) ? 1 : 0; }
void KeyPath(const char*, char*, uint32_t) {}
int32_t NoShutdown() { return 0; }

int Run(const char* library, const char* id) {
  void* handle = ::dlopen(library, RTLD_NOW);
  if (!handle) return 2;
  auto init = reinterpret_cast<KELPluginInitializeFn>(::dlsym(handle, "KELPluginInitialize"));
  if (!init) return 3;
  static HostCallbacks callbacks{KEL_HOST_CALLBACKS_SIZE, SetStatus, IsRunning, KeyPath, NoShutdown};
  static PluginEntryPoints entries{};
  entries.tableSize = KEL_PLUGIN_ENTRY_POINTS_SIZE;
  if (init(id, &callbacks, &entries) != 0 || !entries.PluginMain) return 4;
  return entries.PluginMain(&entries);
}

int Supervise(char** argv) {
  char* child[] = {argv[0], argv[2], argv[3], nullptr};
  for (;;) {
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, child, environ) != 0) return 5;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFSIGNALED(status)) return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--supervise") == 0) return Supervise(argv);
  if (argc != 3) return 1;
  return Run(argv[1], argv[2]);
}
