/*
 * Asks a web service about the running version and turns its one-line answer into yes or no. The
 * trimmed reply is matched against "CUR", "MSG|" and "FOR|" in turn, and the last two also go to
 * the opener of the address they carry. A short address, a failed request and an unknown reply
 * each leave a level 1 line.
 */
#include "agent/centre/VersionCheck.h"

#include <QStringList>

#include "agent/commands/C_KWNet.h"
#include "agent/foundation/KWDesktop.h"
#include "agent/foundation/KWList.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWText.h"

namespace {
constexpr uint32_t kWatchpost = 0x1000000;
}  // namespace

void OpenVersionCheckUrl(const QString& answer) {
  const QStringList fields = SplitList(answer, '|');
  if (fields.size() > 1) OpenWithShell(fields[1]);
}

bool VersionCheck(const QString& address) {
  if (address.size() < 10) {
    KWLog(1, kWatchpost, 0, QStringLiteral("   -Error-Watchpost : Invalid url ") + address);
    return true;
  }
  QString reply;
  {
    C_KWNet net;
    if (net.RequestForm(0, address, nullptr, nullptr, QString(), reply, QString(), false) != 0) {
      KWLog(1, kWatchpost, 0, QStringLiteral("   -Error-Watchpost : network error"));
      return true;
    }
  }
  // "CUR" is compared whole, so a line end left on the reply would make it an unknown result.
  TrimLineEnds(reply);
  if (reply == QLatin1String("CUR")) {
    KWLog(2, kWatchpost, 0, QStringLiteral("Watchpost : current version. OK"));
    return true;
  }
  if (reply.startsWith(QLatin1String("MSG|"))) {
    KWLog(2, kWatchpost, 0, QStringLiteral("Watchpost :  version need a message."));
    OpenVersionCheckUrl(reply);
    return true;
  }
  if (reply.startsWith(QLatin1String("FOR|"))) {
    KWLog(1, kWatchpost, 0, QStringLiteral("   -Error-Watchpost : version forbiden !!"));
    OpenVersionCheckUrl(reply);
    return false;
  }
  KWLog(1, 2048, 0, QStringLiteral("   -Error-Watchpost : unknow result : ") + reply);
  return true;
}
