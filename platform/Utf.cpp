/*
 * Converts text between UTF-8 and little-endian UTF-16 and makes UTF-8 fit to show on a terminal.
 * The plain conversions accept any input and put U+FFFD where it is malformed, while the strict
 * one and the validity check stop and tell where. Both UTF-8 readers keep the same rules: no
 * overlong form, no surrogate, nothing above U+10FFFF. The printable form relies on the validity
 * check before it decodes a sequence.
 */
#include "platform/Utf.h"

namespace plat {
namespace {

// Low byte first. Bits above the 16th are lost, so a larger code point must be split into
// surrogates before it comes here.
void PutUnit(std::vector<uint8_t>& out, uint32_t u) {
  out.push_back(static_cast<uint8_t>(u & 0xFF));
  out.push_back(static_cast<uint8_t>(u >> 8));
}

// Checks nothing: callers keep surrogates out. U+20AC takes the three-byte branch and becomes E2
// 82 AC.
void PutUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

constexpr uint32_t kReplacement = 0xFFFD;

}  // namespace

std::vector<uint8_t> Utf8ToUtf16Le(std::string_view s) {
  std::vector<uint8_t> out;
  out.reserve(s.size() * 2);
  size_t i = 0;
  while (i < s.size()) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    // The default for a malformed byte: one U+FFFD, and reading resumes at the very next byte. A
    // text that ends in the cut sequence E2 82 thus gives two of them.
    uint32_t cp = kReplacement;
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if (c >= 0xC2 && c < 0xF5) {
      len = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      if (i + len > s.size()) {
        len = 1;
      } else {
        // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four.
        uint32_t v = c & (0x7F >> len);
        bool ok = true;
        for (size_t k = 1; k < len; ++k) {
          uint8_t cc = static_cast<uint8_t>(s[i + k]);
          if ((cc & 0xC0) != 0x80) {
            ok = false;
            break;
          }
          v = (v << 6) | (cc & 0x3F);
        }
        // The smallest value each length may carry, indexed by length. E0 80 80 decodes to 0,
        // below 0x800, and is refused as overlong.
        static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (!ok || v < kMin[len] || v > 0x10FFFF || (v >= 0xD800 && v < 0xE000)) {
          len = 1;
        } else {
          cp = v;
        }
      }
    }
    i += len;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 here: the upper ten bits give D83D, the lower ten DE00.
      cp -= 0x10000;
      PutUnit(out, 0xD800 | (cp >> 10));
      PutUnit(out, 0xDC00 | (cp & 0x3FF));
    } else {
      PutUnit(out, cp);
    }
  }
  return out;
}

std::string Utf16LeToUtf8(const uint8_t* data, size_t size) {
  std::string out;
  out.reserve(size);
  size_t units = size / 2;
  for (size_t i = 0; i < units; ++i) {
    uint32_t u = data[2 * i] | (data[2 * i + 1] << 8);
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
      uint32_t lo = data[2 * i + 2] | (data[2 * i + 3] << 8);
      if (lo >= 0xDC00 && lo < 0xE000) {
        PutUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        // The low half is used up with its partner; without this step it would be read again as a
        // lone surrogate.
        ++i;
        continue;
      }
    }
    // A surrogate without its partner becomes U+FFFD, and the unit after it is still read on its
    // own.
    PutUtf8(out, (u >= 0xD800 && u < 0xE000) ? kReplacement : u);
  }
  if (size % 2) PutUtf8(out, kReplacement);
  return out;
}

// The answer is where the bad sequence starts, not the byte that breaks it: 61 E2 28 A1 gives 1.
// Empty text is valid.
size_t InvalidUtf8At(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len = (c >= 0xC2 && c < 0xE0)   ? 2
                 : (c >= 0xE0 && c < 0xF0) ? 3
                 : (c >= 0xF0 && c < 0xF5) ? 4
                                           : 0;
    if (len == 0 || i + len > s.size()) return i;
    uint32_t v = c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
      uint8_t cc = static_cast<uint8_t>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return i;
      v = (v << 6) | (cc & 0x3F);
    }
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < kMin[len] || v > 0x10FFFF || (v >= 0xD800 && v < 0xE000)) return i;
    i += len;
  }
  return std::string_view::npos;
}

// `badUnit` counts 16-bit units, not bytes, and is set only on failure; `out` then holds what was
// converted before it.
bool Utf16LeToUtf8Strict(const uint8_t* data, size_t size, std::string& out, size_t& badUnit) {
  out.clear();
  out.reserve(size);
  size_t units = size / 2;
  for (size_t i = 0; i < units; ++i) {
    uint32_t u = data[2 * i] | (data[2 * i + 1] << 8);
    if (u >= 0xD800 && u < 0xE000) {
      // Zero stands in for a missing next unit: it lies outside the low surrogates, so a high one
      // at the end fails the same test as an unpaired one.
      uint32_t lo = i + 1 < units ? (data[2 * i + 2] | (data[2 * i + 3] << 8)) : 0;
      if (u >= 0xDC00 || lo < 0xDC00 || lo >= 0xE000) {
        badUnit = i;
        return false;
      }
      PutUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
      ++i;
      continue;
    }
    PutUtf8(out, u);
  }
  if (size % 2) {
    // The odd byte counts as the unit after the last whole one: 5 bytes give 2.
    badUnit = units;
    return false;
  }
  return true;
}

namespace {

// The formatting characters (Unicode's category Cf: the bidirectional marks,
// embeddings, overrides and isolates, the zero-width ones, the byte order
// mark, the tags...) and the line and paragraph separators U+2028 and U+2029.
// A terminal that obeys the bidirectional ones shows the rest of the line
// reordered; the separators break it where some readers take them for an end
// of line; the invisible ones hide a difference between two names that look
// alike.
bool IsFormatting(uint32_t c) {
  static constexpr uint32_t kRanges[][2] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
      {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
      {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
      {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  for (const auto& range : kRanges)
    if (c >= range[0] && c <= range[1]) return true;
  return false;
}

// The code point of a well-formed sequence of `len` bytes.
uint32_t CodePoint(std::string_view s) {
  // The mask fits sequences of two to four bytes only; ASCII must not come here.
  uint32_t c = static_cast<uint8_t>(s[0]) & (s.size() == 2 ? 0x1F : s.size() == 3 ? 0x0F : 0x07);
  for (size_t i = 1; i < s.size(); ++i) c = (c << 6) | (static_cast<uint8_t>(s[i]) & 0x3F);
  return c;
}

}  // namespace

std::string Printable(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  // Always three digits, so a digit that follows in the text cannot be taken for part of the
  // escape: 0x1B gives \033.
  auto octal = [&out](uint8_t c) {
    out += '\\';
    out += static_cast<char>('0' + (c >> 6));
    out += static_cast<char>('0' + ((c >> 3) & 7));
    out += static_cast<char>('0' + (c & 7));
  };
  size_t i = 0;
  while (i < s.size()) {
    const uint8_t c = static_cast<uint8_t>(s[i]);
    if (c < 0x80) {
      if (c == '\n')
        out += "\\n";
      else if (c == '\r')
        out += "\\r";
      else if (c == '\t')
        out += "\\t";
      else if (c < 0x20 || c == 0x7F)
        octal(c);
      else
        out += static_cast<char>(c);
      ++i;
      continue;
    }
    // A byte that cannot start a sequence also gets 4 here, which does no harm: the check below
    // refuses it at offset 0 whatever the length. Near the end `substr` shortens the piece, so a
    // cut sequence is refused too.
    const size_t len = (c >= 0xC2 && c < 0xE0) ? 2 : (c >= 0xE0 && c < 0xF0) ? 3 : 4;
    if (InvalidUtf8At(s.substr(i, len)) == 0) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      ++i;
      continue;
    }
    // U+0080 to U+009F: the C1 controls, which some terminals obey; and the
    // formatting characters.
    if ((c == 0xC2 && static_cast<uint8_t>(s[i + 1]) < 0xA0) || IsFormatting(CodePoint(s.substr(i, len)))) {
      // Every byte of the sequence is escaped, not just the first: U+202E comes out as
      // \342\200\256.
      for (size_t k = 0; k < len; ++k) octal(static_cast<uint8_t>(s[i + k]));
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

}  // namespace plat
