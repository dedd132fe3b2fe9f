#pragma once
// The editable record list's helpers: the flat table model over rows that are maps
// from column key to value, the proxy that sorts it, and the delegate that draws and
// toggles centred check boxes.
#include <QAbstractItemModel>
#include <QHash>
#include <QItemDelegate>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QStringList>
#include <QVariant>

#include "loom/widgets/LoomWidgetsExport.h"

class LOOMWIDGETS_EXPORT ListViewModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  explicit ListViewModel(QObject* parent = nullptr);
  ~ListViewModel() override;

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  bool insertRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
  bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  virtual QVariant GetCellValue(int row, int column) const;
  virtual int GetCellValueType(int row, int column) const;
  virtual void SetCellValue(int row, int column, const QVariant& value);
  virtual void Clear();
  virtual void SetHeaders(const QMap<QString, QVariant>& headers);
  virtual void SetColumnSequence(const QStringList& sequence);
  virtual void SetContents(const QList<QVariant>& rows);
  virtual QList<QVariant> GetContents() const;
  virtual bool AddRow(const QVariant& item, int position);
  virtual bool RemoveRow(int row);
  virtual void SetDefaultItem(const QVariant& item);
  virtual QVariant GetDefaultItem() const;
  virtual void SetEditableColumns(const QStringList& columns);
  virtual void SetReadOnly(bool readOnly);
  virtual bool IsReadOnly() const;
  virtual bool IsRowReadOnly(int row, int column) const;
  void SetLinkDisplayText(const QString& text);

 private:
  QString KeyOf(int column) const;
  // The row's map when it holds the column's key and more entries than the column's index.
  bool CellIsAddressable(int row, int column, QVariantMap* map) const;

  QMap<QString, QVariant> m_headers;
  QList<QVariant> m_rows;
  QStringList m_sequence;
  QVariant m_defaultItem;
  QStringList m_editableColumns;
  QString m_linkDisplayText;
  bool m_readOnly = false;
};

class LOOMWIDGETS_EXPORT SortFilterListViewModel : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  explicit SortFilterListViewModel(QObject* parent = nullptr);
  ~SortFilterListViewModel() override;

 protected:
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  // Milliseconds since 1970 of a text date-time, or none; a sort compares each text
  // many times, and the text form is slow to parse.
  bool ParsedTime(const QString& text, qint64* msecs) const;
  mutable QHash<QString, qint64> m_parsed;
};

class LOOMWIDGETS_EXPORT ListViewDelegate : public QItemDelegate {
  Q_OBJECT

 public:
  explicit ListViewDelegate(QObject* parent = nullptr);
  ~ListViewDelegate() override;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
  virtual QRect CheckBoxRect(const QStyleOptionViewItem& option) const;
  void destroyEditor(QWidget* editor, const QModelIndex& index) const override;
  // True for an editor the view let go already (its row went while it committed).
  bool IsReleased(QWidget* editor) const { return m_released.contains(editor); }

 protected:
  void drawCheck(QPainter* painter, const QStyleOptionViewItem& option, const QRect& rect,
                 Qt::CheckState state) const override;

 private:
  mutable QSet<QWidget*> m_released;
};
