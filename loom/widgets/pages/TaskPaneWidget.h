/*
 * Splits the work between a header that shows and flips its text, a page object that holds the
 * open/closed state and its animation, and a pane that orders the pages and offers them through
 * IMultiPageWidget. Pages report upward by signals carrying their own pointer, which the pane can
 * turn back into an index by searching its list. The newPage overloads all end in the
 * five-argument one, where -1 appends and a null widget makes an empty page.
 */
#pragma once
// An accordion of collapsible pages: each a header bar (icon, title, open/close text
// and button) above its content; opening one closes the others.
#include <QFrame>
#include <QPixmap>
#include <QPointer>
#include <QTimeLine>

#include "loom/types/IMultiPageWidget.h"
#include "loom/widgets/LoomWidgetsExport.h"

class QLabel;
class QPushButton;
class QSpacerItem;
class QVBoxLayout;

class LOOMWIDGETS_EXPORT TaskPaneHeader : public QFrame {
  Q_OBJECT

 public:
  TaskPaneHeader(QWidget* parent, const QString& title, const QString& expandText, const QString& collapseText);
  ~TaskPaneHeader() override;
  void setTitle(const QString& text);
  // Stores the text without touching the label, since an open page is showing the collapse text.
  void setExpandText(const QString& text) { m_expandText = text; }
  void setCollapseText(const QString& text);
  QString expandText() const { return m_expandText; }
  QString collapseText() const { return m_collapseText; }
  void toggleButtonText();
  void setIcon(const QPixmap& pixmap);
  QPixmap* icon() const { return m_icon; }
  QPushButton* getButton() const { return m_button; }
  QLabel* getButtonLabel() const { return m_buttonLabel; }
  // With the fixed vertical size policy set in the constructor, this height of 30 is what the
  // layout gives the bar.
  QSize sizeHint() const override { return QSize(100, 30); }

 private:
  QLabel* m_iconLabel;
  QLabel* m_titleLabel;
  QLabel* m_buttonLabel;
  QPushButton* m_button;
  QString m_expandText;
  QString m_collapseText;
  QPixmap* m_icon = nullptr;
};

// A plain QObject rather than a widget: the pane's layout places the header and the container
// directly, one under the other.
class LOOMWIDGETS_EXPORT TaskPanePage : public QObject {
  Q_OBJECT

 public:
  TaskPanePage(QWidget* parent, QWidget* page, const QString& title, const QString& expandText,
               const QString& collapseText, int number, int);
  TaskPaneHeader* getHeader() const { return m_header; }
  QWidget* getContainer() const { return m_container; }
  QTimeLine* timeLine() const { return m_timeLine; }
  QString title() const;
  bool isOpen() const;

 signals:
  void setMeCurrent(TaskPanePage* page);
  // Sent when the animation has run to its end; closed is true if it ran backward.
  void pageResized(TaskPanePage* page, bool closed);
  // Sent before the animation starts, by a header click or by expand(), but not by collapse().
  void userResize(TaskPanePage* page, bool closing);
  void pageTitleChanged(TaskPanePage* page);

 public slots:
  void setCurrent();
  void on_button_clicked();
  void collapse();
  void expand();
  void resizeFinished();
  void setTitle(const QString& text);

 protected:
  // Toggles without sending userResize.
  void startResize();

 private slots:
  void updateHeight(int frame);

 private:
  void Toggle();
  // Guarded pointers, because the pane owns both widgets and may destroy them before this object;
  // they then read as null.
  QPointer<TaskPaneHeader> m_header;
  QPointer<QWidget> m_container;
  QPointer<QTimeLine> m_timeLine;
  int m_unused;
};

class LOOMWIDGETS_EXPORT TaskPaneWidget : public QFrame, public IMultiPageWidget {
  Q_OBJECT
  Q_INTERFACES(IMultiPageWidget)
  Q_PROPERTY(int currentPageIndex READ GetCurrentPage WRITE SetCurrentPage)
  Q_PROPERTY(QString currentPageTitle READ currentPageTitle WRITE setCurrentPageTitle)
  Q_PROPERTY(QPixmap currentPageIcon READ currentPageIcon WRITE setCurrentPageIcon)
  Q_PROPERTY(bool alwaysExpanded READ getAlwaysExpanded WRITE setAlwaysExpanded)

 public:
  explicit TaskPaneWidget(QWidget* parent = nullptr);
  ~TaskPaneWidget() override;
  QSize sizeHint() const override { return QSize(150, 50); }

  TaskPanePage* page(int index) const;
  QString currentPageTitle() const;
  QPixmap currentPageIcon() const;
  bool getAlwaysExpanded() const { return m_alwaysExpanded; }

  int GetPageCount() const override { return static_cast<int>(m_pages.size()); }
  int GetCurrentPage() const override { return m_current; }
  QWidget* GetPage(int index) override;
  // Gives holders of the interface a QObject to connect to, as the interface cannot itself be one
  // beside QFrame.
  QObject* Object() override { return this; }

 signals:
  void CurrentPageChanged(const QString& name) override;
  void CurrentPageChanged(int index) override;
  void CurrentPageTitleChanged(const QString& title) override;
  void pageIconChanged(int index);

 public slots:
  void newPage(int index, QWidget* page, const QString& title, const QString& expandText,
               const QString& collapseText);
  void newPage(const QString& title, const QString& expandText, const QString& collapseText) {
    newPage(-1, nullptr, title, expandText, collapseText);
  }
  void newPage(const QString& title, const QString& expandText) { newPage(-1, nullptr, title, expandText, {}); }
  void newPage(const QString& title) { newPage(-1, nullptr, title, {}, {}); }
  void newPage() { newPage(-1, nullptr, {}, {}, {}); }
  void newPage(QWidget* page, const QString& title, const QString& expandText, const QString& collapseText) {
    newPage(-1, page, title, expandText, collapseText);
  }
  void newPage(QWidget* page, const QString& title, const QString& expandText) {
    newPage(-1, page, title, expandText, {});
  }
  void newPage(QWidget* page, const QString& title) { newPage(-1, page, title, {}, {}); }
  void newPage(QWidget* page) { newPage(-1, page, {}, {}, {}); }
  void newPage(int index, QWidget* page, const QString& title, const QString& expandText) {
    newPage(index, page, title, expandText, {});
  }
  void newPage(int index, QWidget* page, const QString& title) { newPage(index, page, title, {}, {}); }
  void newPage(int index, QWidget* page) { newPage(index, page, {}, {}, {}); }
  void setCurrentPageTitle(const QString& text);
  void setCurrentPageIcon(const QPixmap& pixmap);
  void setCurrentPage(TaskPanePage* page);
  void setAlwaysExpanded(bool value);
  // Connected to each page by newPage; the empty body means the pane itself does nothing when an
  // animation ends.
  void resized(TaskPanePage*, bool) {}
  void userResizeStarts(TaskPanePage*, bool) {}
  void pageTitleChanged(TaskPanePage* page);
  void SetCurrentPage(int index) override;
  void SetCurrentPage(const QString& name) override;
  void AddPage(QWidget* page, int index) override;
  void AddPage(QWidget* page) { AddPage(page, -1); }
  void RemovePage(int index) override;

 private:
  // In index order, which can differ from the order on screen. The pages are children of the pane,
  // so those still listed are deleted with it.
  QList<TaskPanePage*> m_pages;
  // Is 0 even while there are no pages, so it has to be checked against the list before use.
  int m_current = 0;
  bool m_alwaysExpanded = false;
  QVBoxLayout* m_layout;
  // Created with the first page and then reused; null until then.
  QSpacerItem* m_spacer = nullptr;
};
