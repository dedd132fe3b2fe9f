/*
 * Paints a glow and, inset within it, a pie whose slices run clockwise from twelve o'clock.
 * paintEvent turns each value into a share of the stored total and hands one running angle to
 * DrawSlice by reference, so every drawn slice moves the angle on to where the next begins. When
 * the total is zero, one full circle in the empty colour takes the place of the slices.
 */
#include "product/widgets/PieChart.h"

#include <QConicalGradient>
#include <QPainter>
#include <QRadialGradient>
#include <cmath>

namespace {
constexpr int kFullCircle = 5760;  // sixteenths of a degree
// Qt counts pie angles counterclockwise from three o'clock, so a quarter turn (90 * 16) reaches
// twelve.
constexpr int kTwelveOClock = 1440;
}  // namespace

PieChart::PieChart(QWidget* parent) : QWidget(parent) {
  m_values = {25.0, 5.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  for (int i = 0; i < kSlices; ++i) m_colors.append(QColor::fromHsv(25 * i, 128, 128, 255));
  // Must match the sum of the starting values, 25 + 5, because only SetValue computes it.
  m_total = 30.0;
}

void PieChart::setGlowSize(double v) {
  m_glowSize = v;
  update();
}
void PieChart::setDisabledSaturationFactor(double v) {
  m_disabledSaturationFactor = v;
  update();
}
void PieChart::setDisabledAlpha(int v) {
  m_disabledAlpha = v;
  update();
}
void PieChart::setGradientSaturationFactor(double v) {
  m_gradientSaturationFactor = v;
  update();
}
void PieChart::setGradientAlpha(int v) {
  m_gradientAlpha = v;
  update();
}
void PieChart::setEmptyColor(const QColor& c) {
  m_emptyColor = c;
  update();
}
void PieChart::setGlowColor(const QColor& c) {
  m_glowColor = c;
  update();
}
void PieChart::setOutline(bool on) {
  m_outline = on;
  update();
}

QColor PieChart::GetColor(int index) const { return index >= 0 && index < kSlices ? m_colors.at(index) : QColor(); }

void PieChart::SetColor(int index, const QColor& color) {
  if (index < 0 || index >= kSlices) return;
  m_colors[index] = color;
  repaint();
}

double PieChart::GetValue(int index) const { return index >= 0 && index < kSlices ? m_values.at(index) : 0.0; }

void PieChart::SetValue(int index, double value) {
  if (index < 0 || index >= kSlices) return;
  // A value that is not a finite number would turn every span into garbage: it
  // counts as nothing, as a negative one does.
  m_values[index] = std::isfinite(value) && value >= 0.0 ? value : 0.0;
  // Added up afresh, so rounding errors cannot pile up over many changes.
  m_total = 0.0;
  for (double v : std::as_const(m_values)) m_total += v;
  repaint();
}

QColor PieChart::Adjusted(const QColor& color, double saturationFactor, int alpha) {
  int h = 0, s = 0, v = 0;
  // A grey has hue -1, which fromHsv accepts, and saturation 0, so scaling leaves it grey.
  color.getHsv(&h, &s, &v);
  return QColor::fromHsv(h, static_cast<int>(s * saturationFactor), v, alpha);
}

void PieChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);

  QRect square = rect();
  if (square.height() > square.width()) {
    // setTop keeps the bottom edge and so changes the height, which is why the height is set last:
    // for 100 x 200 the top moves to 50 and the height goes from 150 to 100.
    square.setTop(square.top() + (square.height() - square.width()) / 2);
    square.setHeight(square.width());
  } else if (square.width() > square.height()) {
    square.setLeft(square.left() + (square.width() - square.height()) / 2);
    square.setWidth(square.height());
  }
  const QPointF centre(square.left() + square.width() * 0.5, square.top() + square.height() * 0.5);

  QRadialGradient glow(centre, square.width() / 2, centre);
  glow.setColorAt(0, Qt::transparent);
  // With a glow size of 0 this stop falls on 1 and the next line replaces it, leaving no glow.
  glow.setColorAt(1 - m_glowSize, m_glowColor);
  glow.setColorAt(1, Qt::transparent);
  painter.setBrush(glow);
  painter.drawEllipse(square);

  // A square of 100 with a glow size of 0.2 gives 10 on each side, so the pie ends where the glow
  // is strongest.
  const int inset = static_cast<int>(static_cast<float>(square.width()) * static_cast<float>(m_glowSize) * 0.5f);
  const QRect pie = square.adjusted(inset, inset, -inset, -inset);

  int angle = 0;
  const bool disabled = !isEnabled();
  if (m_total != 0.0) {
    for (int i = 0; i < kSlices; ++i) {
      // Cut to whole sixteenths of a degree: values 25 and 5 give 4800 and 960.
      const int span = static_cast<int>(m_values.at(i) * kFullCircle / m_total);
      QColor color = i < m_colors.size() ? m_colors.at(i) : QColor(Qt::magenta);
      if (disabled) color = Adjusted(color, m_disabledSaturationFactor, m_disabledAlpha);
      DrawSlice(painter, pie, centre, angle, span, color);
    }
  } else {
    QColor color = m_emptyColor;
    if (disabled) color = Adjusted(color, m_disabledSaturationFactor, m_disabledAlpha);
    DrawSlice(painter, pie, centre, angle, kFullCircle, color);
  }
}

void PieChart::DrawSlice(QPainter& painter, const QRect& square, const QPointF& centre, int& angle, int span,
                         const QColor& color) const {
  if (span == 0) return;
  // The last slice never runs past the full circle.
  if (span - angle > kFullCircle) span = angle + kFullCircle;
  // The gradient turns counterclockwise from the slice's first edge while the slice runs
  // clockwise, so a slice starts in its full colour and fades toward the adjusted one; 120 degrees
  // cover a third of that fade.
  QConicalGradient fill(centre, angle / 16 + 90);
  fill.setColorAt(0, Adjusted(color, m_gradientSaturationFactor, m_gradientAlpha));
  fill.setColorAt(1, color);
  painter.setBrush(fill);
  if (m_outline) {
    QPen pen(color);
    pen.setCosmetic(true);
    painter.setPen(pen);
  }
  painter.drawPie(square, angle + kTwelveOClock, -span);
  // Falls because clockwise is negative: after two slices of 1920 it is -3840.
  angle -= span;
}
