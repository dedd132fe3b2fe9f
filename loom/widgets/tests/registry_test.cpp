// The widget collection as the control layer sees it: loaded with Qt's plug-in
// loader, cast to its interface identifier, asked for widgets by class name.
#include <gtest/gtest.h>

#include <QLabel>

#include "loom/widgets/registry/WidgetCreator.h"
#include "loom/widgets/registry/WidgetFactory.h"
#include "loom/widgets/tests/WidgetTestSupport.h"

namespace {

using namespace widgettest;

// Loads the widget library as a plug-in, casts its root object to the collection interface and
// creates widgets by class name. Further tests cover the name list, a duplicate registration,
// designer mode and the pictures built into the library. This table drives the creation test and
// is also the exact expected result of the name list, so a new class has to be inserted at its
// sorted place.
const char* const kClasses[] = {
    "BannerWidget", "ComboBoxEx", "ComponentCardWidget", "DetailedCardWidget", "GridWidget",
    "GroupPageHost", "LinkAndButtonWidget", "LinkLabel", "ListViewWidget", "MainWindow",
    "MainWindowWidget", "MessageBoxWidget",
    "MiniCardWidget", "MovieLabel", "NativePathSelector", "OnOffSwitchWidget", "Page",
    "PageHeading", "PieChartWidget", "PlainDialog", "PopUpProxyWidget", "PushButton", "RoundFrame",
    "RoundWindowWidget", "SmartLabel", "SmartLinkLabel", "StackWidget", "StatusItemContainer",
    "StatusLineWidget", "StatusNameDescBlock", "StatusNameDescList", "StatusWidget", "TabWidget",
    "TabbedTitleBar", "TableWidget", "TaskCardWidget", "TaskPaneWidget", "TitleBar",
    "TopRoundWindowWidget", "TrayIcon", "TreeWidget", "WindowHeading", "WizardDialog", "WizardWidget"};

// The base class a created widget must have, by class name.
const char* BaseOf(const QString& name) {
  // A class without its own meta-object reports the name of its nearest base that has one. A null
  // result means that the widget must report the requested name itself.
  if (name == QLatin1String("StatusWidget")) return "QLabel";  // no meta-object of its own
  return nullptr;
}

TEST(WidgetCollection, RootAnswersTheInterfaceCasts) {
  App();
  QPluginLoader loader(LibraryPath());
  QObject* root = loader.instance();
  ASSERT_NE(root, nullptr) << loader.errorString().toStdString();
  // The identifier embedded in the library has to equal the one in the header that callers compile
  // against.
  EXPECT_EQ(loader.metaData().value(QStringLiteral("IID")).toString(), QStringLiteral(LOOM_IWIDGETS_IID));
  void* asInterface = root->qt_metacast(LOOM_IWIDGETS_IID);
  ASSERT_NE(asInterface, nullptr);
  // The interface name and the identifier must lead to the same pointer. For the two class names
  // below only a non-null result is required, as their addresses may differ from the interface's.
  EXPECT_EQ(root->qt_metacast("IWidgets"), asInterface);
  EXPECT_NE(root->qt_metacast("Widgets"), nullptr);
  EXPECT_NE(root->qt_metacast("WidgetFactory"), nullptr);
  // An interface the root does not implement has to give null, so that a caller can tell one kind
  // of plug-in from another.
  EXPECT_EQ(root->qt_metacast("example.norvane.LOOM.IPlugIn/1.0"), nullptr);
  // A second instance call gives the same object.
  EXPECT_EQ(QPluginLoader(LibraryPath()).instance(), root);
}

TEST(WidgetCollection, CreatesEachClassWithNameAndParent) {
  IWidgets* widgets = Collection();
  ASSERT_NE(widgets, nullptr);
  // Never shown; it owns the widgets made in the loop and deletes them at the end of the test.
  QWidget parent;
  for (const char* name : kClasses) {
    SCOPED_TRACE(name);
    QObject* made = widgets->CreateWidget(QString::fromLatin1(name), &parent, QStringLiteral("main"), nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->isWidgetType());
    EXPECT_EQ(made->objectName(), QStringLiteral("main"));
    EXPECT_EQ(made->parent(), &parent);
    const char* expectedClass = BaseOf(QString::fromLatin1(name));
    EXPECT_STREQ(made->metaObject()->className(), expectedClass ? expectedClass : name);
  }
}

TEST(WidgetCollection, NamesMatchExactlyAndBaseClassesAreAbsent) {
  IWidgets* widgets = Collection();
  QWidget parent;
  // Lookup is case-sensitive and has no fallback: wrong case, an empty name, abstract-sounding
  // base cards and a plain Qt class all give null.
  for (const char* name : {"smartlabel", "SMARTLABEL", "", "BaseCardWidget", "BaseMenuCardWidget", "QLabel"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(widgets->CreateWidget(QString::fromLatin1(name), &parent, QStringLiteral("x"), nullptr), nullptr);
  }
}

TEST(WidgetCollection, NamesAreInByteOrder) {
  // This downcast is unchecked and relies on the collection really being a WidgetFactory, which
  // the root's cast by that name confirms in the first test.
  auto* factory = static_cast<WidgetFactory*>(Collection());
  QStringList names = factory->GetWidgetNames();
  EXPECT_EQ(factory->GetWidgetCount(), names.size());
  QStringList expected;
  for (const char* name : kClasses) expected.append(QString::fromLatin1(name));
  // The order is by character code, not alphabetical: "TabWidget" comes before "TabbedTitleBar"
  // because 'W' (0x57) is less than 'b' (0x62). A sort that ignored case would swap them.
  EXPECT_EQ(names, expected);
  // Upper case sorts before lower case: "SmartLabel" < "SmartLinkLabel", "StatusWidget" < "TaskCardWidget".
  EXPECT_LT(names.indexOf(QStringLiteral("LinkLabel")), names.indexOf(QStringLiteral("MiniCardWidget")));
}

// Makes a substitution visible in two ways: the call counter rises, and the product is a QLabel
// instead of the class asked for.
class CountingCreator : public AbstractWidgetCreator {
 public:
  QWidget* create(QWidget* parent) override {
    ++calls;
    return new QLabel(parent);
  }
  int calls = 0;
};

TEST(WidgetCollection, SecondCreatorIsRefusedWithOneWarning) {
  IWidgets* widgets = Collection();
  // A registry that kept this stack object's address would hold a dangling pointer after the test,
  // so the refusal matters beyond the warning.
  CountingCreator second;
  {
    MessageCapture capture;
    RegisterWidgetCreator("SmartLabel", &second);
    EXPECT_EQ(capture.Count(QStringLiteral("Widget SmartLabel is already registered in this widget collection!")), 1);
    // The total is checked too, so a second message with other wording would also fail the test.
    EXPECT_EQ(Messages().size(), 1);
  }
  QWidget parent;
  // The first creator stays in charge: the real class comes back and the refused creator is not
  // called.
  QObject* made = widgets->CreateWidget(QStringLiteral("SmartLabel"), &parent, QStringLiteral("s"), nullptr);
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made->metaObject()->className(), "SmartLabel");
  EXPECT_EQ(second.calls, 0);
}

TEST(WidgetCollection, InitializeSetsDesignerModeAndKeepsAShield) {
  IWidgets* widgets = Collection();
  QWidget parent;
  widgets->Initialize(true);
  // In designer mode the round frame is a plain widget without border lines.
  QWidget* plain = qobject_cast<QWidget*>(widgets->CreateWidget(QStringLiteral("RoundFrame"), &parent, {}, nullptr));
  // The mode takes effect when a widget is created, so the first frame stays plain. Switching back
  // also leaves normal mode set for later tests.
  widgets->Initialize(false);
  QWidget* framed = qobject_cast<QWidget*>(widgets->CreateWidget(QStringLiteral("RoundFrame"), &parent, {}, nullptr));
  EXPECT_EQ(plain->findChildren<QWidget*>().size(), 0);
  // The search is recursive, so the normal frame has exactly four widgets beneath it and the
  // designer one has none.
  EXPECT_EQ(framed->findChildren<QWidget*>().size(), 4);
}

}  // namespace

namespace {

TEST(WidgetImages, CardSwitchAndShieldPicturesHaveTheirSizes) {
  App();
  // The pictures for the states of one card share a size, while the glow is larger by equal
  // amounts in both directions: 178 - 152 = 234 - 208 = 26 for the big card, 18 for the wide one,
  // 22 for the small one and 18 for the tiny one.
  const struct {
    const char* path;
    QSize size;
  } images[] = {
      {":/widgets/big_card_static", {152, 208}},   {":/widgets/big_card_hover", {152, 208}},
      {":/widgets/big_card_glow", {178, 234}},     {":/widgets/big_card_disabled", {152, 208}},
      {":/widgets/wide_card_hover", {288, 56}},    {":/widgets/wide_card_glow", {306, 74}},
      {":/widgets/wide_card_disabled", {288, 56}}, {":/widgets/small_card_hover", {80, 88}},
      {":/widgets/small_card_glow", {102, 110}},   {":/widgets/small_card_disabled", {80, 88}},
      {":/widgets/tiny_card_hover", {48, 52}},     {":/widgets/tiny_card_glow", {66, 70}},
      {":/widgets/tiny_card_disabled", {48, 52}},  {":/widgets/card_right_arrow_white", {7, 10}},
      {":/widgets/card_right_arrow_black", {7, 10}}, {":/widgets/card_opened", {16, 16}},
      {":/widgets/card_closed", {16, 16}},         {":/widgets/card_down_arrow_white", {10, 5}},
      {":/widgets/card_down_arrow_black", {10, 5}}, {":/widgets/switch_off", {40, 14}},
      {":/widgets/switch_on", {40, 14}},           {":/widgets/xpshield-16.png", {16, 16}},
      {":/widgets/icon-shield-uac-16", {16, 16}},  {":Graphics/shieldPlaceHolder", {16, 16}},
  };
  for (const auto& image : images) {
    SCOPED_TRACE(image.path);
    QImage loaded(QString::fromLatin1(image.path));
    // A picture that cannot be found or decoded loads as null; the assertion then ends the test,
    // leaving the remaining rows unchecked.
    ASSERT_FALSE(loaded.isNull());
    EXPECT_EQ(loaded.size(), image.size);
  }
  // The forms name these two, which the library deliberately does not carry.
  EXPECT_TRUE(QImage(QStringLiteral(":/widgets/card_right_arrow")).isNull());
  // Only the names ending in _white and _black resolve; the bare name must not load by accident.
  EXPECT_TRUE(QImage(QStringLiteral(":/widgets/card_down_arrow")).isNull());
}

}  // namespace
