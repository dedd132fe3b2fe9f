/*
 * Exposes the setup of the tree as Qt properties, so that the model, columns, texts and pictures
 * can be set by name. Properties numbered 1 to 4 stand for columns 0 to 3, and their inline
 * setters all lead to SetColumnVisible or SetColumnSize. The model is remembered both as the
 * variant received and as a guarded pointer, and the getters use the pair to notice that the model
 * was deleted. Settings made before a model arrives are stored and applied once it does.
 */
#pragma once
// The tree in which the user picks, item by item, what to back up. The items
// and their check states belong to a model the product hands over through
// modelPointer; the view shows it sorted and filtered through its own proxy.
#include <QMap>
#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <QTreeView>
#include <QVariant>

#include "product/widgets/HlnWidgetsExport.h"

// Only pointers to these classes appear below, so users of the header do not need their
// definitions.
class CCustomTreeTest;
class ManualSelectionCustomDelegate;
class ManualSelectionProxyModel;

// Indexes in the view's signals, such as clicked, belong to the proxy. Map them with
// Proxy()->mapToSource() before using them on SourceModel().
class HLNWIDGETS_EXPORT ManualSelectionTreeView : public QTreeView {
  Q_OBJECT
  Q_PROPERTY(QVariant modelPointer READ GetModelPointer WRITE SetModelPointer)
  Q_PROPERTY(bool column1_visible READ GetColumn1Visible WRITE SetColumn1Visible)
  Q_PROPERTY(bool column2_visible READ GetColumn2Visible WRITE SetColumn2Visible)
  Q_PROPERTY(bool column3_visible READ GetColumn3Visible WRITE SetColumn3Visible)
  Q_PROPERTY(bool column4_visible READ GetColumn4Visible WRITE SetColumn4Visible)
  Q_PROPERTY(int column1_size READ GetColumn1Size WRITE SetColumn1Size)
  Q_PROPERTY(int column2_size READ GetColumn2Size WRITE SetColumn2Size)
  Q_PROPERTY(int column3_size READ GetColumn3Size WRITE SetColumn3Size)
  Q_PROPERTY(int column4_size READ GetColumn4Size WRITE SetColumn4Size)
  Q_PROPERTY(QStringList loc_headerNames READ GetHeaderNames WRITE SetHeaderNames)
  Q_PROPERTY(QPixmap treeViewIcons READ GetTreeViewIcons WRITE SetTreeViewIcons)
  Q_PROPERTY(QPixmap checkboxIconUnchecked READ GetCheckboxIconUnchecked WRITE SetCheckboxIconUnchecked)
  Q_PROPERTY(QPixmap checkboxIconSemiChecked READ GetCheckboxIconSemiChecked WRITE SetCheckboxIconSemiChecked)
  Q_PROPERTY(QPixmap checkboxIconChecked READ GetCheckboxIconChecked WRITE SetCheckboxIconChecked)
  Q_PROPERTY(QPixmap checkboxIconWithExclude READ GetCheckboxIconWithExclude WRITE SetCheckboxIconWithExclude)
  Q_PROPERTY(QPixmap checkboxIconSelectedByFilter READ GetCheckboxIconSelectedByFilter WRITE
                 SetCheckboxIconSelectedByFilter)
  Q_PROPERTY(QStringList typeTranslatation READ GetTypeTranslation WRITE SetTypeTranslation)

 public:
  explicit ManualSelectionTreeView(QWidget* parent = nullptr);
  ~ManualSelectionTreeView() override;

  // Shared by all views in the process.
  static bool s_designerMode;
  static void SetDesignerMode(bool on);

  // The stored variant; empty once the model it named is deleted.
  QVariant GetModelPointer() const { return holdsModel && !source ? QVariant() : modelPointer; }
  // Takes a variant holding a void* to the item model (set in this process) or a
  // QAbstractItemModel*; anything else is refused.
  void SetModelPointer(const QVariant& value);
  // The sample model the view shows in designer mode, or null.
  CCustomTreeTest* GetFakeModelPointer() const;

  // Visibility is read from the header itself, while the sizes below come from the stored
  // percentages. A user who drags a column border therefore does not change the size properties.
  bool GetColumn1Visible() const { return !isColumnHidden(0); }
  bool GetColumn2Visible() const { return !isColumnHidden(1); }
  bool GetColumn3Visible() const { return !isColumnHidden(2); }
  bool GetColumn4Visible() const { return !isColumnHidden(3); }
  void SetColumn1Visible(bool on) { SetColumnVisible(0, on); }
  void SetColumn2Visible(bool on) { SetColumnVisible(1, on); }
  void SetColumn3Visible(bool on) { SetColumnVisible(2, on); }
  void SetColumn4Visible(bool on) { SetColumnVisible(3, on); }
  int GetColumn1Size() const { return columnSize.value(0, 0); }
  int GetColumn2Size() const { return columnSize.value(1, 0); }
  int GetColumn3Size() const { return columnSize.value(2, 0); }
  int GetColumn4Size() const { return columnSize.value(3, 0); }
  // Sizes are percentages of the view's width, not pixels, and nothing makes the four add up to
  // 100. With 40 on a 500 pixel wide view, column 0 becomes 200 pixels wide and the getter still
  // returns 40.
  void SetColumn1Size(int percent) { SetColumnSize(0, percent); }
  void SetColumn2Size(int percent) { SetColumnSize(1, percent); }
  void SetColumn3Size(int percent) { SetColumnSize(2, percent); }
  void SetColumn4Size(int percent) { SetColumnSize(3, percent); }

  // Reads the names back from the model, so the list has four entries with a model and is empty
  // without one.
  QStringList GetHeaderNames() const;
  void SetHeaderNames(const QStringList& names);
  QPixmap GetTreeViewIcons() const;
  void SetTreeViewIcons(const QPixmap& strip);
  QPixmap GetCheckboxIconUnchecked() const;
  void SetCheckboxIconUnchecked(const QPixmap& p);
  QPixmap GetCheckboxIconSemiChecked() const;
  void SetCheckboxIconSemiChecked(const QPixmap& p);
  QPixmap GetCheckboxIconChecked() const;
  void SetCheckboxIconChecked(const QPixmap& p);
  QPixmap GetCheckboxIconWithExclude() const;
  void SetCheckboxIconWithExclude(const QPixmap& p);
  QPixmap GetCheckboxIconSelectedByFilter() const;
  void SetCheckboxIconSelectedByFilter(const QPixmap& p);
  QStringList GetTypeTranslation() const;
  void SetTypeTranslation(const QStringList& list);

  // The delegate's sizeHint takes the height of each row from here.
  int GetRowHeight() const { return rowHeight; }
  ManualSelectionProxyModel* Proxy() const { return proxy; }
  // Null until a model has been accepted, and again after that model is deleted.
  QAbstractItemModel* SourceModel() const { return source.data(); }

 public slots:
  void ItemCollapsed(const QModelIndex& index);
  void ItemExpanded(const QModelIndex& index);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Columns count from 0 here. Both setters store the value and then lay out all four columns
  // again.
  void SetColumnVisible(int column, bool on);
  void SetColumnSize(int column, int percent);
  void UpdateColumnDisplay();

  // Holds the last value given, even one that was refused.
  QVariant modelPointer;
  // The view does not own a model handed to it; QPointer turns null when the model is deleted
  // elsewhere.
  QPointer<QAbstractItemModel> source;
  // Tells an accepted model that was since deleted from a value that never held one. Only in the
  // first case does GetModelPointer return an empty variant in place of the stored one.
  bool holdsModel = false;
  QStringList headerNames;
  int rowHeight = 20;
  ManualSelectionCustomDelegate* delegate = nullptr;
  ManualSelectionProxyModel* proxy = nullptr;
  // Both maps are keyed by column from 0. A hidden column keeps its percentage and gets its width
  // back when it is shown again.
  QMap<int, bool> columnVisible;
  QMap<int, int> columnSize;
};
