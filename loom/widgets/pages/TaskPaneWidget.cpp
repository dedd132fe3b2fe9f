/*
 * Stacks collapsible pages in one vertical layout and tracks which page is current. Each page
 * object ties a header bar to a content widget and animates the content's maximum height with a
 * time line, whose direction doubles as the open/closed state. A header click runs in connection
 * order: the page reports itself current, toggles itself, then the other pages collapse.
 * SetCurrentPage changes the current index and sends signals, but opens nothing. SetCurrentPage
 * and AddPage requeue themselves on the widget's own thread; newPage and RemovePage make no such
 * check and must be called there.
 */
#include "loom/widgets/pages/TaskPaneWidget.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QSpacerItem>
#include <QThread>
#include <QVBoxLayout>

#include "loom/widgets/registry/WidgetCreator.h"

namespace {
WidgetCreator<TaskPaneWidget> s_creator("TaskPaneWidget");

// Qt widgets may be touched only from the thread they live in, so entry points that can be called
// from elsewhere test this first and queue themselves over.
bool OffThread(const QObject* object) { return QThread::currentThread() != object->thread(); }
}  // namespace

// ---- header -----------------------------------------------------------------------------------

TaskPaneHeader::TaskPaneHeader(QWidget* parent, const QString& title, const QString& expandText,
                               const QString& collapseText)
    : QFrame(parent), m_expandText(expandText), m_collapseText(collapseText) {
  setFrameShape(QFrame::StyledPanel);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  m_iconLabel = new QLabel(this);
  m_iconLabel->setObjectName(QStringLiteral("taskPaneHeaderIcon"));
  m_iconLabel->setPixmap(QPixmap());
  // Qt's form designer passes mouse events on to widgets with these names.
  m_titleLabel = new QLabel(title, this);
  m_titleLabel->setObjectName(QStringLiteral("__qt__passive_label"));
  m_buttonLabel = new QLabel(collapseText, this);
  m_buttonLabel->setObjectName(QStringLiteral("__qt__passive_label"));
  m_button = new QPushButton(this);
  m_button->setObjectName(QStringLiteral("__qt__passive_pushButton"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(2);
  layout->setSizeConstraint(QLayout::SetDefaultConstraint);
  layout->addWidget(m_iconLabel);
  layout->addSpacing(4);
  layout->addWidget(m_titleLabel);
  layout->addStretch(1);
  layout->addWidget(m_buttonLabel);
  layout->addWidget(m_button);
  // The label was built with the raw text, so a replaced collapse text has to be set on it again.
  // The expand text is not on show while a page starts open, so storing it is enough.
  if (m_collapseText.isEmpty()) {
    m_collapseText = QStringLiteral("Close");
    m_buttonLabel->setText(m_collapseText);
  }
  if (m_expandText.isEmpty()) m_expandText = QStringLiteral("Open");
}

// The icon is a plain heap copy outside Qt's parent ownership; the labels and the button are
// children and go with the frame.
TaskPaneHeader::~TaskPaneHeader() { delete m_icon; }

void TaskPaneHeader::setTitle(const QString& text) { m_titleLabel->setText(text); }

void TaskPaneHeader::setCollapseText(const QString& text) {
  m_collapseText = text;
  m_buttonLabel->setText(text);
}

// The shown text is itself the state: anything other than the expand text counts as the collapse
// text. An empty label stays empty, so a header without a caption does not gain one.
void TaskPaneHeader::toggleButtonText() {
  if (m_buttonLabel->text().isEmpty()) return;
  m_buttonLabel->setText(m_buttonLabel->text() == m_expandText ? m_collapseText : m_expandText);
}

// Later icons are assigned into the same object, so a pointer handed out by icon() stays valid
// until the header is destroyed.
void TaskPaneHeader::setIcon(const QPixmap& pixmap) {
  if (!m_icon)
    m_icon = new QPixmap(pixmap);
  else
    *m_icon = pixmap;
  m_iconLabel->setPixmap(pixmap);
}

// ---- page -------------------------------------------------------------------------------------

TaskPanePage::TaskPanePage(QWidget* parent, QWidget* page, const QString& title, const QString& expandText,
                           const QString& collapseText, int number, int unused)
    : QObject(parent), m_unused(unused) {
  // The header and the container are children of the pane, not of this object, so deleting the
  // page leaves both alive.
  m_header = new TaskPaneHeader(parent, title, expandText, collapseText);
  if (page) {
    m_container = page;
    page->setParent(parent);
  } else {
    m_container = new QWidget(parent);
  }
  // This replaces any object name the supplied widget had. SetCurrentPage by name looks for it,
  // such as taskpanepage_1 for the first page.
  m_container->setObjectName(QStringLiteral("taskpanepage_%1").arg(number));
  // The widget's own window title wins over the argument: a widget titled "Log" added with the
  // title "Output" shows "Log".
  QString pageTitle = m_container->windowTitle();
  if (pageTitle.isEmpty()) pageTitle = title;
  if (pageTitle.isEmpty()) pageTitle = QStringLiteral("My Tasks %1").arg(number);
  m_container->setWindowTitle(pageTitle);
  m_container->setToolTip(pageTitle);
  m_header->setTitle(pageTitle);
  emit pageTitleChanged(this);
  // Connected ahead of on_button_clicked, so the pane has already made this page current when
  // userResize goes out.
  connect(m_header->getButton(), &QPushButton::clicked, this, &TaskPanePage::setCurrent);
  // A new QTimeLine runs forward, so the page counts as open from the start, before any animation
  // has set a maximum height.
  m_timeLine = new QTimeLine(250, this);
  m_timeLine->setFrameRange(0, 50);
  m_timeLine->setLoopCount(1);
  connect(m_timeLine, &QTimeLine::frameChanged, this, &TaskPanePage::updateHeight);
  connect(m_timeLine, &QTimeLine::finished, this, &TaskPanePage::resizeFinished);
  connect(m_header->getButton(), &QPushButton::clicked, this, &TaskPanePage::on_button_clicked);
}

QString TaskPanePage::title() const { return m_container ? m_container->windowTitle() : QString(); }

// The direction flips when an animation starts, so this tells where the page is heading, not
// whether it has arrived; pageResized marks the arrival.
bool TaskPanePage::isOpen() const { return m_timeLine->direction() == QTimeLine::Forward; }

void TaskPanePage::setTitle(const QString& text) {
  if (!m_container || !m_header) return;
  m_container->setWindowTitle(text);
  m_container->setToolTip(text);
  m_header->setTitle(text);
  emit pageTitleChanged(this);
}

void TaskPanePage::setCurrent() { emit setMeCurrent(this); }

// A toggle during a running animation restarts it from the start frame of the new direction.
void TaskPanePage::Toggle() {
  m_timeLine->setDirection(isOpen() ? QTimeLine::Backward : QTimeLine::Forward);
  if (m_header) m_header->toggleButtonText();
  // QTimeLine refuses to start while it is running, so it has to be stopped first.
  m_timeLine->stop();
  m_timeLine->start();
}

void TaskPanePage::on_button_clicked() {
  // Sent while isOpen still gives the old state, so true means the page is about to close.
  emit userResize(this, isOpen());
  Toggle();
}

// A closed page is left alone, so a click elsewhere cannot reopen it. Unlike expand, this sends no
// userResize.
void TaskPanePage::collapse() {
  if (isOpen()) Toggle();
}

void TaskPanePage::expand() {
  if (isOpen()) return;
  emit userResize(this, false);
  Toggle();
}

void TaskPanePage::startResize() { Toggle(); }

void TaskPanePage::resizeFinished() { emit pageResized(this, m_timeLine->direction() == QTimeLine::Backward); }

void TaskPanePage::updateHeight(int frame) {
  // A size hint of 200 gives 200 / 50 = 4 pixels a frame: 100 at frame 25, 200 at frame 50. Below
  // 50 the division yields 0, and the minimum of 1 keeps the page able to open.
  if (m_container) m_container->setMaximumHeight(frame * std::max(1, m_container->sizeHint().height() / 50));
}

// ---- pane -------------------------------------------------------------------------------------

TaskPaneWidget::TaskPaneWidget(QWidget* parent) : QFrame(parent), m_layout(new QVBoxLayout(this)) {
  m_layout->setSpacing(0);
  m_layout->setContentsMargins(0, 0, 0, 0);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

TaskPaneWidget::~TaskPaneWidget() = default;

// A negative index stands for the current page; one past the end gives null.
TaskPanePage* TaskPaneWidget::page(int index) const {
  if (index < 0) index = m_current;
  return index >= 0 && index < m_pages.size() ? m_pages.at(index) : nullptr;
}

QWidget* TaskPaneWidget::GetPage(int index) {
  TaskPanePage* found = page(index);
  return found ? found->getContainer() : nullptr;
}

void TaskPaneWidget::newPage(int index, QWidget* widget, const QString& title, const QString& expandText,
                             const QString& collapseText) {
  auto* added = new TaskPanePage(this, widget, title, expandText, collapseText, GetPageCount() + 1, 100);
  connect(added, &TaskPanePage::pageResized, this, &TaskPaneWidget::resized);
  connect(added, &TaskPanePage::userResize, this, &TaskPaneWidget::userResizeStarts);
  connect(added, &TaskPanePage::pageTitleChanged, this, &TaskPaneWidget::pageTitleChanged);
  // Wires the new page and each existing one both ways, so a click on either header collapses the
  // other. Calling expand() directly closes nothing.
  for (TaskPanePage* other : m_pages) {
    connect(other->getHeader()->getButton(), &QPushButton::clicked, added, &TaskPanePage::collapse);
    connect(added->getHeader()->getButton(), &QPushButton::clicked, other, &TaskPanePage::collapse);
  }
  if (index < 0 || index >= m_pages.size()) {
    m_pages.append(added);
    SetCurrentPage(static_cast<int>(m_pages.size()) - 1);
  } else {
    m_pages.insert(index, added);
    SetCurrentPage(index);
  }
  if (!m_spacer) m_spacer = new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Expanding);
  // Takes the stretch out and puts it back below the new page, so that spare height gathers under
  // the last one.
  m_layout->removeItem(m_spacer);
  // The index orders the page list, not the screen: headers and contents always go last.
  m_layout->addWidget(added->getHeader(), 0, Qt::AlignTop);
  m_layout->addWidget(added->getContainer(), 0, Qt::AlignTop);
  m_layout->addItem(m_spacer);
  // Applies the stored mode to the new header too, hiding its button when pages are kept expanded.
  setAlwaysExpanded(m_alwaysExpanded);
  connect(added, &TaskPanePage::setMeCurrent, this, &TaskPaneWidget::setCurrentPage);
  emit CurrentPageTitleChanged(added->title());
}

void TaskPaneWidget::SetCurrentPage(int index) {
  if (OffThread(this)) {
    QMetaObject::invokeMethod(this, [this, index] { SetCurrentPage(index); }, Qt::QueuedConnection);
    return;
  }
  if (index < 0 || index >= m_pages.size()) return;
  m_current = index;
  emit CurrentPageChanged(index);
  emit CurrentPageChanged(m_pages.at(index)->getContainer() ? m_pages.at(index)->getContainer()->objectName()
                                                            : QString());
}

void TaskPaneWidget::SetCurrentPage(const QString& name) {
  if (OffThread(this)) {
    QMetaObject::invokeMethod(this, [this, name] { SetCurrentPage(name); }, Qt::QueuedConnection);
    return;
  }
  for (int i = 0; i < m_pages.size(); ++i)
    if (m_pages.at(i)->getContainer() && m_pages.at(i)->getContainer()->objectName() == name) {
      SetCurrentPage(i);
      return;
    }
}

void TaskPaneWidget::AddPage(QWidget* widget, int index) {
  if (OffThread(this)) {
    // A page gone before the call arrives is not added; no page at all makes an empty one.
    QPointer<QWidget> guarded(widget);
    const bool given = widget != nullptr;
    QMetaObject::invokeMethod(this, [this, guarded, given, index] {
      if (!given || guarded) AddPage(guarded, index);
    }, Qt::QueuedConnection);
    return;
  }
  newPage(index, widget, QString(), QString(), QString());
}

void TaskPaneWidget::RemovePage(int index) {
  if (index < 0 || index >= m_pages.size()) return;
  TaskPanePage* removed = m_pages.takeAt(index);
  if (removed->getHeader()) m_layout->removeWidget(removed->getHeader());
  if (removed->getContainer()) m_layout->removeWidget(removed->getContainer());
  removed->setParent(nullptr);
  // The header's parent is the pane, so it has to be deleted by hand; its connections to the other
  // pages go with it.
  if (TaskPaneHeader* header = removed->getHeader()) {
    header->setParent(nullptr);
    delete header;
  }
  delete removed;
}

void TaskPaneWidget::setCurrentPage(TaskPanePage* which) {
  const int index = static_cast<int>(m_pages.indexOf(which));
  if (index >= 0) SetCurrentPage(index);
}

// Switching this off brings the buttons back but leaves the pages open.
void TaskPaneWidget::setAlwaysExpanded(bool value) {
  m_alwaysExpanded = value;
  for (TaskPanePage* each : m_pages) {
    if (value) each->expand();
    if (TaskPaneHeader* header = each->getHeader()) {
      header->getButton()->setVisible(!value);
      header->getButtonLabel()->setVisible(!value);
    }
  }
}

QString TaskPaneWidget::currentPageTitle() const {
  TaskPanePage* current = m_current >= 0 && m_current < m_pages.size() ? m_pages.at(m_current) : nullptr;
  return current ? current->title() : QString();
}

void TaskPaneWidget::setCurrentPageTitle(const QString& text) {
  TaskPanePage* current = m_current >= 0 && m_current < m_pages.size() ? m_pages.at(m_current) : nullptr;
  if (current && current->getHeader()) current->setTitle(text);
}

QPixmap TaskPaneWidget::currentPageIcon() const {
  TaskPanePage* current = m_current >= 0 && m_current < m_pages.size() ? m_pages.at(m_current) : nullptr;
  if (!current || !current->getHeader() || !current->getHeader()->icon()) return QPixmap();
  return *current->getHeader()->icon();
}

void TaskPaneWidget::setCurrentPageIcon(const QPixmap& pixmap) {
  TaskPanePage* current = m_current >= 0 && m_current < m_pages.size() ? m_pages.at(m_current) : nullptr;
  if (!current || !current->getHeader()) return;
  current->getHeader()->setIcon(pixmap);
  current->setProperty("pageHeaderIcon", pixmap);
  emit pageIconChanged(m_current);
}

void TaskPaneWidget::pageTitleChanged(TaskPanePage* which) {
  if (which) emit CurrentPageTitleChanged(which->title());
}
