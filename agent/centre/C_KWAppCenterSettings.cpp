// The settings store of the application centre, "LocalConfig.cfg" with its two
// spare files, "config.cfg", "options.txt" and the settings commands.
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QReadLocker>
#include <QWriteLocker>
#include <memory>

#include "agent/commands/C_KWCommand.h"
#include "agent/commands/C_KWCommandSwitch.h"
#include "agent/centre/C_KWAppCenter.h"
#include "agent/foundation/C_KWReportManager.h"
#include "agent/foundation/KWCommandIDs.h"
#include "agent/foundation/KWFileHelpers.h"
#include "agent/foundation/KWLog.h"
#include "agent/protocol/ValueList.h"

namespace {


// Settings that carry the login record, passwords, keys or tickets.
bool IsSecretSettingName(const QString& name) {
  static const char* const marks[] = {"login",  "password", "passwd", "pwd",
                                      "ticket", "secret",   "token",  "key"};
  for (const char* mark : marks)
    if (name.contains(QLatin1String(mark), Qt::CaseInsensitive)) return true;
  return false;
}

bool Exists(const QString& path) { return QFileInfo::exists(path); }

void SendCommand(C_KWCommandSwitch* commandSwitch, C_KWCommand& command) {
  if (commandSwitch) commandSwitch->Send(&command);
}

}  // namespace

void C_KWAppCenter::SetSetting(const QString& name, const QString& value, int32_t scope) {
  if (name == QLatin1String("LoginInfo")) NoteLoginInfo(value);
  QWriteLocker lock(&m_settingsLock);
  auto it = m_settings.find(name);
  if (it != m_settings.end()) {
    it->value = value;  // a name keeps the scope it was first stored with
    return;
  }
  if (scope != 0) {
    m_settings.insert(name, SettingEntry{scope, value});
    return;
  }
  if (name.isEmpty() || name == " ") return;
  m_settings.insert(name, SettingEntry{3, value});
}

QString C_KWAppCenter::GetSetting(const QString& name) const {
  QReadLocker lock(&m_settingsLock);
  auto it = m_settings.constFind(name);
  return it == m_settings.constEnd() ? QString() : it->value;
}

bool C_KWAppCenter::HasSetting(const QString& name) const {
  QReadLocker lock(&m_settingsLock);
  return m_settings.contains(name);
}

QHash<QString, QString> C_KWAppCenter::GetSettingsOfScope(int32_t scope) const {
  QReadLocker lock(&m_settingsLock);
  QHash<QString, QString> out;
  for (auto it = m_settings.constBegin(); it != m_settings.constEnd(); ++it)
    if (it->scope == scope) out.insert(it.key(), it->value);
  return out;
}

// Brings "LocalConfig.cfg" back from the spare files an interrupted exchange
// left behind. A spare file is promoted only when it decrypts and reads: a
// power cut may leave one empty or cut short. Called under the file mutex.
void C_KWAppCenter::RestoreLocalConfig() {
  QString cfg = m_dataDir + "LocalConfig.cfg";
  if (Exists(cfg)) return;
  for (const QString& spare : {cfg + ".tmp", cfg + ".tmp2"}) {
    if (!Exists(spare)) continue;
    ValueList probe(spare);
    if (probe.Load(true, false) && KWRenameFile(spare, cfg)) {
      KWSyncFolder(m_dataDir);
      return;
    }
  }
}

void C_KWAppCenter::SaveLocalConfig(bool releaseBroadcast) {
  if (!m_saveMutex.tryLock()) return;  // another save runs: this one is dropped
  QString cfg = m_dataDir + "LocalConfig.cfg";
  QString tmp = cfg + ".tmp";
  QString tmp2 = cfg + ".tmp2";
  ValueList list(tmp);
  {
    QReadLocker lock(&m_settingsLock);
    for (auto it = m_settings.constBegin(); it != m_settings.constEnd(); ++it)
      if (it->scope != 4) list.Value(QString::number(it->scope) + it.key()) = it->value;
  }
  // Without a data dir there is no settings file to write (it would land in
  // the working folder).
  if (!m_dataDir.isEmpty()) {
    QMutexLocker files(&m_fileMutex);
    // The ".tmp" file may be the only complete copy (the first save leaves the
    // settings there): it is promoted before being written over.
    RestoreLocalConfig();
    // The list reaches the disk whole (owner-only from its first byte) before
    // any rename: a power cut at any point leaves a readable copy.
    if (list.Save(true, 3)) {
      if (Exists(tmp2)) QFile::remove(tmp2);
      // A first save has no file to set aside: its settings stay in ".tmp",
      // which the next load brings back.
      if (Exists(cfg) && KWRenameFile(cfg, tmp2) && KWRenameFile(tmp, cfg)) {
        KWSyncFolder(m_dataDir);
        QFile::remove(tmp2);
      }
    }
  }
  if (releaseBroadcast) m_broadcastHeld = false;
  if (!HasCurrentLogin() || m_broadcastHeld || m_closing) {
    m_saveMutex.unlock();
    return;
  }
  C_KWCommand offer(CMD_SHARED_SETTINGS_CHANGED);
  int offered = 0;
  QHash<QString, QString> shared = GetSettingsOfScope(1);
  {
    QMutexLocker sent(&m_sentMutex);
    for (auto it = shared.constBegin(); it != shared.constEnd(); ++it) {
      if (it.value().isEmpty()) continue;
      auto last = m_lastSent.constFind(it.key());
      if (last != m_lastSent.constEnd() && last.value() == it.value() && !releaseBroadcast)
        continue;
      offer.AddString(it.key());
      offer.AddString(it.value());
      m_lastSent.insert(it.key(), it.value());
      ++offered;
    }
  }
  if (offered > 0) SendCommand(m_commandSwitch, offer);
  m_saveMutex.unlock();
}

void C_KWAppCenter::LoadLocalConfig(bool quiet) {
  if (quiet && m_loading) return;
  m_loading = true;
  if (!quiet) SaveLocalConfig(false);
  QString cfg = m_dataDir + "LocalConfig.cfg";
  ValueList list(cfg);
  bool loaded = false;
  if (!m_dataDir.isEmpty()) {
    QMutexLocker files(&m_fileMutex);
    RestoreLocalConfig();
    loaded = list.Load(true, false);
  }
  if (loaded) {
    for (const QString& key : list.Keys()) {
      if (key.size() <= 2) continue;
      int32_t scope = key.at(0).isDigit() ? key.at(0).digitValue() : 0;
      SetSetting(key.mid(1), list.Value(key), scope);
    }
  }
  if (!quiet) {
    C_KWCommand names(CMD_LOCAL_SETTING_KEYS);
    for (int32_t scope : {1, 2}) {
      QHash<QString, QString> ofScope = GetSettingsOfScope(scope);
      for (auto it = ofScope.constBegin(); it != ofScope.constEnd(); ++it)
        names.AddString(it.key());
    }
    SendCommand(m_commandSwitch, names);
  }
  m_loading = false;
}

bool C_KWAppCenter::LoadConfigCfg() {
  if (m_dataDir.isEmpty()) return false;
  ValueList list(m_dataDir + "config.cfg");
  if (!list.Load(true, false)) return false;
  for (const QString& key : list.Keys()) SetSetting(key, list.Value(key), 3);
  return true;
}

QString C_KWAppCenter::LoadOptions() {
  auto* options = new ValueList(m_installDir + "options.txt");
  options->Load(false, false);
  QMutexLocker lock(&m_optionsMutex);
  delete m_options;
  m_options = options;
  return m_options->Get("NoUpdate");
}

QString C_KWAppCenter::GetOption(const QString& key) {
  // Several threads ask at once (log trimming, the connection poller): the
  // file is read into a fresh list, which replaces the held one under the lock.
  auto fresh = std::make_unique<ValueList>();
  {
    QMutexLocker lock(&m_optionsMutex);
    if (!m_options) return QString();
    fresh->SetFileName(m_options->FileName());
    // Entries the file no longer names keep their values, as a reload merges.
    for (const QString& name : m_options->Keys()) fresh->Set(name, m_options->Get(name));
  }
  fresh->Load(false, false);
  QMutexLocker lock(&m_optionsMutex);
  if (!m_options) return QString();
  ValueList* old = m_options;
  m_options = fresh.release();
  fresh.reset(old);  // freed once the lock is released
  return m_options->Contains(key) ? m_options->Get(key) : QString();
}

bool C_KWAppCenter::Receive(const I_KWCommand* command) { return ReceiveCommand(command); }

bool C_KWAppCenter::ReceiveCommand(const I_KWCommand* command) {
  if (!command || command->GetCommandID() != CMD_SETTINGS_FROM_CLIENT) return true;
  if (!m_settingsRequestAnswered.exchange(true)) {
    C_KWCommand answered(CMD_FIRST_SETTINGS_RECEIVED);
    SendCommand(m_commandSwitch, answered);
  }
  C_KWCommand changed(CMD_SETTINGS_CHANGED);
  int pairs = 0;
  for (uint32_t i = 0;; i += 2) {
    QString name, value;
    if (!command->GetString(i, name) || !command->GetString(i + 1, value)) break;
    if (name.isEmpty() || name == " ") continue;
    // "LocalConfig.cfg" must give the pair back as received: one that would
    // come back under another name or cut is refused.
    if (!ValueList::RoundTrips(QStringLiteral("2") + name, value)) {
      KWLogError("Back conf : " + name + " refused, its name or value cannot be stored whole");
      continue;
    }
    QString old;
    if (HasSetting(name)) {
      old = GetSetting(name);
      SetSetting(name, value, 0);
    } else {
      SetSetting(name, value, 2);
    }
    if (KWLogWanted(2))
      KWLog(2, 1, 0, "Back conf : " + name + " = " +
                      (IsSecretSettingName(name) ? QStringLiteral("<hidden>") : value));
    {
      QMutexLocker sent(&m_sentMutex);
      m_lastSent.insert(name, value);
    }
    if (old != value) {
      changed.AddString(name);
      changed.AddString(value);
      ++pairs;
    }
  }
  if (pairs > 0) SendCommand(m_commandSwitch, changed);
  m_broadcastHeld = false;
  return true;
}
