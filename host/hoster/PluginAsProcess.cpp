/*
 * Runs a plug-in in a child process behind the same three entry functions a loaded library would
 * offer. load() hands out the initialize function, which fills the entry table, and the table's
 * main and stop entries lead back to this object. main() launches the child and stays until it has
 * ended or been terminated, while stopForkedHost() sends the stop request and then sets
 * mStopEvent, the one signal between the two.
 */
#include "host/hoster/PluginAsProcess.h"

#include <cstdlib>

#include "foundation/hosterapi/KELDLLHosterAPI.h"
#include "host/hoster/HostTrace.h"
#include "host/hoster/HosterApp.h"
#include "host/hoster/HosterLog.h"
#include "platform/Process.h"

namespace {

PluginAsProcess* Self(PluginEntryPoints* entries) {
  // The entries are plain functions without an object, so the table's parameterText carries the
  // pointer the constructor stored there. Overwriting that field would send main and stop to a
  // wrong address.
  return reinterpret_cast<PluginAsProcess*>(const_cast<char*>(entries->parameterText));
}

int32_t ForkedPluginMain(PluginEntryPoints* entries) { return Self(entries)->main(); }
int32_t ForkedPluginStop(PluginEntryPoints* entries) { return Self(entries)->stopForkedHost(); }

int32_t ForkedPluginInitialize(const char*, HostCallbacks*, PluginEntryPoints* entries) {
  entries->initializeEntry = ForkedPluginInitialize;
  entries->PluginMain = ForkedPluginMain;
  entries->PluginStop = ForkedPluginStop;
  return 0;
}

}  // namespace

PluginAsProcess::PluginAsProcess(HostCallbacks* hostCallbacks) : Plugin(hostCallbacks) {
  mEntryPoints->parameterText = reinterpret_cast<const char*>(this);
}

KELPluginInitializeFn PluginAsProcess::load() { return ForkedPluginInitialize; }

int PluginAsProcess::stopTimeoutMs() {
  const char* hook = std::getenv("NV_HOSTER_FORK_STOP_TIMEOUT_MS");
  int ms = hook ? std::atoi(hook) : 0;
  // Unset, non-numeric, zero and negative values all fall back to 60000; "250" gives 250.
  return ms > 0 ? ms : 60000;
}

std::vector<std::string> PluginAsProcess::commandLine(const std::string& programPath) const {
  HosterApp* app = gHosterApp;
  // Without an application object the family comes from the plug-in itself and the hoster id is 0;
  // stopForkedHost() falls back the same way, so the request names the same host.
  const int family = app ? app->getPointAppFamilyId() : mFamilyId;
  const int hoster = app ? app->getHosterId() : 0;
  // The name travels as one argument, blanks and all.
  return {programPath,
          "-hostForkedPlugin",
          "-app",
          "-PointAppFamily:" + std::to_string(family),
          "-HosterID:" + std::to_string(hoster),
          "-plugin:" + mName};
}

int PluginAsProcess::main() {
  HOST_TRACE(1, "PluginAsProcess::main(%s) started\n", mId.c_str());
  HosterApp* app = gHosterApp;
  std::string own = app ? app->getOwnPath() : std::string();
  std::vector<std::string> args = commandLine(own);
  std::string line;
  for (auto& a : args) line += (line.empty() ? "" : " ") + a;
  plat::Process child;
  HOST_TRACE(4, "Launching [%s] with cmd line [%s]...\n", own.c_str(), line.c_str());
  if (own.empty() || plat::Process::Start(args, plat::StartOptions{}, child) != plat::kSuccess) {
    HosterLog::instance().write(L"Failed to start plugin as a process: %S. Cmd line: '%S'",
                                mId.c_str(), line.c_str());
    HOST_TRACE(1, "Failed to start plugin as a process: %s. Cmd line: '%s'\n", mId.c_str(),
               line.c_str());
    return 1;
  }
  HOST_TRACE(4, "Process created successfully!\n");
  // The first of the child's end and the stop; the child's end wins.
  bool ended = false;
  // Wait(10) is also the loop's pause, so a stop is noticed about 10 ms late at most.
  while (!(ended = child.Wait(10) == plat::kSuccess) && !mStopEvent.isSet()) {
  }
  if (!ended) {
    ended = child.Wait(stopTimeoutMs()) == plat::kSuccess;
    HOST_TRACE(1, "Process::waitForProcessToExit() got %d from WaitForSingleObject\n", ended ? 0 : 258);
    if (!ended) {
      HosterLog::instance().write(
          L"Process hosting (%S) failed to finish in reasonable timeout. Terminating it...",
          mId.c_str());
      HOST_TRACE(1, "PluginAsProcess::main(%s) terminating process\n", mId.c_str());
      HOST_TRACE(1, "Process::terminateProcess()\n");
      child.Terminate();
      // This second wait has the same limit, so with the default a stop can take two minutes. Its
      // result is not used: main() returns 0 either way.
      child.Wait(stopTimeoutMs());
    }
  }
  // The event is manual-reset; left set, it would make the next run skip straight to the bounded
  // wait.
  mStopEvent.clear();
  HOST_TRACE(1, "PluginAsProcess::main(%s) done\n", mId.c_str());
  return 0;
}

int PluginAsProcess::stopForkedHost() {
  HOST_TRACE(1, "PluginAsProcess::stop(%s)\n", mId.c_str());
  HosterApp* app = gHosterApp;
  int r = KELHosterStopForkedHoster(app ? app->getPointAppFamilyId() : mFamilyId,
                                    app ? app->getHosterId() : 0, mName.c_str());
  if (r != 0) {
    HOST_TRACE(1, "PluginAsProcess::stop(%s) failed to stop forked hoster. Error = %d\n",
               mId.c_str(), r);
    HosterLog::instance().write(L"PluginAsProcess::stop(%S) failed to stop forked hoster. Error = %d\n",
                                mId.c_str(), r);
  }
  // Set even when the request failed: it moves main() from its unlimited polling to the bounded
  // wait, which ends in termination. Setting it after the request starts that time limit only once
  // the child has been asked.
  mStopEvent.set();
  return 0;
}
