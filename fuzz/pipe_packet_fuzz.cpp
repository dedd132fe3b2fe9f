// The byte stream of a pipe link: packets read one after another until the
// buffer holds no whole packet, as the listening end does. Each packet read
// takes bytes off the front and leaves the rest in order; a packet built of
// the input (data, connect, disconnect) reads back as what it was built as.
#include <QByteArray>
#include <cstring>
#include <vector>

#include "agent/commands/C_KWConnectPipe.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  uint32_t length = static_cast<uint32_t>(size);
  uint32_t control = 0;
  (void)C_KWConnectPipe::ReadControlPacket(data, length, &control);

  std::vector<uint8_t> buffer(data, data + size);
  C_KWConnectPipe link;
  size_t consumed = 0;  // where the buffer's first byte was in the input
  while (length > 0) {
    uint32_t remaining = 0;
    int r = link.ParsePacket(buffer.data(), length, &remaining);
    if (r == C_KWConnectPipe::PARSE_INCOMPLETE) {
      NVFUZZ_CHECK(remaining == length);
      break;
    }
    NVFUZZ_CHECK(remaining < length);
    consumed += length - remaining;
    NVFUZZ_CHECK(std::memcmp(buffer.data(), data + consumed, remaining) == 0);
    length = remaining;
  }

  auto readBack = [&](const QByteArray& packet, int parsed) {
    std::vector<uint8_t> bytes(packet.begin(), packet.end());
    uint32_t remaining = 99;
    NVFUZZ_CHECK(link.ParsePacket(bytes.data(), static_cast<uint32_t>(bytes.size()), &remaining) == parsed);
    NVFUZZ_CHECK(remaining == 0);
  };
  if (size > 0) {
    const QByteArray packet = C_KWConnectPipe::BuildDataPacket(data, static_cast<uint32_t>(size));
    NVFUZZ_CHECK(packet.size() == static_cast<qsizetype>(size + C_KWConnectPipe::kPacketHeaderSize));
    NVFUZZ_CHECK(std::memcmp(packet.constData() + C_KWConnectPipe::kPacketHeaderSize, data, size) == 0);
    uint32_t declared = 0;
    NVFUZZ_CHECK(C_KWConnectPipe::ReadControlPacket(reinterpret_cast<const uint8_t*>(packet.constData()),
                                                    static_cast<uint32_t>(packet.size()), &declared) == 0);
    NVFUZZ_CHECK(declared == size);
    readBack(packet, C_KWConnectPipe::PARSE_DATA);
  }
  for (bool disconnect : {false, true}) {
    const QByteArray packet = C_KWConnectPipe::BuildControlPacket(disconnect);
    uint32_t declared = 0;
    NVFUZZ_CHECK(C_KWConnectPipe::ReadControlPacket(reinterpret_cast<const uint8_t*>(packet.constData()),
                                                    static_cast<uint32_t>(packet.size()), &declared) ==
                 (disconnect ? 2 : 1));
    readBack(packet, disconnect ? C_KWConnectPipe::PARSE_DISCONNECT : C_KWConnectPipe::PARSE_CONNECT);
  }
  return 0;
}
