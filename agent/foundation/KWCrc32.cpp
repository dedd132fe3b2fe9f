#include "agent/foundation/KWCrc32.h"

#include <QByteArray>
#include <array>
#include <bit>
#include <cstring>

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

// Table 0 is the classic byte table; tables 1 to 15 let the fold take sixteen
// bytes per step, which keeps a file CRC close to the speed of the disk cache.
using CrcTables = std::array<std::array<uint32_t, 256>, 16>;

const CrcTables& Tables() {
  static const CrcTables tables = [] {
    CrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? kPolynomial ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i) {
      for (size_t s = 1; s < t.size(); ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    }
    return t;
  }();
  return tables;
}

uint32_t Load32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

QString CrcText(uint32_t crc) {
  return QStringLiteral("$%1").arg(crc, 8, 16, QLatin1Char('0')).toUpper();
}

uint32_t CrcFold(uint32_t crc, const unsigned char* data, size_t size) {
  const CrcTables& t = Tables();
  if constexpr (std::endian::native == std::endian::little) {
    while (size >= 16) {
      const uint32_t a = Load32(data) ^ crc;
      const uint32_t b = Load32(data + 4);
      const uint32_t c = Load32(data + 8);
      const uint32_t d = Load32(data + 12);
      crc = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
            t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
            t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
            t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
      data += 16;
      size -= 16;
    }
  }
  while (size-- > 0) crc = t[0][(crc ^ *data++) & 0xFF] ^ (crc >> 8);
  return crc;
}

QString CrcOfString(const QString& text) {
  // Characters outside Latin-1 become "?", as the 8-bit conversion has always done.
  const QByteArray bytes = text.toLatin1();
  const uint32_t crc =
      CrcFold(0xFFFFFFFFu, reinterpret_cast<const unsigned char*>(bytes.constData()),
              static_cast<size_t>(bytes.size()));
  return CrcText(crc ^ 0xFFFFFFFFu);
}
