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

// A name as a person may read it in a line on a terminal or in a log: the
// control characters (U+0000 to U+001F, U+007F, U+0080 to U+009F) escaped,
// "\n", "\r" and "\t" by their letters and the others as three octal digits
// ("\033"); the formatting characters (the bidirectional ones such as U+202E,
// the zero-width ones, the byte order mark, every other of Unicode's category
// Cf) and the line and paragraph separators U+2028 and U+2029 as the octal
// digits of each of their bytes ("\342\200\256"); and each byte that is not
// part of well-formed UTF-8 as "\xNN". Everything else, letters beyond ASCII
// included, stays as it is, so no name can end the line, drive the terminal
// or reorder the rest of the line, and the line still reads as the name.
std::string Printable(std::string_view bytes);

}  // namespace plat
