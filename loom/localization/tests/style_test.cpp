// Style constants: the resolved default table, customization files that
// override and re-derive, replacement in sheets and unknown-constant warnings.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QVariantHash>

#include "TestSupport.h"
#include "loom/localization/StyleConstants.h"
#include "loom/varbank/IDataPeer.h"
#include "loom/varbank/IDataPeerFactory.h"

namespace {

// Reached by the message handler, which has no access to the fixture; SetUp empties it so that no
// test sees the messages of an earlier one.
QStringList g_messages;
void Capture(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type != QtDebugMsg) g_messages << text;
}

// Both parts must occur in the same message; with b left out, only a has to match.
bool Logged(const QString& a, const QString& b = QString()) {
  for (const QString& m : g_messages)
    if (m.contains(a) && m.contains(b)) return true;
  return false;
}

// Gives each test its own directory for the files it writes, and captures messages while it runs.
class Style : public ::testing::Test {
 protected:
  void SetUp() override {
    g_messages.clear();
    qInstallMessageHandler(Capture);
    dir = QString::fromStdString(nvtest::MakeTempDir("style"));
  }
  void TearDown() override { qInstallMessageHandler(nullptr); }

  // A customization file setting the given constants.
  QString File(const QString& name, const QList<QPair<QString, QString>>& constants) {
    // Names and values go into the XML unescaped, so callers must pass text without markup
    // characters such as "<" or "&".
    QString body;
    for (const auto& [constant, value] : constants)
      body += "<Constant name=\"" + constant + "\">" + value + "</Constant>";
    return Raw(name, "<StyleCustomization><Constants>" + body + "</Constants></StyleCustomization>");
  }
  QString Raw(const QString& name, const QString& text) {
    QString path = dir + "/" + name;
    // The local QFile closes on return, which flushes the text before the caller hands the path to
    // a parser. Truncation lets a test write the same name repeatedly.
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
    return path;
  }
  // Looks a constant up by treating its name as a whole sheet. An unknown name is not replaced and
  // comes back as itself, so a failed lookup shows up in the comparison.
  static QString Value(const StyleConstants& constants, const QString& name) {
    QString sheet = name;
    constants.ReplaceConstants(&sheet);
    return sheet;
  }
  QString dir;
};

TEST_F(Style, DefaultsAndWhatABaseColourDerives) {
  StyleConstants defaults;
  const QPair<const char*, const char*> expected[] = {
      {"BASE_COLOR", "#c0c0c0"},
      {"TITLE_BAR_COLOR_INACTIVE", "#eaeaea"},
      {"TITLE_BAR_TEXT_SHADOW_INACTIVE_COLOR", "rgba(0,0,0,127)"},
      {"LAUNCHPAD_BACKGROUND_BOTTOM_COLOR", "#000000"},
      {"LAUNCHPAD_TEXT_COLOR", "#ffffff"},
      {"SELECTED_DOWN_ARROW_IMAGE", ":/widgets/card_down_arrow_black"},
      {"START_MENU_ICON", "\"\""},
      {"OPERATOR_MARKETING_FLYER_BACKGROUND_ALIGNMENT", "bottom left"},
      {"LAUNCHPAD_INFO_BACKGROUND_TOP_COLOR", "#c0c0c0"},
  };
  for (const auto& [name, value] : expected) EXPECT_EQ(Value(defaults, name), value) << name;

  StyleConstants blue;
  // Only the base colour is set here, so every other blue value below has to be derived from it.
  ASSERT_TRUE(blue.ExtractConstants(File("blue.xml", {{"BASE_COLOR", "#204080"}})));
  for (const char* name : {"LIGHT_COLOR", "DARK_COLOR", "HOVER_COLOR", "SELECT_COLOR", "TITLE_BAR_COLOR",
                           "FLYER_BACKGROUND_TOP_COLOR", "OPERATOR_NOTIFICATION_FLYER_BACKGROUND_BOTTOM_COLOR"})
    EXPECT_EQ(Value(blue, name), "#204080") << name;
  // This one is computed rather than copied: the title bar colour #204080 gives #6d788d.
  EXPECT_EQ(Value(blue, "TITLE_BAR_COLOR_INACTIVE"), "#6d788d");
  EXPECT_EQ(Value(defaults, "BASE_COLOR"), "#c0c0c0");  // copies are independent

  // What the file sets itself is kept; what derives from it follows it.
  StyleConstants both(blue);
  // Starting from the blue copy, the new base #101010 reaches DARK_COLOR but not the title bar
  // colour, which the same file sets. The inactive colour is derived from that title colour, not
  // from the base, and so stays #6d788d.
  ASSERT_TRUE(both.ExtractConstants(File("both.xml", {{"BASE_COLOR", "#101010"}, {"TITLE_BAR_COLOR", "#204080"}})));
  EXPECT_EQ(Value(both, "TITLE_BAR_COLOR"), "#204080");
  EXPECT_EQ(Value(both, "TITLE_BAR_COLOR_INACTIVE"), "#6d788d");
  EXPECT_EQ(Value(both, "DARK_COLOR"), "#101010");
}

TEST_F(Style, InactiveTitleColourOnlyFromAColour) {
  // The components 32, 64 and 128 are 0x20, 0x40 and 0x80, so the second row must match the result
  // for #204080; letter case and inner spaces make no difference.
  const struct {
    const char* titleColour;
    const char* inactive;
  } cases[] = {
      {"rgb(0, 0, 0)", "#000000"},
      {"RGB( 32 ,64, 128 )", "#6d788d"},
      {"red", "#eaeaea"},  // no colour: the previous value stays
      {"#zzzzzz", "#eaeaea"},
      {"rgb(300, 0, 0)", "#eaeaea"},  // a component above 255 is no colour
  };
  for (const auto& c : cases) {
    // A new object for each row makes #eaeaea the default value and not a leftover of the row
    // before.
    StyleConstants constants;
    ASSERT_TRUE(constants.ExtractConstants(File("title.xml", {{"TITLE_BAR_COLOR", c.titleColour}})));
    EXPECT_EQ(Value(constants, "TITLE_BAR_COLOR_INACTIVE"), c.inactive) << c.titleColour;
  }
}

TEST_F(Style, FileValuesAndFileErrors) {
  StyleConstants constants;
  // One file covers the reading rules: an unrelated element is passed over, names and values are
  // trimmed, %pwd% matches in either case, an entry with an empty name or value has no effect, and
  // a second Constants block is read too.
  ASSERT_TRUE(constants.ExtractConstants(Raw("paths.xml",
                                             "<StyleCustomization><Other/><Constants>"
                                             "<Constant name=\" TRAY_ICON \"> %pwd%\\icons\\\\app.png </Constant>"
                                             "<Constant name=\"LOGO_ALIGNMENT\">%PWD%\\x</Constant>"
                                             "<Constant name=\"\">ignored</Constant>"
                                             "<Constant name=\"BASE_COLOR\"></Constant>"
                                             "</Constants><Constants>"
                                             "<Constant name=\"MY_OWN_COLOR\">#123456</Constant>"
                                             "</Constants></StyleCustomization>")));
  // The file holds one backslash before "icons" and two before "app.png"; in an image path, either
  // run becomes a single slash.
  EXPECT_EQ(Value(constants, "TRAY_ICON"), dir + "/icons/app.png");
  EXPECT_EQ(Value(constants, "LOGO_ALIGNMENT"), dir + "/\\x");  // not an image: backslashes stay
  EXPECT_EQ(Value(constants, "BASE_COLOR"), "#c0c0c0");
  // A name outside the default table is accepted and replaced like the others.
  EXPECT_EQ(Value(constants, "MY_OWN_COLOR"), "#123456");

  // Cleared so that the next check sees only the missing file, which is refused without a message,
  // unlike the unparsable file and the one with a foreign root.
  g_messages.clear();
  EXPECT_FALSE(constants.ExtractConstants(dir + "/missing.xml"));
  EXPECT_TRUE(g_messages.isEmpty());
  EXPECT_FALSE(constants.ExtractConstants(Raw("broken.xml", "<StyleCustomization><Constants>")));
  EXPECT_TRUE(Logged("Can't parse file " + dir + "/broken.xml: parse failure at 1:"));
  EXPECT_FALSE(constants.ExtractConstants(Raw("other.xml", "<Other/>")));
  EXPECT_TRUE(Logged("File " + dir + "/other.xml", "does not look like a style customization file"));
  // The right root is not enough: without any constants the call still returns false.
  EXPECT_FALSE(constants.ExtractConstants(Raw("empty.xml", "<StyleCustomization/>")));
  // The same object went through all the failed calls, and the values loaded earlier must survive
  // them.
  EXPECT_EQ(Value(constants, "TRAY_ICON"), dir + "/icons/app.png");
}

TEST_F(Style, ReplacementTakesWholeWordsOnly) {
  StyleConstants constants;
  // A hyphen, letter or digit next to the name makes it part of a longer word, so just the first
  // and last occurrences are replaced; a line break ends a word.
  QString sheet = "color: BASE_COLOR; a: MY-BASE_COLOR; b: BASE_COLORS; c: BASE_COLOR-2;\nBASE_COLOR";
  constants.ReplaceConstants(&sheet);
  EXPECT_EQ(sheet, "color: #c0c0c0; a: MY-BASE_COLOR; b: BASE_COLORS; c: BASE_COLOR-2;\n#c0c0c0");

  // Names from a file are taken literally, never as a pattern.
  ASSERT_TRUE(constants.ExtractConstants(File("odd.xml", {{"X(Y", "paren"}, {"A|B", "bar"}, {".*", "all"}})));
  // Read as a pattern, ".*" would swallow the sheet and "X(Y" would not compile.
  sheet = "X(Y A|B .* plain BASE_COLOR";
  constants.ReplaceConstants(&sheet);
  EXPECT_EQ(sheet, "paren bar all plain #c0c0c0");
  // An inserted value is not searched again.
  ASSERT_TRUE(constants.ExtractConstants(File("self.xml", {{"LOGO_ALIGNMENT", "BASE_COLOR"}})));
  sheet = "LOGO_ALIGNMENT";
  constants.ReplaceConstants(&sheet);
  EXPECT_EQ(sheet, "BASE_COLOR");
}

TEST_F(Style, UnknownUpperCaseWordsAreReported) {
  StyleConstants constants;
  // True means that something unknown was found. Here a six-digit hex colour, the upper-case words
  // inside the comment and a known constant all have to pass silently.
  EXPECT_FALSE(constants.CheckForUnknownConstants(
      "a { color: #ABCDEF; } /* TODO: NOTE loom _STYLE_VERSION_ */ b { color: BASE_COLOR; x: abc; }", {"a.qss"}));
  EXPECT_TRUE(g_messages.isEmpty()) << g_messages.join('\n').toStdString();
  // "ABCDEFG" has seven characters and a G, so it is no hex colour and counts as a word.
  EXPECT_TRUE(constants.CheckForUnknownConstants("x { color: #ABCDEFG; border: BASE_COLUR 1px; }", {"b.qss"}));
  EXPECT_TRUE(Logged("Unknown constant: ABCDEFG found from one of these stylesheets:", "b.qss"));
  EXPECT_TRUE(Logged("Unknown constant: BASE_COLUR found from one of these stylesheets:",
                     "Upper case variable strings are reserved for style constants!"));
  // The quoted context begins at the unknown word itself.
  EXPECT_TRUE(Logged("Unknown constant context is: BASE_COLUR 1px; }"));
}

TEST_F(Style, ConstantsBecomeSharedVariables) {
  // Declared before the application so that they outlive it, since it keeps referring to both.
  int argc = 1;
  char name[] = "style_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  IDataPeer* peer = LOOM_DataPeerFactory(false).CreateDataPeer();
  StyleConstants constants;
  constants.ToSharedVariables(peer, 300);
  // The number passed in becomes a package level, placed differently in the two naming schemes
  // checked here.
  EXPECT_EQ(peer->GetValue(VariableIdentifier("@Applications\\300\\Customization\\StyleConstants:BASE_COLOR")),
            "#c0c0c0");
  EXPECT_EQ(peer->GetValue(VariableIdentifier("@Customization\\StyleConstants\\300:TITLE_BAR_COLOR_INACTIVE")),
            "#eaeaea");
  QVariantHash all = peer->GetValue(VariableIdentifier("@Applications\\300\\Customization:style_constants")).toHash();
  // The hash carries the constants as one value, so this figure has to change along with the
  // number of defaults.
  EXPECT_EQ(all.size(), 75);
  EXPECT_EQ(all.value("WIZARD_TAB_LINE_COLOR"), "#999999");
  LOOM_DataPeerFactory(false).DeleteDataPeer(peer);
}

TEST_F(Style, SheetsLoadAsUtf8WithTheirFolder) {
  // The bytes c3 a4 encode one character, which survives only if the sheet is decoded as UTF-8.
  QString path = Raw("a.qss", QString::fromUtf8("x { image: url(%Pwd%img.png); } /* \xc3\xa4 */"));
  EXPECT_EQ(StyleConstants::LoadStyleSheet(path), QString::fromUtf8("x { image: url(") + dir +
                                                      QString::fromUtf8("/img.png); } /* \xc3\xa4 */"));
  // A sheet that does not exist reads as an empty string.
  EXPECT_EQ(StyleConstants::LoadStyleSheet(dir + "/none.qss"), QString());
}

}  // namespace
