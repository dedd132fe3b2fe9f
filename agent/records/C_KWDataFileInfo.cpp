/*
 * Fills a file record from a path, a keyed text, an older '|' separated list, metadata or another
 * record. Hidden, system and read-only are attribute bits in the base record; the permissions are
 * the one value kept here. SetSource asks the base class first and, if that answers false, picks a
 * name that suits the type of the source. RestoreFromMetaData therefore has to be read for its
 * effect on the record, as its result is false even after it has applied the text.
 */
#include "agent/records/C_KWDataFileInfo.h"

#include <QStringList>
#include <limits>

#include "agent/foundation/KWList.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWPath.h"
#include "agent/foundation/KWText.h"
#include "agent/records/C_KWDataUtils.h"
#include "agent/records/C_KWFLU.h"
#include "agent/records/KWItemName.h"

namespace {

constexpr int32_t kFileIcon = 3;

// Ties a metadata key to its attribute bit. Writing and reading both walk the same table, so a new
// mark needs just one more row.
struct MetaBit {
  const char* key;
  int32_t bit;
};

// Written in this order: hidden, system, read-only.
constexpr MetaBit kMetaBits[] = {{"hidden", C_KWDataFileInfo::kHiddenBit},
                                 {"system", C_KWDataFileInfo::kSystemBit},
                                 {"readonly", C_KWDataFileInfo::kReadOnlyBit}};

}  // namespace

C_KWDataFileInfo::C_KWDataFileInfo() { GetDisplayInfo()->SetIcon(kFileIcon); }

// Permissions come through the virtual getter, so an override in a derived record decides what is
// copied.
C_KWDataFileInfo::C_KWDataFileInfo(const C_KWDataFileInfo& other)
    : C_KWDataWithName(other), m_permissions(other.GetPermissions()) {
  GetDisplayInfo()->SetIcon(kFileIcon);
}

C_KWDataFileInfo::C_KWDataFileInfo(const QString& fullPath, int32_t vaultId, const QString& app)
    : C_KWDataWithName(fullPath) {
  SetVaultID(vaultId);
  SetApp(app);
  // The name is already available because the base constructor has taken the full path.
  GetDisplayInfo()->SetCaption(GetName());
  GetDisplayInfo()->SetIcon(kFileIcon);
}

C_KWDataFileInfo::C_KWDataFileInfo(const QString& fullPath, const QString& date, uint64_t size)
    : C_KWDataWithName(fullPath) {
  SetSize(size);
  SetDate(date);
  GetDisplayInfo()->SetCaption(GetName());
  GetDisplayInfo()->SetIcon(kFileIcon);
}

C_KWDataFileInfo::~C_KWDataFileInfo() = default;

I_KWDataInfo* C_KWDataFileInfo::Clone() const { return new C_KWDataFileInfo(*this); }

QString C_KWDataFileInfo::GetChildFLU() const {
  C_KWFLU flu;
  flu.AddValue(QStringLiteral("name"), GetName());
  flu.AddValue(QStringLiteral("permissions"), SignedNumberText(m_permissions));
  return flu.GetFLUString();
}

bool C_KWDataFileInfo::ImportChild(const QString& text, int32_t form) {
  // Form 0 is the '|' list, form 1 the keyed text; anything else is refused untouched.
  if (form == 0) return ImportLegacyList(text);
  if (form != 1) return false;
  C_KWFLU flu;
  flu.SetFLUString(text);
  SetName(flu.GetValue(QStringLiteral("name")));
  m_permissions = static_cast<int32_t>(StringToInt64(flu.GetValue(QStringLiteral("permissions"))));
  return true;
}

bool C_KWDataFileInfo::ImportLegacyList(const QString& text) {
  const QStringList f = SplitList(text, '|');
  // The highest index read below is 10, hence at least 11 fields. Fields 5, 8 and 9 are not used.
  if (f.size() < 11) return false;
  SetFullPath(f[0]);
  GetDisplayInfo()->SetCaption(LastPathComponent(f[1]));
  SetSize(static_cast<uint64_t>(StringToInt64(f[2])));
  // Replaces the whole attribute set and must precede the directory test at the end.
  SetAttributes(static_cast<uint64_t>(StringToInt64(f[3])));
  SetDate(f[4]);
  SetVaultID(static_cast<int32_t>(StringToInt64(f[6])));
  SetApp(f[7]);
  SetMeta(f[10]);
  // A directory entry is refused, though its fields have been stored by then.
  return !HasFlag(0x20);
}

QString C_KWDataFileInfo::MakeMetaData() const {
  C_KWFLU flu;
  flu.AddValue(QStringLiteral("type"), QStringLiteral("0"));
  for (const MetaBit& m : kMetaBits)
    flu.AddValue(QLatin1String(m.key), BoolToString(HasFlag(m.bit)));
  flu.AddValue(QStringLiteral("permissions"), SignedNumberText(m_permissions));
  return QStringLiteral("2|") + flu.GetFLUString();
}

bool C_KWDataFileInfo::RestoreFromMetaData(const QString& meta) {
  QString text = meta;
  // Line ends go first, so that the type and version checks see only the text itself.
  TrimLineEnds(text);
  if (C_KWDataUtils::GetMetadataType(text) != 0) {
    KWLogError(QStringLiteral("C_KWDataFileInfo::RestoreFromMetaData() metadata bad type ") + meta);
    return false;
  }
  const qsizetype bar = text.indexOf(QLatin1Char('|'));
  // Covers both a missing bar (-1) and a bar with nothing before it (0). For "2|..." the bar is at
  // 1 and the version reads as 2.
  if (bar < 1) return false;
  const int64_t version = StringToInt64(text.left(bar));
  if (version == 1) {
    KWLogError(QStringLiteral(
                   "C_KWDataFileInfo::RestoreFromMetaData() metadata version 1 not implemented ") +
               meta);
    return false;
  }
  if (version != 2) {
    KWLogError(QStringLiteral("C_KWDataFileInfo::RestoreFromMetaData() unknow metadata version") +
               meta);
    return false;
  }
  C_KWFLU flu;
  flu.SetFLUString(text);
  for (int i = 0; i < flu.GetCount(); ++i) {
    QString key;
    QStringList values;
    flu.GetEntry(i, key, values);
    // Without a value there is nothing to apply, so the present mark or permissions stay.
    if (values.isEmpty()) continue;
    if (key == QLatin1String("permissions")) {
      m_permissions = static_cast<int32_t>(StringToInt64(values.front()));
      continue;
    }
    for (const MetaBit& m : kMetaBits) {
      // A false value clears the bit, so the text can remove a mark as well as set one.
      if (key == QLatin1String(m.key)) SetFlag(m.bit, StringToBool(values.front()));
    }
  }
  return false;
}

bool C_KWDataFileInfo::SetSource(const I_KWDataInfo* source, int32_t vaultId) {
  // When the base class has accepted the source, the naming below is skipped.
  if (C_KWDataWithName::SetSource(source, vaultId)) return true;
  if (!source) return false;
  // A name made from another record's caption must stay one name inside the folder.
  const auto captionName = [source](const char* extension) {
    return SafeItemName(source->GetDisplayInfo()->GetCaption(), std::numeric_limits<int>::max()) +
           QLatin1String(extension);
  };
  switch (source->GetType()) {
    // File to file: id, name and metadata text are taken over here.
    case 0:
      SetID(source->GetID());
      if (const auto* named = dynamic_cast<const C_KWDataWithName*>(source))
        SetName(named->GetName());
      SetMeta(source->GetMeta());
      return true;
    case 1:
      // A caption "Hello" becomes the file name "Hello.eml".
      SetName(captionName(".eml"));
      return true;
    // Bookmarks and contacts share this case, both being named as ".xml" files.
    case 3:
    case 10:
      SetName(captionName(".xml"));
      return true;
    // Only the name is taken, and the answer is true even if the source has none to give.
    case 12:
      if (const auto* named = dynamic_cast<const C_KWDataWithName*>(source))
        SetName(named->GetName());
      return true;
    default:
      return false;
  }
}
