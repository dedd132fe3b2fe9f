// Page containers and the page registry offscreen: the multi-page contract each
// container keeps, the stack's cross-fade, and group hosts that show pages from any form.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QPointer>
#include <QStackedWidget>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <functional>
#include <thread>

#include "loom/widgets/pages/MultiPageSystem.h"
#include "loom/widgets/pages/StackWidget.h"
#include "loom/widgets/pages/TaskPaneWidget.h"
#include "loom/widgets/pages/WizardWidget.h"
#include "loom/widgets/tests/WidgetTestSupport.h"
#include "loom/widgets/views/TableWidget.h"
#include "loom/widgets/windows/PlainDialog.h"
#include "loom/widgets/windows/MainWindow.h"
#include "loom/widgets/windows/WizardDialog.h"

namespace {

using namespace widgettest;

// Runs the event loop until the condition holds, for a minute at most;
// answers whether it came to hold.
template <class Condition>
[[nodiscard]] bool Until(Condition condition) {
  // qWaitFor() processes events between its tries, so timers, queued calls and animations go on
  // while the test waits.
  return QTest::qWaitFor(condition, 60000);
}

// ---- the contract every container keeps ------------------------------------------------------

struct Container {
  const char* name;
  // Makes a new container that the caller owns. std::function lets lambdas with different pointer
  // types as their result share this one field.
  std::function<QWidget*()> make;
  int emptyCurrent;            // what an empty container reports as its current page
  bool honoursIndex;           // false: a page is always added at the end
  bool removeKeeps;            // false: a removed page is deleted by the event loop
  const char* missingWarning;  // %1 the quoted name; null: a missing name writes nothing
};

// The page has no parent yet; the container it is added to takes it over. Its object name and
// window title are what the page signals report.
QWidget* NamedPage(const char* name, const char* title) {
  auto* page = new QLabel(QString::fromLatin1(name));
  page->setObjectName(QString::fromLatin1(name));
  page->setWindowTitle(QString::fromLatin1(title));
  return page;
}

// One sequence of adding, selecting and removing runs for each row of the table, and the row says
// where containers may differ. Indexes count from base, the number of pages a new container
// already has.
void CheckContract(const Container& container) {
  SCOPED_TRACE(container.name);
  std::unique_ptr<QWidget> owner(container.make());
  IMultiPageWidget* pages = qobject_cast<IMultiPageWidget*>(owner.get());
  ASSERT_NE(pages, nullptr);
  // The interface is a second base class, so its address may differ from the object's. Both the
  // class name and the interface id must lead to the interface's address, or a cast by either
  // would give a wrong pointer.
  EXPECT_EQ(owner->qt_metacast("IMultiPageWidget"), static_cast<void*>(pages));
  EXPECT_EQ(owner->qt_metacast(LOOM_IMULTIPAGEWIDGET_IID), static_cast<void*>(pages));
  EXPECT_EQ(pages->Object(), owner.get());

  const int base = pages->GetPageCount();
  if (base == 0) {
    EXPECT_EQ(pages->GetPage(-1), nullptr);
    EXPECT_EQ(pages->GetCurrentPage(), container.emptyCurrent);
  }
  QWidget* first = NamedPage("first", "First title");
  QWidget* second = NamedPage("second", "Second title");
  QWidget* third = NamedPage("third", "Third title");
  // Called by name through the meta-object, which shows that AddPage can be invoked with the page
  // alone, as well as through the interface with an index.
  ASSERT_TRUE(QMetaObject::invokeMethod(owner.get(), "AddPage", Q_ARG(QWidget*, first)));
  pages->AddPage(third, -1);
  // With base 0, "first" is at 0 and "third" at 1 when "second" is added at 1. A container that
  // honours the index ends up with first, second, third; one that appends has first, third,
  // second, which puts "second" at 2.
  pages->AddPage(second, base + 1);  // inserted between, where the index counts
  const int secondAt = container.honoursIndex ? base + 1 : base + 2;
  const int thirdAt = container.honoursIndex ? base + 2 : base + 1;
  EXPECT_EQ(pages->GetPageCount(), base + 3);
  EXPECT_EQ(pages->GetPage(secondAt), second);
  EXPECT_EQ(pages->GetPage(thirdAt), third);
  // One past the last page gives null, not the last page.
  EXPECT_EQ(pages->GetPage(base + 3), nullptr);
  // Some containers name their pages themselves.
  const QString secondName = second->objectName();

  QObject* object = pages->Object();
  // The interface itself is no QObject and declares no signals, so the spies use the textual
  // signatures on its object. The argument type in the text picks the overload.
  auto spyIndex = std::make_unique<QSignalSpy>(object, SIGNAL(CurrentPageChanged(int)));
  auto spyName = std::make_unique<QSignalSpy>(object, SIGNAL(CurrentPageChanged(QString)));
  auto spyTitle = std::make_unique<QSignalSpy>(object, SIGNAL(CurrentPageTitleChanged(QString)));
  pages->SetCurrentPage(secondName);
  EXPECT_EQ(pages->GetCurrentPage(), secondAt);
  EXPECT_EQ(pages->GetPage(-1), second);
  ASSERT_EQ(spyIndex->size(), 1);
  EXPECT_EQ(spyIndex->at(0).at(0).toInt(), secondAt);
  ASSERT_EQ(spyName->size(), 1);
  EXPECT_EQ(spyName->at(0).at(0).toString(), secondName);

  {
    // The capture starts here, so it holds only what this one lookup writes and nothing from the
    // steps before it.
    MessageCapture capture;
    const QString missing = secondName.toUpper();  // names match case-sensitively
    pages->SetCurrentPage(missing);
    EXPECT_EQ(pages->GetCurrentPage(), secondAt);
    if (container.missingWarning)
      EXPECT_EQ(Messages(), QStringList(QString::fromLatin1(container.missingWarning).arg("\"" + missing + "\"")));
    else
      EXPECT_TRUE(Messages().isEmpty()) << Messages().join(QLatin1Char('|')).toStdString();
  }

  // Makes the last page current, so the page removed next is not the one on show.
  pages->SetCurrentPage(thirdAt);
  EXPECT_EQ(pages->GetPage(-1), third);
  QPointer<QWidget> removed(first);
  pages->RemovePage(base);
  EXPECT_EQ(pages->GetPageCount(), base + 2);
  // The pages behind the removed one move down by one, so its index now belongs to whichever page
  // was added or inserted after it.
  EXPECT_EQ(pages->GetPage(base), container.honoursIndex ? second : third);
  if (container.removeKeeps) {
    // The removed page is still a child of the container. Deleting it here, before the owner goes,
    // takes it out of the owner's child list.
    EXPECT_TRUE(owner->isAncestorOf(first));  // kept where it was, not deleted or re-parented
    delete first;
  } else {
    // The page was handed to deleteLater(), and no event loop is running here to carry that out,
    // so the deferred deletes are sent by hand before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(removed.isNull());
  }
}

TEST(MultiPageContract, EachContainerKeepsIt) {
  App();
  // An empty TaskPaneWidget reports 0 as its current page, the others -1. MainWindow and
  // PlainDialog append whatever the index says, and the two wizard containers delete a removed
  // page instead of keeping it.
  const Container containers[] = {
      {"StackWidget", [] { return new StackWidget; }, -1, true, true, "StackWidget: Couldn't find page %1 in the stack !"},
      {"TaskPaneWidget", [] { return new TaskPaneWidget; }, 0, true, true, nullptr},
      {"WizardWidget", [] { return new WizardWidget; }, -1, true, false, nullptr},
      {"MainWindow", [] { return new MainWindow; }, -1, false, true, "MainWindow: Couldn't find page %1 in the stack."},
      {"WizardDialog", [] { return new WizardDialog; }, -1, true, false, nullptr},
      {"PlainDialog", [] { return new PlainDialog; }, -1, false, true, nullptr},
  };
  for (const Container& container : containers) CheckContract(container);
}

TEST(MultiPageContract, StackSignalsComeInOrderAfterTheLayoutsOwn) {
  App();
  StackWidget stack;
  stack.AddPage(NamedPage("a", "A"));
  stack.AddPage(NamedPage("b", "B"));
  QStringList order;
  // The stack's own currentChanged drives the three page signals, so they arrive while it is emitted.
  QObject::connect(&stack, &StackWidget::currentChanged, [&](int i) { order << QStringLiteral("changed %1").arg(i); });
  QObject::connect(&stack, qOverload<int>(&StackWidget::CurrentPageChanged),
                   [&](int i) { order << QStringLiteral("index %1").arg(i); });
  QObject::connect(&stack, qOverload<const QString&>(&StackWidget::CurrentPageChanged),
                   [&](const QString& n) { order << QStringLiteral("name ") + n; });
  QObject::connect(&stack, &StackWidget::CurrentPageTitleChanged, [&](const QString& t) { order << QStringLiteral("title ") + t; });
  stack.SetCurrentPage(QStringLiteral("b"));
  // Qt calls the receivers of a signal in the order they were connected. The stack connected to
  // its own currentChanged before the test did, so its three page signals come out before "changed
  // 1" is written.
  EXPECT_EQ(order, (QStringList{"index 1", "name b", "title B", "changed 1"}));

  QSignalSpy removed(&stack, &StackWidget::widgetRemoved);
  QWidget* a = stack.widget(0);
  stack.RemovePage(0);
  ASSERT_EQ(removed.size(), 1);
  EXPECT_EQ(removed.at(0).at(0).toInt(), 0);
  // Removing a page takes it out of the stack's pages but not out of its children, so the stack
  // still owns it.
  EXPECT_EQ(a->parent(), &stack);

  MessageCapture capture;
  QLabel stranger;
  // A widget that is no page of the stack draws one message and leaves the current page alone. The
  // text ends in an address, so only its start can be compared.
  stack.setCurrentWidget(&stranger);
  ASSERT_EQ(Messages().size(), 1);
  EXPECT_TRUE(Messages().first().startsWith(QStringLiteral("StackedWidget::setCurrentWidget: widget 0x")));
  EXPECT_EQ(stack.currentIndex(), 0);
}

// Slots invoked on another thread run on the widget's thread.
TEST(MultiPageContract, CallsFromAnotherThreadRunOnTheWidgetsThread) {
  App();
  StackWidget stack;
  stack.AddPage(NamedPage("a", "A"));
  stack.AddPage(NamedPage("b", "B"));
  QList<QThread*> threads;
  QObject::connect(&stack, qOverload<int>(&StackWidget::CurrentPageChanged),
                   [&](int) { threads << QThread::currentThread(); });
  // The pages are made here, on the main thread, because Qt allows widgets to be created only
  // there; the other thread merely passes the pointers on.
  QWidget* late = NamedPage("late", "Late");
  WizardWidget wizard;
  TaskPaneWidget pane;
  PlainDialog plain;
  plain.AddPage(NamedPage("x", "X"));
  QWidget* plainPage = NamedPage("y", "Y");
  QList<QThread*> plainThreads;
  QObject::connect(&plain, qOverload<int>(&PlainDialog::CurrentPageChanged),
                   [&](int) { plainThreads << QThread::currentThread(); });
  MainWindow window;
  window.AddPage(NamedPage("home", "Home"));
  QWidget* windowPage = NamedPage("details", "Details");
  QObject::connect(&window, qOverload<int>(&MainWindow::CurrentPageChanged),
                   [&](int) { threads << QThread::currentThread(); });
  WizardDialog dialog;
  dialog.AddPage(NamedPage("welcome", "Welcome"));
  QWidget* step = NamedPage("choose", "Choose");
  QObject::connect(&dialog, qOverload<int>(&MainWindow::CurrentPageChanged),
                   [&](int) { threads << QThread::currentThread(); });
  // Each call made here is queued for the thread of its widget. Four index signals go into the
  // shared list: two from the stack (to 1, then to "a") and one each from the window and the
  // dialog. Inserting the late page before the current one shifts its index without a signal.
  std::thread caller([&] {
    stack.SetCurrentPage(1);
    stack.SetCurrentPage(QStringLiteral("a"));
    stack.AddPage(late, 0);
    // With a null page the container makes a page itself. The last check of the test shows that
    // this happened on the widget's thread and not on the caller's.
    wizard.AddPage(nullptr, -1);
    pane.AddPage(nullptr, -1);
    plain.AddPage(plainPage, 0);
    plain.SetCurrentPage(QStringLiteral("y"));
    plain.SetCurrentPage(0);
    window.AddPage(windowPage, -1);
    window.SetCurrentPage(QStringLiteral("details"));
    dialog.AddPage(step, -1);
    dialog.SetCurrentPage(1);
  });
  caller.join();
  // The main thread has run no events since the calls were queued, so nothing may have changed
  // yet. A call carried out directly on the other thread would show up here.
  EXPECT_TRUE(threads.isEmpty());
  EXPECT_EQ(stack.count(), 2);
  EXPECT_EQ(plain.GetPageCount(), 1);
  EXPECT_EQ(window.GetPageCount(), 1);
  // Waits for all the effects together, since the queued calls go to several objects. The counts
  // are the sums of what was there before and what the other thread asked for.
  ASSERT_TRUE(Until([&] { return threads.size() == 4 && stack.count() == 3 && wizard.GetPageCount() == 1 &&
                             pane.GetPageCount() == 1 && window.GetPageCount() == 2 && dialog.GetPageCount() == 2 &&
                             plainThreads.size() == 2; }));
  EXPECT_EQ(threads, QList<QThread*>(4, QThread::currentThread()));
  EXPECT_EQ(plainThreads, (QList<QThread*>{QThread::currentThread(), QThread::currentThread()}));
  EXPECT_EQ(plain.GetPage(1), plainPage);  // appended, on the widget's thread
  // The plain dialog went to "y" and then back to page 0, which accounts for its two signals.
  EXPECT_EQ(plain.GetCurrentPage(), 0);
  EXPECT_EQ(dialog.GetCurrentPageOrTabID(), QStringLiteral("choose"));
  EXPECT_TRUE(dialog.findChild<QPushButton*>(QStringLiteral("button2"))->isDefault());  // Finish on the last step
  EXPECT_EQ(window.GetCurrentPageName(), QStringLiteral("details"));
  EXPECT_EQ(stack.currentIndex(), 1);  // "a" moved up behind the late page
  EXPECT_EQ(stack.widget(0), late);
  EXPECT_EQ(wizard.GetPage(0)->thread(), QThread::currentThread());
}

// ---- stack fade -------------------------------------------------------------------------------

TEST(StackWidget, FirstChangeIsPlainAndLaterOnesFadeTheOldPictureOut) {
  App();
  QWidget window;
  window.resize(200, 120);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* stack = new StackWidget(&window);
  layout->addWidget(stack);
  auto* red = new QWidget;
  red->setAutoFillBackground(true);
  red->setPalette(QPalette(Qt::red));
  auto* blue = new QPushButton(QStringLiteral("click"));
  stack->AddPage(red);
  stack->AddPage(blue);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  FaderWidget* fader = stack->fader();
  // Mouse events pass through the fader to the page beneath, although it lies on top of the stack.
  EXPECT_TRUE(fader->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(fader->objectName(), QStringLiteral("__fader_widget__"));
  EXPECT_EQ(fader->geometry(), stack->contentsRect());  // follows the stack's resizes

  stack->setCurrentIndex(0);  // the first change
  EXPECT_FALSE(fader->isVisible());
  stack->setCurrentIndex(1);
  ASSERT_TRUE(fader->isVisible());
  // The fade starts with the old picture fully opaque, so the change itself causes no jump on
  // screen.
  EXPECT_EQ(fader->Opacity(), 255);
  const QImage picture = fader->Snapshot().toImage();
  ASSERT_EQ(picture.size(), stack->contentsRect().size());
  // Red is the page just left: the fader holds the old page and the new one already lies under it.
  EXPECT_EQ(QColor(picture.pixel(picture.width() / 2, picture.height() / 2)), QColor(Qt::red));

  // A click during the fade reaches the new page.
  QSignalSpy clicked(blue, &QPushButton::clicked);
  QTest::mouseClick(blue, Qt::LeftButton);
  EXPECT_EQ(clicked.size(), 1);

  // A finished fade hides the fader; its last opacity is 0.
  ASSERT_TRUE(Until([&] { return !fader->isVisible(); }));
  EXPECT_EQ(fader->Opacity(), 0);
  EXPECT_EQ(stack->currentWidget(), blue);
}

// The picture of the stack's contents painted afresh, every widget painting in full
// (none skipped as covered by the fader).
QImage PaintedContents(StackWidget* stack) {
  FaderWidget* fader = stack->fader();
  const bool opaque = fader->testAttribute(Qt::WA_OpaquePaintEvent);
  // A widget marked with this attribute promises to paint all of its area, which lets Qt skip what
  // it covers. Without the mark the pages beneath are painted too. The old value is put back at
  // the end, because it is itself tested.
  fader->setAttribute(Qt::WA_OpaquePaintEvent, false);
  const QRect area = stack->contentsRect();
  QPixmap picture(area.size());
  // The picture starts transparent, so places where nothing is painted stay transparent instead of
  // holding leftover memory.
  picture.fill(Qt::transparent);
  QWidget* top = stack->window();
  // Rendered from the window and not from the stack, so widgets of the window that lie over the
  // stack are part of the picture. The region is the stack's contents rectangle in window
  // coordinates; DrawChildren leaves out the window's own background.
  top->render(&picture, QPoint(), QRegion(QRect(stack->mapTo(top, area.topLeft()), area.size())),
              QWidget::DrawChildren);
  fader->setAttribute(Qt::WA_OpaquePaintEvent, opaque);
  return picture.toImage();
}

// The whole window as the next paint shows it, and the same with the fader marked see-through.
std::pair<QImage, QImage> WindowAsPaintedAndInFull(QWidget* window, FaderWidget* fader) {
  // The first grab respects the fader's mark and may skip what it covers, the second paints
  // everything. Equal pictures prove that the mark hides nothing that should be seen.
  const QImage painted = window->grab().toImage();
  const bool opaque = fader->testAttribute(Qt::WA_OpaquePaintEvent);
  fader->setAttribute(Qt::WA_OpaquePaintEvent, false);
  const QImage full = window->grab().toImage();
  fader->setAttribute(Qt::WA_OpaquePaintEvent, opaque);
  return {painted, full};
}

// Changes made one after another while a fade runs: the picture laid over the new page is
// always the window's contents just before the change, whether it is kept from the last
// change or painted again, and the window paints the same pixels either way.
TEST(StackWidget, PictureOfEveryChangeIsTheContentsBeforeIt) {
  App();
  struct Case {
    const char* name;
    bool translucent;  // see-through window and pages: the picture has transparent pixels
    bool overlay;      // a label of the window lies over the stack and changes its text
    bool keeps;        // a change at full opacity keeps the last picture
  };
  // The last picture can stand in for the contents only if it is opaque and nothing else is drawn
  // over the stack. That holds in the first case and fails in each of the others for one reason.
  for (const Case& c : {Case{"opaque pages", false, false, true}, Case{"translucent window", true, false, false},
                        Case{"label over the stack", false, true, false}}) {
    SCOPED_TRACE(c.name);
    QWidget window;
    window.resize(220, 140);
    // Set before the window is shown, since Qt takes translucency into account when it creates the
    // native window.
    if (c.translucent) window.setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(4, 4, 4, 4);
    auto* stack = new StackWidget(&window);
    // The frame makes the contents rectangle smaller than the stack, so a picture of the wrong
    // area would not match.
    stack->setFrameStyle(QFrame::Box | QFrame::Plain);
    layout->addWidget(stack);
    for (QColor colour : {QColor(Qt::red), QColor(Qt::blue), QColor(Qt::darkGreen)}) {
      auto* page = new QLabel(colour.name());
      if (!c.translucent) {
        page->setAutoFillBackground(true);
        page->setPalette(QPalette(colour));
      }
      stack->AddPage(page);
    }
    QLabel* label = nullptr;
    if (c.overlay) {
      // Made after the stack and therefore above it among the window's children.
      label = new QLabel(&window);
      label->setGeometry(30, 30, 80, 20);
      label->show();
    }
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    FaderWidget* fader = stack->fader();
    stack->setCurrentIndex(0);  // the first change shows no fader

    struct Step {
      int page;
      int opacityBefore;  // the frame the running fade reached before the change; 0: none
    };
    // In the opaque case, steps 0 and 3 need a new picture: no fader is up before step 0, and the
    // fade has reached 120 before step 3. Steps 1, 2, 4 and 5 find the fader at 255 and keep the
    // last one. Step 5 asks for the page already current.
    const Step steps[] = {{1, 0}, {2, 0}, {0, 0}, {1, 120}, {2, 0}, {2, 0}};
    qint64 lastKey = 0;
    for (size_t i = 0; i < std::size(steps); ++i) {
      SCOPED_TRACE(i);
      // Sets the frame by hand. No events are processed between the steps, so the fade does not
      // advance by itself and the test does not depend on timing.
      if (steps[i].opacityBefore) fader->slotUpdateOpacity(steps[i].opacityBefore);
      // The text over the stack is new in each step, so a picture kept from the last change would
      // be out of date at once.
      if (label) label->setText(QString::number(i));
      // Both this and the expected picture must be taken before the change, which sets the opacity
      // back to 255 and replaces what is on show.
      const bool atFullOpacity = fader->isVisible() && fader->Opacity() == 255;
      const QImage before = PaintedContents(stack);
      stack->setCurrentIndex(steps[i].page);
      ASSERT_TRUE(fader->isVisible());
      EXPECT_EQ(fader->Opacity(), 255);
      EXPECT_EQ(fader->Snapshot().toImage(), before);
      // A pixmap's cache key changes with its contents, so an equal key means that the picture was
      // kept and not painted again. The pixel check above could not tell the two apart.
      EXPECT_EQ(fader->Snapshot().cacheKey() == lastKey, c.keeps && atFullOpacity);
      lastKey = fader->Snapshot().cacheKey();
      const auto [painted, full] = WindowAsPaintedAndInFull(&window, fader);
      EXPECT_EQ(painted, full);
    }
    // The fader may claim to cover its area only where its picture is opaque and nothing lies over
    // it, and only at full opacity.
    EXPECT_EQ(fader->testAttribute(Qt::WA_OpaquePaintEvent), c.keeps);
    fader->slotUpdateOpacity(200);  // once the fade goes on, the page shows through again
    EXPECT_FALSE(fader->testAttribute(Qt::WA_OpaquePaintEvent));
    const auto [painted, full] = WindowAsPaintedAndInFull(&window, fader);
    EXPECT_EQ(painted, full);
  }
}

TEST(StackWidget, ChildrenBecomePagesAndTheNamedWidgetGetsTheFocus) {
  App();
  QWidget window;
  auto* stack = new StackWidget(&window);
  // Nothing calls AddPage() here: a widget made with the stack as its parent becomes a page on its
  // own. The fader is a child as well but must not be counted.
  auto* page = new QWidget(stack);  // as a form loader makes it
  page->setObjectName(QStringLiteral("page"));
  auto* other = new QLineEdit(page);
  auto* target = new QLineEdit(page);
  target->setObjectName(QStringLiteral("target"));
  // The spaces around the name are deliberate input; the lookup has to trim them to find "target".
  page->setProperty("firstTabWidgetName", QStringLiteral("  target "));
  EXPECT_EQ(stack->count(), 1);
  EXPECT_EQ(stack->indexOf(stack->fader()), -1);
  window.show();
  // A widget gets the keyboard focus only in an active window, so the focus checks need this wait.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  other->setFocus();
  // With false the call leaves the focus where it is; with true it goes to the widget named by the
  // page's property.
  stack->SetFocusForPage(false);
  EXPECT_TRUE(other->hasFocus());
  stack->SetFocusForPage(true);
  EXPECT_TRUE(target->hasFocus());

  MessageCapture capture;
  page->setProperty("firstTabWidgetName", QStringLiteral("absent"));
  stack->SetFocusForPage(true);
  // The doubled spaces are part of the message and must be kept for the comparison to hold.
  EXPECT_EQ(Messages(), QStringList(QStringLiteral("Cannot find the  absent  to focus in  page")));
}

// A stack made before it is placed (a form loader makes it inside a page, or with no
// parent) listens to the frameless window it ends up in, and warns about no other window.
TEST(StackWidget, PlacedLaterInAFramelessWindowItMovesTheFocusWhenTheWindowShows) {
  App();
  // The stack is placed either directly or inside a container. In the second case its own parent
  // does not change when the container moves into the window, so it has to notice the new window
  // in another way.
  for (const bool viaContainer : {false, true}) {
    SCOPED_TRACE(viaContainer ? "its container placed" : "the stack placed");
    // Capturing starts before the stack is made, so a warning given while it has no window is
    // caught as well.
    MessageCapture capture;
    auto* stack = new StackWidget;
    QWidget* container = viaContainer ? new QWidget : nullptr;
    if (container) (new QVBoxLayout(container))->addWidget(stack);
    auto* page = new QWidget(stack);
    page->setObjectName(QStringLiteral("page"));
    new QLineEdit(page);  // first in the focus chain: the window's own choice
    auto* target = new QLineEdit(page);
    target->setObjectName(QStringLiteral("target"));
    page->setProperty("firstTabWidgetName", QStringLiteral("target"));
    EXPECT_TRUE(Messages().isEmpty()) << Messages().join(QLatin1Char('|')).toStdString();

    RoundWindowWidget window;
    window.SetFadeEffectEnabled(false);
    QWidget* placed = container ? container : static_cast<QWidget*>(stack);
    placed->setParent(&window);
    // The window may already have a layout, and a widget can have only one, so a new one is made
    // only if there is none.
    QLayout* layout = window.layout() ? window.layout() : new QVBoxLayout(&window);
    layout->addWidget(placed);
    window.SetTriggerShow(1);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The focus may move a little after the window becomes active, so this is waited for and not
    // checked at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return target->hasFocus(); }));
    // Qt writes this text when a connection names a signal the sender does not have, which is what
    // a stack listening to an ordinary window would cause.
    EXPECT_TRUE(Messages().filter(QStringLiteral("No such signal")).isEmpty())
        << Messages().join(QLatin1Char('|')).toStdString();
  }
}

// A stack that is not on screen has nothing to fade from: it switches pages plainly,
// and its first fade once shown is of what the window showed.
TEST(StackWidget, OffScreenChangesDoNotFade) {
  App();
  QWidget window;
  window.resize(200, 120);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* stack = new StackWidget(&window);
  layout->addWidget(stack);
  for (QColor colour : {QColor(Qt::red), QColor(Qt::blue), QColor(Qt::darkGreen)}) {
    auto* page = new QWidget;
    page->setAutoFillBackground(true);
    page->setPalette(QPalette(colour));
    stack->AddPage(page);
  }
  // Two changes, so that the second is not excused by being the first: it is the hidden window
  // alone that prevents the fade.
  stack->setCurrentIndex(1);
  stack->setCurrentIndex(2);  // before the window shows: no picture, no fade
  EXPECT_FALSE(stack->fader()->isVisible());
  EXPECT_TRUE(stack->fader()->Snapshot().isNull());
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_FALSE(stack->fader()->isVisible());
  stack->setCurrentIndex(0);
  ASSERT_TRUE(stack->fader()->isVisible());
  const QImage picture = stack->fader()->Snapshot().toImage();
  ASSERT_EQ(picture.size(), stack->contentsRect().size());
  // Dark green is page 2, chosen while the window was hidden, so the picture shows what was last
  // on screen and not an earlier page.
  EXPECT_EQ(QColor(picture.pixel(picture.width() / 2, picture.height() / 2)), QColor(Qt::darkGreen));
  window.hide();
  stack->setCurrentIndex(1);  // hidden again: the running fade is left to end by itself
  EXPECT_EQ(stack->fader()->Snapshot().toImage(), picture);
}

TEST(TabWidget, TitleListNamesTheTabsItHas) {
  App();
  TabWidget tabs;
  tabs.addTab(new QWidget, QStringLiteral("one"));
  tabs.addTab(new QWidget, QStringLiteral("two"));
  // Titles go to the tabs by position. "C" has no tab at this point and is dropped without adding
  // one.
  tabs.setProperty("loc_titleList", QStringList{"A", "B", "C"});
  EXPECT_EQ(tabs.tabText(0), QStringLiteral("A"));
  EXPECT_EQ(tabs.tabText(1), QStringLiteral("B"));
  EXPECT_EQ(tabs.count(), 2);
  tabs.addTab(new QWidget, QStringLiteral("three"));
  // The list equals the one already stored, so the new third tab keeps its own text until a list
  // that differs arrives.
  tabs.setTitleList({"A", "B", "C"});  // unchanged: nothing rewritten
  EXPECT_EQ(tabs.tabText(2), QStringLiteral("three"));
  tabs.setTitleList({"A", "B", "D"});
  EXPECT_EQ(tabs.tabText(2), QStringLiteral("D"));
}

// ---- task pane --------------------------------------------------------------------------------

// A content widget of a chosen preferred height.
class Content : public QWidget {
 public:
  explicit Content(int height) : m_height(height) {}
  // The height an opened page grows to is worked out from this hint, so the tests can choose it
  // exactly.
  QSize sizeHint() const override { return QSize(100, m_height); }

 private:
  int m_height;
};

TEST(TaskPane, NewPagesAreNamedOpenAndCurrent) {
  App();
  TaskPaneWidget pane;
  pane.newPage();
  // A page made without a title gets a numbered one, counted from 1.
  EXPECT_EQ(pane.page(0)->title(), QStringLiteral("My Tasks 1"));
  QStringList order;
  QObject::connect(&pane, qOverload<int>(&TaskPaneWidget::CurrentPageChanged),
                   [&](int i) { order << QStringLiteral("index %1").arg(i); });
  QObject::connect(&pane, qOverload<const QString&>(&TaskPaneWidget::CurrentPageChanged),
                   [&](const QString& n) { order << QStringLiteral("name ") + n; });
  QObject::connect(&pane, &TaskPaneWidget::CurrentPageTitleChanged, [&](const QString& t) { order << QStringLiteral("title ") + t; });
  pane.newPage(QStringLiteral("A"));
  // A new page becomes current at once. The object name is given by the pane and numbered from 1,
  // so the page at index 1 is taskpanepage_2.
  EXPECT_EQ(order, (QStringList{"index 1", "name taskpanepage_2", "title A"}));
  EXPECT_TRUE(pane.page(0)->isOpen());
  EXPECT_TRUE(pane.page(1)->isOpen());
  EXPECT_EQ(pane.page(0)->getHeader()->getButtonLabel()->text(), QStringLiteral("Close"));

  // Inserted first in the list, shown last on screen.
  auto* first = new QLabel(QStringLiteral("first"));
  pane.newPage(0, first, QStringLiteral("F"));
  EXPECT_EQ(pane.GetCurrentPage(), 0);
  // GetPage() gives the widget that was handed in, while page() gives the frame with the header
  // around it.
  EXPECT_EQ(pane.GetPage(0), first);
  // Index count() - 2 is the last place but one, so a single layout item stays behind the page
  // shown last.
  EXPECT_EQ(pane.layout()->indexOf(first), pane.layout()->count() - 2);

  QSignalSpy icons(&pane, &TaskPaneWidget::pageIconChanged);
  QPixmap icon(16, 16);
  icon.fill(Qt::green);
  pane.setCurrentPageIcon(icon);
  ASSERT_EQ(icons.size(), 1);
  EXPECT_EQ(icons.at(0).at(0).toInt(), 0);
  EXPECT_EQ(pane.currentPageIcon().toImage(), icon.toImage());

  pane.setAlwaysExpanded(true);
  // A page added while the setting is on must follow it too: open, and without a button to close
  // it.
  pane.newPage(QStringLiteral("late"));
  for (int i = 0; i < pane.GetPageCount(); ++i) {
    EXPECT_TRUE(pane.page(i)->isOpen());
    // isHidden() tells what was asked of the button itself. isVisible() would be false for all of
    // them, because the pane is never shown in this test.
    EXPECT_TRUE(pane.page(i)->getHeader()->getButton()->isHidden());
  }
  pane.setAlwaysExpanded(false);
  // Page 3 is "late", behind "F", "My Tasks 1" and "A". Switching the setting off brings the
  // buttons back but closes nothing.
  EXPECT_FALSE(pane.page(3)->getHeader()->getButton()->isHidden());
  EXPECT_TRUE(pane.page(3)->isOpen());
}

TEST(TaskPane, AButtonClosesItsPageAndTheOthersWithTheAnimation) {
  App();
  TaskPaneWidget pane;
  // The heights lie on both sides of the rounding rule tested below: 230 is rounded down to 200,
  // and 30 would be rounded down to 0 and is raised to 50.
  pane.newPage(new Content(230), QStringLiteral("tall"));
  pane.newPage(new Content(30), QStringLiteral("short"));
  TaskPanePage* tall = pane.page(0);
  TaskPanePage* shorter = pane.page(1);
  pane.show();
  QStringList order;
  QObject::connect(tall, &TaskPanePage::setMeCurrent, [&] { order << QStringLiteral("current"); });
  QObject::connect(tall, &TaskPanePage::userResize, [&](TaskPanePage*, bool closing) {
    order << QStringLiteral("resize %1").arg(closing);
  });
  QSignalSpy finished(tall, &TaskPanePage::pageResized);
  tall->getHeader()->getButton()->click();
  // The page asks to become current before it resizes. Both happen within the click; only the
  // change of height is left to the animation.
  EXPECT_EQ(order, (QStringList{"current", "resize 1"}));
  EXPECT_EQ(pane.GetCurrentPage(), 0);
  EXPECT_EQ(tall->getHeader()->getButtonLabel()->text(), QStringLiteral("Open"));
  // The state and the button's text change at once, ahead of the animation, so isOpen() tells
  // where the page is going and not how tall it is now.
  EXPECT_FALSE(tall->isOpen());
  EXPECT_FALSE(shorter->isOpen());  // the other button's page closes too
  ASSERT_TRUE(Until([&] { return finished.size() == 1; }));
  // The second argument is true for a page that was closing; its container ends with a maximum
  // height of 0.
  EXPECT_TRUE(finished.at(0).at(1).toBool());
  EXPECT_EQ(tall->getContainer()->maximumHeight(), 0);

  // Opened again: heights end at the hint rounded down to fifties, at least 50.
  tall->expand();
  shorter->expand();
  // Each page has its own time line, so both must have stopped before the final heights are read.
  ASSERT_TRUE(Until([&] { return tall->timeLine()->state() == QTimeLine::NotRunning &&
                             shorter->timeLine()->state() == QTimeLine::NotRunning; }));
  EXPECT_EQ(tall->getContainer()->maximumHeight(), 200);
  EXPECT_EQ(shorter->getContainer()->maximumHeight(), 50);

  // Two quick clicks restart the animation in the new direction from its start.
  tall->getHeader()->getButton()->click();
  tall->getHeader()->getButton()->click();
  EXPECT_TRUE(tall->isOpen());
  EXPECT_EQ(tall->timeLine()->currentFrame(), 0);

  QWidget* content = tall->getContainer();
  pane.RemovePage(0);
  EXPECT_EQ(pane.GetPageCount(), 1);
  // The removed page's container stays a child of the pane, as the contract above asks of this
  // container.
  EXPECT_EQ(content->parent(), &pane);
}

// ---- wizard -----------------------------------------------------------------------------------

using Tab = WizardProgressTab;

// The title is empty unless given, and a page without one makes the wizard label its tab "Step n".
QWidget* WizardPage(const char* name, const char* title = "") {
  auto* page = new QWidget;
  page->setObjectName(QString::fromLatin1(name));
  page->setWindowTitle(QString::fromLatin1(title));
  return page;
}

TEST(Wizard, StepsAreNamedTitledAndCarryTheirStates) {
  App();
  WizardWidget wizard;
  wizard.AddPage(WizardPage("p0"));
  wizard.AddPage(WizardPage("p1", "Own title"));
  wizard.AddPage(WizardPage("p2"));
  // Names and default titles count from 1, so tab 2 has the number 3 in both.
  EXPECT_EQ(wizard.tab(2)->objectName(), QStringLiteral("__qt__passive_pushButton_3"));
  EXPECT_EQ(wizard.tab(0)->text(), QStringLiteral("Step 1"));
  EXPECT_EQ(wizard.tab(1)->text(), QStringLiteral("Own title"));
  EXPECT_EQ(wizard.tab(2)->text(), QStringLiteral("Step 3"));

  struct Case {
    int current;
    Tab::States states[3];
  };
  // The flags combine place and progress. With page 1 current, tab 0 is first, done and previous,
  // while tab 2 is last and next. With page 0 current, tab 2 is only last, because the next step
  // is tab 1.
  const Case cases[] = {
      {0, {Tab::first | Tab::current, Tab::next, Tab::last}},
      {1, {Tab::first | Tab::done | Tab::previous, Tab::current, Tab::last | Tab::next}},
      {2, {Tab::first | Tab::done, Tab::done | Tab::previous, Tab::last | Tab::current}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current);
    wizard.SetCurrentPage(c.current);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(wizard.tab(i)->GetState(), c.states[i]) << i;
  }

  // A disabled page loses its tab; its neighbours take the end flags.
  wizard.GetPage(2)->setProperty("pageEnabled", false);
  wizard.SetCurrentPage(0);
  EXPECT_TRUE(wizard.tab(2)->isHidden());
  EXPECT_EQ(wizard.tab(1)->GetState(), Tab::last | Tab::next);
  QSignalSpy changes(&wizard, qOverload<int>(&WizardWidget::CurrentPageChanged));
  QSignalSpy names(&wizard, qOverload<const QString&>(&WizardWidget::CurrentPageChanged));
  wizard.SetNextTab();
  EXPECT_EQ(wizard.GetCurrentPage(), 1);
  EXPECT_EQ(changes.size(), 1);
  EXPECT_EQ(names.size(), 1);
  // The only page ahead is disabled, so the step has nowhere to go and the wizard stays where it
  // is. Stepping back from page 0 stays put in the same way.
  wizard.SetNextTab();  // the last enabled page
  EXPECT_EQ(wizard.GetCurrentPage(), 1);
  wizard.SetCurrentPage(0);
  wizard.SetPreviousTab();
  EXPECT_EQ(wizard.GetCurrentPage(), 0);

  // Explicit successors: a name, an index, an empty text that falls through.
  wizard.GetPage(2)->setProperty("pageEnabled", QVariant());
  struct Jump {
    int from;
    QVariant nextPage;
    int to;
  };
  // From 0 the name "p2" skips page 1. From 2, the last page, the index 0 leads back to the start.
  // From 0 an empty text names nothing, so the ordinary next page, 1, is taken.
  const Jump jumps[] = {{0, QStringLiteral("p2"), 2}, {2, 0, 0}, {0, QString(), 1}};
  for (const Jump& j : jumps) {
    wizard.SetCurrentPage(j.from);
    wizard.GetPage(j.from)->setProperty("nextPage", j.nextPage);
    wizard.SetNextTab();
    EXPECT_EQ(wizard.GetCurrentPage(), j.to) << j.from;
    // Removed again, so a successor set by one row cannot steer a later row or the steps after the
    // loop.
    wizard.GetPage(j.from)->setProperty("nextPage", QVariant());
  }

  // The loop left page 1 current. Removing page 0 moves it down to 0, and the second call removes
  // it as well, which leaves "p2" as the only and current page.
  wizard.RemovePage(0);
  wizard.RemovePage(0);
  EXPECT_EQ(wizard.GetPageCount(), 1);
  EXPECT_EQ(wizard.GetCurrentPage(), 0);
}

TEST(Wizard, SubWizardStepsItsInnerPagesFirst) {
  App();
  WizardWidget wizard;
  QWidget* outer = WizardPage("outer");
  // This property makes the wizard step through the StackWidget inside the page before it leaves
  // the page.
  outer->setProperty("subWizard", true);
  auto* inner = new StackWidget(outer);
  inner->AddPage(WizardPage("inner0"));
  inner->AddPage(WizardPage("inner1"));
  inner->SetCurrentPage(0);
  wizard.AddPage(outer);
  wizard.AddPage(WizardPage("after"));
  QSignalSpy pageOrTab(&wizard, &WizardWidget::CurrentPageOrTabChanged);
  wizard.SetNextTab();
  // The first step moves only the inner stack, from inner0 to inner1, and the wizard stays on
  // "outer". The second finds no further inner page and goes on to "after".
  EXPECT_EQ(wizard.GetCurrentPage(), 0);
  EXPECT_EQ(inner->currentIndex(), 1);
  wizard.SetNextTab();
  EXPECT_EQ(wizard.GetCurrentPage(), 1);
  ASSERT_EQ(pageOrTab.size(), 2);
  // The signal carries the innermost name: the inner page while a sub-wizard is stepping, the
  // wizard's own page otherwise.
  EXPECT_EQ(pageOrTab.at(0).at(0).toString(), QStringLiteral("inner1"));
  EXPECT_EQ(pageOrTab.at(1).at(0).toString(), QStringLiteral("after"));

  // An inner page can be asked for by its name from any step: the wizard returns to the page that
  // holds it and the inner stack switches too.
  wizard.SetCurrentPageOrTab(QStringLiteral("inner0"));
  EXPECT_EQ(wizard.GetCurrentPage(), 0);
  EXPECT_EQ(inner->currentIndex(), 0);
  EXPECT_EQ(wizard.GetCurrentPageOrTabID(), QStringLiteral("inner0"));
}

TEST(Wizard, StepsPaintDoneCurrentAndNextColours) {
  App();
  WizardWidget wizard;
  for (const char* name : {"a", "b", "c"}) wizard.AddPage(WizardPage(name));
  wizard.SetCurrentPage(1);
  wizard.resize(600, 200);
  wizard.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
  // Sampled in the middle height, left of centre where no text is drawn.
  auto fillOf = [&](int i) {
    WizardProgressTab* tab = wizard.tab(i);
    // Half the width less a quarter is a quarter of the way in from the left; the row is 3 pixels
    // from the top.
    return QColor(tab->grab().toImage().pixel(tab->width() / 2 - tab->width() / 4, 3));
  };
  // With page 1 current, the three tabs show one state each: done, current and next.
  EXPECT_EQ(fillOf(0), QColor(0xf2, 0xf2, 0xf2));
  EXPECT_EQ(fillOf(1), QColor(QStringLiteral("#a7c228")));
  EXPECT_EQ(fillOf(2), QColor(Qt::white));
  wizard.setProperty("tabCurrentColor", QColor(Qt::blue));
  EXPECT_EQ(fillOf(1), QColor(Qt::blue));  // the next paint uses it
}

// ---- page registry ----------------------------------------------------------------------------

class Host : public GroupPageHost {
 public:
  using GroupPageHost::currentPage;
  using GroupPageHost::viewedPages;
  using GroupPageHost::GroupPageHost;
};

// Setting the host and page names files the page in the registry, so it can be found before a host
// of that name exists. The "T " before the title lets the tests tell a title from a bare name. The
// caller owns the page.
Page* MakePage(const char* host, const char* name, const char* group, int priority = 0, const char* help = "") {
  auto* page = new Page;
  page->setName(QString::fromLatin1(name));
  page->setHostName(QString::fromLatin1(host));
  page->setGroupName(QString::fromLatin1(group));
  page->setTitle(QStringLiteral("T ") + QString::fromLatin1(name));
  page->setPriority(priority);
  page->setHelpPage(QString::fromLatin1(help));
  return page;
}

// Flattens the two levels of the tree into lines, groups as they are and pages indented by two
// spaces, so order and nesting can be compared in one go.
QStringList TreeTexts(QTreeWidget* tree) {
  QStringList texts;
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    texts << tree->topLevelItem(i)->text(0);
    for (int j = 0; j < tree->topLevelItem(i)->childCount(); ++j) texts << "  " + tree->topLevelItem(i)->child(j)->text(0);
  }
  return texts;
}

TEST(PageRegistry, DuplicatesAndRenamesFollowTheFirstRegistration) {
  App();
  // The registry is one object shared by all tests in the program, so each test uses host names of
  // its own.
  auto* manager = MultiPageSystemManager::Instance();
  std::unique_ptr<Page> first(MakePage("dupHost", "same", "g"));
  std::unique_ptr<Page> second(MakePage("dupHost", "same", "g"));
  EXPECT_EQ(manager->FindPage("dupHost", "same"), first.get());
  // The registry holds one entry per name. It goes with the second page although the first, which
  // it pointed to, is still alive.
  second.reset();  // either one going removes the name
  EXPECT_EQ(manager->FindPage("dupHost", "same"), nullptr);
  first->setName("same");  // the same value: not filed again
  EXPECT_EQ(manager->FindPage("dupHost", "same"), nullptr);
  // A real change of the name files the page again, which brings it back into the registry after
  // the loss above.
  first->setName("other");
  EXPECT_EQ(manager->FindPage("dupHost", "other"), first.get());
  first->setHostName("elsewhere");
  EXPECT_EQ(manager->FindPage("dupHost", "other"), nullptr);
  EXPECT_EQ(manager->FindPage("elsewhere", "other"), first.get());

  // A host renamed from one name to another loses the old name's pages and finds the new one's.
  std::unique_ptr<Page> waiting(MakePage("newName", "w", "g"));
  Host host;
  host.setName("elsewhere");
  host.setName("newName");
  // The page object still exists; only its entry went when the host gave up the name "elsewhere".
  EXPECT_EQ(manager->FindPage("elsewhere", "other"), nullptr);
  EXPECT_EQ(manager->FindPage("newName", "w"), waiting.get());
}

TEST(PageRegistry, TreeListsGroupsByPriorityWithTitlesOrMarkedNames) {
  App();
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* host = new Host(&window);
  layout->addWidget(host);
  host->setName("treeHost");
  // The pages are made in the order 5, 1, 3, so a tree in creation order would fail. They are
  // declared after the window and so destroyed before it; the other way round, the host would
  // delete its current page first and the pointer would delete it again.
  std::unique_ptr<Page> p5(MakePage("treeHost", "a5", "g1", 5));
  std::unique_ptr<Page> p1(MakePage("treeHost", "b1", "g1", 1));
  std::unique_ptr<Page> p3(MakePage("treeHost", "c3", "g1", 3));
  std::unique_ptr<Page> lost(MakePage("treeHost", "lost", "nowhere"));
  std::unique_ptr<Page> g2(MakePage("treeHost", "d", "g2"));
  host->setGroupNames({"g1", "g2"});
  // One title for two groups: the first is shown by its title, and "g2", having none, by its name
  // with the mark in front.
  host->setGroupTitles({"Group one"});
  // Watches the tree's model through all the changes below and aborts the test if a rebuild breaks
  // the rules of item models.
  QAbstractItemModelTester tester(host->tree()->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  window.show();
  EXPECT_EQ(TreeTexts(host->tree()),
            (QStringList{"Group one", "  T b1", "  T c3", "  T a5", QString(QChar(0x25BA)) + "g2", "  T d"}));
  // Shown with no current page: the first page of the first group.
  EXPECT_EQ(host->currentPage(), p1.get());
  // The host takes the current page in as its child, and gives it up again when another page is
  // chosen.
  EXPECT_EQ(p1->parent(), host);
  EXPECT_TRUE(p1->isVisible());
  EXPECT_TRUE(host->viewedPages().contains(p1.get()));

  // Choosing another page gives the old one back to nobody.
  host->tree()->setCurrentItem(host->tree()->topLevelItem(1)->child(0));
  EXPECT_EQ(host->currentPage(), g2.get());
  EXPECT_EQ(p1->parent(), nullptr);
  EXPECT_FALSE(p1->isVisible());

  // A name given as a title already marked keeps one mark.
  host->setGroupTitles({});
  host->setGroupNames({QString(QChar(0x25BA)) + "g1"});
  EXPECT_EQ(host->tree()->topLevelItem(0)->text(0), QString(QChar(0x25BA)) + "g1");

  // A current page whose group is not listed: the critical message.
  MessageCapture capture;
  // This page belongs to the group "nowhere", so it can be made current but has no line in the
  // tree to highlight.
  host->showPage(lost.get());
  host->highlightCurrentPage();
  EXPECT_EQ(capture.Count(QStringLiteral("TreePageHost: Probably missing localizations")), 1);
}

TEST(PageRegistry, ShowingAPageBringsItsWindowAndUpdatesTheHelpAction) {
  App();
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* help = new QAction(&window);
  help->setObjectName(QStringLiteral("storeHelpOpen"));
  auto* host = new Host(&window);
  layout->addWidget(host);
  host->setName("showHost");
  host->setGroupNames({"g"});
  // Has the same object name as the action above but sits deeper, under the host. It shows that a
  // change of page updates one action and not every match.
  auto* nested = new QAction(host);
  nested->setObjectName(QStringLiteral("storeHelpOpen"));
  std::unique_ptr<Page> a(MakePage("showHost", "a", "g", 0, "topicA"));
  std::unique_ptr<Page> b(MakePage("showHost", "b", "g", 1, ""));

  ASSERT_FALSE(window.isVisible());
  // Page b has the lower rank of the two, so the host would not pick it by default; being current
  // here proves that the page asked for wins over the first in the tree.
  b->show();  // the page's window is hidden: shown, tree built, page selected
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(host->currentPage(), b.get());
  EXPECT_EQ(b->parent(), host);
  ASSERT_NE(host->tree()->currentItem(), nullptr);
  EXPECT_EQ(host->tree()->currentItem()->text(0), QStringLiteral("T b"));
  // A page without a help topic still rewrites the action and leaves the part after the equals
  // sign empty, so no topic of an earlier page stays behind.
  EXPECT_EQ(help->text(), QStringLiteral("@Help:showPage="));

  a->show();
  EXPECT_EQ(host->currentPage(), a.get());
  EXPECT_EQ(help->text(), QStringLiteral("@Help:showPage=topicA"));
  EXPECT_EQ(nested->text(), QString());  // only the first action

  window.showMinimized();
  a->show();  // already current: the window is restored
  EXPECT_FALSE(window.isMinimized());

  // A page without a host is only made visible.
  std::unique_ptr<Page> stray(MakePage("noSuchHost", "s", "g"));
  stray->show();
  EXPECT_TRUE(stray->isVisible());
  EXPECT_EQ(stray->parent(), nullptr);
}

// The host keeps no dangling current page when that page is destroyed elsewhere.
TEST(PageRegistry, ACurrentPageDestroyedElsewhereLeavesNoCurrentPage) {
  App();
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* host = new Host(&window);
  layout->addWidget(host);
  host->setName("guardHost");
  host->setGroupNames({"g"});
  std::unique_ptr<Page> a(MakePage("guardHost", "a", "g"));
  std::unique_ptr<Page> b(MakePage("guardHost", "b", "g"));
  a->show();
  ASSERT_EQ(host->currentPage(), a.get());
  // The page is destroyed by its owner while the host shows it as a child. The host must drop its
  // pointer, or the next switch would use freed memory.
  a.reset();
  EXPECT_EQ(host->currentPage(), nullptr);
  b->show();  // switching after the loss touches nothing freed
  EXPECT_EQ(host->currentPage(), b.get());
  // Showing the window again keeps the page already chosen; the first page is picked only when
  // there is no current one.
  window.hide();
  window.show();
  EXPECT_EQ(host->currentPage(), b.get());
}

TEST(PageRegistry, APageShownFromAnotherThreadIsHandedToItsHostOnTheWidgetsThread) {
  App();
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* host = new Host(&window);
  layout->addWidget(host);
  host->setName("threadHost");
  host->setGroupNames({"g"});
  std::unique_ptr<Page> a(MakePage("threadHost", "a", "g"));
  std::thread caller([&] { a->setVisible(true); });
  caller.join();
  // The request is queued and the main thread has run no events since, so the host cannot have the
  // page yet. The page arrives during the wait below, which runs the loop.
  EXPECT_EQ(host->currentPage(), nullptr);
  ASSERT_TRUE(Until([&] { return host->currentPage() == a.get(); }));
  EXPECT_TRUE(window.isVisible());
}

}  // namespace
