/*
 * Splits the window into two layers: MainWindowWidget owns the status picture settings, and
 * MainWindow adds pages, bars and buttons on top. Most settings are Qt properties, so a write by
 * property name and a direct C++ call run the same setter. The numbered footer accessors lead into
 * shared helpers or an array indexed from 0 to 3. Pages are chosen by index or by object name
 * through IMultiPageWidget, whose signals carry the same two forms. The widget pointers in
 * MainWindow start as null, so anything that works through them needs them assigned first.
 */
#pragma once
// The product's large application window: a rounded frameless window with a tabbed
// title bar, a cross-fading page area, a footer of four buttons and a round status
// picture standing out over its left edge, free of the body by a transparent ring.
#include <QBrush>
#include <QMargins>
#include <QPixmap>
#include <QStringList>

#include "loom/types/IMultiPageWidget.h"
#include "loom/widgets/LoomWidgetsExport.h"
#include "loom/widgets/registry/CommonTypes.h"
#include "loom/widgets/windows/FramelessWindow.h"

// Forward declarations are enough for these classes because the header handles them only through
// pointers. QMargins has to be included in full, since MainWindow stores one by value.
class BannerWidget;
class QHBoxLayout;
class QPushButton;
class QVBoxLayout;
class StackWidget;
class StatusWidget;
class TabbedTitleBar;

// The base layer knows nothing of pages beyond one slot without arguments. Its accessors are not
// virtual, so a subclass that declares one again hides it instead of overriding it, and calls
// through a MainWindowWidget pointer still reach the version here.
class LOOMWIDGETS_EXPORT MainWindowWidget : public RoundWindowWidget {
  Q_OBJECT
  Q_PROPERTY(int statusImageX READ GetStatusImageX WRITE SetStatusImageX)
  Q_PROPERTY(int statusImageY READ GetStatusImageY WRITE SetStatusImageY)
  Q_PROPERTY(QString statusImageYMapTo READ GetStatusImageYMapTo WRITE SetStatusImageYMapTo)
  Q_PROPERTY(QPixmap pixmap READ getPixmap WRITE setPixmap)
  Q_PROPERTY(bool statusBlobUsed READ GetStatusBlobUsed WRITE SetStatusBlobUsed)

 public:
  explicit MainWindowWidget(QWidget* parent = nullptr);

  int GetStatusImageX() const;
  void SetStatusImageX(int x);
  int GetStatusImageY() const;
  void SetStatusImageY(int y);
  QString GetStatusImageYMapTo() const;
  void SetStatusImageYMapTo(const QString& name);
  // MainWindow publishes this pair under two property names, pixmap and statusImage. Both run the
  // same getter and setter, so a write to one is also a write to the other.
  QPixmap getPixmap() const;
  void setPixmap(const QPixmap& pixmap);
  // MainWindow's own statusBlobUsed property reads through this inherited getter too, so
  // m_statusBlobUsed stays the single source of the answer for both classes.
  bool GetStatusBlobUsed() const { return m_statusBlobUsed; }
  void SetStatusBlobUsed(bool used);

  StatusWidget* GetStatusWidget() const { return m_statusWidget; }

 signals:
  void shown();
  void activated();

 public slots:
  // Takes no arguments, so it can be connected to either form of CurrentPageChanged: Qt lets a
  // slot accept fewer arguments than the signal sends.
  void OnSelectedAnotherPage();

 protected:
  // QWidget::event is what hands events on to handlers such as showEvent and resizeEvent. An event
  // that is not passed to the base class here never reaches its own handler.
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void CreateShape() override;

 private:
  void SwitchStatusWidgetGeometry();

  // Has no initialiser, unlike the pointers in MainWindow, so the constructor must set it before
  // GetStatusWidget or any other reader runs.
  StatusWidget* m_statusWidget;
  bool m_statusBlobUsed = true;
};

// The QObject base must stay first in the list, as moc requires. Q_INTERFACES lets qobject_cast
// turn a MainWindow into an IMultiPageWidget. Some properties repeat inherited ones; a lookup by
// name finds the most derived declaration first, so a write to statusBlobUsed on a MainWindow runs
// the setter of this class and not the one of MainWindowWidget.
class LOOMWIDGETS_EXPORT MainWindow : public MainWindowWidget, public IMultiPageWidget {
  Q_OBJECT
  Q_INTERFACES(IMultiPageWidget)
  Q_PROPERTY(bool statusBlobUsed READ GetStatusBlobUsed WRITE SetStatusBlobUsed)
  Q_PROPERTY(int currentIndex READ GetCurrentPage WRITE SetCurrentPage)
  Q_PROPERTY(QString currentPage READ GetCurrentPageName WRITE SetCurrentPageName)
  Q_PROPERTY(CommonTypes::OperatingSystemMode osMode READ GetOperatingSystemMode WRITE SetOperatingSystemMode)
  Q_PROPERTY(QPixmap pixmap READ getPixmap WRITE setPixmap)
  Q_PROPERTY(QPixmap statusImage READ getPixmap WRITE setPixmap)
  Q_PROPERTY(QBrush backgroundColor READ GetBackgroundColor WRITE SetBackgroundColor)
  Q_PROPERTY(QString backgroundImagePath READ GetBackgroundImagePath WRITE SetBackgroundImagePath)
  Q_PROPERTY(QString backgroundAlignment READ GetBackgroundAlignment WRITE SetBackgroundAlignment)
  Q_PROPERTY(QBrush bannerBackgroundColor READ GetBannerBackgroundColor WRITE SetBannerBackgroundColor)
  Q_PROPERTY(QString bannerBackgroundImagePath READ GetBannerBackgroundImagePath WRITE SetBannerBackgroundImagePath)
  Q_PROPERTY(QString bannerBackgroundAlignment READ GetBannerBackgroundAlignment WRITE SetBannerBackgroundAlignment)
  Q_PROPERTY(QString productIdentifierImagePath READ GetProductIdentifierImagePath WRITE SetProductIdentifierImagePath)
  Q_PROPERTY(QString productIdentifierAlignment READ GetProductIdentifierAlignment WRITE SetProductIdentifierAlignment)
  Q_PROPERTY(QString logoImagePath READ GetLogoImagePath WRITE SetLogoImagePath)
  Q_PROPERTY(QString logoAlignment READ GetLogoAlignment WRITE SetLogoAlignment)
  Q_PROPERTY(QString nvBrandImagePath READ GetNVBrandImagePath WRITE SetNVBrandImagePath)
  Q_PROPERTY(QString nvBrandAlignment READ GetNVBrandAlignment WRITE SetNVBrandAlignment)
  Q_PROPERTY(QString loc_button1 READ GetButton1 WRITE SetButton1)
  Q_PROPERTY(QString loc_button1toolTip READ GetButton1ToolTip WRITE SetButton1ToolTip)
  Q_PROPERTY(bool button1visible READ GetButton1Visible WRITE SetButton1Visible)
  Q_PROPERTY(QString button1ClickData READ GetButton1ClickData WRITE SetButton1ClickData)
  Q_PROPERTY(bool button1enabled READ GetButton1Enabled WRITE SetButton1Enabled)
  Q_PROPERTY(QString loc_button2 READ GetButton2Text WRITE SetButton2Text)
  Q_PROPERTY(QString loc_button2toolTip READ GetButton2ToolTip WRITE SetButton2ToolTip)
  Q_PROPERTY(bool button2visible READ GetButton2Visible WRITE SetButton2Visible)
  Q_PROPERTY(QString button2ClickData READ GetButton2ClickData WRITE SetButton2ClickData)
  Q_PROPERTY(bool button2enabled READ GetButton2Enabled WRITE SetButton2Enabled)
  Q_PROPERTY(QString loc_button3 READ GetButton3Text WRITE SetButton3Text)
  Q_PROPERTY(QString loc_button3toolTip READ GetButton3ToolTip WRITE SetButton3ToolTip)
  Q_PROPERTY(bool button3visible READ GetButton3Visible WRITE SetButton3Visible)
  Q_PROPERTY(QString button3ClickData READ GetButton3ClickData WRITE SetButton3ClickData)
  Q_PROPERTY(bool button3enabled READ GetButton3Enabled WRITE SetButton3Enabled)
  Q_PROPERTY(QString loc_button4 READ GetButton4Text WRITE SetButton4Text)
  Q_PROPERTY(QString loc_button4toolTip READ GetButton4ToolTip WRITE SetButton4ToolTip)
  Q_PROPERTY(bool button4visible READ GetButton4Visible WRITE SetButton4Visible)
  Q_PROPERTY(QString button4ClickData READ GetButton4ClickData WRITE SetButton4ClickData)
  Q_PROPERTY(bool button4enabled READ GetButton4Enabled WRITE SetButton4Enabled)
  Q_PROPERTY(bool button1default READ GetButton1Default WRITE SetButton1Default)
  Q_PROPERTY(bool button2default READ GetButton2Default WRITE SetButton2Default)
  Q_PROPERTY(bool button3default READ GetButton3Default WRITE SetButton3Default)
  Q_PROPERTY(bool button4default READ GetButton4Default WRITE SetButton4Default)
  Q_PROPERTY(bool minimizeEnabled READ GetMinimizeEnabled WRITE SetMinimizeEnabled)
  Q_PROPERTY(bool maximizeEnabled READ GetMaximizeEnabled WRITE SetMaximizeEnabled)
  Q_PROPERTY(bool closeEnabled READ GetCloseEnabled WRITE SetCloseEnabled)
  Q_PROPERTY(int statusImageX READ GetStatusImageX WRITE SetStatusImageX)
  Q_PROPERTY(int statusImageY READ GetStatusImageY WRITE SetStatusImageY)
  Q_PROPERTY(QString statusImageYMapTo READ GetStatusImageYMapTo WRITE SetStatusImageYMapTo)
  Q_PROPERTY(QString dragWidgetName READ GetDragWidgetName WRITE SetDragWidgetName)
  Q_PROPERTY(bool useTabBar READ GetUseTabBar WRITE SetUseTabBar)
  Q_PROPERTY(QStringList loc_TabTitles READ GetTabTitles WRITE SetTabTitles)
  Q_PROPERTY(QStringList clickData READ GetClickData WRITE SetClickData)
  Q_PROPERTY(bool revertWhenClosed READ GetRevertToMainPageWhenClosed WRITE SetRevertToMainPageWhenClosed)
  Q_PROPERTY(bool showContentBorder READ GetShowContentBorder WRITE SetShowContentBorder)
  Q_PROPERTY(CommonTypes::TitleBarButtons windowButtons READ GetWindowButtons WRITE SetWindowButtons)

 public:
  explicit MainWindow(QWidget* parent = nullptr);

  // This pair and the window button pair are virtual, and the generated property code calls them
  // as ordinary members. A subclass that overrides them therefore also changes what osMode and
  // windowButtons do.
  virtual CommonTypes::OperatingSystemMode GetOperatingSystemMode() const;
  virtual void SetOperatingSystemMode(CommonTypes::OperatingSystemMode mode);
  virtual CommonTypes::TitleBarButtons GetWindowButtons() const;
  virtual void SetWindowButtons(CommonTypes::TitleBarButtons buttons);

  // The page stack's view of the pages.
  int GetPageCount() const override;
  // Returns a position, not a widget: GetPage turns an index into the page itself. The
  // currentIndex property uses this number, while currentPage uses the page's object name.
  int GetCurrentPage() const override;
  QWidget* GetPage(int index) override;
  // Gives a caller that holds only the interface the QObject it needs for connect or for property
  // access.
  QObject* Object() override { return this; }

  // The object name of the main page area's current page, "" without one.
  QString GetCurrentPageName() const;
  // Picks the QString overload of SetCurrentPage, so writing the currentPage property and calling
  // the slot with a name are the same operation.
  void SetCurrentPageName(const QString& name) { SetCurrentPage(name); }

  // Hides the base setter of the same name. The flag itself is private to MainWindowWidget, so
  // this version can change it only by calling the base one; without that call GetStatusBlobUsed
  // would keep returning the old value.
  void SetStatusBlobUsed(bool used);

  // No field of this class holds the colours, image paths or alignments declared from here to the
  // brand image. Their accessors have to keep the values elsewhere, so a new one needs a place to
  // live as well as a getter and setter.
  QBrush GetBackgroundColor() const;
  void SetBackgroundColor(const QBrush& brush);
  QString GetBackgroundImagePath() const;
  void SetBackgroundImagePath(const QString& path);
  QString GetBackgroundAlignment() const;
  void SetBackgroundAlignment(const QString& alignment);
  QBrush GetBannerBackgroundColor() const;
  void SetBannerBackgroundColor(const QBrush& brush);
  QString GetBannerBackgroundImagePath() const;
  void SetBannerBackgroundImagePath(const QString& path);
  QString GetBannerBackgroundAlignment() const;
  void SetBannerBackgroundAlignment(const QString& alignment);
  QString GetProductIdentifierImagePath() const;
  void SetProductIdentifierImagePath(const QString& path);
  QString GetProductIdentifierAlignment() const;
  void SetProductIdentifierAlignment(const QString& alignment);
  QString GetLogoImagePath() const;
  void SetLogoImagePath(const QString& path);
  QString GetLogoAlignment() const;
  void SetLogoAlignment(const QString& alignment);
  QString GetNVBrandImagePath() const;
  void SetNVBrandImagePath(const QString& path);
  QString GetNVBrandAlignment() const;
  void SetNVBrandAlignment(const QString& alignment);

  // Button numbers in names start at 1 and indexes at 0: loc_button3 is read by GetButton3Text,
  // which calls ButtonText(2). Button 1 breaks the naming pattern, with GetButton1 and SetButton1
  // lacking the Text ending, and its property line depends on that spelling.
  QString GetButton1() const { return ButtonText(0); }
  void SetButton1(const QString& text) { SetButtonText(0, text); }
  QString GetButton2Text() const { return ButtonText(1); }
  void SetButton2Text(const QString& text) { SetButtonText(1, text); }
  QString GetButton3Text() const { return ButtonText(2); }
  void SetButton3Text(const QString& text) { SetButtonText(2, text); }
  QString GetButton4Text() const { return ButtonText(3); }
  void SetButton4Text(const QString& text) { SetButtonText(3, text); }
  QString GetButton1ToolTip() const { return ButtonToolTip(0); }
  void SetButton1ToolTip(const QString& text) { SetButtonToolTip(0, text); }
  QString GetButton2ToolTip() const { return ButtonToolTip(1); }
  void SetButton2ToolTip(const QString& text) { SetButtonToolTip(1, text); }
  QString GetButton3ToolTip() const { return ButtonToolTip(2); }
  void SetButton3ToolTip(const QString& text) { SetButtonToolTip(2, text); }
  QString GetButton4ToolTip() const { return ButtonToolTip(3); }
  void SetButton4ToolTip(const QString& text) { SetButtonToolTip(3, text); }
  bool GetButton1Visible() const { return ButtonVisible(0); }
  void SetButton1Visible(bool visible) { SetButtonVisible(0, visible); }
  bool GetButton2Visible() const { return ButtonVisible(1); }
  void SetButton2Visible(bool visible) { SetButtonVisible(1, visible); }
  bool GetButton3Visible() const { return ButtonVisible(2); }
  void SetButton3Visible(bool visible) { SetButtonVisible(2, visible); }
  bool GetButton4Visible() const { return ButtonVisible(3); }
  void SetButton4Visible(bool visible) { SetButtonVisible(3, visible); }
  // Click data lives in m_clickData and not in the button, so these accessors work even while the
  // m_buttons entries are null. The strings start out empty.
  QString GetButton1ClickData() const { return m_clickData[0]; }
  void SetButton1ClickData(const QString& data) { m_clickData[0] = data; }
  QString GetButton2ClickData() const { return m_clickData[1]; }
  void SetButton2ClickData(const QString& data) { m_clickData[1] = data; }
  QString GetButton3ClickData() const { return m_clickData[2]; }
  void SetButton3ClickData(const QString& data) { m_clickData[2] = data; }
  QString GetButton4ClickData() const { return m_clickData[3]; }
  void SetButton4ClickData(const QString& data) { m_clickData[3] = data; }
  bool GetButton1Enabled() const { return ButtonEnabled(0); }
  void SetButton1Enabled(bool enabled) { SetButtonEnabled(0, enabled); }
  bool GetButton2Enabled() const { return ButtonEnabled(1); }
  void SetButton2Enabled(bool enabled) { SetButtonEnabled(1, enabled); }
  bool GetButton3Enabled() const { return ButtonEnabled(2); }
  void SetButton3Enabled(bool enabled) { SetButtonEnabled(2, enabled); }
  bool GetButton4Enabled() const { return ButtonEnabled(3); }
  void SetButton4Enabled(bool enabled) { SetButtonEnabled(3, enabled); }
  bool GetButton1Default() const { return ButtonDefault(0); }
  void SetButton1Default(bool on) { SetButtonDefault(0, on); }
  bool GetButton2Default() const { return ButtonDefault(1); }
  void SetButton2Default(bool on) { SetButtonDefault(1, on); }
  bool GetButton3Default() const { return ButtonDefault(2); }
  void SetButton3Default(bool on) { SetButtonDefault(2, on); }
  bool GetButton4Default() const { return ButtonDefault(3); }
  void SetButton4Default(bool on) { SetButtonDefault(3, on); }

  bool GetMinimizeEnabled() const;
  void SetMinimizeEnabled(bool enabled);
  bool GetMaximizeEnabled() const;
  void SetMaximizeEnabled(bool enabled);
  bool GetCloseEnabled() const;
  void SetCloseEnabled(bool enabled);
  bool GetUseTabBar() const;
  void SetUseTabBar(bool use);
  QStringList GetTabTitles() const;
  void SetTabTitles(const QStringList& titles);
  QStringList GetClickData() const;
  void SetClickData(const QStringList& data);
  bool GetRevertToMainPageWhenClosed() const { return m_revertWhenClosed; }
  // Only stores the flag. Changing it has no effect at that moment on the page being shown.
  void SetRevertToMainPageWhenClosed(bool revert) { m_revertWhenClosed = revert; }
  bool GetShowContentBorder() const { return m_showContentBorder; }
  // Has a body elsewhere because it must do more than store the flag: the page area's style name
  // and margins are remembered when the border goes, so that they can be put back.
  void SetShowContentBorder(bool show);

  // Hands out the stored pointer as it is, which is null until the title bar has been assigned.
  // The same holds for GetStack.
  TabbedTitleBar* GetTabbedTitleBar() const { return m_titleBar; }
  StackWidget* GetStack() const { return m_stack; }

 signals:
  // Two signals share this name, so a connect by member pointer has to choose one, for example
  // with qOverload<int>. They override interface functions, and moc writes their bodies.
  void CurrentPageChanged(const QString& name) override;
  void CurrentPageChanged(int index) override;
  void CurrentPageTitleChanged(const QString& title) override;
  // The four clicked_button names are signals carrying a string, while clickedButton1 to
  // clickedButton4 below are slots without arguments. The spellings are close, so check which one
  // a connection needs.
  void clicked_button1(QString data);
  void clicked_button2(QString data);
  void clicked_button3(QString data);
  void clicked_button4(QString data);

 public slots:
  // Both overloads are declared here on purpose to be kept together: a subclass that redeclares
  // just one of them hides the other from callers using the subclass type.
  void SetCurrentPage(int index) override;
  void SetCurrentPage(const QString& name) override;
  void AddPage(QWidget* page, int index) override;
  // Passes -1 as the index, so the two-argument version must go on accepting -1 as well as real
  // positions.
  void AddPage(QWidget* page) { AddPage(page, -1); }
  void RemovePage(int index) override;
  void clickedButton1();
  void clickedButton2();
  void clickedButton3();
  void clickedButton4();
  // QWidget's show and hide both go through this virtual function, so work placed here runs for
  // those calls too and not just for a direct setVisible.
  void setVisible(bool visible) override;

 protected:
  // Sits on top of MainWindowWidget::event. Events have to be forwarded to that version and not
  // straight to QWidget, or the handling in the base layer is skipped.
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildTemplate();
  // The helpers from here to SetButtonDefault take an index that must lie between 0 and 3, the
  // bounds of m_buttons. The public accessors pass constants, so they cannot step outside it.
  QString ButtonText(int i) const;
  void SetButtonText(int i, const QString& text);
  QString ButtonToolTip(int i) const;
  void SetButtonToolTip(int i, const QString& text);
  bool ButtonVisible(int i) const;
  void SetButtonVisible(int i, bool visible);
  bool ButtonEnabled(int i) const;
  void SetButtonEnabled(int i, bool enabled);
  bool ButtonDefault(int i) const;
  void SetButtonDefault(int i, bool on);

  QHBoxLayout* m_outerLayout = nullptr;
  QVBoxLayout* m_columnLayout = nullptr;
  TabbedTitleBar* m_titleBar = nullptr;
  BannerWidget* m_background = nullptr;
  QHBoxLayout* m_backgroundLayout = nullptr;
  StackWidget* m_stack = nullptr;
  BannerWidget* m_footer = nullptr;
  // The empty braces set all four entries to null.
  QPushButton* m_buttons[4] = {};
  QString m_clickData[4];
  bool m_revertWhenClosed = false;
  bool m_showContentBorder = true;
  // What the page area looked like before its border was taken away, per window.
  QString m_rememberedStyleName;
  // A default QMargins is 0, 0, 0, 0, which is also a legitimate margin, so the value alone does
  // not tell whether anything has been remembered.
  QMargins m_rememberedMargins;
};
