// Balloon pop-ups: placement beside the target, following it, the tip and the
// margins, the proxy's own visibility and outcome signals, and a target or a
// pop-up that goes away meanwhile.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <thread>

#include "loom/widgets/popups/PopUpProxyWidget.h"
#include "loom/widgets/tests/WidgetTestSupport.h"

namespace {

using namespace widgettest;

// Opens balloon pop-ups through a proxy in a real 600 x 500 window and compares positions,
// margins, shapes and signals with values worked out from the target's geometry. The fixture nests
// a button in a frame in the window and gives the proxy a label as content. Tests open the pop-up
// by a click or by the target's object name, then read it back from the proxy. The application
// object has to exist before the window member is constructed; a base class arranges this, because
// C++ constructs bases before members.
struct AppFirst {
  AppFirst() { App(); }
};

struct PopUp : ::testing::Test, AppFirst {
  void SetUp() override {
    window.resize(600, 500);
    frame = new QWidget(&window);
    frame->setGeometry(100, 150, 300, 200);
    button = new QPushButton("?", frame);
    button->setObjectName("help");
    // In window coordinates the button starts at (100 + 100, 150 + 50) = (200, 200). The 20 and 10
    // in the expected positions are half its width and height, the 40 and 20 its full width and
    // height.
    button->setGeometry(100, 50, 40, 20);
    proxy = new PopUpProxyWidget(&window);
    content = new QLabel("Your files are copied every day.");
    content->setFixedSize(160, 40);
    proxy->SetContainer(content);
    window.show();
    // A fatal failure in SetUp makes the test framework skip the test body, so no position is
    // checked in a window that never appeared.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  QWidget window;
  QWidget* frame;
  QPushButton* button;
  PopUpProxyWidget* proxy;
  QLabel* content;
};

TEST_F(PopUp, OpensBelowTheButtonThatAskedAndFollowsItsFrame) {
  // No target name is passed on this path; the position checked below shows that the pop-up
  // attached itself to the button that sent the signal.
  QObject::connect(button, &QPushButton::clicked, proxy, &PopUpProxyWidget::Show);
  QSignalSpy shown(proxy, &PopUpProxyWidget::Shown);
  button->click();
  ASSERT_EQ(shown.count(), 1);
  PopUpWidget* popUp = proxy->PopUp();
  ASSERT_NE(popUp, nullptr);
  EXPECT_TRUE(popUp->isVisible());
  EXPECT_EQ(popUp->parentWidget(), &window);
  EXPECT_EQ(content->parentWidget(), popUp);
  const QPoint target = button->mapTo(&window, QPoint(0, 0));
  // Centred under the button: a pop-up 188 wide would start at 200 + 20 - 94 = 126, with its top
  // at 200 + 20 = 220, the button's lower edge.
  EXPECT_EQ(popUp->pos(), QPoint(target.x() + 20 - popUp->width() / 2, target.y() + 20));
  // Balloon below: 8 + 2 x 6 at the top, 8 + 6 elsewhere.
  EXPECT_EQ(popUp->layout()->contentsMargins(), QMargins(14, 20, 14, 14));
  // The tip points up at the button from the middle of the top edge.
  const QPainterPath tip = popUp->GetBalloonTipPath();
  EXPECT_EQ(tip.elementAt(0).x, popUp->width() / 2);
  EXPECT_EQ(tip.elementAt(0).y, 6);
  // Just under the tip the shape is filled, while (12, 9), at nearly the same height but near the
  // left corner, is outside: the body starts lower to leave a band for the tip.
  EXPECT_TRUE(popUp->Shaper()->GetShape().contains(QPointF(popUp->width() / 2, 8)));
  EXPECT_FALSE(popUp->Shaper()->GetShape().contains(QPointF(12, 9)));

  // Only the frame moves, by (20, 20); the button's position within it is unchanged. The pop-up
  // must therefore react to ancestors of its target too. The check needs no event loop because a
  // visible widget gets its move event at once.
  frame->move(120, 170);
  EXPECT_EQ(popUp->pos(), QPoint(target.x() + 20 + 20 - popUp->width() / 2, target.y() + 20 + 20));
}

TEST_F(PopUp, PlacementOnFourSidesAndWithoutATarget) {
  // The arguments are target length, pop-up length and target start: 200 + 50 / 2 - 100 / 2 = 175.
  // The next two take one length and the start: 300 - 40 = 260 places the pop-up before the
  // target, 300 + 20 = 320 after it.
  EXPECT_EQ(PopUpWidget::AlignCentered(50, 100, 200), 175);
  EXPECT_EQ(PopUpWidget::AlignBefore(40, 300), 260);
  EXPECT_EQ(PopUpWidget::AlignAfter(20, 300), 320);
  const QPoint t = button->mapTo(&window, QPoint(0, 0));
  struct Case {
    CommonTypes::PopUpPosition position;
    const char* target;
    std::function<QPoint(QSize)> expected;
  };
  // The last two rows name no existing widget, so the side is ignored for the position and the
  // pop-up is centred on the window's middle, (300, 250).
  const Case cases[] = {
      {CommonTypes::Above, "help", [&](QSize s) { return QPoint(t.x() + 20 - s.width() / 2, t.y() - s.height()); }},
      {CommonTypes::Below, "help", [&](QSize s) { return QPoint(t.x() + 20 - s.width() / 2, t.y() + 20); }},
      {CommonTypes::Left, "help", [&](QSize s) { return QPoint(t.x() - s.width(), t.y() + 10 - s.height() / 2); }},
      {CommonTypes::Right, "help", [&](QSize s) { return QPoint(t.x() + 40, t.y() + 10 - s.height() / 2); }},
      {CommonTypes::Right, "NULL", [&](QSize s) { return QPoint(300 - s.width() / 2, 250 - s.height() / 2); }},
      {CommonTypes::Below, "nobody", [&](QSize s) { return QPoint(300 - s.width() / 2, 250 - s.height() / 2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + std::to_string(int(c.position)));
    // Each row needs a new proxy, since a pop-up keeps the settings it was first opened with.
    auto* p = new PopUpProxyWidget(&window);
    p->SetPopUpPosition(c.position);
    auto* label = new QLabel("tip");
    label->setFixedSize(100, 30);
    p->SetContainer(label);
    p->ShowEx(c.target);
    ASSERT_NE(p->PopUp(), nullptr);
    EXPECT_EQ(p->PopUp()->pos(), c.expected(p->PopUp()->size()));
    // The side facing the target is the one with room for the tip.
    const QMargins m = p->PopUp()->layout()->contentsMargins();
    // This holds for the centred rows as well: without a target the requested side still decides
    // which margin gets the extra room.
    const int facing = c.position == CommonTypes::Above ? m.bottom()
                       : c.position == CommonTypes::Below ? m.top()
                       : c.position == CommonTypes::Left  ? m.right()
                                                          : m.left();
    EXPECT_EQ(facing, 20);
  }
}

TEST_F(PopUp, NoBalloonNoTipAndLaterSettingsDoNotChangeIt) {
  proxy->SetBalloon(false);
  proxy->ShowEx("help");
  PopUpWidget* popUp = proxy->PopUp();
  EXPECT_EQ(popUp->layout()->contentsMargins(), QMargins(14, 14, 14, 14));
  // The body reaches the shadow band on every side (a balloon's would leave room for the tip).
  EXPECT_TRUE(popUp->Shaper()->GetShape().contains(QPointF(20, 8)));
  EXPECT_EQ(popUp->Shaper()->GetShape().boundingRect(), QRectF(6, 6, popUp->width() - 12, popUp->height() - 12));
  // These settings come after the pop-up was built. Opening it again reuses the same object, and
  // all its margins stay at 14.
  proxy->SetBalloon(true);
  proxy->SetLeftMargin(30);
  proxy->Accept();
  proxy->ShowEx("help");
  EXPECT_EQ(proxy->PopUp(), popUp);
  EXPECT_EQ(popUp->layout()->contentsMargins(), QMargins(14, 14, 14, 14));
}

TEST_F(PopUp, TheProxyStaysHiddenAndReportsOutcomes) {
  // Both calls are refused: the proxy is a widget only so that it can sit in a form, and what
  // becomes visible is its pop-up.
  proxy->setVisible(true);
  proxy->show();
  EXPECT_FALSE(proxy->isVisible());
  QStringList order;
  // The name is copied into the lambda by an init-capture because structured bindings cannot be
  // captured directly before C++20.
  for (auto [signal, name] : {std::pair{&PopUpProxyWidget::Accepted, "accepted"},
                              std::pair{&PopUpProxyWidget::Rejected, "rejected"},
                              std::pair{&PopUpProxyWidget::Finished, "finished"}})
    QObject::connect(proxy, signal, [&order, name = QString(name)] { order << name; });
  proxy->ShowEx("help");
  proxy->Accept();
  EXPECT_FALSE(proxy->PopUp()->isVisible());
  // The pop-up is already hidden here, yet rejecting still emits its own signal followed by the
  // finishing one, so the list ends with four entries.
  proxy->Reject();
  EXPECT_EQ(order, QStringList({"accepted", "finished", "rejected", "finished"}));
  IContainerWidget* container = qobject_cast<IContainerWidget*>(proxy);
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(container->GetContainer(), content);
  // The interface may sit at a different address from the QObject part, so the identifier has to
  // yield the adjusted interface pointer.
  EXPECT_EQ(proxy->qt_metacast(LOOM_ICONTAINERWIDGET_IID), static_cast<void*>(container));
}

TEST_F(PopUp, ATargetDestroyedMeanwhileCountsAsNoneAndShowMayComeFromAnotherThread) {
  proxy->ShowEx("help");
  PopUpWidget* popUp = proxy->PopUp();
  delete frame;  // the target and its chain go
  EXPECT_EQ(popUp->Target(), nullptr);
  popUp->MoveWithTarget();
  EXPECT_EQ(popUp->pos(), QPoint(300 - popUp->width() / 2, 250 - popUp->height() / 2));
  proxy->Accept();

  QSignalSpy shown(proxy, &PopUpProxyWidget::Shown);
  // The join returns before this thread handles events again, so a call that waited for the GUI
  // thread would hang here. The pop-up can open only in the loop below, which waits for up to
  // about 60 seconds (12000 x 5 ms).
  std::thread([&] { proxy->ShowEx("NULL"); }).join();
  for (int i = 0; i < 12000 && shown.isEmpty(); ++i) QTest::qWait(5);
  EXPECT_EQ(shown.count(), 1);
  EXPECT_TRUE(popUp->isVisible());
}

TEST_F(PopUp, TheHideAnimationEndsWhenThePopUpGoes) {
  proxy->ShowEx("help");
  // QPointer turns null when its object is deleted, which makes the final check possible without
  // touching freed memory.
  QPointer<PopUpWidget> popUp = proxy->PopUp();
  popUp->SetShowEffectEnabled(true);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(popUp->window()));
  // The window goes while the shrinking pop-up waits in its loop: the loop's
  // first round of events deletes it.
  QTimer::singleShot(0, popUp, [&] { delete popUp.data(); });
  proxy->Accept();
  EXPECT_TRUE(popUp.isNull());
}

TEST_F(PopUp, MissingContentIsReported) {
  MessageCapture capture;
  auto* empty = new PopUpProxyWidget(&window);
  empty->ShowEx("help");
  EXPECT_EQ(capture.Count("Pop up content widget is null!"), 1);
  // Missing content costs one message, but the pop-up still opens.
  EXPECT_TRUE(empty->PopUp()->isVisible());
}

}  // namespace
