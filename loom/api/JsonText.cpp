#include "loom/api/JsonText.h"

#include <array>
#include <cstring>

namespace loomapi {
namespace {

// The escape table: the character and its escape letter, in one order.
constexpr char kChars[] = {'\\', '"', '/', '\b', '\f', '\n', '\r', '\t'};
constexpr char kLetters[] = {'\\', '"', '/', 'b', 'f', 'n', 'r', 't'};

// The table by byte, both ways: the escape letter of a character, the
// character of an escape letter; 0 for none (no entry of the table is 0).
constexpr std::array<char, 256> Table(const char (&from)[8], const char (&to)[8]) {
  std::array<char, 256> table{};
  for (size_t k = 0; k < 8; ++k) table[static_cast<unsigned char>(from[k])] = to[k];
  return table;
}
constexpr std::array<char, 256> kLetterOf = Table(kChars, kLetters);
constexpr std::array<char, 256> kCharOf = Table(kLetters, kChars);

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string StringToJson(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendJson(out, text);
  return out;
}

void AppendJson(std::string& out, std::string_view text) {
  const size_t start = out.size();
  out.resize(start + JsonRoom(text.size()));
  out.resize(static_cast<size_t>(WriteJson(out.data() + start, text) - out.data()));
}

char* WriteJson(char* out, std::string_view text) {
  *out++ = '"';
  for (const char c : text) {
    const char letter = kLetterOf[static_cast<unsigned char>(c)];
    if (!letter) {
      *out++ = c;
    } else {
      *out++ = '\\';
      *out++ = letter;
    }
  }
  *out++ = '"';
  return out;
}

std::string JsonToString(std::string_view json) {
  std::string out(json.size(), '\0');
  out.resize(DecodeJsonString(json, out.data()));
  return out;
}

size_t DecodeJsonString(std::string_view json, char* const out) {
  // Shorter texts (the empty reply of a failed request among them) give nothing.
  if (json.size() < 2) return 0;
  const char* p = json.data() + 1;
  const char* const end = json.data() + json.size() - 1;
  char* o = out;
  // Byte by byte: the texts are short, and most of their escapes are close.
  while (p < end) {
    if (*p != '\\') {
      *o++ = *p++;
      continue;
    }
    if (end - p < 2) break;
    if (const char c = kCharOf[static_cast<unsigned char>(p[1])]) {
      *o++ = c;
      p += 2;
      continue;
    }
    if (p[1] != 'u' || end - p < 6) break;
    unsigned value = 0;
    bool hex = true;
    for (int k = 2; k < 6; ++k) {
      int d = HexDigit(p[k]);
      if (d < 0) {
        hex = false;
        break;
      }
      value = value * 16 + static_cast<unsigned>(d);
    }
    if (!hex) break;
    if (value >> 8) *o++ = static_cast<char>(value >> 8);
    *o++ = static_cast<char>(value & 0xFF);
    p += 6;
  }
  // The rest as it is, from an escape that could not be read.
  std::memcpy(o, p, static_cast<size_t>(end - p));
  o += end - p;
  return static_cast<size_t>(o - out);
}

}  // namespace loomapi
