/*
 * Declares a tree view driven largely by Qt properties, whose values are held in fields and fed to
 * a ListViewModel behind a sorting proxy. Values set before there is a model wait in the fields
 * until setContents or SetView builds one. The view itself sees just the proxy, so the indexes in
 * its slots and signals count rows in sorted order. Adding and removing rows needs a model and
 * does nothing without one.
 */
#pragma once
// The editable record list: a tree view over rows that are maps from column key to
// value, with editable text columns, check-box cells, link cells and read-only rows.
#include <QItemSelection>
#include <QStringList>
#include <QTreeView>
#include <QVariant>

#include "loom/widgets/LoomWidgetsExport.h"

class ListViewDelegate;
class ListViewModel;
class SortFilterListViewModel;

class LOOMWIDGETS_EXPORT ListViewWidget : public QTreeView {
  Q_OBJECT
  Q_PROPERTY(QVariantMap loc_columnName READ getColumnNames WRITE setColumnNames)
  Q_PROPERTY(QStringList columnSequence READ getColumnSequence WRITE setColumnSequence)
  Q_PROPERTY(QVariant contents READ getContents WRITE setContents)
  Q_PROPERTY(QVariant defaultItem READ getDefaultItem WRITE setDefaultItem)
  Q_PROPERTY(QStringList editableColumns READ getEditableColumns WRITE setEditableColumns)
  Q_PROPERTY(QString loc_linkDisplayText READ getLinkDisplayText WRITE setLinkDisplayText)
  Q_PROPERTY(int defaultSortColumn READ getDefaultSortColumn WRITE setDefaultSortColumn)
  Q_PROPERTY(bool readonly READ getReadOnly WRITE setReadOnly)

 public:
  explicit ListViewWidget(QWidget* parent = nullptr);
  ~ListViewWidget() override;

  using QTreeView::setModel;
  // Wraps the model in a new proxy and replaces the previous pair. The inherited overload stays
  // visible beside it, but does not update m_proxy or m_model.
  virtual void setModel(ListViewModel* model);
  virtual void SetView(const QMap<QString, QVariant>& headers, const QStringList& sequence,
                       const QList<QVariant>& rows);
  virtual void Clear();

  QVariantMap getColumnNames() const;
  void setColumnNames(const QVariantMap& headers);
  QStringList getColumnSequence() const;
  void setColumnSequence(const QStringList& sequence);
  QVariant getContents() const;
  void setContents(const QVariant& contents);
  QVariant getDefaultItem() const;
  void setDefaultItem(const QVariant& item);
  QStringList getEditableColumns() const;
  void setEditableColumns(const QStringList& columns);
  QString getLinkDisplayText() const;
  void setLinkDisplayText(const QString& text);
  int getDefaultSortColumn() const;
  void setDefaultSortColumn(int column);
  bool getReadOnly() const;
  void setReadOnly(bool readOnly);

  // Null before the first model is built and after Clear. The pointer goes stale whenever the
  // model is rebuilt, so fetch it again rather than keep it.
  ListViewModel* sourceModel() const { return m_model; }

 signals:
  void linkItemClicked(QVariant item);
  // The index belongs to the sorting proxy; map it to the source before using its row with
  // sourceModel().
  void itemClicked(QModelIndex index);
  void listCountChanged(bool hasRows);
  void listSelectionChanged(bool selected);
  // False when a model has just been set, true after rows are added or removed or cell data
  // changes.
  void itemsModified(bool modified);
  void selItemEnabled(bool enabled);
  void modelSet();

 public slots:
  virtual void AddNewRow();
  virtual void RemoveSelectedRow();
  virtual void ItemEntered(const QModelIndex& index);
  virtual void ViewportEntered();
  virtual void Clicked(const QModelIndex& index);

 protected slots:
  void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                   const QList<int>& roles = QList<int>()) override;
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
  void rowsInserted(const QModelIndex& parent, int start, int end) override;
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

 protected:
  virtual void ClearModel();
  virtual void CreateModel();

 private:
  void Initialize();

  QMap<QString, QVariant> m_headers;
  // The rows as last set or last read back by getContents; edits made since then are only in the
  // model.
  mutable QList<QVariant> m_rows;
  QStringList m_sequence;
  ListViewDelegate* m_delegate = nullptr;
  // The model the view is really attached to. It is created and deleted together with m_model, and
  // must be deleted before it.
  SortFilterListViewModel* m_proxy = nullptr;
  ListViewModel* m_model = nullptr;
  QVariant m_defaultItem;
  QStringList m_editableColumns;
  QString m_linkDisplayText;
  int m_defaultSortColumn = 0;
  bool m_readOnly = false;
};
