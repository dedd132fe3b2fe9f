/*
 * Shows a picture in a label and positions it inside its parent. X is the label's real position,
 * while Y is a stored distance from an optional reference widget. Call UpdatePosition after that
 * widget moves or its name changes, as neither moves the picture.
 */
#include "loom/widgets/status/StatusWidget.h"

#include "loom/widgets/registry/WidgetCreator.h"

namespace {
WidgetCreator<StatusWidget> s_creator("StatusWidget");
}

StatusWidget::StatusWidget(QWidget* parent) : QLabel(parent) { setAccessibleName(QStringLiteral("mainStatus")); }

StatusWidget::~StatusWidget() = default;

void StatusWidget::setStatusImage(const QPixmap& pixmap) {
  m_statusImage = pixmap;
  setPixmap(pixmap);
}

QPixmap StatusWidget::statusImage() const { return m_statusImage; }

int StatusWidget::GetStatusImageX() const { return x(); }

void StatusWidget::SetStatusImageX(int x) { move(x, y()); }

int StatusWidget::GetStatusImageY() const { return m_statusImageY; }

void StatusWidget::SetStatusImageY(int y) {
  m_statusImageY = y;
  move(x(), GetStatusYOffset() + y);
}

QString StatusWidget::GetStatusImageYMapTo() const { return m_statusImageYMapTo; }

void StatusWidget::SetStatusImageYMapTo(QString name) { m_statusImageYMapTo = name.trimmed(); }

bool StatusWidget::UpdatePosition() {
  const int target = CalculatedStatusY();
  if (target == y()) return false;
  move(x(), target);
  return true;
}

// With the named widget at y 40 and a stored Y of 12, the picture goes to 52. No name, parent or
// match gives an offset of 0.
int StatusWidget::GetStatusYOffset() const {
  if (m_statusImageYMapTo.isEmpty() || !parentWidget()) return 0;
  const auto candidates = parentWidget()->findChildren<QWidget*>(m_statusImageYMapTo);
  return candidates.isEmpty() ? 0 : candidates.first()->y();
}

int StatusWidget::CalculatedStatusY() const { return GetStatusYOffset() + m_statusImageY; }
