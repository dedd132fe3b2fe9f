#include "product/widgets/CollapsibleList.h"

#include <QAbstractButton>
#include <QDebug>
#include <QKeyEvent>
#include <QScrollArea>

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
  MakeHeadersKeyboardStops();
  UpdateStrings();
}

// The tool box's own headers take no focus, so a keyboard alone could never open a
// page, while the area around each page does and shows nothing when it has it. The
// headers become the stops instead; the controls on a page take the focus themselves,
// and the area scrolls to show them.
void CollapsibleList::MakeHeadersKeyboardStops() {
  for (QAbstractButton* header : findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly)) {
    header->setFocusPolicy(Qt::StrongFocus);
    header->installEventFilter(this);
  }
  for (QScrollArea* area : findChildren<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly))
    area->setFocusPolicy(Qt::NoFocus);
}

// A header answers Return and Enter as it answers Space. Taking the key here also keeps
// it from the window's default button, which would otherwise close the window.
bool CollapsibleList::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    auto* header = qobject_cast<QAbstractButton*>(watched);
    if (header && header->parentWidget() == this && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
      header->click();
      return true;
    }
  }
  return QToolBox::eventFilter(watched, event);
}

void CollapsibleList::itemRemoved(int index) {
  if (index >= 0 && index < titles.size()) titles.removeAt(index);
  if (index >= 0 && index < tooltips.size()) tooltips.removeAt(index);
  UpdateStrings();
}
