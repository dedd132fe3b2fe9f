#include "MailTestSupport.h"

#include <filesystem>

#include "TestSupport.h"
#include "agent/centre/C_KWAppCenter.h"
#include "agent/foundation/KWBuild.h"
#include "agent/foundation/KWLog.h"
#include "agent/mail/automation/MailStoreClasses.h"
#include "agent/records/StringFile.h"
#include "platform/Registry.h"

namespace mailtest {

QStringList& Lines() {
  static QStringList lines;
  return lines;
}

void BootCentre() {
  const QString dir = QString::fromStdString(nvtest::MakeTempDir("install")) + "/";
  nvtest::WriteFile((dir + "CoreConf.ini").toStdString(),
                    R"([{"name":"APP_NAME","value":"KWMailAgent64","description":""},
                        {"name":"CLIENT_NAME","value":"Hoardline","description":""}])");
  BootstrapAppCenter(11, 0, dir);
  KWSetLogSink([](int, uint32_t, uint32_t, const QString& text) { Lines().append(text); });
}

namespace {
QString g_storeRoot;
}  // namespace

QString StoreRoot() { return g_storeRoot; }

QString InstallSampleStore(const QString& curVer) {
  const QString root = g_storeRoot = QString::fromStdString(nvtest::MakeTempDir("store")) + "/mailstore";
  std::filesystem::copy(NV_SAMPLES_DIR "/mailstore", root.toStdString(), std::filesystem::copy_options::recursive);
  ax::InstallOutlook(root, curVer);
  ax::RegisterSafeItems();
  return root;
}

QString CancelKey() {
  C_KWAppCenter* c = TheAppCenter();
  return (KWBuild::Is32Bit() ? QStringLiteral("Software\\") : QStringLiteral("Software\\Wow6432Node\\")) +
         c->GetClientName() + "\\" + c->GetInitialExeName() + "\\KWMailAgent";
}

void SetCancel(const QString& value) {
  plat::RegKey key;
  plat::RegKey::Create(plat::RegRoot::CurrentUser, CancelKey().toStdString(), plat::kKeyAllAccess, key);
  const QByteArray bytes = value.toUtf8();
  key.SetValue("cancel", plat::kRegSz, bytes.constData(), static_cast<size_t>(bytes.size()));
}

bool Logged(const QString& text) {
  for (const QString& l : Lines())
    if (l.contains(text)) return true;
  return false;
}

QStringList ReadList(const QString& path) {
  StringFile f(path, false, false, true);
  QStringList out;
  for (uint32_t i = 0; i < f.Count(); ++i) out.append(f.Get(i));
  return out;
}

}  // namespace mailtest
