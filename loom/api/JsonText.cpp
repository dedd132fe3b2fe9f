#include "loom/api/JsonText.h"

namespace loomapi {
namespace {

// The escape table: the character and its escape letter, in one order.
constexpr char kChars[] = {'\\', '"', '/', '\b', '\f', '\n', '\r', '\t'};
constexpr char kLetters[] = {'\\', '"', '/', 'b', 'f', 'n', 'r', 't'};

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
  out += '"';
  // Runs without an escape go over whole.
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) > '\\' || (c > '/' && c != '\\')) continue;
    for (size_t k = 0; k < sizeof(kChars); ++k) {
      if (c == kChars[k]) {
        out.append(text.data() + run, i - run);
        out += '\\';
        out += kLetters[k];
        run = i + 1;
        break;
      }
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

std::string JsonToString(std::string_view json) {
  // Shorter texts (the empty reply of a failed request among them) give nothing.
  if (json.size() < 2) return std::string();
  std::string_view in = json.substr(1, json.size() - 2);
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    if (in[i] != '\\') {
      // Up to the next escape in one go.
      size_t escape = in.find('\\', i);
      if (escape == std::string_view::npos) escape = in.size();
      out.append(in.data() + i, escape - i);
      i = escape;
      continue;
    }
    if (i + 1 >= in.size()) break;
    char letter = in[i + 1];
    bool known = false;
    for (size_t k = 0; k < sizeof(kLetters); ++k) {
      if (letter == kLetters[k]) {
        out += kChars[k];
        known = true;
        break;
      }
    }
    if (known) {
      i += 2;
      continue;
    }
    if (letter != 'u' || i + 6 > in.size()) break;
    unsigned value = 0;
    bool hex = true;
    for (size_t k = 2; k < 6; ++k) {
      int d = HexDigit(in[i + k]);
      if (d < 0) {
        hex = false;
        break;
      }
      value = value * 16 + static_cast<unsigned>(d);
    }
    if (!hex) break;
    if (value >> 8) out += static_cast<char>(value >> 8);
    out += static_cast<char>(value & 0xFF);
    i += 6;
  }
  out.append(in.substr(i));
  return out;
}

}  // namespace loomapi
