#pragma once
// What the picture writers' tests feed and judge: a window dump for the
// picture script, and whether bytes are a whole PNG.
#include <cstdint>
#include <string>

namespace programstest {

// Whether `bytes` is a whole PNG: its signature first, its end chunk last.
inline bool WholePicture(const std::string& bytes) {
  static const std::string kStart("\x89PNG\r\n\x1a\n", 8);
  static const std::string kEnd("IEND\xae\x42\x60\x82", 8);
  return bytes.starts_with(kStart) && bytes.ends_with(kEnd);
}

// A window dump as the X server writes it (xwd, 32 bits a pixel), of a
// picture of noise that no PNG packs below a few kilobytes.
inline std::string WindowDump(uint32_t width, uint32_t height) {
  const uint32_t header[25] = {100, 7, 2, 24, width, height, 0, 0, 32, 0, 32, 32, width * 4,
                               4, 0, 0xff0000, 0xff00, 0xff, 8, 0, 256, width, height, 0, 0};
  std::string dump;
  for (uint32_t field : header)
    for (int shift = 24; shift >= 0; shift -= 8) dump += static_cast<char>((field >> shift) & 0xff);
  uint32_t noise = 12345;
  for (uint32_t i = 0; i < width * height * 4; ++i) {
    noise = noise * 1103515245 + 12345;
    dump += static_cast<char>(noise >> 16);
  }
  return dump;
}

}  // namespace programstest
