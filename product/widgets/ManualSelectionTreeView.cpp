/*
 * Joins a source model, a sorting proxy and a painting delegate into one tree view.
 * SetModelPointer is where data enters: it takes the model out of a variant, puts it behind the
 * proxy, hands it the stored header names and lays out the columns. Column settings are stored
 * first and then applied together by UpdateColumnDisplay. The picture and type word properties
 * pass straight through to the delegate or the proxy, which hold the values.
 */
#include "product/widgets/ManualSelectionTreeView.h"

#include <QDebug>
#include <QHeaderView>
#include <QKeyEvent>

#include "product/widgets/CCustomTreeTest.h"
#include "product/widgets/ManualSelectionCustomDelegate.h"
#include "product/widgets/ManualSelectionProxyModel.h"

bool ManualSelectionTreeView::s_designerMode = false;

// SetModelPointer reads the flag on each call, and the constructor makes one. Switch the flag on
// before creating a view; an existing view keeps its model until its next SetModelPointer call.
void ManualSelectionTreeView::SetDesignerMode(bool on) { s_designerMode = on; }

ManualSelectionTreeView::ManualSelectionTreeView(QWidget* parent)
    : QTreeView(parent),
      headerNames{QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Type"), QStringLiteral("Date")} {
  // Delegate and proxy are made children of the view because setItemDelegate and setModel do not
  // take ownership.
  delegate = new ManualSelectionCustomDelegate(this);
  proxy = new ManualSelectionProxyModel(this);
  setItemDelegate(delegate);
  setModel(proxy);
  proxy->setDynamicSortFilter(true);
  // Sorts at once by the header's initial indicator: column 0, descending.
  setSortingEnabled(true);
  // A column sized 0 percent is 0 pixels wide, not the style's smallest section.
  header()->setMinimumSectionSize(0);
  connect(this, &QTreeView::collapsed, this, &ManualSelectionTreeView::ItemCollapsed);
  connect(this, &QTreeView::expanded, this, &ManualSelectionTreeView::ItemExpanded);
  // Four columns of 25 percent fill the width of the view.
  for (int i = 0; i < 4; ++i) {
    columnVisible.insert(i, true);
    columnSize.insert(i, 25);
  }
  // An empty value brings in a model only in designer mode; otherwise the call returns early. It
  // comes last because it needs the proxy and both column maps.
  SetModelPointer(QVariant());
}

ManualSelectionTreeView::~ManualSelectionTreeView() {
  // Detaches the view from the proxy before the proxy is deleted, so the base destructor does not
  // meet a model that is going away.
  setModel(nullptr);
  delete proxy;
  delete delegate;
}

void ManualSelectionTreeView::SetModelPointer(const QVariant& value) {
  if (s_designerMode) {
    // The value passed in is ignored here. The sample is a child of the view and is destroyed with
    // it.
    auto* sample = new CCustomTreeTest(this);
    modelPointer = QVariant::fromValue<QAbstractItemModel*>(sample);
  } else {
    modelPointer = value;
  }
  // An empty or refused value returns before source is touched, so the tree goes on showing the
  // model it had, while GetModelPointer returns the new value.
  holdsModel = false;
  if (!modelPointer.isValid()) return;
  // The product hands its model as a void* set in this process. Values that
  // come from another process through a data peer are JSON values (numbers,
  // texts, lists, maps) and never hold a void*, so an address sent from outside
  // is refused here, as is any number or text, however it would convert.
  QAbstractItemModel* model = nullptr;
  // A cast from void* checks nothing, so the caller must have stored the address as a
  // QAbstractItemModel*. The other branch, which the sample takes, checks the type through
  // qobject_cast.
  if (modelPointer.metaType() == QMetaType::fromType<void*>())
    model = static_cast<QAbstractItemModel*>(modelPointer.value<void*>());
  else if (modelPointer.canConvert<QObject*>())
    model = qobject_cast<QAbstractItemModel*>(modelPointer.value<QObject*>());
  if (!model) {
    qWarning().noquote()
        << "ManualSelectionTreeView::SetModelPointer refused a value that holds no item model:"
        << modelPointer.typeName();
    return;
  }
  source = model;
  holdsModel = true;
  proxy->setSourceModel(model);
  if (!s_designerMode) {
    // Header names set before the model arrived reach it here. The sample keeps its own.
    for (int i = 0; i < headerNames.size() && i < 4; ++i)
      model->setHeaderData(i, Qt::Horizontal, headerNames.at(i), Qt::DisplayRole);
  }
  // The header has no sections until the proxy has a source with columns, so stored visibility and
  // widths must be applied again now.
  UpdateColumnDisplay();
}

CCustomTreeTest* ManualSelectionTreeView::GetFakeModelPointer() const {
  // Decided by the type of the current model, not by the flag, so a product model gives null.
  return qobject_cast<CCustomTreeTest*>(source.data());
}

void ManualSelectionTreeView::SetColumnVisible(int column, bool on) {
  columnVisible.insert(column, on);
  UpdateColumnDisplay();
}

void ManualSelectionTreeView::SetColumnSize(int column, int percent) {
  columnSize.insert(column, percent);
  UpdateColumnDisplay();
}

void ManualSelectionTreeView::UpdateColumnDisplay() {
  int visible = 0;
  for (int i = 0; i < 4; ++i) {
    const bool shown = columnVisible.value(i, true);
    setColumnHidden(i, !shown);
    // The percentage is taken of the width the view has at this call: 25 of a 400 pixel wide view
    // gives 400 * 25 / 100 = 100 pixels. Multiplying first keeps the integer division from giving
    // 0.
    setColumnWidth(i, shown ? width() * columnSize.value(i, 0) / 100 : 0);
    visible += shown ? 1 : 0;
  }
  // Columns can be dragged unless exactly one is visible.
  header()->setSectionsMovable(visible != 1);
}

QStringList ManualSelectionTreeView::GetHeaderNames() const {
  QStringList names;
  if (!source) return names;
  for (int i = 0; i < 4; ++i) names << source->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
  return names;
}

void ManualSelectionTreeView::SetHeaderNames(const QStringList& names) {
  // Kept even without a model, so that SetModelPointer can pass the names on later.
  headerNames = names;
  if (!source) return;
  for (int i = 0; i < names.size(); ++i) source->setHeaderData(i, Qt::Horizontal, names.at(i), Qt::DisplayRole);
}

QPixmap ManualSelectionTreeView::GetTreeViewIcons() const { return proxy->GetIconStrip(); }
void ManualSelectionTreeView::SetTreeViewIcons(const QPixmap& strip) {
  proxy->SetIconStrip(strip);
  // A new strip sends no model signal, so the repaint is requested here.
  viewport()->update();
}
// The numbers in these accessors are the check states under which the delegate looks up its
// pictures, so they must stay equal to the keys in its constructor.
QPixmap ManualSelectionTreeView::GetCheckboxIconUnchecked() const { return delegate->GetPixmap(0); }
void ManualSelectionTreeView::SetCheckboxIconUnchecked(const QPixmap& p) { delegate->SetPixmap(0, p); }
QPixmap ManualSelectionTreeView::GetCheckboxIconSemiChecked() const { return delegate->GetPixmap(1); }
void ManualSelectionTreeView::SetCheckboxIconSemiChecked(const QPixmap& p) { delegate->SetPixmap(1, p); }
QPixmap ManualSelectionTreeView::GetCheckboxIconChecked() const { return delegate->GetPixmap(2); }
void ManualSelectionTreeView::SetCheckboxIconChecked(const QPixmap& p) { delegate->SetPixmap(2, p); }
QPixmap ManualSelectionTreeView::GetCheckboxIconWithExclude() const { return delegate->GetPixmap(3); }
void ManualSelectionTreeView::SetCheckboxIconWithExclude(const QPixmap& p) { delegate->SetPixmap(3, p); }
QPixmap ManualSelectionTreeView::GetCheckboxIconSelectedByFilter() const { return delegate->GetPixmap(10); }
void ManualSelectionTreeView::SetCheckboxIconSelectedByFilter(const QPixmap& p) { delegate->SetPixmap(10, p); }
QStringList ManualSelectionTreeView::GetTypeTranslation() const { return proxy->GetTypeTranslation(); }
void ManualSelectionTreeView::SetTypeTranslation(const QStringList& list) { proxy->SetTypeTranslation(list); }

// The view has already changed the state when it emits the signal, so calling collapse or expand
// again finds nothing to do and the signal does not loop.
void ManualSelectionTreeView::ItemCollapsed(const QModelIndex& index) { collapse(index); }
void ManualSelectionTreeView::ItemExpanded(const QModelIndex& index) { expand(index); }

void ManualSelectionTreeView::keyPressEvent(QKeyEvent* event) {
  // The base class handles the key first, so clicked carries the index that is current afterwards.
  // That index is invalid when the tree has no current item.
  QTreeView::keyPressEvent(event);
  // The owner of the model toggles the check state on a click; Space does the same.
  if (event->key() == Qt::Key_Space) emit clicked(currentIndex());
}
