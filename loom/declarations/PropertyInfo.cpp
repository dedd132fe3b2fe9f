/*
 * Classifies declared property names by their leading characters, converts them between the
 * prefixed forms and splits constant map entries into a map name and a key. All tests work on the
 * text alone; no widget is consulted. The converters warn about a blank name but still return a
 * result, so callers get a string either way. In the map half, Parse does the matching and the
 * other methods ask it for a yes or no or for the map name. The list of localizable properties is
 * the only shared state that callers can change.
 */
#include "loom/declarations/PropertyInfo.h"

#include <QDebug>
#include <QRegularExpression>

namespace blueprinter {

QStringList PropertyInfo::m_localizableProperties =
    QStringLiteral("text,windowTitle,title,accessibleName,toolTip").split(QLatin1Char(','));

namespace {

bool IsBlank(const QString& name) { return name.trimmed().isEmpty(); }

}  // namespace

bool PropertyInfo::IsReadOnly(const QString& name) { return name.startsWith(QLatin1Char('~')); }

bool PropertyInfo::IsMutable(const QString& name) { return name.startsWith(QLatin1Char('_')); }

// The second form needs no underscore after "loc": "_locTitle" matches, and so does "_locale". A
// read-only marker hides the prefix, so "~loc_title" does not match.
bool PropertyInfo::HasLocalizablePrefix(const QString& name) {
  return name.startsWith(QLatin1String("loc_")) || name.startsWith(QLatin1String("_loc"));
}

bool PropertyInfo::IsLoomProperty(const QString& name) {
  return !name.isEmpty() && (IsReadOnly(name) || IsMutable(name));
}

bool PropertyInfo::IsLocalizableProperty(const QString& name) {
  if (IsBlank(name)) return false;
  if (HasLocalizablePrefix(name)) return true;
  // The list holds bare names, so "toolTip" is found but "tooltip" and "~toolTip" are not.
  return m_localizableProperties.contains(name, Qt::CaseSensitive);
}

// Strips the whole leading run of markers, not just one: "~_text" gives "text". "_loc_title" keeps
// its "loc_", and a name made only of markers gives an empty string.
QString PropertyInfo::ToNormal(const QString& name) {
  qsizetype i = 0;
  while (i < name.size() && (name[i] == QLatin1Char('~') || name[i] == QLatin1Char('_'))) ++i;
  return name.mid(i);
}

QString PropertyInfo::ToReadOnly(const QString& name) {
  // Old markers go first, so "_text" becomes "~text" and not "~_text".
  const QString built = QLatin1Char('~') + (IsLoomProperty(name) ? ToNormal(name) : name);
  if (IsBlank(name))
    qWarning().noquote() << "Empty (or plain whitespace) string used when creating read only loom "
                            "string. String will be just"
                         << built;
  return built;
}

QString PropertyInfo::ToMutable(const QString& name) {
  const QString built = QLatin1Char('_') + (IsLoomProperty(name) ? ToNormal(name) : name);
  if (IsBlank(name))
    qWarning().noquote() << "Empty (or plain whitespace) string used when creating mutable loom "
                            "string. String will be just "
                         << built;
  return built;
}

QString PropertyInfo::ToLocalizable(const QString& name) {
  const bool already = HasLocalizablePrefix(name);
  // "~text" becomes "loc_text", while "_locTitle" comes back unchanged and is reported below.
  const QString built = already ? name : QStringLiteral("loc_") + ToNormal(name);
  if (IsBlank(name))
    qWarning().noquote() << "Empty (or plain whitespace) string used when creating localizable "
                            "loom string. String will be just "
                         << built;
  if (already) qWarning().noquote() << name << "is already localizable";
  return built;
}

QString PropertyInfo::ToLocalizedStringId(const QString& name) {
  const bool already = name.startsWith(QLatin1String("loctext"));
  // Markers are not stripped here: "~a" becomes "loctext~a".
  const QString built = already ? name : QStringLiteral("loctext") + name;
  if (IsBlank(name))
    qWarning().noquote() << "Empty (or plain whitespace) string used when creating localization "
                            "id. String will be just "
                         << built;
  if (already) qWarning().noquote() << name << "is already localizationId";
  return built;
}

QStringList& PropertyInfo::GetLocalizableProperties() { return m_localizableProperties; }

// ---- constant maps ---------------------------------------------------------------------

bool ConstantMapParser::Parse(const QString& text, QString* mapName, QString* key) {
  // Most names are no map entry at all: spare them the pattern.
  if (!text.contains(QLatin1Char('[')) || !text.contains(QLatin1Char(']'))) return false;
  // Word characters are Unicode letters, digits and the underscore, as the
  // forms' original pattern engine read them.
  static const QRegularExpression entry(
      QStringLiteral("^\\s*[~]\\s*(\\w+)\\s*\\[\\s*('?)(\\s*\\w(?:\\s|\\w)*)('?)\\s*\\]\\s*$"),
      QRegularExpression::UseUnicodePropertiesOption);
  const QRegularExpressionMatch m = entry.match(text);
  if (!m.hasMatch()) return false;
  const bool open = !m.captured(2).isEmpty();
  const bool close = !m.captured(4).isEmpty();
  // The pattern lets either quote be missing on its own, so "~texts['title]" gets this far and is
  // refused here.
  if (open != close) return false;
  if (mapName) *mapName = m.captured(1);
  // Quotes preserve the spaces inside them: "~m[' a ']" gives " a ", but "~m[ a ]" gives "a". Both
  // outputs are written only after the last check, so a failed parse leaves them untouched.
  if (key) *key = open ? m.captured(3) : m.captured(3).trimmed();
  return true;
}

bool ConstantMapParser::IsLocalizableMapEntry(const QString& text) {
  // The marker must be the very first character, although Parse alone would accept leading spaces.
  // The two cheap prefix tests spare most names the pattern.
  return text.startsWith(QLatin1Char('~')) && PropertyInfo::ToNormal(text).startsWith(QLatin1String("loc")) &&
         Parse(text, nullptr, nullptr);
}

QString ConstantMapParser::GetMapName(const QString& text) {
  QString name;
  return Parse(text, &name, nullptr) ? name : QString();
}

// Text that is no map entry gives a lone "~", not an empty string.
QString ConstantMapParser::GetMapNameWithPrefix(const QString& text) { return QLatin1Char('~') + GetMapName(text); }

}  // namespace blueprinter
