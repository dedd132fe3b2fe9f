/*
 * Writes and reads the header that opens a serialised object's text. ParseSerialHeader consumes
 * the header and leaves the body, and ReadSerialFLU builds on it to load that body into a C_KWFLU.
 * GetSerialType and GetSerialVersion only look, leaving the text whole.
 */
#include "agent/records/I_KWSerialize.h"

#include "agent/records/C_KWFLU.h"

namespace {

// Decimal value of a field, 0 when it is not a number (or does not fit 32 bits).
int32_t DecimalOrZero(QStringView text) {
  bool ok = false;
  const int v = text.toInt(&ok, 10);
  return ok ? v : 0;
}

const QLatin1String kTypePrefix("type=");
const QLatin1String kVersionPrefix("ver=");

}  // namespace

QString MakeSerialHeader(int32_t type, int32_t version) {
  QString header = kTypePrefix + QString::number(type);
  // Version 0 writes no bar: type 5 gives "type=5", which GetSerialType reads but
  // ParseSerialHeader refuses until a bar follows.
  if (version != 0) header += QStringLiteral("|ver=") + QString::number(version) + QLatin1Char('|');
  return header;
}

bool ParseSerialHeader(QString& text, int32_t& type, int32_t& version) {
  const qsizetype first = text.indexOf(QLatin1Char('|'));
  if (first < 0) return false;
  const QStringView typeField = QStringView(text).first(first);
  if (!typeField.startsWith(kTypePrefix)) return false;
  // The field is a view into text, so it must be read before remove() shifts the characters under
  // it.
  type = DecimalOrZero(typeField.sliced(kTypePrefix.size()));
  text.remove(0, first + 1);

  const qsizetype second = text.indexOf(QLatin1Char('|'));
  version = 0;
  if (second < 0) return true;
  const QStringView versionField = QStringView(text).first(second);
  // Without a "ver=" field the version stays 0 and nothing more is removed: "type=12|a|b" leaves
  // "a|b".
  if (versionField.startsWith(kVersionPrefix)) {
    version = DecimalOrZero(versionField.sliced(kVersionPrefix.size()));
    text.remove(0, second + 1);
  }
  return true;
}

bool ReadSerialFLU(const QString& text, int32_t type, C_KWFLU& flu) {
  QString rest = text;
  int32_t readType = 0;
  int32_t version = 0;
  if (!ParseSerialHeader(rest, readType, version) || readType != type || version != 1) return false;
  flu.SetFLUString(rest);
  return true;
}

int32_t GetSerialType(const QString& text) {
  const qsizetype first = text.indexOf(QLatin1Char('|'));
  const QStringView field = first < 0 ? QStringView(text) : QStringView(text).first(first);
  if (!field.startsWith(kTypePrefix)) return kNoSerialType;
  return DecimalOrZero(field.sliced(kTypePrefix.size()));
}

int32_t GetSerialVersion(const QString& text) {
  const qsizetype first = text.indexOf(QLatin1Char('|'));
  if (first <= 0) return 0;
  const qsizetype second = text.indexOf(QLatin1Char('|'), first + 1);
  // A field with no closing bar counts as no version: "type=5|ver=2" gives 0.
  if (second < 0) return 0;
  const QStringView field = QStringView(text).sliced(first + 1, second - first - 1);
  if (!field.startsWith(kVersionPrefix)) return 0;
  return DecimalOrZero(field.sliced(kVersionPrefix.size()));
}
