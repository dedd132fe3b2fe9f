// Forms on real offscreen windows: widget collections and tools loaded as Qt
// plug-ins, the dialog manager serving modal requests of worker threads,
// dialog definitions bound to shared variables, and the form actions.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "ProcessSupport.h"
#include "foundation/delayload/DelayLoadResolver.h"
#include "helper/FormsTestCore.h"
#include "loom/control/ActionHandlers.h"
#include "loom/control/DialogDefinition.h"
#include "loom/control/DialogManager.h"
#include "loom/control/GuiLoader.h"
#include "loom/control/MetaData.h"
#include "loom/control/RemoteDataPeerServer.h"
#include "loom/control/RemoteWindows.h"
#include "loom/control/ToolManager.h"
#include "loom/varbank/ChangeValueFlags.h"
#include "platform/Registry.h"

namespace {

// Requesting threads log too: the list is guarded.
QMutex& MessagesMutex() {
  // Created on first use, which C++ guards against simultaneous callers, so any thread may be the
  // first to log.
  static QMutex mutex;
  return mutex;
}
// The bare list, for callers that hold MessagesMutex. Others use Messages, which hands out a copy.
QStringList& MessageList() {
  static QStringList m;
  return m;
}
QStringList Messages() {
  QMutexLocker lock(&MessagesMutex());
  // The copy is made before the lock is released, so the caller can walk it while worker threads
  // go on logging.
  return MessageList();
}
void ClearMessages() {
  QMutexLocker lock(&MessagesMutex());
  MessageList().clear();
}

// Keeps messages of every type, unlike a handler that sorts by severity, so the tests search by
// text. Setting FORMS_DEBUG in the environment echoes them to stderr as well.
void Capture(QtMsgType, const QMessageLogContext&, const QString& text) {
  QMutexLocker lock(&MessagesMutex());
  MessageList() << text;
  if (getenv("FORMS_DEBUG")) fprintf(stderr, "%s\n", qPrintable(text));
}

// Counts the messages that contain the part, not its occurrences: a message with the part twice
// counts once.
int CountMessages(const QString& part) {
  int n = 0;
  for (const QString& m : Messages()) n += m.contains(part) ? 1 : 0;
  return n;
}
bool AnyMessage(const QString& part) { return CountMessages(part) > 0; }

QString Fixture(const QString& name) { return QString(NV_FORMS_DIR) + "/" + name; }
QString Data(const QString& name) { return QString(NV_TEST_DATA_DIR) + "/" + name; }

// Runs the GUI thread's events until pred holds; a deadlock shows as a
// failure after a minute instead of a hung test.
bool Until(const std::function<bool()>& pred) {
  // 12000 rounds of 5 ms make the minute. The condition is tested before each wait, so one that
  // already holds costs no time, and once more at the end, so it must bear repeated calls without
  // side effects.
  for (int i = 0; i < 12000 && !pred(); ++i) QTest::qWait(5);
  return pred();
}

// A test first puts entries into the core with AddConfiguration and then calls Start, which makes
// the manager and its forms from them. Entries changed later take effect through
// UpdateConfiguration. Modal requests run on threads of their own, while the test body stays on
// the GUI thread and keeps its events running through Until.
class Forms : public ::testing::Test {
 protected:
  void SetUp() override {
    // QApplication keeps references to argc and argv for as long as it lives, so they must outlast
    // this call.
    static int argc = 1;
    static char name[] = "forms_test";
    static char* argv[] = {name, nullptr};
    // One application serves all the tests of the process and is not deleted between them, as Qt
    // allows a single instance. Whatever a test sets on it has to be undone in TearDown.
    if (!QApplication::instance()) new QApplication(argc, argv);
    ClearMessages();
    qInstallMessageHandler(Capture);
    core = std::make_unique<FormsTestCore>();
    peer = core->CreateDataPeer();
    // Written after the core is made, because it goes into the folder of this test's core.
    QImage blank(16, 16, QImage::Format_ARGB32);
    blank.fill(Qt::white);
    blank.save(core->dir.path() + "/blank.png");
  }
  void TearDown() override {
    // The manager holds a pointer to the core and so goes first. The warning before it ends
    // requests that still run, with -4 as ModalRequestsEndWithEachCode shows, so no thread is left
    // waiting in DoModal.
    if (manager) {
      manager->ShutdownWarning();
      manager.reset();
    }
    core->DeleteDataPeer(peer);
    core.reset();
    // The sheet belongs to the application, which outlives the test; left in place it would colour
    // the forms of the next one.
    qApp->setStyleSheet(QString());
    LOOM_ShutDownDataPeerFactory();
    // A null handler brings back Qt's default. It comes last so that messages of the teardown
    // still reach the list.
    qInstallMessageHandler(nullptr);
  }

  // "ui" entries for the test's forms, all in the fixture data folder.
  static QString Ui(const QString& file, const QString& attributes = QString()) {
    // The arguments are filled in by one call, so a percent sign inside one of them is not taken
    // for a place marker.
    return QStringLiteral("<ui path=\"%1\" %2>%3</ui>").arg(QString(NV_TEST_DATA_DIR), attributes, file);
  }
  static QString Widgets(const QString& file, const QString& dependsOn = QString()) {
    const QString depends = dependsOn.isEmpty() ? QString() : QStringLiteral(" depends-on=\"%1\"").arg(dependsOn);
    return QStringLiteral("<widgets%1>%2</widgets>").arg(depends, Fixture(file));
  }

  void Start() {
    manager = std::make_unique<DialogManager>(core.get(), nullptr);
    // The core has to know the manager before Initialize, during which code that asks the core for
    // it may already run.
    core->dialogManager = manager.get();
    manager->Initialize(nullptr);
  }

  // Without a window the first definition of that file is returned. A window is needed once a
  // request is running, because the preloaded form and the request's own form then come from the
  // same file and differ in their identifier.
  DialogDefinition* Definition(const QString& fileName, const QString& window = QString()) {
    for (DialogDefinition* d : manager->Definitions())
      if (d->GetUiFileName() == fileName && (window.isEmpty() || d->GetWindowIdentifier() == window)) return d;
    return nullptr;
  }

  // A modal request on a thread of its own; the GUI thread keeps running.
  std::future<int> Request(int flags, const QVariantHash& data, const QString& window) {
    // Everything is captured by value, since the thread may still be reading after the caller's
    // temporaries are gone. The future of std::async waits for its thread when destroyed, so a
    // test should end the request and take its Result rather than drop the future.
    return std::async(std::launch::async, [this, flags, data, window] {
      return manager->DoModal(DialogFlags(flags), data, window);
    });
  }
  // Polls with a zero wait between rounds of events. A plain get() would block the GUI thread,
  // which the dialog needs in order to end.
  int Result(std::future<int>& f) {
    if (!Until([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; })) {
      ADD_FAILURE() << "the request did not end";
      for (const QString& m : Messages())
        if (getenv("FORMS_DEBUG")) fprintf(stderr, "%s\n", qPrintable(m));
      // Leaves the process instead of returning: the future's destructor would wait for the stuck
      // thread without a limit. _Exit flushes nothing, hence the explicit flush.
      std::fflush(nullptr);
      std::_Exit(1);
    }
    return f.get();
  }
  QWidget* ShownDialog(const QString& window) {
    QWidget* shown = nullptr;
    // Looks the definition up again in each round, because the requesting thread causes it to be
    // made at some later moment. Visibility is part of the condition, so a form that is meant to
    // stay hidden has to be waited for through Definition instead.
    Until([&] {
      DialogDefinition* d = nullptr;
      for (DialogDefinition* each : manager->Definitions())
        if (each->GetWindowIdentifier() == window) d = each;
      shown = d && d->GetDialog() && d->GetDialog()->isVisible() ? d->GetDialog() : nullptr;
      return shown != nullptr;
    });
    return shown;
  }

  // Members are destroyed in reverse order, so the manager would go before the core it points to
  // even without TearDown.
  std::unique_ptr<FormsTestCore> core;
  std::unique_ptr<DialogManager> manager;
  IDataPeer* peer = nullptr;
};

// The variable that the tests set to see a declaration follow it: 4 gives the title "n=4" in
// plain.ui, and 9 gives "menu 9" in actions.ui.
const VariableIdentifier kN("@Forms:n");

}  // namespace

// ---- widget collections ------------------------------------------------------------------------

TEST_F(Forms, CollectionsAreAskedByFamilyInLoadOrder) {
  struct Case {
    QString family100, family300, family301;
    QString origin;  // of the family-300 form's label; empty: nobody made it
  };
  // The form belongs to family 300. In the first case the collection of family 100 is asked before
  // that of 300, so a makes the label. In the second, a depends on b, so b loads first and makes
  // it. In the third, the only collection belongs to family 301, which is not asked for a form of
  // 300, and the label stays missing.
  const Case cases[] = {
      {Widgets("widgets_a.so"), Widgets("widgets_b.so"), Widgets("widgets_c.so"), "a"},
      {Widgets("widgets_a.so", "widgets_b.so"), Widgets("widgets_b.so"), Widgets("widgets_c.so"), "b"},
      {QString(), QString(), Widgets("widgets_c.so"), QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin.toStdString());
    ClearMessages();
    core = std::make_unique<FormsTestCore>();
    ASSERT_TRUE(core->AddConfiguration(100, c.family100));
    ASSERT_TRUE(core->AddConfiguration(300, c.family300 + Ui("collections.ui")));
    ASSERT_TRUE(core->AddConfiguration(301, c.family301));
    Start();
    DialogDefinition* form = Definition("collections.ui");
    ASSERT_NE(form, nullptr);
    ASSERT_NE(form->GetDialog(), nullptr);
    auto* label = form->GetDialog()->findChild<QLabel*>("label1");
    EXPECT_EQ(label ? label->property("origin").toString() : QString(), c.origin);
    EXPECT_EQ(AnyMessage("Cannot create widget [label1]"), c.origin.isEmpty());
    EXPECT_TRUE(AnyMessage("Cannot create widget [ghost]"));
    // Ends here because the next round replaces the core that this manager points to.
    manager.reset();
  }
}

TEST_F(Forms, NotifyWidgetReportsReachTheDialog) {
  ASSERT_TRUE(core->AddConfiguration(300, Widgets("widgets_b.so") + Ui("collections.ui")));
  Start();
  DialogDefinition* form = Definition("collections.ui");
  ASSERT_TRUE(form && form->GetDialog());
  QObject* reporter = form->GetDialog()->findChild<QObject*>("reporter");
  ASSERT_NE(reporter, nullptr);
  QSignalSpy notified(form, &DialogDefinition::NotifySignal);
  // Reporter and test are on one thread, so the slot runs inside this call and its effects can be
  // checked on the next line without waiting.
  QMetaObject::invokeMethod(reporter, "Report", Q_ARG(QString, "@Forms:reported"), Q_ARG(QVariant, 5));
  EXPECT_EQ(peer->GetValue(VariableIdentifier("@Forms:reported")), QVariant(5));
  EXPECT_TRUE(AnyMessage("New OnWidget:"));
  // The dialog subscribed before writing: another peer's write reaches it.
  peer->SetValue(VariableIdentifier("@Forms:reported"), 6);
  ASSERT_TRUE(Until([&] { return notified.count() == 1; }));
  QMetaObject::invokeMethod(reporter, "Report", Q_ARG(QString, "@Forms:reported"), Q_ARG(QVariant, 7));
  // The second report of the same variable is logged in another form than the first. The two texts
  // differ in the blank before the colon, so neither check can be met by the other's message.
  EXPECT_TRUE(AnyMessage("OnWidget :"));
}

TEST_F(Forms, CollectionDependenciesFailuresAndUnloadOrder) {
  MetaData metaData(core.get());
  // Each collection stands for one case: a loads plainly, b names a in capitals and is still
  // matched, c depends on a file that is not configured, and nowidgets.so fails to load.
  ASSERT_TRUE(core->AddConfiguration(100, Widgets("widgets_a.so") + Widgets("widgets_b.so", "WIDGETS_A.SO") +
                                              Widgets("widgets_c.so", "missing.so") + Widgets("nowidgets.so")));
  // Does by hand what Start does, because the signals must be connected before Initialize, which
  // already loads the collections and reports them.
  manager = std::make_unique<DialogManager>(core.get(), nullptr);
  core->dialogManager = manager.get();
  QStringList states;
  for (auto [signal, name] : {std::pair{&DialogManager::WidgetCollection_Available, "available"},
                              std::pair{&DialogManager::WidgetCollection_Unloading, "unloading"}}) {
    QObject::connect(manager.get(), signal, [&states, name](int, QString path) {
      states << QString(name) + " " + QFileInfo(path).fileName();
    });
  }
  QObject::connect(manager.get(), &DialogManager::WidgetCollection_Available, &metaData,
                   &MetaData::WidgetCollection_Available);
  manager->Initialize(nullptr);
  EXPECT_EQ(states, QStringList({"available widgets_a.so", "available widgets_b.so"}));
  EXPECT_TRUE(AnyMessage("Widget dependencies could not be resolved for: "));
  EXPECT_TRUE(AnyMessage("widgets_c.so -> missing.so"));
  EXPECT_TRUE(AnyMessage("Could not load widgets from collection: " + Fixture("nowidgets.so")));
  // The variable's name is the file name with the dot turned into an underscore, and its package
  // carries the family number.
  EXPECT_EQ(peer->GetValue(VariableIdentifier("widgets_a_so", "LOOM\\MetaData\\100\\widgets")).toString(),
            "Available");

  // Dropping a alone keeps it for b; dropping both unloads b before a.
  core->ClearConfigurations();
  ASSERT_TRUE(core->AddConfiguration(100, Widgets("widgets_b.so", "widgets_a.so")));
  states.clear();
  manager->UpdateConfiguration();
  QCoreApplication::processEvents();
  auto* loader = dynamic_cast<GuiLoader*>(manager->GetGuiLoader());
  ASSERT_NE(loader, nullptr);
  // Collection a has no entry of its own any more, but b still names it in depends-on, and that
  // keeps it loaded.
  EXPECT_TRUE(states.filter("unloading widgets_a").isEmpty());
  core->ClearConfigurations();
  manager->UpdateConfiguration();
  QCoreApplication::processEvents();
  // mid(1) cuts off the first name, so the list expected is b and then a: the dependent goes
  // before what it depends on. Nothing is expected for nowidgets.so, which never became available.
  EXPECT_EQ(states.filter("unloading"),
            QStringList({"unloading nowidgets.so", "unloading widgets_b.so", "unloading widgets_a.so"}).mid(1));
  EXPECT_TRUE(loader->Collections().isEmpty());
}

// ---- the dialog manager ---------------------------------------------------------------------------

TEST_F(Forms, ResourcesFollowTheFamilyPrefixRule) {
  struct Case {
    int family;
    QString file;
    bool registered;
  };
  // The same file, res300bad.rcc, is refused for family 300 and accepted for family 100, so the
  // verdict depends on the family of the entry and not on the file alone.
  const Case cases[] = {{300, "res300.rcc", true}, {300, "res300bad.rcc", false}, {100, "res300bad.rcc", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.toStdString() + " " + std::to_string(c.family));
    ClearMessages();
    core = std::make_unique<FormsTestCore>();
    // The second entry names a file that does not exist. It has to be logged in each round without
    // keeping the first from being handled.
    ASSERT_TRUE(core->AddConfiguration(c.family, "<resources>" + Fixture(c.file) + "</resources>" +
                                                      "<resources>" + Fixture("absent.rcc") + "</resources>"));
    Start();
    EXPECT_EQ(manager->LoadedResources().contains(Fixture(c.file)), c.registered);
    EXPECT_EQ(AnyMessage("DialogManager::VerifyPointAppPrefix Rejected"), !c.registered);
    EXPECT_TRUE(AnyMessage("The resource file"));
    if (c.registered) {
      EXPECT_TRUE(QFile::exists(":/300/a.txt"));
    }
    // Gone from the configuration: unregistered.
    core->ClearConfigurations();
    manager->UpdateConfiguration();
    EXPECT_TRUE(manager->LoadedResources().isEmpty());
    // Registered resources are visible to the whole process, so a leftover from this round would
    // also falsify the next one.
    EXPECT_FALSE(QFile::exists(":/300/a.txt"));
    manager.reset();
  }
}

TEST_F(Forms, FormsArePreloadedKeptAndReplacedOnUpdate) {
  ASSERT_TRUE(core->AddConfiguration(100, Ui("plain.ui", "showTriggers=\"@Forms:show\"")));
  Start();
  // A QPointer turns null when its object is deleted. Comparing it shows below that the form was
  // kept, and isNull that it was replaced, without touching a dead object.
  QPointer<DialogDefinition> first = Definition("plain.ui");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->GetDialog(), nullptr);
  EXPECT_FALSE(first->GetDialog()->isVisible());  // created hidden

  // The same entry again (file name in another case): kept.
  core->ClearConfigurations();
  ASSERT_TRUE(core->AddConfiguration(100, Ui("PLAIN.UI", "showTriggers=\"@Forms:show\"")));
  manager->UpdateConfiguration();
  EXPECT_EQ(Definition("plain.ui"), first);

  // Another show condition: replaced.
  core->ClearConfigurations();
  ASSERT_TRUE(core->AddConfiguration(100, Ui("plain.ui", "showTriggers=\"@Forms:show\" condition=\"1\"")));
  manager->UpdateConfiguration();
  ASSERT_EQ(manager->Definitions().size(), 1);
  // No events run between the update and this check, so the old definition has to be deleted
  // within UpdateConfiguration itself.
  EXPECT_TRUE(first.isNull());
}

TEST_F(Forms, ModalRequestsEndWithEachCode) {
  ASSERT_TRUE(core->AddConfiguration(100, Ui("modal.ui") + Ui("plain.ui")));
  Start();
  // Shortens the wait before the automatic close of W3, so that the test does not have to sit
  // through the usual delay.
  manager->closeDelayMs = 50;

  // The form's own code, through Close.
  auto own = Request(0, {{"dialogName", "modal.ui"}}, "W1");
  ASSERT_NE(ShownDialog("W1"), nullptr);
  QMetaObject::invokeMethod(Definition("modal.ui", "W1"), "Close", Q_ARG(int, 3));
  EXPECT_EQ(Result(own), 3);

  // Exit's code, for the first request of the identifier only.
  auto exited = Request(0, {{"dialogName", "modal.ui"}}, "W2");
  ASSERT_NE(ShownDialog("W2"), nullptr);
  manager->Exit("W2", 7);
  // An identifier that no request has is ignored; W2 still ends with 7.
  manager->Exit("nobody", 8);
  EXPECT_EQ(Result(exited), 7);

  // Automatic close.
  auto automatic = Request(0x40, {{"dialogName", "modal.ui"}}, "W3");
  // Flag 0x40 makes the dialog end by itself after closeDelayMs, and 128 tells the requester that
  // nobody answered it.
  EXPECT_EQ(Result(automatic), 128);

  // No such form, and no form name at all.
  auto missing = Request(0, {{"dialogName", "absent.ui"}}, "W4");
  EXPECT_EQ(Result(missing), -6);
  auto unnamed = Request(0, {}, "W5");
  EXPECT_EQ(Result(unnamed), -6);
  EXPECT_TRUE(AnyMessage("DialogManager::ReadOneUiFile failed for file: "));

  // The entry leaves the configuration.
  auto dropped = Request(0, {{"dialogName", "modal.ui"}}, "W6");
  ASSERT_NE(ShownDialog("W6"), nullptr);
  core->ClearConfigurations();
  ASSERT_TRUE(core->AddConfiguration(100, Ui("plain.ui")));
  manager->UpdateConfiguration();
  // A dialog that is open when its entry disappears is ended with 0, so the requesting thread is
  // not left waiting for a form that no longer exists.
  EXPECT_EQ(Result(dropped), 0);

  // On the GUI thread a request would wait for itself: refused at once.
  EXPECT_EQ(manager->DoModal(DialogFlags(0), {{"dialogName", "plain.ui"}}, "W7"), -5);
  EXPECT_TRUE(AnyMessage("DialogManager::DoModal called on the GUI thread"));

  // Shutting down ends running requests and refuses new ones.
  ASSERT_TRUE(core->AddConfiguration(100, Ui("modal.ui")));
  // The entry joins that of plain.ui, which is still configured. That gives the two preloaded
  // definitions that must remain at the end.
  manager->UpdateConfiguration();
  auto running = Request(0, {{"dialogName", "modal.ui"}}, "W8");
  ASSERT_NE(ShownDialog("W8"), nullptr);
  manager->ShutdownWarning();
  // The same code, -4, answers a request cut off by the shutdown and one that comes after it.
  EXPECT_EQ(Result(running), -4);
  auto late = Request(0, {{"dialogName", "modal.ui"}}, "W9");
  EXPECT_EQ(Result(late), -4);
  // Every request's definition is gone again.
  ASSERT_TRUE(Until([&] { return manager->Definitions().size() == 2; })) << [&] {
    std::string all;
    for (DialogDefinition* d : manager->Definitions())
      all += (d->GetUiFileName() + " " + d->GetWindowIdentifier() + "; ").toStdString();
    return all;
  }();
}

TEST_F(Forms, AnEndBeforeTheLoopStartsIsKept) {
  QSemaphore gate(1);
  auto code = std::async(std::launch::async, [&gate] {
    DialogInstance instance(DialogFlags(0), {}, &gate);
    // Limits the wait for the hand-over to 50 ms; the instance is driven alone here, without a
    // manager to complete it.
    instance.handOverTimeoutMs = 50;
    instance.LockForHandOver();
    // Ending an event loop that does not run yet has no effect in Qt, so the instance must
    // remember the code itself. If it did not, Exec would wait for an end that has already been.
    instance.ExitSlot(9);  // as from Exit or a newer flyer, before Exec
    return instance.Exec();
  });
  ASSERT_EQ(code.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(code.get(), 9);
}

TEST_F(Forms, NewerFlyersCloseLowerLevelsOnly) {
  // A flyer request carries no dialogName, so the form has to be found under a name that follows
  // from its flags. The copy supplies that name.
  QFile::copy(Data("modal.ui"), core->dir.path() + "/messageflyer.ui");
  ASSERT_TRUE(core->AddConfiguration(100, "<ui>messageflyer.ui</ui>" + Ui("modal.ui")));
  Start();
  // The 2 in the top byte marks a flyer, and the low bits hold its level: flyer | 3 is 0x02000003.
  const int flyer = 2 << 24;
  auto level1 = Request(flyer | 1, {}, "L1");
  ASSERT_NE(ShownDialog("L1"), nullptr);
  auto level3 = Request(flyer | 3, {}, "L3");
  ASSERT_NE(ShownDialog("L3"), nullptr);
  auto ordinary = Request(0, {{"dialogName", "modal.ui"}}, "L0");
  ASSERT_NE(ShownDialog("L0"), nullptr);
  auto level2 = Request(flyer | 2, {}, "L2");
  // Level 1 lies below both 3 and 2 and ends with -2. The ordinary dialog stays open although its
  // level bits are 0, and level 3 stays because 2 is not above it.
  EXPECT_EQ(Result(level1), -2);
  ASSERT_NE(ShownDialog("L2"), nullptr);
  // A request of level 0 closes nothing.
  auto another = Request(0, {{"dialogName", "modal.ui"}}, "L0b");
  ASSERT_NE(ShownDialog("L0b"), nullptr);
  // Each of the four returns the 1 given here. A dialog closed by a newer flyer would have
  // returned -2 instead.
  for (const char* w : {"L3", "L0", "L2", "L0b"}) manager->Exit(w, 1);
  for (auto* f : {&level3, &ordinary, &level2, &another}) EXPECT_EQ(Result(*f), 1);
}

TEST_F(Forms, RequestLocalsVisibleDefaultAndFlyIn) {
  ASSERT_TRUE(core->AddConfiguration(100, Ui("modal.ui")));
  Start();
  manager->flyDurationMs = 100;
  // The flag 0x20 asks for the fly-in. Entries of the data become locals of the dialog: the text
  // "2*3" is evaluated to 6, the number 5 stays as it is, and "visible", not given here, becomes
  // true.
  auto shown = Request(0x20, {{"dialogName", "modal.ui"}, {"product", "2*3"}, {"count", 5}}, "V1");
  QWidget* dialog = ShownDialog("V1");
  ASSERT_NE(dialog, nullptr);
  // The identifier is part of the package, so two requests for the same form do not share their
  // locals.
  const QString locals = "@Dialogs\\id\\V1\\locals:";
  EXPECT_EQ(peer->GetValue(VariableIdentifier(locals + "visible")), QVariant(true));
  EXPECT_EQ(peer->GetValue(VariableIdentifier(locals + "product")).toInt(), 6);  // evaluated
  EXPECT_EQ(peer->GetValue(VariableIdentifier(locals + "count")), QVariant(5));
  EXPECT_EQ(dialog->property("instanceName").toString(), "V1");
  // The fly-in moved it up from the top it noted.
  ASSERT_TRUE(Until([&] { return dialog->property("geometry_original_top").toInt() != 0; }));
  const int top = dialog->property("geometry_original_top").toInt();
  // The form ends 70 pixels above the top it noted: from 300 it would come to rest at 230.
  ASSERT_TRUE(Until([&] { return dialog->geometry().top() == top - 70; }));
  manager->Exit("V1", 1);
  EXPECT_EQ(Result(shown), 1);

  // An explicit false stays false: the form stays hidden.
  auto hidden = Request(0, {{"dialogName", "modal.ui"}, {"visible", false}}, "V2");
  // ShownDialog would wait in vain for a form that stays hidden, so this waits for the dialog to
  // exist.
  ASSERT_TRUE(Until([&] { return Definition("modal.ui", "V2") && Definition("modal.ui", "V2")->GetDialog(); }));
  EXPECT_FALSE(Definition("modal.ui", "V2")->GetDialog()->isVisible());
  manager->Exit("V2", 2);
  EXPECT_EQ(Result(hidden), 2);
}

TEST_F(Forms, GlobalStyleSheetIgnoresBlanks) {
  Start();
  const VariableIdentifier sheet(BuildStyleSheetIdentifier(100, 0));
  // Family 100 has one package level more than the others tested: the second argument, 0, appears
  // in its path, while 300 goes straight on to Customization.
  EXPECT_EQ(sheet.GetPackage(), "Applications\\100\\0\\Customization");
  EXPECT_EQ(VariableIdentifier(BuildStyleSheetIdentifier(300, 0)).GetPackage(), "Applications\\300\\Customization");
  peer->TakeOwnership(sheet);
  peer->SetValue(sheet, "QLabel { color: red; }");
  ASSERT_TRUE(Until([] { return qApp->styleSheet() == "QLabel { color: red; }"; }));
  peer->SetValue(sheet, "   ");
  // Gives the blank sheet a chance to arrive. Without it the next check would hold simply because
  // nothing had been delivered yet.
  QCoreApplication::processEvents();
  EXPECT_EQ(qApp->styleSheet(), "QLabel { color: red; }");
}

// A form may bind a property to its family's sheet by the very name the control
// layer builds: the family number is a package level of its own.
TEST_F(Forms, StyleSheetNamesReadAsVariablesInStatements) {
  for (int family : {100, 300}) {
    const QString name = BuildStyleSheetIdentifier(family, 0);
    // The text carries the family number, so reading the sheet of the other family would not pass
    // for the right one.
    const QString text = QStringLiteral("QLabel { margin: %1px; }").arg(family);
    peer->TakeOwnership(VariableIdentifier(name));
    peer->SetValue(VariableIdentifier(name), text);
    ClearMessages();
    EXPECT_EQ(core->GetInterpreter()->Evaluate(name, peer, nullptr, nullptr, QString(), nullptr, nullptr, nullptr),
              QVariant(text))
        << qPrintable(name);
    EXPECT_FALSE(AnyMessage(QStringLiteral("no token found"))) << qPrintable(Messages().join('\n'));
  }
}

// ---- dialog definitions ------------------------------------------------------------------------------

TEST_F(Forms, TriggersShowAndCloseUnderTheirCondition) {
  ASSERT_TRUE(core->AddConfiguration(
      100, Ui("plain.ui", "triggers=\"@Forms:show\" closeTriggers=\"@Forms:close\" condition=\"@Forms:allow = 1\"")));
  for (const char* v : {"@Forms:show", "@Forms:close", "@Forms:allow"}) peer->TakeOwnership(VariableIdentifier(v));
  peer->SetValue(VariableIdentifier("@Forms:allow"), 0);
  Start();
  DialogDefinition* form = Definition("plain.ui");
  ASSERT_TRUE(form && form->GetDialog());
  QWidget* dialog = form->GetDialog();
  QSignalSpy notified(form, &DialogDefinition::NotifySignal);
  // Returns once the form has reported a notification. Most checks that follow expect no change on
  // the screen, and without this wait they would pass before the write had even arrived.
  auto write = [&](const char* name, int value) {
    const int before = notified.count();
    peer->SetValue(VariableIdentifier(name), value);
    ASSERT_TRUE(Until([&] { return notified.count() > before; }));
  };
  write("@Forms:show", 1);  // condition false
  EXPECT_FALSE(dialog->isVisible());
  peer->SetValue(VariableIdentifier("@Forms:allow"), 1);
  write("@Forms:show", 1);  // the same value does not fire
  EXPECT_FALSE(dialog->isVisible());
  // With the condition now true, the change from 1 to 2 shows the form. The later write of 0 is a
  // change too, but zero does not show it.
  write("@Forms:show", 2);
  EXPECT_TRUE(dialog->isVisible());
  write("@Forms:close", 1);
  EXPECT_FALSE(dialog->isVisible());
  write("@Forms:show", 0);
  EXPECT_FALSE(dialog->isVisible());
  // The declarations follow their variables.
  peer->TakeOwnership(kN);
  peer->SetValue(kN, 4);
  auto* title = dialog->findChild<QLabel*>("title");
  ASSERT_TRUE(Until([&] { return title->text() == "n=4"; }));
}

TEST_F(Forms, DefinitionCloseShieldStyleSheetAndTeardown) {
  ASSERT_TRUE(core->AddConfiguration(300, Ui("plain.ui")));
  const VariableIdentifier sheet(BuildStyleSheetIdentifier(300, 0));
  peer->TakeOwnership(sheet);
  // Set before Start, so the form must pick up a sheet that is already there. For family 300 it
  // lands on the dialog itself, where family 100's goes to the application.
  peer->SetValue(sheet, "QDialog { background-color: rgb(10, 200, 30); }");
  Start();
  DialogDefinition* form = Definition("plain.ui");
  ASSERT_TRUE(form && form->GetDialog());
  EXPECT_EQ(form->GetDialog()->styleSheet(), "QDialog { background-color: rgb(10, 200, 30); }");
  peer->SetValue(sheet, "  ");
  QCoreApplication::processEvents();
  EXPECT_EQ(form->GetDialog()->styleSheet(), "QDialog { background-color: rgb(10, 200, 30); }");

  // The shield replaced the design-time picture.
  auto* shielded = form->GetDialog()->findChild<QLabel*>("shielded");
  ASSERT_NE(shielded, nullptr);
  // Converted to a known format first, so that the pixel comparison does not depend on how the
  // pixmap is stored.
  const QImage shown = shielded->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(shown.isNull());
  EXPECT_NE(shown.pixelColor(8, 8), QColor(Qt::white));

  QSignalSpy finished(form, &DialogDefinition::FinishedSignal);
  form->GetDialog()->show();
  form->Close(128);
  ASSERT_TRUE(Until([&] { return finished.count() == 1; }));
  // The code given to Close comes back through FinishedSignal, which is waited for because it
  // arrives through the event loop.
  EXPECT_EQ(finished.at(0).at(0).toInt(), 128);
  EXPECT_FALSE(form->GetDialog()->isVisible());

  // Shown again so that the teardown has a visible dialog to hide, which is the first step in the
  // expected order.
  form->GetDialog()->show();
  ClearMessages();
  manager->Shutdown();
  // Users go before what they use: the dialog is hidden and deleted, then the handler of its
  // declarations, and last the data peer, which is unsubscribed before it is deleted.
  const QStringList order = {"~DialogDefinition",
                             "HideDialogInstantly: Hide dialog...",
                             "HideDialogInstantly: ... hidden ",
                             "DeleteDialog: Deleting dialog...",
                             "DeleteDialog: ... deleted ",
                             "DeleteBlueprinter: Delete declaration handler...",
                             "DeleteBlueprinter: ... deleted in ",
                             "DeleteDataPeer: Unsubscribe data peer...",
                             "DeleteDataPeer: ... dereferenced in ",
                             "DeleteDataPeer: Deleting data peer ...",
                             "DeleteDataPeer: ... deleted in ",
                             "~DialogDefinition: End destructor in "};
  const QStringList logged = Messages();
  // The search for each part goes on from where the previous one was found, so other lines may lie
  // between. A part logged too early is not found any more; the index then stays at the end and
  // the remaining parts fail as well.
  int at = 0;
  for (const QString& part : order) {
    while (at < logged.size() && !logged[at].contains(part)) ++at;
    EXPECT_LT(at, logged.size()) << "missing or out of order: " << part.toStdString();
  }
}

TEST_F(Forms, CloseOnAWidgetThatIsNoDialogDoesNothing) {
  QFile plain(Data("plain.ui"));
  ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
  QFile widget(core->dir.path() + "/widget.ui");
  ASSERT_TRUE(widget.open(QIODevice::WriteOnly));
  // Takes plain.ui and turns its root from a dialog into a plain widget, which has no slot to
  // finish it with a code.
  widget.write(plain.readAll().replace("class=\"QDialog\"", "class=\"QWidget\""));
  widget.close();
  ASSERT_TRUE(core->AddConfiguration(100, "<ui>widget.ui</ui>"));
  Start();
  DialogDefinition* form = Definition("widget.ui");
  ASSERT_TRUE(form && form->GetDialog());
  form->GetDialog()->show();
  ClearMessages();
  form->Close(128);
  QCoreApplication::processEvents();
  EXPECT_TRUE(form->GetDialog()->isVisible());
  // Qt logs this text when a method is called by name on an object that lacks it, so its absence
  // shows that Close did not try.
  EXPECT_FALSE(AnyMessage("No such method"));
}

// A localizable text follows its own declaration when the form gives one,
// else its localization key, whose string starts as the design-time text.
TEST_F(Forms, LocalizableTextsFollowTheirDeclarationOrTheirString) {
  QFile ui(core->dir.path() + "/loc.ui");
  ASSERT_TRUE(ui.open(QIODevice::WriteOnly));
  // Three cases: "declared" has an expression and a key, "localized" a key alone, and "mapped" an
  // expression and a map entry for the same property besides its key.
  ui.write(R"(<?xml version="1.0" encoding="UTF-8"?><ui version="4.0"><widget class="QDialog" name="Loc">
  <widget class="QLabel" name="declared">
   <property name="text"><string>Design1</string></property>
   <property name="~text" stdset="0"><string>'own'</string></property>
   <property name="loc_text" stdset="0"><string>k1</string></property>
  </widget>
  <widget class="QLabel" name="localized">
   <property name="text"><string>Design2</string></property>
   <property name="loc_text" stdset="0"><string>k2</string></property>
  </widget>
  <widget class="QLabel" name="mapped">
   <property name="toolTip"><string>Tip3</string></property>
   <property name="_toolTip" stdset="0"><string>'t'</string></property>
   <property name="~_toolTip[a]" stdset="0"><string>x</string></property>
   <property name="loc_toolTip" stdset="0"><string>k3</string></property>
  </widget>
 </widget></ui>)");
  ui.close();
  ASSERT_TRUE(core->AddConfiguration(100, "<ui>loc.ui</ui>"));
  Start();
  DialogDefinition* form = Definition("loc.ui");
  ASSERT_TRUE(form && form->GetDialog());
  auto label = [&](const char* name) { return form->GetDialog()->findChild<QLabel*>(name); };
  // The key is appended to the variable's name, so k2 is read from loctextk2. The invalid default
  // makes a string that was never set distinguishable from an empty one.
  auto string = [&](const char* key) {
    return peer->GetValue(VariableIdentifier(QStringLiteral("@localization:loctext") + key), QVariant());
  };
  EXPECT_EQ(label("declared")->text(), "own");
  // The expression has decided the text, so the key is not used and no string is created for it.
  EXPECT_FALSE(string("k1").isValid());
  EXPECT_EQ(label("localized")->text(), "Design2");
  EXPECT_EQ(string("k2"), QVariant("Design2"));
  // The map entry took the "_toolTip" text: the key decides, with the text as marked then.
  EXPECT_EQ(label("mapped")->property("_toolTip").toMap(), QVariantMap({{"a", "x"}}));
  EXPECT_EQ(string("k3"), QVariant(QString(QChar(0x25BA)) + "Tip3"));
  EXPECT_EQ(label("mapped")->toolTip(), "t");

  peer->SetValue(VariableIdentifier("@localization:loctextk2"), "Translated");
  EXPECT_TRUE(Until([&] { return label("localized")->text() == "Translated"; }));
}

// ---- actions ---------------------------------------------------------------------------------------------

class Actions : public Forms {
 protected:
  void SetUp() override {
    // First, because the dialog below needs the QApplication and the entries need the core that
    // the base class makes.
    Forms::SetUp();
    target = new QDialog;
    // The popup action finds its window by this object name. The dialog starts without a parent,
    // so the later check of the parent shows what the action did.
    target->setObjectName("popupTargetWindow");
    ASSERT_TRUE(core->AddConfiguration(100, Ui("actions.ui")));
    Start();
    form = Definition("actions.ui");
    ASSERT_TRUE(form && form->GetDialog());
  }
  void TearDown() override {
    // Deleted while the form still exists. Once opened as a popup, the target is a child of the
    // form's dialog and would go with it; the QPointer would then be null, and deleting null does
    // nothing.
    delete target;
    Forms::TearDown();
  }
  QAction* Action(const char* name) { return form->GetDialog()->findChild<QAction*>(name); }
  QString HandlerOf(const char* name) {
    QAction* action = Action(name);
    // The handler is a child object of its action. An empty name stands for an action without a
    // handler as well as for a missing action.
    ActionHandler* handler = action ? action->findChild<ActionHandler*>() : nullptr;
    return handler ? handler->metaObject()->className() : QString();
  }

  QPointer<QDialog> target;
  DialogDefinition* form = nullptr;
};

TEST_F(Actions, NamesChooseTheHandler) {
  const std::pair<const char*, const char*> table[] = {
      {"Invoke_ok", "InvokeActionHandler"},     {"menuFile", "MenuActionHandler"},
      {"popupTarget", "PopupActionHandler"},    {"saveAll", "SaveActionHandler"},
      {"saveOther", "SaveActionHandler"},       {"storeX", "StoreActionHandler"},
      {"actiontriggerA", "TriggerActionHandler"}, {"triggerLocal", "TriggerActionHandler"},
      {"plainAction", ""}};
  for (const auto& [name, handler] : table) {
    // Needed because HandlerOf returns the same empty text for a missing action as for
    // plainAction, which exists and must have no handler.
    ASSERT_NE(Action(name), nullptr) << name;
    EXPECT_EQ(HandlerOf(name), handler) << name;
  }
}

TEST_F(Actions, StoreTriggerAndInvoke) {
  const VariableIdentifier stored("@Forms:stored"), count("@Forms:count"), invoke("@Forms:invoke");
  for (const VariableIdentifier& v : {stored, count, invoke}) peer->Reference(v);
  Action("storeX")->trigger();
  EXPECT_EQ(peer->GetValue(stored), QVariant(QString("on")));
  Action("storeBare")->trigger();  // no "=": nothing
  EXPECT_FALSE(peer->GetValue(VariableIdentifier("@Forms:bare")).isValid());

  Action("actiontriggerA")->trigger();
  Action("actiontriggerA")->trigger();
  EXPECT_EQ(peer->GetValue(count).toInt(), 2);

  // "@This:" counts a local of this dialog, which its declarations see.
  Action("triggerLocal")->trigger();
  // The window identifier of this very form is part of the path, which keeps the count apart from
  // other dialogs that use "@This:" in the same way.
  const QString local = "@Dialogs\\id\\" + form->GetWindowIdentifier() + "\\locals:clicks";
  EXPECT_EQ(peer->GetValue(VariableIdentifier(local)).toInt(), 1);
  auto* clicks = form->GetDialog()->findChild<QLabel*>("clicks");
  ASSERT_TRUE(Until([&] { return clicks->text() == "clicks 1"; }));

  QSignalSpy invoked(Action("Invoke_ok"), &QAction::triggered);
  // Of the five values, 3 and the text "2" trigger the action. The 0, the text that is no number
  // and the invalid value must not, which gives the count of 2.
  const QVariant values[] = {0, QString("abc"), 3, QVariant(), QString("2")};
  for (const QVariant& v : values) {
    peer->SetValue(invoke, v);
    QCoreApplication::processEvents();
  }
  ASSERT_TRUE(Until([&] { return invoked.count() == 2; }));
  // More events after the count has been reached, so that a surplus third trigger would still show
  // up.
  QCoreApplication::processEvents();
  EXPECT_EQ(invoked.count(), 2);
}

TEST_F(Actions, SaveSelectionsAndMenuDeclarations) {
  const VariableIdentifier edited("@Forms:edited"), page2("@Forms:page2");
  for (const VariableIdentifier& v : {edited, page2}) peer->Reference(v);
  auto* edit = form->GetDialog()->findChild<QLineEdit*>("edit");
  auto* other = form->GetDialog()->findChild<QLineEdit*>("other");
  edit->setText("one");
  other->setText("two");
  Action("saveOther")->trigger();  // only the widget named "other"
  EXPECT_EQ(peer->GetValue(page2).toString(), "two");
  // The edit was given "one" above, but its variable must not have it yet, since the action saves
  // the other widget alone.
  EXPECT_FALSE(peer->GetValue(edited).toString() == "one");
  Action("saveAll")->trigger();  // "SAVE": everything
  EXPECT_EQ(peer->GetValue(edited).toString(), "one");
  // An action with no text selects nothing: "three" stays in the edit, and the variable keeps
  // "one" from the save before.
  Action("saveAll")->setText(QString());
  edit->setText("three");
  Action("saveAll")->trigger();
  EXPECT_EQ(peer->GetValue(edited).toString(), "one");

  peer->TakeOwnership(kN);
  peer->SetValue(kN, 9);
  ASSERT_TRUE(Until([&] { return Action("menuFile")->text() == "menu 9"; }));
}

TEST_F(Actions, PopupOpensItsTargetAndFindsAReplacedOne) {
  Action("popupTarget")->trigger();
  ASSERT_TRUE(Until([&] { return target->isVisible(); }));
  // The action makes the form's dialog the parent, and window modality then blocks that dialog
  // while other windows stay usable.
  EXPECT_EQ(target->parentWidget(), form->GetDialog());
  EXPECT_EQ(target->windowModality(), Qt::WindowModal);
  // The target goes (another form's update) and a new one takes its name.
  delete target;
  // The first target is gone, so a handler that kept a pointer from the first trigger would not
  // find this one. It has to look for the name again.
  target = new QDialog;
  target->setObjectName("popupTargetWindow");
  Action("popupTarget")->trigger();
  ASSERT_TRUE(Until([&] { return target->isVisible(); }));
  EXPECT_EQ(target->parentWidget(), form->GetDialog());
}

// ---- remote dialogs ------------------------------------------------------------------------------------

TEST_F(Forms, RemoteRequestsShowCloseAndPublishTheResult) {
  ASSERT_TRUE(core->AddConfiguration(100, Ui("modal.ui")));
  Start();
  const VariableIdentifier create("@Dialogs:create");
  // The hash carries what DoModal takes as arguments: the identifier, the flags and the data, the
  // last as a hash within the hash.
  peer->SetValue(create, QVariantHash{{"windowidentifier", "R1"}, {"windowflags", 0},
                                      {"data", QVariantHash{{"dialogName", "modal.ui"}}}});
  ASSERT_NE(ShownDialog("R1"), nullptr);
  // Writing to the exit variable below the request's identifier ends the dialog, and the same
  // number then appears in the result variable beside it.
  peer->SetValue(VariableIdentifier("@Dialogs\\id\\R1:exit"), 5);
  const VariableIdentifier result("@Dialogs\\id\\R1:result");
  ASSERT_TRUE(Until([&] { return peer->GetValue(result).isValid(); }));
  EXPECT_EQ(peer->GetValue(result), QVariant(5));
  // The request's thread object went with its thread.
  RemoteWindowObserver* observer = manager->GetRemoteWindowObserver();
  ASSERT_TRUE(Until([&] { return observer->findChildren<RemoteWindowThread*>().isEmpty(); }));

  // Without an identifier, or empty: nothing is shown and no result written.
  peer->SetValue(create, QVariantHash{{"windowflags", 0}, {"data", QVariantHash{{"dialogName", "modal.ui"}}}});
  peer->SetValue(create, QVariantHash());
  // Nothing signals that a request was ignored, so a fixed number of event rounds gives a wrongly
  // accepted one time to appear.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  // Preloaded forms have identifiers that begin with "ui". One that does not would belong to a
  // request.
  for (DialogDefinition* d : manager->Definitions()) EXPECT_TRUE(d->GetWindowIdentifier().startsWith("ui"));
}

// A client program in another process asks through the IPC server, as a remote
// data peer does, and waits for the dialog's end.
TEST_F(Forms, ARequestFromAnotherProcessShowsTheDialogAndItsEndReachesTheRequester) {
  plat::RegKey key;
  ASSERT_EQ(plat::RegKey::Create(plat::RegRoot::LocalMachine, DelayLoadResolver::KeyPath(100), plat::kKeyAllAccess,
                                 key),
            plat::kSuccess);
  for (std::string lib : {"libLoomApi.so", "libKELIPC.so"}) {
    const std::string path = std::string(NV_BIN_DIR) + "/" + lib;
    // The paths go where the delay loader looks for the libraries of host 100, so they must be set
    // before Bind. The size includes the closing zero.
    key.SetValue(lib, plat::kRegSz, path.c_str(), path.size() + 1);
  }
  ASSERT_EQ(DelayLoadResolver::Bind(100, KELIPCDelayLoadInitialize, nullptr), 0);
  ASSERT_TRUE(core->AddConfiguration(100, Ui("modal.ui")));
  Start();
  manager->closeDelayMs = 50;
  core->channelId = 100;  // the client's default
  auto server = std::make_unique<RemoteDataPeerServer>(core.get());
  ASSERT_TRUE(server->Start());

  plat::Process client =
      nvtest::StartProgram(std::string(NV_BIN_DIR) + "/../tests/loom_remote_dialog", {"P1", "modal.ui"});
  // On failure, collects what helps to find the cause: the client's exit code, which stays -1
  // while it is still running, and the log lines about remote requests and dialogs.
  if (!ShownDialog("P1")) {
    int early = -1;
    client.Wait(0, &early);
    client.Terminate();
    for (const QString& m : Messages())
      if (m.contains("Remote") || m.contains("Dialog")) ADD_FAILURE() << m.toStdString();
    FAIL() << "no dialog shown; the client's exit code: " << early;
  }
  EXPECT_EQ(peer->GetValue(VariableIdentifier("@Dialogs\\id\\P1:result")), QVariant());
  // The form ends with its own code, as a button of it would.
  QMetaObject::invokeMethod(Definition("modal.ui", "P1"), "Close", Q_ARG(int, 9));
  int code = -1;
  // Polls with a zero timeout, because this thread must go on serving the dialog and its end while
  // the client waits for the answer.
  const bool ended = Until([&] { return client.Wait(0, &code) == plat::kSuccess; });
  if (!ended) client.Terminate();
  ASSERT_TRUE(ended);
  EXPECT_EQ(code, 9);
  // The server holds a pointer to the core, so it ends before TearDown takes the core away.
  server.reset();
}

// ---- tools ------------------------------------------------------------------------------------------------

namespace {

// A receiver whose answer shows both what it was given and from whom. The hook "during" runs
// inside the call and lets a test act while the manager is calling. As the class is declared in a
// source file, its generated code is included at the end of it.
class Receiver : public QObject {
  Q_OBJECT
 public:
  std::function<void()> during;
 public slots:
  QVariant Receive(QVariantHash data, QString sender) {
    if (during) during();
    return "receiver:" + data.value("ask").toString() + "@" + sender;
  }
};

}  // namespace

TEST_F(Forms, ToolsLoadOrAreRefusedAndReceiveCustomData) {
  QFile corrupt(core->dir.path() + "/broken.so");
  ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
  // The literal is split because E is a hexadecimal digit: written in one piece, the escape would
  // swallow it.
  corrupt.write("\x7f" "ELF but not really");
  corrupt.close();
  const QString tools = "<tool>" + Fixture("tool_good.so") + "</tool><tool>" + Fixture("tool_second.so") +
                        "</tool><tool>" + Fixture("tool_wrongiid.so") + "</tool><tool>broken.so</tool>";
  // tool_initfalse.so is kept out of the common list, so that a later update can drop its entry
  // and bring it back while the others stay.
  ASSERT_TRUE(core->AddConfiguration(100, tools + "<tool>" + Fixture("tool_initfalse.so") + "</tool>"));
  QStringList unloaded;  // outlives the manager, whose end reports too
  ToolManager manager(core.get());
  QObject::connect(&manager, &ToolManager::Unloaded,
                   [&](int, QString path) { unloaded << QFileInfo(path).fileName(); });
  ASSERT_TRUE(manager.UpdateConfiguration());
  EXPECT_TRUE(manager.IsLoaded(Fixture("tool_good.so")));
  EXPECT_TRUE(manager.IsLoaded(Fixture("tool_second.so")));
  // Each is refused for another reason: a foreign interface id, a file that is no library, and an
  // Initialize that returns false. All three report Unloaded.
  for (const char* bad : {"tool_wrongiid.so", "broken.so", "tool_initfalse.so"}) {
    EXPECT_TRUE(unloaded.contains(bad)) << bad;
    EXPECT_TRUE(AnyMessage(QString("Failed to load tool '") + (QString(bad) == "broken.so" ? core->dir.path() + "/" : (QString(NV_FORMS_DIR) + "/")) + bad + "'")) << bad;
  }
  EXPECT_TRUE(AnyMessage("Could not instantiate (tool): "));
  EXPECT_TRUE(AnyMessage("Failed to initialize (tool): "));

  QVariantList results;
  manager.CustomIpcDataReceived({{"ask", "x"}}, "client", &results);
  // The manager keeps its receivers in a QHash, whose order is not fixed, so the answers are
  // sorted before the comparison.
  std::sort(results.begin(), results.end(),
            [](const QVariant& a, const QVariant& b) { return a.toString() < b.toString(); });
  EXPECT_EQ(results, QVariantList({"tool_good:x@client", "tool_second:x@client"}));

  // Refused tools are not retried while their entries stay.
  const int failures = CountMessages("Failed to load tool '");
  manager.UpdateConfiguration();
  EXPECT_EQ(CountMessages("Failed to load tool '"), failures);
  // An entry that leaves and returns is tried again; the others stay.
  core->ClearConfigurations();
  ASSERT_TRUE(core->AddConfiguration(100, tools));
  manager.UpdateConfiguration();
  core->ClearConfigurations();
  ASSERT_TRUE(core->AddConfiguration(100, tools + "<tool>" + Fixture("tool_initfalse.so") + "</tool>"));
  manager.UpdateConfiguration();
  // One failure from the first update and one from the last. The update without the entry must
  // have forgotten the refusal, or the count would have stayed at 1.
  EXPECT_EQ(CountMessages(QString("Failed to load tool '") + NV_FORMS_DIR + "/tool_initfalse.so'"), 2);
  EXPECT_TRUE(manager.IsLoaded(Fixture("tool_good.so")));
  EXPECT_FALSE(manager.Subscribe(0, nullptr, nullptr));
}

TEST_F(Forms, CustomDataReceiversMayRegisterAndMayGo) {
  ToolManager manager(core.get());
  Receiver first;
  auto* gone = new Receiver;
  Receiver late;
  ASSERT_TRUE(manager.ConnectCustomIpcData(&first, SLOT(Receive(QVariantHash, QString))));
  ASSERT_TRUE(manager.ConnectCustomIpcData(gone, SLOT(Receive(QVariantHash, QString))));
  // A slot that the receiver does not have is refused at registration, not when data arrives.
  EXPECT_FALSE(manager.ConnectCustomIpcData(&first, SLOT(Missing(int))));
  EXPECT_TRUE(AnyMessage("The method 'Missing(int)' does not exist or is not a slot!"));
  delete gone;
  // A receiver that registers another while it is called.
  first.during = [&] { manager.ConnectCustomIpcData(&late, SLOT(Receive(QVariantHash, QString))); };
  // Called on a thread of its own, so that a deadlock shows as a timeout. Registering takes the
  // manager's mutex, which therefore must not be held while the receivers are being called.
  auto call = std::async(std::launch::async, [&] {
    QVariantList results;
    manager.CustomIpcDataReceived({{"ask", "y"}}, "c", &results);
    return results;
  });
  ASSERT_EQ(call.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "deadlock";
  // One answer: the deleted receiver is passed over, and the one registered during this call is
  // not asked until the next.
  EXPECT_EQ(call.get(), QVariantList({"receiver:y@c"}));
  // Cleared so that the second call does not register again; "first" and "late" then give the two
  // answers.
  first.during = nullptr;
  QVariantList results;
  manager.CustomIpcDataReceived({{"ask", "z"}}, "c", &results);
  EXPECT_EQ(results.size(), 2);
}

// ---- a picture for a person to look at -------------------------------------------------------------------

TEST_F(Forms, ScreenshotOfAShownDialog) {
  ASSERT_TRUE(core->AddConfiguration(100, Ui("plain.ui")));
  const VariableIdentifier sheet(BuildStyleSheetIdentifier(100, 0));
  peer->TakeOwnership(sheet);
  peer->SetValue(sheet, "QDialog { background-color: rgb(10, 200, 30); }");
  peer->TakeOwnership(kN);
  peer->SetValue(kN, 42);
  Start();
  DialogDefinition* form = Definition("plain.ui");
  ASSERT_TRUE(form && form->GetDialog());
  QWidget* dialog = form->GetDialog();
  dialog->show();
  ASSERT_TRUE(Until([&] { return dialog->isVisible(); }));
  // grab renders the widget itself, so the picture does not depend on what a screen shows.
  const QPixmap picture = dialog->grab();
  // Through a PNG file, in a folder of its own that goes with the test.
  QTemporaryDir pictures;
  ASSERT_TRUE(pictures.isValid());
  ASSERT_TRUE(picture.save(pictures.filePath("forms_dialog.png")));
  const QImage image = QImage(pictures.filePath("forms_dialog.png"));
  EXPECT_EQ(image.size(), QSize(200, 120));
  // Both points are expected to show bare background in the colour of the sheet. The comparison
  // can be exact because PNG stores pixels without loss.
  EXPECT_EQ(image.pixelColor(190, 110), QColor(10, 200, 30));
  EXPECT_EQ(image.pixelColor(100, 100), QColor(10, 200, 30));
}

#include "forms_test.moc"
