#include "platform/WindowsUser.h"

#include "platform/SystemInfo.h"

namespace plat {

namespace {
// The name is read into a buffer of this many characters, terminator included:
// a longer one cannot be read.
constexpr size_t kNameBufferChars = 200;
}  // namespace

std::string GetWindowsUserName() {
  std::string name = SystemInfo::UserName();
  // The buffer holds UTF-16 units: a 4-byte UTF-8 sequence takes two.
  size_t units = 0;
  for (unsigned char c : name) {
    if ((c & 0xC0) != 0x80) ++units;
    if (c >= 0xF0) ++units;
  }
  if (units >= kNameBufferChars) return std::string();
  return name;
}

}  // namespace plat
