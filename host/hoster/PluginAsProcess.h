#pragma once
// A plug-in run in a forked host: a copy of this program that hosts only that
// plug-in. Its entries launch the child, wait for it and ask it to stop.
#include <string>
#include <vector>

#include "host/hoster/Plugin.h"

class PluginAsProcess : public Plugin {
 public:
  explicit PluginAsProcess(HostCallbacks* hostCallbacks);
  ~PluginAsProcess() override = default;

  KELPluginInitializeFn load() override;
  // The forked host's arguments, the program's path first.
  std::vector<std::string> commandLine(const std::string& programPath) const;
  int main();
  int stopForkedHost();

  // How long a child may take to end after its stop (60000 ms); the test
  // hook NV_HOSTER_FORK_STOP_TIMEOUT_MS shortens it.
  static int stopTimeoutMs();

 private:
  ThreadEvent mStopEvent{true, false};
};
