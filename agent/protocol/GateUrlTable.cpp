/*
 * Builds eight addresses from a base URL and fixed relative paths, and looks them up by index.
 * Index 5 is decided at each lookup from the current connection, so a change of link needs no new
 * table.
 */
#include "agent/protocol/GateUrlTable.h"

#include "agent/foundation/I_KWAppCenter.h"
#include "agent/protocol/ConnectionState.h"
#include "agent/records/CustoSettings.h"

namespace {
QString MobileDownloadBase(I_KWAppCenter* centre) {
  CustoSettings* custo = centre->GetCustoFile();
  return custo ? custo->GetString("SERVER_GET_3G_URL") : QString();
}

// The position is the index GetUrl takes.
const char* const kPaths[8] = {"gate/bastiongate.php", "gate/debug.php",      "gate/current.php",
                               "gate/ping.php",        "gate/checkme.php",    "gate/download.php",
                               "gate/bastiongate.php", "gate/bastiongate.php"};
}  // namespace

GateUrlTable::GateUrlTable(const QString& baseUrl) : m_baseUrl(baseUrl) {
  // The paths have no leading slash, so the base must end in one.
  if (!m_baseUrl.endsWith('/')) m_baseUrl += '/';
  for (int i = 0; i < 8; ++i) m_urls[i] = m_baseUrl + kPaths[i];
}

QString GateUrlTable::GetUrl(int index) const {
  if (index == 5) {
    I_KWAppCenter* centre = GetAppCenter();
    ConnectionState* state = centre ? centre->GetConnectionState() : nullptr;
    if (state && state->GetConnectionType() > 1) {
      QString mobile = MobileDownloadBase(centre);
      if (!mobile.isEmpty()) {
        if (!mobile.endsWith('/')) mobile += '/';
        // Built afresh, so an address stored for index 5 is not used here.
        return mobile + kPaths[5];
      }
    }
  }
  return m_urls.value(index);
}
