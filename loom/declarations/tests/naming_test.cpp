// Names of declared properties and constant-map entries.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "loom/declarations/PropertyInfo.h"

using blueprinter::ConstantMapParser;
using blueprinter::PropertyInfo;

namespace {

// Qt takes a plain function pointer as its message handler, so Capture has no object to write to
// and the log has to be a global.
QStringList g_log;
void Capture(QtMsgType, const QMessageLogContext&, const QString& text) { g_log.append(text); }

// The handler is process-wide, so its reach is tied to a scope. Clearing first means that a test
// case sees just its own messages, and passing nullptr at the end brings Qt's default handler
// back.
struct LogCapture {
  LogCapture() {
    g_log.clear();
    qInstallMessageHandler(Capture);
  }
  ~LogCapture() { qInstallMessageHandler(nullptr); }
};

}  // namespace

TEST(Naming, ConversionsAndTheirWarnings) {
  using Convert = QString (*)(const QString&);
  // Shared start of the warnings expected for names without visible characters. The name is still
  // converted as it stands: a single space becomes "_ ", with the space kept.
  const QString empty = QStringLiteral("Empty (or plain whitespace) string used when creating ");
  const struct {
    Convert convert;
    const char* name;
    const char* result;
    QString warning;  // empty: none
  } cases[] = {
      {PropertyInfo::ToReadOnly, "_checked", "~checked", {}},
      {PropertyInfo::ToReadOnly, "text", "~text", {}},
      {PropertyInfo::ToReadOnly, "", "~", empty + "read only loom string. String will be just ~"},
      {PropertyInfo::ToMutable, "~text", "_text", {}},
      {PropertyInfo::ToMutable, " ", "_ ", empty + "mutable loom string. String will be just  _ "},
      {PropertyInfo::ToLocalizable, "~text", "loc_text", {}},
      {PropertyInfo::ToLocalizable, "_locCaption", "_locCaption",
       "_locCaption is already localizable"},
      {PropertyInfo::ToLocalizable, "", "loc_",
       empty + "localizable loom string. String will be just  loc_"},
      {PropertyInfo::ToLocalizedStringId, "loc_text", "loctextloc_text", {}},
      {PropertyInfo::ToLocalizedStringId, "loctextA", "loctextA",
       "loctextA is already localizationId"},
      {PropertyInfo::ToLocalizedStringId, "", "loctext",
       empty + "localization id. String will be just  loctext"},
      {PropertyInfo::ToNormal, "~~_x", "x", {}},
      {PropertyInfo::ToNormal, "_loc_x", "loc_x", {}},
      {PropertyInfo::ToNormal, "", "", {}},
  };
  for (const auto& c : cases) {
    // Made anew for each row, so that a warning from one conversion is not counted against the
    // next.
    LogCapture capture;
    // The conversion has to run before the log is compared, since it is what fills g_log.
    EXPECT_EQ(c.convert(QString::fromUtf8(c.name)), QString::fromUtf8(c.result)) << c.name;
    // Compares the whole log, so an unexpected or repeated message fails the row just as a missing
    // one does.
    EXPECT_EQ(g_log, c.warning.isEmpty() ? QStringList() : QStringList(c.warning)) << c.name;
  }
}

TEST(Naming, Classification) {
  EXPECT_TRUE(PropertyInfo::IsLoomProperty(QStringLiteral("~")));
  EXPECT_TRUE(PropertyInfo::IsLoomProperty(QStringLiteral("_x")));
  EXPECT_FALSE(PropertyInfo::IsLoomProperty(QString()));
  EXPECT_FALSE(PropertyInfo::IsLoomProperty(QStringLiteral("text")));
  // The first character decides: "~_x" is read-only, and the underscore behind the tilde does not
  // make it mutable as well.
  EXPECT_TRUE(PropertyInfo::IsReadOnly(QStringLiteral("~_x")));
  EXPECT_FALSE(PropertyInfo::IsMutable(QStringLiteral("~_x")));

  EXPECT_TRUE(PropertyInfo::IsLocalizableProperty(QStringLiteral("windowTitle")));
  EXPECT_FALSE(PropertyInfo::IsLocalizableProperty(QStringLiteral("WindowTitle")));
  // A prefix is enough here, "loc_" or "_loc", although neither name is in the list checked below.
  EXPECT_TRUE(PropertyInfo::IsLocalizableProperty(QStringLiteral("loc_anything")));
  EXPECT_TRUE(PropertyInfo::IsLocalizableProperty(QStringLiteral("_locX")));
  EXPECT_FALSE(PropertyInfo::IsLocalizableProperty(QStringLiteral("   ")));
  EXPECT_EQ(PropertyInfo::GetLocalizableProperties(),
            QStringList({"text", "windowTitle", "title", "accessibleName", "toolTip"}));
  // The list is the one the test consults.
  PropertyInfo::GetLocalizableProperties().append(QStringLiteral("placeholderText"));
  EXPECT_TRUE(PropertyInfo::IsLocalizableProperty(QStringLiteral("placeholderText")));
  // The list is shared by the whole process, so the added name must go again or it would leak into
  // later tests. removeLast fits because append put it at the end.
  PropertyInfo::GetLocalizableProperties().removeLast();
  EXPECT_FALSE(PropertyInfo::IsLocalizableProperty(QStringLiteral("placeholderText")));
}

TEST(Naming, ConstantMapEntries) {
  // Blanks around the parts are dropped, but those inside quotes belong to the key: "[ two words
  // ]" gives "two words", while "[' padded ']" keeps both outer spaces. A quote on one side only,
  // or a hyphen in a bare key, makes the text no entry.
  const struct {
    const char* text;
    bool entry;
    const char* map;
    const char* key;
  } cases[] = {
      {"~texts[title]", true, "texts", "title"},
      {" ~ texts [ 'page title' ] ", true, "texts", "page title"},
      {"~texts[' padded ']", true, "texts", " padded "},
      {"~texts[ two words ]", true, "texts", "two words"},
      {"~t\u00e9xtes[cl\u00e9]", true, "t\u00e9xtes", "cl\u00e9"},  // word characters are Unicode
      {"~texts['title]", false, "", ""},
      {"~texts[title']", false, "", ""},
      {"~texts[a-b]", false, "", ""},
      {"~texts['']", false, "", ""},
      {"texts[title]", false, "", ""},
      {"_texts[title]", false, "", ""},
  };
  for (const auto& c : cases) {
    // Starting values that no row expects, so a Parse that answers true without filling its
    // outputs fails the comparisons.
    QString map = QStringLiteral("unset");
    QString key = QStringLiteral("unset");
    EXPECT_EQ(ConstantMapParser::Parse(QString::fromUtf8(c.text), &map, &key), c.entry) << c.text;
    if (c.entry) {
      EXPECT_EQ(map, QString::fromUtf8(c.map)) << c.text;
      EXPECT_EQ(key, QString::fromUtf8(c.key)) << c.text;
    }
    // Checked for rejected rows too, whose map column holds the answer expected for text that is
    // no entry.
    EXPECT_EQ(ConstantMapParser::GetMapName(QString::fromUtf8(c.text)), QString::fromUtf8(c.map)) << c.text;
  }
  EXPECT_TRUE(ConstantMapParser::Parse(QStringLiteral("~m[k]"), nullptr, nullptr));
  EXPECT_EQ(ConstantMapParser::GetMapNameWithPrefix(QStringLiteral("~icons[ok]")), QStringLiteral("~icons"));
  EXPECT_EQ(ConstantMapParser::GetMapNameWithPrefix(QStringLiteral("icons")), QStringLiteral("~"));
  EXPECT_TRUE(ConstantMapParser::IsLocalizableMapEntry(QStringLiteral("~locTexts[a]")));
  EXPECT_FALSE(ConstantMapParser::IsLocalizableMapEntry(QStringLiteral("~texts[a]")));
  // The map name starts with "loc", but the hyphen in the key means the text is no entry at all,
  // and that decides.
  EXPECT_FALSE(ConstantMapParser::IsLocalizableMapEntry(QStringLiteral("~loc[a-b]")));
}
