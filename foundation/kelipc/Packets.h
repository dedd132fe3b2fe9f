#pragma once
// Reading and writing one request or reply as packets (IpcWire.h).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
int WriteMessage(int fd, const void* header, size_t headerSize, std::string_view prefix,
                 const void* data, uint64_t size);

// Reads one reply; `waitMs` bounds the wait for each packet (negative: no
// bound). 0, or an errno value (EPROTO for bytes that are no reply,
// ECONNRESET when the peer closed).
int ReadReply(int fd, int waitMs, Incoming& in);
// A request read in steps, by a reader that serves many connections. Its first
// packet is read in place: the header, the sender's name and the data it
// carries, all of the request's once data.size() == header.dataSize. Each
// further data packet is added to `in`, whose request is whole once in.data
// holds in.request.dataSize bytes. 0 or EPROTO.
int ReadRequestStart(const char* bytes, size_t size, RequestHeader& header,
                     std::string_view& sender, std::string_view& data);
int AddRequestData(const char* bytes, size_t size, Incoming& in);

}  // namespace kelipc
