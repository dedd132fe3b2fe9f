/*
 * Vetoes files that are too small or too large and otherwise stays neutral, so it never takes a
 * file by itself. Drives are judged by the mask, other folders get no opinion, and the size of a
 * folder is not looked at. Unserialize checks type and field count before it changes anything.
 */
#include "agent/selection/C_KWFiltreSize.h"

#include <QStringList>

#include "agent/foundation/KWList.h"
#include "agent/foundation/KWText.h"
#include "agent/records/C_KWDataInfo.h"
#include "agent/selection/KWFilterRecord.h"

using namespace kwfilter;

void C_KWFiltreSize::SetSizeRange(uint64_t minimum, uint64_t maximum) {
  m_minimum = minimum;
  m_maximum = maximum;
}

QString C_KWFiltreSize::Serialize() const {
  return JoinList({MakeSerialHeader(52, 0), NumberToString(m_driveMask), NumberToString(m_minimum),
                   NumberToString(m_maximum)},
                  '|');
}

bool C_KWFiltreSize::Unserialize(const QString& text) {
  if (GetSerialType(text) != 52) return false;
  const QStringList fields = SplitList(text, '|');
  if (fields.size() < 4) return false;
  m_driveMask = static_cast<uint64_t>(StringToInt64(fields[1]));
  m_minimum = static_cast<uint64_t>(StringToInt64(fields[2]));
  m_maximum = static_cast<uint64_t>(StringToInt64(fields[3]));
  return true;
}

int C_KWFiltreSize::ApplyFilter(const I_KWDataInfo* record) const {
  if (!record) return kNoOpinion;
  if (!IsFolderRecord(record)) {
    // Every record that is no folder is judged by its size, whatever its kind.
    const uint64_t size = record->GetSize();
    // Both bounds belong to the range: with 100 and 500, sizes 99 and 501 are left out, while 100
    // and 500 pass.
    if (m_minimum != 0 && size < m_minimum) return kLeaveOut;
    if (m_maximum != 0 && size > m_maximum) return kLeaveOut;
    return kNoOpinion;
  }
  if (IsDrive(record)) return DriveMatches(record, m_driveMask) ? kLookInside : kLeaveOut;
  return kNoOpinion;
}

I_KWDataFilter* C_KWFiltreSize::Clone() const {
  auto* copy = new C_KWFiltreSize;
  copy->m_minimum = m_minimum;
  copy->m_maximum = m_maximum;
  copy->m_driveMask = m_driveMask;
  return copy;
}
