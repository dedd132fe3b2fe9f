/*
 * Stores a caption and icon number as FLU text behind a type header, and reads them back by the
 * same two keys.
 */
#include "agent/records/C_KWDisplayInfo.h"

#include "agent/foundation/KWText.h"
#include "agent/records/C_KWFLU.h"

C_KWDisplayInfo::C_KWDisplayInfo() = default;
C_KWDisplayInfo::C_KWDisplayInfo(const QString& caption, int32_t icon)
    : m_caption(caption), m_icon(icon) {}
C_KWDisplayInfo::~C_KWDisplayInfo() = default;

QString C_KWDisplayInfo::Serialize() const {
  if (m_caption.isEmpty() && m_icon == 0) return QString();
  C_KWFLU flu;
  flu.AddValue(QStringLiteral("caption"), m_caption);
  flu.AddValue(QStringLiteral("ico"), NumberToString(static_cast<uint64_t>(int64_t{m_icon})));
  return MakeSerialHeader(GetType(), GetClassVersion()) + flu.GetFLUString();
}

bool C_KWDisplayInfo::Unserialize(const QString& text) {
  C_KWFLU flu;
  // A refused text leaves both fields untouched.
  if (!ReadSerialFLU(text, GetType(), flu)) return false;
  // GetFLUString skips empty values, so an empty caption comes back through GetValue's empty
  // result.
  m_caption = flu.GetValue(QStringLiteral("caption"));
  m_icon = static_cast<int32_t>(StringToInt64(flu.GetValue(QStringLiteral("ico"))));
  return true;
}
