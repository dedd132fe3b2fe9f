/*
 * Lays out widgets in a fixed number of columns, starting a new row whenever one is full.
 * setGeometry() counts the visible widgets and then lets Place() position them; heightForWidth()
 * sends the same walk through without moving anything. Cell sizes come from the stored geometry
 * and the last visible count, so both must be current before widgets are placed.
 */
#include "loom/widgets/labels/SmartGridLayout.h"

#include <QWidget>

SmartGridLayout::SmartGridLayout(int columns, QWidget* parent, int margin, int spacing)
    : QLayout(parent), m_columns(columns < 1 ? 1 : columns) {
  if (columns < 1) qWarning("SmartGridLayout: column count %d refused, using 1", columns);
  setContentsMargins(margin, margin, margin, margin);
  setSpacing(spacing);
}

// The layout owns its items, as addItem() takes them over; deleting an item does not delete its
// widget.
SmartGridLayout::~SmartGridLayout() {
  while (!m_items.isEmpty()) delete m_items.takeFirst();
}

bool SmartGridLayout::setColumns(int columns) {
  if (columns < 1) {
    qWarning("SmartGridLayout::setColumns column count %d refused, keeping %d", columns, m_columns);
    return false;
  }
  m_columns = columns;
  return true;
}

// A negative spacing counts as none.
int SmartGridLayout::Spacing() const { return qMax(0, spacing()); }

int SmartGridLayout::Margin() const { return contentsMargins().left(); }

void SmartGridLayout::addItem(QLayoutItem* item) {
  // Starts at 100 by 100 and only grows here: an item with a minimum of 120 by 40 makes the cell
  // 120 by 100.
  m_cellSize = m_cellSize.expandedTo(item->minimumSize());
  if (item->widget() && item->widget()->isVisible()) ++m_visibleCount;
  m_items.append(item);
}

QLayoutItem* SmartGridLayout::itemAt(int index) const {
  return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

// Ownership of the returned item passes to the caller. An index out of range gives null, which
// ends Qt's usual loops over a layout.
QLayoutItem* SmartGridLayout::takeAt(int index) {
  return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int SmartGridLayout::count() const { return static_cast<int>(m_items.size()); }

QSize SmartGridLayout::sizeHint() const { return minimumSize(); }

QSize SmartGridLayout::minimumSize() const {
  const int s = Spacing();
  // A full last row still reserves one more, empty row.
  const int rows = m_visibleCount / m_columns + 1;
  // Three columns, seven visible widgets, cells of 100 by 100 and spacing 6 make three rows and
  // 318 by 318.
  return QSize((m_cellSize.width() + s) * m_columns, (m_cellSize.height() + s) * rows);
}

Qt::Orientations SmartGridLayout::expandingDirections() const { return {}; }

bool SmartGridLayout::hasHeightForWidth() const { return true; }

int SmartGridLayout::heightForWidth(int width) const { return Place(QRect(0, 0, width, 0), true); }

void SmartGridLayout::setGeometry(const QRect& rect) {
  // The base call stores the rectangle that Place() reads back through geometry(), so it comes
  // first; the count follows because the row height divides by it.
  QLayout::setGeometry(rect);
  m_visibleCount = CountVisible();
  Place(rect, false);
}

int SmartGridLayout::CountVisible() const {
  int visible = 0;
  for (QLayoutItem* item : m_items)
    if (item->widget() && item->widget()->isVisible()) ++visible;
  return visible;
}

int SmartGridLayout::Place(const QRect& rect, bool measureOnly) const {
  const int m = Margin();
  const int s = Spacing();
  const int x0 = rect.left() + m;
  int y = rect.top() + m;
  const int rows = m_visibleCount / m_columns + 1;
  const QRect area = geometry();
  const int columnStep = area.width() / m_columns;
  // Each cell gives up the spacing of the whole row. Width 318 with three columns and spacing 6
  // gives a step of 106 and cells 88 wide at offsets 0, 112 and 224, the last ending at 312.
  const int cellWidth = columnStep - s * m_columns;
  const int cellHeight = area.height() / rows - s * rows;
  int column = 0;
  int tallest = 0;
  for (QLayoutItem* item : m_items) {
    QWidget* widget = item->widget();
    // Spacers and nested layouts have no widget and, like hidden widgets, use up no cell.
    if (!widget || widget->isHidden()) continue;
    // The row changes only when another item needs a cell, so a full last row adds no empty one to
    // the measured height.
    if (column == m_columns) {
      column = 0;
      y += s + tallest;
      tallest = 0;
    }
    const int left = x0 + column * (columnStep + s);
    if (!measureOnly) item->setGeometry(QRect(left, y, cellWidth, cellHeight));
    ++column;
    tallest = qMax(tallest, item->sizeHint().height());
  }
  return tallest + y - rect.top();
}
