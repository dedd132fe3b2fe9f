#include "loom/widgets/pages/StackWidget.h"

#include <QChildEvent>
#include <QDebug>
#include <QPainter>
#include <QStackedLayout>
#include <QThread>
#include <QTimeLine>

#include "loom/widgets/registry/WidgetCreator.h"

namespace {
WidgetCreator<StackWidget> s_stackCreator("StackWidget");
WidgetCreator<TabWidget> s_tabCreator("TabWidget");

bool OffThread(const QObject* object) { return QThread::currentThread() != object->thread(); }
}  // namespace

// ---- fader ------------------------------------------------------------------------------------

FaderWidget::FaderWidget(QWidget* stack) : QWidget(stack), m_timeLine(new QTimeLine(300, this)) {
  m_timeLine->setFrameRange(255, 0);
  connect(m_timeLine, &QTimeLine::frameChanged, this, &FaderWidget::slotUpdateOpacity);
  connect(m_timeLine, &QTimeLine::finished, this, &FaderWidget::slotAnimationFinished);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setObjectName(QStringLiteral("__fader_widget__"));
  hide();
}

FaderWidget::~FaderWidget() {
  if (m_timeLine->state() == QTimeLine::Running) m_timeLine->stop();
}

void FaderWidget::SetSnapshot(const QPixmap& snapshot) { m_snapshot = snapshot; }

// A change during a running fade keeps the time line where it is.
void FaderWidget::Start() {
  if (m_timeLine->state() != QTimeLine::Running) m_timeLine->start();
}

void FaderWidget::slotUpdateOpacity(int frame) {
  m_opacity = frame;
  repaint();
}

void FaderWidget::slotAnimationFinished() { hide(); }

void FaderWidget::paintEvent(QPaintEvent*) {
  if (m_opacity <= 0) return;
  QPainter painter(this);
  painter.setOpacity(m_opacity / 255.0);
  painter.drawPixmap(rect(), m_snapshot);
}

bool FaderWidget::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize && watched == parentWidget())
    setGeometry(parentWidget()->contentsRect());
  return false;
}

// ---- stack ------------------------------------------------------------------------------------

StackWidget::StackWidget(QWidget* parent) : QFrame(parent), m_layout(new QStackedLayout(this)) {
  connect(m_layout, &QStackedLayout::widgetRemoved, this, &StackWidget::widgetRemoved);
  connect(m_layout, &QStackedLayout::currentChanged, this, &StackWidget::currentChanged);
  m_fader = new FaderWidget(this);
  installEventFilter(m_fader);
  connect(this, &StackWidget::currentChanged, this, &StackWidget::slotCurrentIndexChanged);
  // Frameless windows report when they become visible; then the page's named widget gets the focus.
  connect(window(), SIGNAL(VisibilityUpdated(bool)), this, SLOT(SetFocusForPage(bool)));
}

StackWidget::~StackWidget() { removeEventFilter(m_fader); }

int StackWidget::addWidget(QWidget* widget) { return insertWidget(-1, widget); }

int StackWidget::insertWidget(int index, QWidget* widget) {
  // The layout re-parents the widget before it holds it; that child event must not add it twice.
  const bool wasAdding = m_adding;
  m_adding = true;
  const int at = m_layout->insertWidget(index, widget);
  m_adding = wasAdding;
  return at;
}
void StackWidget::removeWidget(QWidget* widget) { m_layout->removeWidget(widget); }
QWidget* StackWidget::currentWidget() const { return m_layout->currentWidget(); }
int StackWidget::currentIndex() const { return m_layout->currentIndex(); }
int StackWidget::indexOf(QWidget* widget) const { return m_layout->indexOf(widget); }
QWidget* StackWidget::widget(int index) const { return m_layout->widget(index); }
int StackWidget::count() const { return m_layout->count(); }

int StackWidget::GetPageCount() const { return m_layout->count(); }
int StackWidget::GetCurrentPage() const { return m_layout->currentIndex(); }

QWidget* StackWidget::GetPage(int index) {
  return index < 0 ? m_layout->currentWidget() : m_layout->widget(index);
}

void StackWidget::SetCurrentPage(int index) {
  if (OffThread(this)) {
    QMetaObject::invokeMethod(this, [this, index] { SetCurrentPage(index); }, Qt::QueuedConnection);
    return;
  }
  setCurrentIndex(index);
}

void StackWidget::SetCurrentPage(const QString& name) {
  if (OffThread(this)) {
    QMetaObject::invokeMethod(this, [this, name] { SetCurrentPage(name); }, Qt::QueuedConnection);
    return;
  }
  for (int i = 0; i < m_layout->count(); ++i)
    if (m_layout->widget(i)->objectName() == name) {
      setCurrentIndex(i);
      return;
    }
  qWarning() << "StackWidget: Couldn't find page" << name << "in the stack !";
}

void StackWidget::AddPage(QWidget* page, int index) {
  if (OffThread(this)) {
    QPointer<QWidget> guarded(page);
    QMetaObject::invokeMethod(this, [this, guarded, index] { if (guarded) AddPage(guarded, index); },
                              Qt::QueuedConnection);
    return;
  }
  insertWidget(index, page);
}

void StackWidget::RemovePage(int index) {
  if (QWidget* page = m_layout->widget(index)) m_layout->removeWidget(page);
}

void StackWidget::setCurrentIndex(int index) {
  QPixmap snapshot;
  if (!m_firstChange) {
    const QRect area = contentsRect();
    snapshot = QPixmap(area.size());
    snapshot.fill(Qt::transparent);
    QWidget* top = window();
    const QPoint origin = top == this ? area.topLeft() : mapTo(top, area.topLeft());
    top->render(&snapshot, QPoint(0, 0), QRegion(QRect(origin, area.size())), QWidget::DrawChildren);
  }
  m_layout->setCurrentIndex(index);
  if (m_firstChange) {
    m_firstChange = false;
    return;
  }
  m_fader->SetOpacity(255);
  m_fader->repaint();
  m_fader->SetSnapshot(snapshot);
  m_fader->Start();
  m_fader->show();
  m_fader->raise();
}

void StackWidget::setCurrentWidget(QWidget* widget) {
  const int index = m_layout->indexOf(widget);
  if (index < 0) {
    qWarning("StackedWidget::setCurrentWidget: widget %p not contained in stack", static_cast<void*>(widget));
    return;
  }
  setCurrentIndex(index);
}

void StackWidget::slotCurrentIndexChanged(int index) {
  emit CurrentPageChanged(index);
  if (QWidget* page = m_layout->widget(index)) {
    emit CurrentPageChanged(page->objectName());
    emit CurrentPageTitleChanged(page->windowTitle());
  }
}

void StackWidget::childEvent(QChildEvent* event) {
  if (event->type() == QEvent::ChildAdded && event->child()->isWidgetType() && m_fader &&
      event->child() != m_fader && !m_adding) {
    auto* child = static_cast<QWidget*>(event->child());
    if (m_layout->indexOf(child) < 0) m_layout->addWidget(child);
  }
  QObject::childEvent(event);
}

void StackWidget::SetFocusForPage(bool visible) {
  QWidget* page = currentWidget();
  if (!visible || !page) return;
  const QString name = page->property("firstTabWidgetName").toString().trimmed();
  if (name.isEmpty()) return;
  if (auto* target = page->findChild<QWidget*>(name)) {
    qDebug() << "Setting focus to " << target->objectName();
    target->setFocus(Qt::OtherFocusReason);
  } else {
    qDebug() << "Cannot find the " << name << " to focus in " << page->objectName();
  }
}

// ---- tab widget -------------------------------------------------------------------------------

TabWidget::TabWidget(QWidget* parent) : QTabWidget(parent) {}

void TabWidget::setTitleList(const QStringList& titles) {
  if (titles == m_titles) return;
  m_titles = titles;
  UpdateTabTitles();
}

void TabWidget::UpdateTabTitles() {
  for (int i = 0; i < m_titles.size(); ++i) setTabText(i, m_titles.at(i));
}
