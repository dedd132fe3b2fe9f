/*
 * Keeps the full text apart from the text on the button and elides afresh from the full one after
 * each change, so widening the button brings characters back.
 */
#include "loom/widgets/labels/PushButton.h"

#include "loom/widgets/registry/ShieldIcon.h"
#include "loom/widgets/registry/WidgetCreator.h"

namespace {
WidgetCreator<PushButton> s_creator("PushButton");
}

PushButton::PushButton(QWidget* parent) : QPushButton(parent) {
  setIcon(QIcon());
  FitText();
}

bool PushButton::hasShield() const { return m_hasShield; }

void PushButton::setHasShield(bool on) {
  // The style has no shield on this system; the library's shield picture stands in.
  setIcon(on ? QIcon(ShieldPixmap(iconSize())) : QIcon());
  // Must follow setIcon(), because the icon's width is taken off the room for text.
  FitText();
  m_hasShield = on;
}

QString PushButton::fullText() const { return m_fullText; }

void PushButton::setFullText(const QString& text) {
  m_fullText = text;
  FitText();
}

void PushButton::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FitText();
}

void PushButton::FitText() {
  // Measured once the button is visible: height 30 with a 16 pixel icon gives 14. A button 100
  // wide that shows an icon then has 100 - 14 - 16 = 70 left for text.
  if (m_textMargin < 0 && isVisible()) m_textMargin = height() - iconSize().height();
  int available = width() - m_textMargin;
  if (!icon().isNull()) available -= iconSize().width();
  setText(fontMetrics().elidedText(m_fullText, Qt::ElideRight, available));
}
