#pragma once
// The read-only data table: rows of values shown through per-column formatters, one
// row optionally in bold, a hidden row identifier per row, and date columns that
// sort by time rather than by their text.
#include <QList>
#include <QStringList>
#include <QTreeWidget>
#include <QVariant>
#include <climits>

#include "loom/widgets/LoomWidgetsExport.h"

// A column formatter: turns a cell value into the cell's text. The objects are
// process-wide and stateless; the table only points at them.
class LOOMWIDGETS_EXPORT IFormatter {
 public:
  virtual ~IFormatter();
  virtual QString name() const = 0;
  virtual QString format(const QVariant& value, const QVariant& data) const = 0;
};

// Every row of a table: compares by time when the tree is sorted by its date column.
class LOOMWIDGETS_EXPORT DateSortable_TableWidgetItem : public QTreeWidgetItem {
 public:
  DateSortable_TableWidgetItem() = default;
  explicit DateSortable_TableWidgetItem(QTreeWidget* tree) : QTreeWidgetItem(tree) {}
  bool operator<(const QTreeWidgetItem& other) const override;
  // The visible cells' texts (also their tool tips), alignments and raw values are
  // answered here from lists shared by every row of a rebuild; a text is made by its
  // column's formatter when first asked for and kept. A large table is then quick to
  // build: only the rows that are shown or compared are ever formatted.
  QVariant data(int column, int role) const override;
  int dateColumn = INT_MAX;
  QList<QVariant> raw;  // the visible cells' values, shared with the table's rows
  QList<Qt::Alignment> alignments;
  QList<IFormatter*> formatters;
  QList<QVariant> parameters;

 private:
  QVariant Text(int j) const;
  mutable QList<QVariant> m_texts;
};

class LOOMWIDGETS_EXPORT TableWidget : public QTreeWidget {
  Q_OBJECT
  Q_PROPERTY(QStringList columnNames READ getColumnNames WRITE setColumnNames)
  Q_PROPERTY(QVariantList content READ getContent WRITE setContent)
  Q_PROPERTY(QStringList columnWidthsHints READ getColumnWidthsHints WRITE setColumnWidthsHints)
  Q_PROPERTY(QStringList columnFormatters READ getColumnFormatters WRITE setColumnFormatters)
  Q_PROPERTY(QStringList columnFormattersDataPropertyNames READ getColumnFormattersDataPropertyNames WRITE
                 setColumnFormattersDataPropertyNames)
  Q_PROPERTY(QStringList highlightCondition READ getHighlightCondition WRITE setHighlightCondition)
  Q_PROPERTY(QStringList alignments READ getAlignments WRITE setAlignments)
  Q_PROPERTY(QVariant selectedId READ getSelectedId WRITE setSelectedId)

 public:
  explicit TableWidget(QWidget* parent = nullptr);
  ~TableWidget() override;

  QStringList getColumnNames() const;
  void setColumnNames(const QStringList& names);
  QVariantList getContent() const;
  void setContent(const QVariantList& rows);
  QStringList getColumnWidthsHints() const;
  void setColumnWidthsHints(const QStringList& hints);
  QStringList getColumnFormatters() const;
  void setColumnFormatters(const QStringList& names);
  QStringList getColumnFormattersDataPropertyNames() const;
  void setColumnFormattersDataPropertyNames(const QStringList& names);
  QStringList getHighlightCondition() const;
  void setHighlightCondition(const QStringList& condition);
  QStringList getAlignments() const;
  void setAlignments(const QStringList& names);
  QVariant getSelectedId() const;
  void setSelectedId(const QVariant& id);

 signals:
  void contentChanged(bool empty);
  void selectionChanged(bool empty);

 protected:
  bool event(QEvent* event) override;

 private slots:
  void onItemSelectionChanged();

 private:
  void refreshCells();
  bool needHighlightRow(const QList<QVariant>& row) const;
  void resizeColumnsToWidths();
  QVariant formatterDataForColumn(int column) const;

  QList<QVariant> m_content;
  QList<IFormatter*> m_formatters;
  QStringList m_columnWidthsHints;
  QStringList m_columnFormattersDataPropertyNames;
  QStringList m_highlightCondition;
  QList<Qt::Alignment> m_alignments;
};

// The navigation tree of forms: narrow, with an optional fixed width, and able to
// open and close an item with a single click.
class LOOMWIDGETS_EXPORT TreeWidget : public QTreeWidget {
  Q_OBJECT
  Q_PROPERTY(int fixedWidth READ getFixedWidth WRITE setFixedWidthValue)

 public:
  explicit TreeWidget(QWidget* parent = nullptr);
  ~TreeWidget() override;

  int getFixedWidth() const;
  void setFixedWidthValue(int width);
  void SetToggleOnClick(bool on);

 private slots:
  void onItemClicked(QTreeWidgetItem* item);

 private:
  bool m_toggleOnClick = false;
};
