/*
 * Presents a flat list of rows, each a map from column key to value, as an editable table, and
 * adds a sorting proxy and a delegate for check boxes. The headers give the number of columns and
 * their titles, while the column sequence gives the key at each position, so the two have to
 * agree. The type of a cell's value decides how it appears: text, underlined link or check box.
 * Edits come back through setData, which the delegate also calls to toggle a box. The proxy
 * compares what the model displays, taking text that parses as a date by time.
 */
#include "loom/widgets/views/ListViewModel.h"

#include <QApplication>
#include <QDateTime>
#include <QFont>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QUrl>

#include "loom/widgets/registry/CommonTypes.h"

namespace {
// The entry in a row's map that marks the whole row read-only.
const QString kReadOnlyKey = QStringLiteral("readonly");

bool IsText(const QVariant& value) { return value.typeId() == QMetaType::QString; }
bool IsUrl(const QVariant& value) { return value.typeId() == QMetaType::QUrl; }
bool IsBool(const QVariant& value) { return value.typeId() == QMetaType::Bool; }
}  // namespace

ListViewModel::ListViewModel(QObject* parent) : QAbstractItemModel(parent) {}

ListViewModel::~ListViewModel() = default;

QModelIndex ListViewModel::index(int row, int column, const QModelIndex& parent) const {
  if (parent.isValid() || row < 0 || column < 0 || row >= rowCount() || column >= columnCount()) return {};
  return createIndex(row, column);
}

QModelIndex ListViewModel::parent(const QModelIndex&) const { return {}; }

// The table is flat: a valid parent has no children, so views never see a row's rows.
int ListViewModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int ListViewModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_headers.size());
}

// Roles follow the value's type. Text, URLs and booleans each have their own presentation; a value
// of another type shows nothing and can be read through ItemRawDataRole alone.
QVariant ListViewModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const QVariant value = GetCellValue(index.row(), index.column());
  switch (role) {
    case Qt::DisplayRole:
      if (IsText(value)) return value;
      if (IsUrl(value)) {
        const QString address = value.toUrl().toString();
        // The common link text replaces the address on display only. Editing and the tool tip
        // still use the address, and an empty address stays empty so that no link text appears for
        // it.
        return !m_linkDisplayText.isEmpty() && !address.isEmpty() ? m_linkDisplayText : address;
      }
      return {};
    case Qt::EditRole:
    case Qt::ToolTipRole:
      if (IsText(value)) return value;
      if (IsUrl(value)) return value.toUrl().toString();
      return {};
    case Qt::FontRole:
      if (IsUrl(value)) {
        QFont font;
        font.setUnderline(true);
        return font;
      }
      return {};
    case Qt::ForegroundRole:
      // A link keeps its blue even in a read-only row, because this test comes before the gray
      // one.
      if (IsUrl(value)) return QColor(Qt::blue);
      if (IsRowReadOnly(index.row(), index.column())) return QColor(Qt::gray);
      return {};
    case Qt::CheckStateRole:
      if (IsBool(value)) return static_cast<int>(value.toBool() ? Qt::Checked : Qt::Unchecked);
      return {};
    case CommonTypes::LinkRole:
      return IsUrl(value);
    case CommonTypes::ItemRawDataRole:
      return value;
    default:
      return {};
  }
}

// Takes three paths: a check state toggles a boolean cell, empty text either removes the row or
// leaves the old value, and anything else is stored. An index from another model, such as the
// sorting proxy, is refused, since its row numbers would mean different rows here.
bool ListViewModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || index.model() != this) return false;
  const int row = index.row(), column = index.column();
  const QVariant current = GetCellValue(row, column);
  if (role == Qt::CheckStateRole && IsBool(current)) {
    // The check state is turned back into a bool, so the cell keeps its type and goes on being
    // shown as a check box.
    SetCellValue(row, column, value.toInt() == Qt::Checked);
    emit dataChanged(index, index);
    return true;
  }
  if (IsText(value) && value.toString().isEmpty()) {
    // An editor committed empty on a cell that shows nothing: the row was a new,
    // never filled one, and goes again. On a filled cell the old value stays.
    if (data(index, Qt::DisplayRole).toString().isEmpty()) {
      // After this the index no longer refers to the edited row, so the path returns without
      // emitting dataChanged for it.
      removeRows(row, 1);
      return true;
    }
    emit dataChanged(index, index);
    return true;
  }
  SetCellValue(row, column, value);
  emit dataChanged(index, index);
  return true;
}

QVariant ListViewModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (section < 0 || section >= columnCount()) return {};
  // The sequence turns the position into a key and the headers turn the key into a title. KeyRole
  // gives callers the key itself, whatever the orientation.
  const QString key = KeyOf(section);
  if (role == CommonTypes::KeyRole) return key;
  if (role == Qt::DisplayRole && orientation == Qt::Horizontal) return m_headers.value(key);
  return {};
}

// New rows are copies of the default item. Inserting at rowCount() is allowed and appends; a
// position beyond that is refused.
bool ListViewModel::insertRows(int row, int count, const QModelIndex& parent) {
  if (count <= 0 || row < 0 || row > rowCount() || parent.isValid()) return false;
  QVariant item = m_defaultItem;
  if (item.typeId() == QMetaType::QVariantMap) {
    QVariantMap map = item.toMap();
    const QString now = QDateTime::currentDateTime().toString(Qt::TextDate);
    for (auto it = map.begin(); it != map.end(); ++it) {
      // An invalid date-time formats as an empty string, which marks it as a placeholder for the
      // current time. It is stored as Qt::TextDate text, the format the sorting proxy parses. The
      // item is a local copy, so the default keeps its placeholder for the next insertion.
      if (it->typeId() == QMetaType::QDateTime && it->toDateTime().toString().isEmpty()) *it = now;
    }
    item = map;
  }
  // Views must be told before the list changes, and the last row is inclusive: three rows at 2
  // announce 2 to 4.
  beginInsertRows(QModelIndex(), row, row + count - 1);
  // Inserting repeatedly at the same position is fine because the new rows are identical.
  for (int i = 0; i < count; ++i) m_rows.insert(row, item);
  endInsertRows();
  return true;
}

bool ListViewModel::removeRows(int row, int count, const QModelIndex& parent) {
  // The whole range must exist. With five rows, removing two at 4 is refused instead of being cut
  // to one.
  if (count <= 0 || row < 0 || row + count > rowCount() || parent.isValid()) return false;
  beginRemoveRows(QModelIndex(), row, row + count - 1);
  m_rows.remove(row, count);
  endRemoveRows();
  return true;
}

Qt::ItemFlags ListViewModel::flags(const QModelIndex& index) const {
  // The root is no cell: it has no flags, as views and model checkers expect of it.
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
  // Read-only cells stay enabled and selectable; they lose just editing and toggling.
  if (m_readOnly || IsRowReadOnly(index.row(), index.column())) return flags;
  if (m_editableColumns.contains(KeyOf(index.column()))) flags |= Qt::ItemIsEditable;
  // A boolean cell can be toggled without its column being listed as editable.
  if (IsBool(GetCellValue(index.row(), index.column()))) flags |= Qt::ItemIsUserCheckable;
  return flags;
}

QString ListViewModel::KeyOf(int column) const {
  return column >= 0 && column < m_sequence.size() ? m_sequence.at(column) : QString();
}

// Fills the map for the caller and accepts a column only below the number of entries in that row:
// with three entries, columns 0 to 2 pass. A row that holds no map converts to an empty one, so
// none of its cells pass.
bool ListViewModel::CellIsAddressable(int row, int column, QVariantMap* map) const {
  if (row < 0 || row >= m_rows.size() || column < 0) return false;
  *map = m_rows.at(row).toMap();
  return map->size() > column;
}

QVariant ListViewModel::GetCellValue(int row, int column) const {
  QVariantMap map;
  if (!CellIsAddressable(row, column, &map)) return {};
  return map.value(KeyOf(column));
}

int ListViewModel::GetCellValueType(int row, int column) const { return GetCellValue(row, column).typeId(); }

// toMap() gave a copy, so the changed map has to be written back into the list. No signal is sent
// here; setData emits dataChanged after the call.
void ListViewModel::SetCellValue(int row, int column, const QVariant& value) {
  QVariantMap map;
  if (!CellIsAddressable(row, column, &map)) return;
  map.insert(KeyOf(column), value);
  m_rows[row] = map;
}

// The column set changes with these, so views hear of them as a reset: a view that
// kept the old column count would ask for cells that no longer exist.
void ListViewModel::Clear() {
  beginResetModel();
  m_headers.clear();
  m_rows.clear();
  m_sequence.clear();
  endResetModel();
}

void ListViewModel::SetHeaders(const QMap<QString, QVariant>& headers) {
  beginResetModel();
  m_headers = headers;
  endResetModel();
}

void ListViewModel::SetColumnSequence(const QStringList& sequence) {
  beginResetModel();
  m_sequence = sequence;
  endResetModel();
}

void ListViewModel::SetContents(const QList<QVariant>& rows) {
  beginResetModel();
  m_rows = rows;
  endResetModel();
}

QList<QVariant> ListViewModel::GetContents() const { return m_rows; }

// The item stays the default for later insertions as well. A negative position appends, and one
// beyond the end makes insertRows return false.
bool ListViewModel::AddRow(const QVariant& item, int position) {
  m_defaultItem = item;
  return insertRows(position < 0 ? rowCount() : position, 1);
}

bool ListViewModel::RemoveRow(int row) { return removeRows(row, 1); }

void ListViewModel::SetDefaultItem(const QVariant& item) { m_defaultItem = item; }

QVariant ListViewModel::GetDefaultItem() const { return m_defaultItem; }

void ListViewModel::SetEditableColumns(const QStringList& columns) { m_editableColumns = columns; }

void ListViewModel::SetReadOnly(bool readOnly) { m_readOnly = readOnly; }

bool ListViewModel::IsReadOnly() const { return m_readOnly; }

// The flag belongs to the row; the column serves only the bounds check. A missing entry converts
// to false.
bool ListViewModel::IsRowReadOnly(int row, int column) const {
  QVariantMap map;
  if (!CellIsAddressable(row, column, &map)) return false;
  return map.value(kReadOnlyKey).toBool();
}

void ListViewModel::SetLinkDisplayText(const QString& text) { m_linkDisplayText = text; }

SortFilterListViewModel::SortFilterListViewModel(QObject* parent) : QSortFilterProxyModel(parent) {
  setSortRole(Qt::DisplayRole);
}

SortFilterListViewModel::~SortFilterListViewModel() = default;

// Sorting asks for the same texts many times, so each is parsed once and remembered. LLONG_MIN
// stands for text that is no date, which caches failures too and keeps ordinary text from being
// parsed again.
bool SortFilterListViewModel::ParsedTime(const QString& text, qint64* msecs) const {
  auto it = m_parsed.constFind(text);
  if (it == m_parsed.constEnd()) {
    // A bounded cache: texts of an earlier sort that no longer matter go at once.
    if (m_parsed.size() > 200000) m_parsed.clear();
    const QDateTime when = QDateTime::fromString(text, Qt::TextDate);
    // insert() returns a fresh iterator, so the read below is valid even when the cache has just
    // been cleared.
    it = m_parsed.insert(text, when.isValid() ? when.toMSecsSinceEpoch() : LLONG_MIN);
  }
  *msecs = *it;
  return *it != LLONG_MIN;
}

// Equal items must compare false in both directions. For check boxes, unchecked therefore comes
// before checked, and two equal states are not less than each other.
bool SortFilterListViewModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const QAbstractItemModel* source = sourceModel();
  if (source->flags(left) & Qt::ItemIsUserCheckable)
    return left.data(Qt::CheckStateRole).toInt() == Qt::Unchecked &&
           right.data(Qt::CheckStateRole).toInt() == Qt::Checked;
  const QVariant a = left.data(Qt::DisplayRole);
  const QVariant b = right.data(Qt::DisplayRole);
  if (!a.isValid()) return QSortFilterProxyModel::lessThan(left, right);
  const QString textA = a.toString(), textB = b.toString();
  if (a.typeId() == QMetaType::QString) {
    qint64 whenA = 0, whenB = 0;
    // Both texts must parse, otherwise they are compared as text. By text alone a Friday would
    // sort before the Monday preceding it, because the weekday name comes first.
    if (ParsedTime(textA, &whenA) && ParsedTime(textB, &whenB)) return whenA < whenB;
  }
  return QString::localeAwareCompare(textA, textB) < 0;
}

ListViewDelegate::ListViewDelegate(QObject* parent) : QItemDelegate(parent) {}

ListViewDelegate::~ListViewDelegate() = default;

// Painting and mouse hits both use this rectangle, so the box reacts exactly where it is drawn.
// The style's margin plus one comes off each side before centring: a margin of 2 leaves 34 of a 40
// pixel wide cell.
QRect ListViewDelegate::CheckBoxRect(const QStyleOptionViewItem& option) const {
  const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
  const int m = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option.widget);
  const QRect inner = option.rect.adjusted(m + 1, 0, -(m + 1), 0);
  const QSize size = doCheck(option, inner, static_cast<int>(Qt::Checked)).size();
  return QStyle::alignedRect(option.direction, Qt::AlignCenter, size, inner);
}

// The base class deletes the editor later, through the event loop, so m_released holds it in the
// meantime. The entry goes when the widget is really destroyed; otherwise a new editor at the same
// address would count as released.
void ListViewDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const {
  m_released.insert(editor);
  QObject::connect(editor, &QObject::destroyed, this, [this, editor] { m_released.remove(editor); });
  QItemDelegate::destroyEditor(editor, index);
}

void ListViewDelegate::drawCheck(QPainter* painter, const QStyleOptionViewItem& option, const QRect& rect,
                                 Qt::CheckState state) const {
  // The base paint passes an invalid rectangle for a cell without a check state. For the others
  // its left-aligned position is replaced by the centred one.
  if (!rect.isValid()) return;
  QItemDelegate::drawCheck(painter, option, CheckBoxRect(option), state);
}

void ListViewDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // The base class paints first, so the box drawn afterwards lies on top of the text and focus
  // frame. A state other than Checked is drawn as unchecked.
  QItemDelegate::paint(painter, option, index);
  const QVariant state = index.data(Qt::CheckStateRole);
  if (state.isValid())
    drawCheck(painter, option, option.rect, state.toInt() == Qt::Checked ? Qt::Checked : Qt::Unchecked);
}

// Cells that are not checkable keep the base behaviour. A checkable one toggles on a mouse release
// inside the box or on Space or Select; other events return false and change nothing.
bool ListViewDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) {
  const Qt::ItemFlags flags = model->flags(index);
  if (!(flags & Qt::ItemIsEnabled)) return false;
  if (!(flags & Qt::ItemIsUserCheckable)) return QItemDelegate::editorEvent(event, model, option, index);
  const QVariant state = index.data(Qt::CheckStateRole);
  if (!state.isValid()) return false;
  if (event->type() == QEvent::MouseButtonRelease) {
    if (!CheckBoxRect(option).contains(static_cast<QMouseEvent*>(event)->position().toPoint())) return false;
  } else if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key != Qt::Key_Space && key != Qt::Key_Select) return false;
  } else {
    return false;
  }
  // Sends the opposite state through the model, so the value changes in setData and views hear of
  // it from there.
  return model->setData(index, static_cast<int>(state.toInt() == Qt::Checked ? Qt::Unchecked : Qt::Checked),
                        Qt::CheckStateRole);
}
