/*
 * Layers the window bases so that a later class adds to an earlier one: FramelessWindow brings
 * fading, dragging and the trigger properties, FramelessPlatformWindow adds alignment and the look
 * of the shadow, and RoundWindowWidget adds a radius and margins for the outline. Mouse, paint,
 * resize, close and show events enter through FramelessWindow's overrides, and the virtual
 * CreateShape is where a subclass decides the outline held by the shared m_shaper. Many setters
 * only store a value, so calling one does not by itself rebuild a shape or move a window.
 * BaseDialog stands apart: it derives straight from QDialog and keeps its own shaper and drag
 * state.
 */
#pragma once
// The bases of the framework's top-level windows: no system frame, dragged by a
// band near the top, shaped and shadowed, fading in and out, and shown by an
// integer trigger property that declarations bind to a shared variable.
#include <QAbstractEventDispatcher>
#include <QColor>
#include <QDialog>
#include <QPoint>
#include <QPointer>
#include <QSemaphore>
#include <QStringList>
#include <QThread>
#include <QTimeLine>

#include "loom/widgets/LoomWidgetsExport.h"
#include "loom/widgets/registry/CommonTypes.h"

class AbstractShaper;
class QLabel;

// Keeps the GUI thread's event loop awake while a fade runs.
class EventLoopHelperThread : public QThread {
  Q_OBJECT

 public:
  EventLoopHelperThread(QObject* parent, int intervalMs);
  ~EventLoopHelperThread() override;
  virtual void StartHelper();
  virtual void StopHelper();

 signals:
  void Starting();

 protected:
  // Runs in the new thread, while the constructor and destructor run in the thread of whoever
  // creates and deletes this object.
  void run() override;

 private:
  QSemaphore m_ready;
  int m_interval;
};

// A QThread object lives in the thread that created it, so slots queued to it would run there. A
// separate QObject like this one can live in the helper thread and have its slots run in that
// thread.
class EventLoopHelper : public QObject {
  Q_OBJECT

 public:
  EventLoopHelper(QSemaphore* ready, int intervalMs);

 public slots:
  void OnEventLoopReady();
  void OnWakeUpMainEventLoop();

 private:
  // Borrowed: this class declares no destructor that frees it, so the semaphore must outlive this
  // object.
  QSemaphore* m_ready;
  QAbstractEventDispatcher* m_mainDispatcher;
  int m_interval;
};

// Drags a window by a band at its top, or by a named child widget.
class LOOMWIDGETS_EXPORT MouseDragger : public QObject {
  Q_OBJECT

 public:
  explicit MouseDragger(QWidget* widget);
  // QObject has no mouse handlers, so these three are not overrides and Qt does not call them. A
  // widget has to forward its own press, move and release events for a drag to work.
  virtual void mouseReleaseEvent(QMouseEvent* event);
  virtual void mouseMoveEvent(QMouseEvent* event);
  virtual void mousePressEvent(QMouseEvent* event);
  // Only stores the name and looks nothing up, so the child may be created later than this call.
  void SetDragWidgetName(const QString& name) { m_dragWidgetName = name; }
  QString GetDragWidgetName() const { return m_dragWidgetName; }
  bool isDragging() const { return m_dragging; }

 private:
  // Turns null by itself when the widget is destroyed, so it has to be tested before use.
  QPointer<QWidget> m_widget;
  bool m_dragging = false;
  QPoint m_offset;
  QString m_dragWidgetName = QStringLiteral("banner");
};

// "target:argument" command lines that start a sibling program.
class LOOMWIDGETS_EXPORT CommandLineDispatcherBase {
 public:
  virtual ~CommandLineDispatcherBase() = default;
  virtual QString GetInstallationDirectory() = 0;
  virtual void StartProgram(const QString& program, const QString& directory, const QStringList& arguments) = 0;

  // These three are not virtual: how a line is split and a target resolved stays the same for
  // every subclass, which supplies only the installation directory and the actual launch. Parse
  // and ResolveTarget hand their results back through the pointers.
  void Dispatch(const QString& commandLine);
  void Parse(const QString& commandLine, QString* program, QString* directory, QString* argument);
  void ResolveTarget(const QString& target, QString* program, QString* directory);
};

class LOOMWIDGETS_EXPORT CommandLineDispatcher : public CommandLineDispatcherBase {
 public:
  QString GetInstallationDirectory() override;
  void StartProgram(const QString& program, const QString& directory, const QStringList& arguments) override;
};

// The Q_PROPERTY writers make setProperty with a name run the same method as a direct call. A
// misspelt name reaches no writer; Qt then quietly creates a dynamic property on the object
// instead.
class LOOMWIDGETS_EXPORT FramelessWindow : public QDialog {
  Q_OBJECT
  Q_PROPERTY(QString dragWidgetName READ GetDragWidgetName WRITE SetDragWidgetName)
  Q_PROPERTY(int triggerShow READ GetTriggerShow WRITE SetTriggerShow)
  Q_PROPERTY(bool fadeEffectEnabled READ GetFadeEffectEnabled WRITE SetFadeEffectEnabled)
  Q_PROPERTY(bool allowClose READ GetAllowClose WRITE SetAllowClose)
  Q_PROPERTY(int triggerClose READ GetTriggerClose WRITE SetTriggerClose)
  Q_PROPERTY(bool takesFocus READ TakesFocus WRITE SetTakesFocus)
  Q_PROPERTY(bool repaintOnShow READ GetRepaintOnShow WRITE SetRepaintOnShow)
  Q_PROPERTY(bool winShadowEnabled READ GetWinShadowEnabled WRITE SetWinShadowEnabled)
  Q_PROPERTY(int winShadowWidth READ GetWinShadowWidth WRITE SetWinShadowWidth)

 public:
  explicit FramelessWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~FramelessWindow() override;

  QString GetDragWidgetName() const;
  void SetDragWidgetName(const QString& name);
  int GetTriggerShow() const { return m_triggerShow; }
  void SetTriggerShow(int value);
  bool GetFadeEffectEnabled() const { return m_fadeEnabled; }
  // Only stores the flag; the call itself neither starts nor stops a fade.
  void SetFadeEffectEnabled(bool enabled) { m_fadeEnabled = enabled; }
  int GetTriggerClose() const { return m_triggerClose; }
  void SetTriggerClose(int value);
  bool GetRepaintOnShow() const { return m_repaintOnShow; }
  void SetRepaintOnShow(bool repaint) { m_repaintOnShow = repaint; }

  // Virtual so that a subclass can do more than store the value, as FramelessPlatformWindow does.
  // The property writer goes through the same virtual call.
  virtual void SetWinShadowEnabled(bool enabled) { m_shadowEnabled = enabled; }
  virtual bool GetWinShadowEnabled() const { return m_shadowEnabled; }
  virtual void SetWinShadowWidth(int width) { m_shadowWidth = width; }
  virtual int GetWinShadowWidth() const { return m_shadowWidth; }
  virtual void SetShaper(AbstractShaper* shaper);
  virtual void SetAllowClose(bool allow) { m_allowClose = allow; }
  virtual bool GetAllowClose() const { return m_allowClose; }
  virtual bool TakesFocus() const { return m_takesFocus; }
  virtual void SetTakesFocus(bool takesFocus);

  // Can be null, so test it first, as MainWindowWidget does before it uses m_shaper.
  AbstractShaper* Shaper() const { return m_shaper; }
  QTimeLine* FadeTimeLine() const { return m_fade; }
  MouseDragger* Dragger() const { return m_dragger; }
  // While a fade-out runs the window stays visible and refuses to close.
  bool IsFadingOut() const;

 signals:
  void aboutToClose();
  void VisibilityUpdated(bool visible);

 public slots:
  // QWidget's show() and hide() both end in setVisible, and QDialog's accept() and reject() both
  // end in done, so these two overrides catch the usual ways in which a dialog appears and goes
  // away.
  void setVisible(bool visible) override;
  void done(int result) override;
  void OnCommandLine(QString commandLine);

 private slots:
  // Takes the same argument as QTimeLine::valueChanged, whose value lies between 0 and 1, the
  // range that a window's opacity also has.
  void OnUpdateWindowOpacity(qreal value);
  void OnFadeFinished();

 protected:
  virtual void CreateShape();
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void StartFadeIn();
  void StartFadeOut();
  bool TryFinishFadeOut();
  QString Describe() const;

  int m_triggerShow = 0;
  int m_triggerClose = 0;
  bool m_shadowEnabled = false;
  int m_shadowWidth = 12;
  bool m_fadeEnabled = true;
  // Has no default here, and neither have m_wakeUp, m_dragger and m_shaper: the constructor must
  // set all four before a method reads them.
  QTimeLine* m_fade;
  bool m_fadeStartPending = false;
  bool m_allowClose = true;
  bool m_takesFocus = true;
  bool m_repaintOnShow = true;
  CommandLineDispatcher m_dispatcher;
  EventLoopHelperThread* m_wakeUp;
  MouseDragger* m_dragger;

 protected:
  AbstractShaper* m_shaper;
};

// Adds placement and the look of the shadow. setWindowAlignment and SetAlignToParent only store
// their value, so a visible window does not move when they are called; repositionWindow is a
// separate step.
class LOOMWIDGETS_EXPORT FramelessPlatformWindow : public FramelessWindow {
  Q_OBJECT
  Q_PROPERTY(Qt::Alignment windowAlignment READ getWindowAlignment WRITE setWindowAlignment)
  Q_PROPERTY(QColor shadowColor READ GetShadowColor WRITE SetShadowColor)
  Q_PROPERTY(CommonTypes::ShaperStyles shadowStyle READ GetShadowStyle WRITE SetShadowStyle)
  Q_PROPERTY(unsigned char shadowStartAlpha READ GetShadowStartAlpha WRITE SetShadowStartAlpha)
  Q_PROPERTY(unsigned char shadowEndAlpha READ GetShadowEndAlpha WRITE SetShadowEndAlpha)
  Q_PROPERTY(int shadowBorderLineWidth READ GetShadowBorderLineWidth WRITE SetShadowBorderLineWidth)
  Q_PROPERTY(QColor shadowBorderLineColor READ GetShadowBorderLineColor WRITE SetShadowBorderLineColor)
  Q_PROPERTY(bool alignToParent READ GetAlignToParent WRITE SetAlignToParent)

 public:
  explicit FramelessPlatformWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

  virtual Qt::Alignment getWindowAlignment() const { return m_alignment; }
  virtual void setWindowAlignment(Qt::Alignment alignment) { m_alignment = alignment; }
  virtual QColor GetShadowColor() const { return m_shadowColor; }
  virtual CommonTypes::ShaperStyles GetShadowStyle() const { return m_shadowStyle; }
  virtual unsigned char GetShadowStartAlpha() const { return m_startAlpha; }
  virtual unsigned char GetShadowEndAlpha() const { return m_endAlpha; }
  virtual int GetShadowBorderLineWidth() const { return m_borderLineWidth; }
  virtual QColor GetShadowBorderLineColor() const { return m_borderLineColor; }
  bool GetAlignToParent() const { return m_alignToParent; }
  void SetAlignToParent(bool align) { m_alignToParent = align; }

  // Replaces the store-only version of the base, so a call through a FramelessWindow pointer or
  // through the winShadowEnabled property lands here as well.
  void SetWinShadowEnabled(bool enabled) override;
  void SetWinShadowWidth(int width) override;
  virtual AbstractShaper* CreateShaper();
  virtual void GetAlignmentRects(QRect* frame, QRect* area);

 public slots:
  virtual void SetShadowColor(const QColor& color);
  virtual void SetShadowStyle(CommonTypes::ShaperStyles style);
  virtual void SetShadowStartAlpha(unsigned char alpha);
  virtual void SetShadowEndAlpha(unsigned char alpha);
  virtual void SetShadowBorderLineWidth(int width);
  virtual void SetShadowBorderLineColor(const QColor& color);
  void setVisible(bool visible) override;

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void repositionWindow();

 private:
  Qt::Alignment m_alignment = Qt::AlignCenter;
  QColor m_shadowColor{50, 50, 50, 255};
  CommonTypes::ShaperStyles m_shadowStyle;
  // Alpha runs from 0, transparent, to 255, opaque, so the default end value of 127 is just under
  // half: 127 / 255 = 0.498. A larger int passed to the setters wraps, 300 becoming 44.
  unsigned char m_startAlpha = 0;
  unsigned char m_endAlpha = 127;
  int m_borderLineWidth = 2;
  QColor m_borderLineColor{QStringLiteral("#4d4d4d")};
  bool m_alignToParent = false;
};

// The setters for radius and margins only store. A change made once the shape exists needs
// CreateShape to run again, the way MainWindowWidget calls ResetShape and then CreateShape when
// its status picture is switched.
class LOOMWIDGETS_EXPORT RoundWindowWidget : public FramelessPlatformWindow {
  Q_OBJECT
  Q_PROPERTY(int radius READ radius WRITE setRadius)
  Q_PROPERTY(int marginTop READ marginTop WRITE setMarginTop)
  Q_PROPERTY(int marginBottom READ marginBottom WRITE setMarginBottom)
  Q_PROPERTY(int marginLeft READ marginLeft WRITE setMarginLeft)
  Q_PROPERTY(int marginRight READ marginRight WRITE setMarginRight)

 public:
  explicit RoundWindowWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

  int radius() const { return m_radius; }
  void setRadius(int radius) { m_radius = radius; }
  int marginTop() const { return m_marginTop; }
  void setMarginTop(int margin) { m_marginTop = margin; }
  int marginBottom() const { return m_marginBottom; }
  void setMarginBottom(int margin) { m_marginBottom = margin; }
  int marginLeft() const { return m_marginLeft; }
  void setMarginLeft(int margin) { m_marginLeft = margin; }
  int marginRight() const { return m_marginRight; }
  void setMarginRight(int margin) { m_marginRight = margin; }

  virtual void uglyWindowDepthHack() {}
  QSize sizeHint() const override { return {400, 300}; }

 protected:
  void CreateShape() override;
  bool event(QEvent* event) override;

 private:
  int m_radius = 8;
  int m_marginTop = 0;
  int m_marginBottom = 0;
  int m_marginLeft = 0;
  int m_marginRight = 0;
};

// A simpler frameless dialog, dragged by the title bar a subclass names.
class LOOMWIDGETS_EXPORT BaseDialog : public QDialog {
  Q_OBJECT

 public:
  explicit BaseDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

  virtual void CreateShape();
  // Null unless a subclass overrides it, as with the two label getters below, so callers have to
  // test the result.
  virtual QWidget* getTitleBar() { return nullptr; }
  virtual QLabel* getTitleBarText() { return nullptr; }
  virtual QLabel* getTitleBarIconLabel() { return nullptr; }
  // Hides QWidget::setWindowIcon, which is not virtual: a call through a QWidget or QDialog
  // pointer runs Qt's version and not this one.
  void setWindowIcon(const QIcon& icon);
  QSize sizeHint() const override { return {400, 300}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // Private, unlike the protected m_shaper of FramelessWindow, so a subclass that overrides
  // CreateShape cannot reach it. The radius and margins below have no setters either.
  AbstractShaper* m_shaper;
  int m_radius = 8;
  int m_marginTop = 0;
  int m_marginBottom = 0;
  int m_marginLeft = 0;
  int m_marginRight = 0;
  bool m_dragging = false;
  QPoint m_dragOffset;
};
