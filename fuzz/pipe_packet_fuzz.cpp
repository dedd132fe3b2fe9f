// The byte stream of a pipe link: packets read one after another until the
// buffer holds no whole packet, as the listening end does.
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
  while (length > 0) {
    uint32_t remaining = 0;
    int r = link.ParsePacket(buffer.data(), length, &remaining);
    if (r == C_KWConnectPipe::PARSE_INCOMPLETE || remaining >= length) break;
    length = remaining;
  }
  return 0;
}
