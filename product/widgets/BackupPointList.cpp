#include "product/widgets/BackupPointList.h"

#include <algorithm>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QRadioButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "product/widgets/BackupPointItem.h"
#include "product/widgets/HlnDesignerMode.h"

namespace {

QVariantList SampleEntries() {
  auto entry = [](const char* name, int files, const char* size, const char* click) {
    QVariantHash e;
    e.insert(QStringLiteral("name"), QString::fromLatin1(name));
    e.insert(QStringLiteral("icon"), QStringLiteral(":/300/backup_point"));
    e.insert(QStringLiteral("file_count"), files);
    e.insert(QStringLiteral("size"), QString::fromLatin1(size));
    e.insert(QStringLiteral("action"), QStringLiteral("View"));
    e.insert(QStringLiteral("selectable"), true);
    e.insert(QStringLiteral("clickData"), QString::fromLatin1(click));
    return QVariant(e);
  };
  return {entry("my_1st_backup", 12345, "(64MB)", "0"), entry("another_backup", 52313412, "(2.3GB)", "1")};
}

// An entry as a hash; a map (as JSON objects arrive) is taken as well.
QVariantHash EntryOf(const QVariant& value) {
  if (value.typeId() == QMetaType::QVariantMap) {
    QVariantHash hash;
    const QVariantMap map = value.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) hash.insert(it.key(), it.value());
    return hash;
  }
  return value.toHash();
}

}  // namespace

BackupPointList::BackupPointList(QWidget* parent) : QScrollArea(parent) {
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWidgetResizable(true);
  // Builds the first (empty) group, so the list always has one.
  SetBackupPoints(QVariantList());
}

void BackupPointList::SetBackupPoints(const QVariantList& points) {
  entries = hln::IsDesignerMode() ? SampleEntries() : points;
  Rebuild();
}

void BackupPointList::Rebuild() {
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  delete group;
  group = new QButtonGroup(this);
  group->setExclusive(true);
  connect(group, &QButtonGroup::idClicked, this, &BackupPointList::UpdateSelection);
  for (int i = 0; i < entries.size(); ++i) {
    auto* row = new BackupPointItem(EntryOf(entries.at(i)), content);
    group->addButton(row->RadioButton(), i);
    layout->addWidget(row);
  }
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addStretch(1);
  setWidget(content);
  PlaceRowsInFocusChain(content);
  updateGeometry();  // the rows' width is the list's least width
  // No row is checked after a rebuild; an index kept from the old rows would make
  // the first click on the row of that number pass unreported.
  storedIndex = -1;
}

void BackupPointList::PlaceRowsInFocusChain(QWidget* content) {
  // Rows come with the data, long after the window was built, and a new content widget
  // joins the window's focus chain at its end: Tab would reach them after everything
  // else the window holds. They follow the list itself, in their order, or, when a
  // form keeps the list out of the chain, the stop before it.
  QWidget* previous = this;
  while (previous->focusPolicy() == Qt::NoFocus && previous != window())
    previous = previous->previousInFocusChain();
  for (QWidget* w : content->findChildren<QWidget*>()) {
    if (w->focusPolicy() == Qt::NoFocus) continue;
    setTabOrder(previous, w);
    previous = w;
  }
}

QSize BackupPointList::minimumSizeHint() const {
  QSize hint = QScrollArea::minimumSizeHint();
  if (const QWidget* content = widget()) {
    // Room for the vertical scroll bar too, whether or not it shows now.
    const int width = content->sizeHint().width() + 2 * frameWidth() + verticalScrollBar()->sizeHint().width();
    hint.setWidth(std::max(hint.width(), width));
  }
  return hint;
}

QSize BackupPointList::sizeHint() const { return QScrollArea::sizeHint().expandedTo(minimumSizeHint()); }

int BackupPointList::GetSelection() const { return group ? group->checkedId() : -1; }

void BackupPointList::UncheckAll() {
  QAbstractButton* checked = group ? group->checkedButton() : nullptr;
  if (!checked) return;
  group->setExclusive(false);
  checked->setChecked(false);
  group->setExclusive(true);
}

void BackupPointList::SetSelection(int index) {
  storedIndex = index;
  if (index < 0) {
    UncheckAll();
    return;
  }
  if (QAbstractButton* button = group ? group->button(index) : nullptr) button->setChecked(true);
}

QString BackupPointList::GetSelectedBackupPoint() const {
  const int id = GetSelection();
  if (id < 0 || id >= entries.size()) return QString();
  return EntryOf(entries.at(id)).value(QStringLiteral("name")).toString();
}

void BackupPointList::SetSelectedBackupPoint(const QString& name) {
  for (int i = 0; i < entries.size(); ++i) {
    if (EntryOf(entries.at(i)).value(QStringLiteral("name")).toString() == name) {
      SetSelection(i);
      return;
    }
  }
  storedIndex = -1;
  UncheckAll();
}

void BackupPointList::UpdateSelection() {
  const int id = group ? group->checkedId() : -1;
  if (id != -1 && id != storedIndex) {
    storedIndex = id;
    emit SelectionChanged(id);
  }
}
