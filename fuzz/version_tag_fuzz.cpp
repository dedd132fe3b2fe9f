// The four-byte mark at the head of the toolkit's data, read from any bytes.
#include <cstring>

#include "agent/foundation/VersionTag.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  VersionTag tag = VersionTag::FromBytes(data);
  (void)tag.HasPrefix();
  (void)tag.GetKind();
  (void)tag.GetVersion();
  // The word form is the inverse of reading the bytes.
  if (std::memcmp(VersionTag::FromInt(tag.ToInt()).Data(), data, 4) != 0) __builtin_trap();
  return 0;
}
