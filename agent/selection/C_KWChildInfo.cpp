/*
 * Writes the count and the size as fields 1 and 2 behind a type header and reads them back; a
 * refused text leaves both values as they were.
 */
#include "agent/selection/C_KWChildInfo.h"

#include <QStringList>

#include "agent/foundation/KWList.h"
#include "agent/foundation/KWText.h"

QString C_KWChildInfo::Serialize() const {
  return JoinList({MakeSerialHeader(203, 0), NumberToString(m_count), NumberToString(m_size)}, '|');
}

bool C_KWChildInfo::Unserialize(const QString& text) {
  if (GetSerialType(text) != 203) return false;
  const QStringList fields = SplitList(text, '|');
  if (fields.size() < 3) return false;
  m_count = static_cast<uint32_t>(StringToInt64(fields[1]));
  m_size = static_cast<uint64_t>(StringToInt64(fields[2]));
  return true;
}
