// The delay imports of the IPC library, linked into each module that delay-loads it.
#include <iterator>

#include "foundation/delayload/DelayImport.h"
#include "foundation/kelipc/KELIPC.h"

namespace {

// The position of each name ties three things together: the slot, the string given to dlsym and
// the index in the thunk list below. Moving one name without its thunk makes a call land in
// another function with the wrong arguments; a misspelt name shows up only at its first call, as a
// procedure-not-found failure.
const char* const kNames[] = {
    "KELIPCRunMessagePumpInThread",
    "KELIPCRunAdminMessagePumpInThread",
    "KELIPCStopMessagePumpInThread",
    "KELIPCIsMessagePumpRunning",
    "KELIPCCreateMessage",
    "KELIPCDeleteMessage",
    "KELIPCSendMessage",
    "KELIPCSendMessageFromPump",
    "KELIPCMessageGetResponseData",
    "KELIPCMessageGetResponseDataSize",
    "KELIPCMessageGetResult",
    "KELIPCMessageSetResponseData",
    "KELIPCMessageGetSender",
    "KELIPCMessageGetSenderCredentials",
    "KELIPCDelayLoadInitialize",
};
// Sized from the names, so a new name gets its slot and the descriptor its count without further
// edits.
void* g_slots[std::size(kNames)];
// One handle for all the slots: the first function called loads the library, the others only look
// up their own address.
void* g_module;
// The file name serves twice, as the file sought beside the program and as the name of the
// registry value that holds the full path.
const DelayImportDescriptor kKELIPC{kDelayAttributesRva, "libKELIPC.so", &g_module, g_slots, kNames,
                                  std::size(kNames)};

}  // namespace

// Callers use the ordinary function names and need no pointer handling; outside a Bind, a failed
// load leaves these functions as a DelayLoadException.
NV_DELAY_THUNK(kKELIPC, 0, int, KELIPCRunMessagePumpInThread, (KELIPCPump* a, const char* b, KELIPCMessageCallback c, void* d), (a, b, c, d))
NV_DELAY_THUNK(kKELIPC, 1, int, KELIPCRunAdminMessagePumpInThread, (KELIPCPump* a, const char* b, KELIPCMessageCallback c, void* d), (a, b, c, d))
NV_DELAY_THUNK(kKELIPC, 2, int, KELIPCStopMessagePumpInThread, (KELIPCPump a), (a))
NV_DELAY_THUNK(kKELIPC, 3, int, KELIPCIsMessagePumpRunning, (const char* a), (a))
NV_DELAY_THUNK(kKELIPC, 4, int, KELIPCCreateMessage, (KELIPCMessage* a), (a))
NV_DELAY_THUNK(kKELIPC, 5, int, KELIPCDeleteMessage, (KELIPCMessage a), (a))
NV_DELAY_THUNK(kKELIPC, 6, int, KELIPCSendMessage, (const char* a, int b, const void* c, unsigned int d, KELIPCMessage e), (a, b, c, d, e))
NV_DELAY_THUNK(kKELIPC, 7, int, KELIPCSendMessageFromPump, (KELIPCPump a, const char* b, int c, const void* d, unsigned int e, KELIPCMessage f), (a, b, c, d, e, f))
NV_DELAY_THUNK(kKELIPC, 8, const void*, KELIPCMessageGetResponseData, (KELIPCMessage a), (a))
NV_DELAY_THUNK(kKELIPC, 9, unsigned int, KELIPCMessageGetResponseDataSize, (KELIPCMessage a), (a))
NV_DELAY_THUNK(kKELIPC, 10, int, KELIPCMessageGetResult, (KELIPCMessage a), (a))
NV_DELAY_THUNK(kKELIPC, 11, int, KELIPCMessageSetResponseData, (KELIPCMessage a, const void* b, unsigned int c), (a, b, c))
NV_DELAY_THUNK(kKELIPC, 12, const char*, KELIPCMessageGetSender, (KELIPCMessage a), (a))
NV_DELAY_THUNK(kKELIPC, 13, int, KELIPCMessageGetSenderCredentials, (KELIPCMessage a, int32_t* b, uint32_t* c), (a, b, c))
NV_DELAY_THUNK(kKELIPC, 14, void, KELIPCDelayLoadInitialize, (void), ())
