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

// The offset of the first byte that is not part of well-formed UTF-8 (overlong
// forms, surrogates and code points past U+10FFFF included), or npos.
size_t InvalidUtf8At(std::string_view utf8);

// UTF-16LE bytes to UTF-8, refusing what Utf16LeToUtf8 would replace: false,
// with the index of the offending 16-bit unit, for an unpaired surrogate or an
// odd trailing byte.
bool Utf16LeToUtf8Strict(const uint8_t* data, size_t size, std::string& out, size_t& badUnit);

}  // namespace plat
