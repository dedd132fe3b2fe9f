/*
 * Keeps named style constants, fills them into style sheets and publishes them as shared
 * variables. The constructor turns a table of fixed, copied and calculated constants into
 * definitions grouped by source, and Resolve derives the values from them. ExtractConstants lays
 * the values of a customization file over these and carries them on to dependent constants, so it
 * belongs before ReplaceConstants and ToSharedVariables. LoadStyleSheet only reads the text;
 * replacing constants in it is a separate step.
 */
#include "loom/localization/StyleConstants.h"

#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMultiMap>
#include <QRegularExpression>
#include <QVariantHash>

#include "loom/varbank/IDataPeer.h"

namespace {

// Two quote characters, not an empty string: as a value it passes the emptiness test in Propagate,
// so the constant is defined and a sheet receives a pair of quotes.
const char kQuotePair[] = "\"\"";

// One constant as seen from its source, under whose name it is stored. The default value counts
// only for constants without a source.
struct Definition {
  QString name;
  QString defaultValue;
  bool calculated = false;
};

// Fixed takes a literal, Copy the source's value unchanged, and Calculated whatever Calculate
// returns for the constant's name.
enum Kind { Fixed, Copy, Calculated };

struct TableRow {
  const char* name;
  Kind kind;
  // The literal value for Fixed rows, otherwise the name of the source constant, which may stand
  // further down in the table.
  const char* valueOrSource;
};

// In definition order; the order matters where several constants derive from one source.
const TableRow kTable[] = {
    {"BASE_COLOR", Fixed, "#c0c0c0"},
    {"BASE_ICON", Fixed, kQuotePair},
    {"LOGO_IMAGE", Fixed, kQuotePair},
    {"LOGO_ALIGNMENT", Fixed, "center left"},
    {"APPLICATION_IDENTIFIER_IMAGE", Fixed, kQuotePair},
    {"APPLICATION_IDENTIFIER_ALIGNMENT", Fixed, "center center"},
    {"BANNER_BACKGROUND_IMAGE", Fixed, kQuotePair},
    {"BANNER_BACKGROUND_ALIGNMENT", Fixed, "bottom left"},
    {"DIALOG_BACKGROUND_IMAGE", Fixed, kQuotePair},
    {"DIALOG_BACKGROUND_ALIGNMENT", Fixed, "bottom left"},
    {"NORVANE_BRAND", Fixed, ":/company/enabled_by_norvane.png"},
    {"LIGHT_COLOR", Copy, "BASE_COLOR"},
    {"DARK_COLOR", Copy, "BASE_COLOR"},
    {"HOVER_COLOR", Copy, "BASE_COLOR"},
    {"SELECT_COLOR", Copy, "DARK_COLOR"},
    {"SELECTED_TEXT_COLOR", Calculated, "SELECT_COLOR"},
    {"HOVERED_TEXT_COLOR", Calculated, "HOVER_COLOR"},
    {"HOVERED_DOWN_ARROW_IMAGE", Calculated, "HOVER_COLOR"},
    {"SELECTED_DOWN_ARROW_IMAGE", Calculated, "SELECT_COLOR"},
    {"HOVERED_RIGHT_ARROW_IMAGE", Calculated, "HOVER_COLOR"},
    {"SELECTED_RIGHT_ARROW_IMAGE", Calculated, "SELECT_COLOR"},
    {"BANNER_BACKGROUND_COLOR", Copy, "BASE_COLOR"},
    {"DIALOG_BACKGROUND_COLOR", Copy, "BASE_COLOR"},
    {"LAUNCH_ICON", Copy, "BASE_ICON"},
    {"TRAY_ICON", Copy, "BASE_ICON"},
    {"TASK_BAR_ICON", Copy, "BASE_ICON"},
    {"START_MENU_ICON", Copy, "LAUNCH_ICON"},
    {"HELP_HOME_BUTTON_ICON", Copy, "BASE_ICON"},
    {"HELP_CONTENTS_BUTTON_ICON", Copy, "BASE_ICON"},
    {"TITLE_BAR_ICON", Copy, "BASE_ICON"},
    {"TITLE_BAR_COLOR", Copy, "BASE_COLOR"},
    {"TITLE_BAR_COLOR_INACTIVE", Calculated, "TITLE_BAR_COLOR"},
    {"TITLE_BAR_TEXT_COLOR", Calculated, "TITLE_BAR_COLOR"},
    {"TITLE_BAR_TEXT_SHADOW_COLOR", Calculated, "TITLE_BAR_TEXT_COLOR"},
    {"TITLE_BAR_TEXT_COLOR_INACTIVE", Calculated, "TITLE_BAR_COLOR_INACTIVE"},
    {"TITLE_BAR_TEXT_SHADOW_INACTIVE_COLOR", Calculated, "TITLE_BAR_TEXT_COLOR_INACTIVE"},
    {"LAUNCHPAD_BACKGROUND_TOP_COLOR", Calculated, "BASE_COLOR"},
    {"LAUNCHPAD_BACKGROUND_BOTTOM_COLOR", Calculated, "BASE_COLOR"},
    {"LAUNCHPAD_INFO_BACKGROUND_TOP_COLOR", Copy, "FLYER_BACKGROUND_TOP_COLOR"},
    {"LAUNCHPAD_INFO_BACKGROUND_BOTTOM_COLOR", Copy, "FLYER_BACKGROUND_BOTTOM_COLOR"},
    {"LAUNCHPAD_HOVER_COLOR", Copy, "HOVER_COLOR"},
    {"LAUNCHPAD_SELECT_COLOR", Copy, "SELECT_COLOR"},
    {"LAUNCHPAD_TEXT_COLOR", Calculated, "LAUNCHPAD_BACKGROUND_BOTTOM_COLOR"},
    {"LAUNCHPAD_HOVERED_TEXT_COLOR", Calculated, "LAUNCHPAD_HOVER_COLOR"},
    {"LAUNCHPAD_SELECTED_TEXT_COLOR", Calculated, "LAUNCHPAD_SELECT_COLOR"},
    {"FLYER_LOGO_IMAGE", Copy, "LOGO_IMAGE"},
    {"FLYER_BACKGROUND_IMAGE", Fixed, kQuotePair},
    {"FLYER_BACKGROUND_ALIGNMENT", Fixed, "bottom left"},
    {"FLYER_BACKGROUND_TOP_COLOR", Copy, "DIALOG_BACKGROUND_COLOR"},
    {"FLYER_BACKGROUND_BOTTOM_COLOR", Copy, "DIALOG_BACKGROUND_COLOR"},
    {"APPLICATION_NOTIFICATION_FLYER_BACKGROUND_IMAGE", Copy, "FLYER_BACKGROUND_IMAGE"},
    {"APPLICATION_NOTIFICATION_FLYER_BACKGROUND_ALIGNMENT", Copy, "FLYER_BACKGROUND_ALIGNMENT"},
    {"APPLICATION_NOTIFICATION_FLYER_BACKGROUND_TOP_COLOR", Copy, "FLYER_BACKGROUND_TOP_COLOR"},
    {"APPLICATION_NOTIFICATION_FLYER_BACKGROUND_BOTTOM_COLOR", Copy, "FLYER_BACKGROUND_BOTTOM_COLOR"},
    {"OPERATOR_MARKETING_FLYER_BACKGROUND_IMAGE", Copy, "FLYER_BACKGROUND_IMAGE"},
    {"OPERATOR_MARKETING_FLYER_BACKGROUND_ALIGNMENT", Copy, "FLYER_BACKGROUND_ALIGNMENT"},
    {"OPERATOR_MARKETING_FLYER_BACKGROUND_TOP_COLOR", Copy, "FLYER_BACKGROUND_TOP_COLOR"},
    {"OPERATOR_MARKETING_FLYER_BACKGROUND_BOTTOM_COLOR", Copy, "FLYER_BACKGROUND_BOTTOM_COLOR"},
    {"OPERATOR_NOTIFICATION_FLYER_BACKGROUND_IMAGE", Copy, "FLYER_BACKGROUND_IMAGE"},
    {"OPERATOR_NOTIFICATION_FLYER_BACKGROUND_ALIGNMENT", Copy, "FLYER_BACKGROUND_ALIGNMENT"},
    {"OPERATOR_NOTIFICATION_FLYER_BACKGROUND_TOP_COLOR", Copy, "FLYER_BACKGROUND_TOP_COLOR"},
    {"OPERATOR_NOTIFICATION_FLYER_BACKGROUND_BOTTOM_COLOR", Copy, "FLYER_BACKGROUND_BOTTOM_COLOR"},
    {"WIZARD_TAB_DONE_COLOR", Fixed, "#f2f2f2"},
    {"WIZARD_TAB_DONE_FONT_COLOR", Fixed, "#999999"},
    {"WIZARD_TAB_CURRENT_COLOR", Calculated, "BASE_COLOR"},
    {"WIZARD_TAB_CURRENT_FONT_COLOR", Calculated, "WIZARD_TAB_CURRENT_COLOR"},
    {"WIZARD_TAB_NEXT_COLOR", Calculated, "WIZARD_TAB_CURRENT_COLOR"},
    {"WIZARD_TAB_NEXT_FONT_COLOR", Calculated, "WIZARD_TAB_NEXT_COLOR"},
    {"WIZARD_TAB_LINE_COLOR", Fixed, "#999999"},
    {"PRODUCT_IDENTIFIER_IMAGE", Fixed, kQuotePair},
    {"PRODUCT_IDENTIFIER_ALIGNMENT", Fixed, "center center"},
    {"LAUNCHPAD_TASKBAR_IMAGE", Fixed, kQuotePair},
    {"LAUNCHPAD_TRAY_ICON", Fixed, kQuotePair},
    {"LAUNCHPAD_LABEL_COLOR", Fixed, "#000000"},
    {"LAUNCHPAD_HOVER_BACKGROUND_COLOR", Fixed, "#ffd600"},
};

// Reads "rgb(r, g, b)" or "#rrggbb"; false when the text is no colour.
bool ReadColour(const QString& text, int& r, int& g, int& b) {
  // Neither pattern is anchored, so a colour inside a longer text is found as well. The "rgb" form
  // is tried first.
  static const QRegularExpression rgb(R"(rgb\s*\(\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})\s*\))",
                                      QRegularExpression::CaseInsensitiveOption);
  // The pattern lets through letters that are no hex digits; the conversion to base 16 below
  // refuses them, so "#zz0000" is no colour.
  static const QRegularExpression hex(R"(#(\w\w)(\w\w)(\w\w))");
  QRegularExpressionMatch match = rgb.match(text);
  int base = 10;
  if (!match.hasMatch()) {
    match = hex.match(text);
    base = 16;
    if (!match.hasMatch()) return false;
  }
  int* components[3] = {&r, &g, &b};
  // The components are written one by one, so after a failure the outputs may already hold some of
  // them.
  for (int i = 0; i < 3; ++i) {
    bool ok = false;
    *components[i] = match.captured(i + 1).toInt(&ok, base);
    // Three decimal digits reach 999; a component above 255 is no colour
    // rather than a lightened colour with three-digit components.
    if (!ok || *components[i] > 255) return false;
  }
  return true;
}

// Moves each component two thirds of the way towards a grey t, which is white for bright colours
// and twice the average for dark ones. "#c0c0c0" has average 192, so t is 255 and each component
// becomes (192 + 510) / 3 = 234, giving "#eaeaea". For rgb(30, 60, 90) the average is 60 and t is
// 120, giving 90, 100 and 110, or "#5a646e".
QString Lighten(const QString& source) {
  int r = 0, g = 0, b = 0;
  if (!ReadColour(source, r, g, b)) return QString();
  int m = (r + g + b) / 3;
  // An average of 127 gives 254, so t stays within a byte, and so does the weighted mean. Padding
  // to two digits keeps the result at six.
  int t = m > 127 ? 255 : 2 * m;
  return QString("#%1%2%3")
      .arg((r + 2 * t) / 3, 2, 16, QChar('0'))
      .arg((g + 2 * t) / 3, 2, 16, QChar('0'))
      .arg((b + 2 * t) / 3, 2, 16, QChar('0'));
}

// The rule is picked by the constant's name. Apart from the names that repeat their source and the
// lightened title bar colour, the known results are fixed and the source only has to be non-empty.
// A new Calculated row in the table needs a branch here too.
QString Calculate(const QString& name, const QString& source) {
  if (source.isEmpty()) return QString();
  static const QStringList same = {"SELECTED_TEXT_COLOR", "HOVERED_TEXT_COLOR", "LAUNCHPAD_BACKGROUND_TOP_COLOR",
                                   "WIZARD_TAB_CURRENT_COLOR", "WIZARD_TAB_NEXT_FONT_COLOR"};
  static const QStringList white = {"TITLE_BAR_TEXT_COLOR",         "TITLE_BAR_TEXT_COLOR_INACTIVE",
                                    "LAUNCHPAD_TEXT_COLOR",         "LAUNCHPAD_HOVERED_TEXT_COLOR",
                                    "LAUNCHPAD_SELECTED_TEXT_COLOR", "WIZARD_TAB_CURRENT_FONT_COLOR",
                                    "WIZARD_TAB_NEXT_COLOR"};
  if (same.contains(name)) return source;
  if (name == "HOVERED_DOWN_ARROW_IMAGE" || name == "SELECTED_DOWN_ARROW_IMAGE")
    return ":/widgets/card_down_arrow_black";
  if (name == "HOVERED_RIGHT_ARROW_IMAGE" || name == "SELECTED_RIGHT_ARROW_IMAGE")
    return ":/widgets/card_right_arrow_black";
  if (white.contains(name)) return "#ffffff";
  if (name == "LAUNCHPAD_BACKGROUND_BOTTOM_COLOR") return "#000000";
  if (name == "TITLE_BAR_TEXT_SHADOW_COLOR" || name == "TITLE_BAR_TEXT_SHADOW_INACTIVE_COLOR")
    return "rgba(0,0,0,127)";
  // A source that is no readable colour gives an empty text, and Propagate then leaves the
  // constant as it was.
  if (name == "TITLE_BAR_COLOR_INACTIVE") return Lighten(source);
  qWarning().noquote()
      << QString("constant: %1 is defined to be be calculated but implementation for calculation is missing!")
             .arg(name);
  // An unknown name still gets a usable value, that of its source.
  return source;
}

// Opens a StyleCustomization document; false when there is nothing to read.
bool OpenCustomization(const QString& fileName, QDomDocument& document, QDomElement& firstConstants) {
  QFile file(fileName);
  // A missing file is passed over silently, while one that cannot be opened or parsed is logged.
  if (!file.exists()) return false;
  if (!file.open(QIODevice::ReadOnly)) {
    qDebug().noquote() << "Can't open file " + fileName + ": " + file.errorString();
    return false;
  }
  QString message;
  int line = 0, column = 0;
  if (!document.setContent(&file, &message, &line, &column)) {
    qCritical().noquote() << "Can't parse file " + fileName + ": parse failure at " + QString::number(line) + ":" +
                                 QString::number(column) + ": " + message;
    return false;
  }
  QDomElement root = document.documentElement();
  if (root.tagName() != "StyleCustomization") {
    qCritical().noquote() << "File " + fileName << "does not look like a style customization file";
    return false;
  }
  // A well-formed document without a "Constants" element also counts as nothing to read.
  firstConstants = root.firstChildElement("Constants");
  return !firstConstants.isNull();
}

}  // namespace

class StyleConstantsPrivate {
 public:
  // The current value of each constant by name, including names that only a customization file
  // introduced.
  QMap<QString, QString> values;
  // Keyed by the source's name; the empty key collects the constants that have a fixed value.
  QMultiMap<QString, Definition> definitions;
  // The replacement pattern of the names it was built from; building it
  // costs far more than a typical sheet's replacement.
  QStringList patternNames;
  QRegularExpression pattern;

  const QRegularExpression& ReplacementPattern() {
    // The map returns its keys sorted, so equal lists mean the same set of names. Changed values
    // alone do not force a rebuild, since the pattern contains names only.
    QStringList names = values.keys();
    if (names != patternNames || !pattern.isValid() || pattern.pattern().isEmpty()) {
      QStringList escaped;
      for (const QString& name : names) escaped << QRegularExpression::escape(name);
      // Names match only as whole words, with "-" counted as part of a word: BASE_COLOR is not
      // found in "MY-BASE_COLOR". The look-ahead also makes the search try the longer name where
      // TITLE_BAR_COLOR is followed by "_INACTIVE". As it consumes nothing, a single blank can end
      // one name and introduce the next.
      pattern = QRegularExpression("(^|[^\\-\\w])(" + escaped.join('|') + ")(?=$|[^\\-\\w])",
                                   QRegularExpression::UseUnicodePropertiesOption);
      pattern.optimize();
      patternNames = names;
    }
    return pattern;
  }

  void Define(const QString& source, const Definition& definition) { definitions.insert(source, definition); }

  // Recomputes everything that derives from the source, depth first: a new BASE_COLOR reaches
  // DARK_COLOR, then SELECT_COLOR, then LAUNCHPAD_SELECT_COLOR. The definitions must not form a
  // circle, as nothing else ends the recursion.
  void Propagate(const QString& source, const QStringList& protectedNames) {
    const QList<Definition> list = definitions.values(source);  // most recently defined first
    for (const Definition& definition : list) {
      // Skipping a protected name also leaves out what derives from it; the caller has to
      // propagate that name itself.
      if (protectedNames.contains(definition.name)) continue;
      QString value;
      if (definition.calculated)
        value = Calculate(definition.name, values.value(source));
      else if (source.isEmpty())
        value = definition.defaultValue;
      else
        value = values.value(source);
      // Without a new value the constant and its dependents keep what they had.
      if (value.isEmpty()) continue;
      values.insert(definition.name, value);
      Propagate(definition.name, protectedNames);
    }
  }

  void Resolve() {
    values.clear();
    // The empty source starts with the fixed constants, and the recursion reaches those that
    // depend on them. The loop after it then goes through each source once more.
    Propagate(QString(), {});
    for (const QString& source : definitions.uniqueKeys()) Propagate(source, {});
  }
};

StyleConstants::StyleConstants() : d(new StyleConstantsPrivate) {
  for (const TableRow& row : kTable) {
    switch (row.kind) {
      case Fixed:
        // The empty source name files the row under the fixed constants, where Propagate uses the
        // default value.
        d->Define(QString(), {row.name, row.valueOrSource, false});
        break;
      case Copy:
        d->Define(row.valueOrSource, {row.name, QString(), false});
        break;
      case Calculated:
        d->Define(row.valueOrSource, {row.name, QString(), true});
        break;
    }
  }
  // Resolving has to wait for the whole table, because LAUNCHPAD_INFO_BACKGROUND_TOP_COLOR, for
  // one, copies a constant that is defined in a later row.
  d->Resolve();
}

// Delegating first creates the private object that the assignment writes into.
StyleConstants::StyleConstants(const StyleConstants& other) : StyleConstants() { *this = other; }

StyleConstants& StyleConstants::operator=(const StyleConstants& other) {
  if (this != &other) {
    // The cached pattern is not copied; ReplacementPattern compares the names and rebuilds it when
    // needed.
    d->values = other.d->values;
    d->definitions = other.d->definitions;
  }
  return *this;
}

StyleConstants::~StyleConstants() { delete d; }

void StyleConstants::ReplaceConstants(QString* styleSheet) const {
  // Without names the alternation in the pattern would be empty and match between separators.
  if (!styleSheet || d->values.isEmpty()) return;
  const QRegularExpression& pattern = d->ReplacementPattern();
  // Built anew rather than edited in place: a large sheet with many
  // constants would otherwise be moved once per replacement.
  const QString& sheet = *styleSheet;
  QString result;
  result.reserve(sheet.size());
  // Each search goes on after the inserted value: the name ends the match,
  // as the look-ahead takes nothing.
  qsizetype copied = 0;
  for (QRegularExpressionMatchIterator it = pattern.globalMatch(sheet); it.hasNext();) {
    QRegularExpressionMatch match = it.next();
    // Copies up to the name itself, group 2, so that the separator caught in group 1 is kept:
    // "color: BASE_COLOR;" becomes "color: #c0c0c0;".
    result.append(QStringView(sheet).mid(copied, match.capturedStart(2) - copied));
    // The search runs over the untouched sheet, so a constant's name inside an inserted value is
    // not replaced in turn.
    result.append(d->values.value(match.captured(2)));
    copied = match.capturedEnd(2);
  }
  // Names are never empty, so a match always ends beyond 0, and 0 means that nothing was found and
  // the sheet can stay as it is.
  if (copied == 0) return;
  result.append(QStringView(sheet).mid(copied));
  *styleSheet = result;
}

// Values are laid over the present ones, so a file read later wins over an earlier one. The result
// is true once a "Constants" element exists, even if no constant in it was usable.
bool StyleConstants::ExtractConstants(const QString& fileName) {
  qDebug().noquote() << "StyleConstants::ExtractConstants: " << fileName;
  QDomDocument document;
  QDomElement constants;
  if (!OpenCustomization(fileName, document, constants)) {
    qDebug() << "StyleConstants::ExtractConstants Skipped";
    return false;
  }
  // The folder ends in a slash, so both "%PWD%logo.png" and, for images and icons,
  // "%PWD%/logo.png" lead to the same path.
  const QString dir = QDir::fromNativeSeparators(QFileInfo(fileName).absolutePath()) + "/";
  QStringList setHere;
  for (; !constants.isNull(); constants = constants.nextSiblingElement("Constants")) {
    for (QDomElement c = constants.firstChildElement("Constant"); !c.isNull(); c = c.nextSiblingElement("Constant")) {
      QString name = c.attribute("name").trimmed();
      QString value = c.text().trimmed();
      if (name.isEmpty() || value.isEmpty()) continue;
      value.replace("%PWD%", dir, Qt::CaseInsensitive);
      // Only names with these endings are treated as paths; other values keep their backslashes
      // and double slashes.
      if (name.endsWith("_IMAGE") || name.endsWith("_ICON")) {
        value.replace('\\', '/');
        value.replace("//", "/");
      }
      d->values.insert(name, value);
      // Names are gathered first and propagated after the loops, so the order in the file does not
      // matter. If it sets BASE_COLOR and HOVER_COLOR, the first updates LIGHT_COLOR but not
      // HOVER_COLOR, whose own turn updates LAUNCHPAD_HOVER_COLOR.
      setHere << name;
    }
  }
  // What the file derives from its own base constants follows them, unless
  // the file sets it as well.
  for (const QString& name : std::as_const(setHere)) d->Propagate(name, setHere);
  return true;
}

// True means that a suspicious word was found. Each one is logged with its context, and the sheet
// is not changed.
bool StyleConstants::CheckForUnknownConstants(const QString& styleSheet, const QStringList& files) const {
  // A word needs at least four characters and no lower case letters, so "RED" is not reported.
  static const QRegularExpression word(R"((?:^|\b)([A-Z_][A-Z0-9\-_]{3,})(?:$|\b))",
                                       QRegularExpression::UseUnicodePropertiesOption);
  static const QStringList ignored = {"_STYLEVERSION_", "_STYLE_VERSION_", "STYLEVERSION", "TODO", "LOOM", "NOTE"};
  static const QRegularExpression hexColour("^[0-9A-Fa-f]{6}$");
  bool found = false;
  for (QRegularExpressionMatchIterator it = word.globalMatch(styleSheet); it.hasNext();) {
    QRegularExpressionMatch match = it.next();
    QString name = match.captured(1);
    qsizetype at = match.capturedStart(1);
    if (d->values.contains(name) || ignored.contains(name, Qt::CaseInsensitive)) continue;
    // Six hex digits right behind "#", as in "#FFAA00", are a colour written in capitals.
    if (name.size() == 6 && at > 0 && styleSheet.at(at - 1) == '#' && hexColour.match(name).hasMatch()) continue;
    qWarning().noquote() << "Unknown constant: " + name + " found from one of these stylesheets:" << files
                         << "Might be a typo? If not, then please change it to lower case. Upper case variable "
                            "strings are reserved for style constants!";
    qWarning().noquote() << "Unknown constant context is: " + styleSheet.mid(at, 50);
    found = true;
  }
  return found;
}

// Publishes each constant under two packages that carry the family number, and then all of them
// together in one hash. Ownership of a variable is requested before its value is set. Values are
// those of the moment, so later changes need another call.
void StyleConstants::ToSharedVariables(IDataPeer* peer, int family) const {
  if (!peer) return;
  const QString applications = QString("Applications\\%1\\Customization\\StyleConstants").arg(family);
  const QString customization = QString("Customization\\StyleConstants\\%1").arg(family);
  QVariantHash all;
  for (auto it = d->values.cbegin(); it != d->values.cend(); ++it) {
    VariableIdentifier byApplication(it.key(), applications);
    peer->TakeOwnership(byApplication);
    peer->SetValue(byApplication, it.value(), NoChangeValueFlags);
    all.insert(it.key(), it.value());
    VariableIdentifier byCustomization(it.key(), customization);
    peer->TakeOwnership(byCustomization);
    peer->SetValue(byCustomization, it.value(), NoChangeValueFlags);
  }
  VariableIdentifier hash("style_constants", QString("Applications\\%1\\Customization").arg(family));
  peer->TakeOwnership(hash);
  peer->SetValue(hash, all, NoChangeValueFlags);
}

// Gives a null string when the file cannot be opened. "%PWD%" becomes the sheet's own folder with
// a closing slash, while constants remain in the text for ReplaceConstants.
QString StyleConstants::LoadStyleSheet(const QString& fileName) {
  qDebug().noquote() << "StyleConstants::LoadStyleSheet: " << fileName;
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return QString();
  QString text = QString::fromUtf8(file.readAll());
  text.replace("%PWD%", QDir::fromNativeSeparators(QFileInfo(fileName).absolutePath()) + "/", Qt::CaseInsensitive);
  return text;
}
