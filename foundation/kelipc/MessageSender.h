#pragma once
// The sending side: connections to pumps, kept open for the next message to
// the same pump.
#include <string>
#include <string_view>

#include "foundation/kelipc/IpcMessage.h"

namespace kelipc {

class MessagePump;

// Sends one message and, with `reply`, waits for the answer. `from` names the
// sending pump (null for none). 0 or a Windows code.
int SendMessage(MessagePump* from, std::string_view target, int type, const void* data,
                unsigned int size, IpcMessage* reply);

}  // namespace kelipc
