/*
 * Links pages and hosts by string names, so a page can name its host without holding a pointer to
 * it. The manager keeps a two-level map, host name first and page name second, and a page is
 * looked up with both. A request to show a page reaches a host through the showPage override that
 * concrete hosts supply. The group host keeps maps between tree items and page names, and those
 * have to change together with the tree.
 */
#pragma once
// The page registry across forms: pages name the host that shows them, the process-wide
// manager files hosts and pages by name, and the group host lists them in a tree.
#include <map>

#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QWidget>

#include "loom/widgets/LoomWidgetsExport.h"

class MultiPageHost;
class Page;
class QHBoxLayout;
class QTreeWidget;
class QTreeWidgetItem;
class TreeWidget;

class LOOMWIDGETS_EXPORT MultiPageSystemManager {
 public:
  static MultiPageSystemManager* Instance();
  virtual ~MultiPageSystemManager();

  void RegisterHost(const QString& hostName, MultiPageHost* host);
  // Removal goes by name, not by pointer, so it has to use the name given at registration. A
  // rename must therefore unregister the old name before the new one replaces it.
  void UnregisterHost(const QString& hostName);
  void RegisterPage(const QString& hostName, const QString& pageName, Page* page);
  void UnregisterPage(const QString& hostName, const QString& pageName);
  void ShowPage(const QString& hostName, Page* page);
  // Appends the host's pages of the group in page-name order, then sorts the whole list
  // by priority (stable, so ties keep name order).
  void GetPages(const QString& hostName, const QString& groupName, QList<Page*>& pages) const;
  Page* FindPage(const QString& hostName, const QString& pageName) const;

 private:
  // Both pointers are raw and do not clear themselves, so a host or page has to be unregistered
  // before it is destroyed. The host starts as null, so an entry can hold pages while it has no
  // host.
  struct HostEntry {
    MultiPageHost* host = nullptr;
    // An ordered map yields pages by name, the order GetPages promises for ties. The name is
    // unique within one host only: hosts "A" and "B" can both hold a page "x".
    std::map<QString, Page*> pages;
  };
  std::map<QString, HostEntry> m_hosts;
};

class LOOMWIDGETS_EXPORT Page : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString name READ name WRITE setName)
  Q_PROPERTY(QString hostName READ hostName WRITE setHostName)
  Q_PROPERTY(QString title READ title WRITE setTitle)
  Q_PROPERTY(QString groupName READ groupName WRITE setGroupName)
  Q_PROPERTY(QString helpPage READ helpPage WRITE setHelpPage)
  Q_PROPERTY(int priority READ priority WRITE setPriority)

 public:
  explicit Page(QWidget* parent = nullptr);
  ~Page() override;

  QString name() const { return m_name; }
  // The name is a registry key, as is the host name, so changing either concerns the manager as
  // well as this object.
  void setName(const QString& name);
  QString hostName() const { return m_hostName; }
  void setHostName(const QString& hostName);
  QString title() const { return m_title; }
  void setTitle(const QString& title) { m_title = title; }
  QString groupName() const { return m_groupName; }
  void setGroupName(const QString& groupName) { m_groupName = groupName; }
  QString helpPage() const { return m_helpPage; }
  void setHelpPage(const QString& helpPage) { m_helpPage = helpPage; }
  int priority() const { return m_priority; }
  // Stores the number and nothing more; a list already filled by GetPages keeps its old order
  // until it is filled again.
  void setPriority(int priority) { m_priority = priority; }

  // Any show hands the page to its host first.
  void setVisible(bool visible) override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool Filed() const;
  QString m_name, m_hostName, m_title, m_groupName, m_helpPage;
  // Pages left at 0 tie, so "a" comes before "b" in a fresh GetPages list even if "b" was
  // registered first.
  int m_priority = 0;
};

class LOOMWIDGETS_EXPORT MultiPageHost : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString name READ name WRITE setName)

 public:
  explicit MultiPageHost(QWidget* parent = nullptr);
  ~MultiPageHost() override;
  QString name() const { return m_name; }
  void setName(const QString& name);
  // Pure virtual, so a host must be a subclass that decides how a page is displayed.
  virtual void showPage(Page* page) = 0;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString m_name;
};

class GroupViewItemDelegate_Private : public QStyledItemDelegate {
 public:
  explicit GroupViewItemDelegate_Private(QTreeWidget* tree);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // Public because the host's margin and padding properties read and write these fields directly.
  int left = 0, top = 0, right = 0, bottom = 0, labelPadding = 0;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

 private:
  QTreeWidget* m_tree;
};

class LOOMWIDGETS_EXPORT GroupPageHost : public MultiPageHost {
  Q_OBJECT
  Q_PROPERTY(QStringList groupNames READ groupNames WRITE setGroupNames)
  Q_PROPERTY(QStringList groupTitles READ groupTitles WRITE setGroupTitles)
  Q_PROPERTY(int pageHighlightMarginLeft READ pageHighlightMarginLeft WRITE setPageHighlightMarginLeft)
  Q_PROPERTY(int pageHighlightMarginRight READ pageHighlightMarginRight WRITE setPageHighlightMarginRight)
  Q_PROPERTY(int pageHighlightMarginTop READ pageHighlightMarginTop WRITE setPageHighlightMarginTop)
  Q_PROPERTY(int pageHighlightMarginBottom READ pageHighlightMarginBottom WRITE setPageHighlightMarginBottom)
  Q_PROPERTY(int pageLabelLeftPadding READ pageLabelLeftPadding WRITE setPageLabelLeftPadding)

 public:
  explicit GroupPageHost(QWidget* parent = nullptr);
  ~GroupPageHost() override;

  QStringList groupNames() const { return m_groupNames; }
  void setGroupNames(const QStringList& names);
  QStringList groupTitles() const { return m_groupTitles; }
  void setGroupTitles(const QStringList& titles);
  int pageHighlightMarginLeft() const { return m_delegate->left; }
  // Changes the delegate without asking the tree to repaint.
  void setPageHighlightMarginLeft(int value) { m_delegate->left = value; }
  int pageHighlightMarginRight() const { return m_delegate->right; }
  void setPageHighlightMarginRight(int value) { m_delegate->right = value; }
  int pageHighlightMarginTop() const { return m_delegate->top; }
  void setPageHighlightMarginTop(int value) { m_delegate->top = value; }
  int pageHighlightMarginBottom() const { return m_delegate->bottom; }
  void setPageHighlightMarginBottom(int value) { m_delegate->bottom = value; }
  int pageLabelLeftPadding() const { return m_delegate->labelPadding; }
  void setPageLabelLeftPadding(int value) { m_delegate->labelPadding = value; }

  void setVisible(bool visible) override;
  TreeWidget* tree() const { return m_tree; }

 public slots:
  void showPage(Page* page) override;
  void highlightCurrentPage();
  void onTreeItemChanged(QTreeWidgetItem* item);

 protected:
  void showEvent(QShowEvent* event) override;
  // Hands out the set itself, so a subclass that edits it changes this host's record.
  QSet<Page*>& viewedPages() { return m_viewedPages; }
  QWidget* topParent() const { return m_topParent; }
  Page* currentPage() const { return m_currentPage; }

 private:
  void loadTree();
  void reloadTree();
  void setPageInternal(Page* page);
  void TakeCurrentPage();
  QTreeWidgetItem* ItemOf(const Page* page) const;
  QHBoxLayout* m_layout;
  // Guarded: a current page destroyed elsewhere leaves no current page.
  QPointer<Page> m_currentPage;
  QPointer<QWidget> m_topParent;
  // Unlike the guarded current page, these pointers stay in the set after a page is destroyed, so
  // test membership but do not dereference an entry without knowing the page still lives.
  QSet<Page*> m_viewedPages;
  TreeWidget* m_tree;
  QStringList m_groupNames, m_groupTitles;
  // Clearing a QTreeWidget deletes its items, so this pointer and both item maps must be reset
  // whenever the tree is cleared.
  QTreeWidgetItem* m_firstPageItem = nullptr;
  QMap<QTreeWidgetItem*, QString> m_itemPages;
  // The first item in tree order of each page name: a page change looks up one name.
  QHash<QString, QTreeWidgetItem*> m_pageItems;
  // Must be set in the constructor, because the margin getters and setters dereference it
  // unchecked.
  GroupViewItemDelegate_Private* m_delegate;
};
