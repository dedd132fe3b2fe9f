// The plain dialog offscreen: its properties as forms and declarations see them,
// the footer buttons, the resize grip, the middle image and the size at each show.
#include <gtest/gtest.h>

#include <QBitmap>
#include <QLabel>
#include <QLayout>
#include <QMetaProperty>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "loom/widgets/pages/StackWidget.h"
#include "loom/widgets/tests/WidgetTestSupport.h"
#include "loom/widgets/windows/BannerWidget.h"
#include "loom/widgets/windows/PlainDialog.h"
#include "loom/widgets/windows/TitleBar.h"

namespace {

using namespace widgettest;

// A dialog that shows and hides at once, so that a test sees the result of each step.
std::unique_ptr<PlainDialog> MakeDialog() {
  auto dialog = std::make_unique<PlainDialog>();
  dialog->SetFadeEffectEnabled(false);
  return dialog;
}

// Gtest's ASSERT macros need a function returning void, and a failure here leaves only this
// helper: the calling test records it and runs on.
void ShowAndWait(QWidget* window) {
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
}

// The buttons are found by object name, so n has to be 1 to 5. For a name that isn't there
// findChild gives null, and the tests dereference the result at once.
QPushButton* ButtonOf(PlainDialog& dialog, int n) {
  return dialog.findChild<QPushButton*>(QStringLiteral("button%1").arg(n));
}

// The position is in the widget's own coordinates. sendEvent delivers straight to the given widget
// before it returns, with no hit test for a child at that point, so the effect can be checked on
// the next line.
void SendMouse(QWidget* widget, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
  QMouseEvent event(type, QPointF(pos), QPointF(widget->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

// Presses at a point of the dialog, moves by the offset with the button held, and releases.
void Drag(QWidget* dialog, QPoint from, QPoint by) {
  // Qt gives the button that caused the event apart from those held after it: a press has the left
  // button in both, a move has no causing button, and a release leaves none held. The release
  // repeats the point of the move, so it adds no distance of its own.
  SendMouse(dialog, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  SendMouse(dialog, QEvent::MouseMove, from + by, Qt::NoButton, Qt::LeftButton);
  SendMouse(dialog, QEvent::MouseButtonRelease, from + by, Qt::LeftButton, Qt::NoButton);
}

TEST(PlainDialog, DeclaresItsPropertiesByNameInOrderWithTheTemplatesValues) {
  App();
  auto dialog = MakeDialog();
  const QStringList expected = {
      "osMode", "backgroundColor", "loc_button1", "loc_button1toolTip", "button1enabled", "button1visible",
      "button1ClickData", "button1AutoDefault", "loc_button2", "loc_button2toolTip", "button2enabled",
      "button2visible", "button2default", "button2ClickData", "button2AutoDefault", "loc_button3",
      "loc_button3toolTip", "button3enabled", "button3visible", "button3ClickData", "button3AutoDefault",
      "loc_button4", "loc_button4toolTip", "button4enabled", "button4visible", "button4ClickData",
      "button4AutoDefault", "loc_button5", "loc_button5toolTip", "button5enabled", "button5visible",
      "button5ClickData", "button5AutoDefault", "dragWidgetName", "minimizeEnabled", "maximizeEnabled",
      "closeEnabled", "windowButtons", "currentPage", "enableMiddleImage", "middleImagePath", "footerVisible",
      "useCustomContentAreaStyle", "innerMarginLeft", "innerMarginTop", "innerMarginRight", "innerMarginBottom",
      "resizeEnabled", "defaultSizeOnShow", "resizeImageMargin"};
  // Starting at propertyOffset skips what the base classes declare. The index follows the order of
  // declaration, so comparing whole lists catches a missing, extra, renamed or moved property.
  const QMetaObject* meta = dialog->metaObject();
  QStringList declared;
  for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
    declared << QString::fromLatin1(meta->property(i).name());
  EXPECT_EQ(declared, expected);

  // QVariant lets flags, margins and strings share one table of expected values.
  struct Initial {
    const char* name;
    QVariant value;
  };
  const Initial initial[] = {
      {"button1enabled", true},       {"button2enabled", true},        {"button3enabled", false},
      {"button4enabled", false},      {"button5enabled", false},       {"button2default", false},
      {"button1AutoDefault", true},   {"button4AutoDefault", true},    {"dragWidgetName", "titleBar"},
      {"minimizeEnabled", true},      {"maximizeEnabled", false},      {"closeEnabled", true},
      {"currentPage", QString()},     {"enableMiddleImage", false},    {"middleImagePath", QString()},
      {"footerVisible", true},        {"useCustomContentAreaStyle", false}, {"innerMarginLeft", 16},
      {"innerMarginTop", 16},         {"innerMarginRight", 16},        {"innerMarginBottom", 0},
      {"resizeEnabled", false},       {"defaultSizeOnShow", false},    {"resizeImageMargin", 0},
      {"loc_button1", QString()},     {"button1visible", false},  // hidden with the dialog
  };
  for (const Initial& i : initial) EXPECT_EQ(dialog->property(i.name), i.value) << i.name;
  // These two are compared as ints, so the check does not depend on which type the variant
  // carries.
  EXPECT_EQ(dialog->property("osMode").toInt(), int(CommonTypes::Native));
  EXPECT_EQ(dialog->property("windowButtons").toInt(), 7);
  EXPECT_EQ(dialog->objectName(), QStringLiteral("plainDialogTemplate"));
  EXPECT_EQ(dialog->size(), QSize(710, 495));
  EXPECT_EQ(ButtonOf(*dialog, 2)->accessibleName(), QStringLiteral("Back"));

  // Writes reach the template's children; one inner margin keeps the other three.
  auto* titleBar = dialog->findChild<TitleBar*>(QStringLiteral("titleBar"));
  ASSERT_NE(titleBar, nullptr);
  EXPECT_EQ(titleBar->GetTitle(), QStringLiteral("Plain Dialog"));
  EXPECT_FALSE(titleBar->HasBanner());
  dialog->setProperty("innerMarginBottom", 5);
  EXPECT_EQ(dialog->findChild<QWidget*>(QStringLiteral("background"))->layout()->contentsMargins(),
            QMargins(16, 16, 16, 5));
  dialog->setProperty("loc_button3", QStringLiteral("Help"));
  dialog->setProperty("loc_button3toolTip", QStringLiteral("Opens the help"));
  EXPECT_EQ(ButtonOf(*dialog, 3)->text(), QStringLiteral("Help"));
  EXPECT_EQ(ButtonOf(*dialog, 3)->toolTip(), QStringLiteral("Opens the help"));
  dialog->setProperty("osMode", int(CommonTypes::Mac));
  EXPECT_EQ(titleBar->GetOperatingSystemMode(), CommonTypes::Mac);
  dialog->setProperty("footerVisible", false);
  // isHidden is used because the dialog has not been shown yet: isVisible would be false for every
  // child here, even with footerVisible left at true.
  EXPECT_TRUE(dialog->findChild<QWidget*>(QStringLiteral("footer"))->isHidden());
  dialog->setWindowTitle(QStringLiteral("Restore"));
  EXPECT_EQ(titleBar->GetTitle(), QStringLiteral("Restore"));

  auto* stack = dialog->findChild<StackWidget*>(QStringLiteral("stackedWidget"));
  ASSERT_NE(stack, nullptr);
  // The custom style empties the stack's styleName, and turning it off puts "contentArea" back.
  // The flag is read back after each step, so property and style are seen to change together.
  dialog->SetUseCustomContentAreaStyle(true);
  EXPECT_EQ(stack->property("styleName").toString(), QString());
  EXPECT_TRUE(dialog->property("useCustomContentAreaStyle").toBool());
  dialog->SetUseCustomContentAreaStyle(false);
  EXPECT_EQ(stack->property("styleName").toString(), QStringLiteral("contentArea"));
  EXPECT_FALSE(dialog->property("useCustomContentAreaStyle").toBool());
}

TEST(PlainDialog, ShowsOnlyTheFirstButtonUntilToldAndSendsEachButtonsClickData) {
  App();
  auto dialog = MakeDialog();
  ShowAndWait(dialog.get());
  // The visible properties report what is really on screen, button1visible being false before the
  // show, so this loop has to come after it. The temporary string behind qPrintable lives until
  // the whole expression ends, long enough for the property call.
  for (int n = 1; n <= 5; ++n)
    EXPECT_EQ(dialog->property(qPrintable(QStringLiteral("button%1visible").arg(n))).toBool(), n == 1) << n;
  dialog->setProperty("button2visible", true);
  EXPECT_TRUE(ButtonOf(*dialog, 2)->isVisible());
  EXPECT_TRUE(ButtonOf(*dialog, 2)->isEnabled());
  // Showing a button does not enable it: button 2 starts enabled and button 3 disabled, and each
  // keeps that state when it appears.
  dialog->setProperty("button3visible", true);
  EXPECT_TRUE(ButtonOf(*dialog, 3)->isVisible());
  EXPECT_FALSE(ButtonOf(*dialog, 3)->isEnabled());
  // Calling by name works only while the method is a slot or invokable, and invokeMethod returns
  // false otherwise. On the dialog's own thread the call is direct, so the property can be read
  // right after it.
  ASSERT_TRUE(QMetaObject::invokeMethod(dialog.get(), "SetButton3Enabled", Q_ARG(bool, true)));
  EXPECT_TRUE(dialog->property("button3enabled").toBool());

  dialog->setProperty("button3ClickData", QStringLiteral("help"));
  dialog->setProperty("button1ClickData", QStringLiteral("ok"));
  // Both spies exist before the first click, and button 3 is enabled by now, since click() does
  // nothing on a disabled button. One entry in each spy shows that neither click reached the other
  // button's signal.
  QSignalSpy third(dialog.get(), &PlainDialog::clicked_button3);
  QSignalSpy first(dialog.get(), &PlainDialog::clicked_button1);
  ButtonOf(*dialog, 3)->click();
  ButtonOf(*dialog, 1)->click();
  ASSERT_EQ(third.size(), 1);
  EXPECT_EQ(third.at(0).at(0).toString(), QStringLiteral("help"));
  ASSERT_EQ(first.size(), 1);
  EXPECT_EQ(first.at(0).at(0).toString(), QStringLiteral("ok"));

  dialog->SetButton2Default(true);
  EXPECT_TRUE(dialog->property("button2default").toBool());
  EXPECT_TRUE(ButtonOf(*dialog, 2)->isDefault());
}

TEST(PlainDialog, MiddleImageHidesTheLeftButtonsAndGivesThemBack) {
  App();
  auto dialog = MakeDialog();
  ShowAndWait(dialog.get());
  // Button 4 is shown and button 5 left hidden, so that the end of the test can tell restoring
  // each button's own state from simply showing both.
  dialog->setProperty("button4visible", true);
  dialog->setProperty("middleImagePath", QStringLiteral(":/widgets/xpshield-16.png"));
  EXPECT_EQ(dialog->findChild<BannerWidget*>(QStringLiteral("footer"))->middleImagePath(),
            QStringLiteral(":/widgets/xpshield-16.png"));
  dialog->setProperty("enableMiddleImage", true);
  EXPECT_FALSE(ButtonOf(*dialog, 4)->isVisible());
  EXPECT_FALSE(ButtonOf(*dialog, 5)->isVisible());
  dialog->setProperty("enableMiddleImage", false);
  // Only button 4 returns. Button 5 was hidden before the image came, so it must stay hidden after
  // it goes.
  EXPECT_TRUE(ButtonOf(*dialog, 4)->isVisible());
  EXPECT_FALSE(ButtonOf(*dialog, 5)->isVisible());
}

TEST(PlainDialog, TheGripResizesOnlyWhileResizingIsEnabled) {
  App();
  auto dialog = MakeDialog();
  ShowAndWait(dialog.get());
  QWidget* grip = dialog->ResizeHandle();
  ASSERT_NE(grip, nullptr);
  EXPECT_EQ(grip->objectName(), QStringLiteral("resizeHandle"));
  EXPECT_EQ(grip->size(), QSize(10, 10));
  EXPECT_FALSE(grip->isVisible());
  // QRect's right() is left + width - 1, hence 13 and not 12: in a dialog of 710 by 495 the grip's
  // last pixel is (697, 482) and its centre (692, 477).
  const QSize before = dialog->size();
  // The grip sits in the corner inside the margins: right edge at width - 12 - 1.
  EXPECT_EQ(grip->geometry().bottomRight(), QPoint(before.width() - 13, before.height() - 13));
  // The events go to the dialog and not to the grip, at the grip's place in it. With resizing off,
  // the same drag that works below must leave the size alone.
  Drag(dialog.get(), grip->geometry().center(), QPoint(30, 20));
  EXPECT_EQ(dialog->size(), before);

  dialog->setProperty("resizeEnabled", true);
  EXPECT_TRUE(grip->isVisible());
  // The size grows by exactly the distance dragged, 30 and 20.
  Drag(dialog.get(), grip->geometry().center(), QPoint(30, 20));
  EXPECT_EQ(dialog->size(), before + QSize(30, 20));
  // A press elsewhere does not resize.
  Drag(dialog.get(), QPoint(200, 200), QPoint(30, 20));
  EXPECT_EQ(dialog->size(), before + QSize(30, 20));

  // The margin takes effect at the next resize: 4 + 12 pixels from the right edge.
  dialog->setProperty("resizeImageMargin", 4);
  dialog->resize(600, 400);
  // At 600 by 400 the grip ends at 584 and 384. The dialog's actual size is read back because
  // resize() is bounded by the minimum size.
  EXPECT_EQ(grip->geometry().right() + 1, dialog->width() - 16);
  EXPECT_EQ(grip->geometry().bottom() + 1, dialog->height() - 16);
}

TEST(PlainDialog, DefaultSizeOnShowBringsBackTheFirstShowsSize) {
  App();
  auto dialog = MakeDialog();
  dialog->setProperty("resizeEnabled", true);
  ShowAndWait(dialog.get());
  const QSize first = dialog->size();
  dialog->resize(800, 600);
  dialog->hide();
  dialog->show();
  EXPECT_EQ(dialog->size(), QSize(800, 600));  // kept without the setting
  // The setting is turned on while the dialog is 800 by 600, yet the next show gives the first
  // show's size. That size must therefore be recorded at the first show even with the setting off.
  dialog->setProperty("defaultSizeOnShow", true);
  dialog->hide();
  dialog->show();
  EXPECT_EQ(dialog->size(), first);
}

// Without a shadow the window keeps a plain mask, which must follow every resize.
TEST(PlainDialog, ThePlainShapeFollowsResizes) {
  App();
  auto dialog = MakeDialog();
  dialog->SetWinShadowEnabled(false);
  dialog->setProperty("resizeEnabled", true);
  ShowAndWait(dialog.get());
  // The second size is what catches a mask kept from the first. The shape lies 12 pixels inside
  // each edge, so 500 by 400 gives 476 by 376 and 640 by 480 gives 616 by 456.
  for (const QSize size : {QSize(500, 400), QSize(640, 480)}) {
    dialog->resize(size);
    dialog->grab();  // a paint renders the mask
    EXPECT_EQ(dialog->mask().boundingRect(), QRect(12, 12, size.width() - 24, size.height() - 24)) << size.width();
  }
}

TEST(PlainDialog, PageChangesSignalIndexNameAndTitleOnceEach) {
  App();
  auto dialog = MakeDialog();
  // The pages take the indexes 0, 1 and 2. Object name and window title differ in case, so the
  // name signal and the title signal can be told apart below.
  for (const char* name : {"a", "b", "c"}) {
    auto* page = new QLabel(QString::fromLatin1(name));
    page->setObjectName(QString::fromLatin1(name));
    page->setWindowTitle(QString::fromLatin1(name).toUpper());
    dialog->AddPage(page);
  }
  // One list shared by all three handlers records the order across the signals, which separate
  // spies would not show. It is connected after the pages are added, so adding them leaves no
  // entries.
  QStringList order;
  QObject::connect(dialog.get(), qOverload<int>(&PlainDialog::CurrentPageChanged),
                   [&](int i) { order << QStringLiteral("index %1").arg(i); });
  QObject::connect(dialog.get(), qOverload<const QString&>(&PlainDialog::CurrentPageChanged),
                   [&](const QString& n) { order << QStringLiteral("name ") + n; });
  QObject::connect(dialog.get(), &PlainDialog::CurrentPageTitleChanged,
                   [&](const QString& t) { order << QStringLiteral("title ") + t; });
  dialog->setProperty("currentPage", QStringLiteral("c"));
  dialog->SetCurrentPage(2);  // already current: nothing
  // Three entries after two calls show that selecting the current page again emits nothing, and
  // that the index comes first, then the name, then the title.
  EXPECT_EQ(order, (QStringList{"index 2", "name c", "title C"}));
  EXPECT_EQ(dialog->property("currentPage").toString(), QStringLiteral("c"));
  order.clear();
  // With three pages, index 7 has no widget to take a name or title from, but the index signal
  // still carries the 7 as given.
  dialog->SetCurrentPage(7);  // no such page: the index alone
  EXPECT_EQ(order, QStringList{"index 7"});
}

}  // namespace
