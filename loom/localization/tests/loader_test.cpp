// The loaders over a running control core: which configured files apply, the
// variables that localization files give, and the style sheets per family.
#include <gtest/gtest.h>

#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "FrameworkFixture.h"
#include "FullDisk.h"
#include "loom/localization/ConfigurationHelper.h"
#include "loom/localization/CustomizationLoader.h"
#include "loom/localization/LocalizationLoader.h"
#include "loom/localization/OsInfo.h"

namespace {

using l10ntest::Framework;
using l10ntest::Logged;

// Stands in for a loader that owns a ConfigurationHelper, or for a watcher of a marker variable,
// and counts how often it is told to update. The name of the slot must match the text
// "1UpdateConfiguration()" used below.
class Receiver : public QObject {
  Q_OBJECT
 public slots:
  void UpdateConfiguration() { ++updates; }

 public:
  int updates = 0;
};

TEST(Selection, LanguageAndSystemLists) {
  // Commas, semicolons and blanks all separate the names, and case is ignored. A leading minus
  // excludes a name: "-de" lets "fi" through but not "de". Once a list also has a plain name, the
  // value must be among those, so "de -fi" refuses "sv". An empty value fails "en" but passes
  // "-de".
  const struct {
    const char* list;
    const char* value;
    bool matches;
  } cases[] = {
      {nullptr, "fi", true},     {"en, de;fr", "EN", true}, {"en, de;fr", "fr", true}, {"en de", "fi", false},
      {"-de", "fi", true},       {"-de", "de", false},      {"de -fi", "de", true},    {"de -fi", "sv", false},
      {"en", "", false},         {"-de", "", true},         {"", "", true},
  };
  for (const auto& c : cases) {
    // An entry keeps its file name under the empty key and its attributes under their own names. A
    // null list leaves the attribute out altogether, which has to match just as an empty list
    // does.
    QVariantHash entry{{"", "file.xml"}};
    if (c.list) entry.insert("language", c.list);
    EXPECT_EQ(ConfigurationHelper::ValueMatchesWithList(entry, "language", c.value), c.matches)
        << (c.list ? c.list : "(none)") << " / " << c.value;
  }
  // Three outcomes are told apart: a known name, "Windows_UnkownNew", and an empty text for 0x01
  // and 0x100. Code 0x00 belongs to the second group, not the third. The spelling is part of the
  // value that os_version lists are compared with, so it has to stay as it is.
  const QPair<int, const char*> versions[] = {{0x90, "Windows_7"}, {0x30, "Windows_XP"}, {0x02, "Windows_95"},
                                              {0xa0, "Windows_UnkownNew"}, {0xc0, "Windows_UnkownNew"},
                                              {0x01, ""}, {0x100, ""}, {0x00, "Windows_UnkownNew"}};
  for (const auto& [code, name] : versions) EXPECT_EQ(OsInfo::NameOf(OsInfo::FromVersionCode(code)), name) << code;
  // The next test builds on this name: it is not "Windows_XP", so an entry for that system is
  // dropped and one that excludes it is kept.
  EXPECT_EQ(OsInfo::Name(), "Windows_UnkownNew");
  // An empty name counts as plain, while a slash, a dot or a trailing blank makes it unfit.
  // ExpandVariables puts values into file paths and leaves out those that fail this rule.
  EXPECT_TRUE(IsPlainName("pt-BR_2") && IsPlainName("") && !IsPlainName("../fi") && !IsPlainName("a/b") &&
              !IsPlainName("fi.") && !IsPlainName("fi "));
}

// Of the nine entries for family 100, five files remain. The entry for Windows_XP, the German one
// and the missing file without a fallback drop out. The priority "x" is no number, and its entry
// sorts below 5 and above -2. Two entries fall back to fb.xml, yet it is listed once.
TEST_F(Framework, SelectionOrdersByPriorityAndFallsBack) {
  for (const char* name : {"a", "b", "c", "xp", "noxp", "de", "fb", "f300"}) Write(folder + "/" + name + ".xml", "x");
  // A folder that bears the name of a configured file: it exists but cannot be read as a file, so
  // its entry must use the fallback.
  QDir(folder).mkpath("dir.xml");
  Configure(100,
            "<localization priority=\"5\">a.xml</localization>"
            "<localization priority=\"5\">b.xml</localization>"
            "<localization priority=\"10\">c.xml</localization>"
            "<localization os_version=\"Windows_XP\">xp.xml</localization>"
            "<localization os_version=\"-Windows_XP\" priority=\"x\">noxp.xml</localization>"
            "<localization language=\"de\">de.xml</localization>"
            "<localization priority=\"-1\">missing.xml</localization>"
            "<localization priority=\"-2\" fallback=\"fb.xml\">gone.xml</localization>"
            "<localization priority=\"-3\" fallback=\"fb.xml\">dir.xml</localization>");
  Configure(300, "<localization>f300.xml</localization>");
  Start();
  // Set before the selection, because the entry with language="de" is judged by this variable.
  peer->SetValue(VariableIdentifier("@Localization:language_id"), "fi");
  // Entries of equal priority: the one the manager lists last comes first.
  QStringList sameOrder;
  for (const QVariantHash& entry : manager->GetEntries("localization"))
    if (entry.value("priority") == "5") sameOrder.prepend(folder + "/" + entry.value("").toString());
  // Both entries must have been found, or the expected list below would be built from half the
  // data.
  ASSERT_EQ(sameOrder.size(), 2);

  ConfigurationHelper helper(peer, nullptr, "1UpdateConfiguration()");
  // The result is keyed by family. With true the highest priority comes first; with false the
  // whole list is turned round, entries of equal priority included, as the end of the test checks.
  QHash<int, QStringList> appended = helper.SelectEntries(manager, "localization", true);
  QStringList expected = QStringList{folder + "/c.xml"} + sameOrder +
                         QStringList{folder + "/noxp.xml", folder + "/fb.xml"};
  EXPECT_EQ(appended.value(100), expected);
  EXPECT_EQ(appended.value(300), QStringList{folder + "/f300.xml"});
  EXPECT_EQ(appended.size(), 2);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(helper.SelectEntries(manager, "localization", false).value(100), expected);
}

// The entry's path attribute puts both its file and its fallback under "lang". The copies of
// texts.xml directly under the test's folder are there to show that they are not picked up.
TEST_F(Framework, PathsNameVariablesThatReloadTheirOwner) {
  Write(folder + "/fi/texts.xml", "x");
  Write(folder + "/en/texts.xml", "x");
  Write(folder + "/outside/texts.xml", "x");
  Configure(100, "<localization fallback=\"en/texts.xml\" path=\"lang\">{@Localization:language_id}/texts.xml"
                 "</localization>");
  QDir(folder).mkpath("lang");
  Write(folder + "/lang/fi/texts.xml", "x");
  Start();
  const VariableIdentifier language("@Localization:language_id");
  // This reference keeps the variable and its last value in place when the second peer, which
  // writes it, is deleted further down.
  peer->Reference(language);
  peer->SetValue(language, "fi");
  Receiver owner;
  ConfigurationHelper helper(peer, &owner, "1UpdateConfiguration()");
  EXPECT_EQ(helper.SelectEntries(manager, "localization", true).value(100), QStringList{folder + "/lang/fi/texts.xml"});

  // The change is written through a second peer, as if it came from another part of the framework.
  // Selecting the entry has subscribed the owner to the variable named in its path, so exactly one
  // update is expected.
  IDataPeer* other = core->CreateDataPeer();
  other->SetValue(language, "sv");
  ASSERT_TRUE(Until([&] { return owner.updates == 1; }));
  // Drops the subscriptions made by the first selection before the entries are selected again.
  // With "sv" neither lang/sv/texts.xml nor the fallback lang/en/texts.xml exists, so the family
  // gets no file at all.
  helper.UnsubscribeAll();
  // A missing file falls back; the fallback is resolved in the same folder.
  EXPECT_EQ(helper.SelectEntries(manager, "localization", true).value(100), QStringList());
  // A placeholder is replaced when its variable has a value. One for an unknown variable, or a
  // brace without the @ sign, stays in the text as written.
  EXPECT_EQ(helper.ExpandVariables("x/{@Localization:language_id}/{@Nothing:here}/{no at}"),
            "x/sv/{@Nothing:here}/{no at}");

  // A value that is no plain name never becomes part of a path.
  other->SetValue(language, "../../outside");
  core->DeleteDataPeer(other);
  // The placeholder is left standing, so the result names no file that exists, and the warning
  // gives both the placeholder and the refused value.
  EXPECT_EQ(helper.ExpandVariables(folder + "/lang/{@Localization:language_id}/texts.xml"),
            folder + "/lang/{@Localization:language_id}/texts.xml");
  EXPECT_TRUE(Logged({"{@Localization:language_id}", "is not a plain name", "../../outside"}));
}

// Runs two loads over four files. The first checks how elements become variables and how far a
// file is read when something in it is unexpected; the second checks what happens to variables
// that the files no longer define.
TEST_F(Framework, LocalizationFilesBecomeVariables) {
  // The file is arranged to bring out the rules of order. The days stand as 1, 0, 2 to show
  // sorting by the number in the id. The list "rev" has ids without numbers, and "early" quotes a
  // text that is defined after it.
  const QByteArray high =
      "<?xml version=\"1.0\"?>\n<!-- texts -->\n<LOOMLocalization version=\"1.0\">\n"
      "<string id=\"early\">See {@localization:loctext_late}</string>\n"
      "<string id=\"title\">Title</string>\n"
      "<string id=\"title\">Second</string>\n"
      "<string id=\"title\" key=\"k\">Keyed</string>\n"
      "<string id=\"title\" package=\"Foo\\Bar\">Packaged</string>\n"
      "<list id=\"days\"><string id=\"days_1\">Tue</string><!-- c --><string id=\"days_0\">Mon</string>"
      "<string id=\"days_2\">Wed</string></list>\n"
      "<list id=\"rev\"><string id=\"x\">a</string><string id=\"y\">b</string></list>\n"
      "<map id=\"m\"><string key=\"one\">1 {@localization:loctext_title}</string><string>bare1</string>"
      "<string>bare2</string><list key=\"l\" id=\"l\"><string id=\"l_0\">z</string></list></map>\n"
      "<string id=\"late\">Late</string>\n"
      "<string id=\"gone\">Gone soon</string>\n"
      // Reading goes into an unknown element and ends with it.
      "<wrapper><string id=\"inner\">Inner</string></wrapper>\n"
      "<string id=\"unread\">Unread</string>\n"
      "</LOOMLocalization>\n";
  Write(folder + "/high.xml", high);
  // Defines "title" again at a lower priority, where it must lose to high.xml, and "kept", which
  // no other file has.
  Write(folder + "/low.xml",
        "<LOOMLocalization><string id=\"title\">Low</string><string id=\"kept\">Kept</string></LOOMLocalization>");
  // The element inside "bad" is an error in the middle of the file. What was read before it stays,
  // so "before" exists, but "after" does not.
  Write(folder + "/broken.xml",
        "<LOOMLocalization><string id=\"before\">B</string><string id=\"bad\">x<x/></string>"
        "<string id=\"after\">A</string></LOOMLocalization>");
  // A file with another root element gives no variables and, unlike the broken one, no warning.
  Write(folder + "/other.xml", "<Other><string id=\"no\">No</string></Other>");
  Configure(100,
            "<localization priority=\"9\">high.xml</localization><localization priority=\"1\">low.xml</localization>"
            "<localization>broken.xml</localization><localization>other.xml</localization>");
  Start();
  LocalizationLoader loader(manager, nullptr);
  loader.UpdateConfiguration();

  // Plain ids get the prefix loctext_, whereas a key or a package leaves the id as it is. The
  // first definition wins, so "title" stays "Title". Unnumbered list items come out reversed. In
  // the map, the two strings without a key share the entry "loctext_", where the last one,
  // "bare2", stays, and the nested list leaves an empty text.
  const QPair<const char*, QVariant> expected[] = {
      {"@localization:loctext_title", "Title"},
      {"@localization:title", "Keyed"},
      {"@Foo\\Bar:title", "Packaged"},
      {"@localization:loctext_days", QVariantList{"Mon", "Tue", "Wed"}},
      {"@localization:loctext_rev", QVariantList{"b", "a"}},
      {"@localization:loctext_m", QVariantMap{{"one", "1 Title"}, {"loctext_", "bare2"}, {"l", ""}}},
      {"@localization:loctext_inner", "Inner"},
      {"@localization:loctext_kept", "Kept"},
      {"@localization:loctext_before", "B"},
      {"@Localization\\MetaData\\Localization:updated", 1},
  };
  for (const auto& [id, value] : expected) EXPECT_EQ(Get(id), value) << id;
  EXPECT_FALSE(Get("@localization:loctext_no").isValid());
  EXPECT_FALSE(Get("@localization:loctext_unread").isValid());
  EXPECT_FALSE(Get("@localization:loctext_after").isValid());
  EXPECT_TRUE(Logged({"Error [", "] when reading strings from xml file '" + folder + "/broken.xml'.\n\"", "\" line: 1"}));
  EXPECT_FALSE(Logged({"other.xml"}));
  // A text that quotes one written later in the same load is told of it.
  EXPECT_TRUE(Until([&] { return Get("@localization:loctext_early") == "See Late"; }));

  EXPECT_FALSE(loader.LoadFile(folder + "/none.xml"));
  EXPECT_TRUE(Logged({"LocalizationLoader::LoadFile unable to open " + folder + "/none.xml: "}));

  // A reload drops what no file defines any more, unless someone else holds it.
  peer->Reference(VariableIdentifier("@localization:loctext_kept"));
  // The array "high" itself is unchanged, since the replacement works on a copy. An empty root in
  // low.xml then takes away the definition of "kept".
  Write(folder + "/high.xml", QByteArray(high).replace("<string id=\"gone\">Gone soon</string>", ""));
  Write(folder + "/low.xml", "<LOOMLocalization/>");
  loader.UpdateConfiguration();
  // Nobody else holds "gone", so it disappears. For "kept" the reference taken above is enough to
  // preserve it together with its old value.
  EXPECT_FALSE(Get("@localization:loctext_gone").isValid());
  EXPECT_EQ(Get("@localization:loctext_kept"), "Kept");
  EXPECT_EQ(Get("@localization:loctext_title"), "Title");
  // The marker grows by one for each finished load, so a reader can tell a completed reload from
  // one still under way.
  EXPECT_EQ(Get("@Localization\\MetaData\\Localization:updated"), 2);
}

TEST_F(Framework, StyleSheetsPerFamily) {
  // The sheets are joined from the lowest priority to the highest, so early.qss with 1 stands
  // before late.qss with 9. In a style sheet a later rule overrides an earlier one of equal
  // weight, which gives the higher priority the last word.
  Write(folder + "/early.qss", "a { color: BASE_COLOR; }");
  Write(folder + "/late.qss", QByteArray("b { color: TITLE_BAR_COLOR; } /* \xc3\xa4 */"));
  // BASE_COLOR is replaced here, but UNKNOWN_THING is no constant, so it stays in the published
  // sheet and is warned of.
  Write(folder + "/own.qss", "c { color: BASE_COLOR; border: UNKNOWN_THING; }");
  Write(folder + "/common.xml",
        "<StyleCustomization><Constants><Constant name=\"TITLE_BAR_COLOR\">#112233</Constant></Constants>"
        "</StyleCustomization>");
  Write(folder + "/blue.xml",
        "<StyleCustomization><Constants><Constant name=\"BASE_COLOR\">#204080</Constant></Constants>"
        "</StyleCustomization>");
  Configure(100,
            "<stylesheet priority=\"9\">late.qss</stylesheet><stylesheet priority=\"1\">early.qss</stylesheet>"
            "<styleconstants>common.xml</styleconstants>");
  Configure(300, "<stylesheet>own.qss</stylesheet><styleconstants>blue.xml</styleconstants>");
  Start();
  Receiver watcher;
  // The subscription has to come before the load: the marker is written just when somebody watches
  // it, as the next test shows from the other side.
  peer->Subscribe(VariableIdentifier("@Localization\\MetaData\\Customization:updated"), &watcher, "1UpdateConfiguration()");
  CustomizationLoader loader(manager, nullptr);
  loader.UpdateConfiguration();

  // Each file is introduced by a comment with its path and closed by a line break. Family 100 has
  // no base colour of its own, so the default #c0c0c0 appears, while common.xml sets the title
  // colour.
  const QString common = "/* [file=" + folder + "/early.qss] */\na { color: #c0c0c0; }\n/* [file=" + folder +
                         "/late.qss] */\nb { color: #112233; } /* " + QString::fromUtf8("\xc3\xa4") + " */\n";
  EXPECT_EQ(Get("@Applications\\100\\0\\Customization:style_sheet"), common);
  // The product's sheet opens with the framework's, but with its own constants.
  const QString product = Get("@Applications\\300\\Customization:style_sheet").toString();
  // Its own base colour also re-derives the title colour that the framework's file set.
  EXPECT_EQ(product, QString(common).replace("#c0c0c0", "#204080").replace("#112233", "#204080") + "/* [file=" + folder +
                         "/own.qss] */\nc { color: #204080; border: UNKNOWN_THING; }\n");
  QVariantHash sheets = Get("@Customization:stylesheets").toHash();
  EXPECT_EQ(sheets, (QVariantHash{{"100", common}, {"300", product}}));
  // The constants are published under two paths for each family. Those of family 100 must keep
  // their own values, although family 300 started from them and then changed its base colour.
  EXPECT_EQ(Get("@Applications\\300\\Customization\\StyleConstants:BASE_COLOR"), "#204080");
  EXPECT_EQ(Get("@Customization\\StyleConstants\\300:TITLE_BAR_COLOR"), "#204080");
  EXPECT_EQ(Get("@Customization\\StyleConstants\\100:TITLE_BAR_COLOR"), "#112233");
  EXPECT_EQ(Get("@Customization\\StyleConstants\\100:BASE_COLOR"), "#c0c0c0");
  // No file sets this constant, so its value follows from the title colour #112233 of this family.
  EXPECT_EQ(Get("@Applications\\100\\Customization:style_constants").toHash().value("TITLE_BAR_COLOR_INACTIVE"),
            "#33383e");
  EXPECT_EQ(Get("@Localization\\MetaData\\Customization:updated"), 1);
  EXPECT_TRUE(Logged({"Unknown constant: UNKNOWN_THING found from one of these stylesheets:", "own.qss"}));
  // The product's sheet contains the text of late.qss too, but the warning is to list just the
  // files that the product adds itself.
  EXPECT_FALSE(Logged({"Unknown constant: UNKNOWN_THING", "late.qss"}));

  const QString dumps = QString::fromStdString(nvtest::PlatRoot()) + "/ProgramData/Norvane/Temp/LOOM/StyleSheets";
  EXPECT_EQ(loader.GetDumpDirectory(), dumps);
  // The dump is UTF-8 with a byte order mark in front, which the published variable does not have,
  // so the mark is added to the expected text.
  EXPECT_EQ(QString::fromStdString(nvtest::ReadFile((dumps + "/100.qss").toStdString())),
            QString::fromUtf8("\xef\xbb\xbf") + common);
  EXPECT_EQ(nvtest::ReadFile((dumps + "/300.qss").toStdString()), "\xef\xbb\xbf" + product.toStdString());
}

TEST_F(Framework, WithoutSheetsTheFrameworkStillGetsOne) {
  // The family is configured but has no entries. It still gets an empty sheet, the default
  // constants and a dump that holds nothing except the byte order mark.
  Configure(100, "");
  Start();
  CustomizationLoader loader(manager, nullptr);
  loader.UpdateConfiguration();
  EXPECT_EQ(Get("@Applications\\100\\0\\Customization:style_sheet"), "");
  EXPECT_EQ(Get("@Customization:stylesheets").toHash(), (QVariantHash{{"100", ""}}));
  EXPECT_EQ(Get("@Applications\\100\\Customization\\StyleConstants:BASE_COLOR"), "#c0c0c0");
  EXPECT_EQ(nvtest::ReadFile(loader.GetDumpDirectory().toStdString() + "/100.qss"), "\xef\xbb\xbf");
  // Nobody watches the marker, so it does not exist.
  EXPECT_FALSE(Get("@Localization\\MetaData\\Customization:updated").isValid());
}

// The dump of a sheet is a copy for a person to read: on a full disk or past
// a limit on file sizes it is warned of with the system's reason, and the
// dump made before stays whole. The loader runs in a child (on a small full
// file system of its own, or with the limit), which reports over a pipe.
TEST(CustomizationDump, ADumpThatCannotBeWrittenIsWarnedOfAndTheOldOneStays) {
  // Mounting needs rights that an ordinary user lacks, so the test is skipped there, not failed.
  if (!nvtest::CanMountTmpfs()) GTEST_SKIP() << "needs root to mount a small file system";
  // The loader is created without a manager here, since it is asked for nothing but the path of
  // its dumps.
  const std::string dumps = CustomizationLoader(nullptr, nullptr).GetDumpDirectory().toStdString();
  const std::string dump = dumps + "/100.qss";
  const std::string older = "\xef\xbb\xbf/* an older dump */ a { color: red; }\n";
  // On a full disk, then under a limit on file sizes with its signal at its
  // default (as a shell leaves it) and ignored.
  for (const int way : {0, 1, 2}) {
    // Way 0 fills the disk, and ways 1 and 2 limit the file size. On Linux a write past that limit
    // raises SIGXFSZ, which ends a process by default; when it is ignored, the write fails with
    // EFBIG. The child has to finish with code 0 in both cases.
    const bool full = way == 0;
    const nvtest::SizeSignal signal = way == 1 ? nvtest::SizeSignal::kDefault : nvtest::SizeSignal::kIgnored;
    SCOPED_TRACE(full ? "on a full disk" : std::string("under a limit on file sizes, ") + nvtest::Describe(signal));
    // In the child: the older dump, no room for a new one, the loader's run;
    // then the dump as it is and the warnings, to the pipe.
    auto body = [&](int report) -> int {
      // The older dump must be written while there is still room for it. The return values 2, 3
      // and 4 tell which step of the child went wrong.
      if (!nvtest::WriteFile(dump, older)) return 2;
      if (full ? !nvtest::FillUp(dumps) : !nvtest::LimitFileSizes(2, signal)) return 3;
      // Empties the list first, so that the report carries only the warnings of this run and none
      // from the previous round.
      l10ntest::Messages().clear();
      qInstallMessageHandler(l10ntest::Capture);
      // Even without a manager the loader makes the sheet of family 100, and that is the dump that
      // cannot be written here.
      CustomizationLoader(nullptr, nullptr).UpdateConfiguration();
      // A zero byte separates the dump from the warnings, because either of them may contain line
      // breaks.
      const std::string text = nvtest::ReadFile(dump) + '\0' + l10ntest::Messages().join('\n').toStdString();
      return nvtest::HandBack(report, text) ? 0 : 4;
    };
    const nvtest::ChildReport ran = nvtest::InChild(full, dumps, 1 << 20, body);
    const int code = ran.code;
    const std::string& text = ran.text;
    ASSERT_EQ(code, 0);
    // If the separator is missing, the whole text is taken as the dump and the warnings count as
    // empty, so the checks fail without reading past the end.
    const size_t end = text.find('\0');
    EXPECT_EQ(text.substr(0, end), older);
    const std::string warned = end == std::string::npos ? std::string() : text.substr(end + 1);
    // The two ways fail for different reasons, and the warning must carry the system's text for
    // the right one: ENOSPC for a full disk, EFBIG for the limit.
    const std::string reason = std::strerror(full ? ENOSPC : EFBIG);
    EXPECT_NE(warned.find("failed to write to " + dump + ": " + reason), std::string::npos) << warned;
  }
  ::unlink(dump.c_str());
}

}  // namespace

#include "loader_test.moc"
