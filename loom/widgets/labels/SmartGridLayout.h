#pragma once
// Places the visible child widgets row by row into equally wide columns.
#include <QLayout>
#include <QList>

class SmartGridLayout : public QLayout {
  Q_OBJECT

 public:
  SmartGridLayout(int columns, QWidget* parent, int margin, int spacing);
  ~SmartGridLayout() override;

  int columns() const { return m_columns; }
  // A count below 1 is refused: the placement divides by it.
  bool setColumns(int columns);

  void addItem(QLayoutItem* item) override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  int count() const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  Qt::Orientations expandingDirections() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  void setGeometry(const QRect& rect) override;

 private:
  int Spacing() const;
  int Margin() const;
  int CountVisible() const;
  int Place(const QRect& rect, bool measureOnly) const;

  int m_columns;
  QSize m_cellSize{100, 100};
  int m_visibleCount = 0;
  QList<QLayoutItem*> m_items;
};
