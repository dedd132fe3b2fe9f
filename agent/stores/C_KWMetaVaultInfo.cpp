#include "agent/stores/C_KWMetaVaultInfo.h"

#include <QFile>
#include <QList>
#include <QPair>
#include <QStringList>
#include <atomic>
#include <mutex>

#include "agent/foundation/I_KWAppCenter.h"
#include "agent/foundation/KWFileHelpers.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWSpecialFolders.h"
#include "agent/foundation/KWText.h"
#include "agent/records/C_KWVaultConfig.h"
#include "platform/FileAttributes.h"
#include "platform/Result.h"

namespace {

const QString kLastID = QStringLiteral("LastID");
constexpr int64_t kFirstRegisteredID = 200000;

// Serialises the hand-out of new ids between the threads of the process.
std::mutex g_registryMutex;
std::atomic<C_KWMetaVaultInfo::CommandVersionSource> g_commandVersion{nullptr};

int32_t CommandVersion(const QString& command) {
  C_KWMetaVaultInfo::CommandVersionSource source = g_commandVersion.load();
  return source ? source(command) : 0;
}

// Holds the lock file beside the registry, waiting for another process.
class RegistryFileLock {
 public:
  explicit RegistryFileLock(const QString& registry) {
    const std::string name = QFile::encodeName(registry + ".lock").toStdString();
    if (m_lock.Lock(name, plat::FileLock::Mode::Exclusive, true, true) != plat::kSuccess)
      KWLogError("C_KWMetaVaultInfo " + registry + ".lock cannot be locked");
  }

 private:
  plat::FileLock m_lock;
};

// Saves the list with `changes` applied, leaving the list itself as it is:
// readers of the list (unlocked, as a known key is read) never see an entry
// the file does not keep. True when the file was saved.
bool SaveWith(const ValueList& list, const QList<QPair<QString, QString>>& changes) {
  ValueList staged(list.FileName());
  for (const QString& key : list.Keys()) staged.Set(key, list.Get(key));
  for (const auto& change : changes) staged.Set(change.first, change.second);
  return staged.Save(true, 3);
}

C_KWVaultRemoteConfig* StorageRoot(int32_t id) {
  auto* config = new C_KWVaultRemoteConfig(id);
  config->SetSecondFlag(false);
  return config;
}

}  // namespace

void C_KWMetaVaultInfo::SetCommandVersionSource(CommandVersionSource source) {
  g_commandVersion.store(source);
}

C_KWMetaVaultInfo::C_KWMetaVaultInfo() {
  I_KWAppCenter* centre = GetAppCenter();
  const QString folder = CommonAppDataFolder() + (centre ? centre->GetClientName() : QString()) +
                         QStringLiteral("/DataCfg/");
  MakePath(folder);
  m_list.SetFileName(folder + QStringLiteral("VaultsInfos.cfg"));
  // The file lock is waited for first, so no thread waits on it holding the mutex.
  RegistryFileLock fileLock(m_list.FileName());
  std::lock_guard<std::mutex> guard(g_registryMutex);
  // A registry that is only unreadable for the moment is never replaced: the
  // fixed ids still work and new registrations wait for a readable file.
  if (!Reload()) return;
  if (!m_list.Contains(kLastID)) {
    // The list in memory holds only what the file holds: a counter that did
    // not reach the disk is made again by the first registration.
    const QString first = QString::number(kFirstRegisteredID);
    if (SaveWith(m_list, {{kLastID, first}})) m_list.Set(kLastID, first);
    else KWLogError("C_KWMetaVaultInfo " + m_list.FileName() + " cannot be saved");
  }
}

C_KWMetaVaultInfo::~C_KWMetaVaultInfo() = default;

bool C_KWMetaVaultInfo::Reload() {
  const QString path = m_list.FileName();
  if (!FileExists(path)) return true;
  if (m_list.Load(true, false)) return true;
  KWLogError("C_KWMetaVaultInfo " + path + " cannot be read");
  return false;
}

int32_t C_KWMetaVaultInfo::GetVaultID(const I_KWVaultInfo* config) {
  if (!config) return -1;
  const QString key = config->ToDisk();
  if (m_list.Contains(key)) return static_cast<int32_t>(StringToInt64(m_list.Get(key)));
  RegistryFileLock fileLock(m_list.FileName());
  std::lock_guard<std::mutex> guard(g_registryMutex);
  // Another thread or process may have registered it, or handed out ids, since.
  if (!Reload()) {
    KWLogError("C_KWMetaVaultInfo::GetVaultID() no new vault id for " + key);
    return -1;
  }
  if (m_list.Contains(key)) return static_cast<int32_t>(StringToInt64(m_list.Get(key)));
  const int64_t id = m_list.Contains(kLastID) ? StringToInt64(m_list.Get(kLastID)) : kFirstRegisteredID;
  const QString counter = QString::number(id + 1);
  const QString value = QString::number(id);
  // An id is handed out, and shown to any reader, only once the registry that
  // keeps it is on the disk: otherwise another process could hand the same id
  // to another vault, and a reader could use an id that is then taken back.
  // A new key is appended after the counter, as in the file.
  if (!SaveWith(m_list, {{kLastID, counter}, {key, value}})) {
    KWLogError("C_KWMetaVaultInfo::GetVaultID() cannot save " + m_list.FileName() + ", no new vault id for " + key);
    return -1;
  }
  // The counter stays first in the list, as in the file, and is raised only
  // after the key is there: a reader never meets a counter past a missing key.
  if (!m_list.Contains(kLastID)) m_list.Set(kLastID, counter);
  m_list.Set(key, value);
  m_list.Set(kLastID, counter);
  return static_cast<int32_t>(id);
}

int32_t C_KWMetaVaultInfo::GetVaultDataType(int32_t vaultId) {
  std::unique_ptr<I_KWVaultInfo> config(GetVautInfo(vaultId));
  if (!config) return -2;
  const int32_t type = config->GetType();
  if (type == 100 || (type >= 115 && type <= 117)) return 0;
  if (type == 101) return 12;
  if (type == 102 || (type >= 110 && type <= 114)) return 10;
  if (type == 103) return 11;
  if (type >= 104 && type <= 109) return 1;
  if (type == 121) return 3;
  return -2;
}

I_KWVaultInfo* C_KWMetaVaultInfo::FixedVaultInfo(int32_t vaultId) const {
  switch (vaultId) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 42:
      return StorageRoot(vaultId);
    case 5: {
      C_KWVaultRemoteConfig* config = StorageRoot(vaultId);
      if (CommandVersion(QStringLiteral("init")) == 0)
        config->SetRootPath("/" + Translate("Mon PC en ligne") + "/");
      return config;
    }
    case 10000: case 11000: case 11100: case 11200: case 11300: case 11400: case 11500:
    case 11600: case 13000: case 14000: case 15000: case 16000: case 17000: case 18000:
    case 18100: case 18200: case 18300: case 18400: case 18500: case 19000:
    case 21000: case 22000: case 23000: case 24000: case 25000:
      return new C_KWVaultRemoteConfig(vaultId);
    case 100000:
      return new C_KWVaultLocalConfig(QString());
    case 100001:
      return new C_KWVaultLocalConfig(DocumentsFolder());
    case 100002:
      return new C_KWVaultLocalConfig(PicturesFolder());
    case 100003:
      return new C_KWVaultLocalConfig(VideosFolder());
    case 100004:
      return new C_KWVaultLocalConfig(MusicFolder());
    case 100005:
      return new C_KWVaultLocalConfig(FavoritesFolder());
    case 100006:
      return new C_KWVaultLocalConfig(DesktopFolder());
    case 100007:
      return new C_KWVaultBookmarkFirefoxConfig();
    case 100008:
      return new C_KWVaultBookmarkSafariConfig();
    case 100009:
      return new C_KWVaultBookmarkChromeConfig();
    case 100013:
      return new C_KWVaultBookmarkFirefox3Config();
    case 101100:
      return new C_KWMailConfigOE();
    case 101200:
      return new C_KWMailConfigThunderbird();
    case 101300:
      return new C_KWMailConfigOutlook();
    case 101500:
      return new C_KWMailConfigWindowsMail();
    case 110100:
      return new C_KWContactConfigOutlookExpress();
    case 110200:
      return new C_KWContactConfigThunderbird();
    case 110300:
      return new C_KWContactConfigOutlook();
    case 110400:
      return new C_KWContactConfigWindowsContacts();
    default:
      return nullptr;
  }
}

I_KWVaultInfo* C_KWMetaVaultInfo::GetVautInfo(int32_t vaultId) {
  if (I_KWVaultInfo* fixed = FixedVaultInfo(vaultId)) return fixed;
  Reload();
  const int64_t last = StringToInt64(m_list.Get(kLastID));
  if (vaultId == -1 || last < vaultId) return nullptr;
  for (const QString& key : m_list.Keys()) {
    if (key == kLastID) continue;
    if (StringToInt64(m_list.Get(key)) != vaultId) continue;
    I_KWVaultInfo* config = nullptr;
    BuildVaultInfo(key, &config);
    return config;
  }
  KWLogError("C_KWMetaVaultInfo::GetVautInfo() " + QString::number(vaultId) + " not found");
  return nullptr;
}

bool C_KWMetaVaultInfo::BuildVaultInfo(const QString& key, I_KWVaultInfo** out) {
  if (!out) return false;
  I_KWVaultInfo* config = nullptr;
  switch (GetSerialType(key)) {
    case 100:
      config = new C_KWVaultLocalConfig();
      break;
    case 101:
      config = new C_KWVaultRemoteConfig(QString());
      break;
    case 104:
      config = new C_KWMailConfigWindowsMail();
      break;
    case 105:
      config = new C_KWMailConfigOE();
      break;
    case 106:
      config = new C_KWMailConfigOutlook();
      break;
    case 107:
      config = new C_KWMailConfigThunderbird();
      break;
    case 110:
      config = new C_KWContactConfigOutlookExpress();
      break;
    case 111:
      config = new C_KWContactConfigOutlook();
      break;
    case 112:
      config = new C_KWContactConfigThunderbird();
      break;
    case 113:
      config = new C_KWContactConfigWindowsContacts();
      break;
    case 121:
      config = new C_KWVaultBookmarkFirefox3Config();
      break;
    default:
      *out = nullptr;
      return false;
  }
  config->FromDisk(key);
  *out = config;
  return true;
}
