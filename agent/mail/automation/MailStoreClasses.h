#pragma once
// The classes of the automation stand-in and their registration. A class is
// created by its ProgID, looked up as on Windows: HKEY_CLASSES_ROOT "<ProgID>\CLSID"
// names the class id, and the stand-in serves the class ids below. The Outlook
// classes act on the on-disk store of MailStore.h; the safe item classes
// read and write messages and contacts of that store.
#include <QString>

#include "agent/mail/automation/AxDispatch.h"

namespace ax {

inline constexpr char kClsidOutlookApplication[] = "{4E4F5256-4F4C-4B00-8000-000000000001}";
inline constexpr char kClsidSafeMailItem[] = "{4E4F5256-4F4C-4B00-8000-000000000002}";
inline constexpr char kClsidSafeContactItem[] = "{4E4F5256-4F4C-4B00-8000-000000000003}";

// The object of a class name, or null when the class is not registered or
// cannot start (Outlook without a readable store root).
DispatchPtr CreateObject(const QString& progId);

// Registers a ProgID for one of the class ids above.
bool RegisterClass(const QString& progId, const char* clsid);
// Registers "Outlook.Application" with its version ("Outlook.Application.14")
// and sets the store root: what an installed Outlook with a profile is here.
bool InstallOutlook(const QString& storeRoot, const QString& curVer = QStringLiteral("Outlook.Application.14"));
// Registers the safe item classes "<prefix>MailItem" and "<prefix>ContactItem".
bool RegisterSafeItems(const QString& prefix = QStringLiteral("Redemption.Safe"));

}  // namespace ax
