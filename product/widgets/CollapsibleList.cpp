#include "product/widgets/CollapsibleList.h"

#include <QDebug>

CollapsibleList::CollapsibleList(QWidget* parent) : QToolBox(parent) {}

void CollapsibleList::SetTitles(const QStringList& list) {
  titles = list;
  UpdateStrings();
}

void CollapsibleList::SetTooltips(const QStringList& list) {
  tooltips = list;
  UpdateStrings();
}

void CollapsibleList::SetFirstPage() { setCurrentIndex(0); }

void CollapsibleList::UpdateStrings() {
  const int pages = count();
  // Titles and tooltips are written one after the other: until both fit the
  // pages, nothing is applied.
  if (titles.size() != pages) {
    qWarning().noquote() << "CollapsibleList::UpdateStrings The number of titles (" << titles.size()
                         << ") is not equal to the number of pages (" << pages << ")";
    return;
  }
  if (tooltips.size() != pages) {
    qWarning().noquote() << "CollapsibleList::UpdateStrings The number of tooltips ("
                         << tooltips.size() << ") is not equal to the number of pages (" << pages
                         << ")";
    return;
  }
  for (int i = 0; i < pages; ++i) {
    setItemText(i, titles.at(i));
    setItemToolTip(i, tooltips.at(i));
  }
}

void CollapsibleList::itemInserted(int index) {
  const int pages = count();
  if (titles.size() < pages) {
    titles.insert(qBound(0, index, int(titles.size())), itemText(index));
  } else {
    titles[index] = itemText(index);
  }
  if (tooltips.size() < pages) {
    tooltips.insert(qBound(0, index, int(tooltips.size())), itemToolTip(index));
  } else {
    tooltips[index] = itemToolTip(index);
  }
  UpdateStrings();
}

void CollapsibleList::itemRemoved(int index) {
  if (index >= 0 && index < titles.size()) titles.removeAt(index);
  if (index >= 0 && index < tooltips.size()) tooltips.removeAt(index);
  UpdateStrings();
}
