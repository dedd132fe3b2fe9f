/*
 * Builds the dialog's widget tree in code, then serves most properties straight from the child
 * widgets, so button texts, title bar state and inner margins have no second copy here. The
 * constructor fixes the order: the template first, since everything else uses its widgets, then
 * the shape and the button connections, and the resize grip last. Page changes go through the
 * stack and are announced by signals, and calls from a foreign thread are posted to the dialog's
 * own. For a user resize, the mouse handlers change the size and resizeEvent then renews shape,
 * shadow and grip position.
 */
#include "loom/widgets/windows/PlainDialog.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLocale>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QSpacerItem>
#include <QThread>
#include <QVBoxLayout>

#include "loom/widgets/pages/StackWidget.h"
#include "loom/widgets/registry/DesignerMode.h"
#include "loom/widgets/registry/WidgetCreator.h"
#include "loom/widgets/windows/BannerWidget.h"
#include "loom/widgets/windows/Shapers.h"
#include "loom/widgets/windows/TitleBar.h"

namespace {
// The string is independent of the C++ class name, so renaming the class does not change it.
WidgetCreator<PlainDialog> s_creator("PlainDialog");

// The context string is part of the lookup key, so changing it cuts these texts off from their
// translations. Without a matching translation Qt returns the source text.
QString Tr(const char* text) { return QCoreApplication::translate("plainDialogTemplate", text); }

// Widgets may be touched only in the thread they live in, so methods that can be called from
// elsewhere test this first.
bool OffThread(const QObject* object) { return QThread::currentThread() != object->thread(); }

// The parent owns the new widget. The object name matters as well: the drag setup, style sheets
// and connectSlotsByName find children by it.
template <class T>
T* Named(QWidget* parent, const char* name) {
  auto* made = new T(parent);
  made->setObjectName(QString::fromLatin1(name));
  return made;
}

// The row has no parent yet and gets an owner only when it is passed to addLayout, so each caller
// must add it to another layout.
QHBoxLayout* Row(const char* name, int spacing) {
  auto* row = new QHBoxLayout();
  row->setObjectName(QString::fromLatin1(name));
  row->setSpacing(spacing);
  return row;
}

// The explicit minimum takes precedence over the one derived from the text, so a button with a
// short text is still at least 112 wide.
QPushButton* FooterButton(QWidget* footer, const char* name) {
  auto* button = Named<QPushButton>(footer, name);
  button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
  button->setMinimumSize(112, 24);
  return button;
}

// A fixed locale, so the dialog does not follow the system's regional settings. Children without a
// locale of their own inherit it from their parent.
QLocale TemplateLocale() { return QLocale(QLocale::English, QLocale::UnitedStates); }
}  // namespace

PlainDialog::PlainDialog(QWidget* parent) : RoundWindowWidget(parent) {
  BuildTemplate();
  CreateShape();
  // The dialog starts with button 1 as the only one not hidden. Button 2 is hidden but enabled,
  // while 3 to 5 are hidden and disabled, so a form that wants button 3 has to set both its
  // visible and its enabled property.
  for (int n = 2; n <= 5; ++n) Button(n)->hide();
  for (int n = 3; n <= 5; ++n) Button(n)->setEnabled(false);
  // Clicks pass through the dialog's own slots, which add the click data before emitting the
  // public signals.
  connect(Button(1), &QPushButton::clicked, this, &PlainDialog::clickedButton1);
  connect(Button(2), &QPushButton::clicked, this, &PlainDialog::clickedButton2);
  connect(Button(3), &QPushButton::clicked, this, &PlainDialog::clickedButton3);
  connect(Button(4), &QPushButton::clicked, this, &PlainDialog::clickedButton4);
  connect(Button(5), &QPushButton::clicked, this, &PlainDialog::clickedButton5);
  // Made after the other children, so it is stacked above them; otherwise the footer would cover
  // the grip in the corner.
  CreateResizeHandle();
}

PlainDialog::~PlainDialog() = default;

void PlainDialog::BuildTemplate() {
  if (objectName().isEmpty()) setObjectName(QStringLiteral("plainDialogTemplate"));
  resize(710, 495);
  setMinimumSize(0, 0);
  setLocale(TemplateLocale());
  // The shadow comes before the layout: a shadow shaper installed on a laid-out
  // window would pin the window to its size at once.
  SetWinShadowEnabled(true);
  // The same 12 appears in the shadow width, the four window margins and the outer layout's
  // margins, so these belong together. At 710 x 495 the content gets 686 x 471, with a ring of 12
  // around it for the shadow.
  SetWinShadowWidth(12);
  setMarginTop(12);
  setMarginBottom(12);
  setMarginLeft(12);
  setMarginRight(12);
  // Must match the object name given to the title bar below.
  SetDragWidgetName(QStringLiteral("titleBar"));

  auto* outer = new QHBoxLayout(this);
  outer->setObjectName(QStringLiteral("horizontalLayout_5"));
  outer->setSpacing(0);
  outer->setContentsMargins(12, 12, 12, 12);
  auto* column = new QVBoxLayout();
  column->setObjectName(QStringLiteral("verticalLayout_4"));
  column->setSpacing(0);

  m_titleBar = Named<TitleBar>(this, "titleBar");
  m_titleBar->SetBanner(false);
  m_titleBar->SetTitle(Tr("Plain Dialog"));
  column->addWidget(m_titleBar);

  m_background = Named<BannerWidget>(this, "background");
  QSizePolicy backgroundPolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // The only stretch in the column: spare height goes to the page area, while the footer stays
  // fixed at 40.
  backgroundPolicy.setVerticalStretch(1);
  m_background->setSizePolicy(backgroundPolicy);
  m_background->setMinimumSize(50, 0);
  // 16777215 is Qt's largest widget size, which means no upper limit.
  m_background->setMaximumSize(16777215, 16777215);
  m_background->setShadowColor(QColor(255, 255, 255, 255));
  // A starting value; resizeEvent replaces it with half the background's height.
  m_background->setShadowWidth(50);
  m_background->setShadows(BannerWidget::TopShadow);
  m_backgroundLayout = new QHBoxLayout(m_background);
  m_backgroundLayout->setObjectName(QStringLiteral("backgroundLayout"));
  m_backgroundLayout->setSpacing(0);
  // No bottom margin, so the pages reach down to the footer.
  m_backgroundLayout->setContentsMargins(16, 16, 16, 0);
  m_stack = Named<StackWidget>(m_background, "stackedWidget");
  m_stack->setFocusPolicy(Qt::NoFocus);
  m_stack->setFrameShape(QFrame::NoFrame);
  m_stack->setLineWidth(0);
  // Set by name, so a misspelt property would still compile and merely create a dynamic property
  // that nothing reads.
  m_stack->setProperty("fadeEffectEnabled", true);
  m_stack->setProperty("styleName", QStringLiteral("contentArea"));
  m_backgroundLayout->addWidget(m_stack);
  column->addWidget(m_background);

  m_footer = Named<BannerWidget>(this, "footer");
  m_footer->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  m_footer->setFixedHeight(40);
  m_footer->setLocale(TemplateLocale());
  m_footer->setShadowColor(QColor(172, 172, 172, 255));
  m_footer->setShadowWidth(6);
  m_footer->setMiddleImagePath(QString());
  m_footer->setMiddleAlignment(QStringLiteral("left center"));
  m_footer->setProperty("styleName", QStringLiteral("footer"));
  auto* footerRow = new QHBoxLayout(m_footer);
  footerRow->setObjectName(QStringLiteral("horizontalLayout_4"));
  footerRow->setSpacing(8);
  footerRow->setContentsMargins(14, 8, 15, 8);
  auto* buttonsRow = Row("footerButtonTopLayout", 8);
  buttonsRow->setContentsMargins(-1, -1, 0, -1);  // the style's default but on the right
  auto* leftButtons = Row("footerLeftButtonsLayout", 8);
  // Creation order is also the default tab order, and the order of adding is the order on screen.
  // From left to right the footer shows 5, 4, the gap, 3, 2, 1.
  m_buttons[4] = FooterButton(m_footer, "button5");
  m_buttons[3] = FooterButton(m_footer, "button4");
  leftButtons->addWidget(m_buttons[4], 1);
  leftButtons->addWidget(m_buttons[3], 1);
  buttonsRow->addLayout(leftButtons);
  buttonsRow->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
  // Index 1 is the spacer, between the left group at 0 and the right group at 2. An item inserted
  // before it would take over the stretch, and the groups would no longer be pushed to the edges.
  buttonsRow->setStretch(1, 1);
  auto* rightButtons = Row("footerRightButtonsLayout", 8);
  m_buttons[2] = FooterButton(m_footer, "button3");
  m_buttons[1] = FooterButton(m_footer, "button2");
  m_buttons[1]->setAutoDefault(true);
  m_buttons[1]->setAccessibleName(Tr("Back"));
  m_buttons[1]->setAccessibleDescription(Tr("Back"));
  m_buttons[0] = FooterButton(m_footer, "button1");
  m_buttons[0]->setAutoDefault(true);
  // Counts down so that button 1 ends up rightmost. The equal stretch shares a group's width
  // evenly among its visible buttons; hidden ones take no room.
  for (int n = 3; n >= 1; --n) rightButtons->addWidget(Button(n), 1);
  buttonsRow->addLayout(rightButtons);
  footerRow->addLayout(buttonsRow);
  column->addWidget(m_footer);
  outer->addLayout(column);

  // Closing from the title bar counts as a rejection, so a caller waiting in exec() gets
  // QDialog::Rejected.
  connect(m_titleBar, &TitleBar::closeButton, this, &QDialog::reject);
  connect(m_titleBar, &TitleBar::minimizeButton, this, &QWidget::showMinimized);
  connect(m_titleBar, &TitleBar::maximizeButton, this, &QWidget::showMaximized);
  // Matches slots named on_<object name>_<signal> with the children, so those must exist and have
  // their names by now. The clickedButton slots do not follow that pattern, which is why the
  // constructor connects them itself.
  QMetaObject::connectSlotsByName(this);
}

// No layout manages the grip, so it stays where PlaceResizeHandle last put it. Resizing is off by
// default, so it starts hidden.
void PlainDialog::CreateResizeHandle() {
  m_resizeHandle = Named<QWidget>(this, "resizeHandle");
  m_resizeHandle->setCursor(Qt::SizeFDiagCursor);
  m_resizeHandle->resize(10, 10);
  m_resizeHandle->setVisible(m_resizeEnabled);
}

void PlainDialog::PlaceResizeHandle() {
  // A resize event can come before the grip exists.
  if (!m_resizeHandle) return;
  // Keeps the grip inside the shadow margin. With a dialog of 710 x 495, margins of 12, no image
  // margin and a grip of 10, x is 710 - 0 - 12 - 10 = 688 and y is 495 - 0 - 12 - 10 = 473.
  m_resizeHandle->move(width() - m_resizeImageMargin - marginRight() - m_resizeHandle->width(),
                       height() - m_resizeImageMargin - marginBottom() - m_resizeHandle->height());
}

// ---- pages ------------------------------------------------------------------------------------

int PlainDialog::GetPageCount() const { return m_stack->count(); }
int PlainDialog::GetCurrentPage() const { return m_stack->currentIndex(); }

// A negative index stands for the current page.
QWidget* PlainDialog::GetPage(int index) {
  return index < 0 ? m_stack->currentWidget() : m_stack->widget(index);
}

void PlainDialog::SetCurrentPage(int index) {
  // Declarations may call from the thread of a variable's change.
  if (OffThread(this)) {
    // The queued call runs this method again from the dialog's event loop, where the thread test
    // fails and the switch takes place. The caller therefore returns before the page has changed.
    // With the dialog as context, the call is dropped if the dialog is destroyed first.
    QMetaObject::invokeMethod(this, [this, index] { SetCurrentPage(index); }, Qt::QueuedConnection);
    return;
  }
  // Choosing the current page again emits nothing, which also stops loops between a variable and
  // the page bound to it.
  if (index == m_stack->currentIndex()) return;
  m_stack->setCurrentIndex(index);
  // The signals follow the switch, in the order index, name, title. The last two need the page
  // itself for its object name and window title.
  emit CurrentPageChanged(index);
  if (QWidget* page = m_stack->widget(index)) {
    emit CurrentPageChanged(page->objectName());
    emit CurrentPageTitleChanged(page->windowTitle());
  }
}

void PlainDialog::SetCurrentPage(const QString& name) {
  if (OffThread(this)) {
    QMetaObject::invokeMethod(this, [this, name] { SetCurrentPage(name); }, Qt::QueuedConnection);
    return;
  }
  // A name the stack does not know is ignored: nothing switches and no signal is emitted.
  if (const int index = m_stack->IndexOfPage(name); index >= 0) SetCurrentPage(index);
}

// The position argument is not used; a page is appended whatever index is passed.
void PlainDialog::AddPage(QWidget* page, int) {
  if (OffThread(this)) {
    // The page may be deleted before the queued call runs. The guarded pointer is null by then,
    // and the call does nothing.
    QPointer<QWidget> guarded(page);
    QMetaObject::invokeMethod(this, [this, guarded] { if (guarded) AddPage(guarded, -1); }, Qt::QueuedConnection);
    return;
  }
  // The stack takes a new child as its last page.
  if (page) page->setParent(m_stack);
}

void PlainDialog::RemovePage(int index) { m_stack->RemovePage(index); }

QString PlainDialog::GetCurrentPageName() const {
  QWidget* page = m_stack->currentWidget();
  // An empty stack gives an empty name.
  return page ? page->objectName() : QString();
}

// ---- buttons ----------------------------------------------------------------------------------

void PlainDialog::clickedButton1() { emit clicked_button1(m_clickData[0]); }
// Array indices are one below the button numbers. The slots are public, so calling one directly
// has the same effect as a click, even if the button is disabled.
void PlainDialog::clickedButton2() { emit clicked_button2(m_clickData[1]); }
void PlainDialog::clickedButton3() { emit clicked_button3(m_clickData[2]); }
void PlainDialog::clickedButton4() { emit clicked_button4(m_clickData[3]); }
void PlainDialog::clickedButton5() { emit clicked_button5(m_clickData[4]); }

// The helpers from here on take the button number, 1 to 5, and do not check it.
QString PlainDialog::ButtonText(int n) const { return Button(n)->text(); }
void PlainDialog::SetButtonText(int n, const QString& text) { Button(n)->setText(text); }
QString PlainDialog::ButtonToolTip(int n) const { return Button(n)->toolTip(); }
void PlainDialog::SetButtonToolTip(int n, const QString& tip) { Button(n)->setToolTip(tip); }
bool PlainDialog::ButtonEnabled(int n) const { return Button(n)->isEnabled(); }
void PlainDialog::SetButtonEnabled(int n, bool enabled) { Button(n)->setEnabled(enabled); }
bool PlainDialog::ButtonVisible(int n) const { return Button(n)->isVisible(); }
// On a hidden dialog this only records the wish: the button appears with the dialog, and
// ButtonVisible reports false until then.
void PlainDialog::SetButtonVisible(int n, bool visible) { Button(n)->setVisible(visible); }
bool PlainDialog::ButtonAutoDefault(int n) const { return Button(n)->autoDefault(); }
void PlainDialog::SetButtonAutoDefault(int n, bool on) { Button(n)->setAutoDefault(on); }
bool PlainDialog::GetButton2Default() const { return Button(2)->isDefault(); }
// A dialog has one default button at a time, so turning this on takes the role from another button
// that held it.
void PlainDialog::SetButton2Default(bool on) { Button(2)->setDefault(on); }

// ---- title bar, background and footer ---------------------------------------------------------

CommonTypes::OperatingSystemMode PlainDialog::GetOperatingSystemMode() const {
  return m_titleBar->GetOperatingSystemMode();
}
void PlainDialog::SetOperatingSystemMode(CommonTypes::OperatingSystemMode mode) {
  m_titleBar->SetOperatingSystemMode(mode);
}
CommonTypes::TitleBarButtons PlainDialog::GetWindowButtons() const { return m_titleBar->GetWindowButtons(); }
void PlainDialog::SetWindowButtons(CommonTypes::TitleBarButtons buttons) { m_titleBar->SetWindowButtons(buttons); }
bool PlainDialog::GetMinimizeEnabled() const { return m_titleBar->GetMinimizeEnabled(); }
void PlainDialog::SetMinimizeEnabled(bool enabled) { m_titleBar->SetMinimizeEnabled(enabled); }
bool PlainDialog::GetMaximizeEnabled() const { return m_titleBar->GetMaximizeEnabled(); }
void PlainDialog::SetMaximizeEnabled(bool enabled) { m_titleBar->SetMaximizeEnabled(enabled); }
bool PlainDialog::GetCloseEnabled() const { return m_titleBar->GetCloseEnabled(); }
void PlainDialog::SetCloseEnabled(bool enabled) { m_titleBar->SetCloseEnabled(enabled); }

QBrush PlainDialog::GetBackgroundColor() const { return m_background->backgroundColor(); }
void PlainDialog::SetBackgroundColor(const QBrush& brush) { m_background->setBackgroundColor(brush); }

QString PlainDialog::GetMiddleImagePath() const { return m_footer->middleImagePath(); }
void PlainDialog::SetMiddleImagePath(const QString& path) { m_footer->setMiddleImagePath(path); }

// The footer's middle picture takes the place of the left buttons while it is on.
void PlainDialog::SetEnableMiddleImage(bool enabled) {
  m_middleImageEnabled = enabled;
  if (enabled) {
    // Read before the buttons are hidden; afterwards both would be recorded as invisible and could
    // not be brought back.
    m_button4WasVisible = Button(4)->isVisible();
    m_button5WasVisible = Button(5)->isVisible();
    Button(4)->hide();
    Button(5)->hide();
  } else {
    Button(4)->setVisible(m_button4WasVisible);
    Button(5)->setVisible(m_button5WasVisible);
  }
}

void PlainDialog::SetFooterVisible(bool visible) {
  // The wish is kept apart from the widget, because isVisible() would report false while the whole
  // dialog is hidden.
  m_footerVisible = visible;
  m_footer->setVisible(visible);
}

// An empty style name leaves the pages' look to the product's style sheet.
bool PlainDialog::GetUseCustomContentAreaStyle() const {
  return m_stack->property("styleName").toString().isEmpty();
}
void PlainDialog::SetUseCustomContentAreaStyle(bool custom) {
  m_stack->setProperty("styleName", custom ? QString() : QStringLiteral("contentArea"));
}

int PlainDialog::GetInnerMarginLeft() const { return m_backgroundLayout->contentsMargins().left(); }
int PlainDialog::GetInnerMarginTop() const { return m_backgroundLayout->contentsMargins().top(); }
int PlainDialog::GetInnerMarginRight() const { return m_backgroundLayout->contentsMargins().right(); }
int PlainDialog::GetInnerMarginBottom() const { return m_backgroundLayout->contentsMargins().bottom(); }
void PlainDialog::SetInnerMarginLeft(int margin) { SetInnerMargin(0, margin); }
void PlainDialog::SetInnerMarginTop(int margin) { SetInnerMargin(1, margin); }
void PlainDialog::SetInnerMarginRight(int margin) { SetInnerMargin(2, margin); }
void PlainDialog::SetInnerMarginBottom(int margin) { SetInnerMargin(3, margin); }

// Starts from the current margins so that the other three sides keep their values: with 16, 16,
// 16, 0, side 3 and margin 8 give 16, 16, 16, 8. Any side other than 0, 1 or 2 means the bottom.
void PlainDialog::SetInnerMargin(int side, int margin) {
  QMargins m = m_backgroundLayout->contentsMargins();
  switch (side) {
    case 0: m.setLeft(margin); break;
    case 1: m.setTop(margin); break;
    case 2: m.setRight(margin); break;
    default: m.setBottom(margin); break;
  }
  m_backgroundLayout->setContentsMargins(m);
}

// ---- resizing and showing ---------------------------------------------------------------------

void PlainDialog::SetResizeEnabled(bool enabled) {
  // Turning resizing off does not hold the size here; the next resizeEvent does that.
  if (enabled == m_resizeEnabled) return;
  m_resizeEnabled = enabled;
  m_resizeHandle->setVisible(enabled);
  // A dialog held at its size while resizing was off gets its own limits back.
  if (enabled && m_sizeHeld) {
    m_sizeHeld = false;
    // New limits can resize the window and so run resizeEvent. As m_resizeEnabled is already true,
    // that does not start a new hold.
    setMinimumSize(m_minimumBeforeHold);
    setMaximumSize(m_maximumBeforeHold);
  }
}

bool PlainDialog::event(QEvent* event) {
  if (event->type() == QEvent::WindowTitleChange)
    m_titleBar->SetTitle(windowTitle());
  else if (event->type() == QEvent::WindowIconChange)
    m_titleBar->SetIcon(windowIcon().pixmap(16, 16));
  // The base class sees every event, including the two handled above; the title bar only gets a
  // copy of the title and icon.
  return RoundWindowWidget::event(event);
}

void PlainDialog::resizeEvent(QResizeEvent*) {
  if (m_shaper) {
    // A dialog the user may not resize is held at its size.
    if (!m_resizeEnabled && !m_sizeHeld) {
      // Taken once per hold and before the shaper is told to reserve its margins. A later resize
      // would find the held limits and overwrite the dialog's own.
      m_sizeHeld = true;
      m_minimumBeforeHold = minimumSize();
      m_maximumBeforeHold = maximumSize();
    }
    m_shaper->ReserveShadowMargins(!m_resizeEnabled);
    // Only the window shadow shaper starts its shape anew there; the others would
    // keep adding outlines to the shape of the first size.
    if (!dynamic_cast<WindowShadowShaper*>(m_shaper)) m_shaper->ResetShape();
  }
  // Has to follow the reset above, so the outline is built from the new size alone.
  CreateShape();
  m_background->setShadowWidth(m_background->height() / 2);
  PlaceResizeHandle();
}

void PlainDialog::showEvent(QShowEvent* event) {
  // The size at the first show becomes the default, so a form must set its size before that.
  if (!m_defaultSizeRecorded) {
    m_defaultSize = size();
    m_defaultSizeRecorded = true;
  }
  // Example: first shown at 710 x 495, enlarged to 900 x 600, hidden and shown again, the dialog
  // returns to 710 x 495. Spontaneous shows come from the window system, such as a restore after
  // minimizing, and leave the size alone.
  if (!IsDesignerMode() && !event->spontaneous() && m_defaultSizeOnShow && size() != m_defaultSize)
    resize(m_defaultSize);
  FramelessPlatformWindow::showEvent(event);
}

void PlainDialog::mousePressEvent(QMouseEvent* event) {
  RoundWindowWidget::mousePressEvent(event);
  if (!m_resizeEnabled || !(event->buttons() & Qt::LeftButton)) return;
  const QPoint global = event->globalPosition().toPoint();
  // The grip is a plain widget that ignores mouse presses, so they arrive here at its parent. Its
  // geometry is in dialog coordinates, hence the mapping.
  if (!m_resizeHandle->geometry().contains(mapFromGlobal(global))) return;
  m_resizing = true;
  m_dragStartPosition = global;
  m_dragStartSize = size();
}

void PlainDialog::mouseMoveEvent(QMouseEvent* event) {
  RoundWindowWidget::mouseMoveEvent(event);
  if (!m_resizing) return;
  // Measured from the start of the drag and not from the last move, so rounding cannot add up.
  // Pressed at (1000, 800) with 710 x 495 and moved to (1030, 790), the dialog becomes 740 x 485;
  // resize() keeps it within the size limits.
  const QPoint moved = event->globalPosition().toPoint() - m_dragStartPosition;
  resize(m_dragStartSize.width() + moved.x(), m_dragStartSize.height() + moved.y());
}

void PlainDialog::mouseReleaseEvent(QMouseEvent* event) {
  RoundWindowWidget::mouseReleaseEvent(event);
  // The release of any mouse button ends the drag.
  m_resizing = false;
}
