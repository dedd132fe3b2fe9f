// A REGEDIT import file, read only: nothing is applied.
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "platform/RegFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  plat::RegFile file;
  std::string error;
  (void)plat::RegFile::Parse(std::string_view(reinterpret_cast<const char*>(data), size), file, &error);
  return 0;
}
