/*
 * Gives a bookmark its id, its two keyed text forms and its copy rules. The id comes from path,
 * name and address on first demand and is then cached in the base record, so later edits to the
 * name or address do not change it until GenerateID runs. GetChildFLU pairs with ImportChild, and
 * MakeMetaData with RestoreFromMetaData; the two pairs use different keys, so their texts are not
 * interchangeable. SetSource lets the base class try first and copies field by field only when
 * that declines.
 */
#include "agent/records/C_KWDataBookmarkInfo.h"

#include <QStringList>

#include "agent/foundation/KWCrc32.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWPath.h"
#include "agent/foundation/KWText.h"
#include "agent/records/C_KWDataUtils.h"
#include "agent/records/C_KWFLU.h"
#include "agent/records/KWItemName.h"

namespace {

constexpr int32_t kBookmarkIcon = 6;

// The id text of a record whose id is empty, and the trace of its making.
QString MadeID(const QString& text) {
  // Each '$' in the checksum text is dropped, so an id made here contains none.
  const QString id = CrcOfString(text).remove(QLatin1Char('$'));
  KWLog(5, 1, 0,
        QStringLiteral("GENERATE ID C_KWDataBookmarkInfo : ") + text + QStringLiteral(" : ") + id);
  return id;
}

}  // namespace

C_KWDataBookmarkInfo::C_KWDataBookmarkInfo() = default;

// An empty name is replaced by the address, so only a bookmark with neither stays nameless.
C_KWDataBookmarkInfo::C_KWDataBookmarkInfo(const QString& name, const QString& url, int32_t browser)
    : m_name(name.isEmpty() ? url : name), m_url(url), m_browser(browser) {}

// The fallback is repeated because setters and imports can leave the name empty; the copy then
// carries the address as its name while the original keeps its empty one.
C_KWDataBookmarkInfo::C_KWDataBookmarkInfo(const C_KWDataBookmarkInfo& other)
    : C_KWDataInfo(other),
      m_name(other.m_name.isEmpty() ? other.m_url : other.m_name),
      m_url(other.m_url),
      m_browser(other.m_browser) {}

C_KWDataBookmarkInfo::~C_KWDataBookmarkInfo() = default;

I_KWDataInfo* C_KWDataBookmarkInfo::Clone() const { return new C_KWDataBookmarkInfo(*this); }

QString C_KWDataBookmarkInfo::ComputeID() const {
  // Name "b" with address "c" under path "/a/" gives the text "/a/#b#c". Another order or
  // separator would give the same bookmark a different id.
  return MadeID(GetPath() + QLatin1Char('#') + m_name + QLatin1Char('#') + m_url);
}

QString C_KWDataBookmarkInfo::GetID() const {
  // An empty stored id means "not computed yet".
  if (StoredID().isEmpty()) CacheID(ComputeID());
  return StoredID();
}

// Replaces the stored id even if one exists, unlike GetID.
void C_KWDataBookmarkInfo::GenerateID() { SetID(ComputeID()); }

void C_KWDataBookmarkInfo::SetVaultID(int32_t vaultId) {
  C_KWDataInfo::SetVaultID(vaultId);
  // A vault without a case keeps the browser number it had; 100012, for example, sets 2.
  switch (vaultId) {
    case 100013:
      m_browser = 1;
      break;
    case 100012:
      m_browser = 2;
      break;
    case 100011:
      m_browser = 3;
      break;
    default:
      break;
  }
}

bool C_KWDataBookmarkInfo::Clear() {
  m_browser = 0;
  // With the id emptied, the next GetID works one out from the new contents.
  SetID(QString());
  SetHash(QString());
  m_name.clear();
  m_url.clear();
  SetApp(QString());
  SetDate(QString());
  SetMeta(QString());
  C_KWDataInfo::SetVaultID(-1);
  SetAttributes(0);
  ForcePath(QStringLiteral("/"));
  return true;
}

QString C_KWDataBookmarkInfo::GetChildFLU() const {
  C_KWFLU flu;
  flu.AddValue(QStringLiteral("bname"), m_name);
  flu.AddValue(QStringLiteral("burl"), m_url);
  flu.AddValue(QStringLiteral("bsb"), SignedNumberText(m_browser));
  return flu.GetFLUString();
}

bool C_KWDataBookmarkInfo::ImportChild(const QString& text, int32_t form) {
  // Refused before any field is touched.
  if (form != 1) return false;
  C_KWFLU flu;
  flu.SetFLUString(text);
  m_name = flu.GetValue(QStringLiteral("bname"));
  m_url = flu.GetValue(QStringLiteral("burl"));
  m_browser = static_cast<int32_t>(StringToInt64(flu.GetValue(QStringLiteral("bsb"))));
  return true;
}

QString C_KWDataBookmarkInfo::MakeMetaData() const {
  C_KWFLU flu;
  // This type must match the 3 that RestoreFromMetaData asks for, as the "2|" prefix must match
  // its version.
  flu.AddValue(QStringLiteral("type"), QStringLiteral("3"));
  flu.AddValue(QStringLiteral("browser"), SignedNumberText(m_browser));
  flu.AddValue(QStringLiteral("alias"), m_name);
  flu.AddValue(QStringLiteral("url"), m_url);
  flu.AddValue(QStringLiteral("hash"), GetHash());
  return QStringLiteral("2|") + flu.GetFLUString();
}

bool C_KWDataBookmarkInfo::RestoreFromMetaData(const QString& meta) {
  C_KWFLU flu;
  if (!C_KWDataUtils::OpenMetadataVersion2(
          meta, 3, QStringLiteral("C_KWDataBookmarkInfo::RestoreFromMetaData"), flu))
    return false;
  // Entries are matched by key, so their order is free; unknown keys and entries without a value
  // change nothing, and the last of a repeated key wins.
  for (int i = 0; i < flu.GetCount(); ++i) {
    QString key;
    QStringList values;
    flu.GetEntry(i, key, values);
    if (values.isEmpty()) continue;
    if (key == QLatin1String("browser")) {
      m_browser = static_cast<int32_t>(StringToInt64(values.front()));
    } else if (key == QLatin1String("alias")) {
      m_name = values.front();
    } else if (key == QLatin1String("url")) {
      m_url = values.front();
    } else if (key == QLatin1String("hash")) {
      SetHash(values.front());
    }
  }
  GetDisplayInfo()->SetCaption(
      m_url.isEmpty() ? m_name : m_name + QStringLiteral(" (") + m_url + QLatin1Char(')'));
  // Runs after the loop because GetID may have to compute the id from the restored fields. Only
  // the last path part without its extension is kept: "x/ab12.xml" becomes "ab12", the extra 1
  // removing the dot.
  QString id = LastPathComponent(GetID());
  const QString extension = FileExtension(id);
  if (!extension.isEmpty()) id.chop(extension.size() + 1);
  SetID(id);
  return true;
}

bool C_KWDataBookmarkInfo::SetSource(const I_KWDataInfo* source, int32_t vaultId) {
  if (C_KWDataInfo::SetSource(source, vaultId)) {
    GetDisplayInfo()->SetIcon(kBookmarkIcon);
    return true;
  }
  if (!source || source->GetType() != 3) return false;
  const auto* bookmark = dynamic_cast<const C_KWDataBookmarkInfo*>(source);
  if (!bookmark) return false;
  SetID(bookmark->GetID());
  SetMeta(bookmark->GetMeta());
  m_url = bookmark->m_url;
  // Same fallback as in the constructors, using the address copied just before.
  m_name = bookmark->m_name.isEmpty() ? m_url : bookmark->m_name;
  m_browser = bookmark->m_browser;
  return true;
}
