/*
 * Keeps a record's name beside the path held by its base, and rebuilds the id whenever either is
 * changed here. The name also serves as the caption until one is set.
 */
#include "agent/records/C_KWDataWithName.h"

#include "agent/foundation/KWPath.h"
#include "agent/records/C_KWDataFolderInfo.h"

C_KWDataWithName::C_KWDataWithName() = default;

C_KWDataWithName::C_KWDataWithName(const QString& fullPath) { SetFullPath(fullPath); }

C_KWDataWithName::C_KWDataWithName(const C_KWDataWithName& other)
    : C_KWDataInfo(other), m_name(other.GetName()) {
  if (GetDisplayInfo()->GetCaption().isEmpty()) GetDisplayInfo()->SetCaption(m_name);
  SetID(GetPath() + m_name);
}

C_KWDataWithName::~C_KWDataWithName() = default;

// An empty path leaves the old one in place; "a//b" becomes "a//b/".
void C_KWDataWithName::SetPath(const QString& path) {
  // The parent path of a named record keeps its "//": only a missing "/" is added.
  if (!path.isEmpty()) {
    QString withSlash = path;
    if (!withSlash.endsWith(QLatin1Char('/'))) withSlash.append(QLatin1Char('/'));
    ForcePath(withSlash);
  }
  SetID(GetPath() + m_name);
}

void C_KWDataWithName::SetDate(const QString& date) {
  C_KWDataInfo::SetDate(date);
  SetHash(date);
}

QString C_KWDataWithName::GetName() const { return m_name; }

QString C_KWDataWithName::GetFullPath() const { return GetPath() + m_name; }

void C_KWDataWithName::SetName(const QString& name) {
  m_name = name;
  // Only an empty caption is filled, so a second SetName changes name and id but keeps the first
  // caption.
  if (GetDisplayInfo()->GetCaption().isEmpty()) GetDisplayInfo()->SetCaption(name);
  SetID(GetPath() + m_name);
}

void C_KWDataWithName::SetFullPath(const QString& fullPath) {
  ForcePath(DirectoryOfPath(fullPath));
  SetName(LastPathComponent(fullPath));
  // SetName has already built an id from the raw directory. The path is normalised after that, so
  // the id must be set again below.
  QString path = GetPath();
  if (path.isEmpty() && !m_name.isEmpty()) path = QStringLiteral("/");
  path.replace(QStringLiteral("//"), QStringLiteral("/"));
  ForcePath(path);
  SetID(GetPath() + m_name);
}

// The caller owns the returned folder.
C_KWDataFolderInfo* C_KWDataWithName::MakeFolderInfo() const {
  if (!HasFlag(0x20)) return nullptr;
  auto* folder = new C_KWDataFolderInfo(GetFullPath(), GetVaultID(), GetApp());
  folder->SetAttributes(GetAttributes());
  return folder;
}
