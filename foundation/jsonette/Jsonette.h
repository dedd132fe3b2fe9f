#pragma once
// JSON text to and from Qt variants. Reading follows the one rule of
// JsonReader. Writing gives the framework's protocol its text form: an object
// is "{", its members joined by ", ", "}", a member is its name, ": " and the
// value; arrays likewise with "[" and "]"; strings escape only the double
// quote, the backslash and control characters (\b \f \n \r \t, else \u00xx),
// every other character stays raw UTF-8; integers are written in decimal.
#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QVariant>

// An object whose members are written in the order they were added, which
// QVariantMap (sorted) and QVariantHash (unordered) cannot give.
class JsonMembers {
 public:
  JsonMembers& Add(const QString& name, const QVariant& value) {
    m_members.append(qMakePair(name, value));
    return *this;
  }
  const QList<QPair<QString, QVariant>>& Members() const { return m_members; }
  bool operator==(const JsonMembers& other) const { return m_members == other.m_members; }

 private:
  QList<QPair<QString, QVariant>> m_members;
};

Q_DECLARE_METATYPE(JsonMembers)

namespace Jsonette {

// The value of a JSON text (UTF-8); `ok` is false for a text that is no JSON.
QVariant JsonToQVariant(const QByteArray& utf8, bool* ok = nullptr);
QVariant JsonToQVariant(const QString& text, bool* ok = nullptr);

// The JSON text of a value, UTF-8. A QVariantMap's or QVariantHash's members are
// written in the order of their names; values JSON has no form for (dates,
// byte arrays) are written as their text, anything without one as null, and so
// are numbers that are not finite.
QByteArray QVariantToJson(const QVariant& value);

}  // namespace Jsonette
