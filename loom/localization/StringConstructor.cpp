/*
 * Finds the brace placeholders of a text, wraps each in a StringData and lets a ComposedString
 * build the filled text. The composed strings are owned here and pile up with each processed value
 * until Clear or the destructor deletes them.
 */
#include "loom/localization/StringConstructor.h"

#include <QRegularExpression>
#include <QVariantMap>

#include "loom/localization/ComposedString.h"
#include "loom/localization/Formatter.h"
#include "loom/localization/StringData.h"
#include "loom/localization/StringIdentifier.h"

namespace {

// A group counts only if "@" opens it or follows a "|": "{@Pkg:size}" and "{filesize|@Pkg:size}"
// match, while "{size}" stays plain text.
const QRegularExpression& PlaceholderPattern() {
  static const QRegularExpression pattern(R"(\{((\s*@[^\}]+)|([^\}]+\|\s*@[^\}]+))\})",
                                          QRegularExpression::CaseInsensitiveOption |
                                              QRegularExpression::UseUnicodePropertiesOption);
  return pattern;
}

}  // namespace

StringConstructor::StringConstructor(IDataPeer* p) : peer(p) {}

StringConstructor::~StringConstructor() { Clear(); }

void StringConstructor::Clear() {
  qDeleteAll(composed);
  composed.clear();
}

void StringConstructor::ProcessValue(const VariableIdentifier& identifier, QVariant& value) {
  if (value.typeId() == QMetaType::QString) {
    value = Compose(value.toString(), StringIdentifier(identifier));
  } else if (value.typeId() == QMetaType::QVariantMap) {
    QVariantMap map = value.toMap();
    for (auto it = map.begin(); it != map.end(); ++it)
      it.value() = Compose(it.value().toString(), StringIdentifier(identifier, it.key()));
    value = map;
  }
}

QString StringConstructor::Compose(const QString& text, const StringIdentifier& target) {
  QList<StringData> parts;
  qsizetype from = 0;
  for (;;) {
    QRegularExpressionMatch match = PlaceholderPattern().match(text, from);
    if (!match.hasMatch()) break;
    parts << StringData(peer, match.captured(0));
    // Going on just behind the opening brace, not behind the whole match, also finds a group that
    // starts inside another one.
    from = match.capturedStart(0) + 1;
  }
  if (parts.isEmpty()) return text;
  auto* string = new ComposedString(text, parts, peer, target);
  composed << string;
  return string->Compose();
}
