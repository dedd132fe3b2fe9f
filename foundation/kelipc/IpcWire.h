#pragma once
// The bytes of one exchange on a pump's sequenced-packet socket. A request is
// one header packet (header, sender name, first data bytes) followed by as many
// data packets as its size needs; a reply likewise. Fields are in host order:
// both ends are on one machine.
#include <cstddef>
#include <cstdint>

namespace kelipc {

inline constexpr uint32_t kRequestMagic = 0x5150494Bu;  // "KIPQ"
inline constexpr uint32_t kReplyMagic = 0x5250494Bu;    // "KIPR"
inline constexpr uint32_t kFlagWantsReply = 1;

// The largest packet either side sends or accepts.
inline constexpr size_t kPacketMax = 64 * 1024;
// The largest message or reply; a longer one is refused.
inline constexpr uint64_t kMessageCap = 64ull * 1024 * 1024;
inline constexpr size_t kSenderMax = 255;

struct RequestHeader {
  uint32_t magic;
  uint32_t flags;
  int32_t type;
  uint32_t senderLength;
  uint64_t dataSize;
};

struct ReplyHeader {
  uint32_t magic;
  int32_t result;
  uint64_t dataSize;
};

static_assert(sizeof(RequestHeader) == 24 && sizeof(ReplyHeader) == 16);

}  // namespace kelipc
