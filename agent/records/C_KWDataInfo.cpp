/*
 * Keeps the fields common to the concrete records and moves them between records, serialized text
 * and metadata. Serialize writes a type and version header, then the common fields with the
 * subclass's part nested inside; Unserialize checks the header and hands that part to ImportChild.
 * SetSource clones another record, copies its fields and lets the subclass rebuild the rest from
 * the metadata. A record owns its parent, version and source, so copies are deep and setters
 * delete what they replace.
 */
#include "agent/records/C_KWDataInfo.h"

#include <memory>

#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWText.h"
#include "agent/records/C_KWDataFolderInfo.h"
#include "agent/records/C_KWDataUtils.h"
#include "agent/records/C_KWFLU.h"
#include "agent/records/C_KWVersionInfo.h"

namespace {

// A folder path ends with "/" and has its "//" folded once, left to right.
QString NormalisedFolderPath(const QString& text) {
  // The slash is appended before the fold, and replaced text isn't scanned again: "a//b" becomes
  // "a/b/", but "a///b" becomes "a//b/". An empty text would turn into "/", so both callers test
  // for empty first.
  QString path = text;
  if (!path.endsWith(QLatin1Char('/'))) path.append(QLatin1Char('/'));
  path.replace(QStringLiteral("//"), QStringLiteral("/"));
  return path;
}

// Widening through int64_t copies the sign bit upwards: a mask with only bit 31 set becomes
// 0xFFFFFFFF80000000, so it also covers the upper 32 attribute bits.
uint64_t SignExtended(int32_t bits) { return static_cast<uint64_t>(int64_t{bits}); }

}  // namespace

C_KWDataInfo::C_KWDataInfo() = default;

// Reads the other record through its virtual getters, so a mail that has no id yet computes and
// caches one here, and the copy starts with it.
C_KWDataInfo::C_KWDataInfo(const I_KWDataInfo& other)
    : m_id(other.GetID()), m_hash(other.GetHash()) {
  if (!other.GetPath().isEmpty()) m_path = NormalisedFolderPath(other.GetPath());
  m_size = other.GetSize();
  m_date = other.GetDate();
  m_attributes = other.GetAttributes();
  m_vaultId = other.GetVaultID();
  m_meta = other.GetMeta();
  m_app = other.GetApp();
  // The parent is made on demand from the path and vault id, which the copy has
  // too: only a parent the other record already holds is copied, so a copy never
  // walks up a deep path making every folder above it.
  const auto* record = dynamic_cast<const C_KWDataInfo*>(&other);
  if (C_KWDataFolderInfo* parent = record ? record->m_parent : other.GetParent()) {
    m_parent = new C_KWDataFolderInfo(*parent);
  }
  if (const C_KWVersionInfo* version = other.GetVersionInfo()) {
    m_version = new C_KWVersionInfo(*version);
  }
  CopyDisplay(other.GetDisplayInfo());
  if (const I_KWDataInfo* source = other.GetSource()) m_source = source->Clone();
}

C_KWDataInfo::~C_KWDataInfo() {
  // A chain of parents is released one by one, not by nested destructors.
  C_KWDataFolderInfo* parent = m_parent;
  while (parent) {
    C_KWDataInfo* base = parent;
    C_KWDataFolderInfo* next = base->m_parent;
    // The link is cut before the delete; otherwise the parent's destructor would free the rest of
    // the chain and next would dangle.
    base->m_parent = nullptr;
    delete parent;
    parent = next;
  }
  delete m_version;
  delete m_source;
}

// True when at least one bit of the mask is set, not only when all are: 0x30 matches attributes of
// 0x20.
bool C_KWDataInfo::HasFlag(int32_t bits) const { return (m_attributes & SignExtended(bits)) != 0; }

void C_KWDataInfo::SetFlag(int32_t bits, bool on) {
  if (on) {
    m_attributes |= SignExtended(bits);
  } else {
    m_attributes &= ~SignExtended(bits);
  }
}

// An empty path is ignored, so a path once set can't be cleared this way.
void C_KWDataInfo::SetPath(const QString& path) {
  if (path.isEmpty()) return;
  m_path = NormalisedFolderPath(path);
}

// The record keeps ownership of the returned parent, which stays valid until SetParent replaces it
// or the record is destroyed.
C_KWDataFolderInfo* C_KWDataInfo::GetParent() const {
  if (!m_parent && !m_path.isEmpty()) {
    m_parent = new C_KWDataFolderInfo(GetPath(), GetVaultID(), QStringLiteral("-"));
  }
  return m_parent;
}

// Only a parent already held needs the new id; one made later by GetParent reads the vault id at
// that moment.
void C_KWDataInfo::SetVaultID(int32_t vaultId) {
  m_vaultId = vaultId;
  if (m_parent) m_parent->SetVaultID(vaultId);
}

// Passing the current parent again must return early, or it would be deleted and then stored. Null
// drops the parent, and GetParent makes a new one from the path when next asked.
void C_KWDataInfo::SetParent(C_KWDataFolderInfo* parent) {
  if (parent == m_parent) return;
  delete m_parent;
  m_parent = parent;
}

void C_KWDataInfo::SetVersionInfo(C_KWVersionInfo* version) {
  if (version == m_version) return;
  delete m_version;
  m_version = version;
}

void C_KWDataInfo::CopyDisplay(const C_KWDisplayInfo* display) {
  if (!display) return;
  m_display.SetCaption(display->GetCaption());
  m_display.SetIcon(display->GetIcon());
}

bool C_KWDataInfo::SetSource(const I_KWDataInfo* source, int32_t vaultId) {
  I_KWDataInfo* clone = source ? source->Clone() : nullptr;
  delete m_source;
  m_source = clone;
  if (!clone) return false;

  SetPath(clone->GetPath());
  SetSize(clone->GetSize());
  SetDate(clone->GetDate());
  SetAttributes(clone->GetAttributes());
  auto* cloneRecord = dynamic_cast<C_KWDataInfo*>(clone);
  // The stored metadata is made afresh from the clone's fields when its class can do so. The
  // restore at the end reads the metadata the clone carries, which can be a different text.
  SetMeta(cloneRecord ? cloneRecord->MakeMetaData() : clone->GetMeta());
  SetApp(clone->GetApp());
  SetHash(clone->GetHash());

  // A negative vault id means "keep the source's": with -1 a source in vault 3 stays in 3, while 0
  // is a real value and replaces it.
  const int32_t vault = vaultId < 0 ? clone->GetVaultID() : vaultId;
  if (C_KWDataFolderInfo* parent = clone->GetParent()) {
    auto* copy = new C_KWDataFolderInfo(*parent);
    copy->SetVaultID(vault);
    SetParent(copy);
  }
  if (const C_KWVersionInfo* version = clone->GetVersionInfo()) {
    SetVersionInfo(new C_KWVersionInfo(*version));
  }
  CopyDisplay(clone->GetDisplayInfo());
  SetVaultID(vault);
  // The id must be set before the restore, because a mail record reads its stored id there to
  // recover a subject and its final id.
  SetID(source->GetID());
  return RestoreFromMetaData(clone->GetMeta());
}

bool C_KWDataInfo::IsSameHash(const I_KWDataInfo* other) const {
  return other && m_hash == other->GetHash();
}

// Versions count only when both records have one. A record without a version therefore matches
// versions 1 and 2 alike, although those two don't match each other.
bool C_KWDataInfo::IsSame(const I_KWDataInfo* other) const {
  if (!other) return false;
  if (m_vaultId != other->GetVaultID()) return false;
  if (m_id != other->GetID()) return false;
  const C_KWVersionInfo* theirs = other->GetVersionInfo();
  if (!m_version || !theirs) return true;
  return m_version->GetVersionID() == theirs->GetVersionID();
}

// Parent and source are not written; a reader can make the parent again from the path and vault
// id.
QString C_KWDataInfo::Serialize() const {
  C_KWFLU flu;
  flu.AddValue(QStringLiteral("id"), GetID());
  flu.AddValue(QStringLiteral("hash"), GetHash());
  flu.AddValue(QStringLiteral("path"), GetPath());
  flu.AddValue(QStringLiteral("size"), NumberToString(GetSize()));
  flu.AddValue(QStringLiteral("date"), GetDate());
  flu.AddValue(QStringLiteral("att"), NumberToString(GetAttributes()));
  flu.AddValue(QStringLiteral("vault"), NumberToString(SignExtended(GetVaultID())));
  flu.AddValue(QStringLiteral("app"), GetApp());
  if (!GetMeta().isEmpty()) flu.AddValue(QStringLiteral("meta"), GetMeta());
  if (m_version) flu.AddValue(QStringLiteral("version"), m_version->Serialize());
  const QString display = m_display.Serialize();
  if (!display.isEmpty()) flu.AddValue(QStringLiteral("display"), display);
  flu.AddValue(QStringLiteral("child"), GetChildFLU());
  return MakeSerialHeader(GetType(), GetClassVersion()) + flu.GetFLUString();
}

// A version 0 text goes whole to ImportChild, which must then fill the common fields too. Fields
// are overwritten as they are read, so a false result can leave the record partly changed.
bool C_KWDataInfo::Unserialize(const QString& text) {
  QString rest = text;
  int32_t type = 0;
  int32_t version = 0;
  if (!ParseSerialHeader(rest, type, version)) return false;
  if (type != GetType()) return false;
  if (version == 0) return ImportChild(rest, 0);
  if (version != 1) return false;

  C_KWFLU flu;
  flu.SetFLUString(rest);
  SetID(flu.GetValue(QStringLiteral("id")));
  SetVaultID(static_cast<int32_t>(StringToInt64(flu.GetValue(QStringLiteral("vault")))));
  SetPath(flu.GetValue(QStringLiteral("path")));
  SetSize(static_cast<uint64_t>(StringToInt64(flu.GetValue(QStringLiteral("size")))));
  SetDate(flu.GetValue(QStringLiteral("date")));
  SetAttributes(static_cast<uint64_t>(StringToInt64(flu.GetValue(QStringLiteral("att")))));
  SetApp(flu.GetValue(QStringLiteral("app")));
  SetMeta(flu.GetValue(QStringLiteral("meta")));
  // Clears the old version first, so a text without one doesn't leave a stale version behind.
  SetVersionInfo(nullptr);
  const QString versionText = flu.GetValue(QStringLiteral("version"));
  if (!versionText.isEmpty()) {
    I_KWSerialize* made = nullptr;
    C_KWDataUtils::CreateFromSerialized(versionText, &made);
    std::unique_ptr<I_KWSerialize> owned(made);
    // Only a version part may stand in the version slot.
    if (auto* part = dynamic_cast<C_KWVersionInfo*>(owned.get())) {
      // Ownership passes to the record here; if the smart pointer kept it, the part would be freed
      // twice. An object of another class stays with the pointer and is freed at the end of the
      // block.
      owned.release();
      SetVersionInfo(part);
    }
  }
  const QString display = flu.GetValue(QStringLiteral("display"));
  if (!display.isEmpty()) m_display.Unserialize(display);
  SetHash(flu.GetValue(QStringLiteral("hash")));
  return ImportChild(flu.GetValue(QStringLiteral("child")), 1);
}

// The class comes from the type in the metadata, not from the class of the given record. Null
// arguments leave the output untouched; otherwise it is overwritten, with null if no record could
// be made. The caller owns what it receives, also after a false result.
bool C_KWDataInfo::BuildDataInfoFromMetaData(const I_KWDataInfo* record, I_KWDataInfo** out) {
  if (!record || !out) {
    KWLogError(QStringLiteral("C_KWDataInfo::BuildDataInfoFromMetaData() null param"));
    return false;
  }
  *out = C_KWDataUtils::CreateDataInfo(C_KWDataUtils::GetMetadataType(record->GetMeta()));
  if (!*out) return false;
  return (*out)->SetSource(record, -1);
}
