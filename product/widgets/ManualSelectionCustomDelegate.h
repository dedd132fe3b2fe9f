#pragma once
// Draws the product's check-box pictures over column 0 of the selection tree
// and greys the items a filter selected.
#include <QItemDelegate>
#include <QMap>
#include <QPixmap>

class QTreeView;

class ManualSelectionCustomDelegate : public QItemDelegate {
  Q_OBJECT

 public:
  explicit ManualSelectionCustomDelegate(QTreeView* view);

  QPixmap GetPixmap(int state) const { return pixmaps.value(state); }
  void SetPixmap(int state, const QPixmap& pixmap) { pixmaps.insert(state, pixmap); }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  QTreeView* view;
  QMap<int, QPixmap> pixmaps;
};
