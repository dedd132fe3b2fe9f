#include "loom/widgets/pages/StackWidget.h"

#include <QChildEvent>
#include <QDebug>
#include <QGraphicsEffect>
#include <QImage>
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

void FaderWidget::SetSnapshot(const QPixmap& snapshot) {
  if (snapshot.cacheKey() == m_snapshot.cacheKey()) return;
  m_snapshot = snapshot;
  m_snapshotOpaque.reset();
  UpdateOpaqueMark();
  update();
}

void FaderWidget::SetOpacity(int opacity) {
  if (opacity == m_opacity) return;
  m_opacity = opacity;
  UpdateOpaqueMark();
  update();
}

// A change during a running fade keeps the time line where it is.
void FaderWidget::Start() {
  if (m_timeLine->state() != QTimeLine::Running) m_timeLine->start();
}

void FaderWidget::slotUpdateOpacity(int frame) {
  m_opacity = frame;
  UpdateOpaqueMark();
  repaint();
}

void FaderWidget::slotAnimationFinished() { hide(); }

bool FaderWidget::ShowsOnlySnapshot() {
  if (!isVisible() || m_opacity != 255 || m_snapshot.isNull() || m_snapshot.size() != size()) return false;
  if (!NothingPaintedAbove() || !SnapshotIsOpaque()) return false;
  UpdateOpaqueMark();
  return true;
}

// Whether every pixel of the snapshot is opaque; a picture with see-through pixels
// lets the page beneath show.
bool FaderWidget::SnapshotIsOpaque() {
  if (!m_snapshotOpaque) {
    const QImage image = m_snapshot.toImage();
    bool opaque = !image.isNull();
    if (opaque && image.hasAlphaChannel()) {
      if (image.format() == QImage::Format_ARGB32_Premultiplied || image.format() == QImage::Format_ARGB32) {
        for (int y = 0; opaque && y < image.height(); ++y) {
          const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
          quint32 all = 0xff000000u;
          for (int x = 0; x < image.width(); ++x) all &= line[x];
          opaque = all >= 0xff000000u;
        }
      } else {
        opaque = false;  // a rarer alpha format: not worth reading, treat as see-through
      }
    }
    m_snapshotOpaque = opaque;
  }
  return *m_snapshotOpaque;
}

// Whether the window paints nothing over the fader, clips none of it and bends none of it
// through an effect: then what the fader paints is what the window shows there.
bool FaderWidget::NothingPaintedAbove() const {
  QRect area = rect();
  for (const QWidget* w = this;; w = w->parentWidget()) {
    if (w->graphicsEffect()) return false;
    const QRegion mask = w->mask();
    if (!mask.isEmpty() && !QRegion(area).subtracted(mask).isEmpty()) return false;
    if (w->isWindow()) return true;
    const QWidget* parent = w->parentWidget();
    area.translate(w->pos());
    if (!parent->rect().contains(area)) return false;
    const QObjectList& siblings = parent->children();
    for (qsizetype i = siblings.indexOf(const_cast<QWidget*>(w)) + 1; i < siblings.size(); ++i) {
      const QObject* object = siblings.at(i);
      if (!object->isWidgetType()) continue;
      const auto* sibling = static_cast<const QWidget*>(object);
      if (sibling->isWindow() || sibling->isHidden() || !sibling->geometry().intersects(area)) continue;
      // A masked sibling (a window's shadow band) paints only inside its mask.
      const QRegion siblingMask = sibling->mask();
      if (siblingMask.isEmpty() || siblingMask.translated(sibling->pos()).intersects(area)) return false;
    }
  }
}

// While the fader covers the page with opaque pixels, Qt can skip painting the page beneath.
void FaderWidget::UpdateOpaqueMark() {
  const bool covers = m_opacity == 255 && m_snapshotOpaque.value_or(false);
  if (testAttribute(Qt::WA_OpaquePaintEvent) != covers) setAttribute(Qt::WA_OpaquePaintEvent, covers);
}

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
  ListenToWindow();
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
int StackWidget::IndexOfPage(const QString& name) const {
  for (int i = 0; i < m_layout->count(); ++i)
    if (m_layout->widget(i)->objectName() == name) return i;
  return -1;
}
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
  if (const int index = IndexOfPage(name); index >= 0) {
    setCurrentIndex(index);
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

// The picture of the contents area as the window shows it now.
QPixmap StackWidget::PictureOfContents() {
  const QRect area = contentsRect();
  // Changes made while a fade is still at full opacity: the window shows the last
  // picture there, unchanged, so it is kept rather than painted again.
  if (m_fader->geometry() == area && m_fader->ShowsOnlySnapshot()) return m_fader->Snapshot();
  QPixmap snapshot(area.size());
  snapshot.fill(Qt::transparent);
  QWidget* top = window();
  const QPoint origin = top == this ? area.topLeft() : mapTo(top, area.topLeft());
  top->render(&snapshot, QPoint(0, 0), QRegion(QRect(origin, area.size())), QWidget::DrawChildren);
  return snapshot;
}

void StackWidget::setCurrentIndex(int index) {
  // A stack that is not on screen has no old content to fade from: a picture of it
  // would be of a window not laid out yet, stretched over the page once it shows.
  const bool fade = !m_firstChange && isVisible();
  QPixmap snapshot;
  if (fade) snapshot = PictureOfContents();
  m_layout->setCurrentIndex(index);
  m_firstChange = false;
  if (!fade) return;
  // The new picture at full opacity reaches the screen in the same paint as the new
  // page; painting the fader at once would only show the picture before it again.
  m_fader->SetOpacity(255);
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

// Frameless windows report when they become visible; then the page's named widget gets
// the focus. A stack is often made before it is placed in its window (a form loader
// makes it inside a page, or with no parent at all), so the window it listens to is
// found again whenever the stack moves or shows; windows without that report are left
// alone.
void StackWidget::ListenToWindow() {
  QWidget* top = window();
  if (top == m_listenedWindow) return;
  if (m_visibilityConnection) disconnect(m_visibilityConnection);
  m_visibilityConnection = {};
  m_listenedWindow = top;
  if (top && top != this && top->metaObject()->indexOfSignal("VisibilityUpdated(bool)") >= 0)
    m_visibilityConnection = connect(top, SIGNAL(VisibilityUpdated(bool)), this, SLOT(SetFocusForPage(bool)));
}

bool StackWidget::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) ListenToWindow();
  return QFrame::event(event);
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
    qDebug().noquote() << "Setting focus to " << target->objectName();
    target->setFocus(Qt::OtherFocusReason);
  } else {
    qDebug().noquote() << "Cannot find the " << name << " to focus in " << page->objectName();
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
