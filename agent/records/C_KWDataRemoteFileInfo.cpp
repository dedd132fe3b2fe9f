/*
 * Fills the record of a stored file from a listing line, a keyed listing entry, an older list
 * text, child text, metadata or another record, and writes it out again as child text and
 * metadata. Both Import forms test the entry's kind and path before they store its fields, then
 * set the metadata ahead of ApplyMetaHash, which reads it back from the record. Version data is
 * cleared first and attached again by AttachVersions, so an entry with no versions does not keep
 * those of an earlier one. The crypt type travels as a number in child text and as a name in
 * version-2 metadata.
 */
#include "agent/records/C_KWDataRemoteFileInfo.h"

#include <QDateTime>
#include <QStringList>
#include <limits>

#include "agent/foundation/I_KWAppCenter.h"
#include "agent/foundation/KWList.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWPath.h"
#include "agent/foundation/KWText.h"
#include "agent/records/C_KWDataMailInfo.h"
#include "agent/records/C_KWDataUtils.h"
#include "agent/records/C_KWFLU.h"
#include "agent/records/C_KWVersionInfo.h"
#include "agent/records/KWItemName.h"
#include "agent/records/KWListingLine.h"
#include "agent/records/KWRecordDate.h"

namespace {

constexpr int32_t kRemoteFileIcon = 3;
constexpr int kMailNameBytes = 128;
// The largest int as a length limit means that a bookmark or contact id is not cut, unlike a mail
// subject, which gets kMailNameBytes.
constexpr int kWholeName = std::numeric_limits<int>::max();

// The service's put date, moved back by the clock difference that the login
// measured between the service and this machine. Read and written in UTC so a
// daylight-saving change cannot shift it.
QString CorrectedPutDate(const QString& text) {
  // An unreadable date becomes empty text, while a missing centre or setting leaves the text as it
  // came. The setting counts seconds: with a difference of 120, a put time of 10:02:00 becomes
  // 10:00:00, and with -120 it becomes 10:04:00.
  QDateTime when;
  if (!ReadRecordDate(text, when)) return QString();
  I_KWAppCenter* centre = GetAppCenter();
  if (!centre || !centre->HasSetting(QStringLiteral("delta_server_time"))) return text;
  when = when.addSecs(-StringToInt64(centre->GetSetting(QStringLiteral("delta_server_time"))));
  return RecordDateText(when);
}

}  // namespace

C_KWDataRemoteFileInfo::C_KWDataRemoteFileInfo() { GetDisplayInfo()->SetIcon(kRemoteFileIcon); }

C_KWDataRemoteFileInfo::C_KWDataRemoteFileInfo(int32_t vaultId, const QString& app)
    : C_KWDataRemoteFileInfo() {
  SetVaultID(vaultId);
  SetApp(app);
}

C_KWDataRemoteFileInfo::C_KWDataRemoteFileInfo(const C_KWDataRemoteFileInfo& other)
    : C_KWDataWithName(other),
      m_cryptType(other.m_cryptType),
      m_did(other.m_did),
      m_digest(other.m_digest),
      m_dput(other.m_dput) {
  // The copy's caption follows its name, even where the other record shows a caption set apart
  // from its path, as ImportLegacyList can do.
  GetDisplayInfo()->SetCaption(GetName());
  GetDisplayInfo()->SetIcon(kRemoteFileIcon);
}

C_KWDataRemoteFileInfo::~C_KWDataRemoteFileInfo() = default;

I_KWDataInfo* C_KWDataRemoteFileInfo::Clone() const { return new C_KWDataRemoteFileInfo(*this); }

// The count is tested after it is narrowed to 32 bits, so zero, a negative count or 4294967296
// attaches nothing. Version info already on the record then stays, which is why the callers clear
// it first.
void C_KWDataRemoteFileInfo::AttachVersions(int64_t count, int64_t size) {
  if (static_cast<int32_t>(count) > 0) {
    SetVersionInfo(new C_KWVersionInfo(static_cast<int32_t>(count), size));
  }
}

// Mail metadata (1) empties the hash, and bookmark metadata (3) does so when the caller asks for
// it. Contacts metadata (10) supplies the hash from its own text. Any other type, including -2 for
// unreadable metadata, leaves the hash alone.
void C_KWDataRemoteFileInfo::ApplyMetaHash(bool emptyForBookmark) {
  const int type = C_KWDataUtils::GetMetadataType(GetMeta());
  if (type == 1 || (emptyForBookmark && type == 3)) {
    SetHash(QString());
  } else if (type == 10) {
    C_KWFLU flu;
    flu.SetFLUString(GetMeta());
    SetHash(flu.GetValue(QStringLiteral("hash")));
  }
}

// Fields 0 to 6 are read with no size test here, so this relies on SplitListingLine to return true
// only when they are present. The later fields are optional and are tested in groups; a field that
// is absent leaves its member unchanged.
bool C_KWDataRemoteFileInfo::Import(const QString& line, const QString& folderPath, int32_t vaultId,
                                    const QString& app) {
  QStringList fields;
  if (!SplitListingLine(line, fields)) return false;
  // This comes before the kind test, so a line refused as a directory or for its path has already
  // dropped the old version info.
  SetVersionInfo(nullptr);
  if (fields[0] != QLatin1String("F")) {
    if (fields[0] == QLatin1String("D")) {
      LogListingError(QStringLiteral("C_KWDataRemoteFileInfo::Import() > Directory, not a file"));
    }
    return false;
  }
  if (!CheckListingPath(fields[1], QStringLiteral("C_KWDataRemoteFileInfo::Import()")))
    return false;
  SetVaultID(vaultId);
  SetApp(app);
  ApplyListingPath(*this, folderPath, fields[1]);
  SetSize(static_cast<uint64_t>(StringToInt64(fields[2])));
  ApplyListingRights(*this, fields[3]);
  SetDate(fields[4]);
  m_dput = CorrectedPutDate(fields[5]);
  m_did = fields[6];
  if (fields.size() > 7) m_former = fields[7];
  if (fields.size() > 9) {
    // A single space in the listing stands for no metadata.
    SetMeta(fields[9] == QLatin1String(" ") ? QString() : fields[9]);
    ApplyMetaHash(false);
  }
  // Digest, crypt name, version count and version size are taken together or not at all: a line of
  // 12 fields has a digest and a crypt name, yet neither is read.
  if (fields.size() > 13) {
    m_digest = fields[10];
    QString cryptName = fields[11];
    m_cryptType = CryptTypeFromName(TrimLineEnds(cryptName));
    AttachVersions(StringToInt64(fields[12]), StringToInt64(fields[13]));
  }
  return true;
}

// Differs from the line form in three ways: a bookmark's hash is emptied too, the crypt type is
// reset to 0 instead of being read, and a refused entry keeps its old version info because the
// clearing comes after the checks.
bool C_KWDataRemoteFileInfo::Import(const C_KWFLU* entry, const QString& folderPath,
                                    int32_t vaultId, const QString& app) {
  if (!entry) return false;
  if (entry->GetValue(QStringLiteral("type")) != QLatin1String("F")) {
    LogListingError(QStringLiteral("C_KWDataRemoteFileInfo::Import() > Directory, not a file"));
    return false;
  }
  const QString name = entry->GetValue(QStringLiteral("name"));
  if (!CheckListingPath(name, QStringLiteral("C_KWDataRemoteFileInfo::Import()"))) return false;
  SetVaultID(vaultId);
  SetApp(app);
  ApplyListingPath(*this, folderPath, name);
  SetSize(static_cast<uint64_t>(StringToInt64(entry->GetValue(QStringLiteral("size")))));
  ApplyListingRights(*this, entry->GetValue(QStringLiteral("rights")));
  SetDate(entry->GetValue(QStringLiteral("datem")));
  m_dput = CorrectedPutDate(entry->GetValue(QStringLiteral("dated")));
  m_did = entry->GetValue(QStringLiteral("id"));
  m_former = entry->GetValue(QStringLiteral("original_path"));
  const QString meta = entry->GetValue(QStringLiteral("external_info"));
  SetMeta(meta == QLatin1String(" ") ? QString() : meta);
  ApplyMetaHash(true);
  m_digest = entry->GetValue(QStringLiteral("hash_sha1"));
  m_cryptType = 0;
  SetVersionInfo(nullptr);
  AttachVersions(StringToInt64(entry->GetValue(QStringLiteral("versions"))),
                 StringToInt64(entry->GetValue(QStringLiteral("versioning_size"))));
  return true;
}

QString C_KWDataRemoteFileInfo::GetChildFLU() const {
  C_KWFLU flu;
  flu.AddValue(QStringLiteral("name"), GetName());
  flu.AddValue(QStringLiteral("digest"), m_digest);
  flu.AddValue(QStringLiteral("crypto"), SignedNumberText(m_cryptType));
  flu.AddValue(QStringLiteral("dput"), m_dput);
  flu.AddValue(QStringLiteral("did"), m_did);
  return flu.GetFLUString();
}

// Form 0 is the list separated by bars and form 1 the keyed text; any other form is refused with
// the record unchanged.
bool C_KWDataRemoteFileInfo::ImportChild(const QString& text, int32_t form) {
  if (form == 0) return ImportLegacyList(text);
  if (form != 1) return false;
  C_KWFLU flu;
  flu.SetFLUString(text);
  SetName(flu.GetValue(QStringLiteral("name")));
  m_digest = flu.GetValue(QStringLiteral("digest"));
  m_cryptType = static_cast<int32_t>(StringToInt64(flu.GetValue(QStringLiteral("crypto"))));
  m_former = flu.GetValue(QStringLiteral("former"));
  m_dput = flu.GetValue(QStringLiteral("dput"));
  m_did = flu.GetValue(QStringLiteral("did"));
  return true;
}

bool C_KWDataRemoteFileInfo::ImportLegacyList(const QString& text) {
  const QStringList f = SplitList(text, '|');
  // A shorter list is refused before anything is changed. Lists of 19 or more fields also carry
  // the digest, crypt type, versions and id.
  if (f.size() < 14) return false;
  SetVersionInfo(nullptr);
  SetFullPath(f[1]);
  GetDisplayInfo()->SetCaption(LastPathComponent(f[2]));
  SetSize(static_cast<uint64_t>(StringToInt64(f[3])));
  ApplyListingRights(*this, f[4]);
  SetDate(f[5]);
  m_dput = f[6];
  SetVaultID(static_cast<int32_t>(StringToInt64(f[7])));
  SetApp(f[8]);
  m_did = f[9];
  m_former = f[10];
  SetFlag(static_cast<int32_t>(StringToInt64(f[11])), true);
  SetMeta(f[13]);
  if (f.size() > 18) {
    m_digest = f[14];
    m_cryptType = static_cast<int32_t>(StringToInt64(f[15]));
    const int64_t count = StringToInt64(f[16]);
    AttachVersions(count, StringToInt64(f[17]));
    // An id that reads as zero or less is ignored, so the record keeps the id it had.
    if (StringToInt64(f[18]) > 0) SetID(f[18]);
  }
  ApplyMetaHash(false);
  // The test comes last because the factory's fallback builds the folder from this same refused
  // object, which must already hold its path, date and vault.
  if (f[0] == QLatin1String("D")) {
    // A listed folder: refused here so that the factory makes a folder record of it.
    SetFlag(0x20, true);
    return false;
  }
  return true;
}

bool C_KWDataRemoteFileInfo::SetSource(const I_KWDataInfo* source, int32_t vaultId) {
  if (!source) return false;
  // The base class gets the first try, and the cases below run only when it declines the source.
  if (C_KWDataWithName::SetSource(source, vaultId)) return true;
  switch (source->GetType()) {
    case 0:
      if (const auto* named = dynamic_cast<const C_KWDataWithName*>(source))
        SetName(named->GetName());
      SetSize(CryptedSize(source->GetSize()));
      break;
    case 1: {
      // The subject names the stored copy: it must stay one name inside the folder.
      const auto* mail = dynamic_cast<const C_KWDataMailInfo*>(source);
      const QString subject = mail ? mail->GetSubject() : QString();
      // Only the subject is limited in length, so the id and ending stay whole for the mail record
      // to read back. Subject "Hello" with id "42" gives "Hello_#42.eml".
      SetName(SafeItemName(subject, kMailNameBytes) + QStringLiteral("_#") + source->GetID() +
              QStringLiteral(".eml"));
      break;
    }
    case 3:
    case 10:
      SetName(SafeItemName(source->GetID(), kWholeName) + QStringLiteral(".xml"));
      break;
    case 12: {
      const auto* remote = dynamic_cast<const C_KWDataRemoteFileInfo*>(source);
      if (!remote) return false;
      SetID(remote->GetID());
      m_did = remote->m_did;
      m_cryptType = remote->m_cryptType;
      m_digest = remote->m_digest;
      m_dput = remote->m_dput;
      SetName(remote->GetName());
      SetMeta(remote->GetMeta());
      break;
    }
    default:
      return false;
  }
  return true;
}

QString C_KWDataRemoteFileInfo::MakeMetaData() const {
  C_KWFLU flu;
  flu.AddValue(QStringLiteral("type"), QStringLiteral("12"));
  flu.AddValue(QStringLiteral("did"), m_did);
  flu.AddValue(QStringLiteral("digest"), m_digest);
  flu.AddValue(QStringLiteral("crypto"), CryptTypeName(m_cryptType));
  // The leading "2|" is the version that GetMetadataType reads before it looks up the "type" key
  // in the rest.
  return QStringLiteral("2|") + flu.GetFLUString();
}

bool C_KWDataRemoteFileInfo::RestoreFromMetaData(const QString& meta) {
  QString text = meta;
  TrimLineEnds(text);
  if (C_KWDataUtils::GetMetadataType(text) != 12) return false;
  const QStringList f = SplitList(text, '|');
  if (f.isEmpty()) return false;
  if (f[0] == QLatin1String("1")) {
    // Version 1 is positional: "1|12|did|digest|crypt|count|size|version id". Any other number of
    // fields is logged and refused before a member changes.
    if (f.size() != 8) {
      KWLogError(
          QStringLiteral(
              "C_KWDataRemoteFileInfo::RestoreFromMetaData() metadata version 1 not correct ") +
          meta);
      return false;
    }
    SetVersionInfo(nullptr);
    m_did = f[2];
    m_digest = f[3];
    m_cryptType = static_cast<int32_t>(StringToInt64(f[4]));
    AttachVersions(StringToInt64(f[5]), StringToInt64(f[6]));
    const int64_t versionId = StringToInt64(f[7]);
    // With a count of zero no version info was attached, so the version id has nowhere to go and
    // is dropped.
    if (versionId != 0 && GetVersionInfo()) GetVersionInfo()->SetVersionID(versionId);
    return true;
  }
  if (f[0] == QLatin1String("2")) {
    C_KWFLU flu;
    flu.SetFLUString(text);
    m_did = flu.GetValue(QStringLiteral("did"));
    m_digest = flu.GetValue(QStringLiteral("digest"));
    m_cryptType = CryptTypeFromName(flu.GetValue(QStringLiteral("crypto")));
    return false;
  }
  KWLogError(
      QStringLiteral("C_KWDataRemoteFileInfo::RestoreFromMetaData() unknow metadata version") +
      meta);
  return false;
}
