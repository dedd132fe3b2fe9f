// The main window offscreen: its properties by name, pages and tabs, the footer
// buttons, returning to the first page on hiding, the page area's border and the
// round status picture cut free of the body.
#include <gtest/gtest.h>

#include <QBitmap>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>

#include "loom/widgets/pages/StackWidget.h"
#include "loom/widgets/status/StatusWidget.h"
#include "loom/widgets/tests/WidgetTestSupport.h"
#include "loom/widgets/windows/BannerWidget.h"
#include "loom/widgets/windows/MainWindow.h"
#include "loom/widgets/windows/Shapers.h"
#include "loom/widgets/windows/TitleBar.h"

namespace {

using namespace widgettest;

// Drives a MainWindow through its properties, page slots and footer buttons, then reads the effect
// from child widgets found by object name, from signals or from a grabbed picture. App() runs
// before the first widget of each test, because Qt needs an application object by then.
// AddNamedPage() hands the window a label whose object name and window title come back in the page
// signals. PageAreaMargins() reads the margins that the status picture and the content border both
// change, so several tests use it to see which of the two is in force.
QLabel* AddNamedPage(MainWindow* window, const char* name, const char* title) {
  auto* page = new QLabel(QString::fromLatin1(name));
  page->setObjectName(QString::fromLatin1(name));
  page->setWindowTitle(QString::fromLatin1(title));
  window->AddPage(page);
  return page;
}

// The layout is used without a null check, so it must keep the object name backgroundLayout. The
// left margin is the telling one: 112 with the status picture, 16 without it, and 0 when the
// border is off as well.
QMargins PageAreaMargins(MainWindow* window) {
  return window->findChild<QLayout*>(QStringLiteral("backgroundLayout"))->contentsMargins();
}

TEST(MainWindow, DeclaresItsPropertiesInOrderWithTheirFirstValues) {
  App();
  MainWindow window;
  // The order counts as much as the names: the list is compared with the meta-object's properties
  // position by position, so a property added to MainWindow must be entered here at its declared
  // place.
  const QStringList expected = {
      "statusBlobUsed", "currentIndex", "currentPage", "osMode", "pixmap", "statusImage", "backgroundColor",
      "backgroundImagePath", "backgroundAlignment", "bannerBackgroundColor", "bannerBackgroundImagePath",
      "bannerBackgroundAlignment", "productIdentifierImagePath", "productIdentifierAlignment", "logoImagePath",
      "logoAlignment", "nvBrandImagePath", "nvBrandAlignment", "loc_button1", "loc_button1toolTip",
      "button1visible", "button1ClickData", "button1enabled", "loc_button2", "loc_button2toolTip",
      "button2visible", "button2ClickData", "button2enabled", "loc_button3", "loc_button3toolTip",
      "button3visible", "button3ClickData", "button3enabled", "loc_button4", "loc_button4toolTip",
      "button4visible", "button4ClickData", "button4enabled", "button1default", "button2default",
      "button3default", "button4default", "minimizeEnabled", "maximizeEnabled", "closeEnabled", "statusImageX",
      "statusImageY", "statusImageYMapTo", "dragWidgetName", "useTabBar", "loc_TabTitles", "clickData",
      "revertWhenClosed", "showContentBorder", "windowButtons"};
  // The static meta-object describes the class itself; starting at propertyOffset() skips what
  // QWidget and the other base classes declare, leaving MainWindow's own properties.
  const QMetaObject* meta = &MainWindow::staticMetaObject;
  QStringList declared;
  for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
    declared << QString::fromLatin1(meta->property(i).name());
  // The count is checked apart from the list, so an added or dropped property shows as a plain
  // number before the long list comparison.
  EXPECT_EQ(declared.size(), 55);
  EXPECT_EQ(declared, expected);

  // First values of a window on which nothing has been set yet. This loop must stay ahead of the
  // setProperty() calls at the end of the test, which change some of the same properties.
  const struct {
    const char* name;
    QVariant value;
  } initial[] = {
      {"statusBlobUsed", true},
      {"currentIndex", -1},
      {"currentPage", QString()},
      {"nvBrandImagePath", QStringLiteral(":/company/enabled_by_norvane.png")},
      {"nvBrandAlignment", QStringLiteral("left center")},
      {"loc_button1", QString()},
      {"loc_button4toolTip", QString()},
      {"button1ClickData", QString()},
      {"button1enabled", true},
      {"button4enabled", true},
      {"button1default", false},
      {"button2default", false},
      {"minimizeEnabled", true},
      {"maximizeEnabled", false},
      {"closeEnabled", true},
      {"statusImageX", 0},
      {"statusImageY", 27},
      {"statusImageYMapTo", QStringLiteral("background")},
      {"dragWidgetName", QStringLiteral("tabbedTitleBar")},
      {"useTabBar", false},
      {"loc_TabTitles", QStringList()},
      {"clickData", QStringList()},
      {"revertWhenClosed", false},
      {"showContentBorder", true},
  };
  for (const auto& row : initial) EXPECT_EQ(window.property(row.name), row.value) << row.name;
  // The two enum-typed properties are read through toInt() and compared as numbers, which is why
  // they stand outside the table.
  EXPECT_EQ(window.property("osMode").toInt(), int(CommonTypes::Native));
  EXPECT_EQ(window.property("windowButtons").toInt(), 7);

  // The template itself.
  EXPECT_EQ(window.objectName(), QStringLiteral("MainWindowTemplate"));
  EXPECT_EQ(window.minimumSize(), QSize(450, 350));
  EXPECT_TRUE(window.GetWinShadowEnabled());
  EXPECT_EQ(window.marginLeft(), 32);
  // The left margin is 112 because statusBlobUsed starts out true and the pages have to leave room
  // for the picture.
  EXPECT_EQ(PageAreaMargins(&window), QMargins(112, 16, 16, 16));
  StackWidget* stack = window.GetStack();
  EXPECT_EQ(stack->objectName(), QStringLiteral("stackedWidget"));
  // The same style name is cleared when showContentBorder goes false and put back when it goes
  // true again.
  EXPECT_EQ(stack->property("styleName").toString(), QStringLiteral("pageFrame"));
  EXPECT_EQ(stack->property("internalName").toString(), QStringLiteral("mainWindowPageFrame"));
  EXPECT_EQ(stack->focusPolicy(), Qt::NoFocus);
  auto* footer = window.findChild<BannerWidget*>(QStringLiteral("footer"));
  ASSERT_NE(footer, nullptr);
  EXPECT_EQ(footer->maximumHeight(), 40);
  EXPECT_EQ(footer->property("styleName").toString(), QStringLiteral("footer"));
  auto* button2 = window.findChild<QPushButton*>(QStringLiteral("button2"));
  ASSERT_NE(button2, nullptr);
  // The button has no text yet, so the accessible name and description are what a screen reader
  // has to go by.
  EXPECT_EQ(button2->accessibleName(), QStringLiteral("Back"));
  EXPECT_EQ(button2->accessibleDescription(), QStringLiteral("Back"));
  EXPECT_TRUE(button2->autoDefault());
  EXPECT_TRUE(button2->text().isEmpty());

  // Forwarded both ways.
  window.setProperty("loc_button3", QStringLiteral("Next"));
  EXPECT_EQ(window.findChild<QPushButton*>(QStringLiteral("button3"))->text(), QStringLiteral("Next"));
  window.setProperty("logoImagePath", QStringLiteral(":/none.png"));
  EXPECT_EQ(window.GetTabbedTitleBar()->GetLogoImagePath(), QStringLiteral(":/none.png"));
  // The flag goes in as a plain int, which the property system converts to the enum type, and is
  // read back from the title bar rather than from the window.
  window.setProperty("windowButtons", int(CommonTypes::CloseButton));
  EXPECT_EQ(int(window.GetTabbedTitleBar()->GetWindowButtons()), int(CommonTypes::CloseButton));
  window.setWindowTitle(QStringLiteral("Backup"));
  EXPECT_EQ(window.GetTabbedTitleBar()->GetTitle(), QStringLiteral("Backup"));
}

// A page chosen before the window shows is simply there when it shows: no fade of a
// picture taken of the window before it was laid out, stretched over the page.
TEST(MainWindow, APageChosenBeforeShowingShowsWithoutAFade) {
  App();
  MainWindow window;
  // This turns off the window's own fade only. The stack's cross-fade is separate and still runs,
  // as the last two checks of this test show.
  window.SetFadeEffectEnabled(false);
  for (const char* name : {"home", "backup"}) {
    auto* page = new QLabel(QString::fromLatin1(name));
    page->setObjectName(QString::fromLatin1(name));
    window.AddPage(page);
  }
  window.SetCurrentPage(QStringLiteral("backup"));
  window.show();
  // The later change counts as one on screen only once the window is exposed, so the test stops
  // here if that does not happen.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto* stack = window.findChild<StackWidget*>(QStringLiteral("stackedWidget"));
  ASSERT_NE(stack, nullptr);
  EXPECT_EQ(stack->currentWidget()->objectName(), QStringLiteral("backup"));
  EXPECT_FALSE(stack->fader()->isVisible());
  // A change on screen still fades, from the picture the window shows.
  window.SetCurrentPage(QStringLiteral("home"));
  ASSERT_TRUE(stack->fader()->isVisible());
  // The picture covers the stack's contents rectangle, without its frame. One taken before the
  // layout ran would have another size and be stretched.
  EXPECT_EQ(stack->fader()->Snapshot().size(), stack->contentsRect().size());
}

// The visible properties answer whether a button is really on screen, not whether it was asked to
// be shown. All four therefore read false while the window is hidden, even for the two buttons
// that appear with it.
TEST(MainWindow, ButtonsReadTheirRealVisibilityAndSendTheirClickData) {
  App();
  MainWindow window;
  window.SetFadeEffectEnabled(false);
  for (const char* name : {"button1visible", "button2visible", "button3visible", "button4visible"})
    EXPECT_FALSE(window.property(name).toBool()) << name;  // the window is hidden yet
  window.show();
  EXPECT_TRUE(window.property("button1visible").toBool());
  EXPECT_TRUE(window.property("button2visible").toBool());
  EXPECT_FALSE(window.property("button3visible").toBool());
  // Button 3 and button 4 do not come up by themselves; writing true on a window already shown
  // brings the button up at once.
  window.setProperty("button4visible", true);
  EXPECT_TRUE(window.property("button4visible").toBool());

  window.setProperty("button2ClickData", QStringLiteral("back"));
  window.setProperty("button4ClickData", QStringLiteral("details"));
  // The spies are attached before the clicks, since a QSignalSpy records only what is emitted
  // after it is made. Each click must give one signal whose first argument is that button's click
  // data.
  QSignalSpy second(&window, &MainWindow::clicked_button2);
  QSignalSpy fourth(&window, &MainWindow::clicked_button4);
  window.findChild<QPushButton*>(QStringLiteral("button2"))->click();
  window.findChild<QPushButton*>(QStringLiteral("button4"))->click();
  ASSERT_EQ(second.size(), 1);
  EXPECT_EQ(second.at(0).at(0).toString(), QStringLiteral("back"));
  ASSERT_EQ(fourth.size(), 1);
  EXPECT_EQ(fourth.at(0).at(0).toString(), QStringLiteral("details"));

  window.setProperty("button3enabled", false);
  EXPECT_FALSE(window.findChild<QPushButton*>(QStringLiteral("button3"))->isEnabled());
  window.setProperty("button1default", true);
  EXPECT_TRUE(window.findChild<QPushButton*>(QStringLiteral("button1"))->isDefault());
}

TEST(MainWindow, PageSignalsComeOnceAndOnlyForPagesThatExist) {
  App();
  MainWindow window;
  AddNamedPage(&window, "a", "A");
  AddNamedPage(&window, "b", "B");
  AddNamedPage(&window, "c", "C");
  // One list collects all three signals, because their order relative to each other is what is
  // tested and separate spies could not show it. It is connected after the pages are added, so
  // nothing emitted by adding them gets in.
  QStringList order;
  QObject::connect(&window, qOverload<int>(&MainWindow::CurrentPageChanged),
                   [&](int i) { order << QStringLiteral("index %1").arg(i); });
  QObject::connect(&window, qOverload<const QString&>(&MainWindow::CurrentPageChanged),
                   [&](const QString& n) { order << QStringLiteral("name ") + n; });
  QObject::connect(&window, &MainWindow::CurrentPageTitleChanged,
                   [&](const QString& t) { order << QStringLiteral("title ") + t; });
  // The second call names the page already current and must add nothing: the list holds one index,
  // one name and one title, not two of each.
  window.SetCurrentPage(2);
  window.SetCurrentPage(2);
  EXPECT_EQ(order, (QStringList{"index 2", "name c", "title C"}));
  EXPECT_EQ(window.property("currentPage").toString(), QStringLiteral("c"));
  order.clear();
  // Three pages give the indexes 0 to 2. For 7 the index signal still carries the number asked
  // for, but no name or title follows and the current page stays 2.
  window.SetCurrentPage(7);
  EXPECT_EQ(order, QStringList{"index 7"});
  EXPECT_EQ(window.GetCurrentPage(), 2);
  order.clear();
  // Writing a name to the property goes the same way as the slot: "a" is found at index 0 and the
  // three signals follow in their usual order.
  window.setProperty("currentPage", QStringLiteral("a"));
  EXPECT_EQ(order, (QStringList{"index 0", "name a", "title A"}));
}

TEST(MainWindow, TabsSelectPagesAndFollowPageChangesFromElsewhere) {
  App();
  MainWindow window;
  AddNamedPage(&window, "A", "First");
  AddNamedPage(&window, "B", "Second");
  AddNamedPage(&window, "C", "Third");
  // Entry i of clickData is the object name of the page that tab i selects, so tab 1 leads to page
  // B although it reads "Backup". The number of tabs follows these lists, not the three pages.
  window.setProperty("clickData", QStringList{"A", "B"});
  window.setProperty("loc_TabTitles", QStringList{"Home", "Backup"});
  window.setProperty("useTabBar", true);
  QTabBar* tabs = window.GetTabbedTitleBar()->GetTabBar();
  ASSERT_EQ(tabs->count(), 2);
  tabs->setCurrentIndex(1);  // what a click does
  EXPECT_EQ(window.GetCurrentPageName(), QStringLiteral("B"));
  EXPECT_EQ(tabs->currentIndex(), 1);
  window.SetCurrentPage(QStringLiteral("A"));  // a declaration or a button
  EXPECT_EQ(tabs->currentIndex(), 0);
  window.SetCurrentPage(2);  // a page no tab names leaves the strip alone
  EXPECT_EQ(tabs->currentIndex(), 0);
}

TEST(MainWindow, HidingWithRevertWhenClosedReturnsToTheFirstPage) {
  App();
  // Both cases hide the window while page 2 is current. With the property on, the window goes back
  // to page 0 and announces it once; with it off, page 2 stays and nothing is emitted.
  const struct {
    bool revert;
    int afterHide;
  } cases[] = {{true, 0}, {false, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.revert);
    MainWindow window;
    window.SetFadeEffectEnabled(false);
    for (const char* name : {"p0", "p1", "p2"}) AddNamedPage(&window, name, name);
    window.setProperty("revertWhenClosed", c.revert);
    window.show();
    window.SetCurrentPage(2);
    // The spy is made after the move to page 2, so that move is not counted and only a change
    // caused by hiding can show up.
    QSignalSpy names(&window, qOverload<const QString&>(&MainWindow::CurrentPageChanged));
    window.hide();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.GetCurrentPage(), c.afterHide);
    EXPECT_EQ(names.size(), c.revert ? 1 : 0);
  }
}

// Two windows with different left margins, 112 and 16, are switched in turn, so that values
// remembered in one place for both would come back in the wrong window.
TEST(MainWindow, ContentBorderIsRememberedPerWindow) {
  App();
  MainWindow withBlob;
  MainWindow withoutBlob;
  withoutBlob.setProperty("statusBlobUsed", false);
  EXPECT_EQ(PageAreaMargins(&withoutBlob).left(), 16);

  // True without an earlier false changes nothing.
  withBlob.GetStack()->setProperty("styleName", QStringLiteral("custom"));
  withBlob.setProperty("showContentBorder", true);
  EXPECT_EQ(withBlob.GetStack()->property("styleName").toString(), QStringLiteral("custom"));
  withBlob.GetStack()->setProperty("styleName", QStringLiteral("pageFrame"));

  // Turning the border off clears all four margins and the style name, and the window keeps the
  // old values for later.
  withBlob.setProperty("showContentBorder", false);
  EXPECT_EQ(PageAreaMargins(&withBlob), QMargins(0, 0, 0, 0));
  EXPECT_EQ(withBlob.GetStack()->property("styleName").toString(), QString());
  // This comes between the first window's off and on. Were the memory shared, the first window
  // would now get back a left margin of 16 instead of 112.
  withoutBlob.setProperty("showContentBorder", false);  // a second window remembers its own 16
  withBlob.setProperty("showContentBorder", true);
  EXPECT_EQ(PageAreaMargins(&withBlob), QMargins(112, 16, 16, 16));
  EXPECT_EQ(withBlob.GetStack()->property("styleName").toString(), QStringLiteral("pageFrame"));
  withoutBlob.setProperty("showContentBorder", true);
  EXPECT_EQ(PageAreaMargins(&withoutBlob), QMargins(16, 16, 16, 16));

  // Without the border and without the picture the pages reach the window's edge.
  withoutBlob.setProperty("showContentBorder", false);
  withoutBlob.setProperty("statusBlobUsed", false);
  EXPECT_EQ(PageAreaMargins(&withoutBlob).left(), 0);
  // With the border still off, the picture alone decides the left margin: 112 when it is used, 0
  // when it is not.
  withoutBlob.setProperty("statusBlobUsed", true);
  EXPECT_EQ(PageAreaMargins(&withoutBlob).left(), 112);
}

// ---- the status picture -----------------------------------------------------------------------

// Points on a horizontal line through the picture's centre, at a distance from it.
QPoint RightOf(const QRect& blob, int distance) { return QPoint(blob.center().x() + distance, blob.center().y()); }

// Distances are counted from the centre of a 128-pixel picture. For an even width QRect::center()
// lies 63 pixels from the left edge, so distance 64 is the picture's last column and 65 the first
// pixel of the ring.
TEST(MainWindow, StatusPictureStandsFreeOfTheBodyInATransparentRing) {
  App();
  MainWindow window;
  window.SetFadeEffectEnabled(false);
  // Connected before show(), so the single emission that showing causes is caught.
  QSignalSpy shown(&window, &MainWindowWidget::shown);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(shown.size(), 1);
  window.repaint();
  QCoreApplication::processEvents();
  const QRect blob = window.GetStatusWidget()->geometry();
  ASSERT_EQ(blob.size(), QSize(128, 128));
  // The picture is placed against the page area's banner.
  EXPECT_EQ(blob.y(), window.findChild<QWidget*>(QStringLiteral("background"))->y() + 27);

  // On screen, with the shadow: inside the picture and beyond the ring the body is
  // opaque; in the 6-pixel ring nothing of the body shows, only the translucent shadow.
  const QImage shot = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const QColor body = shot.pixelColor(RightOf(blob, 80));
  EXPECT_EQ(body.alpha(), 255);
  EXPECT_EQ(qAlpha(shot.pixel(RightOf(blob, 50))), 255);
  // The ring covers the distances 65 to 70. QColor::rgb() leaves the alpha out, so the second
  // check compares colour alone: a body painted there half transparent would pass the first check
  // but not this one.
  for (int d = 65; d <= 70; ++d) {
    const QColor ring = shot.pixelColor(RightOf(blob, d));
    EXPECT_LT(ring.alpha(), 255) << d;
    EXPECT_NE(ring.rgb(), body.rgb()) << d;
  }

  // Without the shadow the shape masks the window: the ring lies outside it.
  window.SetWinShadowEnabled(false);
  window.setProperty("statusBlobUsed", true);
  window.repaint();
  // The picture's place is read again after the shadow is turned off, so the points are measured
  // from where it stands now.
  const QRect plainBlob = window.GetStatusWidget()->geometry();
  const QRegion mask = window.mask();
  EXPECT_TRUE(mask.contains(RightOf(plainBlob, 0)));
  EXPECT_TRUE(mask.contains(RightOf(plainBlob, 62)));
  // The loop ends at 69, one short of the ring measured in the picture, and the next check starts
  // at 72, which leaves the pixels at the mask's outer edge untested.
  for (int d = 65; d <= 69; ++d) EXPECT_FALSE(mask.contains(RightOf(plainBlob, d))) << d;
  EXPECT_TRUE(mask.contains(RightOf(plainBlob, 72)));

  // Without the picture: no picture, no cut, and the pages move left.
  window.setProperty("statusBlobUsed", false);
  window.repaint();
  EXPECT_EQ(window.GetStatusWidget()->geometry(), QRect(0, 0, 0, 0));
  // The points still refer to the old place, since the picture's own geometry is now empty.
  // Distance 67 lay in the cut before and must be part of the window again.
  EXPECT_TRUE(window.mask().contains(RightOf(plainBlob, 67)));
  EXPECT_EQ(PageAreaMargins(&window).left(), 16);
}

}  // namespace
