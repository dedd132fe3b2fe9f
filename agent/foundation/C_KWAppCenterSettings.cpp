// The settings store of the application centre and its files.
#include <QReadLocker>
#include <QWriteLocker>

#include "agent/foundation/C_KWAppCenter.h"

// Keeps named settings in one hash guarded by a read/write lock, so lookups can run side by side
// while a store waits for them and shuts them out. Storing under a known name replaces the value
// alone; the scope counts just for a new name. Lookups hand back copies, which stay valid after
// the lock is released.
void C_KWAppCenter::SetSetting(const QString& name, const QString& value, int32_t scope) {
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
  // Scope 0 means no scope was given: the entry is stored under scope 3, and an empty or
  // single-space name is dropped silently.
  if (name.isEmpty() || name == " ") return;
  m_settings.insert(name, SettingEntry{3, value});
}

QString C_KWAppCenter::GetSetting(const QString& name) const {
  QReadLocker lock(&m_settingsLock);
  auto it = m_settings.constFind(name);
  // A missing name and a stored empty value both read as empty text; HasSetting tells them apart.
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

// PENDING-VALUELIST
void C_KWAppCenter::SaveLocalConfig(bool) {}
void C_KWAppCenter::LoadLocalConfig(bool) {}
bool C_KWAppCenter::LoadConfigCfg() { return false; }
QString C_KWAppCenter::GetOption(const QString&) { return QString(); }
QString C_KWAppCenter::LoadOptions() { return QString(); }
bool C_KWAppCenter::ReceiveCommand(void*) { return true; }
