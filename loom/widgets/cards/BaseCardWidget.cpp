/*
 * Turns hover, mouse, key and focus events into state bits and derives the card's fill, glow and
 * label look from them. Handlers change the bits before they call SetGlow(), so the glow can stay
 * on for a reason that still holds, such as focus after the mouse has left. paintEvent() reads the
 * same bits at the next repaint. Mouse and keyboard clicks both end in click(), and disabling the
 * card clears the bits and the glow together.
 */
#include "loom/widgets/cards/BaseCardWidget.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace {

// The glow frame behind a lit card; its look comes from the style sheet, which
// finds it by its object name (the class name of the card that made it).
class GlowEffectWidget : public QFrame {
  Q_OBJECT
  Q_PROPERTY(int horizontalGlowSize READ horizontalGlowSize WRITE setHorizontalGlowSize)
  Q_PROPERTY(int verticalGlowSize READ verticalGlowSize WRITE setVerticalGlowSize)

 public:
  // The two sizes are only stored here. SetGlowEffectVisible() reads them when it places the
  // frame, so a change shows the next time the glow is lit.
  explicit GlowEffectWidget(QWidget* parent) : QFrame(parent) {}
  int horizontalGlowSize() const { return m_horizontal; }
  void setHorizontalGlowSize(int size) { m_horizontal = size; }
  int verticalGlowSize() const { return m_vertical; }
  void setVerticalGlowSize(int size) { m_vertical = size; }

 private:
  int m_horizontal = 5;
  int m_vertical = 5;
};

// Key_Return is the main key and Key_Enter the one on the keypad, so both have to be listed.
bool IsClickKey(int key) { return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter; }

}  // namespace

// Tab gives the card focus but a mouse click does not. WA_Hover makes Qt send the hover events
// that event() relies on.
BaseCardWidget::BaseCardWidget(QWidget* parent, Qt::WindowFlags flags) : QFrame(parent, flags) {
  setFocusPolicy(Qt::TabFocus);
  setAttribute(Qt::WA_Hover);
}

BaseCardWidget::~BaseCardWidget() = default;

QColor BaseCardWidget::GetBaseColor() const { return m_baseBrush.color(); }

void BaseCardWidget::SetBaseColor(const QColor& color) {
  if (color == m_baseBrush.color()) return;
  m_baseBrush = QBrush(color, Qt::SolidPattern);
  // darker(120) divides the brightness by 1.2: a grey of 240 becomes 200.
  m_darkBrush = QBrush(color.darker(120), Qt::SolidPattern);
  update();
}

QIcon BaseCardWidget::arrowIcon() const { return m_arrowIcon; }

// Puts the new icon on one label at once: the first one found, or the one named by m_arrowWidget
// if a name is set. It is drawn unhighlighted until the next SetGlow(true).
void BaseCardWidget::setArrowIcon(const QIcon& icon) {
  m_arrowIcon = icon;
  const auto labels = findChildren<QLabel*>();
  for (QLabel* label : labels) {
    if (m_arrowWidget.isEmpty() || label->objectName() == m_arrowWidget) {
      SetArrowIcon(label, false);
      break;
    }
  }
  update();
}

QString BaseCardWidget::arrowWidget() const { return m_arrowWidget; }

void BaseCardWidget::setArrowWidget(const QString& name) {
  if (name == m_arrowWidget) return;
  m_arrowWidget = name;
  update();
}

QString BaseCardWidget::clickData() const { return m_clickData; }
void BaseCardWidget::setClickData(const QString& data) { m_clickData = data; }

bool BaseCardWidget::hasShield() const { return m_hasShield; }
void BaseCardWidget::setHasShield(bool on) { m_hasShield = on; }

QSize BaseCardWidget::sizeHint() const { return QSize(100, 200); }

// Emits both overloads, the plain one first, so a listener connected to both is called twice for
// each click.
void BaseCardWidget::click() {
  emit clicked();
  emit clicked(m_clickData);
}

bool BaseCardWidget::inside(const QPoint& point) const { return contentsRect().contains(point); }

// The outline is drawn one pixel inside the contents, with corners of radius 2: contents of 100 by
// 200 at (0, 0) give a rectangle of 98 by 198 at (1, 1).
QPainterPath BaseCardWidget::DrawArea() const {
  QPainterPath path;
  path.addRoundedRect(contentsRect().adjusted(1, 1, -1, -1), 2, 2, Qt::AbsoluteSize);
  return path;
}

// None has no bit of its own, so it is a special case: switching it on clears all states,
// switching it off does nothing.
void BaseCardWidget::SetState(CardStateFlag flag, bool on) {
  if (flag == None) {
    if (on) m_state = None;
    return;
  }
  if (on)
    m_state |= flag;
  else
    m_state &= ~flag;
}

void BaseCardWidget::SetGlow(bool on) {
  SetGlowEffectVisible(on);
  SetLabelsHighlighted(on);
}

// Finds or creates the glow frame in the host and fits it around the card. A disabled card cannot
// light its glow but can still hide it, which changeEvent() needs. The guard drops nested calls,
// as showing or resizing the frame can send events that lead back here.
void BaseCardWidget::SetGlowEffectVisible(bool visible) {
  if (m_glowGuard || (visible && !isEnabled())) return;
  m_glowGuard = true;
  // A card that exactly fills its containers glows around the outermost of them.
  QWidget* outer = this;
  // Climbs while the widget sits at (0, 0) of a parent of equal size, since a frame put inside
  // such a parent would have no room to show around the card.
  while (outer->parentWidget() && outer->pos() == QPoint(0, 0) && !outer->isWindow() &&
         outer->parentWidget()->size() == outer->size())
    outer = outer->parentWidget();
  // A top-level card has no host to put a glow frame into.
  QWidget* host = outer->isWindow() ? nullptr : outer->parentWidget();
  if (host) {
    // className() gives the name of the most derived class that has Q_OBJECT. Cards of the same
    // class in one host therefore share a single frame, which moves to the card that lit it last.
    const QString name = QString::fromLatin1(metaObject()->className());
    GlowEffectWidget* glow = nullptr;
    const auto candidates = host->findChildren<GlowEffectWidget*>(name);
    for (GlowEffectWidget* candidate : candidates) {
      // findChildren() searches all levels below the host, so frames that belong to nested hosts
      // must be skipped.
      if (candidate->parentWidget() == host) {
        glow = candidate;
        break;
      }
    }
    if (!glow && visible) {
      glow = new GlowEffectWidget(host);
      glow->setObjectName(name);
      glow->setProperty("dontInsertIntoLayout", true);
      // Placed below its siblings, or it would cover the card it is meant to surround.
      glow->lower();
    }
    if (glow) {
      if (visible) {
        // Shown before it is measured: showing polishes the widget, and that is when a style sheet
        // can set the glow sizes. With sizes of 5, a card at (20, 30) of 100 by 200 gets a frame
        // at (15, 25) of 110 by 210.
        glow->show();
        const QRect target = outer->geometry().adjusted(-glow->horizontalGlowSize(), -glow->verticalGlowSize(),
                                                         glow->horizontalGlowSize(), glow->verticalGlowSize());
        if (glow->geometry() != target) glow->setGeometry(target);
      } else {
        glow->hide();
      }
    }
  }
  m_glowGuard = false;
}

void BaseCardWidget::SetLabelsHighlighted(bool highlighted) {
  if (highlighted && !isEnabled()) return;
  const auto labels = findChildren<QLabel*>();
  for (QLabel* label : labels) {
    // Without an arrow name, labels that have no object name count as arrows. Arrows swap their
    // icon, the other labels change their text colour role.
    const bool isArrow = m_arrowWidget.isEmpty() ? label->objectName().isEmpty() : label->objectName() == m_arrowWidget;
    if (isArrow)
      SetArrowIcon(label, highlighted);
    else
      label->setForegroundRole(highlighted ? QPalette::HighlightedText : QPalette::Text);
  }
}

void BaseCardWidget::SetArrowIcon(QLabel* label, bool highlighted) {
  const QIcon::Mode mode = !isEnabled() ? QIcon::Disabled : (highlighted ? QIcon::Active : QIcon::Normal);
  const QIcon::State state = HasState(Pressed) ? QIcon::On : QIcon::Off;
  // The size is an upper limit, so an icon with smaller pictures is not blown up to 100 by 100.
  label->setPixmap(m_arrowIcon.pixmap(QSize(100, 100), mode, state));
}

// Hover events of an enabled card stop here, the rest go to QFrame. When the mouse leaves, the
// glow stays if the card is still pressed or focused.
bool BaseCardWidget::event(QEvent* event) {
  if ((event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) && isEnabled()) {
    if (event->type() == QEvent::HoverEnter) {
      SetState(Hovered, true);
      SetGlow(true);
    } else {
      SetState(Hovered, false);
      SetGlow(HasState(Pressed) || HasState(Focused));
    }
    update();
    return true;
  }
  return QFrame::event(event);
}

void BaseCardWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !inside(event->position().toPoint())) {
    event->ignore();
    return;
  }
  SetState(Pressed, true);
  SetState(Hovered, true);
  setAttribute(Qt::WA_UnderMouse, true);
  SetGlow(true);
  emit pressed();
  event->accept();
  update();
}

// Only follows a drag that began with a press on the card. Leaving the contents clears Hovered but
// keeps Pressed, so the fill stays dark and coming back before the release still clicks.
void BaseCardWidget::mouseMoveEvent(QMouseEvent* event) {
  if (!HasState(Pressed) || !isEnabled()) {
    event->ignore();
    return;
  }
  SetState(Hovered, inside(event->position().toPoint()));
  event->accept();
  update();
}

void BaseCardWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  // Remembered before the bit is cleared, because a click needs both a press that began on this
  // card and a release inside it. released() is emitted for any left release, even one outside.
  const bool wasPressed = HasState(Pressed);
  SetState(Pressed, false);
  SetGlow(HasState(Hovered) || HasState(Focused));
  emit released();
  if (inside(event->position().toPoint()) && wasPressed) {
    click();
    event->accept();
  } else {
    event->ignore();
  }
  update();
}

void BaseCardWidget::keyPressEvent(QKeyEvent* event) {
  if (IsClickKey(event->key())) {
    click();
    event->accept();
    return;
  }
  QFrame::keyPressEvent(event);
}

void BaseCardWidget::focusInEvent(QFocusEvent* event) {
  SetState(Focused, true);
  SetGlow(true);
  event->accept();
  update();
}

void BaseCardWidget::focusOutEvent(QFocusEvent* event) {
  SetState(Focused, false);
  SetGlow(HasState(Pressed) || HasState(Hovered));
  event->accept();
  update();
}

// The fill goes under the frame that QFrame draws. Pressed wins over the other states, and a card
// without any state gets no fill.
void BaseCardWidget::paintEvent(QPaintEvent* event) {
  if (m_state & (Pressed | Hovered | Focused)) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(DrawArea(), HasState(Pressed) ? m_darkBrush : m_baseBrush);
  }
  QFrame::paintEvent(event);
}

void BaseCardWidget::changeEvent(QEvent* event) {
  // The base class runs first. By then isEnabled() is already false, so SetGlow(false) gives the
  // arrow its disabled icon.
  QFrame::changeEvent(event);
  if (event->type() == QEvent::EnabledChange && !isEnabled()) {
    SetState(None, true);
    SetGlow(false);
  }
}

#include "BaseCardWidget.moc"
