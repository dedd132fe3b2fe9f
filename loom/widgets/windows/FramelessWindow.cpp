/*
 * Provides dialogs without a system frame that draw their shape through a shaper, can be dragged
 * by a band and, in the main family, fade in and out. Showing and hiding run through setVisible():
 * with fading on, a hide starts the time line and leaves the window on screen until the end of the
 * fade calls hide() again. During a fade a helper thread keeps waking the main event loop. The
 * derived windows choose the shaper, place the window on the screen and round its corners, while
 * BaseDialog is a simpler sibling without fading.
 */
#include "loom/widgets/windows/FramelessWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainterPath>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <QWindowStateChangeEvent>
#include <vector>

#include "loom/widgets/registry/DesignerMode.h"
#include "loom/widgets/registry/WidgetCreator.h"
#include "loom/widgets/windows/Shapers.h"
#include "platform/Registry.h"

namespace {
WidgetCreator<RoundWindowWidget> s_creator("RoundWindowWidget");

// A thread that does not answer within this bound is given up on rather than
// waited for: the window keeps working without the wake-ups.
constexpr int kHelperBoundMs = 5000;

bool OnOwnThread(const QObject* object) { return QThread::currentThread() == object->thread(); }
}  // namespace

// ---- EventLoopHelperThread --------------------------------------------------------------------

EventLoopHelperThread::EventLoopHelperThread(QObject* parent, int intervalMs)
    : QThread(parent), m_interval(intervalMs) {}

EventLoopHelperThread::~EventLoopHelperThread() { StopHelper(); }

// Returns once the helper's event loop is turning, or after the bound with a warning. A call while
// the thread runs does nothing, so both fade directions can ask for it freely.
void EventLoopHelperThread::StartHelper() {
  if (isRunning()) return;
  start(QThread::InheritPriority);
  if (!m_ready.tryAcquire(1, kHelperBoundMs)) qWarning("EventLoopHelperThread::StartHelper: the helper did not start");
}

void EventLoopHelperThread::StopHelper() {
  if (!isRunning()) return;
  quit();
  if (!wait(QDeadlineTimer(kHelperBoundMs))) qWarning("EventLoopHelperThread::StopHelper: the helper did not stop");
}

void EventLoopHelperThread::run() {
  // Built inside run(), so the helper belongs to the new thread and its timers fire there.
  EventLoopHelper helper(&m_ready, m_interval);
  connect(this, &EventLoopHelperThread::Starting, &helper, &EventLoopHelper::OnEventLoopReady, Qt::QueuedConnection);
  // The signal is queued and waits until exec() handles events. The semaphore released by the slot
  // therefore tells StartHelper() that the loop is running, and a later quit() finds a loop to
  // end.
  emit Starting();
  exec();
}

EventLoopHelper::EventLoopHelper(QSemaphore* ready, int intervalMs)
    : m_ready(ready),
      m_mainDispatcher(QAbstractEventDispatcher::instance(QCoreApplication::instance()->thread())),
      m_interval(intervalMs) {}

void EventLoopHelper::OnEventLoopReady() {
  m_ready->release();
  QTimer::singleShot(m_interval, this, &EventLoopHelper::OnWakeUpMainEventLoop);
}

void EventLoopHelper::OnWakeUpMainEventLoop() {
  // Arms the next shot itself, so the wake-ups go on at the interval until the thread's loop ends.
  // wakeUp() may be called from another thread.
  QTimer::singleShot(m_interval, this, &EventLoopHelper::OnWakeUpMainEventLoop);
  if (m_mainDispatcher) m_mainDispatcher->wakeUp();
}

// ---- MouseDragger -----------------------------------------------------------------------------

MouseDragger::MouseDragger(QWidget* widget) : QObject(widget), m_widget(widget) {}

// A drag starts only with the left button inside the grip, which is the named child if one is
// found and otherwise the top 40 pixels of the window. Other presses stay ignored.
void MouseDragger::mousePressEvent(QMouseEvent* event) {
  event->ignore();
  if (event->button() != Qt::LeftButton || !m_widget) return;
  m_dragging = false;
  QRect grip(m_widget->mapToGlobal(QPoint(0, 0)), QSize(m_widget->width(), 40));
  if (auto* band = m_widget->findChild<QWidget*>(m_dragWidgetName))
    grip = QRect(band->mapToGlobal(QPoint(0, 0)), band->size());
  const QPoint global = event->globalPosition().toPoint();
  if (!grip.contains(global)) return;
  m_dragging = true;
  // Screen coordinates are used because the window moves under the cursor. A window at (100, 100)
  // pressed at (150, 110) keeps the offset (50, 10); with the cursor at (160, 130) it moves to
  // (110, 120).
  m_offset = global - m_widget->frameGeometry().topLeft();
  event->accept();
}

void MouseDragger::mouseMoveEvent(QMouseEvent* event) {
  // The button state is checked again, so a release that never arrived does not leave the window
  // stuck to the cursor.
  if (!m_dragging || !(event->buttons() & Qt::LeftButton) || !m_widget) return;
  m_widget->move(event->globalPosition().toPoint() - m_offset);
  event->accept();
}

void MouseDragger::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) m_dragging = false;
}

// ---- CommandLineDispatcher --------------------------------------------------------------------

void CommandLineDispatcherBase::Dispatch(const QString& commandLine) {
  QString program, directory, argument;
  Parse(commandLine, &program, &directory, &argument);
  // An empty directory means the target was not recognised, and nothing starts. The argument goes
  // in as a single entry, spaces included.
  if (!directory.isEmpty()) StartProgram(program, directory, QStringList{argument});
}

void CommandLineDispatcherBase::Parse(const QString& commandLine, QString* program, QString* directory,
                                      QString* argument) {
  program->clear();
  directory->clear();
  argument->clear();
  // Splits at the first colon only: "advanced_ui:a:b" gives the target "advanced_ui" and the
  // argument "a:b". Without a colon all three results stay empty.
  const qsizetype colon = commandLine.indexOf(QLatin1Char(':'));
  if (colon < 0) return;
  *argument = commandLine.mid(colon + 1);
  ResolveTarget(commandLine.left(colon), program, directory);
}

void CommandLineDispatcherBase::ResolveTarget(const QString& target, QString* program, QString* directory) {
  program->clear();
  directory->clear();
  if (!target.startsWith(QLatin1String("advanced_ui"))) return;
  *directory = GetInstallationDirectory();
  *program = *directory + QStringLiteral("/nvshieldui");
}

namespace {
// Gives an empty string if the key or value is missing or is not of a string type, which makes the
// caller try the next place.
QString ReadInstallationDirectory(plat::RegRoot root) {
  plat::RegKey key;
  if (plat::RegKey::Open(root, "Software\\Veldmark Group\\Norvane\\Norvane GUI", plat::kKeyRead, key) != 0) return {};
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (key.QueryValue("InstallationDirectory", &type, &data) != 0) return {};
  if (type != plat::kRegSz && type != plat::kRegExpandSz) return {};
  // Registry strings may carry terminating zeros in their data; these are cut off so that they do
  // not end up inside the path.
  std::string text(data.begin(), data.end());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return QString::fromStdString(text);
}
}  // namespace

QString CommandLineDispatcher::GetInstallationDirectory() {
  // The user's value first, then the machine's, as settings fall back.
  for (plat::RegRoot root : {plat::RegRoot::CurrentUser, plat::RegRoot::LocalMachine}) {
    const QString dir = ReadInstallationDirectory(root);
    if (!dir.isEmpty()) return dir;
  }
  // Without a registry entry the running program's own directory serves, so a recognised target
  // still has a place to start from.
  return QCoreApplication::applicationDirPath();
}

void CommandLineDispatcher::StartProgram(const QString& program, const QString& directory,
                                         const QStringList& arguments) {
  if (directory.isEmpty()) return;
  QProcess::startDetached(program, arguments, directory);
}

// ---- FramelessWindow --------------------------------------------------------------------------

FramelessWindow::FramelessWindow(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint),
      m_fade(new QTimeLine(200, this)),
      m_wakeUp(new EventLoopHelperThread(this, 20)),
      m_dragger(new MouseDragger(this)),
      m_shaper(new PlainShaper(this)) {
  m_fade->setUpdateInterval(20);
  m_fade->setEasingCurve(QEasingCurve::OutCurve);
  connect(m_fade, &QTimeLine::valueChanged, this, &FramelessWindow::OnUpdateWindowOpacity);
  connect(m_fade, &QTimeLine::finished, this, &FramelessWindow::OnFadeFinished);
}

FramelessWindow::~FramelessWindow() {
  qDebug().noquote() << "FramelessWindow::~FramelessWindow()" << objectName();
  // Fading is switched off before the time line stops, so that a hide during destruction does not
  // begin a new fade.
  if (isVisible() && (m_fadeEnabled || m_fade->state() == QTimeLine::Running)) {
    m_fadeEnabled = false;
    m_fade->stop();
  }
  m_wakeUp->StopHelper();
  qDebug().noquote() << "FramelessWindow::~FramelessWindow(), done for " << objectName();
}

QString FramelessWindow::GetDragWidgetName() const { return m_dragger->GetDragWidgetName(); }

void FramelessWindow::SetDragWidgetName(const QString& name) { m_dragger->SetDragWidgetName(name); }

QString FramelessWindow::Describe() const {
  return QString::fromLatin1(metaObject()->className()) + QStringLiteral(" ") + objectName();
}

bool FramelessWindow::IsFadingOut() const {
  return m_fade->direction() == QTimeLine::Backward && m_fade->state() != QTimeLine::NotRunning;
}

void FramelessWindow::SetTriggerShow(int value) {
  // Declarations may write from the thread of the variable's change: the
  // window is shown on its own thread.
  if (!OnOwnThread(this)) {
    QMetaObject::invokeMethod(this, [this, value] { SetTriggerShow(value); }, Qt::QueuedConnection);
    return;
  }
  // The number itself carries no meaning here: a change to a different value shows the window, and
  // a repeated value does nothing.
  if (value == m_triggerShow) return;
  m_triggerShow = value;
  showNormal();
  if (TakesFocus()) {
    raise();
    activateWindow();
    qDebug().noquote() << "FramelessWindow::SetTriggerShow" << "Taking focus";
  } else {
    qDebug().noquote() << "FramelessWindow::SetTriggerShow" << "NOT taking focus";
  }
}

void FramelessWindow::SetTriggerClose(int value) {
  if (!OnOwnThread(this)) {
    QMetaObject::invokeMethod(this, [this, value] { SetTriggerClose(value); }, Qt::QueuedConnection);
    return;
  }
  if (value == m_triggerClose) return;
  m_triggerClose = value;
  // reject() arrives in done() and from there in setVisible(false), so this close fades like any
  // other hide.
  if (isVisible() && !IsFadingOut()) reject();
}

void FramelessWindow::SetTakesFocus(bool takesFocus) {
  m_takesFocus = takesFocus;
  setAttribute(Qt::WA_ShowWithoutActivating, !takesFocus);
  if (takesFocus)
    qDebug().noquote() << "FramelessWindow::SetTakesFocus" << "Setting window to take focus";
  else
    qDebug().noquote() << "FramelessWindow::SetTakesFocus" << "Setting window to NOT take focus";
}

// Takes ownership of the new shaper and deletes the old one. Null is accepted and leaves the
// window without a shaper. CreateShape() is virtual, so a derived window adds its own outline to
// the new shaper.
void FramelessWindow::SetShaper(AbstractShaper* shaper) {
  if (m_shaper) {
    m_shaper->setParent(nullptr);
    delete m_shaper;
  }
  m_shaper = shaper;
  if (m_shaper) {
    m_shaper->setParent(this);
    m_shaper->ResetShape();
  }
  CreateShape();
}

void FramelessWindow::CreateShape() {
  if (!m_shaper) return;
  QPainterPath rect;
  rect.addRect(m_shaper->GetShapeRect());
  m_shaper->AddShapePath(rect, 1);
  update();
}

void FramelessWindow::StartFadeIn() {
  // Opacity 0 keeps the window from flashing up in full before the first step. A new fade is only
  // marked as pending and started by paintEvent(), so its 200 ms are not used up before anything
  // is drawn. A paused fade-out is resumed in the other direction and brightens from the opacity
  // it had reached.
  if (m_fade->state() == QTimeLine::NotRunning) setWindowOpacity(0);
  m_fade->setDirection(QTimeLine::Forward);
  m_wakeUp->StartHelper();
  if (m_fade->state() == QTimeLine::Paused)
    m_fade->resume();
  else
    m_fadeStartPending = true;
}

// A fresh backward run starts at the end of the time line, at full opacity; a paused fade-in turns
// round where it stands.
void FramelessWindow::StartFadeOut() {
  m_fade->setDirection(QTimeLine::Backward);
  m_wakeUp->StartHelper();
  if (m_fade->state() == QTimeLine::Paused)
    m_fade->resume();
  else
    m_fade->start();
}

// A backward time line that no longer runs means the fade-out is complete. The window is then
// really hidden, through QDialog so as not to enter the override again.
bool FramelessWindow::TryFinishFadeOut() {
  if (m_fade->direction() != QTimeLine::Backward || m_fade->state() != QTimeLine::NotRunning) return false;
  qDebug().noquote() << "FramelessWindow::TryFinishFadeOut(), fade out done for " << Describe();
  QDialog::setVisible(false);
  emit VisibilityUpdated(false);
  return true;
}

// With fading on, a hide takes two calls: the first starts the fade and returns with the window
// still visible, and the second comes from OnFadeFinished() and lets TryFinishFadeOut() hide it.
// VisibilityUpdated(false) is sent with the second.
void FramelessWindow::setVisible(bool visible) {
  if (!m_fadeEnabled) {
    QDialog::setVisible(visible);
    emit VisibilityUpdated(visible);
    return;
  }
  if (visible) {
    if (visible != isVisible() || IsFadingOut()) {
      qDebug().noquote() << "FramelessWindow::setVisible(" << 1 << ")" << Describe();
      // Pausing lets StartFadeIn() resume from the present opacity; calling start() on a running
      // QTimeLine would have no effect.
      if (m_fade->state() == QTimeLine::Running) m_fade->setPaused(true);
      StartFadeIn();
    }
    QDialog::setVisible(true);
    emit VisibilityUpdated(true);
    return;
  }
  if (!isVisible()) {
    QDialog::setVisible(false);
    return;
  }
  if (IsFadingOut()) return;
  // A fade still running here is a fade-in, since a fade-out has already returned above.
  if (m_fade->state() == QTimeLine::Running) m_fade->setPaused(true);
  if (TryFinishFadeOut()) return;
  qDebug().noquote() << "FramelessWindow::setVisible(" << 0 << ")" << Describe();
  // Clears a fade-in still waiting for its first paint, which would otherwise ask the time line to
  // start a second time.
  m_fadeStartPending = false;
  StartFadeOut();
}

void FramelessWindow::done(int result) {
  qDebug().noquote() << "FramelessWindow::done(" << result << ") for " << windowFilePath() << ", " << windowTitle();
  // A second close during the fade-out is dropped, so the first result stands.
  if (!m_allowClose || IsFadingOut()) return;
  qDebug().noquote() << "FramelessWindow::done() calls QDialog::done()";
  QDialog::done(result);
  qDebug().noquote() << "FramelessWindow::done() QDialog::done() finished";
}

void FramelessWindow::OnCommandLine(QString commandLine) { m_dispatcher.Dispatch(commandLine); }

void FramelessWindow::OnUpdateWindowOpacity(qreal value) { setWindowOpacity(value); }

void FramelessWindow::OnFadeFinished() {
  // The time line has stopped by the time it reports its end, so this hide() reaches
  // TryFinishFadeOut() and not another fade.
  if (m_fade->direction() == QTimeLine::Backward) hide();
  m_wakeUp->StopHelper();
}

void FramelessWindow::mousePressEvent(QMouseEvent* event) { m_dragger->mousePressEvent(event); }
void FramelessWindow::mouseReleaseEvent(QMouseEvent* event) { m_dragger->mouseReleaseEvent(event); }
void FramelessWindow::mouseMoveEvent(QMouseEvent* event) { m_dragger->mouseMoveEvent(event); }

void FramelessWindow::paintEvent(QPaintEvent* event) {
  if (m_shaper) m_shaper->Paint();
  if (m_fadeStartPending) {
    // Queued, so the time line starts after this paint is done; clearing the flag limits it to one
    // start for each pending fade-in.
    QMetaObject::invokeMethod(m_fade, "start", Qt::QueuedConnection);
    m_fadeStartPending = false;
  }
  event->accept();
}

void FramelessWindow::resizeEvent(QResizeEvent* event) {
  // The old paths fit the old size, so the shaper is reset before CreateShape() adds new ones.
  if (m_shaper) m_shaper->ResetShape();
  CreateShape();
  QDialog::resizeEvent(event);
}

void FramelessWindow::closeEvent(QCloseEvent* event) {
  if (!m_allowClose || IsFadingOut()) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void FramelessWindow::showEvent(QShowEvent* event) {
  if (m_repaintOnShow) QTimer::singleShot(200, this, [this] { repaint(); });
  QDialog::showEvent(event);
}

// ---- FramelessPlatformWindow ------------------------------------------------------------------

FramelessPlatformWindow::FramelessPlatformWindow(QWidget* parent, Qt::WindowFlags flags)
    : FramelessWindow(parent, flags) {}

void FramelessPlatformWindow::SetWinShadowEnabled(bool enabled) {
  // Without a shaper the call goes through even for an unchanged value. The value is stored before
  // CreateShaper() runs, because that reads it back.
  if (m_shaper && enabled == GetWinShadowEnabled()) return;
  FramelessWindow::SetWinShadowEnabled(enabled);
  SetShaper(CreateShaper());
  update();
}

AbstractShaper* FramelessPlatformWindow::CreateShaper() {
  if (!GetWinShadowEnabled()) return new PlainShaper(this);
  if (IsDesignerMode()) return new DesignerShadowShaper(this, GetWinShadowWidth());
  // Hands over the stored settings, so a shaper made later takes over the look of the one it
  // replaces. This is why the setters below store their value as well as pass it on.
  return new WindowShadowShaper(this, GetWinShadowWidth(), m_shadowColor, m_shadowStyle, m_startAlpha, m_endAlpha,
                                m_borderLineWidth, m_borderLineColor);
}

void FramelessPlatformWindow::SetWinShadowWidth(int width) {
  FramelessWindow::SetWinShadowWidth(width);
  if (m_shaper) m_shaper->SetShadowWidth(GetWinShadowWidth());
  update();
}

void FramelessPlatformWindow::SetShadowColor(const QColor& color) {
  m_shadowColor = color;
  if (m_shaper) m_shaper->SetShadowColor(color);
}

void FramelessPlatformWindow::SetShadowStyle(CommonTypes::ShaperStyles style) {
  m_shadowStyle = style;
  if (m_shaper) m_shaper->SetShadowStyle(style);
}

void FramelessPlatformWindow::SetShadowStartAlpha(unsigned char alpha) {
  m_startAlpha = alpha;
  if (m_shaper) m_shaper->SetShadowStartAlpha(alpha);
}

void FramelessPlatformWindow::SetShadowEndAlpha(unsigned char alpha) {
  m_endAlpha = alpha;
  if (m_shaper) m_shaper->SetShadowEndAlpha(alpha);
}

void FramelessPlatformWindow::SetShadowBorderLineWidth(int width) {
  m_borderLineWidth = width;
  if (m_shaper) m_shaper->SetBorderLineWidth(width);
}

void FramelessPlatformWindow::SetShadowBorderLineColor(const QColor& color) {
  m_borderLineColor = color;
  if (m_shaper) m_shaper->SetBorderLineColor(color);
}

bool FramelessPlatformWindow::event(QEvent* event) {
  switch (event->type()) {
    // The active window gets a shadow of 12 and an inactive one 8, so a width set by a caller
    // lasts until the next change of activation.
    case QEvent::WindowActivate:
      SetWinShadowWidth(12);
      break;
    case QEvent::WindowDeactivate:
      SetWinShadowWidth(8);
      break;
    case QEvent::WindowStateChange:
      if (static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized)
        QMetaObject::invokeMethod(this, "repaint", Qt::QueuedConnection);
      break;
    default:
      break;
  }
  return FramelessWindow::event(event);
}

void FramelessPlatformWindow::setVisible(bool visible) {
  FramelessWindow::setVisible(visible);
  // Brought to the front without staying above other windows.
  if (visible) raise();
}

void FramelessPlatformWindow::showEvent(QShowEvent* event) {
  // A spontaneous show comes from the window system, for instance on restoring, and must not move
  // a window the user has placed.
  if (!IsDesignerMode() && !event->spontaneous()) repositionWindow();
  FramelessWindow::showEvent(event);
}

// The frame is what a centred window is centred on: the parent's window or the whole screen. The
// area is what it should fit into: the screen space that task bars leave free. Without a screen
// the area is empty.
void FramelessPlatformWindow::GetAlignmentRects(QRect* frame, QRect* area) {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect available = screen ? screen->availableGeometry() : QRect();
  if (parentWidget() && m_alignToParent) {
    QWidget* window = parentWidget()->window();
    *frame = QRect(window->mapToGlobal(QPoint(0, 0)), window->size());
  } else {
    *frame = screen ? screen->geometry() : QRect();
  }
  *area = available;
}

void FramelessPlatformWindow::repositionWindow() {
  QRect frame, area;
  GetAlignmentRects(&frame, &area);
  const int w = width(), h = height();
  int x;
  if (m_alignment & Qt::AlignLeft) {
    x = area.left();
  } else if (m_alignment & Qt::AlignRight) {
    x = area.right() - w;
  } else {
    // Centred on the frame, or on the area if that would stick out. With a width of 600 and an
    // area from 0 to 1919, a frame at 100 and 800 wide gives 200; the same frame at 1500 gives
    // 1600, whose right end is 2199, so 960 - 300 = 660 is used.
    x = frame.left() + (frame.width() - w) / 2;
    if (x < area.left() || x + w - 1 > area.right()) x = area.left() + area.width() / 2 - w / 2;
  }
  // Limits how far a window wider than the area reaches past the left edge: in an area 1920 wide,
  // a width of 2000 would centre at -40 and starts at -12 instead.
  x = std::max(x, area.left() - 12);
  int y;
  if (m_alignment & Qt::AlignTop) {
    y = area.top();
  } else if (m_alignment & Qt::AlignBottom) {
    y = area.bottom() - h;
  } else {
    y = frame.top() + (frame.height() - h) / 2;
    if (y < area.top() || y + h - 1 > area.bottom()) y = area.top() + area.height() / 2 - h / 2;
  }
  y = std::max(y, area.top() - 12);
  move(x, y);
}

// ---- RoundWindowWidget ------------------------------------------------------------------------

RoundWindowWidget::RoundWindowWidget(QWidget* parent, Qt::WindowFlags flags) : FramelessPlatformWindow(parent, flags) {}

void RoundWindowWidget::CreateShape() {
  // The base adds the full rectangle first, then the rounded outline, inset by the margins,
  // follows as a second path. A size of 400x300 with margins of 10 gives an outline of 380x280.
  FramelessWindow::CreateShape();
  if (width() <= 0 || height() <= 0 || !m_shaper) return;
  const QPoint offset = m_shaper->GetContentOffset() + QPoint(m_marginLeft, m_marginTop);
  QRectF outline(QPointF(offset), QSizeF(width() - m_marginLeft - m_marginRight, height() - m_marginTop - m_marginBottom));
  QPainterPath rounded;
  rounded.addRoundedRect(outline, m_radius, m_radius, Qt::AbsoluteSize);
  m_shaper->AddShapePath(rounded, 0);
}

bool RoundWindowWidget::event(QEvent* event) {
  if (event->type() == QEvent::Polish) uglyWindowDepthHack();
  return FramelessPlatformWindow::event(event);
}

// ---- BaseDialog -------------------------------------------------------------------------------

BaseDialog::BaseDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags | Qt::FramelessWindowHint), m_shaper(new PlainShaper(this)) {}

// Adds the same two kinds of path as RoundWindowWidget. The shaper is set in the constructor and
// used without a check, so it must stay non-null.
void BaseDialog::CreateShape() {
  QPainterPath rect;
  rect.addRect(m_shaper->GetShapeRect());
  m_shaper->AddShapePath(rect, 1);
  update();
  if (width() <= 0 || height() <= 0) return;
  const QPoint offset = m_shaper->GetContentOffset() + QPoint(m_marginLeft, m_marginTop);
  QRectF outline(QPointF(offset), QSizeF(width() - m_marginLeft - m_marginRight, height() - m_marginTop - m_marginBottom));
  QPainterPath rounded;
  rounded.addRoundedRect(outline, m_radius, m_radius, Qt::AbsoluteSize);
  m_shaper->AddShapePath(rounded, 0);
}

void BaseDialog::setWindowIcon(const QIcon& icon) {
  QDialog::setWindowIcon(icon);
  if (QLabel* label = getTitleBarIconLabel()) label->setPixmap(icon.pixmap(15, 15));
}

void BaseDialog::paintEvent(QPaintEvent* event) {
  m_shaper->Paint();
  event->accept();
}

void BaseDialog::resizeEvent(QResizeEvent*) {
  m_shaper->ResetShape();
  CreateShape();
}

void BaseDialog::mousePressEvent(QMouseEvent* event) {
  m_dragging = false;
  if (event->button() == Qt::LeftButton) {
    QWidget* bar = getTitleBar();
    // frameGeometry() is in the coordinates of the bar's parent and the press in those of the
    // dialog, so the two match when the bar is a direct child of the dialog.
    if (bar && bar->frameGeometry().contains(event->position().toPoint())) {
      m_dragging = true;
      // Without a system frame the dialog's inner origin is also its window origin, so taking this
      // offset from the cursor's screen position gives the new place.
      m_dragOffset = event->position().toPoint();
    }
  }
  QWidget::mousePressEvent(event);
}

void BaseDialog::mouseMoveEvent(QMouseEvent* event) {
  if (m_dragging && (event->buttons() & Qt::LeftButton)) move(event->globalPosition().toPoint() - m_dragOffset);
  QWidget::mouseMoveEvent(event);
}

void BaseDialog::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) m_dragging = false;
  QWidget::mouseReleaseEvent(event);
}

void BaseDialog::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowTitleChange) {
    // Keeps the dialog's own title bar in step with the window title; a dialog without a text
    // label skips this.
    if (QLabel* text = getTitleBarText()) text->setText(windowTitle());
  }
}
