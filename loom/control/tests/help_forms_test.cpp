// The help button of a window whose group host shows pages from the form: after each
// page change its store action, run by the control layer, writes the page's help topic.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QTest>
#include <functional>
#include <memory>

#include "helper/FormsTestCore.h"
#include "loom/control/DialogDefinition.h"
#include "loom/control/DialogManager.h"

namespace {

bool Until(const std::function<bool()>& pred) {
  for (int i = 0; i < 12000 && !pred(); ++i) QTest::qWait(5);
  return pred();
}

TEST(HelpForms, TheHelpActionWritesTheTopicOfThePageInView) {
  static int argc = 1;
  static char name[] = "help_forms_test";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);
  {
    auto core = std::make_unique<FormsTestCore>();
    IDataPeer* peer = core->CreateDataPeer();
    ASSERT_TRUE(core->AddConfiguration(
        100, QString("<widgets>") + NV_LOOMWIDGETS + "</widgets><ui path=\"" + NV_TEST_DATA_DIR + "\">helppages.ui</ui>"));
    auto manager = std::make_unique<DialogManager>(core.get(), nullptr);
    core->dialogManager = manager.get();
    manager->Initialize(nullptr);
    DialogDefinition* form = nullptr;
    for (DialogDefinition* d : manager->Definitions())
      if (d->GetUiFileName() == "helppages.ui") form = d;
    ASSERT_TRUE(form && form->GetDialog());
    QWidget* window = form->GetDialog();
    auto* help = window->findChild<QAction*>("storeHelpOpen");
    QWidget* schedule = window->findChild<QWidget*>("schedulePage");
    QWidget* files = window->findChild<QWidget*>("filesPage");
    ASSERT_TRUE(help && schedule && files);
    const VariableIdentifier topic("@Help:showPage");
    peer->Reference(topic);

    // A page shown in the hidden window brings the window up with that page.
    schedule->show();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(help->text(), "@Help:showPage=scheduling.html");
    help->trigger();
    EXPECT_TRUE(Until([&] { return peer->GetValue(topic) == QVariant(QString("scheduling.html")); }));

    // A page without a topic writes an empty one.
    files->show();
    EXPECT_EQ(help->text(), "@Help:showPage=");
    help->trigger();
    EXPECT_TRUE(Until([&] { return peer->GetValue(topic) == QVariant(QString()); }));

    window->hide();
    manager.reset();
    core->DeleteDataPeer(peer);
  }
  LOOM_ShutDownDataPeerFactory();
}

}  // namespace
