// The widget collection's frameless window and message box built from a form by
// the control layer, shown and closed by shared variables bound to their triggers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLoggingCategory>
#include <QMutex>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "helper/FormsTestCore.h"
#include "loom/control/DialogDefinition.h"
#include "loom/control/DialogManager.h"

namespace {

// Guards g_messages, because Qt calls a message handler on whichever thread logs the line, while
// the test reads the list from its own.
QMutex g_mutex;
QStringList g_messages;
// Keeps the bare text and drops the type and the context, so Count sees messages of every severity
// without a prefix.
void Capture(QtMsgType, const QMessageLogContext&, const QString& text) {
  QMutexLocker lock(&g_mutex);
  g_messages << text;
}
// Compares whole messages, not parts of them: a line with one more word at its end is not counted.
int Count(const QString& text) {
  QMutexLocker lock(&g_mutex);
  return int(g_messages.count(text));
}

// Each turn runs the event loop for about 5 ms, so queued changes and timers are served while the
// test waits; 12000 turns make a limit of about a minute. The predicate is asked once more at the
// end, so it must bear repeated calls.
bool Until(const std::function<bool()>& pred) {
  for (int i = 0; i < 12000 && !pred(); ++i) QTest::qWait(5);
  return pred();
}

TEST(FramelessForms, SharedVariablesShowAndCloseTheWindowAndAskTheQuestion) {
  // QApplication keeps references to argc and argv as long as it lives, and it is left alive after
  // the test, so they must be static.
  static int argc = 1;
  static char name[] = "frameless_forms_test";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);
  qInstallMessageHandler(Capture);
  QLoggingCategory::setFilterRules(QStringLiteral("default.debug=true"));
  {
    // Declared before the manager, which is given a plain pointer to the core, so that leaving the
    // block destroys the manager first.
    auto core = std::make_unique<FormsTestCore>();
    IDataPeer* peer = core->CreateDataPeer();
    ASSERT_TRUE(core->AddConfiguration(
        100, QString("<widgets>") + NV_LOOMWIDGETS + "</widgets><ui path=\"" + NV_TEST_DATA_DIR + "\">frameless.ui</ui>"));
    auto manager = std::make_unique<DialogManager>(core.get(), nullptr);
    // Set before Initialize, so that whoever asks the core for its dialog manager from then on
    // does not get null.
    core->dialogManager = manager.get();
    manager->Initialize(nullptr);
    DialogDefinition* form = nullptr;
    for (DialogDefinition* d : manager->Definitions())
      if (d->GetUiFileName() == "frameless.ui") form = d;
    ASSERT_TRUE(form && form->GetDialog());
    QWidget* window = form->GetDialog();
    // The class is checked by its meta-object name, which needs no header of the widget
    // collection.
    EXPECT_STREQ(window->metaObject()->className(), "RoundWindowWidget");
    EXPECT_FALSE(window->isVisible());

    const VariableIdentifier show("@Forms:showFrameless"), close("@Forms:closeFrameless"), ask("@Forms:ask");
    for (const auto& v : {show, close, ask}) peer->TakeOwnership(v);
    peer->SetValue(show, 1);
    ASSERT_TRUE(Until([&] { return window->isVisible(); }));
    // Hidden directly and not through closeFrameless, so that the next showing can come from
    // showFrameless alone.
    window->hide();
    peer->SetValue(show, 1);  // unchanged: shows nothing
    peer->SetValue(show, 2);  // a change, which reaches the window after it
    ASSERT_TRUE(Until([&] { return window->isVisible(); }));
    // Only the first value and the change showed the window.
    EXPECT_EQ(Count("FramelessWindow::SetTriggerShow Taking focus"), 2);

    // The question: answered as soon as its box is open.
    QObject* question = window->findChild<QObject*>("question");
    ASSERT_NE(question, nullptr);
    int answers = 0;
    QString heading;
    // A timer looks for the box, so it can be answered even while the box runs an event loop of
    // its own.
    QTimer poll;
    QSignalSpy ok(question, SIGNAL(OnOK()));
    QObject::connect(&poll, &QTimer::timeout, [&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "msgBox" && w->isVisible()) {
          // Stopped before the click, since a click can run further events and a second tick would
          // answer again.
          poll.stop();
          heading = w->findChild<QWidget*>("pageTitle")->property("text").toString();
          w->findChild<QPushButton*>("okButton")->click();
          ++answers;
        }
    });
    poll.start(5);
    peer->SetValue(ask, 1);
    ASSERT_TRUE(Until([&] { return answers == 1; }));
    EXPECT_EQ(heading, "Stop the backup?");
    // Waited for separately: answers rises when click() returns, and OnOK may come later than
    // that.
    EXPECT_TRUE(Until([&] { return ok.count() == 1; }));

    peer->SetValue(close, 1);
    ASSERT_TRUE(Until([&] { return !window->isVisible(); }));

    // The manager goes while its core still exists, and the peer goes back through the core that
    // made it.
    manager.reset();
    core->DeleteDataPeer(peer);
  }
  qInstallMessageHandler(nullptr);
  // Comes after the block, because the core's destructor still hands its own peer back to the
  // factory.
  LOOM_ShutDownDataPeerFactory();
}

}  // namespace
