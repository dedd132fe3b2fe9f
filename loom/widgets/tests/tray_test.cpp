// The tray entry's context menu and icon. Offscreen there is no notification
// area, so the entry itself is not seen; the menu and the icon it would show are.
#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QImage>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

#include "loom/widgets/tests/WidgetTestSupport.h"
#include "loom/widgets/tray/TrayIcon.h"

namespace {

using namespace widgettest;

// Qt widgets need an application object before the first one is built, so App() runs ahead of each
// test body.
struct Tray : ::testing::Test {
  void SetUp() override { App(); }
};

// Flattens the menu so that order, separators and enabled state are compared in one go: a
// separator becomes "-" and a disabled "Quit" would read "Quit (off)".
QStringList Entries(QMenu* menu) {
  QStringList out;
  for (QAction* a : menu->actions())
    out << (a->isSeparator() ? QStringLiteral("-") : a->text() + (a->isEnabled() ? "" : " (off)"));
  return out;
}

TEST_F(Tray, MenuIsTheStatusLineASeparatorAndTheFormsActions) {
  QDialog form;
  auto* restore = new QAction("Restore", &form);
  restore->setObjectName("menuRestore");
  auto* quit = new QAction("Quit", &form);
  quit->setObjectName("menuQuit");
  auto* host = new QWidget(&form);
  auto* tray = new TrayIcon(host);
  // Before a status is set the first line is a disabled action with empty text, hence " (off)".
  EXPECT_EQ(Entries(tray->Menu()), QStringList({" (off)", "-"}));
  tray->setStatusText("Protected");

  MessageCapture capture;
  // One name for each outcome: two actions that exist, a separator, an action name without the
  // prefix, and a well-formed name that no action bears. The tray's parent is the inner widget
  // while the actions belong to the form, so the search has to go beyond the direct parent.
  const QStringList names{"menuRestore", "-", "menuQuit", "quitNow", "menuGone"};
  tray->setProperty("otherActions", names);
  EXPECT_EQ(Entries(tray->Menu()), QStringList({"Protected (off)", "-", "Restore", "-", "Quit"}));
  EXPECT_EQ(tray->Menu()->actions().at(2), restore);  // the form's own action, not a copy
  // The property returns the list as it was given, the two rejected names included, although the
  // menu leaves them out.
  EXPECT_EQ(tray->GetOtherActions(), names);
  EXPECT_EQ(capture.Count("TrayIcon action 'quitNow' is not according to the naming convention, please use the 'menu' prefix"), 1);
  EXPECT_EQ(capture.Count("TrayIcon didn't find action for menuGone"), 1);

  // A new status text changes the first line in place.
  QAction* first = tray->Menu()->actions().first();
  tray->setStatusText("At risk");
  EXPECT_EQ(tray->Menu()->actions().first(), first);
  EXPECT_EQ(first->text(), "At risk");
  // Still the status line, its separator and the three entries from the list.
  EXPECT_EQ(tray->Menu()->actions().size(), 5);
  EXPECT_EQ(tray->SystemTrayIcon()->contextMenu(), tray->Menu());
}

TEST_F(Tray, WithoutAParentNoActionIsFound) {
  QDialog form;
  auto* action = new QAction("Restore", &form);
  action->setObjectName("menuRestore");
  MessageCapture capture;
  TrayIcon tray;
  // An action of this name exists, but a tray with no parent has nowhere to look for it, so only
  // the two fixed lines remain.
  tray.SetOtherActions({"menuRestore"});
  EXPECT_EQ(Entries(tray.Menu()), QStringList({" (off)", "-"}));
  EXPECT_EQ(capture.Count("TrayIcon didn't find action for menuRestore"), 1);
}

TEST_F(Tray, TheStatusPictureBecomesTheIcon) {
  EXPECT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());  // offscreen: no notification area
  QTemporaryDir dir;
  QImage status(16, 16, QImage::Format_ARGB32);
  status.fill(QColor(200, 30, 30));
  const QString path = dir.filePath("warning.png");
  ASSERT_TRUE(status.save(path));
  TrayIcon tray;
  EXPECT_TRUE(tray.SystemTrayIcon()->icon().isNull());
  tray.setStatusImage(path);
  EXPECT_EQ(tray.statusImage(), path);
  const QIcon icon = tray.SystemTrayIcon()->icon();
  ASSERT_FALSE(icon.isNull());
  // PNG keeps colours exactly and the size asked for is the picture's own, so the middle pixel can
  // be compared for equality.
  EXPECT_EQ(icon.pixmap(16, 16).toImage().pixelColor(8, 8), QColor(200, 30, 30));
  // A path without a picture clears the icon instead of leaving the previous one.
  tray.setStatusImage(dir.filePath("absent.png"));
  EXPECT_TRUE(tray.SystemTrayIcon()->icon().isNull());
}

}  // namespace
