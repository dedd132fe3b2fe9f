/*
 * Shows and edits a list of records in a tree view, keeping its own copy of the headers, column
 * order, rows and settings so that the model can be rebuilt from them. CreateModel loads a new
 * ListViewModel from those fields, and setModel puts a sorting proxy between it and the view. New
 * headers, order or contents replace the model, while the default item, editable columns, link
 * text and read-only flag are passed on to the live one. Rows are added and removed through the
 * proxy, and getContents copies the model's rows back into the widget.
 */
#include "loom/widgets/views/ListViewWidget.h"

#include <QDesktopServices>
#include <QHeaderView>
#include <QPersistentModelIndex>
#include <QUrl>

#include "loom/widgets/registry/CommonTypes.h"
#include "loom/widgets/registry/WidgetCreator.h"
#include "loom/widgets/views/ListViewModel.h"

namespace {
WidgetCreator<ListViewWidget> s_creator("ListViewWidget");

// Rows come from forms and from whatever filled the shared variables behind them: a
// cell must not be able to start a program or open a local file, so only web
// addresses with a host are opened.
bool IsWebAddress(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return url.isValid() && !url.isRelative() && !url.host().isEmpty() &&
         (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}
}  // namespace

ListViewWidget::ListViewWidget(QWidget* parent) : QTreeView(parent) { Initialize(); }

ListViewWidget::~ListViewWidget() {
  // The models go while the view is still whole, so that it hears of them going.
  ClearModel();
}

void ListViewWidget::Initialize() {
  m_readOnly = false;
  m_defaultSortColumn = 0;
  setRootIsDecorated(false);
  // Without tracking, entered and viewportEntered would fire only while a mouse button is held,
  // and the link cursor would not follow the pointer.
  setMouseTracking(true);
  setSortingEnabled(true);
  header()->setSectionResizeMode(QHeaderView::Interactive);
  m_delegate = new ListViewDelegate(this);
  setItemDelegate(m_delegate);
  connect(this, &QAbstractItemView::entered, this, &ListViewWidget::ItemEntered);
  connect(this, &QAbstractItemView::viewportEntered, this, &ListViewWidget::ViewportEntered);
  connect(this, &QAbstractItemView::clicked, this, &ListViewWidget::Clicked);
}

// The proxy goes first so that it never outlives the source model it reads. Both pointers end up
// null, which the setters, getContents and AddNewRow take to mean that there is no model, and
// which makes a second call harmless.
void ListViewWidget::ClearModel() {
  delete m_proxy;
  m_proxy = nullptr;
  delete m_model;
  m_model = nullptr;
}

void ListViewWidget::CreateModel() {
  auto* model = new ListViewModel(this);
  // A column order without captions still yields columns: the sequence {"a", "b"} gives the
  // headers {a: "", b: ""}. They are stored in the field, so getColumnNames reports them too.
  if (m_headers.isEmpty() && !m_sequence.isEmpty()) {
    for (const QString& key : m_sequence) m_headers.insert(key, QString());
  }
  model->SetHeaders(m_headers);
  model->SetColumnSequence(m_sequence);
  model->SetContents(m_rows);
  model->SetDefaultItem(m_defaultItem);
  model->SetEditableColumns(m_editableColumns);
  model->SetLinkDisplayText(m_linkDisplayText);
  model->SetReadOnly(m_readOnly);
  setModel(model);
}

// Takes over the model, which the next ClearModel deletes. It must therefore not be the model
// already set, since that one is deleted before the new one is stored. A null model counts as zero
// rows.
void ListViewWidget::setModel(ListViewModel* model) {
  ClearModel();
  m_model = model;
  m_proxy = new SortFilterListViewModel(this);
  m_proxy->setSourceModel(model);
  QTreeView::setModel(m_proxy);
  const int rows = model ? model->rowCount() : 0;
  if (!m_readOnly) {
    // A freshly set model starts as unmodified, so listeners can drop any earlier modified state.
    emit itemsModified(false);
    emit listCountChanged(rows > 0);
  }
  if (rows > 0)
    selectionModel()->select(m_proxy->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  emit modelSet();
}

void ListViewWidget::SetView(const QMap<QString, QVariant>& headers, const QStringList& sequence,
                             const QList<QVariant>& rows) {
  m_headers = headers;
  m_sequence = sequence;
  m_rows = rows;
  CreateModel();
}

// The default item, editable columns, link text and read-only flag survive, so the next SetView or
// setContents uses them again.
void ListViewWidget::Clear() {
  ClearModel();
  m_headers.clear();
  m_rows.clear();
  m_sequence.clear();
}

QVariantMap ListViewWidget::getColumnNames() const { return m_headers; }

// With no model yet the headers are only stored, so they may be set before or after the column
// order; the contents then build the model once from both.
void ListViewWidget::setColumnNames(const QVariantMap& headers) {
  m_headers = headers;
  if (m_model) CreateModel();
}

QStringList ListViewWidget::getColumnSequence() const { return m_sequence; }

void ListViewWidget::setColumnSequence(const QStringList& sequence) {
  m_sequence = sequence;
  if (m_model) CreateModel();
}

QVariant ListViewWidget::getContents() const {
  // Edits live in the model, so they are copied back before the rows are handed out. That is why
  // m_rows is mutable.
  if (m_model) m_rows = m_model->GetContents();
  return QVariant(m_rows);
}

void ListViewWidget::setContents(const QVariant& contents) {
  // A text is no list of rows (Qt would split it into one row per character).
  const bool text = contents.typeId() == QMetaType::QString || contents.typeId() == QMetaType::QByteArray;
  m_rows = text ? QList<QVariant>() : contents.toList();
  // Unlike the header and order setters, this builds a model even when there was none.
  CreateModel();
}

QVariant ListViewWidget::getDefaultItem() const { return m_defaultItem; }

void ListViewWidget::setDefaultItem(const QVariant& item) {
  m_defaultItem = item;
  if (m_model) m_model->SetDefaultItem(item);
}

QStringList ListViewWidget::getEditableColumns() const { return m_editableColumns; }

void ListViewWidget::setEditableColumns(const QStringList& columns) {
  m_editableColumns = columns;
  if (m_model) m_model->SetEditableColumns(columns);
}

QString ListViewWidget::getLinkDisplayText() const { return m_linkDisplayText; }

void ListViewWidget::setLinkDisplayText(const QString& text) {
  m_linkDisplayText = text;
  if (m_model) m_model->SetLinkDisplayText(text);
}

int ListViewWidget::getDefaultSortColumn() const { return m_defaultSortColumn; }

void ListViewWidget::setDefaultSortColumn(int column) {
  m_defaultSortColumn = column;
  // With sorting enabled, moving the header's indicator is what sorts the view, here in descending
  // order. The field above only serves the getter.
  header()->setSortIndicator(column, Qt::DescendingOrder);
}

bool ListViewWidget::getReadOnly() const { return m_readOnly; }

void ListViewWidget::setReadOnly(bool readOnly) {
  m_readOnly = readOnly;
  if (m_model) m_model->SetReadOnly(readOnly);
}

void ListViewWidget::AddNewRow() {
  if (!m_proxy) return;
  // The row count is the position after the last row. The view's rowsInserted then selects the new
  // row and may open its editor.
  m_proxy->insertRows(m_proxy->rowCount(), 1);
  if (!m_readOnly) emit itemsModified(true);
}

void ListViewWidget::RemoveSelectedRow() {
  if (!m_proxy || !selectionModel()) return;
  const QModelIndexList selected = selectionModel()->selectedRows(0);
  if (selected.isEmpty()) return;
  // Held as persistent indexes: each removal moves the rows below it up, and the
  // selection is in the order the user picked the rows, not in row order.
  QList<QPersistentModelIndex> rows;
  for (const QModelIndex& index : selected) rows.append(QPersistentModelIndex(index));
  for (auto it = rows.crbegin(); it != rows.crend(); ++it) {
    // With rows 1 and 3 selected, removing row 1 first turns the other index into row 2, which is
    // the row then removed. An index whose row has already gone is invalid and is skipped.
    if (it->isValid()) m_proxy->removeRows(it->row(), 1);
  }
  if (!m_readOnly) {
    emit listCountChanged(m_proxy->rowCount() > 0);
    emit itemsModified(true);
  }
}

void ListViewWidget::ItemEntered(const QModelIndex& index) {
  if (index.data(CommonTypes::LinkRole).toBool())
    setCursor(Qt::PointingHandCursor);
  else
    unsetCursor();
}

void ListViewWidget::ViewportEntered() { unsetCursor(); }

void ListViewWidget::Clicked(const QModelIndex& index) {
  const QVariant raw = index.data(CommonTypes::ItemRawDataRole);
  // Only a raw value held as a QUrl is opened; an address stored as plain text is treated as an
  // ordinary cell. itemClicked is emitted in either case, even when the link was refused.
  if (raw.typeId() == QMetaType::QUrl) {
    const QUrl url = raw.toUrl();
    if (IsWebAddress(url))
      QDesktopServices::openUrl(url);
    else
      qWarning("%s", qPrintable(QStringLiteral("ListViewWidget::Clicked refused to open a link of scheme \"") +
                                url.scheme() + QStringLiteral("\"; only http and https addresses with a host open")));
  }
  emit itemClicked(index);
}

void ListViewWidget::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
  QTreeView::dataChanged(topLeft, bottomRight, roles);
  emit itemsModified(true);
}

void ListViewWidget::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  QTreeView::selectionChanged(selected, deselected);
  if (m_readOnly) return;
  // The selected argument holds only what this change added, not the whole selection.
  emit listSelectionChanged(!selected.isEmpty());
  if (!selected.isEmpty()) {
    const QModelIndexList indexes = selected.indexes();
    // The first added cell stands for the selection: its editable flag decides what listeners are
    // told.
    if (!indexes.isEmpty()) emit selItemEnabled(indexes.first().flags().testFlag(Qt::ItemIsEditable));
  }
}

void ListViewWidget::rowsInserted(const QModelIndex& parent, int start, int end) {
  QTreeView::rowsInserted(parent, start, end);
  clearSelection();
  const EditTriggers triggers = editTriggers();
  // With this trigger, making the new row current is enough to open an editor on it. The previous
  // triggers are restored below, otherwise every later move to another cell would start editing.
  setEditTriggers(QAbstractItemView::CurrentChanged);
  // A new row is selected and, when its first column is editable, opens its editor.
  selectionModel()->setCurrentIndex(model()->index(end, 0, parent),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
  setEditTriggers(triggers);
}

void ListViewWidget::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  // Committing a new row's editor empty removes the row, and with it the editor,
  // before the delegate asks to close it: there is nothing left to close.
  if (m_delegate->IsReleased(editor)) return;
  QTreeView::closeEditor(editor, hint);
}
