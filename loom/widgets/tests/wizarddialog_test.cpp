// The wizard dialog offscreen: its template, the footer buttons following the
// step (position rule, per-step "pageButtons_" settings, sub-wizard tabs), what
// Next, Cancel and Finish do, the step a show starts at, and the border check.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "loom/widgets/pages/StackWidget.h"
#include "loom/widgets/pages/WizardWidget.h"
#include "loom/widgets/tests/WidgetTestSupport.h"
#include "loom/widgets/windows/TitleBar.h"
#include "loom/widgets/windows/WizardDialog.h"

namespace {

using namespace widgettest;

// The report whose count shows whether construction recognised the main window's page frame: none
// in the plain template test, exactly one when the frame's internal name is dropped.
const QString kDoubleBorders = QStringLiteral("Structure of MainWindow has changed. WizardDialog will have double borders!!");

// Object name, title and text are all the same string, so a test can select the page by name, read
// it back as the title and use it in a "pageButtons_" property. Successive calls give pages 0, 1,
// 2 in call order.
QWidget* Step(WizardDialog* dialog, const char* name) {
  auto* page = new QLabel(QString::fromLatin1(name));
  page->setObjectName(QString::fromLatin1(name));
  page->setWindowTitle(QString::fromLatin1(name));
  dialog->AddPage(page, -1);
  return page;
}

// Numbers run from 1: Cancel, Finish, Next, Back. findChild returns null when the template has no
// such button, and the callers use the result unchecked, so a renamed button crashes the test
// instead of failing an expectation.
QPushButton* Button(WizardDialog* dialog, int n) {
  return dialog->findChild<QPushButton*>(QStringLiteral("button%1").arg(n));
}

// The buttons a user sees, in role order: "*" marks the default button, "!" a disabled one.
QString Shown(WizardDialog* dialog) {
  // The order must match button1 to button4, because n - 1 indexes this array.
  const char* roles[] = {"Cancel", "Finish", "Next", "Back"};
  QStringList shown;
  for (int n = 1; n <= 4; ++n) {
    QPushButton* button = Button(dialog, n);
    // isVisibleTo asks whether the button would show if the dialog did, so most tests can read the
    // buttons without ever showing the dialog.
    if (!button->isVisibleTo(dialog)) continue;
    QString text = QString::fromLatin1(roles[n - 1]);
    // The default mark goes in before the disabled mark, so a button with both reads "Finish*!",
    // and expected strings must use that order.
    if (button->isDefault()) text += QLatin1Char('*');
    if (!button->isEnabled()) text += QLatin1Char('!');
    shown << text;
  }
  return shown.join(QLatin1Char(' '));
}

// The capture has to exist before the dialog, since the border check reports during construction.
TEST(WizardDialog, TemplateNamesTheButtonsAndTakesThePageFrameAway) {
  App();
  MessageCapture capture;
  WizardDialog dialog;
  EXPECT_EQ(capture.Count(kDoubleBorders), 0);
  EXPECT_EQ(dialog.objectName(), QStringLiteral("MainWindowTemplate"));  // the main window named it first
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Form"));
  EXPECT_EQ(dialog.GetTabbedTitleBar()->GetTitle(), QStringLiteral("Form"));
  const char* texts[] = {"Cancel", "Finish", "Next >", "< Back"};
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(Button(&dialog, n)->text(), QString::fromLatin1(texts[n - 1])) << n;
  EXPECT_EQ(Button(&dialog, 2)->accessibleName(), QStringLiteral("Back"));
  EXPECT_FALSE(dialog.GetStatusBlobUsed());
  EXPECT_EQ(dialog.findChild<QLayout*>(QStringLiteral("backgroundLayout"))->contentsMargins().left(), 16);
  EXPECT_EQ(dialog.GetStack()->property("styleName").toString(), QString());
  // The wizard is the main window's only page; the dialog's pages are the wizard's.
  EXPECT_EQ(dialog.GetStack()->count(), 1);
  EXPECT_EQ(dialog.property("currentPage").toString(), QStringLiteral("__wizardDialogContainer"));
  EXPECT_EQ(dialog.GetPageCount(), 0);
  EXPECT_EQ(dialog.property("currentPageTitle").toString(), QString());
  EXPECT_EQ(dialog.GetWizardWidget()->objectName(), QStringLiteral("wizardWidget"));

  Step(&dialog, "first");
  Step(&dialog, "second");
  EXPECT_EQ(dialog.GetPageCount(), 2);
  EXPECT_EQ(dialog.GetWizardWidget()->GetPageCount(), 2);
  EXPECT_EQ(dialog.GetStack()->count(), 1);
  // Selecting by object name must move the index as well: "second" was added second, so the
  // zero-based index becomes 1.
  dialog.setProperty("currentPage", QStringLiteral("second"));
  EXPECT_EQ(dialog.property("currentIndex").toInt(), 1);
  EXPECT_EQ(dialog.property("currentPageTitle").toString(), QStringLiteral("second"));
  EXPECT_EQ(dialog.property("currentPageOrTabID").toString(), QStringLiteral("second"));
}

// The walk returns to step 0 at the end, so the first row is also checked after Back and Finish
// have been shown, not just on a fresh dialog.
TEST(WizardDialog, ButtonsFollowTheStepPosition) {
  App();
  WizardDialog three;
  for (const char* name : {"p0", "p1", "p2"}) Step(&three, name);
  const struct {
    int page;
    const char* shown;
  } steps[] = {{0, "Cancel Next*"}, {1, "Cancel Next* Back"}, {2, "Cancel Finish* Back"}, {0, "Cancel Next*"}};
  for (const auto& s : steps) {
    three.SetCurrentPage(s.page);
    EXPECT_EQ(Shown(&three), QString::fromLatin1(s.shown)) << s.page;
  }
  // Hidden buttons are disabled too.
  EXPECT_FALSE(Button(&three, 4)->isEnabled());
  // The last step set was 0, where both Back and Finish are hidden.
  EXPECT_FALSE(Button(&three, 2)->isEnabled());

  // A lone step is first and last at once. The expected buttons are those of a last step, Back
  // included, so the last-step rule takes precedence.
  WizardDialog one;
  Step(&one, "only");
  EXPECT_EQ(Shown(&one), QStringLiteral("Cancel Finish* Back"));
}

TEST(WizardDialog, SubWizardTabsCountAsSteps) {
  App();
  WizardDialog dialog;
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("options"));
  // The property and the tabs are in place before AddPage, so the dialog meets a complete
  // sub-wizard when it takes the page.
  page->setProperty("subWizard", true);
  auto* tabs = new QStackedWidget(page);
  for (const char* name : {"t0", "t1", "t2"}) {
    auto* tab = new QLabel(QString::fromLatin1(name));
    tab->setObjectName(QString::fromLatin1(name));
    tabs->addWidget(tab);
  }
  dialog.AddPage(page, -1);
  // Connected after AddPage, so the spy records just the three clicks below: t1, t2, then t1
  // again.
  QSignalSpy ids(&dialog, &WizardDialog::CurrentPageOrTabChanged);
  // One page with three tabs behaves like three steps: tab 0 counts as the first step and tab 2 as
  // the last, although the page itself never changes.
  EXPECT_EQ(Shown(&dialog), QStringLiteral("Cancel Next*"));
  Button(&dialog, 3)->click();  // Next
  EXPECT_EQ(tabs->currentIndex(), 1);
  EXPECT_EQ(Shown(&dialog), QStringLiteral("Cancel Next* Back"));
  Button(&dialog, 3)->click();
  EXPECT_EQ(Shown(&dialog), QStringLiteral("Cancel Finish* Back"));
  Button(&dialog, 4)->click();  // Back
  EXPECT_EQ(tabs->currentIndex(), 1);
  // An assertion that stops the test, because the at() calls below would run out of range on a
  // shorter list.
  ASSERT_EQ(ids.size(), 3);
  EXPECT_EQ(ids.at(0).at(0).toString(), QStringLiteral("t1"));
  EXPECT_EQ(ids.at(2).at(0).toString(), QStringLiteral("t1"));
  EXPECT_EQ(dialog.property("currentPageOrTabID").toString(), QStringLiteral("t1"));
}

// The rows read as pairs of bits in role order, the lower one showing a button and the higher one
// enabling it: 1 and 2 for Cancel, 4 and 8 for Finish, 16 and 32 for Next, 64 and 128 for Back. So
// 1+2+4+8+64 shows Cancel and Finish enabled and Back disabled. Finish is the default whenever it
// is shown, even if disabled or next to Next.
TEST(WizardDialog, PageButtonsSettingOverridesTheStepUntilRemoved) {
  App();
  WizardDialog dialog;
  for (const char* name : {"p0", "p1", "p2"}) Step(&dialog, name);
  dialog.SetCurrentPage(1);
  const struct {
    int bits;
    const char* shown;
  } settings[] = {
      {1 + 2 + 16 + 32, "Cancel Next*"},
      {1 + 2 + 4 + 8 + 64, "Cancel Finish* Back!"},
      {4, "Finish*!"},
      {255, "Cancel Finish* Next Back"},
  };
  for (const auto& s : settings) {
    // The suffix is the page's object name. The buttons must change at once, without leaving the
    // step and coming back.
    dialog.setProperty("pageButtons_p1", s.bits);
    EXPECT_EQ(Shown(&dialog), QString::fromLatin1(s.shown)) << s.bits;
  }
  // A setting for another step does nothing here.
  dialog.setProperty("pageButtons_p2", 4);
  EXPECT_EQ(Shown(&dialog), QStringLiteral("Cancel Finish* Next Back"));
  // Setting an invalid QVariant removes a dynamic property, so the middle step falls back to the
  // position rule.
  dialog.setProperty("pageButtons_p1", QVariant());
  EXPECT_EQ(Shown(&dialog), QStringLiteral("Cancel Next* Back"));
  // The setting stored for p2 while p1 was current takes effect on arrival.
  dialog.SetCurrentPage(2);
  EXPECT_EQ(Shown(&dialog), QStringLiteral("Finish*!"));

  // A step that is not the current one leaves the buttons alone.
  dialog.SetCancelButton(false, false, false);
  // The current step is 2. The calls cover an index beyond the three steps and an existing step
  // that is not current.
  dialog.UpdateButtons(5);
  dialog.UpdateButtons(0);
  EXPECT_EQ(Shown(&dialog), QStringLiteral("Finish*!"));
}

TEST(WizardDialog, NextMovesCancelRejectsFinishAcceptsAndEachShowStartsAtTheRequestedStep) {
  App();
  WizardDialog dialog;
  dialog.SetFadeEffectEnabled(false);
  for (const char* name : {"p0", "p1", "p2"}) Step(&dialog, name);
  // Moving to the last step before the show proves that the show itself goes back to step 0.
  dialog.SetCurrentPage(2);
  dialog.show();
  EXPECT_EQ(dialog.GetCurrentPage(), 0);  // a show starts at the first step
  EXPECT_TRUE(Button(&dialog, 3)->isDefault());
  Button(&dialog, 3)->click();
  EXPECT_EQ(dialog.GetCurrentPage(), 1);
  QSignalSpy rejected(&dialog, &QDialog::rejected);
  Button(&dialog, 1)->click();
  EXPECT_EQ(rejected.size(), 1);
  EXPECT_FALSE(dialog.isVisible());

  // The step is requested while the dialog is hidden. The SetCurrentPage(0) that follows must not
  // cancel the request, so the show opens at p2.
  dialog.setProperty("currentPageOrTabID", QStringLiteral("p2"));
  dialog.SetCurrentPage(0);
  dialog.show();
  EXPECT_EQ(dialog.GetCurrentPage(), 2);
  EXPECT_TRUE(Button(&dialog, 2)->isVisible());
  QSignalSpy accepted(&dialog, &QDialog::accepted);
  Button(&dialog, 2)->click();
  EXPECT_EQ(accepted.size(), 1);
}

// Removes the page stack's internal name as the main window sets it, the way a
// changed main window template would leave it out.
class DropInternalName : public QObject {
 protected:
  // Installed on the application, the filter sees the events of every object, hence the name test.
  // Removing the property sends another DynamicPropertyChange, and the isValid test ends that
  // recursion. Returning false lets the event reach its target as usual.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::DynamicPropertyChange && watched->objectName() == QLatin1String("stackedWidget") &&
        watched->property("internalName").isValid())
      watched->setProperty("internalName", QVariant());
    return false;
  }
};

TEST(WizardDialog, APageFrameWithoutItsInternalNameIsReportedOnceAtConstruction) {
  App();
  DropInternalName filter;
  // The filter must be in place before the dialog is built, because the name is set and checked
  // within the constructor. It comes off right after, so later property changes pass untouched.
  qApp->installEventFilter(&filter);
  MessageCapture capture;
  WizardDialog dialog;
  qApp->removeEventFilter(&filter);
  EXPECT_EQ(capture.Count(kDoubleBorders), 1);
  EXPECT_EQ(dialog.GetStack()->property("styleName").toString(), QString());
  Step(&dialog, "p0");
  // Adding a step and changing its buttons must not repeat the report, so the count below stays at
  // 1.
  dialog.setProperty("pageButtons_p0", 3);
  EXPECT_EQ(capture.Count(kDoubleBorders), 1);
}

}  // namespace
