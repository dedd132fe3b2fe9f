// Cards: press, drag and release; keys; the shared glow frame; shading; menus.
#include <gtest/gtest.h>

#include <QAction>
#include <QHoverEvent>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "loom/widgets/cards/ComponentCardWidget.h"
#include "loom/widgets/cards/DetailedCardWidget.h"
#include "loom/widgets/cards/MiniCardWidget.h"
#include "loom/widgets/cards/TaskCardWidget.h"
#include "loom/widgets/labels/SmartLabel.h"
#include "loom/widgets/tests/WidgetTestSupport.h"

namespace {

using namespace widgettest;

// Drives card widgets with synthetic mouse, key and hover events and checks the signals, child
// widgets, painted pixels and menus that follow. The fixture gives each test a fresh 600 by 400
// window, and most cards are placed in it as children and shown along with it. Hover sends its
// event straight to a card, and Glows then finds the frame that the card lit under its host. An
// open menu holds up the call that opened it, so the menu tests queue WhenMenuOpens beforehand to
// act while the menu is up and to end it.
class CardTest : public ::testing::Test {
 protected:
  void SetUp() override { window.resize(600, 400); }
  template <class Card>
  Card* Place(QRect geometry) {
    // The window owns the card and deletes it with itself, so tests never free a placed card.
    auto* card = new Card(&window);
    card->setGeometry(geometry);
    return card;
  }
  static void Hover(QWidget* w, QEvent::Type type) {
    // The event is sent directly, so the result does not depend on where the real mouse pointer
    // is.
    QHoverEvent event(type, QPointF(5, 5), QPointF(w->mapToGlobal(QPoint(5, 5))), QPointF(-1, -1));
    QApplication::sendEvent(w, &event);
  }
  // The glow frames under a host, by object name.
  static QList<QFrame*> Glows(QWidget* host, const QString& name) {
    // The search stops at direct children, so a frame under a nested host is not counted for the
    // outer one.
    return host->findChildren<QFrame*>(name, Qt::FindDirectChildrenOnly);
  }
  // Members are initialised in declaration order, so this must stay above window: a QWidget cannot
  // be built before the application object exists.
  bool appReady = (App(), true);
  QWidget window;
};

// Whether a press ends in a click depends on where the button is released, not on where the
// pointer went in between. Every row presses at (20, 20) and drags out to (400, 300) before it
// releases.
TEST_F(CardTest, PressDragOutAndBackThenRelease) {
  auto* card = Place<ComponentCardWidget>(QRect(10, 10, 152, 208));
  window.show();
  QSignalSpy pressed(card, &BaseCardWidget::pressed);
  QSignalSpy released(card, &BaseCardWidget::released);
  QSignalSpy clicked(card, qOverload<>(&BaseCardWidget::clicked));
  QSignalSpy clickedData(card, qOverload<QString>(&BaseCardWidget::clicked));
  const struct {
    QPoint releaseAt;
    bool dragBackIn;
    int clicks;
  } rows[] = {{QPoint(400, 300), false, 0}, {QPoint(300, 5), true, 1}, {QPoint(20, 20), false, 1}};
  int expectedClicks = 0;
  for (const auto& row : rows) {
    QTest::mousePress(card, Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseMove(card, QPoint(400, 300));
    QPoint release = row.dragBackIn ? QPoint(30, 30) : row.releaseAt;
    if (row.dragBackIn) QTest::mouseMove(card, release);
    QTest::mouseRelease(card, Qt::LeftButton, {}, release);
    // The spies are not cleared between rows, so the expected count is a running total: 0 after
    // the first row, 1 after the second, 2 after the third.
    expectedClicks += row.clicks;
    EXPECT_EQ(clicked.count(), expectedClicks);
  }
  // Pressed and released come once per row, even for the row that was let go outside and gave no
  // click.
  EXPECT_EQ(pressed.count(), 3);
  EXPECT_EQ(released.count(), 3);
  EXPECT_EQ(clickedData.count(), expectedClicks);
  // A right button does nothing.
  QTest::mouseClick(card, Qt::RightButton, {}, QPoint(20, 20));
  EXPECT_EQ(pressed.count(), 3);
}

// Space, Return and Enter each act as a click, while an ordinary letter does nothing. Both clicked
// overloads are emitted, the plain one first.
TEST_F(CardTest, KeysClickInOrderWithClickData) {
  auto* card = Place<ComponentCardWidget>(QRect(10, 10, 152, 208));
  window.show();
  QStringList order;
  // Both handlers append to one list because two separate spies could count the signals but not
  // show their order.
  QObject::connect(card, qOverload<>(&BaseCardWidget::clicked), [&] { order << QStringLiteral("plain"); });
  QObject::connect(card, qOverload<QString>(&BaseCardWidget::clicked),
                   [&](const QString& data) { order << QStringLiteral("data:") + data; });
  for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) QTest::keyClick(card, key);
  QTest::keyClick(card, Qt::Key_A);
  card->setProperty("clickData", QStringLiteral("backup"));
  QTest::keyClick(card, Qt::Key_Space);
  // Four accepted keys give four pairs. The first three carry empty data since clickData was not
  // yet set, the fourth carries the new value, and Key_A left no entry.
  EXPECT_EQ(order, (QStringList{"plain", "data:", "plain", "data:", "plain", "data:", "plain", "data:backup"}));
}

TEST_F(CardTest, CardsTakeTabFocusAndNameThemselvesForAccessibility) {
  auto* first = Place<ComponentCardWidget>(QRect(0, 0, 152, 208));
  auto* second = Place<ComponentCardWidget>(QRect(160, 0, 152, 208));
  EXPECT_EQ(first->focusPolicy(), Qt::TabFocus);
  window.show();
  // A widget reports hasFocus only in the active window, so the window is activated before focus
  // is moved by Tab.
  QApplication::setActiveWindow(&window);
  first->setFocus(Qt::TabFocusReason);
  QTest::keyClick(first, Qt::Key_Tab);
  EXPECT_TRUE(second->hasFocus());
  first->setProperty("loc_label", QStringLiteral("Backup"));
  EXPECT_EQ(first->accessibleName(), QStringLiteral("Backup"));
  first->setProperty("loc_description", QStringLiteral("Keeps copies"));
  EXPECT_EQ(first->accessibleDescription(), QStringLiteral("Keeps copies"));
  first->setProperty("status", QStringLiteral("Running"));
  // A status takes the place of the description in the accessible text instead of being added to
  // it.
  EXPECT_EQ(first->accessibleDescription(), QStringLiteral("Running"));
  auto* status = first->findChild<SmartLabel*>(QStringLiteral("loc_status"));
  EXPECT_FALSE(status->isHidden());
  first->setStatus(QString());
  EXPECT_TRUE(status->isHidden());
  // Clearing the status leaves the accessible description empty; the earlier "Keeps copies" does
  // not come back.
  EXPECT_TRUE(first->accessibleDescription().isEmpty());
  EXPECT_EQ(first->getLoc_label(), QStringLiteral("Backup"));
}

// Cards of one class under one host share a single glow frame, named after the class, which moves
// to the card hovered last. A card of another class gets its own.
TEST_F(CardTest, OneGlowFramePerClassAndHost) {
  auto* a = Place<ComponentCardWidget>(QRect(10, 10, 152, 208));
  auto* b = Place<ComponentCardWidget>(QRect(200, 10, 152, 208));
  auto* other = Place<TaskCardWidget>(QRect(400, 10, 80, 88));
  window.show();
  Hover(a, QEvent::HoverEnter);
  Hover(b, QEvent::HoverEnter);
  Hover(other, QEvent::HoverEnter);
  QList<QFrame*> glows = Glows(&window, QStringLiteral("ComponentCardWidget"));
  ASSERT_EQ(glows.size(), 1);
  // The frame reaches 5 pixels past the card on each side: b at (200, 10), 152 by 208, gives (195,
  // 5), 162 by 218.
  EXPECT_EQ(glows[0]->geometry(), QRect(195, 5, 162, 218));
  EXPECT_TRUE(glows[0]->isVisible());
  // GridWidget leaves children that carry this property out of its layout, as the grid test in
  // controls_test.cpp checks, so a glow frame takes up no cell.
  EXPECT_TRUE(glows[0]->property("dontInsertIntoLayout").toBool());
  EXPECT_EQ(Glows(&window, QStringLiteral("TaskCardWidget")).size(), 1);
  // Leaving a hides the frame even though it was last placed around b, because both cards use the
  // same one.
  Hover(a, QEvent::HoverLeave);
  EXPECT_FALSE(glows[0]->isVisible());

  // A card that exactly fills its parent glows around the parent.
  auto* holder = new QWidget(&window);
  holder->setGeometry(20, 250, 100, 100);
  auto* filling = new ComponentCardWidget(holder);
  filling->setGeometry(0, 0, 100, 100);
  holder->show();
  Hover(filling, QEvent::HoverEnter);
  QList<QFrame*> outer = Glows(&window, QStringLiteral("ComponentCardWidget"));
  // The count is still one: the card inside the holder reuses the window's existing frame, now
  // around the holder at (20 - 5, 250 - 5) and 100 + 2 * 5 wide and high.
  ASSERT_EQ(outer.size(), 1);
  EXPECT_EQ(outer[0]->geometry(), QRect(15, 245, 110, 110));
  EXPECT_TRUE(Glows(holder, QStringLiteral("ComponentCardWidget")).isEmpty());
}

// A card without a parent has no host to carry the frame, so hovering and clicking it must work
// without one.
TEST_F(CardTest, TopLevelCardHasNoGlowFrame) {
  ComponentCardWidget card;
  card.resize(152, 208);
  card.show();
  Hover(&card, QEvent::HoverEnter);
  QTest::keyClick(&card, Qt::Key_Space);
  EXPECT_TRUE(card.findChildren<QFrame*>(QStringLiteral("ComponentCardWidget")).isEmpty());
}

// The colour at the card's centre and at its corner, painted alone.
QColor CentreOf(QWidget* card) {
  // The image starts transparent, and empty render flags leave out the window background and the
  // child widgets. An alpha of 0 therefore means that the card itself painted nothing there.
  QImage image(card->size(), QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  card->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
  // The sample is taken halfway across and 10 pixels down, which is (76, 10) on a card 152 wide.
  return image.pixelColor(card->width() / 2, 10);
}

TEST_F(CardTest, ShadingFollowsTheStateAndBaseColour) {
  auto* card = Place<ComponentCardWidget>(QRect(10, 10, 152, 208));
  window.show();
  // Never set (or black first): no shading in any state.
  Hover(card, QEvent::HoverEnter);
  EXPECT_EQ(CentreOf(card).alpha(), 0);
  card->SetBaseColor(Qt::black);
  EXPECT_EQ(CentreOf(card).alpha(), 0);
  const QColor base(200, 220, 240);
  card->setProperty("baseColor", base);
  // The card is still hovered from the start of the test, so setting a real colour shows at once,
  // without a new hover event.
  EXPECT_EQ(CentreOf(card).rgb(), base.rgb());
  QTest::mousePress(card, Qt::LeftButton, {}, QPoint(20, 20));
  // darker(120) divides the HSV value by 1.2, so the base colour's value of 240 drops to 200 while
  // the button is down.
  EXPECT_EQ(CentreOf(card).rgb(), base.darker(120).rgb());
  QTest::mouseRelease(card, Qt::LeftButton, {}, QPoint(20, 20));
  Hover(card, QEvent::HoverLeave);
  EXPECT_EQ(CentreOf(card).alpha(), 0);
}

// A card disabled under the pointer gets no help from a leave event here, so disabling alone has
// to undo the glow, the title colour and the shading.
TEST_F(CardTest, DisablingAHoveredCardClearsItsLook) {
  auto* card = Place<ComponentCardWidget>(QRect(10, 10, 152, 208));
  card->SetBaseColor(QColor(200, 220, 240));
  window.show();
  Hover(card, QEvent::HoverEnter);
  auto* title = card->findChild<SmartLabel*>(QStringLiteral("loc_label"));
  EXPECT_EQ(title->foregroundRole(), QPalette::HighlightedText);
  // value(0) returns null for an empty list, so a missing frame fails the next assertion instead
  // of indexing out of range.
  QFrame* glow = Glows(&window, QStringLiteral("ComponentCardWidget")).value(0);
  ASSERT_NE(glow, nullptr);
  card->setEnabled(false);
  EXPECT_FALSE(glow->isVisible());
  EXPECT_EQ(title->foregroundRole(), QPalette::Text);
  EXPECT_EQ(CentreOf(card).alpha(), 0);
  // Turning the glow on is ignored while disabled.
  Hover(card, QEvent::HoverEnter);
  EXPECT_FALSE(glow->isVisible());
}

// The shield container shows only when a shield is asked for and the icon label holds a picture.
// The title's size policy follows what is shown: Preferred beside a shield, Expanding without one.
TEST_F(CardTest, ComponentShieldNeedsItsPicture) {
  auto* card = Place<ComponentCardWidget>(QRect(10, 10, 152, 208));
  window.show();
  auto* container = card->findChild<QWidget*>(QStringLiteral("shieldContainer"));
  auto* title = card->findChild<SmartLabel*>(QStringLiteral("loc_label"));
  card->setHasShield(true);
  EXPECT_TRUE(container->isVisible());
  EXPECT_EQ(title->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
  card->setHasShield(false);
  EXPECT_FALSE(container->isVisible());
  card->findChild<QLabel*>(QStringLiteral("shieldIcon"))->setPixmap(QPixmap());
  card->setHasShield(true);
  EXPECT_FALSE(container->isVisible());
  EXPECT_EQ(title->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
  // hasShield reports what was requested, so it stays true although nothing is shown for lack of a
  // picture.
  EXPECT_TRUE(card->hasShield());
}

// Hiding the description lets the title wrap over two lines, drops the grid's top margin to 0 and
// shows a spacer; showing it again puts the old values back.
TEST_F(CardTest, DetailedCardHidesAndRestoresItsDescription) {
  auto* card = Place<DetailedCardWidget>(QRect(10, 10, 260, 56));
  window.show();
  auto* title = card->findChild<SmartLabel*>(QStringLiteral("label"));
  auto* description = card->findChild<SmartLabel*>(QStringLiteral("loc_description"));
  auto* grid = card->findChild<QLayout*>(QStringLiteral("titleAndDescriptionLayout"));
  auto* arrow = card->findChild<QLabel*>(QStringLiteral("dropDownImage"));
  EXPECT_TRUE(arrow->isHidden());
  card->setProperty("hideDescription", true);
  EXPECT_TRUE(description->isHidden());
  EXPECT_TRUE(title->wordWrap());
  EXPECT_EQ(title->wordWrapLines(), 2);
  EXPECT_EQ(grid->contentsMargins().top(), 0);
  EXPECT_FALSE(card->findChild<QWidget*>(QStringLiteral("hideDescriptionSpacerWidgetTop"))->isHidden());
  card->HideDescription(false);
  EXPECT_FALSE(description->isHidden());
  EXPECT_FALSE(title->wordWrap());
  EXPECT_EQ(title->wordWrapLines(), 1);
  EXPECT_EQ(grid->contentsMargins().top(), 4);
  // A second call with the same value must change nothing, so the restored margin of 4 is still
  // there.
  card->HideDescription(false);
  EXPECT_EQ(grid->contentsMargins().top(), 4);
  card->setProperty("loc_description", QStringLiteral("Details"));
  EXPECT_EQ(card->getLoc_description(), QStringLiteral("Details"));
  card->setLoc_label(QStringLiteral("Updates"));
  EXPECT_EQ(title->fullText(), QStringLiteral("Updates"));
  EXPECT_EQ(card->accessibleName(), QStringLiteral("Updates"));
}

// The layout has far more room than the card needs, and the card was first given 300 by 300, yet
// it ends at 80 by 88.
TEST_F(CardTest, TaskCardKeepsItsSize) {
  auto* card = Place<TaskCardWidget>(QRect(0, 0, 300, 300));
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(card);
  window.show();
  EXPECT_EQ(card->size(), QSize(80, 88));
}

TEST_F(CardTest, MenuEntriesAreCheckedAgainstTheNamingConvention) {
  auto* card = Place<TaskCardWidget>(QRect(10, 10, 80, 88));
  auto* action = new QAction(QStringLiteral("Open"), &window);
  // Entries are matched by object name, not by the visible text "Open".
  action->setObjectName(QStringLiteral("menuOpen"));
  MessageCapture capture;
  // The five entries cover an action that exists, a separator, a missing prefix, a name with no
  // action, and a capital M, which shows that the prefix check is case-sensitive.
  card->setProperty("actions", QStringList{"menuOpen", "-", "openThing", "menuMissing", "Menu"});
  EXPECT_EQ(capture.Count(QStringLiteral(
                "BaseMenuCardWidget action 'openThing' is not according to the naming convention, please use the 'menu' prefix")),
            1);
  EXPECT_EQ(capture.Count(QStringLiteral(
                "BaseMenuCardWidget action 'Menu' is not according to the naming convention, please use the 'menu' prefix")),
            1);
  EXPECT_EQ(capture.Count(QStringLiteral("BaseMenuCardWidget didn't find action for menuMissing")), 1);
  auto* menu = card->findChild<QMenu*>(QStringLiteral("topMenu"));
  ASSERT_NE(menu, nullptr);
  // Rejected and unknown names add nothing, which leaves the found action and the separator in
  // their given order.
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0], action);
  EXPECT_TRUE(menu->actions()[1]->isSeparator());
  EXPECT_EQ(card->property("styleNameEx").toString(), QStringLiteral("withDropDown"));
  window.show();
  EXPECT_TRUE(card->findChild<QLabel*>(QStringLiteral("dropDownImage"))->isVisible());

  // An action in another window is not found.
  QWidget otherWindow;
  auto* foreign = new QAction(&otherWindow);
  foreign->setObjectName(QStringLiteral("menuForeign"));
  card->setActions({QStringLiteral("menuForeign")});
  // The lookup stays within the card's own window, so a well-named action under another top-level
  // widget is reported as missing.
  EXPECT_EQ(capture.Count(QStringLiteral("BaseMenuCardWidget didn't find action for menuForeign")), 1);
}

// Closes the next menu that opens, after running `inside` while it is open.
void WhenMenuOpens(std::function<void(QMenu*)> inside) {
  // Queue this before the call that opens the menu, since that call returns only after the menu
  // has ended. The zero timer then fires inside the menu's own event loop. The callback must close
  // the menu or delete its card, or the opening call would never return.
  QTimer::singleShot(0, [inside] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) {
      // No popup is up yet, so the function queues itself again and keeps trying on each pass of
      // the event loop.
      WhenMenuOpens(inside);
      return;
    }
    inside(menu);
  });
}

TEST_F(CardTest, MiniCardOpensItsMenuOnAPressAnywhere) {
  auto* card = Place<MiniCardWidget>(QRect(10, 10, 100, 70));
  auto* action = new QAction(QStringLiteral("Open"), &window);
  action->setObjectName(QStringLiteral("menuOpen"));
  card->setActions({QStringLiteral("menuOpen")});
  window.show();
  QSignalSpy clicked(card, qOverload<>(&BaseCardWidget::clicked));
  int opened = 0;
  WhenMenuOpens([&](QMenu* menu) {
    ++opened;
    menu->close();
  });
  // The point is near the far corner of the 100 by 70 card, away from any arrow. The press returns
  // only once the callback has closed the menu, so the count can be checked right after it.
  QTest::mousePress(card, Qt::LeftButton, {}, QPoint(90, 60));
  EXPECT_EQ(opened, 1);
  WhenMenuOpens([&](QMenu* menu) {
    ++opened;
    menu->close();
  });
  QTest::keyClick(card, Qt::Key_Space);
  EXPECT_EQ(opened, 2);
  // Neither the press nor Space counts as a click on this card; both went to the menu.
  EXPECT_EQ(clicked.count(), 0);
  card->setLoc_label(QStringLiteral("Tools"));
  EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("icon"))->text(), QStringLiteral("Tools"));
}

TEST_F(CardTest, CardDeletedWhileItsMenuIsOpen) {
  // What the chosen action may do: close and delete the form while the menu runs.
  auto* card = Place<TaskCardWidget>(QRect(10, 10, 80, 88));
  // A lone separator is enough to give the card a menu that can open.
  card->setActions({QStringLiteral("-")});
  window.show();
  WhenMenuOpens([card](QMenu*) { delete card; });
  QPointer<TaskCardWidget> guard(card);
  // The card is deleted while this call is still running, so ShowMenu must not touch its members
  // once the menu has ended.
  card->ShowMenu();
  EXPECT_TRUE(guard.isNull());
}

TEST_F(CardTest, ShowMenuFromAnotherThreadRunsOnTheCardsThread) {
  auto* card = Place<TaskCardWidget>(QRect(10, 10, 80, 88));
  card->setActions({QStringLiteral("-")});
  window.show();
  QThread* openedOn = nullptr;
  WhenMenuOpens([&](QMenu* menu) {
    openedOn = QThread::currentThread();
    menu->close();
  });
  QThread* worker = QThread::create([card] { card->ShowMenu(); });
  worker->start();
  // This blocks the card's own thread, so ShowMenu on the worker has to hand the work over and
  // return. If it waited for the menu, the two threads would wait for each other.
  worker->wait();
  delete worker;
  // The handed-over call and the queued callback run only now, while this wait processes events.
  ASSERT_TRUE(QTest::qWaitFor([&] { return openedOn != nullptr; }, 20000));
  EXPECT_EQ(openedOn, card->thread());
}

}  // namespace
