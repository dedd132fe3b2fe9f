/*
 * Fills a tree widget with rows of values and formats each cell only when its text is first
 * needed. refreshCells rebuilds all the items from the stored content, and the setters for
 * content, formatters, formatter data and alignments call it, because an item never renews a text
 * it has kept. Each item then answers for its visible cells through data(), which takes the raw
 * value and runs the column's formatter. Tree column 0 is hidden and carries the row identifier,
 * so value j of a row appears in column j + 1. The small navigation tree at the end is independent
 * of all this.
 */
#include "loom/widgets/views/TableWidget.h"

#include <QDateTime>
#include <QDynamicPropertyChangeEvent>
#include <QHeaderView>
#include <QIcon>
#include <QLocale>
#include <QVariantHash>

#include "loom/widgets/registry/WidgetCreator.h"

namespace {
WidgetCreator<TableWidget> s_tableCreator("TableWidget");
WidgetCreator<TreeWidget> s_treeCreator("TreeWidget");

class TextFormatter : public IFormatter {
 public:
  QString name() const override { return QStringLiteral("TextFormatter"); }
  QString format(const QVariant& value, const QVariant&) const override { return value.toString(); }
};

// Values that can only ever be seconds since 1970; skipping the date-time conversion
// for them keeps a large date column cheap to sort.
bool IsNumber(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
      return true;
    default:
      return false;
  }
}

// An invalid result tells the callers to read the value as seconds instead, so numbers must not be
// converted here.
QDateTime AsDateTime(const QVariant& value) {
  if (IsNumber(value)) return {};
  return value.toDateTime();
}

class DateTimeStandardFormatter : public IFormatter {
 public:
  // This is the text that setColumnFormatters matches, and it differs from the class name.
  QString name() const override { return QStringLiteral("DateTimeFormatter"); }
  // Dates and date texts are used as they are, and anything else is read as seconds: 4102444800
  // becomes the first moment of 2100 in UTC, shown in local time. The data argument is an optional
  // date pattern; without one the system's short format is used.
  QString format(const QVariant& value, const QVariant& data) const override {
    QDateTime when = AsDateTime(value);
    // Seconds are read as 64-bit: a 32-bit read wraps dates after 2038 (and
    // 2100-01-01 would show as a day in 1963).
    if (!when.isValid()) when = QDateTime::fromSecsSinceEpoch(value.toLongLong());
    const QString pattern = data.toString();
    if (pattern.isEmpty()) return QLocale::system().toString(when, QLocale::ShortFormat);
    return when.toString(pattern);
  }
};

class EnumFormatter : public IFormatter {
 public:
  QString name() const override { return QStringLiteral("EnumFormatter"); }
  // The data argument maps keys to texts: with {"2": "Open"} the value 2 shows as Open, while 3
  // has no entry and shows as 3.
  QString format(const QVariant& value, const QVariant& data) const override {
    const QString key = value.toString();
    const QVariantMap names = data.toMap();
    auto it = names.constFind(key);
    return it == names.constEnd() ? key : it->toString();
  }
};

// One object of each, for the whole process; the order decides the default.
TextFormatter s_text;
DateTimeStandardFormatter s_dateTime;
EnumFormatter s_enum;
// The first entry is the fallback for unknown names and for columns without a formatter, so the
// plain text formatter must stay in front.
const QList<IFormatter*> s_formatters{&s_text, &s_dateTime, &s_enum};

// Read in both directions, from name to value and back. setAlignments stores only values from this
// table, so getAlignments finds a name for each.
const struct {
  const char* name;
  Qt::Alignment value;
} kAlignments[] = {{"left", Qt::AlignLeft}, {"center", Qt::AlignHCenter}, {"right", Qt::AlignRight}};

}  // namespace

IFormatter::~IFormatter() = default;

bool DateSortable_TableWidgetItem::operator<(const QTreeWidgetItem& other) const {
  const QTreeWidget* tree = treeWidget();
  // Time order applies only when the table is sorted by this item's date column. The cast also
  // fails for an item in no tree, so it has to come before the call to sortColumn().
  if (dateColumn == INT_MAX || !qobject_cast<const TableWidget*>(tree) || tree->sortColumn() != dateColumn)
    return QTreeWidgetItem::operator<(other);
  // The user role gives the raw value instead of the shown text. As text, 01.02.2024 would sort
  // before 02.01.2020.
  const QVariant mine = data(dateColumn, Qt::UserRole);
  const QVariant theirs = other.data(dateColumn, Qt::UserRole);
  const QDateTime a = AsDateTime(mine);
  const QDateTime b = AsDateTime(theirs);
  if (a.isValid() && b.isValid()) return a < b;
  // Seconds since 1970, read as 64-bit like the formatter shows them.
  if (mine.canConvert<qlonglong>() && theirs.canConvert<qlonglong>()) return mine.toLongLong() < theirs.toLongLong();
  return QTreeWidgetItem::operator<(other);
}

QVariant DateSortable_TableWidgetItem::Text(int j) const {
  // Sized once, at the first request, so raw must be complete before any text is asked for.
  if (m_texts.isEmpty()) m_texts.resize(raw.size());
  QVariant& text = m_texts[j];
  // An invalid entry means not formatted yet. A formatter's empty string is still a valid variant,
  // so an empty cell is not formatted again and again.
  if (!text.isValid()) {
    IFormatter* formatter = j < formatters.size() ? formatters.at(j) : s_formatters.first();
    text = formatter->format(raw.at(j), parameters.value(j));
  }
  return text;
}

QVariant DateSortable_TableWidgetItem::data(int column, int role) const {
  // With three raw values, columns 1 to 3 are answered here from raw[0] to raw[2]. Text set on
  // those columns with setText would therefore never show. Column 0 and other roles, such as font
  // and icon, come from the item's own storage.
  if (column >= 1 && column <= raw.size()) {
    const int j = column - 1;
    switch (role) {
      case Qt::DisplayRole:
      case Qt::EditRole:
      case Qt::ToolTipRole:
        return Text(j);
      case Qt::UserRole:
        return raw.at(j);
      case Qt::TextAlignmentRole:
        return static_cast<int>(j < alignments.size() ? alignments.at(j) : Qt::AlignLeft);
      default:
        break;
    }
  }
  return QTreeWidgetItem::data(column, role);
}

TableWidget::TableWidget(QWidget* parent) : QTreeWidget(parent) {
  hideColumn(0);
  setSortingEnabled(false);
  header()->setSectionsMovable(false);
  connect(this, &QTreeWidget::itemSelectionChanged, this, &TableWidget::onItemSelectionChanged);
}

TableWidget::~TableWidget() = default;

QStringList TableWidget::getColumnNames() const {
  QStringList names;
  const QTreeWidgetItem* captions = headerItem();
  for (int k = 1; k < columnCount(); ++k) names.append(captions->text(k));
  return names;
}

void TableWidget::setColumnNames(const QStringList& names) {
  setColumnCount(static_cast<int>(names.size()) + 1);
  setHeaderLabels(QStringList{QStringLiteral(" ")} + names);
  hideColumn(0);
  resizeColumnsToWidths();
  // Sorting is switched off in the constructor, so this orders the rows present now, once. While
  // it stays off, rows set later keep the order of the content.
  sortByColumn(1, header()->sortIndicatorOrder());
}

QVariantList TableWidget::getContent() const { return m_content; }

void TableWidget::setContent(const QVariantList& rows) {
  m_content = rows;
  refreshCells();
  emit contentChanged(rows.isEmpty());
}

QStringList TableWidget::getColumnWidthsHints() const { return m_columnWidthsHints; }

// Only stored. setColumnNames is what applies the widths, so the hints have to be set before the
// names.
void TableWidget::setColumnWidthsHints(const QStringList& hints) { m_columnWidthsHints = hints; }

QStringList TableWidget::getColumnFormatters() const {
  QStringList names;
  for (const IFormatter* formatter : m_formatters) names.append(formatter->name());
  return names;
}

void TableWidget::setColumnFormatters(const QStringList& names) {
  m_formatters.clear();
  for (const QString& name : names) {
    // An unknown name still takes a place in the list, as plain text, so that the formatters after
    // it stay with their own columns.
    IFormatter* found = s_formatters.first();
    for (IFormatter* formatter : s_formatters) {
      if (formatter->name().compare(name, Qt::CaseInsensitive) == 0) {
        found = formatter;
        break;
      }
    }
    m_formatters.append(found);
  }
  refreshCells();
}

QStringList TableWidget::getColumnFormattersDataPropertyNames() const { return m_columnFormattersDataPropertyNames; }

void TableWidget::setColumnFormattersDataPropertyNames(const QStringList& names) {
  m_columnFormattersDataPropertyNames = names;
  refreshCells();
}

QStringList TableWidget::getHighlightCondition() const { return m_highlightCondition; }

// Only stored; the next rebuild of the cells marks the rows.
void TableWidget::setHighlightCondition(const QStringList& condition) { m_highlightCondition = condition; }

QStringList TableWidget::getAlignments() const {
  QStringList names;
  for (Qt::Alignment value : m_alignments) {
    QString name = QStringLiteral("left");
    for (const auto& entry : kAlignments) {
      if (entry.value == value) {
        name = QString::fromLatin1(entry.name);
        break;
      }
    }
    names.append(name);
  }
  return names;
}

void TableWidget::setAlignments(const QStringList& names) {
  m_alignments.clear();
  for (const QString& name : names) {
    bool matched = false;
    for (const auto& entry : kAlignments) {
      if (name.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0) {
        m_alignments.append(entry.value);
        matched = true;
        break;
      }
    }
    if (!matched) {
      qWarning("%s", qPrintable(QStringLiteral("TableWidget unsupported alignment type ") + name +
                                QStringLiteral(", left used instead")));
      // The fallback keeps the list in step with the columns, as each position stands for one
      // column.
      m_alignments.append(Qt::AlignLeft);
    }
  }
  refreshCells();
}

QVariant TableWidget::getSelectedId() const {
  const QList<QTreeWidgetItem*> selected = selectedItems();
  if (selected.isEmpty()) return {};
  // The identifier sits in the hidden column's user role. It is an invalid variant when no cell of
  // the row supplied one.
  return selected.first()->data(0, Qt::UserRole);
}

void TableWidget::setSelectedId(const QVariant&) {}

bool TableWidget::event(QEvent* event) {
  if (event->type() == QEvent::DynamicPropertyChange) {
    const QByteArray name = static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName();
    // A formatter's data may be a dynamic property of this widget, such as an enum's map of names.
    // When it changes, the texts already made from it are stale and the cells are rebuilt.
    if (m_columnFormattersDataPropertyNames.contains(QString::fromLatin1(name))) refreshCells();
  }
  return QTreeWidget::event(event);
}

void TableWidget::onItemSelectionChanged() { emit selectionChanged(selectedItems().isEmpty()); }

void TableWidget::refreshCells() {
  setUpdatesEnabled(false);
  clear();
  // Shared by all rows, so each column's property is read once per rebuild and not once per row.
  QList<QVariant> parameters;
  QList<QTreeWidgetItem*> items;
  items.reserve(m_content.size());
  const QString recordValue = QStringLiteral("value"), recordId = QStringLiteral("id"),
                recordIcon = QStringLiteral("icon");
  for (const QVariant& rowValue : m_content) {
    const QList<QVariant> row = rowValue.toList();
    // Built outside the tree and added in one step: one insertion (and at most one
    // sort) for the whole table instead of one per row.
    auto* item = new DateSortable_TableWidgetItem;
    const bool highlight = needHighlightRow(row);
    item->setText(0, QString());
    item->raw = row;
    item->alignments = m_alignments;
    for (int j = 0; j < row.size(); ++j) {
      const int column = j + 1;
      QVariant value = row.at(j);
      // A cell may be a record instead of a plain value: {value: 5, id: 17} shows 5 and stores 17
      // as the row's identifier. If several cells bring an id, the last one is kept. Writing to
      // raw gives this item its own copy of the list and leaves m_content unchanged.
      if (value.typeId() == QMetaType::QVariantHash) {
        const QVariantHash record = value.toHash();
        value = record.value(recordValue);
        item->raw[j] = value;
        auto id = record.constFind(recordId);
        if (id != record.constEnd()) item->setData(0, Qt::UserRole, *id);
        auto icon = record.constFind(recordIcon);
        if (icon != record.constEnd()) item->setIcon(column, QIcon(icon->toString()));
      }
      IFormatter* formatter = j < m_formatters.size() ? m_formatters.at(j) : s_formatters.first();
      while (parameters.size() < j + 1) parameters.append(formatterDataForColumn(static_cast<int>(parameters.size())));
      // An item remembers one date column, so with several of them the last in the row is the one
      // compared by time.
      if (formatter == &s_dateTime) item->dateColumn = column;
      if (highlight) {
        QFont font = item->font(column);
        font.setWeight(QFont::Bold);
        item->setFont(column, font);
      }
    }
    item->formatters = m_formatters;
    // The list has grown to at least this row's length by now, so every cell of the row finds its
    // entry, even if a longer row extends the list later.
    item->parameters = parameters;
    items.append(item);
  }
  addTopLevelItems(items);
  setUpdatesEnabled(true);
}

// The condition is a column number counted from 1 and the text to match: {"2", "error"} marks rows
// whose second value reads error. A list of another length, a number that does not parse or one
// beyond the row marks nothing.
bool TableWidget::needHighlightRow(const QList<QVariant>& row) const {
  if (m_highlightCondition.size() != 2) return false;
  const int n = m_highlightCondition.at(0).toInt();
  if (n < 1 || n > row.size()) return false;
  return row.at(n - 1).toString() == m_highlightCondition.at(1);
}

void TableWidget::resizeColumnsToWidths() {
  // There must be exactly one hint per visible column: three names make four tree columns and need
  // three hints. With any other count all widths are left alone.
  if (columnCount() != m_columnWidthsHints.size() + 1) return;
  for (int j = 0; j < m_columnWidthsHints.size(); ++j) {
    const int width = m_columnWidthsHints.at(j).toInt();
    // Zero, a negative number or text that is no number means fit to the contents.
    if (width <= 0)
      resizeColumnToContents(j + 1);
    else
      setColumnWidth(j + 1, width);
  }
}

// The column is counted from 0 without the hidden one. A column with no property name gets an
// invalid variant, which the formatters treat as no data.
QVariant TableWidget::formatterDataForColumn(int column) const {
  if (column >= m_columnFormattersDataPropertyNames.size()) return {};
  return property(m_columnFormattersDataPropertyNames.at(column).toLatin1().constData());
}

TreeWidget::TreeWidget(QWidget* parent) : QTreeWidget(parent) {
  setMaximumWidth(130);
  connect(this, &QTreeWidget::itemClicked, this, &TreeWidget::onItemClicked);
}

TreeWidget::~TreeWidget() = default;

// A width is fixed when minimum and maximum agree, as setFixedWidth leaves them. Zero means not
// fixed, which is the case after construction, when only the maximum of 130 is set.
int TreeWidget::getFixedWidth() const { return minimumWidth() == maximumWidth() ? maximumWidth() : 0; }

void TreeWidget::setFixedWidthValue(int width) { setFixedWidth(width); }

void TreeWidget::SetToggleOnClick(bool on) { m_toggleOnClick = on; }

void TreeWidget::onItemClicked(QTreeWidgetItem* item) {
  if (!m_toggleOnClick || !item) return;
  if (item->treeWidget())
    item->setExpanded(!item->isExpanded());
  else
    item->setExpanded(true);
}
