#pragma once
// Reading and writing one request or reply as packets (IpcWire.h).
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/kelipc/IpcWire.h"

namespace kelipc {

// One request or reply as read: the header's fields, the sender (requests) and the data.
struct Incoming {
  RequestHeader request{};
  ReplyHeader reply{};
  std::string sender;
  std::string data;
};

// Writes a message; 0 or an errno value. `prefix` follows the header in the
// first packet (the sender's name of a request).
int WriteMessage(int fd, const void* header, size_t headerSize, const std::string& prefix,
                 const void* data, uint64_t size);

// Reads one request; `waitMs` bounds the wait for each packet after the first
// (negative: no bound). 0, or an errno value (EPROTO for bytes that are no
// request, ECONNRESET when the peer closed).
int ReadRequest(int fd, int waitMs, Incoming& in);
int ReadReply(int fd, int waitMs, Incoming& in);

}  // namespace kelipc
