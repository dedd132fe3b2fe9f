// The widget collection's main window and wizard dialog built from a form by the
// control layer: pages placed by the form, a page chosen and the window shown
// through shared variables, and a wizard that starts at its first step.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <functional>
#include <memory>

#include "helper/FormsTestCore.h"
#include "loom/control/DialogDefinition.h"
#include "loom/control/DialogManager.h"
#include "loom/types/IMultiPageWidget.h"

namespace {

// Runs the event loop in steps of about 5 ms until the predicate holds, for about a minute at
// most. A predicate that holds at once returns without any event being served.
bool Until(const std::function<bool()>& pred) {
  for (int i = 0; i < 12000 && !pred(); ++i) QTest::qWait(5);
  return pred();
}

// Asks the object for the interface by its id. qt_metacast returns a pointer already adjusted to
// that interface, or null if the object does not offer it, which is why a static_cast from void*
// is right here. The object itself must not be null.
IMultiPageWidget* Pages(QObject* object) {
  return static_cast<IMultiPageWidget*>(object->qt_metacast(LOOM_IMULTIPAGEWIDGET_IID));
}

TEST(MainWindowForms, SharedVariablesShowTheWindowAndItsPagesAndTheWizardStartsAtItsFirstStep) {
  // Static, because the application refers to them beyond the end of this test.
  static int argc = 1;
  static char name[] = "mainwindow_forms_test";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);
  {
    auto core = std::make_unique<FormsTestCore>();
    IDataPeer* peer = core->CreateDataPeer();
    ASSERT_TRUE(core->AddConfiguration(
        100, QString("<widgets>") + NV_LOOMWIDGETS + "</widgets><ui path=\"" + NV_TEST_DATA_DIR + "\">mainwindow.ui</ui>"));
    // Made after the core it points to, so it is also destroyed before it if an assertion leaves
    // the block early.
    auto manager = std::make_unique<DialogManager>(core.get(), nullptr);
    core->dialogManager = manager.get();
    manager->Initialize(nullptr);
    DialogDefinition* form = nullptr;
    for (DialogDefinition* d : manager->Definitions())
      if (d->GetUiFileName() == "mainwindow.ui") form = d;
    ASSERT_TRUE(form && form->GetDialog());
    QWidget* window = form->GetDialog();
    EXPECT_STREQ(window->metaObject()->className(), "MainWindow");
    EXPECT_FALSE(window->isVisible());

    // The form's pages went into the page area, the wizard's steps into the wizard.
    IMultiPageWidget* pages = Pages(window);
    ASSERT_NE(pages, nullptr);
    ASSERT_EQ(pages->GetPageCount(), 2);
    EXPECT_EQ(pages->GetPage(0)->objectName(), QStringLiteral("home"));
    EXPECT_EQ(pages->GetPage(1)->objectName(), QStringLiteral("backup"));
    auto* setup = window->findChild<QWidget*>(QStringLiteral("setup"));
    ASSERT_NE(setup, nullptr);
    EXPECT_STREQ(setup->metaObject()->className(), "WizardDialog");
    // The wizard offers the same interface as the main window, so its steps are counted and chosen
    // like pages.
    IMultiPageWidget* steps = Pages(setup);
    ASSERT_NE(steps, nullptr);
    ASSERT_EQ(steps->GetPageCount(), 3);
    EXPECT_EQ(steps->GetPage(2)->objectName(), QStringLiteral("done"));
    // Looked up inside the footer and not in the whole window, since names of this pattern, such
    // as button3 and button4, are also used in the wizard.
    EXPECT_EQ(window->findChild<QWidget*>(QStringLiteral("footer"))->findChild<QPushButton*>(QStringLiteral("button1"))->text(),
              QStringLiteral("Close"));

    const VariableIdentifier show("@Forms:showProduct"), page("@Forms:productPage"), showSetup("@Forms:showSetup");
    for (const auto& v : {show, page, showSetup}) peer->TakeOwnership(v);
    // The page is chosen by its object name while the window is still hidden: "backup" is the page
    // at index 1, which is what the wait checks.
    peer->SetValue(page, QStringLiteral("backup"));
    ASSERT_TRUE(Until([&] { return pages->GetCurrentPage() == 1; }));
    auto* tabs = window->findChild<QTabBar*>();
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->currentIndex(), 1);  // the tab strip follows
    // The trigger answers to a change, so raising the value is enough and the test need not know
    // what it was.
    peer->IncreaseValue(show);
    ASSERT_TRUE(Until([&] { return window->isVisible(); }));

    // Moves the hidden wizard to its last step first; otherwise the check for step 0 below would
    // hold even if showing the wizard did not rewind it.
    steps->SetCurrentPage(2);
    peer->IncreaseValue(showSetup);
    ASSERT_TRUE(Until([&] { return setup->isVisible(); }));
    EXPECT_EQ(steps->GetCurrentPage(), 0);
    auto* next = setup->findChild<QPushButton*>(QStringLiteral("button3"));
    // isVisible() is true only when the parents are visible too, so the buttons are checked after
    // the wizard has come up.
    EXPECT_TRUE(next->isVisible());
    EXPECT_TRUE(next->isDefault());
    EXPECT_FALSE(setup->findChild<QPushButton*>(QStringLiteral("button4"))->isVisible());  // no Back on the first step

    // The manager is ended before the core it uses, and the peer is returned to that core.
    manager.reset();
    core->DeleteDataPeer(peer);
  }
  // Last of all, after the core's destructor has given its own peer back to the factory.
  LOOM_ShutDownDataPeerFactory();
}

}  // namespace
