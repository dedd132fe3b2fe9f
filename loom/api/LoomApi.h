#pragma once
// The client library of the framework's shared variables: programs outside the
// framework check that its IPC server runs, create a remote data peer, and
// read, write, increase and watch variables through it. Texts are 8-bit and
// zero-terminated; a returned text is the caller's, freed with
// LoomApi_DeleteValueString (or either alias).
#if defined(LOOMAPI_BUILD)
#define LOOMAPI_EXPORT __attribute__((visibility("default")))
#else
#define LOOMAPI_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void* LoomApiHandle;
// Runs on the peer's own pump thread with the identifier and the value's JSON text.
typedef void (*LoomApiSubscribeCallback)(const char* identifier, const char* value);

LOOMAPI_EXPORT int LoomApi_Initialize(int familyId);
LOOMAPI_EXPORT int LoomApi_DelayLoadStub(void);
LOOMAPI_EXPORT int LoomApi_DelayLoadStubForHoardline(void);
LOOMAPI_EXPORT void LoomApi_DelayLoadStubGeneric(void);
LOOMAPI_EXPORT void LoomApi_SetIpcChannelId(int channelId);

LOOMAPI_EXPORT LoomApiHandle LoomApi_CreateDataPeer(const char* clientChannel, int unused,
                                                     int sessionId);
LOOMAPI_EXPORT int LoomApi_DeleteDataPeer(LoomApiHandle handle);

LOOMAPI_EXPORT int LoomApi_IncreaseValue(LoomApiHandle handle, const char* identifier);
LOOMAPI_EXPORT int LoomApi_SetValueInt(LoomApiHandle handle, const char* identifier, int value);
LOOMAPI_EXPORT int LoomApi_SetValueString(LoomApiHandle handle, const char* identifier,
                                          const char* value);
LOOMAPI_EXPORT int LoomApi_SetValueObject(LoomApiHandle handle, const char* identifier,
                                          const char* json);
LOOMAPI_EXPORT int LoomApi_GetValueType(LoomApiHandle handle, const char* identifier);
LOOMAPI_EXPORT int LoomApi_GetValueInt(LoomApiHandle handle, const char* identifier,
                                       int defaultValue);
LOOMAPI_EXPORT int LoomApi_GetValueBool(LoomApiHandle handle, const char* identifier);
LOOMAPI_EXPORT char* LoomApi_GetValueString(LoomApiHandle handle, const char* identifier,
                                            const char* defaultValue);
LOOMAPI_EXPORT char* LoomApi_GetValueObject(LoomApiHandle handle, const char* identifier,
                                            const char* defaultJson);
LOOMAPI_EXPORT void LoomApi_DeleteValueString(char* text);
LOOMAPI_EXPORT void LoomApi_DeleteValueObject(char* text);
LOOMAPI_EXPORT void LoomApi_DeleteCustomDataReply(char* text);

LOOMAPI_EXPORT int LoomApi_Subscribe(LoomApiHandle handle, const char* identifier,
                                     LoomApiSubscribeCallback callback);
LOOMAPI_EXPORT int LoomApi_Unsubscribe(LoomApiHandle handle, LoomApiSubscribeCallback callback);
LOOMAPI_EXPORT char* LoomApi_SendCustomData(LoomApiHandle handle, const char* json);

LOOMAPI_EXPORT int LoomApi_Availability_IsLoomAvailable(int sessionId, int timeoutMs);
LOOMAPI_EXPORT int LoomApi_Availability_Subscribe(int sessionId, void* unused);
LOOMAPI_EXPORT int LoomApi_Availability_Unsubscribe(void* unused);

LOOMAPI_EXPORT char* LoomApi_StringToJson(const char* text);
LOOMAPI_EXPORT char* LoomApi_JsonToString(const char* json);

#ifdef __cplusplus
}
#endif
