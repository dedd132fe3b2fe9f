#include "loom/widgets/windows/Shapers.h"

#include <QBitmap>
#include <QCoreApplication>
#include <QLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QVariant>

// ---- AbstractShaper ---------------------------------------------------------------------------

AbstractShaper::AbstractShaper(QWidget* widget) : QObject(widget), m_widget(widget) {}

void AbstractShaper::AddShapePath(const QPainterPath& path, int mode) { m_entries.append({path, mode}); }

void AbstractShaper::SetWidgetPath(const QPainterPath& path, QWidget* widget) { m_widgetPaths.insert(widget, path); }

QPainterPath AbstractShaper::GetWidgetPath(QWidget* widget) { return m_widgetPaths.value(widget); }

QPainterPath AbstractShaper::GetShape() {
  if (m_shapeComputed) return m_shape;
  QPainterPath shape;
  if (m_entries.isEmpty()) {
    shape.addRect(m_widget->rect());
  } else {
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
      if (m_entries[i].mode != 0) continue;
      QPainterPath part = m_entries[i].path;
      for (qsizetype j = i + 1; j < m_entries.size(); ++j) part = part.subtracted(m_entries[j].path);
      shape = shape.united(part);
    }
  }
  m_shape = shape;
  m_shapeComputed = true;
  return m_shape;
}

void AbstractShaper::ResetShape() {
  m_rendered = false;
  m_shapeComputed = false;
  m_shape = QPainterPath();
  m_entries.clear();
  m_widgetPaths.clear();
}

void AbstractShaper::ReserveShadowMargins(bool) {}

// ---- PlainShaper ------------------------------------------------------------------------------

void PlainShaper::Render() {
  if (m_rendered) return;
  m_rendered = true;
  QBitmap mask(m_widget->size());
  mask.fill(Qt::color0);
  {
    QPainter painter(&mask);
    painter.fillPath(GetShape(), Qt::color1);
  }
  // An empty shape gives an empty region, which leaves the widget unmasked.
  m_widget->setMask(mask);
}

// ---- DesignerShadowShaper ---------------------------------------------------------------------

void DesignerShadowShaper::Render() {
  if (m_rendered) return;
  m_rendered = true;
  QPainterPath whole;
  whole.addRect(m_widget->rect());
  m_area = whole.subtracted(GetShape());
}

void DesignerShadowShaper::Paint() {
  Render();
  QPainter painter(m_widget);
  painter.setClipPath(m_area);
  painter.fillRect(m_widget->rect(), Qt::white);
  painter.setPen(QPen(QBrush(Qt::black, Qt::Dense3Pattern), 2 * m_width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
  painter.setBrush(Qt::transparent);
  painter.drawPath(GetShape());
}

// ---- AbstractShadowShaper ---------------------------------------------------------------------

AbstractShadowShaper::AbstractShadowShaper(QWidget* widget, int shadowWidth)
    : AbstractShaper(widget), m_width(shadowWidth) {
  m_pen = QPen(QBrush(m_color), 2 * m_width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

AbstractShadowShaper::AbstractShadowShaper(QWidget* widget, int shadowWidth, const QColor& color,
                                           CommonTypes::ShaperStyles style, unsigned char startAlpha,
                                           unsigned char endAlpha, int borderLineWidth,
                                           const QColor& borderLineColor)
    : AbstractShaper(widget),
      m_width(shadowWidth),
      m_color(color),
      m_style(style),
      m_startAlpha(startAlpha),
      m_endAlpha(endAlpha),
      m_borderLineWidth(borderLineWidth),
      m_borderLineColor(borderLineColor) {
  m_pen = QPen(QBrush(m_color), 2 * m_width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

QPoint AbstractShadowShaper::GetContentOffset() {
  return m_widget->geometry().topLeft() - m_widget->frameGeometry().topLeft();
}

void AbstractShadowShaper::SetBorderLineWidth(int width) {
  m_borderLineWidth = width;
  m_rendered = false;
}

void AbstractShadowShaper::SetBorderLineColor(const QColor& color) {
  m_borderLineColor = color;
  m_rendered = false;
}

void AbstractShadowShaper::SetShadowStyle(const CommonTypes::ShaperStyles& style) {
  m_style = style;
  m_rendered = false;
}

void AbstractShadowShaper::SetShadowWidth(int width) {
  if (width != m_width) {
    m_width = width;
    m_pen.setWidth(2 * width);
  }
  m_rendered = false;
}

void AbstractShadowShaper::SetShadowColor(const QColor& color) {
  m_color = color;
  m_pen.setBrush(QBrush(color));
  m_rendered = false;
}

void AbstractShadowShaper::SetShadowVisible(bool visible) {
  if (visible != m_visible) m_visible = visible;
  m_rendered = false;
}

void AbstractShadowShaper::SetShadowStartAlpha(unsigned char alpha) {
  m_startAlpha = alpha;
  m_rendered = false;
}

void AbstractShadowShaper::SetShadowEndAlpha(unsigned char alpha) {
  m_endAlpha = alpha;
  m_rendered = false;
}

QPainterPath AbstractShadowShaper::GetShadowArea() {
  if (!m_areaComputed) {
    QPainterPath whole;
    whole.addRect(GetShapeRect());
    m_area = whole.subtracted(GetShape());
    m_areaComputed = true;
  }
  return m_area;
}

void AbstractShadowShaper::ResetShape() {
  AbstractShaper::ResetShape();
  m_areaComputed = false;
  m_image = QImage(m_widget->size(), QImage::Format_ARGB32_Premultiplied);
}

void AbstractShadowShaper::Render() {
  if (m_rendered) return;
  m_rendered = true;
  m_image.fill(0);
  if (!m_visible || m_image.isNull()) return;
  QPainter painter(&m_image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.setBrush(Qt::NoBrush);
  const QPainterPath shape = GetShape();
  // From the widest, faintest stroke to the narrowest, strongest one on the
  // outline; each replaces what lies below it, so alpha falls off quadratically.
  const int full = m_pen.width();
  for (int k = 0; full - 2 * k > 0; ++k) {
    const double t = double(2 + 2 * k) / full;
    const int alpha = int(t * t * (m_endAlpha - m_startAlpha)) + m_startAlpha;
    QColor color = m_color;
    color.setAlpha(alpha);
    QPen pen = m_pen;
    pen.setWidth(full - 2 * k);
    pen.setColor(color);
    painter.setPen(pen);
    painter.drawPath(shape);
  }
  if (m_style.testFlag(CommonTypes::ClearContent)) {
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.fillPath(shape, Qt::black);
  }
}

// ---- WidgetShadowShaper -----------------------------------------------------------------------

void WidgetShadowShaper::Paint() {
  Render();
  QPainter painter(m_widget);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPainterPath shape = GetShape();
  painter.setClipPath(shape);
  painter.fillRect(m_widget->rect(), m_widget->palette().brush(m_widget->palette().currentColorGroup(), QPalette::Window));
  painter.setClipping(false);
  painter.setPen(QPen(QColor(QStringLiteral("#4d4d4d")), 1, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(shape);
  painter.setClipPath(GetShadowArea());
  painter.drawImage(0, 0, m_image);
}

// ---- WindowShadowShaper -----------------------------------------------------------------------

WindowShadowShaper::WindowShadowShaper(QWidget* window, int shadowWidth, const QColor& color,
                                       CommonTypes::ShaperStyles style, unsigned char startAlpha,
                                       unsigned char endAlpha, int borderLineWidth, const QColor& borderLineColor)
    : AbstractShadowShaper(window, shadowWidth, color, style, startAlpha, endAlpha, borderLineWidth,
                           borderLineColor),
      m_overlay(new OverlayWidget(this, window)) {}

WindowShadowShaper::~WindowShadowShaper() { delete m_overlay; }

void WindowShadowShaper::ReserveShadowMargins(bool fixSize) {
  if (QLayout* layout = m_widget->layout()) {
    int w = m_widget->width();
    int h = m_widget->height();
    const int s = GetShadowWidth();
    auto intProperty = [this](const char* name) {
      const QVariant v = m_widget->property(name);
      return v.isValid() ? v.toInt() : 0;
    };
    int left = intProperty("marginLeft"), right = intProperty("marginRight");
    int top = intProperty("marginTop"), bottom = intProperty("marginBottom");
    const int statusImageX = intProperty("statusImageX");
    QMargins margins = layout->contentsMargins();
    if (margins.left() < s) {
      margins.setLeft(margins.left() + s);
      left += s;
      w += s;
    }
    if (margins.right() < s) {
      margins.setRight(margins.right() + s);
      right += s;
      w += s;
    }
    if (margins.top() < s) {
      margins.setTop(margins.top() + s);
      top += s;
      h += s;
    }
    if (margins.bottom() < s) {
      margins.setBottom(margins.bottom() + s);
      bottom += s;
      h += s;
    }
    layout->setContentsMargins(margins);
    if (fixSize) {
      m_widget->setMinimumSize(w, h);
      m_widget->setMaximumSize(w, h);
      m_widget->resize(w, h);
    }
    m_widget->setProperty("marginLeft", left);
    m_widget->setProperty("marginRight", right);
    m_widget->setProperty("marginTop", top);
    m_widget->setProperty("marginBottom", bottom);
    if (statusImageX < s) m_widget->setProperty("statusImageX", s + statusImageX);
  }
  AbstractShadowShaper::ResetShape();
  if (m_overlay) {
    m_overlay->resize(m_widget->size());
    m_overlay->raise();
  }
}

void WindowShadowShaper::Render() {
  const bool wasRendered = m_rendered;
  AbstractShadowShaper::Render();
  if (wasRendered) return;
  RenderOverlayLayers();
  if (m_overlay) m_overlay->UpdateMask();
}

void WindowShadowShaper::RenderOverlayLayers() {
  // Rendered once per shape and setting, so that a repaint only composes images.
  const QSize size = m_widget->size();
  m_borderImage = QImage(size, QImage::Format_ARGB32_Premultiplied);
  m_borderImage.fill(0);
  m_keepImage = QImage(size, QImage::Format_ARGB32_Premultiplied);
  m_keepImage.fill(Qt::white);
  if (size.isEmpty()) return;
  const QPainterPath shape = GetShape();
  if (!m_style.testFlag(CommonTypes::NoBorderLine)) {
    QPainter border(&m_borderImage);
    border.setRenderHint(QPainter::Antialiasing);
    border.setPen(QPen(QBrush(m_borderLineColor), m_borderLineWidth, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    border.drawPath(shape);
  }
  QPainter keep(&m_keepImage);
  keep.setRenderHint(QPainter::Antialiasing);
  keep.setCompositionMode(QPainter::CompositionMode_Clear);
  keep.fillPath(GetShadowArea(), Qt::black);
}

WindowShadowShaper::OverlayWidget::OverlayWidget(WindowShadowShaper* shaper, QWidget* window)
    : QWidget(window), m_shaper(shaper), m_hadTranslucentBackground(window->testAttribute(Qt::WA_TranslucentBackground)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  if (!m_hadTranslucentBackground) window->setAttribute(Qt::WA_TranslucentBackground, true);
  resize(window->size());
  show();
}

WindowShadowShaper::OverlayWidget::~OverlayWidget() {
  if (!m_hadTranslucentBackground && parentWidget())
    parentWidget()->setAttribute(Qt::WA_TranslucentBackground, false);
}

void WindowShadowShaper::OverlayWidget::UpdateMask() {
  QBitmap mask(size());
  mask.fill(Qt::color0);
  {
    QPainter painter(&mask);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::color1, 5));
    painter.drawPath(m_shaper->GetShape());
    // Children reaching out of the shape (into a cut such as the ring around a
    // main window's status picture) are cleared there too, not only along the outline.
    QPainterPath covered;
    if (QWidget* window = parentWidget())
      for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child == this) continue;
        QPainterPath area;
        area.addRect(QRectF(child->geometry()));
        covered = covered.united(area);
      }
    painter.setPen(Qt::NoPen);
    painter.fillPath(covered.intersected(m_shaper->GetShadowArea()), Qt::color1);
  }
  clearMask();
  setMask(mask);
}

void WindowShadowShaper::OverlayWidget::paintEvent(QPaintEvent* event) {
  if (!m_shaper->GetShadowArea().intersects(QRectF(event->rect()))) return;
  if (m_shaper->m_borderImage.size() != size()) m_shaper->RenderOverlayLayers();
  // The border line over what is there, everything outside the shape cleared,
  // then the shadow under what remains.
  // Rectangle by rectangle of the band that needs it, without a clip to follow.
  QPainter painter(this);
  painter.setClipping(false);
  for (const QRect& r : event->region() & mask()) {
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(r, m_shaper->m_borderImage, r);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.drawImage(r, m_shaper->m_keepImage, r);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
    painter.drawImage(r, m_shaper->m_image, r);
  }
}

// ---- ShapedWidget -----------------------------------------------------------------------------

ShapedWidget::ShapedWidget(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_shaper(new WidgetShadowShaper(this, 6)), m_timeLine(new QTimeLine(1000, this)) {
  m_timeLine->setUpdateInterval(40);
  m_timeLine->setEasingCurve(QEasingCurve::OutCurve);
}

void ShapedWidget::SetShadowWidth(int width) {
  m_shadowWidth = width;
  if (m_shaper) m_shaper->SetShadowWidth(width);
  update();
}

void ShapedWidget::SetShowEffectEnabled(bool enabled) {
  m_showEffect = enabled;
  if (enabled)
    connect(m_timeLine, &QTimeLine::valueChanged, this, &ShapedWidget::updateShowEffect, Qt::UniqueConnection);
  else
    disconnect(m_timeLine, &QTimeLine::valueChanged, this, &ShapedWidget::updateShowEffect);
}

void ShapedWidget::CreateShape() {
  if (!m_shaper) return;
  QPainterPath rect;
  rect.addRect(m_shaper->GetShapeRect());
  m_shaper->AddShapePath(rect, 1);
  update();
}

void ShapedWidget::resizeEvent(QResizeEvent* event) {
  if (m_shaper) m_shaper->ResetShape();
  CreateShape();
  QWidget::resizeEvent(event);
}

void ShapedWidget::paintEvent(QPaintEvent* event) {
  if (m_fullSize.isEmpty()) {
    m_fullSize = size();
    m_origin = pos();
    if (m_showEffect) updateShowEffect(0);
  }
  if (m_shaper && m_shaper->GetShadowArea().intersects(QRectF(event->rect()))) m_shaper->Paint();
  if (m_startPending) {
    QMetaObject::invokeMethod(m_timeLine, "start", Qt::QueuedConnection);
    m_startPending = false;
  }
  event->accept();
}

void ShapedWidget::updateShowEffect(qreal value) {
  setGeometry(QRect(GetShowEffectOrigin(),
                    QSize(qRound(m_fullSize.width() * value), qRound(m_fullSize.height() * value))));
}

void ShapedWidget::setVisible(bool visible) {
  if (m_showEffect && visible != isVisible()) {
    if (visible) {
      raise();
      updateShowEffect(0);
      m_timeLine->setDirection(QTimeLine::Forward);
      m_startPending = true;
    } else {
      m_timeLine->setDirection(QTimeLine::Backward);
      m_timeLine->start();
      // The loop ends when the animation does, or when the widget goes meanwhile
      // (its window closed from inside the loop).
      QPointer<ShapedWidget> self(this);
      while (self && m_timeLine->state() == QTimeLine::Running) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      if (!self) return;
    }
  }
  QWidget::setVisible(visible);
}
