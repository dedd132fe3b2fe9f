/*
 * Sorts files into taken, left out or undecided by extension and name, and asks for a look inside
 * folders. Excludes are tested before includes, so they win when an extension is in both lists,
 * and they also win over the take-all switch. The text form carries the drive mask, the switch and
 * both extension lists, each behind its count; excluded names are not in it.
 */
#include "agent/selection/C_KWFiltreExtension.h"

#include "agent/foundation/C_KWReportManager.h"
#include "agent/foundation/I_KWAppCenter.h"
#include "agent/foundation/KWList.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWText.h"
#include "agent/records/C_KWDataInfo.h"
#include "agent/selection/KWFilterRecord.h"

using namespace kwfilter;

namespace {

bool LogsAt(int level) {
  I_KWAppCenter* centre = GetAppCenter();
  C_KWReportManager* reports = centre ? centre->GetReportManager() : nullptr;
  return reports && reports->GetLevel() >= level;
}

}  // namespace

QString C_KWFiltreExtension::Serialize() const {
  QStringList fields{MakeSerialHeader(50, 0), NumberToString(m_driveMask), BoolToString(m_takeAll),
                     NumberToString(static_cast<uint64_t>(m_included.size()))};
  fields += m_included;
  fields << NumberToString(static_cast<uint64_t>(m_excluded.size()));
  fields += m_excluded;
  return JoinList(fields, '|');
}

bool C_KWFiltreExtension::Unserialize(const QString& text) {
  if (GetSerialType(text) != 50) return false;
  const QStringList fields = SplitList(text, '|');
  // Header, mask, switch and two counts make five fields even when both lists are empty.
  if (fields.size() < 5) return false;
  m_driveMask = static_cast<uint64_t>(StringToInt64(fields[1]));
  if (StringToBool(fields[2])) m_takeAll = true;
  const int64_t n = StringToInt64(fields[3]);
  for (int64_t i = 4; i < n + 4 && i < fields.size(); ++i) m_included << fields[int(i)];
  // With n = 2 the included extensions are fields 4 and 5 and the excluded count is field 6;
  // without that count the text is refused.
  const int64_t countAt = n + 4;
  if (n < 0 || countAt >= fields.size()) return false;
  const int64_t m = StringToInt64(fields[int(countAt)]);
  for (int64_t i = countAt + 1; i < countAt + 1 + m && i < fields.size(); ++i)
    m_excluded << fields[int(i)];
  return true;
}

int C_KWFiltreExtension::ApplyFilter(const I_KWDataInfo* record) const {
  if (!HasCapability1(record)) return kNoOpinion;
  if (IsFolderRecord(record)) {
    if (!IsDrive(record)) return kLookInside;
    if (!DriveMatches(record, m_driveMask)) return kLeaveOut;
    if (LogsAt(5)) KWLog(5, 1, 0, QStringLiteral("C_KWFiltreExtension::ApplyFilter() scan it !"));
    return kLookInside;
  }
  const QString extension = ExtensionOf(record);
  if (m_excluded.contains(extension, Qt::CaseInsensitive)) return kLeaveOut;
  if (!m_excludedNames.isEmpty() && m_excludedNames.contains(NameOf(record), Qt::CaseInsensitive))
    return kLeaveOut;
  if (m_takeAll) return kTake;
  if (m_included.contains(extension, Qt::CaseInsensitive)) return kTake;
  // An unlisted extension is no veto; the selection's lists or another filter may still take the
  // file.
  return kNoOpinion;
}

I_KWDataFilter* C_KWFiltreExtension::Clone() const {
  auto* copy = new C_KWFiltreExtension;
  copy->m_driveMask = m_driveMask;
  copy->m_excluded = m_excluded;
  // With take-all set, ApplyFilter does not reach the included list, so the copy can do without
  // it.
  if (m_takeAll)
    copy->m_takeAll = true;
  else
    copy->m_included = m_included;
  return copy;
}
