/*
 * Hands each polished child widget to a SmartGridLayout and lays the grid out again whenever a
 * setting changes or the frame is shown.
 */
#include "loom/widgets/windows/GridWidget.h"

#include <QChildEvent>

#include "loom/widgets/labels/SmartGridLayout.h"
#include "loom/widgets/registry/WidgetCreator.h"

namespace {
WidgetCreator<GridWidget> s_creator("GridWidget");
}

GridWidget::GridWidget(QWidget* parent, Qt::WindowFlags flags)
    : QFrame(parent, flags), m_layout(new SmartGridLayout(m_columns, this, m_margin, m_spacing)) {}

GridWidget::~GridWidget() = default;

int GridWidget::getColumns() const { return m_columns; }

void GridWidget::setColumns(int columns) {
  // A count the layout refuses leaves m_columns and the arrangement as they were.
  if (!m_layout->setColumns(columns)) return;
  m_columns = columns;
  Relayout();
}

int GridWidget::getMargin() const { return m_margin; }

void GridWidget::setMargin(int margin) {
  m_margin = margin;
  m_layout->setContentsMargins(margin, margin, margin, margin);
  Relayout();
}

int GridWidget::getSpacing() const { return m_spacing; }

void GridWidget::setSpacing(int spacing) {
  m_spacing = spacing;
  m_layout->setSpacing(spacing);
  Relayout();
}

void GridWidget::Relayout() { m_layout->setGeometry(m_layout->geometry()); }

// Waits for ChildPolished because at ChildAdded the child may not be fully constructed. Only the
// presence of the property is tested, so a child that sets it to false is left out too.
void GridWidget::childEvent(QChildEvent* event) {
  // A child that must keep its own geometry (a card's glow frame) marks itself.
  if (event->type() == QEvent::ChildPolished && event->child()->isWidgetType() &&
      !event->child()->property("dontInsertIntoLayout").isValid())
    m_layout->addWidget(static_cast<QWidget*>(event->child()));
  QObject::childEvent(event);
}

void GridWidget::showEvent(QShowEvent* event) {
  Relayout();
  QWidget::showEvent(event);
}
