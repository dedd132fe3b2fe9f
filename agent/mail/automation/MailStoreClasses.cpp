/*
 * Turns a ProgID into an object by way of the registry, and writes the entries that make this
 * possible. Registration stores a class id under the ProgID; CreateObject reads it back and picks
 * the matching maker. The application class also depends on the mail store root, which
 * InstallOutlook sets along with the registration.
 */
#include "agent/mail/automation/MailStoreClasses.h"

#include <QFileInfo>
#include <vector>

#include "agent/mail/automation/MailStore.h"
#include "agent/mail/automation/SafeItems.h"
#include "agent/mail/automation/StoreFolders.h"
#include "platform/Registry.h"

namespace ax {
namespace {

// An empty ProgID is refused, as it would leave a key path with no class in it. Each failure gives
// empty text, which matches none of the served class ids, so CreateObject returns null.
QString ClsidOf(const QString& progId) {
  plat::RegKey key;
  const std::string sub = (progId + QLatin1String("\\CLSID")).toStdString();
  if (progId.isEmpty() || plat::RegKey::Open(plat::RegRoot::ClassesRoot, sub, plat::kKeyRead, key) != plat::kSuccess)
    return QString();
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (key.QueryValue("", &type, &data) != plat::kSuccess) return QString();
  while (!data.empty() && data.back() == 0) data.pop_back();
  return QString::fromUtf8(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
}

bool SetDefault(const QString& subKey, const QString& text) {
  plat::RegKey key;
  if (plat::RegKey::Create(plat::RegRoot::ClassesRoot, subKey.toStdString(), plat::kKeyAllAccess, key) != plat::kSuccess)
    return false;
  const QByteArray bytes = text.toUtf8();
  return key.SetValue("", plat::kRegSz, bytes.constData(), static_cast<size_t>(bytes.size())) == plat::kSuccess;
}

}  // namespace

DispatchPtr CreateObject(const QString& progId) {
  const QString clsid = ClsidOf(progId);
  if (clsid.compare(QLatin1String(kClsidOutlookApplication), Qt::CaseInsensitive) == 0) {
    const QString root = MailStoreRoot();
    // The root is checked on each creation, so a store folder removed after registration gives
    // null here.
    if (root.isEmpty() || !QFileInfo(root).isDir()) return nullptr;
    return store::MakeApplication(root);
  }
  if (clsid.compare(QLatin1String(kClsidSafeMailItem), Qt::CaseInsensitive) == 0)
    return store::MakeSafeMailItem();
  if (clsid.compare(QLatin1String(kClsidSafeContactItem), Qt::CaseInsensitive) == 0)
    return store::MakeSafeContactItem();
  return nullptr;
}

// The class id is stored unchecked; one that CreateObject does not serve registers well but
// creates nothing.
bool RegisterClass(const QString& progId, const char* clsid) {
  return SetDefault(progId + QLatin1String("\\CLSID"), QString::fromLatin1(clsid));
}

bool InstallOutlook(const QString& storeRoot, const QString& curVer) {
  bool ok = RegisterClass(QStringLiteral("Outlook.Application"), kClsidOutlookApplication);
  // The call stands left of "&&", so it runs even when the registration failed; the store root is
  // likewise set in any case. An empty version leaves an earlier CurVer as it is.
  if (!curVer.isEmpty()) ok = SetDefault(QStringLiteral("Outlook.Application\\CurVer"), curVer) && ok;
  return SetMailStoreRoot(storeRoot) && ok;
}

// Stops at the first failure, so the mail item may be registered without the contact item.
bool RegisterSafeItems(const QString& prefix) {
  return RegisterClass(prefix + QLatin1String("MailItem"), kClsidSafeMailItem) &&
         RegisterClass(prefix + QLatin1String("ContactItem"), kClsidSafeContactItem);
}

}  // namespace ax
