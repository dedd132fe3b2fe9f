/*
 * Keeps one Outlook application object and its MAPI namespace for the whole process, and answers
 * whether a cancel was requested or the store refused a file.
 */
#include "agent/mail/OutlookSession.h"

#include <QString>

#include "agent/foundation/I_KWAppCenter.h"
#include "agent/foundation/C_KWRegistry.h"
#include "agent/foundation/KWBuild.h"
#include "agent/foundation/KWLog.h"
#include "agent/mail/automation/AxObject.h"
#include "agent/mail/automation/StoreFiles.h"

namespace {
// Plain process-wide references, used on the main thread only.
AxObject* g_application = nullptr;
AxObject* g_namespace = nullptr;
}  // namespace

bool OpenOutlookSession() {
  if (g_application && g_namespace) return true;
  g_application = new AxObject(QStringLiteral("Outlook.Application"));
  if (g_application->isNull()) {
    KWLogError(QStringLiteral("KWMailAgent.exe -> can't instanciate Outlook.Application"));
    delete g_application;
    g_application = nullptr;
    return false;
  }
  g_namespace = g_application->querySubObject("GetNameSpace(char*)", QStringLiteral("MAPI"));
  if (g_namespace && !g_namespace->isNull()) return true;
  KWLogError(QStringLiteral("KWMailAgent.exe -> can't get MAPI NameSpace"));
  // Frees the application too, so a failed open leaves both pointers null and the next call starts
  // afresh.
  CloseOutlookSession();
  return false;
}

void CloseOutlookSession() {
  // The namespace goes first: deleting the application would take it along, and this delete would
  // then free it twice.
  delete g_namespace;
  g_namespace = nullptr;
  delete g_application;
  g_application = nullptr;
}

AxObject* OutlookSessionApplication() { return g_application; }
AxObject* OutlookSessionNamespace() { return g_namespace; }

bool IsCancelRequested() {
  I_KWAppCenter* centre = GetAppCenter();
  const QString clientName = centre ? centre->GetClientName() : QString();
  const QString exeName = centre ? centre->GetInitialExeName() : QString();
  // A 64-bit build with client "C" and executable "E" reads Software\Wow6432Node\C\E\KWMailAgent.
  const QString key = (KWBuild::Is32Bit() ? QStringLiteral("Software\\") : QStringLiteral("Software\\Wow6432Node\\")) +
                      clientName + QLatin1Char('\\') + exeName + QStringLiteral("\\KWMailAgent");
  C_KWRegistry registry;
  // A key that cannot be opened counts as no cancel.
  if (!registry.Open(RootKey::CurrentUser, key)) return false;
  bool found = false;
  const QString value = registry.QueryString(QStringLiteral("cancel"), found);
  registry.Close();
  return value == QLatin1String("1");
}

// Call this before logging a broader error, because the command-line verb reports the first error
// line logged.
bool StoreRefused() {
  const QString refusal = ax::store::LastStoreRefusal();
  if (refusal.isEmpty()) return false;
  KWLogError(refusal);
  return true;
}
