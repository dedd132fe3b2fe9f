/*
 * Sets up what the mail tests run on: an application centre booted from a generated configuration,
 * private copies of the sample stores, and a list of captured log lines. Each store is copied into
 * a temporary folder before it is installed, so tests can change contacts without touching the
 * samples. BootCentre has to come before the cancel helpers, because the registry path is built
 * from names the centre supplies. The log list and the last store root are static and outlive a
 * single test.
 */
#include "MailTestSupport.h"

#include <filesystem>

#include "TestSupport.h"
#include "agent/centre/C_KWAppCenter.h"
#include "agent/foundation/KWBuild.h"
#include "agent/foundation/KWLog.h"
#include "agent/mail/automation/MailStore.h"
#include "agent/mail/automation/MailStoreClasses.h"
#include "agent/records/StringFile.h"
#include "platform/Registry.h"

namespace mailtest {

QStringList& Lines() {
  static QStringList lines;
  return lines;
}

void BootCentre(bool safeItems) {
  const QString dir = QString::fromStdString(nvtest::MakeTempDir("install")) + "/";
  // The JSON array stays open until the file is written, so each optional entry below starts with
  // its own comma.
  std::string conf = R"([{"name":"APP_NAME","value":"KWMailAgent64","description":""},
                        {"name":"CLIENT_NAME","value":"Hoardline","description":""})";
  if (safeItems)
    conf += R"(,{"name":"REDEMPTION_64_DLL","value":"Redemption.","description":""},
               {"name":"REDEMPTION_32_DLL","value":"Redemption.","description":""},
               {"name":"REDEMPTION_CLASSPREFIX","value":"Safe","description":""})";
  nvtest::WriteFile((dir + "CoreConf.ini").toStdString(), conf + "]");
  BootstrapAppCenter(11, 0, dir);
  // The sink goes in after the bootstrap, so the first boot's own start-up lines are not captured.
  KWSetLogSink([](int, uint32_t, uint32_t, const QString& text) { Lines().append(text); });
}

namespace {
QString g_storeRoot;
}  // namespace

QString StoreRoot() { return g_storeRoot; }

QString InstallSampleStore(const QString& curVer) {
  const QString root = g_storeRoot = QString::fromStdString(nvtest::MakeTempDir("store")) + "/mailstore";
  std::filesystem::copy(std::string(NV_SAMPLES_DIR) + "/mailstore", root.toStdString(), std::filesystem::copy_options::recursive);
  ax::InstallOutlook(root, curVer);
  ax::RegisterSafeItems();
  return root;
}

QString InstallSampleOEStore() {
  const QString root = QString::fromStdString(nvtest::MakeTempDir("oestore")) + "/oestore";
  std::filesystem::copy(std::string(NV_SAMPLES_DIR) + "/oestore", root.toStdString(), std::filesystem::copy_options::recursive);
  ax::SetOEStoreRoot(root);
  return root;
}

QString CancelKey() {
  C_KWAppCenter* c = TheAppCenter();
  // A 64-bit build spells out Wow6432Node to reach the key that a 32-bit process sees under
  // Software.
  return (KWBuild::Is32Bit() ? QStringLiteral("Software\\") : QStringLiteral("Software\\Wow6432Node\\")) +
         c->GetClientName() + "\\" + c->GetInitialExeName() + "\\KWMailAgent";
}

void SetCancel(const QString& value) {
  plat::RegKey key;
  plat::RegKey::Create(plat::RegRoot::CurrentUser, CancelKey().toStdString(), plat::kKeyAllAccess, key);
  const QByteArray bytes = value.toUtf8();
  // The size leaves out the terminating zero, so "0" is stored as one byte.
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
