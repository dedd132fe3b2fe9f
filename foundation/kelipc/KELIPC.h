#pragma once
// Message pumps between the processes of one machine. A pump has a name and a
// thread of its own; a message sent to a pump's name reaches the pump's callback
// on that thread, and what the callback hands to KELIPCMessageSetResponseData
// travels back to the sender as the reply. Names are 8-bit texts.
//
// Results are 0 for success, else a Windows error code: 2 no pump of that name,
// 5 access refused, 6 unknown handle, 87 bad argument, 109 the receiver went
// away before it replied, 183 a pump of that name runs already, 31 anything else.
#include <stdint.h>

#if defined(KELIPC_BUILD)
#define KELIPC_API __attribute__((visibility("default")))
#else
#define KELIPC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void* KELIPCPump;
typedef void* KELIPCMessage;

// Runs on the pump's thread for each message; `data` is null when `size` is 0.
// `message` is the received message: answer with KELIPCMessageSetResponseData
// before returning. The result reaches the sender (KELIPCMessageGetResult).
typedef int (*KELIPCMessageCallback)(KELIPCPump pump, int type, const void* data, unsigned int size,
                                     KELIPCMessage message, void* context);

// Starts a pump of that name on a thread of its own. A normal pump of a root
// process is open to every local user, an admin pump only to root and the
// pump's own user.
KELIPC_API int KELIPCRunMessagePumpInThread(KELIPCPump* pump, const char* name,
                                            KELIPCMessageCallback callback, void* context);
KELIPC_API int KELIPCRunAdminMessagePumpInThread(KELIPCPump* pump, const char* name,
                                                 KELIPCMessageCallback callback, void* context);
// Stops the pump and frees its name. Called on the pump's own thread (from its
// callback), the pump ends once the callback has returned.
KELIPC_API int KELIPCStopMessagePumpInThread(KELIPCPump pump);
// Non-zero while a pump of that name runs, in any process.
KELIPC_API int KELIPCIsMessagePumpRunning(const char* name);

KELIPC_API int KELIPCCreateMessage(KELIPCMessage* message);
KELIPC_API int KELIPCDeleteMessage(KELIPCMessage message);
// Sends and, with a message, waits for the reply, which the message then holds.
// Without a message nothing waits: 0 means the bytes reached the pump.
KELIPC_API int KELIPCSendMessage(const char* target, int type, const void* data, unsigned int size,
                                 KELIPCMessage message);
// As KELIPCSendMessage; the receiver sees the pump's name as the sender.
KELIPC_API int KELIPCSendMessageFromPump(KELIPCPump pump, const char* target, int type,
                                         const void* data, unsigned int size, KELIPCMessage message);
KELIPC_API const void* KELIPCMessageGetResponseData(KELIPCMessage message);
KELIPC_API unsigned int KELIPCMessageGetResponseDataSize(KELIPCMessage message);
// The receiver's callback result of a sent message.
KELIPC_API int KELIPCMessageGetResult(KELIPCMessage message);

// On a received message: the bytes are copied and returned as the reply.
KELIPC_API int KELIPCMessageSetResponseData(KELIPCMessage message, const void* data,
                                            unsigned int size);
// The sender's pump name; empty unless the sending process runs that pump.
KELIPC_API const char* KELIPCMessageGetSender(KELIPCMessage message);
// The sending process and its user, as the kernel vouches for them.
KELIPC_API int KELIPCMessageGetSenderCredentials(KELIPCMessage message, int32_t* pid, uint32_t* uid);

// Does nothing: callers bind the library through their delay-load resolver by
// calling it.
KELIPC_API void KELIPCDelayLoadInitialize(void);

#ifdef __cplusplus
}
#endif
