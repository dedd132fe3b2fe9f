#pragma once
// UTF-8 and UTF-16LE conversions. The registry keeps texts as Windows holds
// them (UTF-16LE); callers of the narrow calls see UTF-8, this system's 8-bit
// code page.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// UTF-8 bytes to UTF-16LE bytes; invalid sequences become U+FFFD. Embedded
// zero bytes are kept (multi-string values carry them).
std::vector<uint8_t> Utf8ToUtf16Le(std::string_view utf8);

// UTF-16LE bytes to UTF-8; an odd trailing byte and unpaired surrogates become
// U+FFFD.
std::string Utf16LeToUtf8(const uint8_t* data, size_t size);

}  // namespace plat
