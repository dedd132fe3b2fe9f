/*
 * Builds the values that tell one machine from another out of its volume serial, adapter address
 * and host name. The serial is sampled repeatedly and the commonest reading wins;
 * CachedVolumeSerial hashes that winner, while GetMachineUniqueId samples afresh and uses the
 * plain text. The identifier is kept in the application centre's settings, whereas the IP address
 * is looked up on each call.
 */
#include "agent/foundation/MachineIdentity.h"

#include <QMap>

#include <mutex>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "agent/foundation/HashText37.h"
#include "agent/foundation/I_KWAppCenter.h"
#include "agent/foundation/C_KWReportManager.h"
#include "agent/foundation/KWLog.h"
#include "platform/SystemInfo.h"

QString VolumeSerialText() {
  const uint32_t serial = plat::SystemInfo::VolumeSerial();
  // Padding keeps both halves four digits wide: 0x01A2B03C gives "01A2-B03C".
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
    // The map runs in key order, so the strict comparison keeps the first of equally frequent
    // texts.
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

QString MacAddressText() {
  const auto address = plat::SystemInfo::AdapterAddress();
  if (!address) return QString();
  QString text;
  for (uint8_t byte : *address) text += QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0'));
  return text;
}

QString GetMachineUniqueId() {
  I_KWAppCenter* centre = GetAppCenter();
  const QString name = QStringLiteral("MachineUniqueID");
  // A stored identifier wins even if the hardware has changed since; without a centre it is worked
  // out again on each call.
  if (centre && centre->HasSetting(name)) return centre->GetSetting(name);
  const QString mac = MacAddressText();
  const QString identity = QStringLiteral("KW") + MostFrequentVolumeSerial() + mac;
  if (centre) centre->SetSetting(name, identity, 3);
  return identity;
}

QString GetWindowsIPAddress() {
  char host[256] = {};
  QString result;
  if (::gethostname(host, sizeof host - 1) == 0) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &found) == 0 && found) {
      char text[INET_ADDRSTRLEN] = {};
      // The cast holds because the hints ask for AF_INET only; the first address in the list is
      // used.
      const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
      if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) result = QString::fromLatin1(text);
      ::freeaddrinfo(found);
    }
  }
  if (result.isEmpty()) {
    if (KWLogWanted(1))
      KWLog(1, 2048, 0, QStringLiteral("   -Error-GetWindowsIPAddress() couldn't retrieve host name"));
    result = QStringLiteral("unknown IP");
  }
  return result;
}
