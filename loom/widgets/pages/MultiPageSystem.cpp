/*
 * Connects pages with the host that displays them, by name instead of by pointer. A page files
 * itself with the manager once it has both a host name and a page name; the group host asks the
 * manager for the pages of each group, lists them in a tree and shows one at a time beside it.
 * Showing a page goes from page to manager to host, which then selects the tree item; selecting an
 * item goes from item to page name to manager to page. Filing a page does not refresh the tree,
 * which is rebuilt when the group lists change or the host is shown.
 */
#include "loom/widgets/pages/MultiPageSystem.h"

#include <algorithm>

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMetaObject>
#include <QPainter>
#include <QStyleOption>
#include <QThread>
#include <QTreeWidget>

#include "loom/widgets/registry/DesignerMode.h"
#include "loom/widgets/registry/WidgetCreator.h"
#include "loom/widgets/views/TableWidget.h"

namespace {
WidgetCreator<Page> s_pageCreator("Page");
WidgetCreator<GroupPageHost> s_hostCreator("GroupPageHost");

// Put in front of a group's name when the group has no title of its own.
const QChar kGroupMark(0x25BA);

// Created on first use, deleted when the library is unloaded; destructors that run
// later (pages outliving the library) find no manager and do nothing.
MultiPageSystemManager* s_manager = nullptr;
struct ManagerReleaser {
  ~ManagerReleaser() {
    delete s_manager;
    s_manager = nullptr;
  }
} s_releaser;

bool OffThread(const QObject* object) { return QThread::currentThread() != object->thread(); }

// A QWidget subclass with its own paintEvent() gets no style sheet background unless it asks the
// style to draw one, which this does for both pages and hosts.
void PaintStyledBackground(QWidget* widget) {
  QStyleOption option;
  option.initFrom(widget);
  QPainter painter(widget);
  widget->style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, widget);
}
}  // namespace

// ---- manager ----------------------------------------------------------------------------------

MultiPageSystemManager* MultiPageSystemManager::Instance() {
  if (!s_manager) s_manager = new MultiPageSystemManager;
  return s_manager;
}

MultiPageSystemManager::~MultiPageSystemManager() = default;

void MultiPageSystemManager::RegisterHost(const QString& hostName, MultiPageHost* host) {
  // The subscript creates the entry if needed, so host and pages may register in either order. A
  // later host under the same name takes the place of the earlier one.
  m_hosts[hostName].host = host;
}

// Erases the whole entry, so the pages filed under that host name are dropped along with the host.
void MultiPageSystemManager::UnregisterHost(const QString& hostName) { m_hosts.erase(hostName); }

void MultiPageSystemManager::RegisterPage(const QString& hostName, const QString& pageName, Page* page) {
  m_hosts[hostName].pages.emplace(pageName, page);  // the first page under a name keeps it
}

void MultiPageSystemManager::UnregisterPage(const QString& hostName, const QString& pageName) {
  auto entry = m_hosts.find(hostName);
  if (entry != m_hosts.end()) entry->second.pages.erase(pageName);
}

void MultiPageSystemManager::ShowPage(const QString& hostName, Page* page) {
  auto entry = m_hosts.find(hostName);
  // Pages filed before their host leave an entry without one; the request then does nothing and
  // the page just shows itself.
  if (entry != m_hosts.end() && entry->second.host) entry->second.host->showPage(page);
}

// Appends the group's pages to the list, then sorts the whole list, lowest priority first. The
// sort is stable, so pages of equal priority keep the order in which they were collected.
void MultiPageSystemManager::GetPages(const QString& hostName, const QString& groupName,
                                      QList<Page*>& pages) const {
  auto entry = m_hosts.find(hostName);
  if (entry == m_hosts.end()) return;
  for (const auto& [name, page] : entry->second.pages)
    if (page->groupName() == groupName) pages.append(page);
  std::stable_sort(pages.begin(), pages.end(),
                   [](const Page* a, const Page* b) { return a->priority() < b->priority(); });
}

Page* MultiPageSystemManager::FindPage(const QString& hostName, const QString& pageName) const {
  auto entry = m_hosts.find(hostName);
  if (entry == m_hosts.end()) return nullptr;
  auto page = entry->second.pages.find(pageName);
  return page == entry->second.pages.end() ? nullptr : page->second;
}

// ---- page -------------------------------------------------------------------------------------

Page::Page(QWidget* parent) : QWidget(parent) {}

Page::~Page() {
  // Tests the pointer instead of calling Instance(), which would create a new manager just to
  // remove a page from it.
  if (Filed() && s_manager) s_manager->UnregisterPage(m_hostName, m_name);
}

// A page counts as filed once it has both names; in designer mode it is never filed.
bool Page::Filed() const { return !IsDesignerMode() && !m_hostName.isEmpty() && !m_name.isEmpty(); }

// Name and host name form the key, so the old entry has to go while the old name is still in
// place. With host H, renaming a to b removes H/a and adds H/b. Without a host name nothing is
// filed until setHostName() supplies one, so the two setters work in either order.
void Page::setName(const QString& name) {
  if (name == m_name) return;
  if (Filed()) MultiPageSystemManager::Instance()->UnregisterPage(m_hostName, m_name);
  m_name = name;
  if (Filed()) MultiPageSystemManager::Instance()->RegisterPage(m_hostName, m_name, this);
}

void Page::setHostName(const QString& hostName) {
  if (hostName == m_hostName) return;
  if (Filed()) MultiPageSystemManager::Instance()->UnregisterPage(m_hostName, m_name);
  m_hostName = hostName;
  if (Filed()) MultiPageSystemManager::Instance()->RegisterPage(m_hostName, m_name, this);
}

void Page::setVisible(bool visible) {
  // Hosts and the manager live on the widget's thread.
  if (OffThread(this)) {
    // Repeats the call on the page's own thread. With the page as context object, Qt drops the
    // queued call if the page is destroyed first.
    QMetaObject::invokeMethod(this, [this, visible] { setVisible(visible); }, Qt::QueuedConnection);
    return;
  }
  // Just showing involves the host; hiding stays local. The host calls show() on the page in turn,
  // which comes back here, and the round ends because the host already has the page as current.
  if (visible && Filed()) MultiPageSystemManager::Instance()->ShowPage(m_hostName, this);
  QWidget::setVisible(visible);
}

void Page::paintEvent(QPaintEvent*) { PaintStyledBackground(this); }

// ---- host base --------------------------------------------------------------------------------

MultiPageHost::MultiPageHost(QWidget* parent) : QWidget(parent) {}

MultiPageHost::~MultiPageHost() {
  if (s_manager) s_manager->UnregisterHost(m_name);
}

void MultiPageHost::setName(const QString& name) {
  if (name == m_name) return;
  MultiPageSystemManager::Instance()->UnregisterHost(m_name);
  // The new entry may already hold pages that were filed before this host got its name, and
  // registering keeps them.
  m_name = name;
  MultiPageSystemManager::Instance()->RegisterHost(m_name, this);
}

void MultiPageHost::paintEvent(QPaintEvent*) { PaintStyledBackground(this); }

// ---- tree delegate ----------------------------------------------------------------------------

GroupViewItemDelegate_Private::GroupViewItemDelegate_Private(QTreeWidget* tree)
    : QStyledItemDelegate(tree), m_tree(tree) {}

// Adjusts a copy of the option per row type and leaves the drawing to the base class.
void GroupViewItemDelegate_Private::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const {
  QTreeWidgetItem* item = m_tree->itemFromIndex(index);
  if (!item) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  QStyleOptionViewItem copy(option);
  if (item->parent()) {
    copy.rect.adjust(left, top, -right, -bottom);
    // Reserves room for a decoration labelPadding wide in front of the text. The tree's own
    // indentation is 0, so this is what sets page rows in from their group.
    copy.features |= QStyleOptionViewItem::HasDecoration;
    copy.decorationSize = QSize(labelPadding, 1);
  } else {
    const int row = m_tree->indexOfTopLevelItem(item);
    // Two adjacent closed groups share one border line.
    if (row > 0 && !m_tree->topLevelItem(row - 1)->isExpanded()) copy.rect.setTop(copy.rect.top() - 1);
  }
  // Suppresses the focus frame around the current row.
  copy.state &= ~QStyle::State_HasFocus;
  QStyledItemDelegate::paint(painter, copy, index);
}

void GroupViewItemDelegate_Private::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  QTreeWidgetItem* item = m_tree->itemFromIndex(index);
  if (item && !item->parent()) {
    // Shortens group titles before they reach the right edge. A row 200 wide with a 16 wide
    // decoration leaves 200 - 16 - 20 = 164 pixels for the text.
    const int width = option->rect.width() - option->decorationSize.width() - 20;
    option->text = m_tree->fontMetrics().elidedText(option->text, Qt::ElideRight, width);
  }
}

// ---- group host -------------------------------------------------------------------------------

GroupPageHost::GroupPageHost(QWidget* parent)
    : MultiPageHost(parent), m_layout(new QHBoxLayout(this)), m_tree(new TreeWidget(this)),
      m_delegate(new GroupViewItemDelegate_Private(m_tree)) {
  m_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_tree->setAnimated(true);
  m_tree->setRootIsDecorated(false);
  m_tree->setIndentation(0);
  // The tree does not take ownership of a delegate; this one is deleted with the tree because the
  // tree is its parent.
  m_tree->setItemDelegate(m_delegate);
  m_tree->SetToggleOnClick(true);  // a click on an item opens or closes it
  m_layout->setContentsMargins(0, 0, 0, 0);
  m_layout->setSpacing(0);
  m_layout->addWidget(m_tree);
  connect(m_tree, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current, QTreeWidgetItem*) { onTreeItemChanged(current); });
  // Opening or closing a group by a click can move the selection to the group row, so the
  // highlight is put back on the page being shown.
  connect(m_tree, &QTreeWidget::itemExpanded, this, &GroupPageHost::highlightCurrentPage);
  connect(m_tree, &QTreeWidget::itemCollapsed, this, &GroupPageHost::highlightCurrentPage);
}

GroupPageHost::~GroupPageHost() = default;

void GroupPageHost::setGroupNames(const QStringList& names) {
  m_groupNames = names;
  reloadTree();
}

void GroupPageHost::setGroupTitles(const QStringList& titles) {
  m_groupTitles = titles;
  reloadTree();
}

// Rebuilds the tree and both lookup maps from the group lists and the manager. The maps are
// emptied first because their item pointers die with the old tree contents.
void GroupPageHost::loadTree() {
  m_itemPages.clear();
  m_pageItems.clear();
  m_tree->setUpdatesEnabled(false);
  {
    const QSignalBlocker noItemChange(m_tree);  // clearing must not switch pages
    m_tree->clear();
  }
  m_tree->setColumnCount(1);
  m_tree->header()->hide();
  m_firstPageItem = nullptr;
  for (int i = 0; i < m_groupNames.size(); ++i) {
    // Titles are matched to names by index, and a group without a title falls back to its name
    // with the mark. Names A and B with the single title Alpha give Alpha and a marked B.
    QString text = i < m_groupTitles.size() ? m_groupTitles.at(i) : m_groupNames.at(i);
    if (i >= m_groupTitles.size() && !text.startsWith(kGroupMark)) text.prepend(kGroupMark);
    auto* group = new QTreeWidgetItem(m_tree, QStringList(text));
    group->setToolTip(0, text);
    QList<Page*> pages;
    MultiPageSystemManager::Instance()->GetPages(name(), m_groupNames.at(i), pages);
    for (Page* page : pages) {
      auto* item = new QTreeWidgetItem(group, QStringList(page->title()));
      item->setToolTip(0, page->title());
      // Stores the name, not the pointer, so an item whose page has since been deleted leads to a
      // failed lookup instead of a dangling page.
      m_itemPages.insert(item, page->name());
      // If a group name is listed twice, its pages get two items each; the first one is used to
      // find a page's item.
      if (!m_pageItems.contains(page->name())) m_pageItems.insert(page->name(), item);
      if (!m_firstPageItem) m_firstPageItem = item;
    }
  }
  m_tree->expandAll();
  m_tree->setUpdatesEnabled(true);
}

// Rebuilds the tree and tries to return to the page that was selected. The texts of the item and
// its group are saved because the items themselves are deleted. A hidden host just reloads, since
// setVisible() picks the page when it is shown.
void GroupPageHost::reloadTree() {
  QString itemText, parentText;
  const bool visible = isVisible();
  if (visible) {
    if (QTreeWidgetItem* current = m_tree->currentItem()) {
      itemText = current->text(0);
      if (current->parent()) parentText = current->parent()->text(0);
    }
  }
  loadTree();
  if (!visible) return;
  // With no current page left, the selection made below really installs its page again.
  TakeCurrentPage();
  bool matched = false;
  for (QTreeWidgetItem* group : m_tree->findItems(parentText, Qt::MatchExactly, 0))
    for (int i = 0; i < group->childCount(); ++i)
      if (group->child(i)->text(0) == itemText) {
        m_tree->setCurrentItem(group->child(i));
        matched = true;
      }
  // The old item is gone or was a group row, so the first page takes over.
  if (!matched && m_firstPageItem) m_tree->setCurrentItem(m_firstPageItem);
}

// Takes the shown page out of the host without deleting it. The member is cleared first, so the
// host has no current page while the old one is hidden. Without a parent the page is no longer
// deleted with the host, but the manager can still find it by name.
void GroupPageHost::TakeCurrentPage() {
  Page* old = m_currentPage;
  m_currentPage = nullptr;
  if (!old) return;
  m_layout->removeWidget(old);
  old->hide();
  old->setParent(nullptr);
}

void GroupPageHost::setPageInternal(Page* page) {
  if (page == m_currentPage) {
    if (page) m_viewedPages.insert(page);
    return;
  }
  TakeCurrentPage();
  // A null page leaves the host empty.
  if (!page) return;
  m_currentPage = page;  // before the show: the page asks its host again and finds itself current
  page->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  m_layout->addWidget(page);
  page->show();
  m_viewedPages.insert(page);
  if (m_topParent) {
    // Puts the page's help target in the text of the window's action with this name: help page
    // intro gives @Help:showPage=intro.
    const QList<QAction*> actions = m_topParent->findChildren<QAction*>(QStringLiteral("storeHelpOpen"));
    if (!actions.isEmpty())
      actions.first()->setText(QStringLiteral("%1=%2").arg(QStringLiteral("@Help:showPage"), page->helpPage()));
  }
}

void GroupPageHost::showPage(Page* page) {
  if (OffThread(this)) {
    // The page may be deleted before the queued call runs; the guarded pointer then turns null and
    // the call does nothing.
    QPointer<Page> guarded(page);
    QMetaObject::invokeMethod(this, [this, guarded] { if (guarded) showPage(guarded); }, Qt::QueuedConnection);
    return;
  }
  if (!m_topParent) m_topParent = window();
  if (page != m_currentPage) {
    const bool hadPage = !m_currentPage.isNull();
    setPageInternal(page);
    if (QTreeWidgetItem* item = ItemOf(page)) {
      // Selecting the item calls onTreeItemChanged(), which asks for the same page again; that is
      // harmless, as it is already current by now.
      if (!item->treeWidget() || !item->isSelected()) {
        m_tree->setCurrentItem(item);
        if (hadPage) repaint();
      }
    }
  }
  if (m_topParent && page) {
    if (!m_topParent->isVisible()) {
      m_topParent->show();
      // A window that was hidden is shown with the groups open, and setVisible() then reloads the
      // tree and selects the current page.
      m_tree->expandAll();
      setVisible(true);
    } else if (m_topParent->isMinimized()) {
      m_topParent->showNormal();
    } else {
      m_topParent->raise();
    }
  }
}

QTreeWidgetItem* GroupPageHost::ItemOf(const Page* page) const {
  return page ? m_pageItems.value(page->name()) : nullptr;
}

void GroupPageHost::onTreeItemChanged(QTreeWidgetItem* item) {
  auto mapped = m_itemPages.find(item);
  // Group rows are not in the map, so choosing one leaves the shown page in place.
  if (mapped == m_itemPages.end()) return;
  if (Page* page = MultiPageSystemManager::Instance()->FindPage(name(), mapped.value())) setPageInternal(page);
  if (item->parent()) item->parent()->setExpanded(true);
}

void GroupPageHost::highlightCurrentPage() {
  if (!m_currentPage) return;
  QTreeWidgetItem* item = ItemOf(m_currentPage);
  if (!item) {
    qCritical("TreePageHost: Probably missing localizations");
    return;
  }
  // Selects without making the item current, so no page switch is triggered.
  item->setSelected(true);
}

// Reloads the tree at each show, which picks up pages filed or renamed since the last one, and
// selects the current page or else the first. This happens before the base call, so the host
// appears with its page already in place. The set of viewed pages restarts at each show and hide.
void GroupPageHost::setVisible(bool visible) {
  m_viewedPages.clear();
  if (visible) {
    loadTree();
    if (m_currentPage) {
      if (QTreeWidgetItem* item = ItemOf(m_currentPage))
        m_tree->setCurrentItem(item);
      else
        qCritical("TreePageHost: Probably missing localizations");
    } else if (m_firstPageItem) {
      m_tree->setCurrentItem(m_firstPageItem);
    }
  }
  QWidget::setVisible(visible);
}

void GroupPageHost::showEvent(QShowEvent* event) { QWidget::showEvent(event); }
