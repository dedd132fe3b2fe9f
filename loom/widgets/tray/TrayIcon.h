#pragma once
// An entry in the notification area for as long as the widget exists: its
// picture is the status image, its context menu a disabled status line, a
// separator and actions of the surrounding form chosen by object name.
#include <QRect>
#include <QStringList>
#include <QWidget>

#include "loom/widgets/LoomWidgetsExport.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

class LOOMWIDGETS_EXPORT TrayIcon : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString statusImage READ statusImage WRITE setStatusImage)
  Q_PROPERTY(QString statusText READ statusText WRITE setStatusText)
  Q_PROPERTY(QStringList otherActions READ GetOtherActions WRITE SetOtherActions)

 public:
  explicit TrayIcon(QWidget* parent = nullptr);
  ~TrayIcon() override;

  virtual void setStatusImage(const QString& path);
  virtual QString statusImage() const { return m_statusImage; }
  virtual void setStatusText(const QString& text);
  virtual QString statusText() const { return m_statusText; }
  virtual QStringList GetOtherActions() const { return m_otherActions; }
  virtual void SetOtherActions(const QStringList& names);

  QSystemTrayIcon* SystemTrayIcon() const { return m_tray; }
  QMenu* Menu() const { return m_menu; }

 public slots:
  virtual void launch() {}

 private:
  void initMenu();
  void drawNewIcon();
  QAction* findAction(const QString& name);
  QString baseIconPath() const { return QString(); }

  QString m_statusImage;
  QRect m_statusRect;
  QString m_statusText;
  QSystemTrayIcon* m_tray;
  QMenu* m_menu;
  QAction* m_statusAction = nullptr;
  QStringList m_otherActions;
};
