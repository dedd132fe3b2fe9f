// The exported functions: each looks its handle up, holds the peer for the
// call, and gives the failure value of its kind for a handle that is not live.
#include "loom/api/LoomApi.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/delayload/DelayLoadResolver.h"
#include "foundation/kelipc/KELIPC.h"
#include "loom/api/JsonText.h"
#include "loom/api/PeerRegistry.h"
#include "loom/api/RemoteDataPeer.h"
#include "platform/NamedEvent.h"

using loomapi::PeerRegistry;
using loomapi::RemoteDataPeer;

namespace {

// Shared by the whole process and read whenever a channel name is built. A later change leaves
// existing peers on the name they were constructed with.
std::atomic<int> g_channelId{100};

// Returns a new[] buffer, terminator included, that the caller owns and gives back through one of
// the delete functions below.
char* Copy(const std::string& text) {
  char* out = new char[text.size() + 1];
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// The returned shared pointer keeps the peer alive until the calling function ends, even if
// another thread removes the handle meanwhile.
std::shared_ptr<RemoteDataPeer> Find(LoomApiHandle handle) {
  return PeerRegistry::Instance().Find(handle);
}

// A null pointer from a C caller becomes an empty text, since std::string must not be constructed
// from null.
std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace

extern "C" {

int LoomApi_Initialize(int familyId) {
  return DelayLoadResolver::Bind(familyId, KELIPCDelayLoadInitialize, nullptr);
}

int LoomApi_DelayLoadStub(void) { return LoomApi_Initialize(100); }

int LoomApi_DelayLoadStubForHoardline(void) { return LoomApi_Initialize(300); }

void LoomApi_DelayLoadStubGeneric(void) {}

void LoomApi_SetIpcChannelId(int channelId) { g_channelId.store(channelId); }

// The second parameter is ignored. The peer is registered before it connects, so a failed
// connection has to take the handle out again before null is returned.
LoomApiHandle LoomApi_CreateDataPeer(const char* clientChannel, int, int sessionId) {
  PeerRegistry& registry = PeerRegistry::Instance();
  auto peer = std::make_shared<RemoteDataPeer>(
      registry.NewNumber(), loomapi::loomChannelName(sessionId, g_channelId.load()));
  LoomApiHandle handle = registry.Add(peer);
  if (!peer->Connect(clientChannel)) {
    registry.Remove(handle);
    return nullptr;
  }
  return handle;
}

// Disconnecting comes first: if it fails, the handle stays registered and the caller gets 0.
int LoomApi_DeleteDataPeer(LoomApiHandle handle) {
  auto peer = Find(handle);
  if (!peer || !peer->Disconnect()) return 0;
  // Gives up this call's own reference, so that it does not keep the peer alive past its removal
  // from the registry.
  peer.reset();
  return PeerRegistry::Instance().Remove(handle) ? 1 : 0;
}

int LoomApi_IncreaseValue(LoomApiHandle handle, const char* identifier) {
  auto peer = Find(handle);
  return peer && peer->IncreaseValue(Text(identifier)) ? 1 : 0;
}

int LoomApi_SetValueInt(LoomApiHandle handle, const char* identifier, int value) {
  auto peer = Find(handle);
  return peer && peer->SetValueInt(Text(identifier), value) ? 1 : 0;
}

int LoomApi_SetValueString(LoomApiHandle handle, const char* identifier, const char* value) {
  auto peer = Find(handle);
  return peer && peer->SetValueString(Text(identifier), Text(value)) ? 1 : 0;
}

// The value is passed on as JSON text already, so a string value must arrive with its quotes;
// LoomApi_SetValueString takes plain text instead.
int LoomApi_SetValueObject(LoomApiHandle handle, const char* identifier, const char* json) {
  auto peer = Find(handle);
  return peer && peer->SetValue(Text(identifier), Text(json)) ? 1 : 0;
}

// Judges the type from the JSON text alone: 42 gives 2, true gives 3, null gives 1, and a quoted
// string or an object falls through to 0. The result is -1 for a dead handle or an empty reply.
int LoomApi_GetValueType(LoomApiHandle handle, const char* identifier) {
  auto peer = Find(handle);
  if (!peer) return -1;
  // The default is an empty JSON string, two quote characters, which keeps it distinct from the
  // empty text tested next.
  std::string v = peer->GetValue(Text(identifier), "\"\"");
  if (v.empty()) return -1;
  if (v == "\"\"") return 0;
  if (v[0] >= '0' && v[0] <= '9') return 2;
  if (v == "true" || v == "false") return 3;
  if (v == "null") return 1;
  return 0;
}

int LoomApi_GetValueInt(LoomApiHandle handle, const char* identifier, int defaultValue) {
  auto peer = Find(handle);
  // The default goes to the peer only; a handle that is not live gives 0 whatever the default is.
  return peer ? peer->GetValueInt(Text(identifier), defaultValue) : 0;
}

// Three results: 0 for false, 1 for true, and 2 for any other value as well as for a dead handle.
int LoomApi_GetValueBool(LoomApiHandle handle, const char* identifier) {
  auto peer = Find(handle);
  if (!peer) return 2;
  std::string v = peer->GetValue(Text(identifier), "\"\"");
  return v == "false" ? 0 : v == "true" ? 1 : 2;
}

char* LoomApi_GetValueString(LoomApiHandle handle, const char* identifier,
                             const char* defaultValue) {
  auto peer = Find(handle);
  // The peer's method returns a char pointer itself, so its result is handed on without Copy.
  return peer ? peer->GetValueString(identifier ? identifier : "", defaultValue ? defaultValue : "")
              : nullptr;
}

char* LoomApi_GetValueObject(LoomApiHandle handle, const char* identifier, const char* defaultJson) {
  auto peer = Find(handle);
  return peer ? Copy(peer->GetValue(Text(identifier), Text(defaultJson))) : nullptr;
}

// This and the two functions below use delete[] to match the new[] in Copy; a null pointer is
// harmless.
void LoomApi_DeleteValueString(char* text) { delete[] text; }

void LoomApi_DeleteValueObject(char* text) { delete[] text; }

void LoomApi_DeleteCustomDataReply(char* text) { delete[] text; }

int LoomApi_Subscribe(LoomApiHandle handle, const char* identifier,
                      LoomApiSubscribeCallback callback) {
  auto peer = Find(handle);
  // A null callback is refused here, before the peer is asked to subscribe.
  return peer && callback && peer->Subscribe(Text(identifier), callback) ? 1 : 0;
}

int LoomApi_Unsubscribe(LoomApiHandle handle, LoomApiSubscribeCallback callback) {
  auto peer = Find(handle);
  return peer && peer->UnsubscribeCallback(callback) ? 1 : 0;
}

char* LoomApi_SendCustomData(LoomApiHandle handle, const char* json) {
  auto peer = Find(handle);
  return peer ? Copy(peer->SendCustomData(Text(json))) : nullptr;
}

// Returns at once if the channel's message pump already runs. Otherwise it waits on an event named
// after the channel, for up to timeoutMs, and looks again.
int LoomApi_Availability_IsLoomAvailable(int sessionId, int timeoutMs) {
  std::string name = loomapi::loomChannelName(sessionId, g_channelId.load());
  if (KELIPCIsMessagePumpRunning(name.c_str())) return 1;
  plat::NamedEvent available;
  if (available.Create("LoomAvailability_" + name + "_Available", true, false) == plat::kSuccess) {
    // The outcome of the wait is not used: the second look at the pump decides, so a timeout can
    // still end in 1. If the event cannot be created, that look follows without a wait.
    available.Wait(timeoutMs);
    available.Close();
  }
  return KELIPCIsMessagePumpRunning(name.c_str()) ? 1 : 0;
}

int LoomApi_Availability_Subscribe(int, void*) { return 0; }

int LoomApi_Availability_Unsubscribe(void*) { return 0; }

char* LoomApi_StringToJson(const char* text) {
  return text ? Copy(loomapi::StringToJson(text)) : nullptr;
}

// Null gives null, but a text shorter than two characters gives an allocated empty string, which
// still has to be freed.
char* LoomApi_JsonToString(const char* json) {
  return json ? Copy(loomapi::JsonToString(json)) : nullptr;
}

}  // extern "C"
