// Placeholders in localized texts: how a brace group is read, and composed
// strings that follow the variables they quote.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QVariantMap>

#include "TestSupport.h"
#include "loom/localization/FileSize.h"
#include "loom/localization/StringConstructor.h"
#include "loom/localization/StringData.h"
#include "loom/varbank/IDataPeer.h"
#include "loom/varbank/IDataPeerFactory.h"

namespace {

// Built on the first call and shared by the tests that follow. The argument count and array are
// static because QCoreApplication keeps referring to them for as long as it exists.
QCoreApplication* App() {
  static int argc = 1;
  static char name[] = "strings_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return app;
}

// Lives at namespace scope because a Qt message handler is a plain function pointer and cannot
// carry the fixture with it.
QStringList g_warnings;
void Capture(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type != QtDebugMsg) g_warnings << text;
}

// Works with two data peers: one stores the composed texts, the other owns the quoted variables
// and reads results, so an update has to pass from one peer to the other.
class Strings : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    g_warnings.clear();
    qInstallMessageHandler(Capture);
    loader = LOOM_DataPeerFactory(false).CreateDataPeer();
    other = LOOM_DataPeerFactory(false).CreateDataPeer();
  }
  void TearDown() override {
    // The peers go while Capture is still installed; passing null afterwards brings back Qt's
    // default handler.
    LOOM_DataPeerFactory(false).DeleteDataPeer(loader);
    LOOM_DataPeerFactory(false).DeleteDataPeer(other);
    qInstallMessageHandler(nullptr);
  }
  // A variable that another component owns and changes.
  void Define(const char* id, const QVariant& value) {
    other->TakeOwnership(VariableIdentifier(id));
    other->SetValue(VariableIdentifier(id), value);
  }
  // Loads a value as the localization loader does.
  QVariant Load(StringConstructor& constructor, const char* id, QVariant value) {
    loader->TakeOwnership(VariableIdentifier(id));
    // Composition rewrites the local value in place, so it has to run before SetValue: what is
    // stored and returned is the composed text, not the one with braces.
    constructor.ProcessValue(VariableIdentifier(id), value);
    loader->SetValue(VariableIdentifier(id), value, NotifySelf);
    return value;
  }
  QString Read(const char* id) { return other->GetValue(VariableIdentifier(id)).toString(); }
  bool Settles(const char* id, const QString& expected) {
    return nvtest::WaitFor([&] {
      // Pending events run before each read, so that an update delivered through the event loop
      // can arrive between two attempts.
      QCoreApplication::processEvents();
      return Read(id) == expected;
    });
  }
  IDataPeer* loader = nullptr;
  IDataPeer* other = nullptr;
};

TEST_F(Strings, BraceGroupsNameAVariableAndAnOptionalFormat) {
  struct Case {
    const char* text;
    const char* variable;
    bool formatted;
  } cases[] = {
      {"{@Pkg\\Sub:changed}", "@Pkg\\Sub:changed", false},
      {"{  @A:b}", "@A:b", false},
      {"{filesize| @A:b}", "@A:b", true},
      {"{@A:b:c}", "@A:b:c", false},  // the last colon separates the name
  };
  for (const Case& c : cases) {
    StringData data(loader, c.text);
    EXPECT_EQ(data.GetVariable().ToString(), c.variable) << c.text;
    // Section -1 is the text after the last colon, so "@A:b:c" must give the name "c".
    EXPECT_EQ(data.GetVariable().GetName(), QString(c.variable).section(':', -1)) << c.text;
    EXPECT_EQ(data.HasFormatter(), c.formatted) << c.text;
  }
  EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('\n').toStdString();
  StringData invalid(loader, "{fmt|nothing}");
  // ToString yields at least "@:", so the empty name is the half that can hold here.
  EXPECT_TRUE(invalid.GetVariable().ToString().isEmpty() || invalid.GetVariable().GetName().isEmpty());
  EXPECT_TRUE(g_warnings.contains("The string \"nothing\" is not a valid variable identifier."));
  EXPECT_TRUE(g_warnings.contains("FormatterFactory::FromFormatName, formatName='fmt' not recognized!"));
}

TEST_F(Strings, ComposedTextsFollowWhatTheyQuote) {
  Define("@Pkg:size", 2048);
  Define("@Pkg:name", "Anna");
  Define(FileSize::PostfixesId().ToString().toUtf8().constData(),
         QVariantMap{{"0", "%1 B"}, {"10", "%1 KB"}});
  StringConstructor constructor(loader);
  // 2048 uses the unit under key "10" and is divided by 1024, hence 2.00.
  EXPECT_EQ(Load(constructor, "@localization:loctext_size", "Size {filesize|@Pkg:size}"), "Size 2.00 KB");
  EXPECT_EQ(Load(constructor, "@localization:loctext_twice", "{@Pkg:name} and {@Pkg:name}"), "Anna and Anna");
  // Groups that quote nothing that exists, or nothing at all, stay as written.
  EXPECT_EQ(Load(constructor, "@localization:loctext_plain", "{no at} {@Pkg:missing}"), "{no at} {@Pkg:missing}");
  QVariantMap map = Load(constructor, "@localization:map",
                         QVariantMap{{"a", "fixed"}, {"b", "Hi {@Pkg:name}"}, {"c", QVariantList{1}}})
                        .toMap();
  // The list under "c" comes back as empty text, while the plain string under "a" passes through.
  EXPECT_EQ(map, (QVariantMap{{"a", "fixed"}, {"b", "Hi Anna"}, {"c", ""}}));
  // A list at the top level is left alone, even where an element holds a valid group.
  EXPECT_EQ(Load(constructor, "@localization:list", QVariantList{"{@Pkg:name}"}), QVariantList{"{@Pkg:name}"});
  EXPECT_EQ(constructor.Count(), 4);

  // The owner makes the change and nothing is loaded again: 3072 / 1024 gives 3.00 once the
  // notification has been handled.
  other->SetValue(VariableIdentifier("@Pkg:size"), 3072);
  EXPECT_TRUE(Settles("@localization:loctext_size", "Size 3.00 KB"));
  other->SetValue(VariableIdentifier("@Pkg:name"), "Ben");
  EXPECT_TRUE(Settles("@localization:loctext_twice", "Ben and Ben"));
  // Only the element that quotes the name is written again.
  ASSERT_TRUE(nvtest::WaitFor([&] {
    // Settles compares string forms, which a map does not have, so this wait looks at the element
    // itself.
    QCoreApplication::processEvents();
    return other->GetValue(VariableIdentifier("@localization:map")).toMap().value("b") == "Hi Ben";
  }));
  EXPECT_EQ(other->GetValue(VariableIdentifier("@localization:map")).toMap().value("a"), "fixed");
  // New units are wording of the formatter: the size text is composed again.
  other->SetValue(FileSize::PostfixesId(), QVariantMap{{"0", "%1 B"}, {"10", "%1 KiB"}});
  EXPECT_TRUE(Settles("@localization:loctext_size", "Size 3.00 KiB"));

  // Once cleared, nothing follows any more.
  constructor.Clear();
  other->SetValue(VariableIdentifier("@Pkg:name"), "Cleo");
  // The absence of an update cannot be waited for, so twenty rounds of events give a leftover one
  // the chance to show before the text is read.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(Read("@localization:loctext_twice"), "Ben and Ben");
}

}  // namespace
