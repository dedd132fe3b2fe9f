/*
 * Presents a flat set of numbered properties, because designers and declarations address
 * properties by name and cannot pass a button number. The numbered accessors are thin inline
 * wrappers that hand their number to one private helper per attribute, and the helpers reach the
 * button through Button(n). Pages are reached through the multi-page interface, by index or by
 * name. The members hold only what the child widgets cannot: click data, requested states, the
 * running drag and the sizes to return to.
 */
#pragma once
// The framework's general dialog window: a rounded frameless window with a slim
// title bar, a page area and a footer of up to five buttons, optionally resized by
// the user through a grip in its lower right corner.
#include <QBrush>
#include <QPoint>
#include <QSize>
#include <QString>

#include "loom/types/IMultiPageWidget.h"
#include "loom/widgets/LoomWidgetsExport.h"
#include "loom/widgets/registry/CommonTypes.h"
#include "loom/widgets/windows/FramelessWindow.h"

// Only pointers to these types are used here, so users of the dialog need not include their
// headers.
class BannerWidget;
class QHBoxLayout;
class QPushButton;
class StackWidget;
class TitleBar;

// The base that is a QObject has to come first, as moc requires. Q_INTERFACES lets qobject_cast
// find the page interface from a plain QObject pointer.
class LOOMWIDGETS_EXPORT PlainDialog : public RoundWindowWidget, public IMultiPageWidget {
  Q_OBJECT
  Q_INTERFACES(IMultiPageWidget)
  Q_PROPERTY(CommonTypes::OperatingSystemMode osMode READ GetOperatingSystemMode WRITE SetOperatingSystemMode)
  Q_PROPERTY(QBrush backgroundColor READ GetBackgroundColor WRITE SetBackgroundColor)
  Q_PROPERTY(QString loc_button1 READ GetButton1 WRITE SetButton1)
  Q_PROPERTY(QString loc_button1toolTip READ GetButton1ToolTip WRITE SetButton1ToolTip)
  Q_PROPERTY(bool button1enabled READ GetButton1Enabled WRITE SetButton1Enabled)
  Q_PROPERTY(bool button1visible READ GetButton1Visible WRITE SetButton1Visible)
  Q_PROPERTY(QString button1ClickData READ GetButton1ClickData WRITE SetButton1ClickData)
  Q_PROPERTY(bool button1AutoDefault READ GetButton1AutoDefault WRITE SetButton1AutoDefault)
  Q_PROPERTY(QString loc_button2 READ GetButton2Text WRITE SetButton2Text)
  Q_PROPERTY(QString loc_button2toolTip READ GetButton2ToolTip WRITE SetButton2ToolTip)
  Q_PROPERTY(bool button2enabled READ GetButton2Enabled WRITE SetButton2Enabled)
  Q_PROPERTY(bool button2visible READ GetButton2Visible WRITE SetButton2Visible)
  Q_PROPERTY(bool button2default READ GetButton2Default WRITE SetButton2Default)
  Q_PROPERTY(QString button2ClickData READ GetButton2ClickData WRITE SetButton2ClickData)
  Q_PROPERTY(bool button2AutoDefault READ GetButton2AutoDefault WRITE SetButton2AutoDefault)
  Q_PROPERTY(QString loc_button3 READ GetButton3Text WRITE SetButton3Text)
  Q_PROPERTY(QString loc_button3toolTip READ GetButton3ToolTip WRITE SetButton3ToolTip)
  Q_PROPERTY(bool button3enabled READ GetButton3Enabled WRITE SetButton3Enabled)
  Q_PROPERTY(bool button3visible READ GetButton3Visible WRITE SetButton3Visible)
  Q_PROPERTY(QString button3ClickData READ GetButton3ClickData WRITE SetButton3ClickData)
  Q_PROPERTY(bool button3AutoDefault READ GetButton3AutoDefault WRITE SetButton3AutoDefault)
  Q_PROPERTY(QString loc_button4 READ GetButton4Text WRITE SetButton4Text)
  Q_PROPERTY(QString loc_button4toolTip READ GetButton4ToolTip WRITE SetButton4ToolTip)
  Q_PROPERTY(bool button4enabled READ GetButton4Enabled WRITE SetButton4Enabled)
  Q_PROPERTY(bool button4visible READ GetButton4Visible WRITE SetButton4Visible)
  Q_PROPERTY(QString button4ClickData READ GetButton4ClickData WRITE SetButton4ClickData)
  Q_PROPERTY(bool button4AutoDefault READ GetButton4AutoDefault WRITE SetButton4AutoDefault)
  Q_PROPERTY(QString loc_button5 READ GetButton5Text WRITE SetButton5Text)
  Q_PROPERTY(QString loc_button5toolTip READ GetButton5ToolTip WRITE SetButton5ToolTip)
  Q_PROPERTY(bool button5enabled READ GetButton5Enabled WRITE SetButton5Enabled)
  Q_PROPERTY(bool button5visible READ GetButton5Visible WRITE SetButton5Visible)
  Q_PROPERTY(QString button5ClickData READ GetButton5ClickData WRITE SetButton5ClickData)
  Q_PROPERTY(bool button5AutoDefault READ GetButton5AutoDefault WRITE SetButton5AutoDefault)
  Q_PROPERTY(QString dragWidgetName READ GetDragWidgetName WRITE SetDragWidgetName)
  Q_PROPERTY(bool minimizeEnabled READ GetMinimizeEnabled WRITE SetMinimizeEnabled)
  Q_PROPERTY(bool maximizeEnabled READ GetMaximizeEnabled WRITE SetMaximizeEnabled)
  Q_PROPERTY(bool closeEnabled READ GetCloseEnabled WRITE SetCloseEnabled)
  Q_PROPERTY(CommonTypes::TitleBarButtons windowButtons READ GetWindowButtons WRITE SetWindowButtons)
  Q_PROPERTY(QString currentPage READ GetCurrentPageName WRITE SetCurrentPageName)
  Q_PROPERTY(bool enableMiddleImage READ GetEnableMiddleImage WRITE SetEnableMiddleImage)
  Q_PROPERTY(QString middleImagePath READ GetMiddleImagePath WRITE SetMiddleImagePath)
  Q_PROPERTY(bool footerVisible READ GetFooterVisible WRITE SetFooterVisible)
  Q_PROPERTY(bool useCustomContentAreaStyle READ GetUseCustomContentAreaStyle WRITE SetUseCustomContentAreaStyle)
  Q_PROPERTY(int innerMarginLeft READ GetInnerMarginLeft WRITE SetInnerMarginLeft)
  Q_PROPERTY(int innerMarginTop READ GetInnerMarginTop WRITE SetInnerMarginTop)
  Q_PROPERTY(int innerMarginRight READ GetInnerMarginRight WRITE SetInnerMarginRight)
  Q_PROPERTY(int innerMarginBottom READ GetInnerMarginBottom WRITE SetInnerMarginBottom)
  Q_PROPERTY(bool resizeEnabled READ GetResizeEnabled WRITE SetResizeEnabled)
  Q_PROPERTY(bool defaultSizeOnShow READ GetDefaultSizeOnShow WRITE SetDefaultSizeOnShow)
  Q_PROPERTY(int resizeImageMargin READ GetResizeImageMargin WRITE SetResizeImageMargin)

 public:
  // When the constructor returns, the whole widget tree exists, so properties can be set before
  // the dialog is first shown.
  explicit PlainDialog(QWidget* parent = nullptr);
  ~PlainDialog() override;

  // Virtual, so a derived dialog can change what these properties do; access by property name
  // calls the override as well.
  virtual bool GetUseCustomContentAreaStyle() const;
  virtual void SetUseCustomContentAreaStyle(bool custom);
  virtual CommonTypes::OperatingSystemMode GetOperatingSystemMode() const;
  virtual void SetOperatingSystemMode(CommonTypes::OperatingSystemMode mode);
  virtual CommonTypes::TitleBarButtons GetWindowButtons() const;
  virtual void SetWindowButtons(CommonTypes::TitleBarButtons buttons);

  // The multi-page interface, on the page stack.
  int GetPageCount() const override;
  int GetCurrentPage() const override;
  QWidget* GetPage(int index) override;
  // Leads from the interface back to the QObject, which is needed for connecting to its signals.
  QObject* Object() override { return this; }

  // Held by the background banner behind the pages, so it colours the page area and not the title
  // bar or footer.
  QBrush GetBackgroundColor() const;
  void SetBackgroundColor(const QBrush& brush);

  // Button 1's text accessors lack the Text suffix that the other four have, and the loc_button1
  // property refers to them by these names.
  QString GetButton1() const { return ButtonText(1); }
  void SetButton1(const QString& text) { SetButtonText(1, text); }
  QString GetButton2Text() const { return ButtonText(2); }
  void SetButton2Text(const QString& text) { SetButtonText(2, text); }
  QString GetButton3Text() const { return ButtonText(3); }
  void SetButton3Text(const QString& text) { SetButtonText(3, text); }
  QString GetButton4Text() const { return ButtonText(4); }
  void SetButton4Text(const QString& text) { SetButtonText(4, text); }
  QString GetButton5Text() const { return ButtonText(5); }
  void SetButton5Text(const QString& text) { SetButtonText(5, text); }

  // Tool tips are kept in the buttons themselves, so a text set directly on a button shows up here
  // too.
  QString GetButton1ToolTip() const { return ButtonToolTip(1); }
  void SetButton1ToolTip(const QString& tip) { SetButtonToolTip(1, tip); }
  QString GetButton2ToolTip() const { return ButtonToolTip(2); }
  void SetButton2ToolTip(const QString& tip) { SetButtonToolTip(2, tip); }
  QString GetButton3ToolTip() const { return ButtonToolTip(3); }
  void SetButton3ToolTip(const QString& tip) { SetButtonToolTip(3, tip); }
  QString GetButton4ToolTip() const { return ButtonToolTip(4); }
  void SetButton4ToolTip(const QString& tip) { SetButtonToolTip(4, tip); }
  QString GetButton5ToolTip() const { return ButtonToolTip(5); }
  void SetButton5ToolTip(const QString& tip) { SetButtonToolTip(5, tip); }

  // The matching setters are among the public slots, so that signals carrying a bool can drive
  // them.
  bool GetButton1Enabled() const { return ButtonEnabled(1); }
  bool GetButton2Enabled() const { return ButtonEnabled(2); }
  bool GetButton3Enabled() const { return ButtonEnabled(3); }
  bool GetButton4Enabled() const { return ButtonEnabled(4); }
  bool GetButton5Enabled() const { return ButtonEnabled(5); }

  // The current visibility: false for every button while the dialog is hidden.
  bool GetButton1Visible() const { return ButtonVisible(1); }
  void SetButton1Visible(bool visible) { SetButtonVisible(1, visible); }
  bool GetButton2Visible() const { return ButtonVisible(2); }
  void SetButton2Visible(bool visible) { SetButtonVisible(2, visible); }
  bool GetButton3Visible() const { return ButtonVisible(3); }
  void SetButton3Visible(bool visible) { SetButtonVisible(3, visible); }
  bool GetButton4Visible() const { return ButtonVisible(4); }
  void SetButton4Visible(bool visible) { SetButtonVisible(4, visible); }
  bool GetButton5Visible() const { return ButtonVisible(5); }
  void SetButton5Visible(bool visible) { SetButtonVisible(5, visible); }

  // A free text that the dialog never shows or interprets; it travels with the click signal, so
  // one receiver can tell several buttons apart. The array counts from 0, so button 5 has entry 4.
  QString GetButton1ClickData() const { return m_clickData[0]; }
  void SetButton1ClickData(const QString& data) { m_clickData[0] = data; }
  QString GetButton2ClickData() const { return m_clickData[1]; }
  void SetButton2ClickData(const QString& data) { m_clickData[1] = data; }
  QString GetButton3ClickData() const { return m_clickData[2]; }
  void SetButton3ClickData(const QString& data) { m_clickData[2] = data; }
  QString GetButton4ClickData() const { return m_clickData[3]; }
  void SetButton4ClickData(const QString& data) { m_clickData[3] = data; }
  QString GetButton5ClickData() const { return m_clickData[4]; }
  void SetButton5ClickData(const QString& data) { m_clickData[4] = data; }

  // Concerns the Enter key: an auto-default button becomes the dialog's default button while it
  // has the focus.
  bool GetButton1AutoDefault() const { return ButtonAutoDefault(1); }
  void SetButton1AutoDefault(bool on) { SetButtonAutoDefault(1, on); }
  bool GetButton2AutoDefault() const { return ButtonAutoDefault(2); }
  void SetButton2AutoDefault(bool on) { SetButtonAutoDefault(2, on); }
  bool GetButton3AutoDefault() const { return ButtonAutoDefault(3); }
  void SetButton3AutoDefault(bool on) { SetButtonAutoDefault(3, on); }
  bool GetButton4AutoDefault() const { return ButtonAutoDefault(4); }
  void SetButton4AutoDefault(bool on) { SetButtonAutoDefault(4, on); }
  bool GetButton5AutoDefault() const { return ButtonAutoDefault(5); }
  void SetButton5AutoDefault(bool on) { SetButtonAutoDefault(5, on); }

  // Button 2 is the only one whose default state is available as a property.
  bool GetButton2Default() const;

  // Title bar state, read from and written to the title bar without a copy here.
  bool GetMinimizeEnabled() const;
  void SetMinimizeEnabled(bool enabled);
  bool GetMaximizeEnabled() const;
  void SetMaximizeEnabled(bool enabled);
  bool GetCloseEnabled() const;
  void SetCloseEnabled(bool enabled);

  QString GetCurrentPageName() const;
  // The currentPage property works with the page's object name, not its index. A name that matches
  // no page leaves the current one in place.
  void SetCurrentPageName(const QString& name) { SetCurrentPage(name); }

  bool GetEnableMiddleImage() const { return m_middleImageEnabled; }
  // While the picture is on, buttons 4 and 5 are hidden; turning it off gives them back the
  // visibility recorded when it was turned on.
  void SetEnableMiddleImage(bool enabled);
  QString GetMiddleImagePath() const;
  void SetMiddleImagePath(const QString& path);
  // Gives the last requested state, so the answer is right even while the dialog is hidden, unlike
  // the getters for button visibility.
  bool GetFooterVisible() const { return m_footerVisible; }
  void SetFooterVisible(bool visible);

  // The space between the background's edge and the page stack, at first 16, 16, 16 and 0 at the
  // bottom. These are separate from the window margins, which leave room for the shadow.
  int GetInnerMarginLeft() const;
  void SetInnerMarginLeft(int margin);
  int GetInnerMarginTop() const;
  void SetInnerMarginTop(int margin);
  int GetInnerMarginRight() const;
  void SetInnerMarginRight(int margin);
  int GetInnerMarginBottom() const;
  void SetInnerMarginBottom(int margin);

  bool GetResizeEnabled() const { return m_resizeEnabled; }
  // Shows or hides the grip at once. Turning it on also gives a held dialog its earlier size
  // limits back.
  void SetResizeEnabled(bool enabled);
  bool GetDefaultSizeOnShow() const { return m_defaultSizeOnShow; }
  // Read at the next show, so a change while the dialog is open does not resize it.
  void SetDefaultSizeOnShow(bool on) { m_defaultSizeOnShow = on; }
  int GetResizeImageMargin() const { return m_resizeImageMargin; }
  // Read at the next resize, when the grip is placed anew.
  void SetResizeImageMargin(int margin) { m_resizeImageMargin = margin; }

  // Owned by the dialog, so callers must not delete it. Its geometry is also the area in which a
  // press starts a resize.
  QWidget* ResizeHandle() const { return m_resizeHandle; }

 signals:
  // The interface declares these as virtual functions, and moc supplies their bodies as signals
  // here. CurrentPageChanged has two overloads, so a connect by member pointer has to pick one,
  // for example with qOverload<int>.
  void CurrentPageChanged(const QString& name) override;
  void CurrentPageChanged(int index) override;
  void CurrentPageTitleChanged(const QString& title) override;
  // Carries the click data as it stands at the moment of the click, so later changes do not affect
  // a signal already sent.
  void clicked_button1(QString clickData);
  void clicked_button2(QString clickData);
  void clicked_button3(QString clickData);
  void clicked_button4(QString clickData);
  void clicked_button5(QString clickData);

 public slots:
  // May be called from any thread; from a foreign one the switch happens later, in the dialog's
  // event loop.
  void SetCurrentPage(int index) override;
  void SetCurrentPage(const QString& name) override;
  // The dialog's stack becomes the page's parent and with that its owner. A null page is ignored.
  void AddPage(QWidget* page, int index) override;
  // Lets a signal that carries only a widget be connected.
  void AddPage(QWidget* page) { AddPage(page, -1); }
  void RemovePage(int index) override;
  // These run on a click and emit the matching clicked_button signal.
  void clickedButton1();
  void clickedButton2();
  void clickedButton3();
  void clickedButton4();
  void clickedButton5();
  void SetButton1Enabled(bool enabled) { SetButtonEnabled(1, enabled); }
  void SetButton2Enabled(bool enabled) { SetButtonEnabled(2, enabled); }
  void SetButton3Enabled(bool enabled) { SetButtonEnabled(3, enabled); }
  void SetButton4Enabled(bool enabled) { SetButtonEnabled(4, enabled); }
  void SetButton5Enabled(bool enabled) { SetButtonEnabled(5, enabled); }
  // A slot, while its getter stands with the other property readers above.
  void SetButton2Default(bool on);

 protected:
  // Copies a changed window title or icon to the title bar, since a frameless window has no system
  // caption to show them.
  bool event(QEvent* event) override;
  // Also the place where a dialog with resizing turned off becomes held at its size.
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // The three mouse handlers form one drag: press starts it on the grip, move resizes, release
  // ends it. Each calls the base class first.
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // Must run before anything that uses Button(n), the stack or the title bar, because those
  // pointers are null until then.
  void BuildTemplate();
  void CreateResizeHandle();
  void PlaceResizeHandle();
  // The sides are 0 left, 1 top, 2 right and 3 bottom.
  void SetInnerMargin(int side, int margin);
  // Turns the button number into an array index: Button(1) is m_buttons[0] and Button(5) is
  // m_buttons[4]. The number is not checked, so n must be 1 to 5.
  QPushButton* Button(int n) const { return m_buttons[n - 1]; }
  QString ButtonText(int n) const;
  void SetButtonText(int n, const QString& text);
  QString ButtonToolTip(int n) const;
  void SetButtonToolTip(int n, const QString& tip);
  bool ButtonEnabled(int n) const;
  void SetButtonEnabled(int n, bool enabled);
  bool ButtonVisible(int n) const;
  void SetButtonVisible(int n, bool visible);
  bool ButtonAutoDefault(int n) const;
  void SetButtonAutoDefault(int n, bool on);

  // The widgets belong to the Qt object tree below the dialog, so these pointers are never deleted
  // by hand.
  TitleBar* m_titleBar = nullptr;
  BannerWidget* m_background = nullptr;
  QHBoxLayout* m_backgroundLayout = nullptr;
  StackWidget* m_stack = nullptr;
  BannerWidget* m_footer = nullptr;
  // In order of button number, which is the reverse of the order on screen.
  QPushButton* m_buttons[5] = {};

  QString m_clickData[5];
  bool m_middleImageEnabled = false;
  // Meaningful only after the middle picture has been turned on, which is when they are recorded.
  bool m_button4WasVisible = false;
  bool m_button5WasVisible = false;
  bool m_footerVisible = true;
  // True from a press on the grip until the next mouse release.
  bool m_resizing = false;
  // Off by default, so a plain dialog cannot be resized by the user unless the form asks for it.
  bool m_resizeEnabled = false;
  QWidget* m_resizeHandle = nullptr;
  // Extra distance, in pixels, between the grip and the window's right and bottom margins.
  int m_resizeImageMargin = 0;
  // In screen coordinates. Together with the start size it stays unchanged for the whole drag, and
  // each move is computed from this pair.
  QPoint m_dragStartPosition;
  QSize m_dragStartSize;
  // Has a meaning only once m_defaultSizeRecorded is true, that is from the first show on.
  QSize m_defaultSize{0, 0};
  bool m_defaultSizeRecorded = false;
  bool m_defaultSizeOnShow = false;
  // The size limits in place before the dialog was held at its size.
  bool m_sizeHeld = false;
  // Valid only while m_sizeHeld is true; the next hold overwrites both.
  QSize m_minimumBeforeHold;
  QSize m_maximumBeforeHold;
};
