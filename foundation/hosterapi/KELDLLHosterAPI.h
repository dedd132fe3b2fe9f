#pragma once
// The foundation's host control library: starts, stops and unloads plug-ins
// of a running plug-in host, asks whether a host runs and stops a forked
// host, each through the host's message pumps.
//
// Results: the host's answer (0 done, 1 not done, 2 already running / not
// found / refused, 3 stop-host on the wrong pump, 666 no data), or, when no
// host answers, one of the codes below: they fit an exit status and never mix
// with the host's answers.
#include <stdint.h>

#if defined(KELDLLHOSTERAPI_BUILD)
#define KELDLLHOSTERAPI_API __attribute__((visibility("default")))
#else
#define KELDLLHOSTERAPI_API
#endif

#define KEL_HOSTER_NO_HOST 10         // no host listens on that name
#define KEL_HOSTER_ACCESS_REFUSED 11  // the host's pump refused this caller
#define KEL_HOSTER_NO_ANSWER 12       // the host went away before it answered
#define KEL_HOSTER_IPC_FAILED 13      // any other failure to reach the host

#define KELHOSTER_MESSAGE_PING 1
#define KELHOSTER_MESSAGE_START_PLUGIN 2
#define KELHOSTER_MESSAGE_STOP_HOSTER 3
#define KELHOSTER_MESSAGE_STOP_PLUGIN 4
#define KELHOSTER_STOP_PLUGIN_PAYLOAD_SIZE 256

#ifdef __cplusplus
extern "C" {
#endif

// To the normal pump of host 0 in that user session.
KELDLLHOSTERAPI_API int KELHosterStartPlugin(int familyId, int userSession, const char* pluginName);
// To the admin pump of that host in the caller's session.
KELDLLHOSTERAPI_API int KELHosterStopAndUnloadPlugin(int familyId, int hosterId,
                                                     const char* pluginName);
// A ping of that host's normal pump: 0 when it answers.
KELDLLHOSTERAPI_API int KELHosterIsRunning(int familyId, int hosterId, int userSession);
// Stop-host to the normal pump of the forked host of that plug-in; 0 once
// that host has begun to stop.
KELDLLHOSTERAPI_API int KELHosterStopForkedHoster(int familyId, int hosterId,
                                                  const char* pluginName);
KELDLLHOSTERAPI_API void KELHosterDelayLoadStub(void);

#ifdef __cplusplus
}
#endif

// The pump names of a host: "KELHoster_" or "KELHosterAdmin_", family, host
// id and session, and for a forked host its plug-in's name with every
// backslash and slash made an underscore.
#ifdef __cplusplus
#include <string>
namespace kelhoster {
inline std::string PumpName(bool admin, int familyId, int hosterId, uint32_t session,
                            const std::string& pluginName = std::string()) {
  std::string name = admin ? "KELHosterAdmin_" : "KELHoster_";
  name += std::to_string(familyId) + "_" + std::to_string(hosterId) + "_" + std::to_string(session);
  if (!pluginName.empty()) {
    std::string part = pluginName;
    for (char& c : part)
      if (c == '\\') c = '_';
    for (char& c : part)
      if (c == '/') c = '_';
    name += "_" + part;
  }
  return name;
}
}  // namespace kelhoster
#endif
