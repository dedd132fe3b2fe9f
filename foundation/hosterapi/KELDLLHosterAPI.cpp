/*
 * Turns each host control call into one IPC message and its answer into a result code. An exported
 * function builds the pump name that selects the host, its session and its normal or admin pump,
 * then passes a payload to Send, which owns the message from creation to deletion and returns
 * either the host's answer or a translated IPC failure.
 */
#include "foundation/hosterapi/KELDLLHosterAPI.h"

#include <cstring>
#include <string>

#include "foundation/kelipc/KELIPC.h"
#include "platform/Session.h"

namespace {

uint32_t OwnSession() {
  uint32_t id = 0;
  // A failed query falls back to session 0, so the message then goes to a pump name of that
  // session.
  if (!plat::ProcessSessionId(id)) id = 0;
  return id;
}

// Moves IPC failures to 10 and above, so that an IPC result 2 cannot be read as the host's own
// answer 2.
int NoAnswer(int ipcResult) {
  switch (ipcResult) {
    case 2: return KEL_HOSTER_NO_HOST;
    case 5: return KEL_HOSTER_ACCESS_REFUSED;
    case 109: return KEL_HOSTER_NO_ANSWER;
    default: return KEL_HOSTER_IPC_FAILED;
  }
}

// Sends and hands back the host's answer; replyPid receives a 4-byte reply.
int Send(const std::string& pump, int type, const void* data, unsigned size,
         int32_t* replyPid = nullptr) {
  KELIPCMessage message = nullptr;
  if (KELIPCCreateMessage(&message) != 0) return KEL_HOSTER_IPC_FAILED;
  int sent = KELIPCSendMessage(pump.c_str(), type, data, size, message);
  // The message holds a host's answer only after a successful send; otherwise the send's own code
  // is translated, 109 becoming 12 for instance.
  int result = sent == 0 ? KELIPCMessageGetResult(message) : NoAnswer(sent);
  if (sent == 0 && replyPid && KELIPCMessageGetResponseDataSize(message) == 4) {
    const auto* b = static_cast<const uint8_t*>(KELIPCMessageGetResponseData(message));
    *replyPid = static_cast<int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24));
  }
  // Reached after failed sends too, and only after the answer has been read out of the message.
  KELIPCDeleteMessage(message);
  return result;
}

}  // namespace

extern "C" {

int KELHosterStartPlugin(int familyId, int userSession, const char* pluginName) {
  // No message is sent without a name; the 1 equals the host's "not done".
  if (!pluginName) return 1;
  std::string name(pluginName);
  // The size counts the terminating byte.
  return Send(kelhoster::PumpName(false, familyId, 0, static_cast<uint32_t>(userSession)),
              KELHOSTER_MESSAGE_START_PLUGIN, name.c_str(), static_cast<unsigned>(name.size() + 1));
}

int KELHosterStopAndUnloadPlugin(int familyId, int hosterId, const char* pluginName) {
  if (!pluginName) return 1;
  char payload[KELHOSTER_STOP_PLUGIN_PAYLOAD_SIZE] = {};
  // The zero-filled payload keeps the text terminated: a 200-character name is cut to 127, and all
  // 256 bytes are sent whatever its length.
  std::strncpy(payload, pluginName, 127);
  return Send(kelhoster::PumpName(true, familyId, hosterId, OwnSession()),
              KELHOSTER_MESSAGE_STOP_PLUGIN, payload, sizeof payload);
}

int KELHosterIsRunning(int familyId, int hosterId, int userSession) {
  const char ping = 1;
  return Send(kelhoster::PumpName(false, familyId, hosterId, static_cast<uint32_t>(userSession)),
              KELHOSTER_MESSAGE_PING, &ping, 1);
}

int KELHosterStopForkedHoster(int familyId, int hosterId, const char* pluginName) {
  if (!pluginName) return 1;
  const uint8_t stopOnly[4] = {0, 0, 0, 0};
  // The host answers once its stop has begun; the caller waits for its exit.
  return Send(kelhoster::PumpName(false, familyId, hosterId, OwnSession(), pluginName),
              KELHOSTER_MESSAGE_STOP_HOSTER, stopOnly, sizeof stopOnly);
}

// Empty so that a Bind can call it through its slot just to load the library.
void KELHosterDelayLoadStub(void) {}

}  // extern "C"
