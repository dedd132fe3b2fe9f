/*
 * Adds a drop-down menu to the card and splits its surface into a body that clicks and a menu area
 * that opens the menu. The menu is built from a list of names, each looked up among the actions of
 * the whole object tree. ShowMenu() blocks in the menu's own event loop, while paintEvent() keeps
 * running and reads m_menuShowing, m_overMenuArea and the base class's state bits. With an empty
 * action list the card behaves like its base class.
 */
#include "loom/widgets/cards/BaseMenuCardWidget.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QHoverEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QThread>

#include "loom/widgets/labels/SmartLabel.h"

namespace {
bool IsClickKey(int key) { return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter; }
}  // namespace

// The menu is a child of the card and is deleted with it.
BaseMenuCardWidget::BaseMenuCardWidget(QWidget* parent, Qt::WindowFlags flags)
    : BaseCardWidget(parent, flags), m_menu(new QMenu(this)) {
  m_menu->setObjectName(QStringLiteral("topMenu"));
}

BaseMenuCardWidget::~BaseMenuCardWidget() = default;

// Stores the labels and the menu area without taking ownership; each may be null. Call it before
// setActions(): it hides the indicator, and setUpActions() is what shows it again.
void BaseMenuCardWidget::intialize(QWidget* menuArea, QLabel* dropDownIndicator, QLabel* iconLabel,
                                   QLabel* titleLabel) {
  setHasShield(false);
  m_menuArea = menuArea;
  m_dropDownIndicator = dropDownIndicator;
  m_iconLabel = iconLabel;
  m_titleLabel = titleLabel;
  if (m_dropDownIndicator) m_dropDownIndicator->hide();
}

QPixmap BaseMenuCardWidget::getIcon() const { return m_iconLabel ? m_iconLabel->pixmap() : QPixmap(); }

void BaseMenuCardWidget::setIcon(const QPixmap& pixmap) {
  if (m_iconLabel) m_iconLabel->setPixmap(pixmap);
}

QString BaseMenuCardWidget::getLoc_label() const {
  if (auto* smart = qobject_cast<SmartLabel*>(m_titleLabel)) return smart->fullText();
  return m_titleLabel ? m_titleLabel->text() : QString();
}

void BaseMenuCardWidget::setLoc_label(const QString& text) {
  if (auto* smart = qobject_cast<SmartLabel*>(m_titleLabel))
    smart->setFullText(text);
  else if (m_titleLabel)
    m_titleLabel->setText(text);
  // Set even when there is no title label, so that screen readers can still name the card.
  setAccessibleName(text);
}

QStringList BaseMenuCardWidget::getActions() const { return m_actions; }

void BaseMenuCardWidget::setActions(const QStringList& actions) {
  m_actions = actions;
  setUpActions();
  if (HasMenu()) {
    const QVariant withDropDown(QStringLiteral("withDropDown"));
    setProperty("styleNameEx", withDropDown);
    if (m_iconLabel) m_iconLabel->setProperty("styleNameEx", withDropDown);
    if (m_menuArea) m_menuArea->setProperty("styleNameEx", withDropDown);
  }
}

QColor BaseMenuCardWidget::getSeparatorColor() const { return m_separatorColor; }

void BaseMenuCardWidget::setSeparatorColor(const QColor& color) {
  if (color == m_separatorColor) return;
  m_separatorColor = color;
  update();
}

bool BaseMenuCardWidget::HasMenu() const { return !m_actions.isEmpty(); }

// Without a separate menu area the whole card opens the menu. geometry() is relative to the area's
// parent, so the area must be a direct child of the card for the result to be in card coordinates.
QRect BaseMenuCardWidget::GetMenuArea() const {
  if (!m_menuArea || m_menuArea == this) return contentsRect();
  return m_menuArea->geometry();
}

// Rebuilds the menu from scratch. The list "menuOpen", "-", "foo" gives the action named menuOpen,
// a separator and a warning for foo.
void BaseMenuCardWidget::setUpActions() {
  m_menu->clear();
  for (const QString& entry : std::as_const(m_actions)) {
    if (entry == QLatin1String("-")) {
      m_menu->addSeparator();
    } else if (entry.startsWith(QLatin1String("menu"))) {
      if (QAction* action = findAction(entry)) {
        m_menu->addAction(action);
        // Set once any action is found. Until then ShowMenu() tries again, which helps when the
        // actions are created after setActions() was called.
        m_actionsSetUp = true;
      } else {
        qWarning("%s", qPrintable(QStringLiteral("BaseMenuCardWidget didn't find action for ") + entry));
      }
    } else {
      qWarning("%s", qPrintable(QStringLiteral("BaseMenuCardWidget action '") + entry +
                                QStringLiteral("' is not according to the naming convention, please use the 'menu' prefix")));
    }
  }
  if (m_dropDownIndicator) m_dropDownIndicator->setVisible(HasMenu());
}

// Climbs to the root of the parent chain and searches everything below it. The first action with
// the name wins, so names should be unique in the tree. A card without a parent finds nothing.
QAction* BaseMenuCardWidget::findAction(const QString& name) const {
  if (!parent()) return nullptr;
  QObject* top = parent();
  while (top->parent()) top = top->parent();
  const auto actions = top->findChildren<QAction*>();
  for (QAction* action : actions)
    if (action->objectName() == name) return action;
  return nullptr;
}

void BaseMenuCardWidget::ShowMenu() {
  // A menu may only open on the widget's own thread.
  if (QThread::currentThread() != thread()) {
    // Invoked by name, so ShowMenu must stay a slot or Q_INVOKABLE.
    QMetaObject::invokeMethod(this, "ShowMenu", Qt::QueuedConnection);
    return;
  }
  if (!m_actionsSetUp) setUpActions();
  SetState(Pressed, true);
  // exec() returns only when the menu closes; this flag tells paintEvent() to show the menu area
  // as pressed in the meantime.
  m_menuShowing = true;
  const QRect area = GetMenuArea();
  QPointer<BaseMenuCardWidget> self(this);
  m_menu->exec(mapToGlobal(area.bottomLeft()));
  // The chosen action may have closed and deleted the whole form.
  if (!self) return;
  m_menuShowing = false;
  // The open menu takes the mouse input, so the card may have missed the release and the leave.
  // Its state is worked out again from where the cursor is now.
  const QPoint cursor = mapFromGlobal(QCursor::pos());
  SetState(Pressed, false);
  m_overMenuArea = GetMenuArea().contains(cursor);
  if (contentsRect().contains(cursor)) {
    setAttribute(Qt::WA_UnderMouse, true);
    if (QApplication::mouseButtons() != Qt::LeftButton) update();
  } else {
    SetState(Hovered, false);
    setAttribute(Qt::WA_UnderMouse, false);
    SetGlow(HasState(Focused));
    update();
  }
}

// Repaints only when the mouse crosses the edge of the menu area, not on every move.
bool BaseMenuCardWidget::event(QEvent* event) {
  if (HasMenu() && event->type() == QEvent::HoverMove) {
    const bool over = GetMenuArea().contains(static_cast<QHoverEvent*>(event)->position().toPoint());
    if (over != m_overMenuArea) {
      m_overMenuArea = over;
      update();
    }
    return true;
  }
  return BaseCardWidget::event(event);
}

void BaseMenuCardWidget::mousePressEvent(QMouseEvent* event) {
  // Runs first so that the card is marked pressed and pressed() is emitted before the menu opens.
  BaseCardWidget::mousePressEvent(event);
  if (HasMenu() && event->button() == Qt::LeftButton && GetMenuArea().contains(event->position().toPoint())) {
    event->accept();
    // Has to stay the last step, as the card may be gone when the menu closes.
    ShowMenu();
  }
}

// A release over the menu area ends the press without a click, since the menu was the response.
// Elsewhere the base class decides whether it was a click.
void BaseMenuCardWidget::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (HasMenu() && event->button() == Qt::LeftButton && inside(p) && GetMenuArea().contains(p) &&
      HasState(Pressed)) {
    emit released();
    SetState(Pressed, false);
    update();
    event->accept();
    return;
  }
  BaseCardWidget::mouseReleaseEvent(event);
}

// With a menu, the keys that would click the card open the menu instead.
void BaseMenuCardWidget::keyPressEvent(QKeyEvent* event) {
  if (HasMenu() && IsClickKey(event->key())) {
    event->accept();
    ShowMenu();
    return;
  }
  BaseCardWidget::keyPressEvent(event);
}

// Paints body and menu area separately. An open menu darkens the menu area; otherwise a hovered or
// pressed card darkens the body unless the mouse is over the menu area. With focus alone both
// parts get the base colour.
void BaseMenuCardWidget::paintEvent(QPaintEvent* event) {
  if (isEnabled() && HasMenu() && State() != None && m_menuArea && m_menuArea != this) {
    const QBrush& base = BaseBrush();
    const QBrush& dark = DarkBrush();
    if (m_menuShowing) {
      setAttribute(Qt::WA_UnderMouse, true);
      PaintFrames(base, dark);
    } else if (HasState(Pressed) || HasState(Hovered)) {
      if (m_overMenuArea)
        PaintFrames(base, base);
      else
        PaintFrames(dark, base);
    } else {
      PaintFrames(base, base);
    }
    // Skips BaseCardWidget::paintEvent(), which would fill over both parts with one colour.
    QFrame::paintEvent(event);
    return;
  }
  BaseCardWidget::paintEvent(event);
}

void BaseMenuCardWidget::PaintFrames(const QBrush& body, const QBrush& menuArea) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPainterPath area = DrawArea();
  painter.fillPath(area, body);
  const QRect menuRect = GetMenuArea();
  // The same outline is filled again within the clip, so the menu area keeps the card's rounded
  // corners.
  painter.setClipRect(menuRect, Qt::ReplaceClip);
  painter.fillPath(area, menuArea);
  painter.setPen(m_separatorColor);
  // Matched by class name: if that class were renamed, its line would silently move from the left
  // edge of the menu area to the top.
  if (inherits("DetailedCardWidget"))
    painter.drawLine(menuRect.topLeft(), menuRect.bottomLeft());
  else
    painter.drawLine(menuRect.topLeft(), menuRect.topRight());
}
