// The built plug-in loaded by the control core from a product configuration:
// where the language comes from and where a change of it goes (also from a
// second process through the client library), texts that follow the language,
// and the published sheets and formatters.
#include <gtest/gtest.h>

#include <QPluginLoader>
#include <QVariantHash>

#include "FrameworkFixture.h"
#include "loom/localization/NativeSettings.h"

namespace {

using l10ntest::Framework;
using l10ntest::Logged;

// The user's counterpart of kInstancePath in the fixture. A language set at run time is stored
// here, and one found here goes before the machine's.
const char kUserPath[] = "HKEY_CURRENT_USER\\Software\\Norvane\\KEL\\LOOM\\0";

// Builds a whole localization file. The size units are part of it because the formatter reads its
// wording from variables, and the last string passes the variable @Test:bytes through that
// formatter. "more" is written only if given.
QByteArray Texts(const QString& title, const QString& more = QString()) {
  QString body = "<string id=\"title\">" + title + "</string>";
  if (!more.isEmpty()) body += "<string id=\"more\">" + more + "</string>";
  body +=
      "<map id=\"postfixes\" package=\"Localization\\Formatters\\FileSize\">"
      "<string key=\"0\">%1 B</string><string key=\"10\">%1 KB</string></map>"
      "<string id=\"size\">Size {filesize|@Test:bytes}</string>";
  return ("<LOOMLocalization version=\"1\">" + body + "</LOOMLocalization>").toUtf8();
}

class PlugIn : public Framework {
 protected:
  QString PlugInEntry() { return QString("<plugin>%1</plugin>").arg(NV_LOCALIZATION); }

  // Reads the registry, not the shared variable, so the tests can tell a language that was stored
  // from one that was merely set.
  QString UserLanguage() { return NativeSettings::Read(kUserPath, "LanguageId").toString(); }

  // Runs the framework while the other process does its work.
  int RunBeside(std::vector<std::string> args) {
    // The other process needs answers from the framework in this one, so its end is polled with a
    // wait of zero while events keep running; a blocking wait would hold up the server. A child
    // that does not end in time is stopped and reported as -1.
    plat::Process child = nvtest::StartProgram(std::string(NV_BIN_DIR) + "/../tests/loom_set_value", args);
    int code = -1;
    bool ended = Until([&] { return child.Wait(0, &code) == plat::kSuccess; });
    if (!ended) child.Terminate();
    return ended ? code : -1;
  }
};

TEST_F(PlugIn, OneInstanceThatAnswersAsAPlugIn) {
  QPluginLoader loader(NV_LOCALIZATION);
  QObject* instance = loader.instance();
  ASSERT_NE(instance, nullptr) << loader.errorString().toStdString();
  // Asking the loader again must return the same object, since the plug-in has a single root
  // instance.
  EXPECT_EQ(loader.instance(), instance);
  EXPECT_EQ(loader.metaData().value("IID").toString(), LOOM_IPLUGIN_IID);
  // The interface has to be found both by its name and by a cast, as the two use different entries
  // of the plug-in's meta-object code.
  EXPECT_NE(instance->qt_metacast("IPlugIn"), nullptr);
  EXPECT_NE(qobject_cast<IPlugIn*>(instance), nullptr);
  EXPECT_TRUE(loader.unload());
}

TEST_F(PlugIn, LanguageFromUserThenMachineThenAgent) {
  Configure(100, PlugInEntry());
  const struct {
    const char* seed;
    const char* language;
  } steps[] = {
      {nullptr, ""},
      {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\Tidewell Agent]\n\"Language\"=\"sv\"\n", "sv"},
      {"[HKEY_LOCAL_MACHINE\\Software\\Norvane\\KEL\\LOOM\\0]\n\"LanguageId\"=\"de\"\n", "de"},
      // Not a plain name: passed over, with a warning.
      {"[HKEY_CURRENT_USER\\Software\\Norvane\\KEL\\LOOM\\0]\n\"LanguageId\"=\"../x\"\n", "de"},
      {"[HKEY_CURRENT_USER\\Software\\Norvane\\KEL\\LOOM\\0]\n\"LanguageId\"=\"fi\"\n", "fi"},
  };
  for (const auto& step : steps) {
    if (step.seed) ImportRegistry(step.seed);
    // Read after the seed and before the start, so that a difference after Stop can only come from
    // the plug-in's own run.
    QString before = UserLanguage();
    Start();
    EXPECT_EQ(Get("@Localization:language_id"), step.language) << step.language;
    Stop();
    // The plug-in's own first write is not stored.
    EXPECT_EQ(UserLanguage(), before);
  }
  EXPECT_TRUE(Logged({"Localization::GetLanguage, ignored language '../x'"}));
}

// The language selects the files by an attribute here, not by a placeholder in a path. A change is
// therefore stored at once, but the texts wait for the update trigger.
TEST_F(PlugIn, AnotherProcessChangesTheLanguageForTheNextUpdate) {
  Write(folder + "/en.xml", Texts("Title"));
  Write(folder + "/fi.xml", Texts("Otsikko"));
  Configure(100, PlugInEntry() + "<localization language=\"en\">en.xml</localization>"
                                 "<localization language=\"fi\">fi.xml</localization>");
  ImportRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\Tidewell Agent]\n\"Language\"=\"en\"\n");
  Start();
  EXPECT_EQ(Get("@localization:loctext_title"), "Title");
  EXPECT_EQ(Get("@Localization\\MetaData\\Localization:updated"), 1);

  ASSERT_EQ(RunBeside({"@Localization:language_id", "fi"}), 0);
  // The write is taken by the server first and stored by the plug-in later, in this process's
  // event loop, so the registry has to be waited for.
  ASSERT_TRUE(Until([&] { return UserLanguage() == "fi"; }));
  EXPECT_EQ(Get("@localization:loctext_title"), "Title");  // taken up at the next reload only

  peer->SetValue(VariableIdentifier("@LOOM\\Triggers:update"), 1);
  // The marker grows once the reload is complete.
  ASSERT_TRUE(Until([&] { return Get("@Localization\\MetaData\\Localization:updated") == 2; }));
  EXPECT_EQ(Get("@localization:loctext_title"), "Otsikko");

  // A language that could steer a path is refused and not stored.
  ASSERT_EQ(RunBeside({"@Localization:language_id", "../../etc"}), 0);
  ASSERT_TRUE(Until([&] { return Logged({"Localization::SetLanguage, language '../../etc' refused"}); }));
  EXPECT_EQ(UserLanguage(), "fi");
}

// The counterpart of the test above: the path itself names the language variable, so a change of
// it reloads the texts without a trigger.
TEST_F(PlugIn, TextsInAPathNamedByTheLanguageFollowIt) {
  Write(folder + "/lang/en/texts.xml", Texts("Title", "More"));
  Write(folder + "/lang/fi/texts.xml", Texts("Otsikko", QString::fromUtf8("Lis\xc3\xa4\xc3\xa4")));
  // From the folder "lang", the value "../outside" would lead to exactly this file. Its text
  // "Secret" would then show up in the checks at the end.
  Write(folder + "/outside/texts.xml", Texts("Secret", "Secret"));
  Configure(100, PlugInEntry() +
                     "<localization path=\"lang\" fallback=\"en/texts.xml\">{@Localization:language_id}/texts.xml"
                     "</localization>");
  ImportRegistry("[HKEY_CURRENT_USER\\Software\\Norvane\\KEL\\LOOM\\0]\n\"LanguageId\"=\"en\"\n");
  Start();
  EXPECT_EQ(Get("@localization:loctext_more"), "More");
  peer->SetValue(VariableIdentifier("@Localization:language_id"), "fi");
  ASSERT_TRUE(Until([&] { return Get("@localization:loctext_more") == QString::fromUtf8("Lis\xc3\xa4\xc3\xa4"); }));
  EXPECT_EQ(Get("@localization:loctext_title"), "Otsikko");
  EXPECT_TRUE(Until([&] { return UserLanguage() == "fi"; }));

  // "../outside" would name the folder beside; the entry falls back instead.
  peer->SetValue(VariableIdentifier("@Localization:language_id"), "../outside");
  // The refused value makes the entry use its fallback, lang/en/texts.xml, so the English texts
  // return. The stored language remains "fi", the last one that was accepted.
  ASSERT_TRUE(Until([&] { return Get("@localization:loctext_more") == "More"; }));
  EXPECT_EQ(Get("@localization:loctext_title"), "Title");
  EXPECT_EQ(UserLanguage(), "fi");
}

TEST_F(PlugIn, SheetsConstantsAndFormattersArePublished) {
  Write(folder + "/texts.xml", Texts("Title"));
  Write(folder + "/base.qss", "QWidget { background: BASE_COLOR; }");
  Write(folder + "/product.qss", "QLabel { color: TITLE_BAR_COLOR_INACTIVE; }");
  Write(folder + "/product.xml",
        "<StyleCustomization><Constants><Constant name=\"BASE_COLOR\">#204080</Constant></Constants>"
        "</StyleCustomization>");
  Configure(100, PlugInEntry() + "<localization>texts.xml</localization><stylesheet>base.qss</stylesheet>");
  Configure(300, "<stylesheet>product.qss</stylesheet><styleconstants>product.xml</styleconstants>");
  Start();
  const QString common = "/* [file=" + folder + "/base.qss] */\nQWidget { background: #c0c0c0; }\n";
  EXPECT_EQ(Get("@Applications\\100\\0\\Customization:style_sheet"), common);
  // The product repeats the framework's sheet with its own base colour and adds its own rule. No
  // file sets the inactive title colour; #6d788d is derived from the product's #204080.
  EXPECT_EQ(Get("@Applications\\300\\Customization:style_sheet"),
            QString(common).replace("#c0c0c0", "#204080") + "/* [file=" + folder +
                "/product.qss] */\nQLabel { color: #6d788d; }\n");
  EXPECT_EQ(Get("@Customization:stylesheets").toHash().keys().size(), 2);
  EXPECT_EQ(Get("@Applications\\300\\Customization\\StyleConstants:TITLE_BAR_COLOR"), "#204080");
  const std::string dumps = nvtest::PlatRoot() + "/ProgramData/Norvane/Temp/LOOM/StyleSheets/";
  EXPECT_EQ(nvtest::ReadFile(dumps + "100.qss"), "\xef\xbb\xbf" + common.toStdString());
  EXPECT_FALSE(nvtest::ReadFile(dumps + "300.qss").empty());

  // The size formatter answers each reader's own value, on its own thread.
  const VariableIdentifier size("filesize", "Localization\\Formatters");
  // Repeated until the formatter's thread answers. With the units from Texts, 1536 / 1024 gives
  // 1.50 KB, while 100 is below 1024 and stays in bytes.
  ASSERT_TRUE(Until([&] { return peer->GetValue(size, 1536, "").toString() == "1.50 KB"; }));
  EXPECT_EQ(peer->GetValue(size, 100, "").toString(), "100 B");
  // A placeholder with a format follows its variable.
  peer->Reference(VariableIdentifier("@Test:bytes"));
  peer->SetValue(VariableIdentifier("@Test:bytes"), 2048);
  // The text was loaded before the variable had this value, so the wait shows that it is renewed
  // when the variable changes: 2048 / 1024 gives 2.00 KB.
  ASSERT_TRUE(Until([&] { return Get("@localization:loctext_size") == "Size 2.00 KB"; }));
}

}  // namespace
