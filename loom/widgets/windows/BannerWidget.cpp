/*
 * Paints a decorative widget in a fixed order: the style's frame, a background brush, three image
 * layers, then gradient shadows along the chosen edges. The layer setters pass their value to one
 * layer, which reports whether a repaint is worth asking for. A layer decodes just the piece of
 * its image that fits the widget, so path, alignment and widget size together decide what is
 * loaded, and a resize loads again. Painting reads the pixmaps already held and a prebuilt strip
 * of shadow colours, and opens no image file.
 */
#include "loom/widgets/windows/BannerWidget.h"

#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QGradient>
#include <QHash>
#include <QImageReader>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QStyle>
#include <QStyleOptionFrame>

#include "loom/widgets/registry/WidgetCreator.h"

namespace {
WidgetCreator<BannerWidget> s_creator("BannerWidget");

// The values are Qt::Alignment flags: 0x1f masks the horizontal part and 0xe0 the vertical part.
// "center" is 132, that is 4 for horizontal plus 128 for vertical, so this one word can fill
// either half.
const QHash<QString, int>& AlignmentWords() {
  static const QHash<QString, int> words{{QStringLiteral("left"), 1},
                                         {QStringLiteral("right"), 2},
                                         {QStringLiteral("top"), 32},
                                         {QStringLiteral("bottom"), 64},
                                         {QStringLiteral("center"), 132}};
  return words;
}
}  // namespace

// ---- PixmapWrapper ----------------------------------------------------------------------------

PixmapWrapper::PixmapWrapper(QObject* owner) : m_owner(owner) {
  AlignmentWords();
  if (owner) qDebug().noquote() << "Pixmap in Widget: " << owner->objectName();
}

// The text is cleaned before it is compared, so a path that differs only in outer blanks counts as
// unchanged. A new path drops the old pixmap before the file is looked for, so the layer does not
// keep an image that belongs to another path.
bool PixmapWrapper::SetImagePath(const QString& path) {
  QString clean = path.trimmed();
  // Drops pairs of adjacent double quotes, so a value of just two quotes becomes empty and counts
  // as no image.
  clean.remove(QStringLiteral("\"\""));
  if (clean == m_path) return false;
  m_pixmap = QPixmap();
  m_path = clean;
  if (!m_path.isEmpty() && QFileInfo::exists(m_path)) {
    LoadImageSections({});
    return true;
  }
  return false;
}

// Starts out centred both ways and lets the words replace one half each, the first fitting word
// winning. Unknown words are skipped, and a direction that no word names stays centred: "top"
// gives 32 | 4.
bool PixmapWrapper::SetAlignment(const QString& text) {
  if (text == m_alignmentText) return false;
  m_alignmentText = text;
  m_alignment = Qt::AlignCenter;
  QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  // A leading "center" goes last so that the more definite word picks its direction first. For
  // "center left", left takes the horizontal half and center the vertical one, giving 1 | 128; in
  // the written order center would take the horizontal half and left would be dropped.
  if (words.size() >= 2 && words.first() == QLatin1String("center")) words.append(words.takeFirst());
  bool horizontal = false, vertical = false;
  for (const QString& word : words) {
    if (horizontal && vertical) break;
    const auto it = AlignmentWords().find(word);
    if (it == AlignmentWords().end()) continue;
    const int flags = it.value();
    if ((flags & 0x1f) && !horizontal) {
      m_alignment = Qt::Alignment((int(m_alignment) & 0xe0) | (flags & 0x1f));
      horizontal = true;
    } else if ((flags & 0xe0) && !vertical) {
      m_alignment = Qt::Alignment((int(m_alignment) & 0x1f) | (flags & 0xe0));
      vertical = true;
    }
  }
  return true;
}

bool PixmapWrapper::SetBrush(const QBrush& brush) {
  if (brush == m_brush) return false;
  m_brush = brush;
  // A gradient is copied and switched to coordinates that run from 0 to 1 across the painted
  // device, so it spans the widget at whatever size. The copy is needed because the brush hands
  // out its gradient as const.
  if (const QGradient* gradient = m_brush.gradient()) {
    QGradient stretched = *gradient;
    stretched.setCoordinateMode(QGradient::StretchToDeviceMode);
    m_brush = QBrush(stretched);
  }
  return true;
}

// Works out which rectangle of the image the owner can show, asks the pixmap cache for that piece
// and decodes it on a miss. The early returns leave the pixmap held so far untouched.
bool PixmapWrapper::LoadImageSections(const QList<QRect>& sections) {
  if (m_path.isEmpty()) return false;
  if (!sections.isEmpty()) {
    qWarning("PixmapWrapper - LoadImageSections() : partial update support not yet implemented.");
    return false;
  }
  QImageReader reader(m_path);
  if (!reader.canRead()) {
    qWarning("Can not read image \"%s\"", m_path.toLocal8Bit().constData());
    return false;
  }
  auto* owner = qobject_cast<QWidget*>(m_owner);
  const QRect ownerRect = owner ? owner->rect() : QRect();
  QRect clip = ownerRect;
  const QSize size = reader.size();
  if (size.isValid()) {
    // The clip is in image coordinates, no larger than the owner and placed by the layer's
    // alignment. A centred 1000x80 image in a 400x60 widget is read from x 300 and y 10, 400 wide
    // and 60 high. If the size cannot be told in advance, the owner's own rectangle serves as the
    // clip.
    clip = QStyle::alignedRect(owner ? owner->layoutDirection() : Qt::LeftToRight, m_alignment,
                               QSize(std::min(size.width(), ownerRect.width()), std::min(size.height(), ownerRect.height())),
                               QRect(QPoint(0, 0), size));
  }
  reader.setClipRect(clip);
  const QFileInfo file(m_path);
  // The modification time gives a file saved later a new key, and the four clip edges keep pieces
  // cut for different widget sizes apart.
  const QString key = QStringLiteral("nv_loom_pixmap_%1_%2_%3_%4_%5_%6")
                          .arg(file.absoluteFilePath())
                          .arg(file.lastModified().toSecsSinceEpoch())
                          .arg(clip.left())
                          .arg(clip.top())
                          .arg(clip.right())
                          .arg(clip.bottom());
  qDebug().noquote() << "PixmapWrapper::LoadImageSections() PixmapCache key: " << key;
  m_lastKey = key;
  QPixmap cached;
  if (QPixmapCache::find(key, &cached)) {
    m_pixmap = cached;
    return true;
  }
  m_pixmap = QPixmap::fromImage(reader.read());
  QPixmapCache::insert(key, m_pixmap);
  return true;
}

// ---- BannerWidget -----------------------------------------------------------------------------

const int BannerWidget::HORIZONTAL_MARGIN = 16;

struct BannerWidget::Private {
  // The widget is the owner of all three layers, so its rectangle and layout direction steer their
  // loads.
  explicit Private(QObject* owner) : background(owner), middle(owner), topmost(owner) {}
  Shadows shadows;
  int shadowWidth = 6;
  QColor shadowColor = Qt::black;
  QImage strip;
  bool inactiveColorActivate = false;
  PixmapWrapper background;
  PixmapWrapper middle;
  PixmapWrapper topmost;
};

BannerWidget::BannerWidget(QWidget* parent) : QWidget(parent), d(new Private(this)) {
  d->background.SetBrush(QBrush(QColor(192, 192, 192, 255)));
  d->middle.SetBrush(QBrush(Qt::transparent));
  d->topmost.SetBrush(QBrush(Qt::transparent));
  // Built here so that painting can read the strip without a check; the setters for shadow width
  // and colour rebuild it.
  BuildStrip();
  setAttribute(Qt::WA_StyledBackground);
}

BannerWidget::~BannerWidget() { delete d; }

// Renders the shadow as one row of pixels in which pixel i is the colour at distance i from the
// edge, fading to transparent. The strip keeps one pixel even for a width of 0 or less, because a
// QImage of zero width is null and cannot be filled.
void BannerWidget::BuildStrip() {
  d->strip = QImage(std::max(d->shadowWidth, 1), 1, QImage::Format_ARGB32);
  d->strip.fill(Qt::transparent);
  if (d->shadowWidth <= 0) return;
  QLinearGradient gradient(0, 0, d->shadowWidth, 0);
  gradient.setColorAt(0, d->shadowColor);
  gradient.setColorAt(1, Qt::transparent);
  QPainter painter(&d->strip);
  painter.fillRect(d->strip.rect(), gradient);
}

const PixmapWrapper& BannerWidget::Layer(int index) const {
  return index == 0 ? d->background : index == 1 ? d->middle : d->topmost;
}

// The generated setter repaints only if the layer reports a change, so writing the same value
// again costs nothing on screen.
#define NV_LAYER_ACCESSORS(getter, setter, layer, Get, Set, Type)  \
  Type BannerWidget::getter() const { return d->layer.Get(); } \
  void BannerWidget::setter(const Type& value) {                \
    if (d->layer.Set(value)) update();                          \
  }
NV_LAYER_ACCESSORS(backgroundImagePath, setBackgroundImagePath, background, GetImagePath, SetImagePath, QString)
NV_LAYER_ACCESSORS(backgroundAlignment, setBackgroundAlignment, background, GetAlignmentText, SetAlignment, QString)
NV_LAYER_ACCESSORS(backgroundColor, setBackgroundColor, background, GetBrush, SetBrush, QBrush)
NV_LAYER_ACCESSORS(middleImagePath, setMiddleImagePath, middle, GetImagePath, SetImagePath, QString)
NV_LAYER_ACCESSORS(middleAlignment, setMiddleAlignment, middle, GetAlignmentText, SetAlignment, QString)
NV_LAYER_ACCESSORS(topmostImagePath, setTopmostImagePath, topmost, GetImagePath, SetImagePath, QString)
NV_LAYER_ACCESSORS(topmostAlignment, setTopmostAlignment, topmost, GetAlignmentText, SetAlignment, QString)
#undef NV_LAYER_ACCESSORS

QColor BannerWidget::shadowColor() const { return d->shadowColor; }
void BannerWidget::setShadowColor(const QColor& color) {
  if (color == d->shadowColor) return;
  d->shadowColor = color;
  BuildStrip();
  update();
}
int BannerWidget::shadowWidth() const { return d->shadowWidth; }
void BannerWidget::setShadowWidth(int width) {
  if (width == d->shadowWidth) return;
  d->shadowWidth = width;
  BuildStrip();
  update();
}
BannerWidget::Shadows BannerWidget::shadows() const { return d->shadows; }
void BannerWidget::setShadows(Shadows shadows) {
  if (shadows == d->shadows) return;
  d->shadows = shadows;
  update();
}
bool BannerWidget::inactiveColorActivate() const { return d->inactiveColorActivate; }
void BannerWidget::setInactiveColorActivate(bool on) {
  d->inactiveColorActivate = on;
  update();
}

// Mixes one third of the colour with two thirds of a grey twice as bright as its mean, capped at
// 255, and makes the result opaque. (30, 60, 90) has mean 60 and grey 120, so it becomes (90, 100,
// 110). No channel can pass 255, since (255 + 510) / 3 is 255.
QColor BannerWidget::WashedColor(const QColor& c) {
  const int m = (c.red() + c.green() + c.blue()) / 3;
  const int k = m >= 128 ? 255 : 2 * m;
  return QColor((c.red() + 2 * k) / 3, (c.green() + 2 * k) / 3, (c.blue() + 2 * k) / 3, 255);
}

void BannerWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The clip depends on the widget's size, so the layers pick their pieces anew; a layer without a
  // path returns at once.
  d->background.LoadImageSections({});
  d->middle.LoadImageSections({});
  d->topmost.LoadImageSections({});
}

void BannerWidget::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  QStyleOptionFrame option;
  option.initFrom(this);
  option.frameShape = QFrame::NoFrame;
  option.lineWidth = 0;
  option.midLineWidth = 0;
  style()->drawControl(QStyle::CE_ShapedFrame, &option, &painter, this);
  const QRect contents = style()->subElementRect(QStyle::SE_ShapedFrameContents, &option, this);

  QBrush brush = d->background.GetBrush();
  if (brush.style() != Qt::NoBrush && d->inactiveColorActivate && !(option.state & QStyle::State_Active))
    brush.setColor(WashedColor(brush.color()));

  const PixmapWrapper* layers[] = {&d->background, &d->middle, &d->topmost};
  QRect targets[3];
  for (int i = 0; i < 3; ++i) {
    if (layers[i]->GetPixmap().isNull()) continue;
    targets[i] = QStyle::alignedRect(layoutDirection(), layers[i]->GetAlignment(), layers[i]->GetPixmap().size(), contents);
    // The two upper layers keep a margin from the side they are aligned to; the background does
    // not. In contents 400 wide starting at 0, a right-aligned pixmap of width 100 lands at 300
    // and moves to 284.
    if (i > 0) {
      if (layers[i]->GetAlignment() & Qt::AlignLeft) targets[i].translate(HORIZONTAL_MARGIN, 0);
      if (layers[i]->GetAlignment() & Qt::AlignRight) targets[i].translate(-HORIZONTAL_MARGIN, 0);
    }
  }

  // The rectangles of a region do not overlap, so filling one with the brush cannot wipe out
  // layers already drawn in another. Within a rectangle the drawing order gives the stacking.
  for (const QRect& rect : event->region()) {
    const QRect x = rect & contents;
    if (!x.isValid()) continue;
    if (brush.style() != Qt::NoBrush) painter.fillRect(x, brush);
    for (int i = 0; i < 3; ++i) {
      if (layers[i]->GetPixmap().isNull()) continue;
      // Only the overlap is drawn, unscaled: moving it back by the target's origin gives the
      // matching part of the pixmap. With a target at x 284, an overlap starting at 300 reads the
      // pixmap from 16.
      const QRect y = x & targets[i];
      if (y.isEmpty()) continue;
      painter.drawPixmap(y, layers[i]->GetPixmap(), y.translated(-targets[i].topLeft()));
    }
  }

  // The edges' soft shadows, each row or column a pixel of the gradient strip.
  const int s = d->shadowWidth;
  const QRect e = event->rect();
  const QRect& c = contents;
  if (s <= 0) return;
  auto stripColor = [this](int i) { return d->strip.pixelColor(i, 0); };
  if ((d->shadows & TopShadow) && e.top() < c.top() + s) {
    // i is both the distance from the edge and the index into the strip, so it must stay below s.
    // Rows above the repainted area are skipped: with c.top() 0, s 6 and e.top() 4, just rows 4
    // and 5 are drawn. The other edges work alike, counting inwards from their own side.
    for (int i = std::max(0, e.top() - c.top()); i < s; ++i)
      painter.fillRect(QRect(QPoint(std::max(e.left(), c.left()), c.top() + i), QPoint(std::min(e.right(), c.right()), c.top() + i)),
                       stripColor(i));
  }
  if ((d->shadows & BottomShadow) && e.bottom() >= c.bottom() - s) {
    for (int i = std::max(0, c.bottom() - e.bottom()); i < s; ++i)
      painter.fillRect(QRect(QPoint(std::max(e.left(), c.left()), c.bottom() - i), QPoint(std::min(e.right(), c.right()), c.bottom() - i)),
                       stripColor(i));
  }
  if ((d->shadows & LeftShadow) && e.left() < c.left() + s) {
    for (int i = std::max(0, e.left() - c.left()); i < s; ++i)
      painter.fillRect(QRect(QPoint(c.left() + i, std::max(e.top(), c.top())), QPoint(c.left() + i, std::min(e.bottom(), c.bottom()))),
                       stripColor(i));
  }
  if ((d->shadows & RightShadow) && e.right() >= c.right() - s) {
    for (int i = std::max(0, c.right() - e.right()); i < s; ++i)
      painter.fillRect(QRect(QPoint(c.right() - i, std::max(e.top(), c.top())), QPoint(c.right() - i, std::min(e.bottom(), c.bottom()))),
                       stripColor(i));
  }
}
