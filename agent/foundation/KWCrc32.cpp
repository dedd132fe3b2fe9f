#include "agent/foundation/KWCrc32.h"

#include <libdeflate.h>

#include <QByteArray>

QString CrcText(uint32_t crc) {
  return QStringLiteral("$%1").arg(crc, 8, 16, QLatin1Char('0')).toUpper();
}

uint32_t CrcFold(uint32_t crc, const unsigned char* data, size_t size) {
  // The library takes and answers the finished value (the register inverted);
  // it folds with the processor's carry-less multiply where there is one.
  return ~libdeflate_crc32(~crc, data, size);
}

QString CrcOfString(const QString& text) {
  // Characters outside Latin-1 become "?", as the 8-bit conversion has always done.
  const QByteArray bytes = text.toLatin1();
  const uint32_t crc =
      CrcFold(0xFFFFFFFFu, reinterpret_cast<const unsigned char*>(bytes.constData()),
              static_cast<size_t>(bytes.size()));
  return CrcText(crc ^ 0xFFFFFFFFu);
}
