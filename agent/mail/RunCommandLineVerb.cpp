#include <QString>

#include "agent/foundation/KWLog.h"
#include "agent/mail/RunCommandLineVerb.h"
#include "agent/mail/automation/AxCom.h"

int RunCommandLineVerb(int, char**) {
  // No verb of the command line is known yet: every one is refused.
  const bool result = false;
  ax::CoUninitialize();
  KWLog(2, 1, 0, QStringLiteral("KWMailAgent.exe > return ") + (result ? QStringLiteral("1") : QStringLiteral("-1")));
  return result ? 1 : -1;
}
