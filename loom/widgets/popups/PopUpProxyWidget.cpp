/*
 * Shows a content widget as a pop-up beside a target and keeps it there. Show and ShowEx first
 * bring the call to the proxy's thread, then build the pop-up if there is none, size it, give it
 * the target, place it and show it. The pop-up filters events of the target and of its parents
 * below the window, so a move of one of them ends in MoveWithTarget. Accept and Reject hide the
 * pop-up and then report through signals.
 */
#include "loom/widgets/popups/PopUpProxyWidget.h"

#include <QEvent>
#include <QThread>
#include <QVBoxLayout>

#include "loom/widgets/registry/DesignerMode.h"
#include "loom/widgets/registry/WidgetCreator.h"

namespace {
WidgetCreator<PopUpProxyWidget> s_creator("PopUpProxyWidget");
}

// ---- TargetWatcher ----------------------------------------------------------------------------

bool TargetWatcher::eventFilter(QObject*, QEvent* event) {
  if (event->type() == QEvent::Move) emit TargetMoved();
  return false;
}

// ---- PopUpWidget ------------------------------------------------------------------------------

PopUpWidget::PopUpWidget(QWidget* parent, QWidget* content, bool balloon, CommonTypes::PopUpPosition position,
                         int left, int top, int right, int bottom)
    : ShapedWidget(parent), m_balloon(balloon), m_position(position) {
  auto* layout = new QVBoxLayout(this);
  layout->setObjectName(QStringLiteral("__popUpWidgetInstanceLayout"));
  const int s = GetShadowWidth();
  // The argument names where the pop-up sits, so the opposite edge is asked for: a pop-up to the
  // right of its target has its tip on the left. With s = 6 and left = 8, a balloon placed Right
  // gets a left margin of 8 + 12 = 20, while one placed Left gets 8 + 6 = 14.
  layout->setContentsMargins(left + GetSideMargin(CommonTypes::Right), top + GetSideMargin(CommonTypes::Below),
                             right + GetSideMargin(CommonTypes::Left),
                             bottom + (m_balloon && m_position == CommonTypes::Above ? 2 * s : s));
  if (content) {
    content->setParent(this);
    layout->addWidget(content);
    // Changing the parent hides a widget, so it has to be shown again to appear with the pop-up.
    content->show();
  } else {
    qCritical("Pop up content widget is null!");
  }
}

PopUpWidget::~PopUpWidget() {
  if (m_watcher) disconnect(m_watcher, nullptr, this, nullptr);
  RemoveTargetFilters();
}

int PopUpWidget::GetSideMargin(CommonTypes::PopUpPosition position) {
  const int s = GetShadowWidth();
  return m_balloon && position == m_position ? 2 * s : s;
}

QPainterPath PopUpWidget::GetBodyPath() {
  const int s = GetShadowWidth();
  // For a 200 by 100 shape and s = 6 this leaves 188 by 88; a balloon placed Above then loses 6
  // more at the bottom, leaving 82 in height and room for the tip.
  QRect body = m_shaper->GetShapeRect().adjusted(s, s, -s, -s);
  if (m_balloon) {
    switch (m_position) {
      case CommonTypes::Above: body.adjust(0, 0, 0, -s); break;
      case CommonTypes::Below: body.adjust(0, s, 0, 0); break;
      case CommonTypes::Left: body.adjust(0, 0, -s, 0); break;
      case CommonTypes::Right: body.adjust(s, 0, 0, 0); break;
    }
  }
  QPainterPath path;
  path.addRoundedRect(QRectF(body), 8, 8, Qt::AbsoluteSize);
  return path;
}

QPainterPath PopUpWidget::GetBalloonTipPath() {
  const QRect shape = m_shaper->GetShapeRect();
  const int w = shape.width(), h = shape.height(), s = GetShadowWidth();
  QPoint tip;
  qreal start = 0, sweep = 0;
  QPainterPath path;
  switch (m_position) {
    // Qt counts arc angles anticlockwise from three o'clock, so 67.5 plus half of 45 centres the
    // wedge on 90, straight up from the tip into the body. In a 200 by 100 shape with s = 6 the
    // tip is at (100, 94) and the body ends at 88, so 6 pixels stick out.
    case CommonTypes::Above: tip = QPoint(w / 2, h - s); start = 67.5; sweep = 45; break;
    case CommonTypes::Below: tip = QPoint(w / 2, s); start = 247.5; sweep = 45; break;
    case CommonTypes::Left: tip = QPoint(w - s, h / 2); start = 135; sweep = 90; break;
    case CommonTypes::Right: tip = QPoint(s, h / 2); start = 315; sweep = 90; break;
    default:
      qCritical("%s", qPrintable(QStringLiteral("Unknown balloon position:") + QString::number(int(m_position))));
      path.closeSubpath();
      return path;
  }
  QRectF around(0, 0, w / 2, h / 2);
  around.moveCenter(QPointF(tip));
  path.moveTo(QPointF(tip));
  path.arcTo(around, start, sweep);
  path.closeSubpath();
  return path;
}

void PopUpWidget::CreateShape() {
  ShapedWidget::CreateShape();
  if (!m_shaper) return;
  QPainterPath shape = GetBodyPath();
  if (m_balloon) shape = shape.united(GetBalloonTipPath());
  m_shaper->AddShapePath(shape, 0);
  update();
}

QPoint PopUpWidget::GetPositionForTarget(QWidget* target) {
  QWidget* window = parentWidget() ? parentWidget()->window() : this->window();
  const int pw = width(), ph = height();
  auto centred = [&] {
    return QPoint(AlignCentered(window->width(), pw, 0), AlignCentered(window->height(), ph, 0));
  };
  if (!target || !target->parentWidget()) return centred();
  const QPoint t = target->mapTo(window, QPoint(0, 0));
  const int tw = target->width(), th = target->height();
  switch (m_position) {
    case CommonTypes::Above: return {AlignCentered(tw, pw, t.x()), AlignBefore(ph, t.y())};
    case CommonTypes::Below: return {AlignCentered(tw, pw, t.x()), AlignAfter(th, t.y())};
    case CommonTypes::Left: return {AlignBefore(pw, t.x()), AlignCentered(th, ph, t.y())};
    case CommonTypes::Right: return {AlignAfter(tw, t.x()), AlignCentered(th, ph, t.y())};
  }
  qCritical("%s", qPrintable(QStringLiteral("Unknown pop up position:") + QString::number(int(m_position))));
  return centred();
}

QPoint PopUpWidget::GetShowEffectOrigin() { return GetPositionForTarget(m_target); }

void PopUpWidget::SetTarget(QWidget* target) {
  // A target destroyed meanwhile reads as null here while its former parents are still in m_chain;
  // a null target then has to go on, so that their filters are removed.
  if (target == m_target && (target || m_chain.isEmpty())) return;
  if (!m_watcher) {
    m_watcher = new TargetWatcher(this);
    connect(m_watcher, &TargetWatcher::TargetMoved, this, &PopUpWidget::MoveWithTarget);
  }
  // Has to come before InstallTargetFilters, which clears the list without removing any filter.
  RemoveTargetFilters();
  m_target = target;
  InstallTargetFilters();
}

void PopUpWidget::InstallTargetFilters() {
  m_chain.clear();
  if (!m_target || !m_watcher) return;
  QWidget* window = parentWidget() ? parentWidget()->window() : this->window();
  // A widget gets a Move event only when it moves within its parent, so each level below the
  // window needs the filter.
  for (QWidget* w = m_target; w && w != window; w = w->parentWidget()) {
    w->installEventFilter(m_watcher);
    m_chain.append(w);
  }
}

void PopUpWidget::RemoveTargetFilters() {
  if (m_watcher)
    for (const QPointer<QWidget>& w : std::as_const(m_chain))
      if (w) w->removeEventFilter(m_watcher);
  m_chain.clear();
}

void PopUpWidget::MoveWithTarget() {
  const QPoint place = GetPositionForTarget(m_target);
  if (place != pos()) move(place);
}

// ---- PopUpProxyWidget -------------------------------------------------------------------------

PopUpProxyWidget::PopUpProxyWidget(QWidget* parent) : QWidget(parent) {
  if (objectName().isEmpty()) setObjectName(QStringLiteral("PopUpProxyWidgetUi"));
  resize(418, 318);
  m_layout = new QVBoxLayout(this);
  m_layout->setObjectName(QStringLiteral("popUpTemplateLayout"));
  m_layout->setSpacing(0);
  m_layout->setContentsMargins(8, 8, 8, 8);
  // Qt shows children along with their parent unless they were hidden explicitly, so the proxy
  // hides itself here.
  if (!IsDesignerMode()) hide();
}

void PopUpProxyWidget::SetVisibleInDesigner(bool visible) {
  if (IsDesignerMode()) QWidget::setVisible(visible);
}

void PopUpProxyWidget::SetLeftMargin(int margin) {
  m_left = margin;
  SetMargins();
}
void PopUpProxyWidget::SetRightMargin(int margin) {
  m_right = margin;
  SetMargins();
}
void PopUpProxyWidget::SetTopMargin(int margin) {
  m_top = margin;
  SetMargins();
}
void PopUpProxyWidget::SetBottomMargin(int margin) {
  m_bottom = margin;
  SetMargins();
}
void PopUpProxyWidget::SetMargins() { m_layout->setContentsMargins(m_left, m_top, m_right, m_bottom); }

void PopUpProxyWidget::SetContainer(QWidget* content) {
  m_content = content;
  if (content) m_layout->addWidget(content);
}

void PopUpProxyWidget::setVisible(bool visible) {
  // At run time the proxy is a placeholder that never shows itself.
  if (!visible || IsDesignerMode()) QWidget::setVisible(visible);
}

void PopUpProxyWidget::Show() {
  if (QThread::currentThread() != thread()) {
    QMetaObject::invokeMethod(this, &PopUpProxyWidget::Show, Qt::QueuedConnection);
    return;
  }
  PrivateShow(m_target);
}

void PopUpProxyWidget::ShowEx(QString target) {
  if (QThread::currentThread() != thread()) {
    // The name is captured by value because the lambda runs after this call has returned.
    QMetaObject::invokeMethod(this, [this, target] { ShowEx(target); }, Qt::QueuedConnection);
    return;
  }
  PrivateShow(target);
}

void PopUpProxyWidget::Accept() { Finish(true); }
void PopUpProxyWidget::Reject() { Finish(false); }

void PopUpProxyWidget::Finish(bool accepted) {
  // Hidden, not deleted, so the next show can reuse it; the signals below go out with the pop-up
  // already hidden.
  if (m_popUp) m_popUp->hide();
  if (accepted)
    emit Accepted();
  else
    emit Rejected();
  emit Finished();
}

void PopUpProxyWidget::CreateShapedWidget() {
  if (m_popUp) return;
  if (m_content) m_layout->removeWidget(m_content);
  m_popUp = new PopUpWidget(window(), m_content, m_balloon, m_position, m_left, m_top, m_right, m_bottom);
}

QWidget* PopUpProxyWidget::GetTarget(const QString& name) const {
  if (name.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0) return nullptr;
  if (!name.isEmpty()) return window()->findChild<QWidget*>(name);
  // An empty name means the object whose signal called the slot, such as a clicked button; it is
  // known only while that slot runs, and a sender that is no widget gives null.
  return qobject_cast<QWidget*>(sender());
}

void PopUpProxyWidget::PrivateShow(const QString& target) {
  CreateShapedWidget();
  // Placement reads the pop-up's width and height, and MoveWithTarget reads the stored target, so
  // size, target and move must keep this order.
  m_popUp->adjustSize();
  m_popUp->SetTarget(GetTarget(target));
  m_popUp->MoveWithTarget();
  m_popUp->raise();
  m_popUp->show();
  focusNextChild();
  emit Shown();
}
