/*
 * Shows text that is shortened to fit the label while the full text is kept beside it. Setters,
 * resizes and font changes lead to Private::Refit(), which derives the display text and the
 * tooltip from the full text and the current rectangle; paintEvent() then draws it, with a shadow
 * if wanted. Links take another path: their fitted text goes back into QLabel as markup, and
 * QLabel paints it. Size hints are measured on the full text, so a layout can offer room for all
 * of it.
 */
#include "loom/widgets/labels/SmartLabel.h"

#include <cmath>
#include <cstdlib>

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <QPicture>
#include <QRegularExpression>
#include <QStyle>
#include <QTextDocument>

#include "loom/widgets/registry/WidgetCreator.h"

namespace {
WidgetCreator<SmartLabel> s_smartLabelCreator("SmartLabel");
WidgetCreator<SmartLinkLabel> s_smartLinkLabelCreator("SmartLinkLabel");

// Wrapped text breaks at a run of white space or at a hyphen.
const QRegularExpression& BreakPattern() {
  static const QRegularExpression pattern(QStringLiteral("\\s+|\\-"));
  return pattern;
}
}  // namespace

struct SmartLabel::Private {
  explicit Private(SmartLabel* owner) : label(owner) {}

  SmartLabel* label;
  SmartLabelMode mode = Right;
  QString fullText;
  // The fitted form of fullText, without link markup; it is derived again on each refit and never
  // the source of one.
  QString displayText;
  bool shadowText = false;
  // The sign picks the side: positive moves the shadow right, negative left. The top margin works
  // likewise, down or up.
  int shadowLeftMargin = 2;
  int shadowTopMargin = 2;
  QColor shadowColor = QColor(0, 0, 0, 127);
  bool hasMnemonic = false;
  bool isLink = false;
  int wordWrapLines = 2;

  Qt::TextElideMode ElideMode() const {
    switch (mode) {
      case Left: return Qt::ElideLeft;
      case Center: return Qt::ElideMiddle;
      case Right: return Qt::ElideRight;
      case None: break;
    }
    return Qt::ElideNone;
  }

  // A negative margin widens the text area; a positive one adds no space.
  int NegativeMargin() const { return label->margin() < 0 ? label->margin() : 0; }

  // With a pixmap, picture or movie set, sizing and painting are left to QLabel and no text is
  // fitted on resize.
  bool ShowsPicture() const {
    return !label->pixmap().isNull() || !label->picture().isNull() || label->movie() != nullptr;
  }

  int TextWidth(const QString& text) const {
    QMargins cm = label->contentsMargins();
    // The exact advance, rounded up: the rounded integer advance can fall short
    // of what eliding measures, and the label then elides its own full text.
    const int advance = static_cast<int>(std::ceil(QFontMetricsF(label->font()).horizontalAdvance(text)));
    // An advance of 57.3 becomes 58; contents margins of 2 on each side and a shadow margin of 2
    // make 64.
    int w = advance + cm.left() + cm.right() + 2 * NegativeMargin();
    if (shadowText) w += std::abs(shadowLeftMargin);
    return w;
  }

  int LinesHeight(int lines) const {
    QMargins cm = label->contentsMargins();
    int h = lines * label->fontMetrics().height() + cm.top() + cm.bottom() + 2 * NegativeMargin();
    if (shadowText) h += std::abs(shadowTopMargin);
    return h;
  }

  QRect TextRect() const {
    int m = NegativeMargin();
    // The negative margin is applied to all four sides: -4 makes the rectangle grow by 4 pixels on
    // each.
    QRect r = label->contentsRect().adjusted(m, m, -m, -m);
    // Room is taken on the side where the shadow falls, so the shifted copy still ends inside the
    // area. A left margin of -3 moves the left edge 3 pixels to the right.
    if (shadowText) {
      if (shadowLeftMargin >= 0)
        r.setRight(r.right() - shadowLeftMargin);
      else
        r.setLeft(r.left() - shadowLeftMargin);
      if (shadowTopMargin >= 0)
        r.setBottom(r.bottom() - shadowTopMargin);
      else
        r.setTop(r.top() - shadowTopMargin);
    }
    return r;
  }

  int TextFlags() const {
    int flags = QStyle::visualAlignment(label->layoutDirection(), label->alignment()) | Qt::TextExpandTabs;
    if (label->QLabel::wordWrap()) flags |= Qt::TextWordWrap;
    // An ampersand marks a shortcut only when there is a buddy to receive the focus; otherwise it
    // is drawn as text. Where the style does not underline shortcuts, the ampersand is removed
    // without an underline.
    if (label->buddy() && fullText.contains(QLatin1Char('&'))) {
      flags |= Qt::TextShowMnemonic;
      if (!label->style()->styleHint(QStyle::SH_UnderlineShortcut, nullptr, label)) flags |= Qt::TextHideMnemonic;
    }
    return flags;
  }

  // Starts from the full text each time, so a label that grows regains what it had lost. Unwrapped
  // text is elided once as a single line. Wrapped text is fitted in width first, by eliding words,
  // and then in height, by dropping words from the end.
  void Refit() {
    const QRect r = TextRect();
    const int flags = TextFlags();
    const QFontMetrics fm = label->fontMetrics();
    const Qt::TextElideMode elide = ElideMode();
    const int elideFlags = flags & Qt::TextShowMnemonic;
    bool shortened = false;
    if (!label->QLabel::wordWrap()) {
      displayText = fm.elidedText(fullText, elide, r.width(), elideFlags);
      shortened = displayText != fullText;
    } else {
      displayText = fullText;
      const QRect bounds = fm.boundingRect(r, flags, displayText);
      // Wrapped text is wider than its rectangle only if some piece cannot be broken.
      if (bounds.width() > r.width()) {
        // Only the words that cannot fit a line on their own are elided.
        shortened = true;
        const QStringList parts = fullText.split(BreakPattern(), Qt::KeepEmptyParts);
        for (const QString& part : parts) {
          QString elided = fm.elidedText(part, elide, r.width(), elideFlags);
          if (elided != part) displayText.replace(part, elided);
        }
      }
      if (bounds.height() > r.height()) {
        shortened = true;
        // Measured again because bounds dates from before the words were elided.
        if (fm.boundingRect(r, flags, displayText).height() > r.height()) {
          int n = displayText.length() - 1;
          while (n > 0) {
            // Steps back one break at a time until the rest fits or no break is left. If two words
            // fit, "one two three" is cut at index 7 to "one two" and becomes "one two..." below.
            n = displayText.lastIndexOf(BreakPattern(), n - 1);
            if (n > 0) displayText.truncate(n);
            if (fm.boundingRect(r, flags, displayText).height() <= r.height()) break;
          }
        }
        displayText += QStringLiteral("...");
        // The dots may themselves cause another line. The character before them is then removed,
        // turning "one two..." into "one tw...", until the text fits or only the dots remain.
        while (fm.boundingRect(r, flags, displayText).height() > r.height() && displayText.length() >= 4)
          displayText.remove(displayText.length() - 4, 1);
      }
    }
    // The tooltip offers the full text only when something was cut, and is cleared otherwise.
    label->setToolTip(shortened ? fullText : QString());
    // The label's text is markup here, so characters such as "<" in the display text must be
    // escaped. The qualified call avoids SmartLabel::setText(), which would replace the full text
    // and refit again.
    if (isLink) label->QLabel::setText(QStringLiteral("<a href>") + displayText.toHtmlEscaped() + QStringLiteral("</a>"));
  }
};

SmartLabel::SmartLabel(QWidget* parent, Qt::WindowFlags flags)
    : QLabel(QStringLiteral("Text label"), parent, flags), d(std::make_unique<Private>(this)) {}

SmartLabel::SmartLabel(const QString& text, QWidget* parent, Qt::WindowFlags flags)
    : QLabel(text, parent, flags), d(std::make_unique<Private>(this)) {}

SmartLabel::~SmartLabel() = default;

SmartLabel::SmartLabelMode SmartLabel::smartLabelMode() const { return d->mode; }

void SmartLabel::setSmartLabelMode(SmartLabelMode mode) {
  d->mode = mode;
  if (mode == None) {
    // Unelided: the base label shows the full text itself.
    setToolTip(QString());
    d->displayText = d->fullText;
    if (!d->isLink) QLabel::setText(d->fullText);
    return;
  }
  d->Refit();
  update();
}

// Hides QLabel::text(), so callers of this class get the full text and not a shortened or
// marked-up one.
QString SmartLabel::text() const { return d->fullText; }
QString SmartLabel::fullText() const { return d->fullText; }

void SmartLabel::setFullText(const QString& text) {
  if (text == d->fullText) return;
  // A link's markup is written by Refit() instead, once the display text is known.
  if (!d->isLink) QLabel::setText(text);
  d->fullText = text;
  d->hasMnemonic = text.contains(QLatin1Char('&'));
  if (Qt::mightBeRichText(text) && (d->mode != None || d->shadowText))
    qWarning("SmartLabel : rich text eliding is not supported !!");
  // The size hint follows the full text, which changed after the base label
  // announced its new geometry: announce it again, or the layout keeps the old
  // width and the new text is elided for want of room.
  updateGeometry();
  if (d->mode == None) {
    d->displayText = text;
    return;
  }
  d->Refit();
  update();
}

void SmartLabel::setText(const QString& text) { setFullText(text); }

bool SmartLabel::wordWrap() const { return QLabel::wordWrap(); }

void SmartLabel::setWordWrap(bool on) {
  if (on == QLabel::wordWrap()) return;
  QLabel::setWordWrap(on);
  if (d->mode != None) {
    // One line and wrapped lines are fitted by different rules, so the old display text no longer
    // holds.
    d->Refit();
    update();
  }
}

bool SmartLabel::wordWrapEnabled() const { return wordWrap(); }
void SmartLabel::setWordWrapEnabled(bool on) { setWordWrap(on); }

int SmartLabel::wordWrapLines() const { return d->wordWrapLines; }

// Caps the height reported by heightForWidth(); a value below 1 means no cap.
void SmartLabel::setWordWrapLines(int lines) {
  if (lines == d->wordWrapLines) return;
  d->wordWrapLines = lines;
  updateGeometry();
  update();
}

bool SmartLabel::shadowText() const { return d->shadowText; }
void SmartLabel::setShadowText(bool on) {
  if (on == d->shadowText) return;
  d->shadowText = on;
  // The shadow's margins are part of the size hints, so the layout has to ask for them again.
  updateGeometry();
  update();
}

int SmartLabel::shadowLeftMargin() const { return d->shadowLeftMargin; }
void SmartLabel::setShadowLeftMargin(int margin) {
  if (margin == d->shadowLeftMargin) return;
  d->shadowLeftMargin = margin;
  updateGeometry();
  update();
}

int SmartLabel::shadowTopMargin() const { return d->shadowTopMargin; }
void SmartLabel::setShadowTopMargin(int margin) {
  if (margin == d->shadowTopMargin) return;
  d->shadowTopMargin = margin;
  updateGeometry();
  update();
}

QColor SmartLabel::shadowColor() const { return d->shadowColor; }
void SmartLabel::setShadowColor(const QColor& color) {
  if (color == d->shadowColor) return;
  d->shadowColor = color;
  update();
}

bool SmartLabel::getIsLink() const { return d->isLink; }

void SmartLabel::setIsLink(bool on) {
  if (on == d->isLink) return;
  d->isLink = on;
  QLabel::setText(d->fullText);
  updateGeometry();
  update();
  // Rebuild the display text and, for a link, the link markup.
  const QString text = d->fullText;
  // setFullText() ignores a text equal to the current one; clearing it first forces the rebuild.
  setFullText(QString());
  setFullText(text);
}

QSize SmartLabel::sizeHint() const {
  if (d->ShowsPicture()) return QLabel::sizeHint();
  // Uses the full text, not the display text: a hint taken from shortened text would keep the
  // label narrow.
  return QSize(d->TextWidth(d->fullText), d->LinesHeight(1));
}

QSize SmartLabel::minimumSizeHint() const {
  if (d->ShowsPicture()) return QLabel::sizeHint();
  // Room for two characters and the dots is enough, which lets a layout squeeze the label until it
  // elides.
  return QSize(d->TextWidth(QStringLiteral("xx...")), d->LinesHeight(1));
}

int SmartLabel::heightForWidth(int width) const {
  int h = QLabel::heightForWidth(width - std::abs(d->shadowLeftMargin));
  if (d->shadowText) h += std::abs(d->shadowTopMargin);
  // With a line height of 16, two lines and no margins or shadow, a text that needs 80 pixels is
  // held to 32.
  if (d->wordWrapLines >= 1) h = qMin(h, d->LinesHeight(d->wordWrapLines));
  return h;
}

void SmartLabel::paintEvent(QPaintEvent* event) {
  // QLabel paints whatever it holds complete by itself: pictures, plain unelided text, and links,
  // whose markup needs its rich text drawing.
  if (d->ShowsPicture() || (d->mode == None && !d->shadowText) || d->isLink) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter painter(this);
  drawFrame(&painter);
  const QRect r = d->TextRect();
  const int flags = d->TextFlags();
  if (d->shadowText) {
    // The shadow goes first so that the text lies over it. NoRole makes the style keep the pen set
    // here, and restore() undoes both the pen and the shift before the real text is drawn.
    painter.save();
    painter.setPen(d->shadowColor);
    painter.translate(d->shadowLeftMargin, d->shadowTopMargin);
    style()->drawItemText(&painter, r, flags, palette(), isEnabled(), d->displayText, QPalette::NoRole);
    painter.restore();
  }
  style()->drawItemText(&painter, r, flags, palette(), isEnabled(), d->displayText, foregroundRole());
}

void SmartLabel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The display text was fitted to the old size and has to be derived again.
  if (d->mode != None && !d->ShowsPicture()) d->Refit();
}

void SmartLabel::changeEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::ApplicationFontChange:
    case QEvent::StyleChange:
      updateGeometry();  // the text's width changes with the font
      // The previous fit used the old font's metrics.
      if (d->mode != None) {
        d->Refit();
        update();
      }
      break;
    default:
      break;
  }
  QLabel::changeEvent(event);
}

SmartLinkLabel::SmartLinkLabel(QWidget* parent) : SmartLabel(parent) {}
SmartLinkLabel::~SmartLinkLabel() = default;

void SmartLinkLabel::slotClicked() {}

// Unlike a plain label, it takes a press of any mouse button anywhere on it as a click and does
// not pass the press to QLabel.
void SmartLinkLabel::mousePressEvent(QMouseEvent*) { emit clicked(); }
