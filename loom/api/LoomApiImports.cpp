// The delay imports of the client library, linked into each program that delay-loads it.
#include <iterator>

#include "foundation/delayload/DelayImport.h"
#include "loom/api/LoomApi.h"

namespace {

// The position of a name is its index: the thunks below pass the same number, and g_slots has one
// entry per position. LoomApi_SetValueInt stands at 8, counted from 0, and its thunk says 8. A
// name put in the middle moves all those after it, so their thunks must be renumbered too; a name
// added at the end takes the next index, 27, and disturbs nothing.
const char* const kNames[] = {
    "LoomApi_Initialize",
    "LoomApi_DelayLoadStub",
    "LoomApi_DelayLoadStubForHoardline",
    "LoomApi_DelayLoadStubGeneric",
    "LoomApi_SetIpcChannelId",
    "LoomApi_CreateDataPeer",
    "LoomApi_DeleteDataPeer",
    "LoomApi_IncreaseValue",
    "LoomApi_SetValueInt",
    "LoomApi_SetValueString",
    "LoomApi_SetValueObject",
    "LoomApi_GetValueType",
    "LoomApi_GetValueInt",
    "LoomApi_GetValueBool",
    "LoomApi_GetValueString",
    "LoomApi_GetValueObject",
    "LoomApi_DeleteValueString",
    "LoomApi_DeleteValueObject",
    "LoomApi_DeleteCustomDataReply",
    "LoomApi_Subscribe",
    "LoomApi_Unsubscribe",
    "LoomApi_SendCustomData",
    "LoomApi_Availability_IsLoomAvailable",
    "LoomApi_Availability_Subscribe",
    "LoomApi_Availability_Unsubscribe",
    "LoomApi_StringToJson",
    "LoomApi_JsonToString",
};
// Sized from kNames, so the two arrays cannot differ in length. As static storage, the slots and
// g_module start out null.
void* g_slots[std::size(kNames)];
void* g_module;
// Ties the parallel arrays together: slot i belongs to name i, for std::size(kNames) entries. It
// holds the addresses of g_module and g_slots, not copies, so what is written through it lands in
// these variables. The library is given by file name alone, with no directory.
const DelayImportDescriptor kLoomApi{kDelayAttributesRva, "libLoomApi.so", &g_module, g_slots, kNames,
                                  std::size(kNames)};

}  // namespace

// Each line gives the descriptor, the index in kNames, the return type, the name, the parameter
// list and the argument list that repeats those parameters in order. Types must match the
// declarations in LoomApi.h, and index and name must match kNames.
NV_DELAY_THUNK(kLoomApi, 0, int, LoomApi_Initialize, (int a), (a))
NV_DELAY_THUNK(kLoomApi, 1, int, LoomApi_DelayLoadStub, (void), ())
NV_DELAY_THUNK(kLoomApi, 2, int, LoomApi_DelayLoadStubForHoardline, (void), ())
NV_DELAY_THUNK(kLoomApi, 3, void, LoomApi_DelayLoadStubGeneric, (void), ())
NV_DELAY_THUNK(kLoomApi, 4, void, LoomApi_SetIpcChannelId, (int a), (a))
NV_DELAY_THUNK(kLoomApi, 5, LoomApiHandle, LoomApi_CreateDataPeer, (const char* a, int b, int c), (a, b, c))
NV_DELAY_THUNK(kLoomApi, 6, int, LoomApi_DeleteDataPeer, (LoomApiHandle a), (a))
NV_DELAY_THUNK(kLoomApi, 7, int, LoomApi_IncreaseValue, (LoomApiHandle a, const char* b), (a, b))
NV_DELAY_THUNK(kLoomApi, 8, int, LoomApi_SetValueInt, (LoomApiHandle a, const char* b, int c), (a, b, c))
NV_DELAY_THUNK(kLoomApi, 9, int, LoomApi_SetValueString, (LoomApiHandle a, const char* b, const char* c), (a, b, c))
NV_DELAY_THUNK(kLoomApi, 10, int, LoomApi_SetValueObject, (LoomApiHandle a, const char* b, const char* c), (a, b, c))
NV_DELAY_THUNK(kLoomApi, 11, int, LoomApi_GetValueType, (LoomApiHandle a, const char* b), (a, b))
NV_DELAY_THUNK(kLoomApi, 12, int, LoomApi_GetValueInt, (LoomApiHandle a, const char* b, int c), (a, b, c))
NV_DELAY_THUNK(kLoomApi, 13, int, LoomApi_GetValueBool, (LoomApiHandle a, const char* b), (a, b))
NV_DELAY_THUNK(kLoomApi, 14, char*, LoomApi_GetValueString, (LoomApiHandle a, const char* b, const char* c), (a, b, c))
NV_DELAY_THUNK(kLoomApi, 15, char*, LoomApi_GetValueObject, (LoomApiHandle a, const char* b, const char* c), (a, b, c))
NV_DELAY_THUNK(kLoomApi, 16, void, LoomApi_DeleteValueString, (char* a), (a))
NV_DELAY_THUNK(kLoomApi, 17, void, LoomApi_DeleteValueObject, (char* a), (a))
NV_DELAY_THUNK(kLoomApi, 18, void, LoomApi_DeleteCustomDataReply, (char* a), (a))
NV_DELAY_THUNK(kLoomApi, 19, int, LoomApi_Subscribe, (LoomApiHandle a, const char* b, LoomApiSubscribeCallback c), (a, b, c))
NV_DELAY_THUNK(kLoomApi, 20, int, LoomApi_Unsubscribe, (LoomApiHandle a, LoomApiSubscribeCallback b), (a, b))
NV_DELAY_THUNK(kLoomApi, 21, char*, LoomApi_SendCustomData, (LoomApiHandle a, const char* b), (a, b))
NV_DELAY_THUNK(kLoomApi, 22, int, LoomApi_Availability_IsLoomAvailable, (int a, int b), (a, b))
NV_DELAY_THUNK(kLoomApi, 23, int, LoomApi_Availability_Subscribe, (int a, void* b), (a, b))
NV_DELAY_THUNK(kLoomApi, 24, int, LoomApi_Availability_Unsubscribe, (void* a), (a))
NV_DELAY_THUNK(kLoomApi, 25, char*, LoomApi_StringToJson, (const char* a), (a))
NV_DELAY_THUNK(kLoomApi, 26, char*, LoomApi_JsonToString, (const char* a), (a))
