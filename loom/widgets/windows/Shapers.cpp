/*
 * Gives widgets a free shape and draws a soft shadow around it. A shaper collects paths, derives
 * one shape from them and renders masks or images once, until ResetShape or a setter clears the
 * rendered flag. For windows, an overlay child paints the narrow band along the outline, whose
 * pixels are sorted beforehand by how much work they need. After a size change the order is
 * ResetShape, then the paths, then rendering, because shape and shadow area are cached on first
 * use. ShapedWidget keeps that order in its resize handler and adds an animation for showing and
 * hiding.
 */
#include "loom/widgets/windows/Shapers.h"

#include <QBitmap>
#include <QCoreApplication>
#include <QLayout>
#include <QPaintEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QVariant>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// ---- AbstractShaper ---------------------------------------------------------------------------

AbstractShaper::AbstractShaper(QWidget* widget) : QObject(widget), m_widget(widget) {}

// Does not drop a shape that is already computed, so paths have to be added between ResetShape and
// the first GetShape. Mode 0 adds area; any other mode only cuts from paths added earlier.
void AbstractShaper::AddShapePath(const QPainterPath& path, int mode) { m_entries.append({path, mode}); }

void AbstractShaper::SetWidgetPath(const QPainterPath& path, QWidget* widget) { m_widgetPaths.insert(widget, path); }

QPainterPath AbstractShaper::GetWidgetPath(QWidget* widget) { return m_widgetPaths.value(widget); }

// The order of the entries decides: each mode 0 path loses whatever was added after it, then the
// remains are united. With A (0), B (1) and C (0) the result is A without B, plus the whole of C.
// Without entries the shape is the widget's full rectangle.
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

// Clears the paths along with the cached result, so the caller must add them again, or GetShape
// falls back to the full rectangle.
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
    // The inner block ends the painter before the bitmap is handed to setMask.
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
  // The pen is centred on the outline and its inner half is clipped away, so it is twice as wide
  // as the visible edge: 12 pixels for a width of 6.
  painter.setPen(QPen(QBrush(Qt::black, Qt::Dense3Pattern), 2 * m_width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
  painter.setBrush(Qt::transparent);
  painter.drawPath(GetShape());
}

// ---- AbstractShadowShaper ---------------------------------------------------------------------

AbstractShadowShaper::AbstractShadowShaper(QWidget* widget, int shadowWidth)
    : AbstractShaper(widget), m_width(shadowWidth) {
  // Twice the shadow width, because half of the stroke falls inside the shape. SetShadowWidth
  // keeps the same ratio.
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

// The distance from the corner of the window frame to the corner of the area inside it; (0, 0) for
// a widget without a frame.
QPoint AbstractShadowShaper::GetContentOffset() {
  return m_widget->geometry().topLeft() - m_widget->frameGeometry().topLeft();
}

// Like the setters after it, this only marks the rendering as stale. Shape and shadow area stay
// cached, as they do not depend on these settings.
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

// The part of GetShapeRect outside the shape. It is kept until ResetShape, because paint handlers
// ask for it on each event and subtracting paths is slow by comparison.
QPainterPath AbstractShadowShaper::GetShadowArea() {
  if (!m_areaComputed) {
    QPainterPath whole;
    whole.addRect(GetShapeRect());
    m_area = whole.subtracted(GetShape());
    m_areaComputed = true;
  }
  return m_area;
}

// Takes the widget's current size, so it has to run after a resize, not before. The new image
// holds undefined pixels until Render fills it.
void AbstractShadowShaper::ResetShape() {
  AbstractShaper::ResetShape();
  m_areaComputed = false;
  m_image = QImage(m_widget->size(), QImage::Format_ARGB32_Premultiplied);
}

void AbstractShadowShaper::Render() {
  if (m_rendered) return;
  m_rendered = true;
  // Cleared before the visibility test, so that a hidden shadow leaves a transparent image and not
  // the earlier strokes.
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
  // With a shadow width of 6 the pen goes 12, 10, 8, 6, 4, 2 while t rises from 1/6 to 1. For
  // alphas from 0 to 255 the first stroke gets 255 / 36, cut to 7, the one at t = 1/2 gets 63 and
  // the last gets 255.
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
  // Takes away the inner half of the strokes, which would otherwise lie under the content. Clear
  // mode ignores the brush colour.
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
  // The outline is drawn without a clip, on both sides of the shape's edge. The shadow is then
  // clipped to the outside, so the background and the inner half of the outline stay as they are.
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

// The overlay is a child of the window, not of the shaper, so it would stay behind with a dangling
// shaper pointer if the shaper went first.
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
    // A margin grows only while it is smaller than the shadow, which keeps a second call from
    // adding the width again. With s = 6 a margin of 2 becomes 8, and 8 is then left alone. The
    // window size grows by the same amount on that side.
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
    // Pins the window to the grown size, so that the content keeps the room it had before the
    // margins grew.
    if (fixSize) {
      m_widget->setMinimumSize(w, h);
      m_widget->setMaximumSize(w, h);
      m_widget->resize(w, h);
    }
    m_widget->setProperty("marginLeft", left);
    m_widget->setProperty("marginRight", right);
    m_widget->setProperty("marginTop", top);
    m_widget->setProperty("marginBottom", bottom);
    // The same kind of test guards this shift: 0 becomes s, which is no longer below s at the next
    // call.
    if (statusImageX < s) m_widget->setProperty("statusImageX", s + statusImageX);
  }
  // Comes after the resize so that the shadow image gets the new size. The paths are dropped too
  // and have to be added again before the next rendering.
  AbstractShadowShaper::ResetShape();
  if (m_overlay) {
    m_overlay->resize(m_widget->size());
    m_overlay->raise();
  }
}

void WindowShadowShaper::Render() {
  // Read before the base call, which sets the flag. After it the order matters as well: UpdateMask
  // has to come first, because the layers are sorted over the pixels of the overlay's mask.
  const bool wasRendered = m_rendered;
  AbstractShadowShaper::Render();
  if (wasRendered) return;
  if (m_overlay) m_overlay->UpdateMask();
  RenderOverlayLayers();
}

void WindowShadowShaper::RenderOverlayLayers() {
  // Rendered once per shape and setting, so that a repaint only composes images.
  const QSize size = m_widget->size();
  m_borderImage = QImage(size, QImage::Format_ARGB32_Premultiplied);
  m_borderImage.fill(0);
  m_keepImage = QImage(size, QImage::Format_ARGB32_Premultiplied);
  // The alpha of this image says how much of what lies below survives: 255 inside the shape, 0 in
  // the shadow area, and values between on the antialiased edge.
  m_keepImage.fill(Qt::white);
  if (size.isEmpty()) return;
  const QPainterPath shape = GetShape();
  if (!m_style.testFlag(CommonTypes::NoBorderLine)) {
    QPainter border(&m_borderImage);
    border.setRenderHint(QPainter::Antialiasing);
    border.setPen(QPen(QBrush(m_borderLineColor), m_borderLineWidth, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    border.drawPath(shape);
  }
  {
    QPainter keep(&m_keepImage);
    keep.setRenderHint(QPainter::Antialiasing);
    keep.setCompositionMode(QPainter::CompositionMode_Clear);
    keep.fillPath(GetShadowArea(), Qt::black);
  }
  SortBandPixels(m_overlay ? m_overlay->mask() : QRegion());
}

// Sorts the pixels of the band by what the full composition (line on top, cut by the keep image,
// shadow below) comes down to at each of them, so that painting can copy or blend whole runs. If
// the shadow image has another size, the batches stay empty.
void WindowShadowShaper::SortBandPixels(const QRegion& band) {
  m_finalImage = QImage(m_widget->size(), QImage::Format_ARGB32_Premultiplied);
  m_finalImage.fill(0);
  m_finalBatches.clear();
  m_underBatches.clear();
  m_composedBatches.clear();
  if (m_image.size() != m_finalImage.size()) return;
  enum Kind { Final, Under, Composed, Untouched };
  // Runs of one kind in a row, stacked into one rectangle while the rows below
  // repeat them (the straight edges become a few tall rectangles).
  struct Piece {
    Kind kind;
    QRect rect;
  };
  QList<Piece> pieces;
  // Both map a run to its index in pieces: open for the row above, next for the row in hand. A run
  // from 0 to 5 repeated on rows 10 to 200 thus grows into one rectangle 6 wide and 191 high.
  QHash<quint64, qsizetype> open, next;
  int lastRow = -2;
  auto addRun = [&](Kind kind, int y, int x0, int x1) {
    if (kind == Untouched) return;
    // The x values are clipped to the image, so they are not negative; they must also stay below
    // 2^24, or the fields of the key would run into each other.
    const quint64 key = (quint64(kind) << 48) | (quint64(x0) << 24) | quint64(x1);
    const auto it = open.constFind(key);
    if (it != open.constEnd()) {
      pieces[*it].rect.setBottom(y);
      next.insert(key, *it);
    } else {
      pieces.append({kind, QRect(QPoint(x0, y), QPoint(x1, y))});
      next.insert(key, pieces.size() - 1);
    }
  };
  const QRect bounds = m_finalImage.rect();
  auto sortRow = [&](int y, const QRect* first, const QRect* last) {
    // A gap between rows closes the open rectangles, which would otherwise stretch over rows that
    // are not in the band.
    if (y != lastRow + 1) open.clear();
    next.clear();
    const QRgb* keep = reinterpret_cast<const QRgb*>(m_keepImage.constScanLine(y));
    const QRgb* border = reinterpret_cast<const QRgb*>(m_borderImage.constScanLine(y));
    const QRgb* shadow = reinterpret_cast<const QRgb*>(m_image.constScanLine(y));
    QRgb* final = reinterpret_cast<QRgb*>(m_finalImage.scanLine(y));
    Kind runKind = Untouched;
    // The -2 makes the first pixel start a run even at x = 0, and keeps the run that does not
    // exist yet from being added.
    int runStart = 0, runEnd = -2;
    for (const QRect* r = first; r != last; ++r) {
      const int left = std::max(r->left(), bounds.left()), right = std::min(r->right(), bounds.right());
      for (int x = left; x <= right; ++x) {
        const int k = qAlpha(keep[x]);
        const int b = qAlpha(border[x]);
        Kind kind;
        if (k == 0) {  // outside the shape: whatever was there is cleared, the shadow alone remains
          kind = Final;
          final[x] = shadow[x];
        } else if (k == 255 && b == 255) {  // under an opaque line: the line alone
          kind = Final;
          final[x] = border[x];
        } else if (k == 255 && b == 0) {  // inside, no line: the shadow goes under what is there
          kind = shadow[x] == 0 ? Untouched : Under;
        } else {
          kind = Composed;
        }
        // A jump in x ends a run just as a change of kind does, while rectangles that touch
        // continue it.
        if (kind != runKind || x != runEnd + 1) {
          if (runEnd >= runStart) addRun(runKind, y, runStart, runEnd);
          runKind = kind;
          runStart = x;
        }
        runEnd = x;
      }
    }
    if (runEnd >= runStart) addRun(runKind, y, runStart, runEnd);
    open.swap(next);
    lastRow = y;
  };
  // A region's rectangles come in bands of equal height, left to right.
  QList<QRect> rects(band.begin(), band.end());
  for (qsizetype i = 0; i < rects.size();) {
    qsizetype j = i;
    while (j < rects.size() && rects[j].top() == rects[i].top()) ++j;
    const int top = std::max(rects[i].top(), bounds.top()), bottom = std::min(rects[i].bottom(), bounds.bottom());
    for (int y = top; y <= bottom; ++y) sortRow(y, rects.constData() + i, rects.constData() + j);
    i = j;
  }
  // Cuts tall pieces into parts of at most 64 rows and fills a batch until the heights of its
  // parts would pass 64 together. A piece of 150 rows gives parts of 64, 64 and 22 in three
  // batches. Small bounds let a partial repaint skip most of the band.
  auto batch = [&pieces](Kind kind, QList<Batch>* batches) {
    constexpr int kRows = 64;
    QList<QRect> rects;
    int rows = 0;
    auto flush = [&] {
      if (rects.isEmpty()) return;
      Batch b;
      b.rects = rects;
      for (const QRect& r : rects) {
        b.area += r;
        b.bounds |= r;
      }
      batches->append(b);
      rects.clear();
      rows = 0;
    };
    for (const Piece& piece : pieces) {
      if (piece.kind != kind) continue;
      for (int y = piece.rect.top(); y <= piece.rect.bottom(); y += kRows) {
        const QRect part(piece.rect.left(), y, piece.rect.width(), std::min(kRows, piece.rect.bottom() - y + 1));
        if (rows + part.height() > kRows) flush();
        rects.append(part);
        rows += part.height();
      }
    }
    flush();
  };
  batch(Final, &m_finalBatches);
  batch(Under, &m_underBatches);
  batch(Composed, &m_composedBatches);
  // Copies the pixels of each rectangle row by row into one list, so that blending reads memory in
  // sequence. An offset is the index of a rectangle's first pixel. The three lists for composed
  // pixels come from the same rectangles, so one set of offsets serves them all.
  auto pack = [](QList<Batch>* batches, const QImage& image, QList<quint32>* out) {
    out->clear();
    for (Batch& b : *batches) {
      b.offsets.clear();
      for (const QRect& r : b.rects) {
        b.offsets.append(out->size());
        for (int y = r.top(); y <= r.bottom(); ++y) {
          const quint32* line = reinterpret_cast<const quint32*>(image.constScanLine(y)) + r.left();
          out->append(QList<quint32>(line, line + r.width()));
        }
      }
    }
  };
  pack(&m_finalBatches, m_finalImage, &m_finalPacked);
  pack(&m_underBatches, m_image, &m_underPacked);
  pack(&m_composedBatches, m_borderImage, &m_borderPacked);
  pack(&m_composedBatches, m_keepImage, &m_keepPacked);
  pack(&m_composedBatches, m_image, &m_shadowPacked);
}

WindowShadowShaper::OverlayWidget::OverlayWidget(WindowShadowShaper* shaper, QWidget* window)
    : QWidget(window), m_shaper(shaper), m_hadTranslucentBackground(window->testAttribute(Qt::WA_TranslucentBackground)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Pixels cleared outside the shape can show what is behind the window only with a translucent
  // background. The earlier state is remembered so that the destructor undoes just what was
  // changed here.
  if (!m_hadTranslucentBackground) window->setAttribute(Qt::WA_TranslucentBackground, true);
  resize(window->size());
  show();
}

WindowShadowShaper::OverlayWidget::~OverlayWidget() {
  if (!m_hadTranslucentBackground && parentWidget())
    parentWidget()->setAttribute(Qt::WA_TranslucentBackground, false);
}

void WindowShadowShaper::OverlayWidget::UpdateMask() {
  // The band's coverage is drawn in full colour and cut at half intensity, as a
  // painter on a bitmap would: Qt hands long antialiased strokes to several
  // threads, which on a one-bit image write the same bytes and now and then lose
  // pixels of the band.
  QImage coverage(size(), QImage::Format_ARGB32_Premultiplied);
  // White means outside the band; anything darker than half becomes part of it below. The 5-pixel
  // pen covers 2.5 pixels on each side of the outline.
  coverage.fill(Qt::white);
  {
    QPainter painter(&coverage);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 5));
    painter.drawPath(m_shaper->GetShape());
    // Children reaching out of the shape (into a cut such as the ring around a
    // main window's status picture) are cleared there too, not only along the outline.
    QPainterPath covered;
    if (QWidget* window = parentWidget())
      for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // The overlay spans the whole window, so counting it as a child would put the entire
        // shadow area into the band.
        if (child == this) continue;
        QPainterPath area;
        area.addRect(QRectF(child->geometry()));
        covered = covered.united(area);
      }
    painter.setPen(Qt::NoPen);
    painter.fillPath(covered.intersected(m_shaper->GetShadowArea()), Qt::color1);
  }
  // Rows with the same runs share one band of rectangles, so that the region
  // stays a few dozen rectangles (a bitmap gives one band per row, which every
  // paint then clips against).
  QList<QRect> rects;
  QList<QRect> row;
  qsizetype bandStart = 0;
  for (int y = 0; y < coverage.height(); ++y) {
    row.clear();
    const QRgb* line = reinterpret_cast<const QRgb*>(coverage.constScanLine(y));
    for (int x = 0; x < coverage.width(); ++x) {
      if (qGray(line[x]) >= 128) continue;
      if (!row.isEmpty() && row.last().right() == x - 1)
        row.last().setRight(x);
      else
        row.append(QRect(x, y, 1, 1));
    }
    // A band goes on only if its last row is directly above and both rows have the same number of
    // runs; the loop then compares the ends of each run.
    bool same = !row.isEmpty() && rects.size() - bandStart == row.size() && rects.last().bottom() == y - 1;
    for (qsizetype i = 0; same && i < row.size(); ++i)
      same = rects[bandStart + i].left() == row[i].left() && rects[bandStart + i].right() == row[i].right();
    if (same) {
      for (qsizetype i = bandStart; i < rects.size(); ++i) rects[i].setBottom(y);
    } else {
      bandStart = rects.size();
      rects.append(row);
    }
  }
  QRegion band;
  // setRects takes the list as it is given: sorted by row and then by x, no overlaps, no touching
  // neighbours in a row, and one height for all rectangles of a band. The scan above produces them
  // in this form, and changes to it must keep that.
  band.setRects(rects.constData(), int(rects.size()));
  clearMask();
  setMask(band);
}

void WindowShadowShaper::OverlayWidget::paintEvent(QPaintEvent* event) {
  if (!m_shaper->GetShadowArea().intersects(QRectF(event->rect()))) return;
  // A paint can arrive before Render has run for this size; the layers are then built here.
  if (m_shaper->m_borderImage.size() != size()) m_shaper->RenderOverlayLayers();
  QPainter painter(this);
  // On a raster image (the backing store) the band is written in place: a
  // painter's cost per row is most of the work on a band a few pixels wide.
  if (QPaintEngine* engine = painter.paintEngine(); engine && engine->type() == QPaintEngine::Raster) {
    QPaintDevice* device = engine->paintDevice();
    // Writing pixels directly needs each widget pixel to fall on exactly one device pixel, so only
    // a shift by whole numbers qualifies. Scaling, rotation or a fractional shift is left to the
    // painter below.
    const QTransform t = painter.deviceTransform();
    if (device && device->devType() == QInternal::Image && t.type() <= QTransform::TxTranslate &&
        t.dx() == std::floor(t.dx()) && t.dy() == std::floor(t.dy())) {
      auto* image = static_cast<QImage*>(device);
      // A shared image would be copied on the first write, away from the painter's own pixels.
      if (image->devicePixelRatio() == 1 && image->isDetached() &&
          m_shaper->ComposeBand(*image, QPoint(int(t.dx()), int(t.dy())), event->region()))
        return;
    }
  }
  m_shaper->ComposeBand(painter, event->region());
}

void WindowShadowShaper::ComposeBand(QPainter& painter, const QRegion& region) const {
  // The border line over what is there, everything outside the shape cleared,
  // then the shadow under what remains; only the pixels where the result
  // depends on what lies below are composed here, the others are copied.
  const bool whole = m_overlay && region == m_overlay->mask();
  const QRect regionBounds = region.boundingRect();
  // Pieces that replace or go under what is there are drawn one by one; the
  // scattered pixels of the edge are drawn through one clip per batch.
  auto pieces = [&](const QList<Batch>& batches, const QImage& image) {
    for (const Batch& b : batches) {
      if (!whole && !b.bounds.intersects(regionBounds)) continue;
      for (const QRect& rect : b.rects) {
        if (whole) {
          painter.drawImage(rect, image, rect);
          continue;
        }
        for (const QRect& exposed : region) {
          const QRect piece = rect & exposed;
          if (!piece.isEmpty()) painter.drawImage(piece, image, piece);
        }
      }
    }
  };
  painter.save();
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  pieces(m_finalBatches, m_finalImage);
  painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
  pieces(m_underBatches, m_image);
  // The order of the three steps counts: the line covers the content, the keep image then scales
  // both, and the shadow fills only the transparency that is left. The clip is needed because the
  // bounds can also enclose pixels of other kinds, which were drawn above.
  for (const Batch& b : m_composedBatches) {
    QRect r = b.bounds;
    if (whole) {
      painter.setClipRegion(b.area);
    } else {
      if (!b.bounds.intersects(regionBounds)) continue;
      const QRegion area = b.area & region;
      if (area.isEmpty()) continue;
      painter.setClipRegion(area);
      r = area.boundingRect();
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(r, m_borderImage, r);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.drawImage(r, m_keepImage, r);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
    painter.drawImage(r, m_image, r);
  }
  painter.restore();
}

namespace {

// Each channel of a premultiplied pixel times a / 255, rounded as the raster
// painter rounds, so that both ways of drawing the band give the same bytes.
inline quint32 ByteMul(quint32 x, quint32 a) {
  // Spreads the four channels over 16-bit lanes of a 64-bit word, where a product of at most 255 *
  // 255 = 65025 fits without touching its neighbour. Adding the high byte and 0x80 before the
  // shift divides by 255 with rounding: 200 times 128 is 25600, plus 100 plus 128 is 25828, and
  // shifted by 8 that gives 100.
  quint64 t = ((quint64(x) | (quint64(x) << 24)) & 0x00ff00ff00ff00ffULL) * a;
  t = (t + ((t >> 8) & 0x00ff00ff00ff00ffULL) + 0x0080008000800080ULL) >> 8;
  t &= 0x00ff00ff00ff00ffULL;
  return quint32(t) | quint32(t >> 24);
}

// d += s * (255 - alpha of d) / 255 along a row, four pixels at a time where
// the processor allows, with the same rounding and the same carries between
// channels as one pixel at a time.
void UnderRow(quint32* d, const quint32* s, int n) {
  int x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi16(0x80);
  const __m128i full = _mm_set1_epi32(255);
  for (; x + 4 <= n; x += 4) {
    const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + x));
    const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
    // The room left below each pixel, 255 minus its alpha, copied into both halves of its 32 bits.
    // An opaque pixel gets 0 and so stays unchanged.
    __m128i inv = _mm_sub_epi32(full, _mm_srli_epi32(dv, 24));
    inv = _mm_or_si128(inv, _mm_slli_epi32(inv, 16));
    // Each pixel's factor in the four 16-bit lanes of its channels.
    __m128i lo = _mm_mullo_epi16(_mm_unpacklo_epi8(sv, zero), _mm_unpacklo_epi32(inv, inv));
    __m128i hi = _mm_mullo_epi16(_mm_unpackhi_epi8(sv, zero), _mm_unpackhi_epi32(inv, inv));
    // The shifts are logical because the products can exceed the signed 16-bit range.
    lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(lo, _mm_srli_epi16(lo, 8)), half), 8);
    hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(hi, _mm_srli_epi16(hi, 8)), half), 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_add_epi32(dv, _mm_packus_epi16(lo, hi)));
  }
#endif
  // Finishes the last one to three pixels of a row, or does the whole row where SSE2 is not
  // available.
  for (; x < n; ++x) d[x] += ByteMul(s[x], 255 - qAlpha(d[x]));
}

}  // namespace

bool WindowShadowShaper::ComposeBand(QImage& target, const QPoint& origin, const QRegion& region) const {
  // The code below treats a pixel as 32 bits with alpha in the top byte. For other formats false
  // sends the caller to the painter version.
  if (target.format() != QImage::Format_ARGB32_Premultiplied && target.format() != QImage::Format_RGB32) return false;
  // Layers of another size are not drawn at all; true keeps the caller from trying the painter
  // instead.
  if (m_finalImage.size() != m_widget->size()) return true;
  const bool whole = m_overlay && region == m_overlay->mask();
  const QRect regionBounds = region.boundingRect();
  // The widget's part of the target, in widget coordinates.
  const QRect reach = target.rect().translated(-origin) & m_finalImage.rect();
  uchar* const bits = target.bits();
  const qsizetype stride = target.bytesPerLine();
  // Gives the address of widget column 0 in row y. With origin (10, 20), widget pixel (3, 5) lies
  // in row 25, column 13 of the target.
  auto row = [&](int y) { return reinterpret_cast<quint32*>(bits + (y + origin.y()) * stride) + origin.x(); };
  // apply(part, at): `part` of a rectangle, whose first pixel is `at` in the packed copies.
  auto each = [&](const QList<Batch>& batches, const auto& apply) {
    for (const Batch& b : batches) {
      if (!whole && !b.bounds.intersects(regionBounds)) continue;
      for (qsizetype i = 0; i < b.rects.size(); ++i) {
        const QRect& rect = b.rects[i];
        auto part = [&](const QRect& p) {
          if (p.isEmpty()) return;
          // Turns the corner of the part into an index in the packed lists. For a rectangle at (4,
          // 10) that is 6 wide, a part starting at (6, 12) begins 2 * 6 + 2 = 14 pixels after the
          // offset.
          apply(p, b.offsets[i] + qsizetype(p.top() - rect.top()) * rect.width() + (p.left() - rect.left()), rect.width());
        };
        if (whole) {
          part(rect & reach);
          continue;
        }
        // The rectangles of a region do not overlap, so a pixel is blended once per call; a second
        // pass would add the shadow again.
        for (const QRect& exposed : region) part(rect & exposed & reach);
      }
    }
  };
  // The stride here is the width of the packed rectangle in pixels and hides the outer one, which
  // counts bytes of the target.
  each(m_finalBatches, [&](const QRect& r, qsizetype at, int stride) {
    const quint32* s = m_finalPacked.constData() + at;
    for (int y = r.top(); y <= r.bottom(); ++y, s += stride) std::memcpy(row(y) + r.left(), s, size_t(r.width()) * 4);
  });
  each(m_underBatches, [&](const QRect& r, qsizetype at, int stride) {
    const quint32* s = m_underPacked.constData() + at;
    for (int y = r.top(); y <= r.bottom(); ++y, s += stride) UnderRow(row(y) + r.left(), s, r.width());
  });
  each(m_composedBatches, [&](const QRect& r, qsizetype at, int stride) {
    const quint32* border = m_borderPacked.constData() + at;
    const quint32* keep = m_keepPacked.constData() + at;
    const quint32* shadow = m_shadowPacked.constData() + at;
    for (int y = r.top(); y <= r.bottom(); ++y, border += stride, keep += stride, shadow += stride) {
      quint32* d = row(y) + r.left();
      for (int x = 0; x < r.width(); ++x) {
        // The same three steps as in the painter version. An opaque pixel without a line and with
        // a keep alpha of 128 drops to alpha 128, and the shadow is added at 127 / 255 of its
        // strength.
        quint32 p = border[x] + ByteMul(d[x], 255 - qAlpha(border[x]));
        p = ByteMul(p, qAlpha(keep[x]));
        d[x] = p + ByteMul(shadow[x], 255 - qAlpha(p));
      }
    }
  });
  return true;
}

// ---- ShapedWidget -----------------------------------------------------------------------------

ShapedWidget::ShapedWidget(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_shaper(new WidgetShadowShaper(this, 6)), m_timeLine(new QTimeLine(1000, this)) {
  // One step every 40 ms gives about 25 steps over the 1000 ms of the time line.
  m_timeLine->setUpdateInterval(40);
  m_timeLine->setEasingCurve(QEasingCurve::OutCurve);
}

void ShapedWidget::SetShadowWidth(int width) {
  m_shadowWidth = width;
  if (m_shaper) m_shaper->SetShadowWidth(width);
  update();
}

void ShapedWidget::SetShowEffectEnabled(bool enabled) {
  // The unique connection lets this be called with true repeatedly without resizing the widget
  // several times per step.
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
  // The reset has to come first: it drops the old paths and the cached shape, which CreateShape
  // would otherwise only add to.
  if (m_shaper) m_shaper->ResetShape();
  CreateShape();
  QWidget::resizeEvent(event);
}

void ShapedWidget::paintEvent(QPaintEvent* event) {
  // The first paint records the size and position that the animation works from.
  if (m_fullSize.isEmpty()) {
    m_fullSize = size();
    m_origin = pos();
    if (m_showEffect) updateShowEffect(0);
  }
  if (m_shaper && m_shaper->GetShadowArea().intersects(QRectF(event->rect()))) m_shaper->Paint();
  if (m_startPending) {
    // Queued, so that the animation starts from the event loop and not inside this paint event,
    // where its first step would change the geometry.
    QMetaObject::invokeMethod(m_timeLine, "start", Qt::QueuedConnection);
    m_startPending = false;
  }
  event->accept();
}

void ShapedWidget::updateShowEffect(qreal value) {
  // Scales both sides by the progress: at 0.5 a widget of 400 by 300 is 200 by 150.
  setGeometry(QRect(GetShowEffectOrigin(),
                    QSize(qRound(m_fullSize.width() * value), qRound(m_fullSize.height() * value))));
}

void ShapedWidget::setVisible(bool visible) {
  // Runs the effect only when visibility really changes. Showing just prepares it and leaves the
  // start to paintEvent. Hiding plays it backwards in a nested event loop, so the widget is still
  // visible while it shrinks, and other events are handled before this call returns.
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
      // The object is gone at this point, so no member and no base call may be touched.
      if (!self) return;
    }
  }
  QWidget::setVisible(visible);
}
