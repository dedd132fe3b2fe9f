/*
 * Builds the main window from a tabbed title bar, a background holding a stack of pages and a
 * footer with four buttons, with a round status picture overlapping the left edge.
 * MainWindowWidget owns the picture and adds its circle to the window's shape; MainWindow builds
 * the rest and passes most properties straight to the child that holds them. A page change, from a
 * tab or from a declaration, goes through SetCurrentPage, which switches the stack and then
 * signals index, name and title. SetCurrentPage and AddPage may be called from another thread,
 * where they queue themselves to the window's own. BuildTemplate has to run first, since nearly
 * every other method uses the children it creates.
 */
#include "loom/widgets/windows/MainWindow.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QSpacerItem>
#include <QThread>
#include <QVBoxLayout>

#include "loom/widgets/pages/StackWidget.h"
#include "loom/widgets/registry/WidgetCreator.h"
#include "loom/widgets/status/StatusWidget.h"
#include "loom/widgets/windows/BannerWidget.h"
#include "loom/widgets/windows/Shapers.h"
#include "loom/widgets/windows/TitleBar.h"

namespace {
WidgetCreator<MainWindowWidget> s_widgetCreator("MainWindowWidget");
WidgetCreator<MainWindow> s_windowCreator("MainWindow");

// True when the caller is not in the thread the object belongs to; the page methods then queue
// themselves there, because widgets may only be touched in the GUI thread.
bool OffThread(const QObject* object) { return QThread::currentThread() != object->thread(); }

// Width and height are equal, so the ellipses that CreateShape derives from it are circles. The
// position is only a start, since UpdatePosition can move the picture.
const QRect kStatusGeometry(0, 150, 128, 128);
// The transparent ring that keeps the round picture free of the window's body.
constexpr int kRingWidth = 6;
}  // namespace

// ---- MainWindowWidget -------------------------------------------------------------------------

MainWindowWidget::MainWindowWidget(QWidget* parent)
    : RoundWindowWidget(parent), m_statusWidget(new StatusWidget(this)) {
  m_statusWidget->setGeometry(kStatusGeometry);
  // Holds for a plain MainWindowWidget; MainWindow sets 32 instead in BuildTemplate.
  setMarginLeft(35);
}

// The picture and its position are kept in the status widget alone, so there is no second copy
// here to hold in step.
int MainWindowWidget::GetStatusImageX() const { return m_statusWidget->GetStatusImageX(); }
void MainWindowWidget::SetStatusImageX(int x) { m_statusWidget->SetStatusImageX(x); }
int MainWindowWidget::GetStatusImageY() const { return m_statusWidget->GetStatusImageY(); }
void MainWindowWidget::SetStatusImageY(int y) { m_statusWidget->SetStatusImageY(y); }
QString MainWindowWidget::GetStatusImageYMapTo() const { return m_statusWidget->GetStatusImageYMapTo(); }
void MainWindowWidget::SetStatusImageYMapTo(const QString& name) { m_statusWidget->SetStatusImageYMapTo(name); }
QPixmap MainWindowWidget::getPixmap() const { return m_statusWidget->statusImage(); }
void MainWindowWidget::setPixmap(const QPixmap& pixmap) { m_statusWidget->setStatusImage(pixmap); }

void MainWindowWidget::SwitchStatusWidgetGeometry() {
  // An empty rectangle takes the picture off the window without touching its visible flag.
  m_statusWidget->setGeometry(m_statusBlobUsed ? kStatusGeometry : QRect(0, 0, 0, 0));
}

// The order matters. The shaper is cleared first because CreateShape adds paths to what it already
// holds, and the flag is set before the last two calls because both read it.
void MainWindowWidget::SetStatusBlobUsed(bool used) {
  if (m_shaper) m_shaper->ResetShape();
  m_statusBlobUsed = used;
  SwitchStatusWidgetGeometry();
  CreateShape();
}

// Moves the keyboard focus to the window itself, so that no control of the page just left keeps
// it.
void MainWindowWidget::OnSelectedAnotherPage() { setFocus(Qt::OtherFocusReason); }

// The status widget is created in the base constructor, before the title bar, background and
// footer, and Qt stacks later siblings on top. Raising it at Polish, once those exist, brings it
// above them.
bool MainWindowWidget::event(QEvent* event) {
  if (event->type() == QEvent::Polish)
    m_statusWidget->raise();
  else if (event->type() == QEvent::WindowActivate)
    emit activated();
  return RoundWindowWidget::event(event);
}

// UpdatePosition stands left of the &&, so the picture is placed even when there is no shaper; the
// shape is redone only if the call returns true.
void MainWindowWidget::showEvent(QShowEvent* event) {
  // The picture follows the widget it is placed against; the shape follows the picture.
  if (m_statusWidget->UpdatePosition() && m_shaper) {
    m_shaper->ResetShape();
    CreateShape();
  }
  FramelessPlatformWindow::showEvent(event);
  // A spontaneous show comes from the window system, for example when a minimised window is
  // restored, and does not count as a new showing.
  if (!event->spontaneous()) emit shown();
}

// Adds the picture's circle to the rounded body made by the base class. Without a picture in use,
// or without a shaper, the body is the whole shape.
void MainWindowWidget::CreateShape() {
  RoundWindowWidget::CreateShape();
  if (!m_statusBlobUsed || !m_shaper) return;
  // Has to come before the geometry is read, or the circle would be cut at the picture's old
  // place.
  m_statusWidget->UpdatePosition();
  // Shifts the rectangle from window coordinates by the shaper's content offset, so that the paths
  // line up with the body.
  const QRect r = m_statusWidget->geometry().translated(m_shaper->GetContentOffset());
  QPainterPath ring;
  // Grows the circle by 6 on every side: a picture of 128 by 128 at (0, 150) gives a ring of 140
  // by 140 at (-6, 144).
  ring.addEllipse(QRectF(r.adjusted(-kRingWidth, -kRingWidth, kRingWidth, kRingWidth)));
  m_shaper->AddShapePath(ring, 1);
  QPainterPath blob;
  blob.addEllipse(QRectF(r));
  m_shaper->SetWidgetPath(blob, m_statusWidget);
  m_shaper->AddShapePath(blob, 0);
}

// ---- MainWindow -------------------------------------------------------------------------------

MainWindow::MainWindow(QWidget* parent) : MainWindowWidget(parent) {
  // Comes first because the lines below use the buttons and the title bar it creates.
  BuildTemplate();
  for (QString& data : m_clickData) data.clear();
  m_revertWhenClosed = false;
  m_showContentBorder = true;
  // Array index i stands for the button named i + 1, so button3 and button4 start hidden until
  // SetButtonVisible shows them.
  m_buttons[2]->setVisible(false);
  m_buttons[3]->setVisible(false);
  for (QPushButton* button : m_buttons) button->setEnabled(true);
  connect(m_buttons[0], &QPushButton::clicked, this, &MainWindow::clickedButton1);
  connect(m_buttons[1], &QPushButton::clicked, this, &MainWindow::clickedButton2);
  connect(m_buttons[2], &QPushButton::clicked, this, &MainWindow::clickedButton3);
  connect(m_buttons[3], &QPushButton::clicked, this, &MainWindow::clickedButton4);
  // Together with the connection below this forms a circle: a tab selects a page, and the page
  // change is reported to the tabs. Should the strip answer with the same page, SetCurrentPage
  // finds the index unchanged and returns without a signal, which ends the round.
  connect(m_titleBar, &TabbedTitleBar::forwardPageSelection, this,
          qOverload<const QString&>(&MainWindow::SetCurrentPage));
  // A page chosen anywhere else moves the tab strip with it.
  connect(this, qOverload<const QString&>(&MainWindow::CurrentPageChanged), m_titleBar,
          qOverload<QString>(&TabbedTitleBar::pageSelected));
}

// Creates the child widgets and layouts, and is called once, from the constructor. Object names
// given here are also used as lookup keys, so renaming a child means changing each string that
// refers to it.
void MainWindow::BuildTemplate() {
  if (objectName().isEmpty()) setObjectName(QStringLiteral("MainWindowTemplate"));
  // No resize event is delivered yet, because Qt holds it back for a hidden widget until it is
  // shown. By then m_background, which resizeEvent uses, exists.
  resize(668, 528);
  setMinimumSize(450, 350);
  setProperty("winShadowEnabled", true);
  setProperty("winShadowWidth", 12);
  setMarginTop(0);
  setMarginBottom(0);
  // Equals the width of the fixed spacer put into the outer layout below, so the title bar,
  // background and footer start where the body of the shape does. Change both together.
  setMarginLeft(32);
  setMarginRight(0);
  SetStatusImageX(0);
  SetStatusImageY(27);
  setPixmap(QPixmap(QStringLiteral(":/status/status-unknown-128.png")));
  // This name and "background" in the next line belong to children made further down and must
  // match the object names set there.
  SetDragWidgetName(QStringLiteral("tabbedTitleBar"));
  SetStatusImageYMapTo(QStringLiteral("background"));

  m_outerLayout = new QHBoxLayout(this);
  m_outerLayout->setSpacing(0);
  m_outerLayout->setObjectName(QStringLiteral("horizontalLayout_5"));
  m_outerLayout->setContentsMargins(0, 0, 0, 0);
  m_outerLayout->addItem(new QSpacerItem(32, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
  m_columnLayout = new QVBoxLayout();
  m_columnLayout->setSpacing(0);
  m_columnLayout->setObjectName(QStringLiteral("verticalLayout_4"));

  m_titleBar = new TabbedTitleBar(this);
  m_titleBar->setObjectName(QStringLiteral("tabbedTitleBar"));
  m_columnLayout->addWidget(m_titleBar);

  m_background = new BannerWidget(this);
  m_background->setObjectName(QStringLiteral("background"));
  QSizePolicy stretchy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // The footer is fixed at 40 by equal least and greatest heights, so spare height in the column
  // goes to the background through this stretch factor.
  stretchy.setVerticalStretch(1);
  m_background->setSizePolicy(stretchy);
  m_background->setMinimumSize(50, 0);
  // 16777215 is Qt's own upper limit for a widget's size, so this means no limit.
  m_background->setMaximumSize(16777215, 16777215);
  m_background->setShadowColor(QColor(255, 255, 255, 255));
  // Only a start value: resizeEvent replaces it with half the height of the background.
  m_background->setShadowWidth(50);
  m_background->setShadows(BannerWidget::TopShadow);
  m_backgroundLayout = new QHBoxLayout(m_background);
  m_backgroundLayout->setSpacing(0);
  m_backgroundLayout->setObjectName(QStringLiteral("backgroundLayout"));
  // Leaves room for the status picture. The background starts at 32, so pages start at 32 + 112 =
  // 144, which is 16 clear of a picture 128 wide at x 0 and matches the margin on the other sides.
  m_backgroundLayout->setContentsMargins(112, 16, 16, 16);
  m_stack = new StackWidget(m_background);
  m_stack->setObjectName(QStringLiteral("stackedWidget"));
  m_stack->setFocusPolicy(Qt::NoFocus);
  m_stack->setProperty("fadeEffectEnabled", true);
  m_stack->setProperty("styleName", QStringLiteral("pageFrame"));
  m_stack->setProperty("internalName", QStringLiteral("mainWindowPageFrame"));
  m_backgroundLayout->addWidget(m_stack);
  m_columnLayout->addWidget(m_background);

  m_footer = new BannerWidget(this);
  m_footer->setObjectName(QStringLiteral("footer"));
  m_footer->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  m_footer->setMinimumSize(0, 40);
  m_footer->setMaximumSize(16777215, 40);
  m_footer->setShadowColor(QColor(172, 172, 172, 255));
  m_footer->setShadowWidth(6);
  m_footer->setShadows(BannerWidget::TopShadow);
  m_footer->setMiddleImagePath(QStringLiteral(":/company/enabled_by_norvane.png"));
  m_footer->setMiddleAlignment(QStringLiteral("left center"));
  m_footer->setProperty("styleName", QStringLiteral("footer"));
  auto* footerLayout = new QHBoxLayout(m_footer);
  footerLayout->setSpacing(8);
  footerLayout->setObjectName(QStringLiteral("horizontalLayout_4"));
  footerLayout->setContentsMargins(16, 8, 16, 8);
  // Takes the spare width and so pushes the buttons to the right end of the footer.
  footerLayout->addItem(new QSpacerItem(20, 20, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));
  auto* buttonRow = new QHBoxLayout();
  buttonRow->setSpacing(8);
  buttonRow->setObjectName(QStringLiteral("horizontalLayout_2"));
  // Left to right: button4, button3, button2, button1.
  for (int i = 3; i >= 0; --i) {
    // Qt's default tab order follows creation, so creating the buttons in the order in which they
    // are placed makes Tab walk them from left to right.
    auto* button = new QPushButton(m_footer);
    button->setObjectName(QStringLiteral("button%1").arg(i + 1));
    button->setMinimumSize(80, 22);
    m_buttons[i] = button;
  }
  QSizePolicy wide(QSizePolicy::Minimum, QSizePolicy::Preferred);
  // The only button with a stretch factor, so spare width within the row goes to button2.
  wide.setHorizontalStretch(1);
  m_buttons[1]->setSizePolicy(wide);
  m_buttons[1]->setAutoDefault(true);
  m_buttons[1]->setAccessibleName(QStringLiteral("Back"));
  m_buttons[1]->setAccessibleDescription(QStringLiteral("Back"));
  m_buttons[0]->setAutoDefault(true);
  for (int i = 3; i >= 0; --i) buttonRow->addWidget(m_buttons[i]);
  footerLayout->addLayout(buttonRow);
  m_columnLayout->addWidget(m_footer);
  m_outerLayout->addLayout(m_columnLayout);

  m_stack->setCurrentIndex(-1);
  m_titleBar->SetMaximizeEnabled(false);
  connect(m_titleBar, &TabbedTitleBar::minimizeButton, this, &QWidget::showMinimized);
  connect(m_titleBar, &TabbedTitleBar::maximizeButton, this, &QWidget::showMaximized);
  // reject() ends in done(), which FramelessWindow overrides, so the drawn close button takes the
  // same path as the Escape key in a dialog.
  connect(m_titleBar, &TabbedTitleBar::closeButton, this, &QDialog::reject);
  // Matches slots to children by object name, so it can only work after the children have been
  // created and named.
  QMetaObject::connectSlotsByName(this);
}

CommonTypes::OperatingSystemMode MainWindow::GetOperatingSystemMode() const {
  return m_titleBar->GetOperatingSystemMode();
}
void MainWindow::SetOperatingSystemMode(CommonTypes::OperatingSystemMode mode) {
  m_titleBar->SetOperatingSystemMode(mode);
}
CommonTypes::TitleBarButtons MainWindow::GetWindowButtons() const { return m_titleBar->GetWindowButtons(); }
void MainWindow::SetWindowButtons(CommonTypes::TitleBarButtons buttons) { m_titleBar->SetWindowButtons(buttons); }

int MainWindow::GetPageCount() const { return m_stack->GetPageCount(); }
int MainWindow::GetCurrentPage() const { return m_stack->GetCurrentPage(); }
QWidget* MainWindow::GetPage(int index) { return m_stack->GetPage(index); }

// Gives an empty string while the stack has no current page.
QString MainWindow::GetCurrentPageName() const {
  QWidget* page = m_stack->currentWidget();
  return page ? page->objectName() : QString(QLatin1String(""));
}

// Does nothing if the page is already current. Otherwise the index is signalled first, then the
// page's object name, which moves the tabs, then its title; where the stack has no widget at that
// index, only the index goes out.
void MainWindow::SetCurrentPage(int index) {
  // Declarations may switch pages from the thread of a variable's change.
  if (OffThread(this)) {
    // The call returns at once, so the caller's thread may still see the old page. With the window
    // as context, Qt drops the queued call if the window is destroyed first.
    QMetaObject::invokeMethod(this, [this, index] { SetCurrentPage(index); }, Qt::QueuedConnection);
    return;
  }
  if (index == m_stack->currentIndex()) return;
  m_stack->setCurrentIndex(index);
  emit CurrentPageChanged(index);
  QWidget* page = m_stack->widget(index);
  if (!page) return;
  emit CurrentPageChanged(page->objectName());
  emit CurrentPageTitleChanged(page->windowTitle());
}

void MainWindow::SetCurrentPage(const QString& name) {
  if (OffThread(this)) {
    // The name is captured by value, since the caller's string may be gone when the queued call
    // runs.
    QMetaObject::invokeMethod(this, [this, name] { SetCurrentPage(name); }, Qt::QueuedConnection);
    return;
  }
  // A negative index means that no page has this name; the current page then stays and a warning
  // is logged.
  if (const int index = m_stack->IndexOfPage(name); index >= 0) {
    MainWindow::SetCurrentPage(index);
    return;
  }
  qWarning() << "MainWindow: Couldn't find page" << name << "in the stack.";
}

// The second argument is ignored, so a caller cannot choose the position of the page.
void MainWindow::AddPage(QWidget* page, int) {
  if (OffThread(this)) {
    // The page could be deleted while the call is waiting; the pointer is then null and the call
    // does nothing.
    QPointer<QWidget> guarded(page);
    QMetaObject::invokeMethod(this, [this, guarded] { if (guarded) MainWindow::AddPage(guarded, -1); },
                              Qt::QueuedConnection);
    return;
  }
  // The stack takes its new children as pages.
  if (page) page->setParent(m_stack);
}

void MainWindow::RemovePage(int index) { m_stack->RemovePage(index); }

// Turns a plain click into a signal that carries the text stored for this button; the other three
// work alike.
void MainWindow::clickedButton1() { emit clicked_button1(m_clickData[0]); }
void MainWindow::clickedButton2() { emit clicked_button2(m_clickData[1]); }
void MainWindow::clickedButton3() { emit clicked_button3(m_clickData[2]); }
void MainWindow::clickedButton4() { emit clicked_button4(m_clickData[3]); }

// SetCurrentPage returns early when page 0 is already current, so hiding the window then sends no
// page signals. The constructor leaves this return to the first page switched off.
void MainWindow::setVisible(bool visible) {
  FramelessPlatformWindow::setVisible(visible);
  // The next show starts on the first page.
  if (!visible && m_revertWhenClosed) SetCurrentPage(0);
}

// There is no system frame to show the title and icon, so changes to them are copied to the drawn
// title bar. The event then goes on to the base, which handles Polish and activation.
bool MainWindow::event(QEvent* event) {
  if (event->type() == QEvent::WindowTitleChange)
    m_titleBar->SetTitle(windowTitle());
  else if (event->type() == QEvent::WindowIconChange)
    m_titleBar->SetIcon(windowIcon().pixmap(16, 16));
  return MainWindowWidget::event(event);
}

// expandedTo takes the larger value for each side: with a least size of 450 by 350, a window
// forced to 400 by 500 goes back to 450 by 500. The resize is queued so that it does not run
// inside the event being handled, and it reads the sizes afresh when it does run.
void MainWindow::resizeEvent(QResizeEvent* event) {
  // The shape is rebuilt on show and when the status picture changes, not on every resize.
  m_background->setShadowWidth(m_background->height() / 2);
  // A window system without a window manager lets a tool make the window smaller than
  // its least size, cutting its pages; the window takes its least size back.
  if (event->spontaneous() && event->size().expandedTo(minimumSize()) != event->size())
    QMetaObject::invokeMethod(this, [this] { resize(size().expandedTo(minimumSize())); }, Qt::QueuedConnection);
}

// The left margin becomes 112 beside the picture, 16 without it, and 0 when the content border is
// off as well; the other three margins keep their values.
void MainWindow::SetStatusBlobUsed(bool used) {
  MainWindowWidget::SetStatusBlobUsed(used);
  QMargins margins = m_backgroundLayout->contentsMargins();
  margins.setLeft(used ? 112 : (m_showContentBorder ? 16 : 0));
  m_backgroundLayout->setContentsMargins(margins);
}

void MainWindow::SetShowContentBorder(bool show) {
  m_showContentBorder = show;
  if (!show) {
    // Style name and margins have to be read before the lines below overwrite them, since they are
    // what a later call with true puts back.
    m_rememberedStyleName = m_stack->property("styleName").toString();
    m_rememberedMargins = m_backgroundLayout->contentsMargins();
    m_stack->setProperty("styleName", QString(QLatin1String("")));
    m_backgroundLayout->setContentsMargins(0, 0, 0, 0);
    return;
  }
  // With no style name remembered there is nothing to restore, and the margins stay as they are.
  if (m_rememberedStyleName.isEmpty()) return;
  m_backgroundLayout->setContentsMargins(m_rememberedMargins);
  m_stack->setProperty("styleName", m_rememberedStyleName);
}

// The accessors from here on keep no state in the window: background values live in m_background,
// banner, product identifier and logo in m_titleBar, and the brand image in m_footer.
QBrush MainWindow::GetBackgroundColor() const { return m_background->backgroundColor(); }
void MainWindow::SetBackgroundColor(const QBrush& brush) { m_background->setBackgroundColor(brush); }
QString MainWindow::GetBackgroundImagePath() const { return m_background->backgroundImagePath(); }
void MainWindow::SetBackgroundImagePath(const QString& path) { m_background->setBackgroundImagePath(path); }
QString MainWindow::GetBackgroundAlignment() const { return m_background->backgroundAlignment(); }
void MainWindow::SetBackgroundAlignment(const QString& a) { m_background->setBackgroundAlignment(a); }
QBrush MainWindow::GetBannerBackgroundColor() const { return m_titleBar->GetBackgroundColor(); }
void MainWindow::SetBannerBackgroundColor(const QBrush& brush) { m_titleBar->SetBackgroundColor(brush); }
QString MainWindow::GetBannerBackgroundImagePath() const { return m_titleBar->GetBackgroundImagePath(); }
void MainWindow::SetBannerBackgroundImagePath(const QString& path) { m_titleBar->SetBackgroundImagePath(path); }
QString MainWindow::GetBannerBackgroundAlignment() const { return m_titleBar->GetBackgroundAlignment(); }
void MainWindow::SetBannerBackgroundAlignment(const QString& a) { m_titleBar->SetBackgroundAlignment(a); }
QString MainWindow::GetProductIdentifierImagePath() const { return m_titleBar->GetProductIdentifierImagePath(); }
void MainWindow::SetProductIdentifierImagePath(const QString& p) { m_titleBar->SetProductIdentifierImagePath(p); }
QString MainWindow::GetProductIdentifierAlignment() const { return m_titleBar->GetProductIdentifierAlignment(); }
void MainWindow::SetProductIdentifierAlignment(const QString& a) { m_titleBar->SetProductIdentifierAlignment(a); }
QString MainWindow::GetLogoImagePath() const { return m_titleBar->GetLogoImagePath(); }
void MainWindow::SetLogoImagePath(const QString& path) { m_titleBar->SetLogoImagePath(path); }
QString MainWindow::GetLogoAlignment() const { return m_titleBar->GetLogoAlignment(); }
void MainWindow::SetLogoAlignment(const QString& a) { m_titleBar->SetLogoAlignment(a); }
QString MainWindow::GetNVBrandImagePath() const { return m_footer->middleImagePath(); }
void MainWindow::SetNVBrandImagePath(const QString& path) { m_footer->setMiddleImagePath(path); }
QString MainWindow::GetNVBrandAlignment() const { return m_footer->middleAlignment(); }
void MainWindow::SetNVBrandAlignment(const QString& a) { m_footer->setMiddleAlignment(a); }

// The index counts from 0, so button1 is 0 and button4 is 3. It is not checked, and callers must
// stay within that range.
QString MainWindow::ButtonText(int i) const { return m_buttons[i]->text(); }
void MainWindow::SetButtonText(int i, const QString& text) { m_buttons[i]->setText(text); }
QString MainWindow::ButtonToolTip(int i) const { return m_buttons[i]->toolTip(); }
void MainWindow::SetButtonToolTip(int i, const QString& text) { m_buttons[i]->setToolTip(text); }
// isVisible() is false as long as the window itself is hidden, so a button set visible beforehand
// reports true only once the window is shown.
bool MainWindow::ButtonVisible(int i) const { return m_buttons[i]->isVisible(); }
void MainWindow::SetButtonVisible(int i, bool visible) { m_buttons[i]->setVisible(visible); }
bool MainWindow::ButtonEnabled(int i) const { return m_buttons[i]->isEnabled(); }
void MainWindow::SetButtonEnabled(int i, bool enabled) { m_buttons[i]->setEnabled(enabled); }
bool MainWindow::ButtonDefault(int i) const { return m_buttons[i]->isDefault(); }
void MainWindow::SetButtonDefault(int i, bool on) { m_buttons[i]->setDefault(on); }

bool MainWindow::GetMinimizeEnabled() const { return m_titleBar->GetMinimizeEnabled(); }
void MainWindow::SetMinimizeEnabled(bool enabled) { m_titleBar->SetMinimizeEnabled(enabled); }
bool MainWindow::GetMaximizeEnabled() const { return m_titleBar->GetMaximizeEnabled(); }
void MainWindow::SetMaximizeEnabled(bool enabled) { m_titleBar->SetMaximizeEnabled(enabled); }
bool MainWindow::GetCloseEnabled() const { return m_titleBar->GetCloseEnabled(); }
void MainWindow::SetCloseEnabled(bool enabled) { m_titleBar->SetCloseEnabled(enabled); }
bool MainWindow::GetUseTabBar() const { return m_titleBar->GetUseTabBar(); }
void MainWindow::SetUseTabBar(bool use) { m_titleBar->SetUseTabBar(use); }
QStringList MainWindow::GetTabTitles() const { return m_titleBar->GetTabTitles(); }
void MainWindow::SetTabTitles(const QStringList& titles) { m_titleBar->SetTabTitles(titles); }
// This is the title bar's list, separate from the m_clickData strings that the footer buttons
// send.
QStringList MainWindow::GetClickData() const { return m_titleBar->GetClickData(); }
void MainWindow::SetClickData(const QStringList& data) { m_titleBar->SetClickData(data); }
