#pragma once
// The object behind a KELIPCMessage handle: a message created to receive a
// reply, or one received by a pump's callback.
#include <cstdint>
#include <string>

namespace kelipc {

struct IpcMessage {
  bool received = false;
  std::string response;  // the reply (sent messages) or the reply to give (received ones)
  int result = 0;        // the receiver's callback result
  std::string sender;    // received: the sending pump, when the sending process runs it
  int32_t senderPid = 0;
  uint32_t senderUid = 0;
};

}  // namespace kelipc
