// The declarative message box: each new trigger value opens a modal frameless
// box built from the template, and the answer comes back as a signal.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <functional>
#include <thread>

#include "loom/widgets/labels/SmartLabel.h"
#include "loom/widgets/tests/WidgetTestSupport.h"
#include "loom/widgets/windows/FramelessWindow.h"
#include "loom/widgets/windows/MessageBoxWidget.h"

namespace {

using namespace widgettest;

// Opens message boxes through a MessageBoxWidget on a visible form and answers them from inside
// their own modal loop. On the widget's thread the call that opens a box returns only when the box
// is closed, so WhenOpen() has to be armed first: its timer ticks in that loop, finds the box
// through OpenBox() and runs the action, which ends by pressing a button. OpenBox() goes by the
// object name msgBox and by visibility, and null means that no box is up. Answers writes the
// resulting signals down as words, in the order they come.
QWidget* OpenBox() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "msgBox" && w->isVisible()) return w;
  return nullptr;
}

// Runs action on the box as soon as one is open (the caller is inside its modal loop then).
void WhenOpen(std::function<void(QWidget*)> action) {
  // The timer outlives this function, so it is made on the heap, the lambda holds its own copies
  // of the pointer and the action, and deleteLater() frees it once a box was found.
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, action] {
    if (QWidget* box = OpenBox()) {
      // Stopped before the action runs: an action may process events itself, as the opacity test
      // does, and a timer still running would then start the action a second time.
      timer->stop();
      timer->deleteLater();
      action(box);
    }
  });
  timer->start(5);
}

// Gives null for a name the box does not have, and callers use the result unchecked, so the names
// must match the template's.
QPushButton* Button(QWidget* box, const char* name) { return box->findChild<QPushButton*>(name); }

struct MessageBox : ::testing::Test {
  void SetUp() override { App(); }
};

// The lambdas keep the address of this object and stay connected as long as the sender lives, so
// no answer may be emitted after it has gone out of scope.
struct Answers {
  explicit Answers(MessageBoxWidget* w) {
    // The five signals have the same type, which lets the pairs stand in one list. The name is
    // copied into a QString inside the capture because C++17 does not let a lambda capture a
    // structured binding directly.
    for (auto [signal, name] : {std::pair{&MessageBoxWidget::OnOK, "ok"}, std::pair{&MessageBoxWidget::OnCancel, "cancel"},
                                std::pair{&MessageBoxWidget::OnYes, "yes"}, std::pair{&MessageBoxWidget::OnNo, "no"},
                                std::pair{&MessageBoxWidget::OnNotEnabled, "disabled"}})
      QObject::connect(w, signal, [this, name = QString(name)] { list << name; });
  }
  QStringList list;
};

TEST_F(MessageBox, ButtonsTextsAndAnswers) {
  struct Case {
    const char* name;
    MessageBoxWidget::Buttons buttons;
    const char* press;  // object name of the button pressed
    QString answer;
    QStringList texts;  // first and second button
    bool secondVisible;
  };
  // Yes/No boxes reuse the OK and Cancel buttons with other texts, so okButton answers "yes"
  // there. Closing a box that shows only OK counts as "cancel", although its second button is
  // hidden.
  const Case cases[] = {
      {"ok", MessageBoxWidget::Ok, "okButton", "ok", {"Fine", "Stop"}, false},
      {"ok box closed", MessageBoxWidget::Ok, "titleBarMsgBoxButtonClose", "cancel", {"Fine", "Stop"}, false},
      {"ok cancel", MessageBoxWidget::OkCancel, "cancelButton", "cancel", {"Fine", "Stop"}, true},
      {"yes", MessageBoxWidget::YesNo, "okButton", "yes", {"Yes!", "No!"}, true},
      {"no", MessageBoxWidget::YesNo, "cancelButton", "no", {"Yes!", "No!"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget form;
    form.show();
    auto* widget = new MessageBoxWidget(&form);
    Answers answers(widget);
    // All four texts are set in each case, so a box that takes the wrong pair shows it.
    widget->SetButtons(c.buttons);
    widget->SetBtnOKText("Fine");
    widget->SetBtnCancelText("Stop");
    widget->SetBtnYesText("Yes!");
    widget->SetBtnNoText("No!");
    widget->SetTitle("Delete the backup?");
    widget->SetDescription("It cannot be undone.");
    QStringList seen;
    bool secondVisible = false;
    // Capturing locals by reference works because the trigger below does not return until the box
    // is closed. The click comes last in the action, since it ends the modal loop.
    WhenOpen([&](QWidget* box) {
      seen << Button(box, "okButton")->text() << Button(box, "cancelButton")->text();
      secondVisible = Button(box, "cancelButton")->isVisible();
      EXPECT_TRUE(box->isModal());
      EXPECT_EQ(box->findChild<QLabel*>("pageTitle")->text(), "Delete the backup?");
      EXPECT_EQ(box->findChild<QLabel*>("pageSubTitle")->text(), "It cannot be undone.");
      Button(box, c.press)->click();
    });
    widget->setProperty("triggerShow", 1);
    // Checked right after the call without waiting: the answer signal has been emitted by the time
    // the trigger returns.
    EXPECT_EQ(answers.list, QStringList{c.answer});
    EXPECT_EQ(seen, c.texts);
    EXPECT_EQ(secondVisible, c.secondVisible);
    EXPECT_EQ(OpenBox(), nullptr);  // destroyed with its loop
  }
}

TEST_F(MessageBox, EmptyTextsAndTheTemplateTitle) {
  QWidget form;
  form.show();
  auto* widget = new MessageBoxWidget(&form);
  // The widget takes up no room on the form; it is only the handle through which the box is
  // opened.
  EXPECT_EQ(widget->sizeHint(), QSize(0, 0));
  EXPECT_EQ(widget->maximumSize(), QSize(0, 0));
  QString title, caption, okText;
  // Starts as true so that the expected false can only come from the box.
  bool headingVisible = true;
  WhenOpen([&](QWidget* box) {
    title = box->windowTitle();
    caption = box->findChild<SmartLabel*>("titleBarCaption")->property("text").toString();
    okText = Button(box, "okButton")->text();
    headingVisible = box->findChild<QLabel*>("pageTitle")->isVisible();
    EXPECT_TRUE(box->property("winShadowEnabled").toBool());
    EXPECT_FALSE(box->property("fadeEffectEnabled").toBool());
    EXPECT_EQ(box->property("_visible").toString(), "show_msgbox_dlg");
    Button(box, "cancelButton")->click();
  });
  // No title, description or button text was set, so the box keeps the template's window title,
  // leaves the button empty and hides the heading.
  widget->SetTriggerShow(1);
  EXPECT_EQ(title, "Message Box");
  EXPECT_EQ(caption, "Message Box");
  EXPECT_EQ(okText, "");
  EXPECT_FALSE(headingVisible);

  widget->SetWindowTitle("Norvane");
  WhenOpen([&](QWidget* box) {
    title = box->windowTitle();
    caption = box->findChild<SmartLabel*>("titleBarCaption")->property("text").toString();
    box->findChild<QPushButton*>("cancelButton")->click();
  });
  // The value has to differ from the 1 used before; the same value again would open nothing, and
  // the armed timer would go on waiting.
  widget->SetTriggerShow(2);
  EXPECT_EQ(title, "Norvane");
  EXPECT_EQ(caption, "Norvane");
}

// Without any style sheet the box's body is opaque: the window around it is
// translucent, and a body of alpha 0 leaves the question unreadable.
TEST_F(MessageBox, BodyIsOpaqueWithoutAStyleSheet) {
  // An application style sheet could paint the body itself and hide the case under test.
  ASSERT_TRUE(qApp->styleSheet().isEmpty());
  QWidget form;
  form.show();
  auto* widget = new MessageBoxWidget(&form);
  widget->SetTitle("Stop the backup?");
  QImage body;
  WhenOpen([&](QWidget* box) {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    auto* content = box->findChild<QWidget*>("contentArea");
    ASSERT_NE(content, nullptr);
    box->repaint();
    // The whole box is grabbed and the body cut out of it, so the pixels are those of the body
    // together with the translucent window behind it.
    body = box->grab().toImage().copy(QRect(content->mapTo(box, QPoint(0, 0)), content->size()));
    Button(box, "cancelButton")->click();
  });
  widget->SetTriggerShow(1);
  // A null picture means the action never got as far as the grab.
  ASSERT_FALSE(body.isNull());
  // The window's rounded corners may clip the body's outermost pixels.
  int transparent = 0;
  // Every fourth pixel is sampled in both directions, keeping 8 pixels away from each edge.
  for (int y = 8; y < body.height() - 8; y += 4)
    for (int x = 8; x < body.width() - 8; x += 4) transparent += qAlpha(body.pixel(x, y)) < 255 ? 1 : 0;
  EXPECT_EQ(transparent, 0);
}

TEST_F(MessageBox, TriggerOpensOnceRaisesWhileOpenAndRespectsMsgEnabled) {
  QWidget form;
  form.show();
  auto* widget = new MessageBoxWidget(&form);
  Answers answers(widget);
  QSignalSpy raised(widget, &MessageBoxWidget::RaiseMsgBox);
  int opened = 0;
  // The first 7 differs from the stored 1 and raises the open box once; the second 7 is already
  // stored and is ignored. That gives the single RaiseMsgBox counted below.
  WhenOpen([&](QWidget* box) {
    ++opened;
    // A new value while the box is open only raises it; the same value does nothing.
    widget->SetTriggerShow(7);
    widget->SetTriggerShow(7);
    EXPECT_EQ(widget->GetTriggerShow(), 7);
    Button(box, "okButton")->click();
  });
  widget->SetTriggerShow(1);
  EXPECT_EQ(raised.count(), 1);
  // The 7 was stored while the box was open, so it is not kept back to open another one. No action
  // is armed here: a box that did open would block the test.
  widget->SetTriggerShow(7);  // unchanged after the box closed
  EXPECT_EQ(opened, 1);
  WhenOpen([&](QWidget* box) {
    ++opened;
    Button(box, "okButton")->click();
  });
  widget->SetTriggerShow(8);
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(answers.list, QStringList({"ok", "ok"}));

  widget->SetMsgEnabled(false);
  answers.list.clear();
  // With messages disabled the call emits OnNotEnabled and returns at once, so no action has to be
  // armed.
  widget->SetTriggerShow(9);
  EXPECT_EQ(answers.list, QStringList{"disabled"});
  EXPECT_EQ(OpenBox(), nullptr);
}

TEST_F(MessageBox, AWidgetDeletedWhileItsBoxIsOpenEndsTheCallCleanly) {
  for (bool alignToDesktop : {false, true}) {
    SCOPED_TRACE(alignToDesktop);
    auto* form = new QWidget;
    form->show();
    // The QPointers turn null when their objects are destroyed, which lets the test ask afterwards
    // what is left of the widget and its box.
    QPointer<MessageBoxWidget> widget = new MessageBoxWidget(form);
    widget->SetAlignToDesktop(alignToDesktop);
    QPointer<QWidget> opened;
    WhenOpen([&](QWidget* box) {
      opened = box;
      delete form;  // the form reloaded under the open box
      // If the box went down with the form, there is nothing to press. If it outlived the form, it
      // needs this click to leave its modal loop.
      if (opened) Button(opened, "okButton")->click();
    });
    widget->SetTriggerShow(1);
    EXPECT_TRUE(widget.isNull());
    EXPECT_TRUE(opened.isNull());
  }
}

TEST_F(MessageBox, ATriggerFromAnotherThreadOpensTheBoxOnTheWidgetsThread) {
  QWidget form;
  form.show();
  auto* widget = new MessageBoxWidget(&form);
  QThread* openedOn = nullptr;
  WhenOpen([&](QWidget* box) {
    openedOn = box->thread();
    Button(box, "okButton")->click();
  });
  Answers answers(widget);
  // join() blocks the main thread, which therefore runs no events meanwhile. The call has to
  // return without waiting for the box, or both threads would wait for each other.
  std::thread([&] { widget->SetTriggerShow(1); }).join();
  // Waits up to 12000 times 5 ms, one minute, for the queued call to run and the box to be
  // answered.
  for (int i = 0; i < 12000 && answers.list.isEmpty(); ++i) QTest::qWait(5);
  EXPECT_EQ(answers.list, QStringList{"ok"});
  EXPECT_EQ(openedOn, qApp->thread());

  // A direct call from another thread too.
  openedOn = nullptr;
  WhenOpen([&](QWidget* box) {
    openedOn = box->thread();
    Button(box, "cancelButton")->click();
  });
  // ShowMsgBox() opens a box without a trigger value. The answers add up in one list, so the
  // second wait is for a size of 2.
  std::thread([&] { widget->ShowMsgBox(); }).join();
  for (int i = 0; i < 12000 && answers.list.size() < 2; ++i) QTest::qWait(5);
  EXPECT_EQ(answers.list, QStringList({"ok", "cancel"}));
  EXPECT_EQ(openedOn, qApp->thread());
}

}  // namespace
