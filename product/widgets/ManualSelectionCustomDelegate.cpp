/*
 * Paints column 0 as the usual item text with a check-box picture over it, and leaves the other
 * columns to QItemDelegate. The picture is looked up by the number the model returns for
 * Qt::CheckStateRole, so the map keys must match the model's states. Row height is asked from the
 * tree view.
 */
#include "product/widgets/ManualSelectionCustomDelegate.h"

#include <QPainter>
#include <QTreeView>

#include "product/widgets/ManualSelectionTreeView.h"

ManualSelectionCustomDelegate::ManualSelectionCustomDelegate(QTreeView* aView) : QItemDelegate(aView), view(aView) {
  pixmaps.insert(0, QPixmap(QStringLiteral(":/widgets/checkbox_unchecked")));
  pixmaps.insert(1, QPixmap(QStringLiteral(":/widgets/checkbox_semichecked")));
  pixmaps.insert(2, QPixmap(QStringLiteral(":/widgets/checkbox_checked")));
  pixmaps.insert(3, QPixmap(QStringLiteral(":/widgets/checkbox_grayed")));
  pixmaps.insert(10, QPixmap(QStringLiteral(":/widgets/checkbox_checked_disabled")));
}

void ManualSelectionCustomDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const {
  if (index.column() != 0) {
    QItemDelegate::paint(painter, option, index);
    return;
  }
  // A column 0 cell that is not checkable stays blank: its text is not drawn either.
  if (!(index.flags() & Qt::ItemIsUserCheckable)) return;
  const int state = index.data(Qt::CheckStateRole).toInt();
  QStyleOptionViewItem copy(option);
  if (state == 10) {
    // Selected by a filter: the user sees it but does not own the choice.
    const QColor grey(153, 153, 153);
    copy.palette.setColor(QPalette::All, QPalette::Text, grey);
  }
  // The base class paints first, so the picture lands on top of whatever it drew.
  QItemDelegate::paint(painter, copy, index);
  const auto it = pixmaps.constFind(state);
  // A state without a picture leaves the text alone.
  if (it == pixmaps.cend() || it->isNull()) return;
  const QRect r = view->visualRect(index);
  const int x = r.left() + 6;
  // Centres the picture in the row: with top 0, bottom 19 and a height of 13, y is 0 + 9 - 6 + 1 =
  // 4.
  const int y = r.top() + (r.bottom() - r.top()) / 2 - it->height() / 2 + 1;
  painter->drawPixmap(x, y, *it, 0, 0, 13, 13);
}

QSize ManualSelectionCustomDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize size = QItemDelegate::sizeHint(option, index);
  auto* tree = qobject_cast<ManualSelectionTreeView*>(view);
  size.setHeight(tree ? tree->GetRowHeight() : 20);
  return size;
}
