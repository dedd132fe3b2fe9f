/*
 * Holds an account's login fields with a backup record it owns, and converts them to and from
 * text. The current form is a keyed text in which the backup is nested as its own serialized
 * record; version 0 is a "|" list that ImportLegacyList takes apart by position. The constructors
 * and SetBackupInfo always leave a backup in place, but Unserialize can leave none, so code that
 * uses the pointer has to allow for null.
 */
#include "agent/records/C_KWDataLoginInfo.h"

#include <QStringList>
#include <memory>

#include "agent/foundation/KWList.h"
#include "agent/foundation/KWText.h"
#include "agent/records/C_KWDataBackupInfo.h"
#include "agent/records/C_KWDataUtils.h"
#include "agent/records/C_KWFLU.h"
#include "agent/records/KWItemName.h"

C_KWDataLoginInfo::C_KWDataLoginInfo() : m_backup(new C_KWDataBackupInfo) {}

// Delegating to the default constructor allocates the backup record before the two fields are
// assigned.
C_KWDataLoginInfo::C_KWDataLoginInfo(const QString& login, const QString& password)
    : C_KWDataLoginInfo() {
  m_login = login;
  m_password = password;
}

C_KWDataLoginInfo::C_KWDataLoginInfo(const C_KWDataLoginInfo& other)
    : I_KWDataLoginInfo(),
      m_domain(other.GetDomain()),
      m_key(other.GetKey()),
      m_login(other.GetLogin()),
      m_password(other.GetPassword()),
      m_email(other.GetEmail()),
      m_ssoMode(other.GetSsoMode()),
      m_autoTicket(other.GetAutoTicket()),
      m_userId(other.m_userId),
      m_backup(other.m_backup ? new C_KWDataBackupInfo(*other.m_backup) : new C_KWDataBackupInfo),
      m_userType(other.GetUserType()),
      m_quota(other.m_quota),
      m_count(other.m_count) {}

C_KWDataLoginInfo::~C_KWDataLoginInfo() { delete m_backup; }

// The copy is made before the old part is deleted, so passing this record's own GetBackupInfo()
// works. The returned pointer stays owned here and is invalid after the next call or a read that
// replaces the backup.
C_KWDataBackupInfo* C_KWDataLoginInfo::SetBackupInfo(const C_KWDataBackupInfo* backup) {
  auto* kept = backup ? new C_KWDataBackupInfo(*backup) : new C_KWDataBackupInfo;
  delete m_backup;
  m_backup = kept;
  return m_backup;
}

// Password, user id and the figures are left out, so an account whose password changed is still
// the same one. A null or a record of another type never matches.
bool C_KWDataLoginInfo::IsSame(const I_KWDataLoginInfo* other) const {
  return other && other->GetType() == 17 && m_key == other->GetKey() &&
         m_domain == other->GetDomain() && m_login == other->GetLogin() &&
         m_email == other->GetEmail();
}

QString C_KWDataLoginInfo::Serialize() const {
  C_KWFLU flu;
  flu.AddValue(QStringLiteral("domain"), m_domain);
  flu.AddValue(QStringLiteral("key"), m_key);
  flu.AddValue(QStringLiteral("login"), m_login);
  flu.AddValue(QStringLiteral("password"), m_password);
  flu.AddValue(QStringLiteral("email"), m_email);
  flu.AddValue(QStringLiteral("ssomode"), m_ssoMode);
  flu.AddValue(QStringLiteral("autoticket"), m_autoTicket);
  flu.AddValue(QStringLiteral("userID"), m_userId);
  if (m_backup) flu.AddValue(QStringLiteral("backupinfo"), m_backup->Serialize());
  flu.AddValue(QStringLiteral("usertype"), SignedNumberText(m_userType));
  flu.AddValue(QStringLiteral("quota"), SignedNumberText(m_quota));
  flu.AddValue(QStringLiteral("count"), SignedNumberText(m_count));
  return MakeSerialHeader(GetType(), GetClassVersion()) + flu.GetFLUString();
}

// Once a version 1 header is accepted the result is true, even if the nested backup can't be read;
// callers must check GetBackupInfo() separately.
bool C_KWDataLoginInfo::Unserialize(const QString& text) {
  QString rest = text;
  int32_t type = 0;
  int32_t version = 0;
  if (!ParseSerialHeader(rest, type, version)) return false;
  if (type != GetType()) return false;
  if (version == 0) return ImportLegacyList(rest);
  if (version != 1) return false;

  C_KWFLU flu;
  flu.SetFLUString(rest);
  SetDomain(flu.GetValue(QStringLiteral("domain")));
  SetKey(flu.GetValue(QStringLiteral("key")));
  SetLogin(flu.GetValue(QStringLiteral("login")));
  SetPassword(flu.GetValue(QStringLiteral("password")));
  SetEmail(flu.GetValue(QStringLiteral("email")));
  SetSsoMode(flu.GetValue(QStringLiteral("ssomode")));
  SetAutoTicket(flu.GetValue(QStringLiteral("autoticket")));
  m_userId = flu.GetValue(QStringLiteral("userID"));
  // The old backup goes before the new text is looked at, so a missing or unsuitable one ends as
  // null and not as the previous account's backup.
  delete m_backup;
  m_backup = nullptr;
  const QString backupText = flu.GetValue(QStringLiteral("backupinfo"));
  if (!backupText.isEmpty()) {
    I_KWSerialize* made = nullptr;
    C_KWDataUtils::CreateFromSerialized(backupText, &made);
    std::unique_ptr<I_KWSerialize> owned(made);
    // Only a backup-point record may stand in the backup slot.
    if (auto* backup = dynamic_cast<C_KWDataBackupInfo*>(owned.get())) {
      // From here the record is the only owner; anything that isn't a backup record is freed by
      // the smart pointer.
      owned.release();
      m_backup = backup;
    }
  }
  SetUserType(static_cast<int32_t>(StringToInt64(flu.GetValue(QStringLiteral("usertype")))));
  m_quota = static_cast<int32_t>(StringToInt64(flu.GetValue(QStringLiteral("quota"))));
  m_count = static_cast<int32_t>(StringToInt64(flu.GetValue(QStringLiteral("count"))));
  return true;
}

bool C_KWDataLoginInfo::ImportLegacyList(const QString& text) {
  const QStringList f = SplitList(text, '|');
  // Checked before any field changes, so a list that is too short leaves the account as it was.
  // User id, user type, quota and count aren't in the list and keep their values.
  if (f.size() < 10) return false;
  m_ssoMode.clear();
  m_autoTicket.clear();
  m_key = f[0];
  m_login = f[1];
  m_password = f[2];
  m_email = f[3];
  m_domain = f[4];
  m_ssoMode = f[9];
  // The ticket was cleared above, so lists of 10 to 13 fields end with an empty one and not with
  // an older account's ticket.
  if (f.size() >= 14) m_autoTicket = f[13];
  // The list has no nested backup text, so a new backup is put together from single fields and
  // takes the domain as its name. With 11 or 12 fields, f[10] exists but isn't used; the
  // workstation id needs at least 13.
  auto* backup = new C_KWDataBackupInfo;
  backup->SetName(m_domain);
  if (f.size() >= 13) backup->SetWorkstationID(f[10]);
  backup->SetFileCount(static_cast<uint32_t>(StringToInt64(f[8])));
  backup->SetSpaceUsed(static_cast<uint64_t>(StringToInt64(f[7])));
  backup->SetDateLastUsed(f[5]);
  delete m_backup;
  m_backup = backup;
  return true;
}
