#include "agent/commands/C_KWConnectConfigPipe.h"

#include <zlib.h>

namespace {
// "$" and the standard CRC-32 of the text's 8-bit bytes as eight upper-case digits.
QString CrcName(const QString& text) {
  QByteArray bytes = text.toLocal8Bit();
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(bytes.constData()),
                    static_cast<uInt>(bytes.size()));
  return QStringLiteral("$%1").arg(static_cast<qulonglong>(crc), 8, 16, QLatin1Char('0')).toUpper();
}
}  // namespace

C_KWConnectConfigPipe::C_KWConnectConfigPipe(I_KWConnectReceive* receiver, int role,
                                             const QString& linkName)
    : m_receiver(receiver), m_role(role), m_name(CrcName(linkName)) {}
