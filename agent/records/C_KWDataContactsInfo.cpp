/*
 * Converts an address-book contact to and from its stored texts: keyed child fields, an older '|'
 * separated list and version-2 metadata. ImportChild chooses between the first two by form number.
 * A list entry may describe a folder; the import then answers false but leaves the fields filled,
 * which is what MakeFolderInfo needs. The provider number is tied to the vault number, so
 * whichever of the two is set last matters. SetSource falls back to a field copy when the base
 * class declines the source.
 */
#include "agent/records/C_KWDataContactsInfo.h"

#include <QStringList>

#include "agent/foundation/KWCrc32.h"
#include "agent/foundation/KWList.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWPath.h"
#include "agent/foundation/KWText.h"
#include "agent/records/C_KWDataFolderInfo.h"
#include "agent/records/C_KWDataUtils.h"
#include "agent/records/C_KWFLU.h"
#include "agent/records/KWItemName.h"

namespace {

constexpr int32_t kContactIcon = 5;

// Pairs a contacts vault with the provider number that it implies.
struct ProviderVault {
  int32_t vaultId;
  int32_t provider;
};

// The numbers do not run in step (110100 is provider 4, 110300 is provider 1), so they are looked
// up rather than calculated.
constexpr ProviderVault kProviders[] = {
    {110300, 1}, {110400, 2}, {110200, 3}, {110100, 4}, {110500, 5}};

}  // namespace

C_KWDataContactsInfo::C_KWDataContactsInfo() = default;

C_KWDataContactsInfo::C_KWDataContactsInfo(const QString& alias, const QString& mail,
                                           const QString& firstName, const QString& lastName,
                                           const QString& phone, const QString& hash,
                                           int32_t provider)
    : m_mail(mail),
      m_alias(alias),
      m_firstName(firstName),
      m_lastName(lastName),
      m_phone(phone),
      m_provider(provider) {
  // The hash is held by the base record, so it cannot go in the initializer list.
  SetHash(hash);
}

C_KWDataContactsInfo::C_KWDataContactsInfo(const C_KWDataContactsInfo& other)
    : C_KWDataInfo(other),
      m_mail(other.m_mail),
      m_alias(other.m_alias),
      m_firstName(other.m_firstName),
      m_lastName(other.m_lastName),
      m_phone(other.m_phone),
      m_contactId(other.GetContactID()),
      m_provider(other.m_provider) {}

C_KWDataContactsInfo::~C_KWDataContactsInfo() = default;

I_KWDataInfo* C_KWDataContactsInfo::Clone() const { return new C_KWDataContactsInfo(*this); }

QString C_KWDataContactsInfo::GetID() const {
  if (StoredID().isEmpty()) {
    // Phone, contact identifier and provider are left out: two contacts that differ only in those
    // get the same id text. The result is cached, so later edits to the mail or names do not alter
    // it.
    const QString text = GetPath() + QLatin1Char('#') + m_mail + QLatin1Char('#') + m_alias +
                         QLatin1Char('#') + m_firstName + QLatin1Char('#') + m_lastName;
    const QString id = CrcOfString(text).remove(QLatin1Char('$'));
    KWLog(5, 1, 0, QStringLiteral("GENERATE ID Contact : ") + text + QStringLiteral(" : ") + id);
    CacheID(id);
  }
  return StoredID();
}

void C_KWDataContactsInfo::SetDate(const QString& date) { C_KWDataInfo::SetDate(date); }

void C_KWDataContactsInfo::SetVaultID(int32_t vaultId) {
  StoreVaultID(vaultId);
  // A vault that is not in the table leaves the provider as it was.
  for (const ProviderVault& p : kProviders) {
    if (p.vaultId == vaultId) m_provider = p.provider;
  }
}

// The keys must stay the same as in ImportChild; "sname" holds the alias and "sp" the provider.
// The contact's own identifier is written here but not in the metadata.
QString C_KWDataContactsInfo::GetChildFLU() const {
  C_KWFLU flu;
  flu.AddValue(QStringLiteral("mail"), m_mail);
  flu.AddValue(QStringLiteral("sname"), m_alias);
  flu.AddValue(QStringLiteral("fname"), m_firstName);
  flu.AddValue(QStringLiteral("lname"), m_lastName);
  flu.AddValue(QStringLiteral("phone"), m_phone);
  flu.AddValue(QStringLiteral("sp"), SignedNumberText(m_provider));
  flu.AddValue(QStringLiteral("id"), m_contactId);
  return flu.GetFLUString();
}

bool C_KWDataContactsInfo::ImportChild(const QString& text, int32_t form) {
  // Form 0 is the '|' list and form 1 the keyed text; other forms are refused with the record
  // unchanged.
  if (form == 0) return ImportLegacyList(text);
  if (form != 1) return false;
  C_KWFLU flu;
  flu.SetFLUString(text);
  m_mail = flu.GetValue(QStringLiteral("mail"));
  m_alias = flu.GetValue(QStringLiteral("sname"));
  m_firstName = flu.GetValue(QStringLiteral("fname"));
  m_lastName = flu.GetValue(QStringLiteral("lname"));
  m_phone = flu.GetValue(QStringLiteral("phone"));
  m_contactId = flu.GetValue(QStringLiteral("id"));
  m_provider = static_cast<int32_t>(StringToInt64(flu.GetValue(QStringLiteral("sp"))));
  return true;
}

bool C_KWDataContactsInfo::ImportLegacyList(const QString& text) {
  const QStringList f = SplitList(text, '|');
  // Checked before Reset, so a list that is too short leaves the record as it was.
  if (f.size() < 16) return false;
  // Must come before the fields are filled, since it empties them all.
  Reset();
  SetHash(f[0]);
  // One field holds both folder and alias: for "/Friends/Ann" the alias is "Ann" and the rest
  // gives the path.
  SetPath(DirectoryOfPath(f[1]));
  m_alias = LastPathComponent(f[1]);
  m_firstName = f[2];
  m_lastName = f[3];
  GetDisplayInfo()->SetCaption(LastPathComponent(f[4]));
  m_mail = f[5];
  m_phone = f[6];
  m_provider = static_cast<int32_t>(StringToInt64(f[7]));
  m_contactId = f[8];
  // Comes after the provider field and overrides it for a known vault: provider "2" with vault
  // "110300" ends up as 1.
  SetVaultID(static_cast<int32_t>(StringToInt64(f[9])));
  // Reset has set the attributes to 0, so only the bits of this field are set afterwards.
  SetFlag(static_cast<int32_t>(StringToInt64(f[10])), true);
  SetApp(f[11]);
  SetSize(static_cast<uint64_t>(StringToInt64(f[12])));
  SetDate(f[13]);
  SetMeta(f[14]);
  // An optional 17th field replaces the path taken from the second one, so it has to be applied
  // last.
  if (f.size() > 16) SetPath(f[16]);
  // A listed folder: refused here so that the factory makes a folder record of it.
  return !HasFlag(0x20);
}

bool C_KWDataContactsInfo::Reset() {
  m_mail.clear();
  SetHash(QString());
  m_lastName.clear();
  m_phone.clear();
  m_alias.clear();
  m_firstName.clear();
  m_contactId.clear();
  m_provider = 0;
  SetApp(QString());
  // Stores the number without the provider lookup, so the provider stays 0.
  StoreVaultID(-1);
  SetDate(QString());
  SetAttributes(0);
  SetMeta(QString());
  ForcePath(QStringLiteral("/"));
  return true;
}

QString C_KWDataContactsInfo::MakeMetaData() const {
  C_KWFLU flu;
  // Must agree with GetType and with the 10 that RestoreFromMetaData expects.
  flu.AddValue(QStringLiteral("type"), QStringLiteral("10"));
  flu.AddValue(QStringLiteral("provider"), SignedNumberText(m_provider));
  flu.AddValue(QStringLiteral("alias"), m_alias);
  flu.AddValue(QStringLiteral("mail"), m_mail);
  flu.AddValue(QStringLiteral("firstname"), m_firstName);
  flu.AddValue(QStringLiteral("lastname"), m_lastName);
  flu.AddValue(QStringLiteral("phone"), m_phone);
  flu.AddValue(QStringLiteral("hash"), GetHash());
  return QStringLiteral("2|") + flu.GetFLUString();
}

bool C_KWDataContactsInfo::RestoreFromMetaData(const QString& meta) {
  C_KWFLU flu;
  // On refusal nothing has been written to the record, as the entries go to a local object first.
  if (!C_KWDataUtils::OpenMetadataVersion2(
          meta, 10, QStringLiteral("C_KWDataContactsInfo::RestoreFromMetaData"), flu))
    return false;
  for (int i = 0; i < flu.GetCount(); ++i) {
    QString key;
    QStringList values;
    flu.GetEntry(i, key, values);
    // An entry without a value keeps the field's present content; of several values only the first
    // is used.
    if (values.isEmpty()) continue;
    const QString& value = values.front();
    if (key == QLatin1String("provider")) {
      m_provider = static_cast<int32_t>(StringToInt64(value));
    } else if (key == QLatin1String("alias")) {
      m_alias = value;
    } else if (key == QLatin1String("mail")) {
      m_mail = value;
    } else if (key == QLatin1String("firstname")) {
      m_firstName = value;
    } else if (key == QLatin1String("lastname")) {
      m_lastName = value;
    } else if (key == QLatin1String("phone")) {
      m_phone = value;
    } else if (key == QLatin1String("hash")) {
      SetHash(value);
    }
  }
  GetDisplayInfo()->SetCaption(
      m_mail.isEmpty() ? m_alias : m_alias + QStringLiteral(" (") + m_mail + QLatin1Char(')'));
  // The restored mail and names must be in place by now, since GetID computes an id from them if
  // none is stored. The folder part and the extension are then cut off; for "xml" four characters
  // go, counting the dot.
  QString id = LastPathComponent(GetID());
  const QString extension = FileExtension(id);
  if (!extension.isEmpty()) id.chop(extension.size() + 1);
  SetID(id);
  return true;
}

bool C_KWDataContactsInfo::SetSource(const I_KWDataInfo* source, int32_t vaultId) {
  if (C_KWDataInfo::SetSource(source, vaultId)) {
    GetDisplayInfo()->SetIcon(kContactIcon);
    return true;
  }
  // The type number filters out null and foreign records cheaply, and the cast below confirms the
  // class before its private fields are read.
  if (!source || source->GetType() != 10) return false;
  const auto* contact = dynamic_cast<const C_KWDataContactsInfo*>(source);
  if (!contact) return false;
  // GetID may compute and cache the source's id, so both records end up with the same one.
  SetID(contact->GetID());
  SetMeta(contact->GetMeta());
  m_mail = contact->m_mail;
  m_alias = contact->m_alias;
  m_firstName = contact->m_firstName;
  m_lastName = contact->m_lastName;
  m_phone = contact->m_phone;
  m_provider = contact->m_provider;
  m_contactId = contact->GetContactID();
  return true;
}

C_KWDataFolderInfo* C_KWDataContactsInfo::MakeFolderInfo() const {
  if (!HasFlag(0x20)) return nullptr;
  // Path and alias are joined without a separator, so the path has to end in one: "/Friends/" and
  // "Work" give "/Friends/Work".
  auto* folder = new C_KWDataFolderInfo(GetPath() + m_alias, GetVaultID(), GetApp());
  // Carries all attribute bits over, the directory mark 0x20 among them.
  folder->SetAttributes(GetAttributes());
  return folder;
}
