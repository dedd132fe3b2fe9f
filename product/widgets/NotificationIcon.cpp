/*
 * Puts a system tray icon and its menu behind one widget. Clicks on the icon arrive in
 * OnActivated, which either emits Triggered or opens the menu. The menu is built at the first
 * context click from actionNames, whose entries are object names of actions somewhere in the same
 * window, so those actions need to exist only by then. Once an action has been found, the menu is
 * kept and the tray icon opens it by itself.
 */
#include "product/widgets/NotificationIcon.h"

#include <QAction>
#include <QCursor>
#include <QDebug>
#include <QImageReader>
#include <QMenu>
#include <QPixmap>
#include <QTimer>

NotificationIcon::NotificationIcon(QWidget* parent) : QWidget(parent) {
  trayIcon = new QSystemTrayIcon(this);
  menu = new QMenu(this);
  connect(trayIcon, &QSystemTrayIcon::activated, this, &NotificationIcon::OnActivated);
  connect(menu, &QMenu::aboutToShow, this, &NotificationIcon::AboutToShowMenu);
}

NotificationIcon::~NotificationIcon() {
  // The tray icon may still refer to the menu, so it goes first; the menu is deleted later with
  // the widget's other children.
  delete trayIcon;
  trayIcon = nullptr;
}

QString NotificationIcon::GetToolTip() const { return trayIcon->toolTip(); }
void NotificationIcon::SetToolTip(const QString& text) { trayIcon->setToolTip(text); }

QIcon NotificationIcon::LoadIcon(const QString& path) {
  QIcon icon;
  QImageReader reader(path);
  if (!reader.canRead()) return icon;
  // Single-image formats cannot seek; only a file of several images is rewound.
  if (reader.imageCount() > 1 && !reader.jumpToImage(0)) return icon;
  // A multi-size icon file gives all its sizes.
  do {
    QImage image = reader.read();
    // A failed read ends the loop but keeps the sizes already loaded.
    if (image.isNull()) break;
    icon.addPixmap(QPixmap::fromImage(image), QIcon::Normal, QIcon::Off);
  } while (reader.jumpToNextImage());
  return icon;
}

void NotificationIcon::SetIcon(const QString& path) {
  iconPath = path;
  const QIcon icon = LoadIcon(path);
  trayIcon->setIcon(icon);
  // A path that gives no image hides the tray icon.
  trayIcon->setVisible(!icon.isNull());
}

void NotificationIcon::OnActivated(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::Context:
      ShowMenu();
      break;
    case QSystemTrayIcon::DoubleClick:
    // Both reasons give the same signal, so where the platform reports a Trigger ahead of a
    // DoubleClick, Triggered is emitted twice.
    case QSystemTrayIcon::Trigger:
      emit Triggered();
      break;
    default:
      break;
  }
}

void NotificationIcon::ShowMenu() {
  // Once built, the icon carries the menu and shows it itself.
  if (menuBuilt) return;
  BuildMenu();
  trayIcon->setContextMenu(menu);
  // The icon had no menu when this first click came, so the menu is opened by hand at the cursor.
  menu->popup(QCursor::pos());
  menu->activateWindow();
}

void NotificationIcon::BuildMenu() {
  // A build that found no action leaves menuBuilt false and runs again at the next call; clearing
  // removes the separators it may have added.
  menu->clear();
  // Climbs to the topmost parent so that the search covers the whole window, not just this
  // widget's children.
  QWidget* top = this;
  while (top->parentWidget()) top = top->parentWidget();
  // Order in the list is order in the menu: "menuOpen", "-", "menuExit" gives two actions with a
  // separator between them.
  for (const QString& name : std::as_const(actionNames)) {
    if (name == QLatin1String("-")) {
      menu->addSeparator();
    } else if (name.startsWith(QLatin1String("menu"))) {
      QAction* found = nullptr;
      for (QAction* action : top->findChildren<QAction*>()) {
        if (action->objectName() == name) {
          found = action;
          break;
        }
      }
      if (found) {
        menu->addAction(found);
        // One found action is enough to keep the menu; names that were not found are logged and
        // left out.
        menuBuilt = true;
      } else {
        qWarning().noquote() << "NotificationIcon didn't find action for " + name;
      }
    } else {
      qWarning().noquote() << "NotificationIcon action '" + name +
                                  "' is not according to the naming convention, please use the 'menu' prefix";
    }
  }
}

void NotificationIcon::AboutToShowMenu() {
  menu->setWindowOpacity(1);
  // The menu is also the timer's context object, so the update is dropped if the menu is destroyed
  // within the 250 milliseconds.
  QTimer::singleShot(250, menu, [m = menu] { m->update(); });
}
