#pragma once
// A widget without content of its own that owns the product's notification
// (tray) icon: its menu is made of the form's own actions, and a click or
// double click on the icon is reported as Triggered().
#include <QStringList>
#include <QSystemTrayIcon>
#include <QWidget>

class QMenu;

class NotificationIcon : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString toolTip READ GetToolTip WRITE SetToolTip)
  Q_PROPERTY(QString icon READ GetIcon WRITE SetIcon)
  Q_PROPERTY(QStringList actions READ GetActions WRITE SetActions)

 public:
  explicit NotificationIcon(QWidget* parent = nullptr);
  ~NotificationIcon() override;

  QString GetToolTip() const;
  void SetToolTip(const QString& text);
  QString GetIcon() const { return iconPath; }
  void SetIcon(const QString& path);
  QStringList GetActions() const { return actionNames; }
  void SetActions(const QStringList& names) { actionNames = names; }

  QSystemTrayIcon* TrayIcon() const { return trayIcon; }
  QMenu* Menu() const { return menu; }

  // Every image of the file as one icon, or a null icon when it cannot be read.
  static QIcon LoadIcon(const QString& path);

 signals:
  void Triggered();

 public slots:
  void OnActivated(QSystemTrayIcon::ActivationReason reason);
  void AboutToShowMenu();

 private:
  void ShowMenu();
  void BuildMenu();

  QSystemTrayIcon* trayIcon = nullptr;
  QMenu* menu = nullptr;
  QStringList actionNames;
  QString iconPath;
  bool menuBuilt = false;
};
