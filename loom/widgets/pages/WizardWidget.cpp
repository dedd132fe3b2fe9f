/*
 * Shows one page of a stack at a time, under a row of arrow-shaped tabs that mark the steps done,
 * current and to come. The stack holds the current index; m_tabs runs parallel to it by position
 * and m_tabPages maps each tab to its page, so the three must be changed together.
 * SetCurrentPage(int) recomputes the tab states before it sends its signals. A page may hold tabs
 * of its own, and Step walks through those before it leaves the page. UpdateCurrentPageOrTab then
 * reports the innermost page on show.
 */
#include "loom/widgets/pages/WizardWidget.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>

#include "loom/widgets/registry/DesignerMode.h"
#include "loom/widgets/registry/WidgetCreator.h"
#include "loom/widgets/status/StatusStyle.h"

namespace {
WidgetCreator<WizardWidget> s_creator("WizardWidget");

bool OffThread(const QObject* object) { return QThread::currentThread() != object->thread(); }

// Looks at direct children only and returns the first match. The interface is a second base class,
// so its address differs from the QObject's; qt_metacast returns the adjusted pointer, which makes
// the cast from void* valid.
IMultiPageWidget* FirstMultiPageChild(QWidget* page) {
  for (QObject* child : page->children())
    if (auto* pages = static_cast<IMultiPageWidget*>(child->qt_metacast(LOOM_IMULTIPAGEWIDGET_IID))) return pages;
  return nullptr;
}

QStackedWidget* FirstStackChild(QWidget* page) {
  for (QObject* child : page->children())
    if (auto* stack = qobject_cast<QStackedWidget*>(child)) return stack;
  return nullptr;
}

// Counts from one for the reader: an untitled page at index 0 becomes "Step 1".
QString StepTitle(QWidget* page, int index) {
  const QString title = page ? page->windowTitle() : QString();
  return title.isEmpty() ? QStringLiteral("Step %1").arg(index + 1) : title;
}
}  // namespace

// ---- colours and tabs -------------------------------------------------------------------------

WizardProgressTabCustomization::WizardProgressTabCustomization()
    : tabCurrentColor(QStringLiteral("#a7c228")),
      tabPrecedingColor(StatusBrushLight().color()),
      tabSucceedingColor(StatusBrushWhite().color()),
      tabLineColor(StatusBrushGray().color()),
      tabCurrentFontColor(StatusBrushWhite().color()),
      tabDoneFontColor(StatusBrushGray().color()),
      tabSucceedingFontColor(StatusBrushGray().color()) {}

WizardProgressTabCustomization::~WizardProgressTabCustomization() = default;

// The colours are borrowed: one set, owned by the wizard, serves its tabs and has to outlive their
// painting.
WizardProgressTab::WizardProgressTab(QWidget* parent, WizardProgressTabCustomization* customization)
    : QLabel(parent), m_custom(customization) {
  setContentsMargins(0, 0, 0, 0);
  setMinimumWidth(40);
  setMinimumHeight(24);
  setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
}

// The states are flags that can be combined, so the order of the tests decides: done comes before
// current, and a tab with neither counts as still to come.
QColor WizardProgressTab::FillColor(States state) const {
  if (state & done) return m_custom->tabPrecedingColor;
  if (state & current) return m_custom->tabCurrentColor;
  return m_custom->tabSucceedingColor;
}

// Gives the fill of the following step, seen beside this tab's arrow tip. The flag previous marks
// the step just before the current one, so it is tested before done, which that step carries as
// well.
QColor WizardProgressTab::TipColor(States state) const {
  if (state & previous) return m_custom->tabCurrentColor;
  if (state & done) return m_custom->tabPrecedingColor;
  return m_custom->tabSucceedingColor;
}

void WizardProgressTab::SetState(States state) {
  // The old colours have to be worked out before m_state is overwritten.
  const bool repaint = FillColor(state) != FillColor(m_state) || TipColor(state) != TipColor(m_state);
  m_state = state;
  if (repaint) update();
}

// Leaves one tab height on either side of the text for the arrow shapes: a text 80 pixels wide in
// a tab 24 high asks for 80 + 48 = 128.
QSize WizardProgressTab::sizeHint() const {
  return QSize(std::max(minimumWidth(), fontMetrics().horizontalAdvance(text()) + 2 * height()), minimumHeight());
}

void WizardProgressTab::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit Clicked();
}

namespace {
// Softens the top left corner of a box at the origin by laying translucent lines over the cut
// corner, as the painter has no antialiasing switched on. For other corners the caller rotates the
// painter first. An opacity of 0.7 becomes alpha 178, since the cast cuts off the fraction.
void ShadeCorner(QPainter& painter, const QColor& fill, const QColor& line, int k) {
  auto pen = [&](const QColor& colour, double opacity) {
    QColor c(colour);
    c.setAlpha(opacity >= 1.0 ? 255 : static_cast<int>(opacity * 255));
    painter.setPen(QPen(c, 1));
  };
  // Paints over the hard diagonal in the fill colour first; otherwise the translucent line would
  // blend with the outline already there and stay too dark.
  pen(fill, 1.0);
  painter.drawLine(1, k - 2, k - 2, 1);
  pen(line, 0.7);
  painter.drawLine(1, k - 2, k - 2, 1);
  pen(line, 0.1);
  painter.drawLine(1, k - 1, k - 1, 1);
  pen(fill, 1.0);
  painter.drawPoint(k / 2, k / 2);
  pen(line, 0.3);
  painter.drawLine(0, k - 2, k - 2, 0);
  pen(line, 0.2);
  painter.drawPoint(k / 2 - 1, k / 2 - 1);
}
}  // namespace

void WizardProgressTab::paintEvent(QPaintEvent*) {
  // Pixel coordinates run to width - 1 and height - 1. A tab of 120 by 24 gives w = 119, h = 23
  // and t = 11, so the slope starts at x = 108 and the tip spans rows 11 and 12, which keeps both
  // halves equal.
  const int w = width() - 1, h = height() - 1, t = h / 2;
  const bool isFirst = m_state & first, isLast = m_state & last;
  // The size of the cut corners; tabs in the middle of the row have none.
  const int k = (isFirst || isLast) ? 4 : 0;
  const QColor fill = FillColor(m_state), tip = TipColor(m_state), line = m_custom->tabLineColor;
  QPainter painter(this);
  // The area beside the arrow tip takes the colour of the next step.
  if (!isLast) painter.fillRect(QRect(w - t + 1, 0, t, h), tip);
  QPainterPath path;
  path.moveTo(isFirst ? k : 0, 0);
  path.lineTo(isLast ? w - k + 1 : w - t, 0);
  path.lineTo(w, isLast ? k - 1 : t);
  path.lineTo(w, isLast ? h - k + 1 : t + 1);
  path.lineTo(isLast ? w - k + 1 : w - t, h);
  path.lineTo(isFirst ? k - 1 : 0, h);
  // Only the first tab gets a drawn left edge. Elsewhere the path stays open there: the brush
  // still fills it, but no line separates the tab from the one before.
  if (isFirst) {
    path.lineTo(0, h - k + 1);
    path.lineTo(0, k - 1);
    path.lineTo(k - 1, 0);
  }
  painter.setBrush(QBrush(fill, Qt::SolidPattern));
  painter.setPen(QPen(line, 1));
  painter.drawPath(path);
  // Carries the top and bottom border across the area beside the tip, so the frame runs on
  // unbroken into the next tab.
  if (!isLast) {
    painter.drawLine(w, 0, w - t, 0);
    painter.drawLine(w, h, w - t, h);
  }
  if (isFirst) {
    painter.save();
    ShadeCorner(painter, fill, line, k);
    // Moving to the bottom left and turning by -90 degrees maps the top left corner drawing onto
    // the bottom left one.
    painter.translate(0, h);
    painter.rotate(-90);
    ShadeCorner(painter, fill, line, k);
    painter.restore();
  } else if (isLast) {
    painter.save();
    // The first quarter turn puts the corner at the top right. The next shift is made in the
    // turned system, where x runs down the screen, so moving by h reaches the bottom right for the
    // second turn.
    painter.translate(w, 0);
    painter.rotate(90);
    ShadeCorner(painter, fill, line, k);
    painter.translate(h, 0);
    painter.rotate(90);
    ShadeCorner(painter, fill, line, k);
    painter.restore();
  }
  painter.resetTransform();
  painter.setClipping(false);
  // Keeps the text clear of the slopes at both ends. With w = 119, t = 11 and QLabel's default
  // indent of -1, 119 - 22 + 1 = 98 pixels remain.
  const QString elided = fontMetrics().elidedText(text(), Qt::ElideRight, w - 2 * t - indent());
  // Text that fits is moved left by a further t / 2, which is 5 pixels for t = 11, to make up for
  // the arrow tip on the right; shortened text already fills the room and stays put.
  const int offset = elided == text() ? indent() - t / 2 : indent();
  // Works on a copy, so the widget's own palette is unchanged and painting does not set off
  // another palette change.
  QPalette palette(this->palette());
  const QColor textColour = (m_state & current) ? m_custom->tabCurrentFontColor
                            : (m_state & done)  ? m_custom->tabDoneFontColor
                                                : m_custom->tabSucceedingFontColor;
  palette.setColor(QPalette::Active, QPalette::WindowText, textColour);
  palette.setColor(QPalette::Inactive, QPalette::WindowText, textColour);
  palette.setColor(QPalette::Disabled, QPalette::WindowText, StatusBrushGray().color());
  style()->drawItemText(&painter, rect().translated(offset, 0), static_cast<int>(alignment()), palette,
                        isEnabled(), elided, QPalette::WindowText);
}

// ---- wizard -----------------------------------------------------------------------------------

WizardWidget::WizardWidget(QWidget* parent)
    : QFrame(parent), m_stack(new QStackedWidget(this)), m_custom(new WizardProgressTabCustomization) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  setContentsMargins(0, 0, 0, 0);
  m_stack->setObjectName(QStringLiteral("wizardTabFrameStackedContent"));
  m_stack->setContentsMargins(0, 0, 0, 0);
  m_stack->setFrameStyle(0);
  m_stack->setProperty("styleName", QStringLiteral("pageFrame"));
  auto* main = new QVBoxLayout(this);
  main->setObjectName(QStringLiteral("wizardMainLayout"));
  main->setSpacing(0);
  main->setContentsMargins(0, 0, 0, 0);
  m_tabFrame = new QFrame(this);
  m_tabFrame->setObjectName(QStringLiteral("wizardTabFrame"));
  m_tabFrame->setContentsMargins(0, 0, 0, 0);
  m_tabLayout = new QHBoxLayout(m_tabFrame);
  m_tabLayout->setObjectName(QStringLiteral("wizardTabLayout"));
  m_tabLayout->setContentsMargins(0, 0, 0, 0);
  m_tabLayout->setSpacing(0);
  main->addWidget(m_tabFrame);
  main->addItem(new QSpacerItem(20, 8, QSizePolicy::Minimum, QSizePolicy::Fixed));
  main->addWidget(m_stack);
}

// The tabs are children and are destroyed after this body has run, so their destruction must not
// read the colours.
WizardWidget::~WizardWidget() { delete m_custom; }

int WizardWidget::GetPageCount() const { return m_stack->count(); }
int WizardWidget::GetCurrentPage() const { return m_stack->currentIndex(); }

QWidget* WizardWidget::GetPage(int index) {
  // A negative index means the current page; GetCurrentPageOrTab relies on the same rule when it
  // asks an inner widget for page -1.
  if (index < 0) index = m_stack->currentIndex();
  return index >= 0 && index < m_stack->count() ? m_stack->widget(index) : nullptr;
}

QString WizardWidget::GetCurrentPageTitle() const {
  QWidget* page = m_stack->currentWidget();
  return page ? page->windowTitle() : QString();
}

// A page counts as enabled unless its dynamic property "pageEnabled" is set to something false. In
// a form-design tool each page counts as enabled, so that it can be reached for editing.
bool WizardWidget::IsPageEnabled(QWidget* page) const {
  if (IsDesignerMode()) return true;
  const QVariant enabled = page->property("pageEnabled");
  return !enabled.isValid() || enabled.isNull() || enabled.toBool();
}

void WizardWidget::AddPage(QWidget* page, int index) {
  if (OffThread(this)) {
    // The page can be destroyed while the call waits in the queue. The guard then turns null, and
    // the flag tells this from a caller who passed null to get an empty page.
    QPointer<QWidget> guarded(page);
    const bool given = page != nullptr;
    QMetaObject::invokeMethod(this, [this, guarded, given, index] {
      if (!given || guarded) AddPage(guarded, index);
    }, Qt::QueuedConnection);
    return;
  }
  // An index equal to the count is valid here and appends, as does one out of range.
  if (index < 0 || index > m_stack->count()) index = m_stack->count();
  auto* tab = new WizardProgressTab(m_tabFrame, m_custom);
  tab->setObjectName(QStringLiteral("__qt__passive_pushButton_%1").arg(index + 1));
  // At run time the steps show progress only; in a form-design tool a click shows the page.
  if (IsDesignerMode()) connect(tab, &WizardProgressTab::Clicked, this, &WizardWidget::SetCurrentPageFromTab);
  m_tabLayout->insertWidget(index, tab);
  m_tabs.insert(index, tab);
  if (!page) page = new QWidget(this);
  m_tabPages.insert(tab, page);
  m_stack->insertWidget(index, page);
  // Writes the fallback into the window title, so an untitled page keeps the number it was given
  // even when pages are later inserted before it.
  SetPageTitle(StepTitle(page, index), index);
  // Run on each insertion because the first, last and neighbour marks of the existing tabs may
  // have moved.
  UpdateTabs();
  UpdateCurrentPageOrTab();
}

void WizardWidget::SetCurrentPage(int index) {
  if (OffThread(this)) {
    QMetaObject::invokeMethod(this, [this, index] { SetCurrentPage(index); }, Qt::QueuedConnection);
    return;
  }
  if (index < 0 || index >= m_stack->count()) return;
  m_stack->setCurrentIndex(index);
  // Comes before the signals, so that connected slots find the tabs already matching the new page.
  UpdateTabs();
  emit CurrentPageChanged(GetCurrentPage());
  emit CurrentPageChanged(m_stack->currentWidget()->objectName());
  UpdateCurrentPageOrTab();
}

void WizardWidget::SetCurrentPage(const QString& name) {
  if (OffThread(this)) {
    QMetaObject::invokeMethod(this, [this, name] { SetCurrentPage(name); }, Qt::QueuedConnection);
    return;
  }
  for (int i = 0; i < m_stack->count(); ++i)
    if (m_stack->widget(i)->objectName() == name) {
      SetCurrentPage(i);
      return;
    }
}

// Takes a page name or anything convertible to an index. A string is read as a name, so "2" looks
// for a page called 2. True means that the target had a usable form, not that such a page was
// found.
bool WizardWidget::SetCurrentPage(const QVariant& target) {
  if (!target.isValid() || target.isNull()) return false;
  if (target.typeId() == QMetaType::QString) {
    const QString name = target.toString();
    if (name.isEmpty()) return false;
    SetCurrentPage(name);
    return true;
  }
  bool ok = false;
  const int index = target.toInt(&ok);
  if (!ok) return false;
  SetCurrentPage(index);
  return true;
}

void WizardWidget::RemovePage(int index) {
  if (index < 0 || index >= m_stack->count()) return;
  QWidget* page = m_stack->widget(index);
  m_stack->removeWidget(page);
  // removeWidget only takes the page out of the stack. Deletion waits for the event loop, so that
  // a slot of the page or tab that led here can still return.
  page->deleteLater();
  if (index < m_tabs.size()) {
    WizardProgressTab* tab = m_tabs.takeAt(index);
    m_tabPages.remove(tab);
    tab->deleteLater();
  }
  // Moves to the page before the removed one: removing 2 selects 1, removing 0 selects 0. With no
  // page left, SetCurrentPage stops at its range check.
  SetCurrentPage(index - 1 < 0 ? 0 : index - 1);
}

// An index of -1 means the current page, which is -1 itself when the stack is empty; the range
// check after it catches that.
bool WizardWidget::SetPageTitle(const QString& title, int index) {
  if (index == -1) index = m_stack->currentIndex();
  if (index < 0 || index >= m_stack->count() || !m_stack->widget(index)) return false;
  m_stack->widget(index)->setWindowTitle(title);
  if (index < m_tabs.size()) m_tabs.at(index)->setText(title);
  return true;
}

void WizardWidget::SetCurrentPageTitle(const QString& title) {
  if (SetPageTitle(title, -1)) emit CurrentPageTitleChanged(title);
  UpdateCurrentPageOrTab();
}

void WizardWidget::SetCurrentPageFromTab() {
  // sender() is set only while a signal is being delivered; on a direct call the tab is null, is
  // not found and changes nothing.
  auto* tab = qobject_cast<WizardProgressTab*>(sender());
  const int index = static_cast<int>(m_tabs.indexOf(tab));
  if (index >= 0 && m_stack->count() > 0) SetCurrentPage(index);
  UpdateCurrentPageOrTab();
}

// Hides the tabs of disabled pages, then marks the rest by their place among the shown ones. With
// four pages, page 1 disabled and page 2 current, shown is 0, 2, 3: tab 0 becomes first, done and
// previous, tab 2 current, tab 3 next and last.
void WizardWidget::UpdateTabs() {
  QList<int> shown;
  for (int i = 0; i < m_tabs.size(); ++i) {
    QWidget* page = m_tabPages.value(m_tabs.at(i));
    if (!page) continue;
    const bool enabled = IsPageEnabled(page);
    m_tabs.at(i)->setProperty("visible", enabled);
    if (enabled) shown.append(i);
  }
  const int c = m_stack->currentIndex();
  // Must not be -1: the first shown tab has p - 1 = -1 and would be taken for the step after a
  // current one not yet met.
  int currentPosition = -2;
  for (int p = 0; p < shown.size(); ++p) {
    const int i = shown.at(p);
    WizardProgressTab* tab = m_tabs.at(i);
    // Reads the title from the page again, so one changed directly on the page shows up here. The
    // number uses the index among all pages, so hidden steps leave gaps in the count.
    tab->setText(StepTitle(m_tabPages.value(tab), i));
    WizardProgressTab::States state = p == 0 ? WizardProgressTab::first : WizardProgressTab::none;
    if (p == shown.size() - 1) state |= WizardProgressTab::last;
    if (i < c) {
      state |= WizardProgressTab::done;
      if (p + 1 < shown.size() && shown.at(p + 1) == c) state |= WizardProgressTab::previous;
    } else if (i == c) {
      state |= WizardProgressTab::current;
      currentPosition = p;
    } else if (p - 1 == currentPosition) {
      state |= WizardProgressTab::next;
    }
    // The current step always shows its whole title; the others share the rest of the row.
    tab->setSizePolicy(i == c ? QSizePolicy::Preferred : QSizePolicy::Ignored, QSizePolicy::Preferred);
    tab->SetState(state);
  }
}

// Steps into the current page only if its "subWizard" property is true, taking an IMultiPageWidget
// child before a plain stack. The inner numbers stay 0 when it does not step in. A page marked
// that way but with neither kind of child gives null.
QWidget* WizardWidget::GetCurrentPageOrTab(int& current, int& count, int& innerCurrent, int& innerCount) const {
  current = m_stack->currentIndex();
  count = m_stack->count();
  innerCurrent = innerCount = 0;
  QWidget* page = m_stack->currentWidget();
  if (!page || !GetSubWizard(page)) return page;
  if (IMultiPageWidget* inner = FirstMultiPageChild(page)) {
    innerCount = inner->GetPageCount();
    innerCurrent = inner->GetCurrentPage();
    return inner->GetPage(-1);
  }
  if (QStackedWidget* stack = FirstStackChild(page)) {
    innerCurrent = stack->currentIndex();
    innerCount = stack->count();
    return stack->currentWidget();
  }
  return nullptr;
}

QString WizardWidget::GetCurrentPageOrTabID() const {
  int a, b, c, d;
  QWidget* widget = GetCurrentPageOrTab(a, b, c, d);
  return widget ? widget->objectName() : QString();
}

// Goes through the pages in order, testing each page's own name, then its inner multi-page
// widgets, then its inner stacks, so the earliest page with a match wins. Unlike
// GetCurrentPageOrTab, it does not ask for "subWizard" and looks at all direct children of these
// kinds.
void WizardWidget::SetCurrentPageOrTab(const QString& name) {
  bool found = false;
  for (int b = 0; b < m_stack->count() && !found; ++b) {
    QWidget* page = m_stack->widget(b);
    if (page->objectName() == name) {
      SetCurrentPage(b);
      found = true;
      break;
    }
    for (QObject* child : page->children()) {
      auto* inner = static_cast<IMultiPageWidget*>(child->qt_metacast(LOOM_IMULTIPAGEWIDGET_IID));
      if (!inner) continue;
      for (int j = 0; j < inner->GetPageCount() && !found; ++j)
        if (inner->GetPage(j) && inner->GetPage(j)->objectName() == name) {
          SetCurrentPage(b);
          inner->SetCurrentPage(j);
          found = true;
        }
      if (found) break;
    }
    if (found) break;
    for (QObject* child : page->children()) {
      auto* stack = qobject_cast<QStackedWidget*>(child);
      if (!stack) continue;
      for (int k = 0; k < stack->count() && !found; ++k)
        if (stack->widget(k)->objectName() == name) {
          // Both stacks are set before SetCurrentPage runs, so the inner tab it reports is already
          // the final one.
          m_stack->setCurrentIndex(b);
          stack->setCurrentIndex(k);
          SetCurrentPage(b);
          found = true;
        }
      if (found) break;
    }
  }
  UpdateCurrentPageOrTab();
}

// Reads the target name from the innermost page, so an inner tab can name its own successor. True
// means that a name was given; an unknown name still counts and leaves the page as it is.
bool WizardWidget::GoToPageOrTabByProperty(const char* name) {
  int a, b, c, d;
  QWidget* innermost = GetCurrentPageOrTab(a, b, c, d);
  if (!innermost) return false;
  const QVariant target = innermost->property(name);
  if (target.isNull() || target.toString().isEmpty()) return false;
  SetCurrentPageOrTab(target.toString());
  return true;
}

bool WizardWidget::GetSubWizard(QWidget* page) const { return page && page->property("subWizard").toBool(); }

bool WizardWidget::StepChildMultiPage(QWidget* page, int step) {
  IMultiPageWidget* inner = FirstMultiPageChild(page);
  if (!inner) return false;
  const int target = inner->GetCurrentPage() + step;
  // Refusing at either end is what lets Step move on: at the last of three inner tabs, 2 + 1 = 3
  // is out of range and the outer page changes instead.
  if (target < 0 || target >= inner->GetPageCount()) return false;
  inner->SetCurrentPage(target);
  return true;
}

bool WizardWidget::StepChildStack(QWidget* page, int step) {
  QStackedWidget* stack = FirstStackChild(page);
  if (!stack) return false;
  const int target = stack->currentIndex() + step;
  if (target < 0 || target >= stack->count()) return false;
  stack->setCurrentIndex(target);
  return true;
}

bool WizardWidget::StepSubWizard(int step) {
  QWidget* page = m_stack->currentWidget();
  if (!GetSubWizard(page)) return false;
  return StepChildMultiPage(page, step) || StepChildStack(page, step);
}

bool WizardWidget::GoToPageByProperty(const char* name) {
  QWidget* page = m_stack->currentWidget();
  if (!page) return false;
  // A property that is not set arrives as an invalid variant, for which SetCurrentPage returns
  // false, so Step goes on to its next choice.
  const bool moved = SetCurrentPage(page->property(name));
  UpdateCurrentPageOrTab();
  return moved;
}

void WizardWidget::GoToPage(int index) {
  if (index >= 0 && index < m_stack->count() && !m_tabs.isEmpty()) SetCurrentPage(index);
  UpdateCurrentPageOrTab();
}

// The direction must be +1 or -1, as it is also the stride of the search loop. The || chain stops
// at the first choice that succeeds, so a target named by the page comes before its inner tabs,
// and those before the neighbouring page.
void WizardWidget::Step(int direction) {
  const bool forward = direction > 0;
  bool moved = GoToPageOrTabByProperty(forward ? "nextPageOrTab" : "previousPageOrTab") ||
               StepSubWizard(direction) || GoToPageByProperty(forward ? "nextPage" : "previousPage");
  if (!moved) {
    // Skips disabled pages: from page 1 with page 2 disabled, a step forward lands on 3. If no
    // enabled page is left that way, the wizard stays where it is. Targets named by a property are
    // not tested for this.
    for (int i = m_stack->currentIndex() + direction; i >= 0 && i < m_stack->count(); i += direction)
      if (IsPageEnabled(m_stack->widget(i))) {
        GoToPage(i);
        break;
      }
  }
  UpdateCurrentPageOrTab();
}

void WizardWidget::SetNextTab() { Step(+1); }
void WizardWidget::SetPreviousTab() { Step(-1); }

// Can be called after any move, needed or not, since it signals only when the object name differs
// from the last one reported. Pages that share a name are therefore not told apart.
void WizardWidget::UpdateCurrentPageOrTab() {
  int a, b, c, d;
  QWidget* widget = GetCurrentPageOrTab(a, b, c, d);
  if (widget && widget->objectName() != m_lastPageOrTab) {
    // Stored before the signal goes out, so a slot that leads back here does not send it again.
    m_lastPageOrTab = widget->objectName();
    emit CurrentPageOrTabChanged(m_lastPageOrTab);
  }
}
