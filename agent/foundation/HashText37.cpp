#include "agent/foundation/HashText37.h"

#include <cstdint>

QString HashText37(const QString& text) {
  // Wrapping arithmetic is done unsigned, then read back as two's complement.
  uint32_t h = 0;
  for (QChar ch : text) {
    const char16_t unit = ch.unicode();
    // Latin-1 code as a signed byte; anything outside Latin-1 counts as 0.
    const int32_t c = unit > 0xFF ? 0 : static_cast<int32_t>(static_cast<int8_t>(static_cast<uint8_t>(unit)));
    h = h * 37u + static_cast<uint32_t>(c);
  }
  return QString::number(static_cast<int32_t>(h));
}
