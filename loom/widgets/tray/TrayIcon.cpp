/*
 * Keeps a system tray entry in step with the widget's properties. Image changes are composed into
 * one icon by drawNewIcon, while text changes go to the disabled first line of the context menu.
 * Setting the other actions rebuilds the menu from that status line onwards and then adds actions
 * looked up by object name in the surrounding object tree. The widget owns the tray icon and the
 * menu, but the actions it looks up stay with their own parents.
 */
#include "loom/widgets/tray/TrayIcon.h"

#include <QAction>
#include <QDebug>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "loom/widgets/registry/WidgetCreator.h"

namespace {
WidgetCreator<TrayIcon> s_creator("TrayIcon");
}

// Neither object gets a parent, and setContextMenu does not take ownership of the menu, so the
// destructor has to delete both.
TrayIcon::TrayIcon(QWidget* parent) : QWidget(parent), m_tray(new QSystemTrayIcon()), m_menu(new QMenu()) {
  qDebug() << "TrayIcon::TrayIcon" << static_cast<void*>(this);
  m_tray->setIcon(QIcon(baseIconPath()));
  m_tray->setContextMenu(m_menu);
  m_tray->setVisible(true);
  initMenu();
}

TrayIcon::~TrayIcon() {
  // The tray icon goes first, so it never refers to a menu that is already deleted.
  delete m_tray;
  delete m_menu;
}

void TrayIcon::initMenu() {
  // clear() deletes the actions the menu owns, the old status line among them, so m_statusAction
  // must be replaced right after. Actions borrowed from the form are merely taken out.
  m_menu->clear();
  m_statusAction = m_menu->addAction(m_statusText);
  m_statusAction->setEnabled(false);
  m_menu->addSeparator();
}

void TrayIcon::setStatusImage(const QString& path) {
  qDebug().noquote() << "TrayIcon::setStatusImage" << path;
  m_statusImage = path;
  m_statusRect = QPixmap(path).rect();
  drawNewIcon();
}

void TrayIcon::drawNewIcon() {
  QPixmap base(baseIconPath());
  const QPixmap status(m_statusImage);
  if (base.isNull()) {
    // Without a base picture the status picture itself is the entry's icon;
    // painting it onto nothing would leave every entry blank.
    m_tray->setIcon(status.isNull() ? QIcon() : QIcon(status));
    return;
  }
  if (!status.isNull()) {
    QPainter painter(&base);
    // Places the status picture in the bottom right corner: a 16 pixel picture on a 32 pixel base
    // starts at 16, 16.
    painter.drawPixmap(base.width() - status.width(), base.height() - status.height(), status);
  }
  m_tray->setIcon(QIcon(base));
}

void TrayIcon::setStatusText(const QString& text) {
  m_statusText = text;
  if (m_statusAction) m_statusAction->setText(text);
}

// Each call replaces the earlier selection. "-" gives a separator, and a name with the "menu"
// prefix is looked up. Other or unknown names are skipped with a warning, and the rest still go
// in.
void TrayIcon::SetOtherActions(const QStringList& names) {
  m_otherActions = names;
  initMenu();
  for (const QString& name : names) {
    if (name == QLatin1String("-")) {
      m_menu->addSeparator();
    } else if (name.startsWith(QLatin1String("menu"))) {
      if (QAction* action = findAction(name))
        m_menu->addAction(action);
      else
        qWarning("%s", qPrintable(QStringLiteral("TrayIcon didn't find action for ") + name));
    } else {
      qWarning("%s", qPrintable(QStringLiteral("TrayIcon action '") + name +
                                QStringLiteral("' is not according to the naming convention, please use the 'menu' prefix")));
    }
  }
}

// Climbs to the topmost parent and searches everything below it, so an action is found wherever it
// sits in the form. The first match wins. Without a parent there is no form to search.
QAction* TrayIcon::findAction(const QString& name) {
  if (!parent()) return nullptr;
  QObject* root = this;
  while (root->parent()) root = root->parent();
  for (QAction* action : root->findChildren<QAction*>())
    if (action->objectName() == name) return action;
  return nullptr;
}
