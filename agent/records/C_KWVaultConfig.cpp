/*
 * Writes vault configurations as text items joined by '|' and reads them back by position, with
 * the serial header as item 0. The local and remote readers check the type code and the number of
 * items before they assign a field, so a refused text leaves those objects as they were. Fields
 * carry no names, so each writer and its reader must keep the same order. The remote configuration
 * has two such pairs with different layouts, and a text must go back through the reader that
 * matches its writer.
 */
#include "agent/records/C_KWVaultConfig.h"

#include <QStringList>

#include "agent/foundation/KWList.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWText.h"

namespace {

// The header takes item 0, so the first field is item 1 and the readers' minimum counts include
// the header: six remote fields need 7 items.
QString Join(int32_t type, const QStringList& items) {
  return JoinList(QStringList{MakeSerialHeader(type, 0)} + items, '|');
}

QString Signed(int64_t value) { return QString::number(static_cast<qint64>(value)); }

}  // namespace

C_KWVaultMailConfig::C_KWVaultMailConfig(int32_t type, const QString& source)
    : m_type(type), m_source(source) {}

QString C_KWVaultMailConfig::Serialize() const { return Join(m_type, {m_source}); }

bool C_KWVaultMailConfig::Unserialize(const QString& text) {
  m_type = GetSerialType(text);
  const QStringList items = SplitList(text, '|');
  if (items.size() < 2) return false;
  m_source = items.at(1);
  return true;
}

C_KWVaultLocalConfig::C_KWVaultLocalConfig(const QString& root) : m_root(root) {}

QString C_KWVaultLocalConfig::Serialize() const {
  // GetType() is virtual: a bookmark class that inherits this method arrives here with its own
  // code, such as 115, and gets the null text.
  if (GetType() != 100) {
    KWLogError(QStringLiteral("C_KWVaultLocalConfig::Serialize() -> Invalid type"));
    return QString();
  }
  return Join(100, {m_root});
}

bool C_KWVaultLocalConfig::Unserialize(const QString& text) {
  if (GetSerialType(text) != 100) return false;
  const QStringList items = SplitList(text, '|');
  if (items.size() < 2) return false;
  m_root = items.at(1);
  return true;
}

QString C_KWVaultLocalConfig::GetText() const {
  return m_root == QLatin1String("/") ? QString() : m_root;
}

C_KWVaultRemoteConfig::C_KWVaultRemoteConfig(const QString& root) : m_root(root) {}

C_KWVaultRemoteConfig::C_KWVaultRemoteConfig(int32_t vaultId) : m_vaultId(vaultId) {}

QString C_KWVaultRemoteConfig::Serialize() const {
  return Join(101, {m_root, m_second, m_third, BoolToString(m_firstFlag), Signed(m_vaultId),
                    BoolToString(m_secondFlag)});
}

bool C_KWVaultRemoteConfig::Unserialize(const QString& text) {
  if (GetSerialType(text) != 101) return false;
  const QStringList items = SplitList(text, '|');
  // Items beyond the seventh are ignored, so a longer text is still accepted.
  if (items.size() < 7) return false;
  m_root = items.at(1);
  m_second = items.at(2);
  m_third = items.at(3);
  m_firstFlag = StringToBool(items.at(4));
  m_vaultId = static_cast<int32_t>(StringToInt64(items.at(5)));
  m_secondFlag = StringToBool(items.at(6));
  return true;
}

QString C_KWVaultRemoteConfig::ToDisk() const {
  // Here the id is item 4 and the second flag item 5, against 5 and 6 in Serialize().
  return Join(101, {m_root, m_third, m_second, Signed(m_vaultId), BoolToString(m_secondFlag)});
}

bool C_KWVaultRemoteConfig::FromDisk(const QString& text) {
  if (GetSerialType(text) != 101) return false;
  const QStringList items = SplitList(text, '|');
  if (items.size() < 6) return false;
  m_root = items.at(1);
  m_third = items.at(2);
  m_second = items.at(3);
  m_vaultId = static_cast<int32_t>(StringToInt64(items.at(4)));
  // The disk text has no item for this flag, so reading clears it, even when it was true before
  // the call.
  m_firstFlag = false;
  m_secondFlag = StringToBool(items.at(5));
  return true;
}
