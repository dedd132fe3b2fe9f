/*
 * Turns a left press on the visible link text, or the Space key, into clicked(), measuring where
 * the text lies instead of letting the base label handle the mouse. Gaining focus queues a Tab key
 * press, which keyPressEvent hands on to QLabel.
 */
#include "loom/widgets/labels/LinkLabel.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>

#include "loom/widgets/registry/WidgetCreator.h"

namespace {
WidgetCreator<LinkLabel> s_linkLabelCreator("LinkLabel");
}

LinkLabel::LinkLabel(QWidget* parent) : QLabel(parent) { setContextMenuPolicy(Qt::NoContextMenu); }

LinkLabel::~LinkLabel() = default;

void LinkLabel::slotClicked() {}

void LinkLabel::mousePressEvent(QMouseEvent* event) {
  // The press is never passed on: the label itself must not follow the link.
  if (event->button() != Qt::LeftButton) return;
  const QPoint p = mapFromGlobal(QCursor::pos());
  QString visible = text();
  // Markup is stripped so that only drawn characters are measured: "<a href>Open</a>" counts as
  // "Open".
  visible.remove(QStringLiteral("</a>"));
  visible.remove(QStringLiteral("<a href>"));
  const int w = fontMetrics().horizontalAdvance(visible);
  QRect link = rect();
  const Qt::Alignment h = alignment() & Qt::AlignHorizontal_Mask;
  // Only the horizontal extent is narrowed; the label's full height accepts the press. Centred
  // text 60 wide in a label 200 wide gives 70 to 130.
  if (h & Qt::AlignRight) {
    link.setLeft(link.right() - w);
  } else if (h & Qt::AlignHCenter) {
    link.setLeft((width() - w) / 2);
    link.setRight((width() + w) / 2);
  } else {
    link.setRight(link.left() + w);
  }
  if (link.contains(p)) emit clicked();
}

void LinkLabel::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space) {
    emit clicked();
    return;
  }
  QLabel::keyPressEvent(event);
}

void LinkLabel::focusInEvent(QFocusEvent* event) {
  QLabel::focusInEvent(event);
  // Let the label select its link as if Tab had been pressed in it.
  QApplication::postEvent(this, new QKeyEvent(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, QString(), false, 1));
}
