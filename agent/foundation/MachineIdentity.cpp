#include "agent/foundation/MachineIdentity.h"

#include <QMap>

#include <mutex>

#include "agent/foundation/HashText37.h"
#include "platform/SystemInfo.h"

QString VolumeSerialText() {
  const uint32_t serial = plat::SystemInfo::VolumeSerial();
  return QStringLiteral("%1-%2")
      .arg(serial >> 16, 4, 16, QLatin1Char('0'))
      .arg(serial & 0xFFFFu, 4, 16, QLatin1Char('0'))
      .toUpper();
}

QString MostFrequentVolumeSerial() {
  QMap<QString, int> counts;
  for (int i = 0; i < 50; ++i) ++counts[VolumeSerialText()];
  QString best;
  int bestCount = 0;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    if (it.value() > bestCount) {
      best = it.key();
      bestCount = it.value();
    }
  }
  return best;
}

QString CachedVolumeSerial() {
  static std::once_flag once;
  static QString serial;
  std::call_once(once, [] { serial = MostFrequentVolumeSerial(); });
  return HashText37(serial);
}
