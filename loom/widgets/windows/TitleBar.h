/*
 * Declares a title bar widget and a larger widget that pairs one with a QTabBar. Both expose their
 * settings as Qt properties, so a value can arrive through a typed setter or by name through
 * setProperty, and both paths end in the same accessor. TabbedTitleBar offers much of TitleBar's
 * interface again, including the same three button signals, and adds tab titles, click data and a
 * signal that carries a page name. The mode and window button accessors are virtual in both
 * classes, so a subclass can change what the properties read and write.
 */
#pragma once
// The drawn title bars of the frameless windows: caption, icon and window
// buttons in a Windows or a Mac arrangement, optionally with a tab strip below.
// They only report button clicks; the window that holds them acts.
#include <QPixmap>
#include <QStringList>
#include <QWidget>

#include "loom/widgets/LoomWidgetsExport.h"
#include "loom/widgets/registry/CommonTypes.h"
#include "loom/widgets/windows/BannerWidget.h"
#include "loom/widgets/windows/FramelessWindow.h"

// The classes below hold or return these types only as pointers, so forward declarations are
// enough. Code that calls through such a pointer, for example the one from GetTabBar, has to
// include the full header itself.
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSpacerItem;
class QTabBar;
class SmartLabel;

class LOOMWIDGETS_EXPORT TitleBar : public BannerWidget {
  Q_OBJECT
  Q_PROPERTY(bool hasBanner READ HasBanner WRITE SetBanner)
  Q_PROPERTY(CommonTypes::OperatingSystemMode osMode READ GetOperatingSystemMode WRITE SetOperatingSystemMode)
  Q_PROPERTY(QString title READ GetTitle WRITE SetTitle)
  Q_PROPERTY(QPixmap icon READ GetIcon WRITE SetIcon)
  Q_PROPERTY(bool iconVisible READ GetIconVisible WRITE SetIconVisible)
  Q_PROPERTY(CommonTypes::TitleBarButtons buttons READ GetWindowButtons WRITE SetWindowButtons)
  Q_PROPERTY(bool minimizeEnabled READ GetMinimizeEnabled WRITE SetMinimizeEnabled)
  Q_PROPERTY(bool maximizeEnabled READ GetMaximizeEnabled WRITE SetMaximizeEnabled)
  Q_PROPERTY(bool closeEnabled READ GetCloseEnabled WRITE SetCloseEnabled)

 public:
  explicit TitleBar(QWidget* parent = nullptr);

  virtual CommonTypes::OperatingSystemMode GetOperatingSystemMode() const;
  virtual void SetOperatingSystemMode(CommonTypes::OperatingSystemMode mode);
  // Being virtual, this is also what the "buttons" property reads: an override changes the
  // property's value, while m_buttons still holds what this class stored.
  virtual CommonTypes::TitleBarButtons GetWindowButtons() const { return m_buttons; }
  virtual void SetWindowButtons(CommonTypes::TitleBarButtons buttons);

  // From here on the accessors are not virtual. A subclass that redeclares one is bypassed by
  // calls through a TitleBar pointer and by this class's properties.
  bool HasBanner() const { return m_hasBanner; }
  void SetBanner(bool banner);
  QString GetTitle() const;
  void SetTitle(const QString& title);
  QPixmap GetIcon() const;
  void SetIcon(const QPixmap& icon);
  bool GetIconVisible() const;
  void SetIconVisible(bool visible);
  bool GetMinimizeEnabled() const;
  void SetMinimizeEnabled(bool enabled);
  bool GetMaximizeEnabled() const;
  void SetMaximizeEnabled(bool enabled);
  bool GetCloseEnabled() const;
  void SetCloseEnabled(bool enabled);

 signals:
  void minimizeButton();
  void maximizeButton();
  void closeButton();

 private:
  void BuildTemplate();
  void StyleTitleBar();
  QPushButton* Button(int kind) const;

  // The pointers start as null, so a method that can run before the child widgets exist must not
  // dereference them. The Mac and the Windows buttons have separate pointers, so code that changes
  // a button must pick the right set.
  QHBoxLayout* m_mainLayout = nullptr;
  QWidget* m_macButtons = nullptr;
  QPushButton* m_macClose = nullptr;
  QPushButton* m_macMinimize = nullptr;
  QPushButton* m_macMaximize = nullptr;
  QSpacerItem* m_spacerA = nullptr;
  QWidget* m_captionArea = nullptr;
  QLabel* m_icon = nullptr;
  SmartLabel* m_caption = nullptr;
  QSpacerItem* m_spacerC = nullptr;
  QWidget* m_winButtons = nullptr;
  QPushButton* m_winMinimize = nullptr;
  QPushButton* m_winMaximize = nullptr;
  QPushButton* m_winClose = nullptr;

  // Stored as an int, to which the enum value converts by itself; turning it back into the enum
  // type needs an explicit cast.
  int m_osMode = CommonTypes::Native;
  bool m_hasBanner = true;
  bool m_macMode = false;
  CommonTypes::TitleBarButtons m_buttons{7};
};

// A plain QWidget around a TitleBar and a QTabBar, not a TitleBar itself, so a TabbedTitleBar
// cannot be passed where a TitleBar pointer is expected; GetTitleBar gives the inner one.
class LOOMWIDGETS_EXPORT TabbedTitleBar : public QWidget {
  Q_OBJECT
  Q_PROPERTY(CommonTypes::OperatingSystemMode osMode READ GetOperatingSystemMode WRITE SetOperatingSystemMode)
  Q_PROPERTY(QString title READ GetTitle WRITE SetTitle)
  Q_PROPERTY(QPixmap icon READ GetIcon WRITE SetIcon)
  Q_PROPERTY(QString backgroundImagePath READ GetBackgroundImagePath WRITE SetBackgroundImagePath)
  Q_PROPERTY(QString backgroundAlignment READ GetBackgroundAlignment WRITE SetBackgroundAlignment)
  Q_PROPERTY(QBrush backgroundColor READ GetBackgroundColor WRITE SetBackgroundColor)
  Q_PROPERTY(QString productIdentifierImagePath READ GetProductIdentifierImagePath WRITE SetProductIdentifierImagePath)
  Q_PROPERTY(QString productIdentifierAlignment READ GetProductIdentifierAlignment WRITE SetProductIdentifierAlignment)
  Q_PROPERTY(QString logoImagePath READ GetLogoImagePath WRITE SetLogoImagePath)
  Q_PROPERTY(QString logoAlignment READ GetLogoAlignment WRITE SetLogoAlignment)
  Q_PROPERTY(bool useTabBar READ GetUseTabBar WRITE SetUseTabBar)
  Q_PROPERTY(QStringList loc_TabTitles READ GetTabTitles WRITE SetTabTitles)
  Q_PROPERTY(QStringList clickData READ GetClickData WRITE SetClickData)
  Q_PROPERTY(bool minimizeEnabled READ GetMinimizeEnabled WRITE SetMinimizeEnabled)
  Q_PROPERTY(bool maximizeEnabled READ GetMaximizeEnabled WRITE SetMaximizeEnabled)
  Q_PROPERTY(bool closeEnabled READ GetCloseEnabled WRITE SetCloseEnabled)
  Q_PROPERTY(CommonTypes::TitleBarButtons windowButtons READ GetWindowButtons WRITE SetWindowButtons)

 public:
  explicit TabbedTitleBar(QWidget* parent = nullptr);

  virtual CommonTypes::OperatingSystemMode GetOperatingSystemMode() const;
  virtual void SetOperatingSystemMode(CommonTypes::OperatingSystemMode mode);
  virtual CommonTypes::TitleBarButtons GetWindowButtons() const;
  virtual void SetWindowButtons(CommonTypes::TitleBarButtons buttons);

  // This class has no field for the title, icon, images, alignments, brush or enabled states.
  // Apart from its child widgets it stores only the tab flag, the tab titles and the click data.
  QString GetTitle() const;
  void SetTitle(const QString& title);
  QPixmap GetIcon() const;
  void SetIcon(const QPixmap& icon);
  QString GetBackgroundImagePath() const;
  void SetBackgroundImagePath(const QString& path);
  QString GetBackgroundAlignment() const;
  void SetBackgroundAlignment(const QString& alignment);
  QBrush GetBackgroundColor() const;
  void SetBackgroundColor(const QBrush& brush);
  QString GetProductIdentifierImagePath() const;
  void SetProductIdentifierImagePath(const QString& path);
  QString GetProductIdentifierAlignment() const;
  void SetProductIdentifierAlignment(const QString& alignment);
  QString GetLogoImagePath() const;
  void SetLogoImagePath(const QString& path);
  QString GetLogoAlignment() const;
  void SetLogoAlignment(const QString& alignment);
  bool GetUseTabBar() const { return m_useTabBar; }
  void SetUseTabBar(bool use);
  QStringList GetTabTitles() const { return m_tabTitles; }
  void SetTabTitles(const QStringList& titles);
  QStringList GetClickData() const { return m_clickData; }
  // Only stores the list: no signal is emitted and no repaint is requested here, unlike a setter
  // that has to refresh the display.
  void SetClickData(const QStringList& data) { m_clickData = data; }
  bool GetMinimizeEnabled() const;
  void SetMinimizeEnabled(bool enabled);
  bool GetMaximizeEnabled() const;
  void SetMaximizeEnabled(bool enabled);
  bool GetCloseEnabled() const;
  void SetCloseEnabled(bool enabled);

  TitleBar* GetTitleBar() const { return m_titleBar; }
  QTabBar* GetTabBar() const { return m_tabBar; }

 signals:
  void minimizeButton();
  void maximizeButton();
  void closeButton();
  void forwardPageSelection(QString page);

 public slots:
  // The slot is overloaded, so a connection by member pointer must choose one form with
  // qOverload<int> or qOverload<QString>.
  void pageSelected(int index);
  void pageSelected(QString name);

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void CalculateHeight();
  void UpdateTabTitles();

  // Unlike TitleBar's pointers, these two have no default value, so the constructor must set both
  // before anything reads them.
  TitleBar* m_titleBar;
  QTabBar* m_tabBar;
  bool m_useTabBar = false;
  QStringList m_tabTitles;
  // Nothing in the declaration ties its length to m_tabTitles, so an index valid in one list must
  // be checked before it is used in the other.
  QStringList m_clickData;
  // Held by value, so it is destroyed together with this object. It must never be left with a
  // parent that dies earlier, because a Qt parent deletes its children and this one was not
  // allocated on its own.
  QWidget m_temporaryBackground;
};

// Adds only a constructor to RoundWindowWidget. Its own Q_OBJECT gives it a separate class name,
// which qobject_cast and style sheet selectors can tell from the base.
class LOOMWIDGETS_EXPORT TopRoundWindowWidget : public RoundWindowWidget {
  Q_OBJECT

 public:
  explicit TopRoundWindowWidget(QWidget* parent = nullptr);
};
