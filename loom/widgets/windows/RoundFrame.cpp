/*
 * Draws a rounded border with four line widgets laid over the frame's edges, and cuts direct
 * children to the rounded inside with widget masks. Outside designer mode an event filter,
 * installed on the frame and on children as they are added, drives both. A resize of the frame
 * drops the cached mask and lays out the lines; a child's move or resize copies that child's part
 * from the mask, which is built again first if it was dropped. The lines hand their painting back
 * to the frame, which holds colour, width and radius.
 */
#include "loom/widgets/windows/RoundFrame.h"

#include <cmath>

#include <QBitmap>
#include <QChildEvent>
#include <QPainter>

#include "loom/widgets/registry/DesignerMode.h"
#include "loom/widgets/registry/WidgetCreator.h"

namespace {
WidgetCreator<RoundFrame> s_creator("RoundFrame");

// Arcs as straight segments every 10 degrees, angles counter-clockwise with y downward.
void DrawArc(QPainter& painter, double cx, double cy, double radius, int from, int to) {
  constexpr double kDegree = 0.0174532925;
  QPointF previous(cx + radius * std::cos(from * kDegree), cy - radius * std::sin(from * kDegree));
  // The arc reaches its end angle only if the span is a multiple of 10: 90 to 180 gives nine
  // segments, the last ending on 180.
  for (int t = from + 10; t <= to; t += 10) {
    QPointF next(cx + radius * std::cos(t * kDegree), cy - radius * std::sin(t * kDegree));
    painter.drawLine(previous, next);
    previous = next;
  }
}
}  // namespace

// The frame is also the parent and deletes the line, so a raw back pointer is enough. The lines
// lie above the content, so mouse events have to pass through them.
class RoundFrameLine : public QWidget {
 public:
  explicit RoundFrameLine(RoundFrame* frame) : QWidget(frame), m_frame(frame) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    m_frame->PaintLine(this);
    QWidget::paintEvent(event);
  }

 private:
  RoundFrame* m_frame;
};

RoundFrame::RoundFrame(QWidget* parent) : QWidget(parent), m_designerMode(IsDesignerMode()) {
  // In the designer neither lines nor filter exist: children stay unmasked and the line pointers
  // stay null, hence the tests before each use.
  if (m_designerMode) return;
  m_left = new RoundFrameLine(this);
  m_top = new RoundFrameLine(this);
  m_right = new RoundFrameLine(this);
  m_bottom = new RoundFrameLine(this);
  m_lines = {m_left, m_top, m_right, m_bottom};
  // Installed after the lines are made, so their ChildAdded events are not seen and they get no
  // filter themselves.
  installEventFilter(this);
}

RoundFrame::~RoundFrame() = default;

bool RoundFrame::eventFilter(QObject* watched, QEvent* event) {
  if (!m_designerMode) {
    switch (event->type()) {
      case QEvent::Move:
        if (watched != this) MaskChild(watched);
        break;
      case QEvent::Resize:
        if (watched != this) {
          MaskChild(watched);
        } else {
          m_mask = QPixmap();
          LayoutLines();
        }
        break;
      case QEvent::ChildAdded:
      case QEvent::ChildRemoved:
        if (watched == this) {
          auto* childEvent = static_cast<QChildEvent*>(event);
          if (QObject* child = childEvent->child()) {
            if (event->type() == QEvent::ChildAdded)
              child->installEventFilter(this);
            else
              child->removeEventFilter(this);
          }
          // The border stays above the content.
          for (QWidget* line : std::as_const(m_lines))
            if (line) line->raise();
        }
        break;
      default:
        break;
    }
  }
  return QObject::eventFilter(watched, event);
}

void RoundFrame::MaskChild(QObject* object) {
  if (!object->isWidgetType()) return;
  auto* child = static_cast<QWidget*>(object);
  // A child can have gone to another parent meanwhile. The lines are left out because they paint
  // in the very corners that the mask hides.
  if (child->parentWidget() != this || m_lines.contains(child)) return;
  const QPixmap& mask = MaskPixmap();
  const QImage part = mask.copy(child->x(), child->y(), child->width(), child->height()).toImage();
  child->setMask(QBitmap::fromImage(part, Qt::ThresholdDither | Qt::MonoOnly));
}

void RoundFrame::LayoutLines() {
  const int a = m_borderWidth + m_borderRadius;
  if (m_left) {
    m_left->setFixedSize(a, height());
    m_left->move(0, 0);
  }
  if (m_top) {
    m_top->setFixedSize(qMax(0, width() - 2 * a), a);
    m_top->move(a, 0);
  }
  if (m_right) {
    m_right->setFixedSize(a, height());
    m_right->move(width() - a, 0);
  }
  if (m_bottom) {
    m_bottom->setFixedSize(qMax(0, width() - 2 * a), a);
    m_bottom->move(a, height() - a);
  }
  for (QWidget* line : std::as_const(m_lines))
    if (line) line->raise();
}

const QPixmap& RoundFrame::MaskPixmap() {
  if (!m_mask.isNull()) return m_mask;
  // One pixel smaller each way, so that the far edges of the outline fall on the last column and
  // row: 99 by 49 for a frame of 100 by 50.
  const QRect r = rect().adjusted(0, 0, -1, -1);
  const int radius = m_borderRadius;
  m_outline = QPainterPath();
  m_outline.addRoundedRect(r, radius, radius, Qt::AbsoluteSize);

  // Full-colour pixmaps (color1 black = visible, color0 white = hidden), so that the
  // hidden pixels of the corner are copied too; the child masks are made from them.
  QPixmap mask(size());
  mask.fill(Qt::color1);
  QPixmap corner(radius + 1, radius + 1);
  corner.fill(Qt::color0);
  {
    QPainter painter(&corner);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(0, 0, radius + 1, radius + 1);
    painter.setBrush(QBrush(Qt::color1, Qt::SolidPattern));
    painter.setPen(QPen(QBrush(Qt::color0), m_borderWidth, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawPath(m_outline);
  }
  {
    QPainter painter(&mask);
    painter.drawPixmap(0, 0, corner);
    // Each step moves the origin to the next corner and turns by 90 degrees, so the one top-left
    // picture serves top right, bottom right and bottom left in that order.
    painter.translate(r.width() + 1, 0);
    painter.rotate(90);
    painter.drawPixmap(0, 0, corner);
    painter.translate(r.height() + 1, 0);
    painter.rotate(90);
    painter.drawPixmap(0, 0, corner);
    painter.translate(r.width() + 1, 0);
    painter.rotate(90);
    painter.drawPixmap(0, 0, corner);
    painter.resetTransform();
    painter.setPen(Qt::color0);
    painter.drawLine(radius, 0, r.width() - radius, 0);
    painter.drawLine(0, radius, 0, r.height() - radius);
    painter.drawLine(radius, r.height(), r.width() - radius, r.height());
    painter.drawLine(r.width(), radius, r.width(), r.height() - radius);
  }
  m_mask = mask;
  return m_mask;
}

void RoundFrame::PaintLine(RoundFrameLine* line) {
  QPainter painter(line);
  painter.fillRect(line->rect(), QColor(255, 255, 255, 0));
  painter.setPen(QPen(QBrush(m_borderColor), m_borderWidth, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
  const int a = m_borderRadius + m_borderWidth;
  const int h = line->height();
  const int wd = line->width();
  if (line == m_left) {
    painter.drawLine(0, a + 1, 0, h - a - 2);
    DrawArc(painter, a, a, a, 90, 180);
    DrawArc(painter, a, h - a - 1, a, 180, 270);
  } else if (line == m_top) {
    painter.drawLine(0, 0, wd - 1, 0);
  } else if (line == m_right) {
    painter.drawLine(wd - 1, a + 1, wd - 1, h - a - 2);
    // The centre lies one pixel left of the strip, so the arc's rightmost point is a - 1, the same
    // column as the straight edge.
    DrawArc(painter, -1, a, a, 0, 90);
    DrawArc(painter, -1, h - a - 1, a, 270, 360);
  } else if (line == m_bottom) {
    painter.drawLine(0, h - 1, wd - 1, h - 1);
  }
}
