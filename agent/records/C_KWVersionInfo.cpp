/*
 * Stores the three numbers as named values of a FLU block behind a serial header. Unserialize()
 * looks them up by the names Serialize() gave them, so both must use the same spelling, while the
 * order of the values does not matter to the lookups.
 */
#include "agent/records/C_KWVersionInfo.h"

#include "agent/foundation/KWText.h"
#include "agent/records/C_KWFLU.h"

C_KWVersionInfo::C_KWVersionInfo() = default;
C_KWVersionInfo::C_KWVersionInfo(int32_t versionCount, int64_t versionsSize)
    : m_versionCount(versionCount), m_versionsSize(versionsSize) {}
C_KWVersionInfo::C_KWVersionInfo(const C_KWVersionInfo& other) = default;
C_KWVersionInfo::~C_KWVersionInfo() = default;

QString C_KWVersionInfo::Serialize() const {
  C_KWFLU flu;
  flu.AddValue(QStringLiteral("nbV"), NumberToString(static_cast<uint64_t>(int64_t{m_versionCount})));
  flu.AddValue(QStringLiteral("sV"), NumberToString(static_cast<uint64_t>(m_versionsSize)));
  flu.AddValue(QStringLiteral("vID"), NumberToString(static_cast<uint64_t>(m_versionId)));
  return MakeSerialHeader(GetType(), GetClassVersion()) + flu.GetFLUString();
}

bool C_KWVersionInfo::Unserialize(const QString& text) {
  C_KWFLU flu;
  // The header is checked against this class's type before any field is assigned, so a refused
  // text leaves the object unchanged.
  if (!ReadSerialFLU(text, GetType(), flu)) return false;
  m_versionCount = static_cast<int32_t>(StringToInt64(flu.GetValue(QStringLiteral("nbV"))));
  m_versionsSize = StringToInt64(flu.GetValue(QStringLiteral("sV")));
  m_versionId = StringToInt64(flu.GetValue(QStringLiteral("vID")));
  return true;
}
