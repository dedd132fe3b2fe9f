/*
 * Writes a QVariant as JSON text by appending to a single QByteArray that is passed down through
 * the recursion. Write chooses the form from the value's type id and hands containers to
 * WriteObject or WriteArray, which call Write again for each member or element. Maps and hashes
 * are sorted by name first, while JsonMembers goes to WriteObject directly and keeps its own
 * order. Reading is passed on to JsonReader.
 */
#include "foundation/jsonette/Jsonette.h"

#include <QDate>
#include <QDateTime>
#include <QStringList>
#include <QTime>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>
#include <algorithm>
#include <cmath>

#include "foundation/jsonette/JsonReader.h"

namespace Jsonette {
namespace {

// Works on UTF-8 bytes. The unsigned copy matters where char is signed: a byte such as 0xC3 would
// be negative there, count as below 0x20 and be escaped instead of staying raw.
void WriteString(QByteArray& out, const QString& text) {
  static const char kHex[] = "0123456789abcdef";
  QByteArray utf8 = text.toUtf8();
  out += '"';
  for (char c : utf8) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out += kHex[u >> 4];
          out += kHex[u & 15];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Declared ahead because the container writers and Write call each other.
void Write(QByteArray& out, const QVariant& value);

// Takes any range of name and value pairs and keeps its order. Names are not compared, so a name
// added twice to a JsonMembers is written twice.
template <typename Pairs>
void WriteObject(QByteArray& out, const Pairs& pairs) {
  out += '{';
  bool first = true;
  for (const auto& pair : pairs) {
    if (!first) out += ", ";
    first = false;
    WriteString(out, pair.first);
    out += ": ";
    Write(out, pair.second);
  }
  out += '}';
}

// A hash has no stable order, so sorting makes equal values give equal text. QString's comparison
// goes by character code, not by locale, so "Z" comes before "a".
template <typename Map>
void WriteSortedObject(QByteArray& out, const Map& map) {
  QList<QPair<QString, QVariant>> pairs;
  for (auto it = map.cbegin(); it != map.cend(); ++it) pairs.append(qMakePair(it.key(), it.value()));
  std::sort(pairs.begin(), pairs.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  WriteObject(out, pairs);
}

void WriteArray(QByteArray& out, const QVariantList& list) {
  out += '[';
  for (qsizetype i = 0; i < list.size(); ++i) {
    if (i) out += ", ";
    Write(out, list.at(i));
  }
  out += ']';
}

// The exact type decides first; the conversions at the end only serve types without a case of
// their own.
void Write(QByteArray& out, const QVariant& value) {
  if (!value.isValid() || value.typeId() == QMetaType::Nullptr) {
    out += "null";
    return;
  }
  const int type = value.typeId();
  switch (type) {
    case QMetaType::Bool:
      out += value.toBool() ? "true" : "false";
      return;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::SChar:
    case QMetaType::Char:
      out += QByteArray::number(value.toLongLong());
      return;
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UChar:
      out += QByteArray::number(value.toULongLong());
      return;
    case QMetaType::Double:
    case QMetaType::Float: {
      double d = value.toDouble();
      // JSON has no notation for infinity or NaN.
      if (!std::isfinite(d)) {
        out += "null";
        return;
      }
      // Uses the fewest digits that read back as the same double. A whole number loses its
      // fraction: 25.0 is written as 25 and would be read back as an int.
      out += QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
      return;
    }
    case QMetaType::QString:
      WriteString(out, value.toString());
      return;
    case QMetaType::QByteArray:
      // Bytes are taken as UTF-8 text, so bytes that are not valid UTF-8 do not survive the trip.
      WriteString(out, QString::fromUtf8(value.toByteArray()));
      return;
    case QMetaType::QDateTime:
      WriteString(out, value.toDateTime().toString(Qt::ISODateWithMs));
      return;
    case QMetaType::QDate:
      WriteString(out, value.toDate().toString(Qt::ISODate));
      return;
    case QMetaType::QTime:
      WriteString(out, value.toTime().toString(Qt::ISODateWithMs));
      return;
    case QMetaType::QVariantList:
      WriteArray(out, value.toList());
      return;
    case QMetaType::QStringList:
      WriteArray(out, value.toList());
      return;
    case QMetaType::QVariantMap:
      WriteSortedObject(out, value.toMap());
      return;
    case QMetaType::QVariantHash:
      WriteSortedObject(out, value.toHash());
      return;
    default:
      break;
  }
  // The id of a type declared with Q_DECLARE_METATYPE is assigned at run time, so it cannot be a
  // case label.
  if (type == qMetaTypeId<JsonMembers>()) {
    WriteObject(out, value.value<JsonMembers>().Members());
    return;
  }
  // A type that converts to both a list and a string is left to the string branch below.
  if (value.canConvert<QVariantList>() && !value.canConvert<QString>()) {
    WriteArray(out, value.toList());
    return;
  }
  if (value.canConvert<QString>()) {
    WriteString(out, value.toString());
    return;
  }
  out += "null";
}

}  // namespace

QVariant JsonToQVariant(const QByteArray& utf8, bool* ok) { return JsonReader::Read(utf8, ok); }

// Goes through UTF-8 because the reader works on bytes.
QVariant JsonToQVariant(const QString& text, bool* ok) {
  return JsonReader::Read(text.toUtf8(), ok);
}

QByteArray QVariantToJson(const QVariant& value) {
  QByteArray out;
  Write(out, value);
  return out;
}

}  // namespace Jsonette
