/*
 * Declares a frame that pairs a stack of pages with a row of clickable labels. The stack holds the
 * pages, a list holds the labels in order, and a map leads from a label to its page. Colours live
 * in one separate object: the frame's properties read and write through to it, and a label takes a
 * pointer to such an object when it is built. Navigation enters through the public slots, while
 * the protected virtual methods are further points a subclass can replace.
 */
#pragma once
// The page area of a wizard: a row of arrow-shaped progress steps above a stack of
// pages, with Next and Back that skip disabled pages and step through sub-wizards.
#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QMap>
#include <QVariant>

#include "loom/types/IMultiPageWidget.h"
#include "loom/widgets/LoomWidgetsExport.h"

class QHBoxLayout;
class QStackedWidget;

class LOOMWIDGETS_EXPORT WizardProgressTabCustomization {
 public:
  WizardProgressTabCustomization();
  virtual ~WizardProgressTabCustomization();
  QColor tabCurrentColor;
  QColor tabPrecedingColor;
  QColor tabSucceedingColor;
  QColor tabLineColor;
  QColor tabCurrentFontColor;
  QColor tabDoneFontColor;
  QColor tabSucceedingFontColor;
};

class LOOMWIDGETS_EXPORT WizardProgressTab : public QLabel {
  Q_OBJECT
  Q_PROPERTY(States state READ GetState WRITE SetState)

 public:
  // Each state other than none is its own bit, so one tab can carry several: first | current is 2
  // + 8 = 10. Since none is 0, it has no bit to test with & and means that no other bit is set.
  enum State { none = 0, done = 1, first = 2, last = 4, current = 8, next = 16, previous = 32 };
  Q_DECLARE_FLAGS(States, State)
  Q_FLAG(States)

  WizardProgressTab(QWidget* parent, WizardProgressTabCustomization* customization);
  QSize sizeHint() const override;

 signals:
  void Clicked();

 public slots:
  void SetState(States state);
  States GetState() const { return m_state; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QColor FillColor(States state) const;
  QColor TipColor(States state) const;
  States m_state = none;
  // Raw pointer that the tab declares no destructor to free; the object has to stay alive for as
  // long as the tab uses it.
  WizardProgressTabCustomization* m_custom;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(WizardProgressTab::States)

class LOOMWIDGETS_EXPORT WizardWidget : public QFrame, public IMultiPageWidget {
  Q_OBJECT
  Q_INTERFACES(IMultiPageWidget)
  Q_PROPERTY(int currentPageIndex READ GetCurrentPage WRITE SetCurrentPage)
  Q_PROPERTY(QString currentPageTitle READ GetCurrentPageTitle WRITE SetCurrentPageTitle)
  Q_PROPERTY(QColor tabCurrentColor READ tabCurrentColor WRITE setTabCurrentColor)
  Q_PROPERTY(QColor tabPrecedingColor READ tabPrecedingColor WRITE setTabPrecedingColor)
  Q_PROPERTY(QColor tabSucceedingColor READ tabSucceedingColor WRITE setTabSucceedingColor)
  Q_PROPERTY(QColor tabLineColor READ tabLineColor WRITE setTabLineColor)
  Q_PROPERTY(QColor tabCurrentFontColor READ tabCurrentFontColor WRITE setTabCurrentFontColor)
  Q_PROPERTY(QColor tabDoneFontColor READ tabDoneFontColor WRITE setTabDoneFontColor)
  Q_PROPERTY(QColor tabSucceedingFontColor READ tabSucceedingFontColor WRITE setTabSucceedingFontColor)

 public:
  explicit WizardWidget(QWidget* parent = nullptr);
  ~WizardWidget() override;
  QSize sizeHint() const override { return QSize(200, 200); }

  // The colour accessors dereference m_custom without a check, so it must be set before any of
  // these properties is read or written, style sheets included.
  virtual QColor tabCurrentColor() const { return m_custom->tabCurrentColor; }
  virtual QColor tabPrecedingColor() const { return m_custom->tabPrecedingColor; }
  virtual QColor tabSucceedingColor() const { return m_custom->tabSucceedingColor; }
  virtual QColor tabCurrentFontColor() const { return m_custom->tabCurrentFontColor; }
  virtual QColor tabDoneFontColor() const { return m_custom->tabDoneFontColor; }
  virtual QColor tabSucceedingFontColor() const { return m_custom->tabSucceedingFontColor; }
  virtual QColor tabLineColor() const { return m_custom->tabLineColor; }
  virtual void setTabCurrentColor(const QColor& c) { m_custom->tabCurrentColor = c; }
  virtual void setTabPrecedingColor(const QColor& c) { m_custom->tabPrecedingColor = c; }
  virtual void setTabSucceedingColor(const QColor& c) { m_custom->tabSucceedingColor = c; }
  virtual void setTabLineColor(const QColor& c) { m_custom->tabLineColor = c; }
  virtual void setTabCurrentFontColor(const QColor& c) { m_custom->tabCurrentFontColor = c; }
  virtual void setTabDoneFontColor(const QColor& c) { m_custom->tabDoneFontColor = c; }
  virtual void setTabSucceedingFontColor(const QColor& c) { m_custom->tabSucceedingFontColor = c; }

  int GetPageCount() const override;
  int GetCurrentPage() const override;
  QWidget* GetPage(int index) override;
  // Gives a caller that holds only the interface the QObject it needs for connect().
  QObject* Object() override { return this; }

  QString GetCurrentPageTitle() const;
  bool IsPageEnabled(QWidget* page) const;
  QWidget* GetCurrentPageOrTab(int& current, int& count, int& innerCurrent, int& innerCount) const;
  QString GetCurrentPageOrTabID() const;
  void SetCurrentPageOrTab(const QString& name);
  // QList::value() yields null for an index outside the list: with three tabs, tab(3) and tab(-1)
  // are both null.
  WizardProgressTab* tab(int index) const { return m_tabs.value(index); }
  QStackedWidget* stack() const { return m_stack; }

 signals:
  void CurrentPageChanged(const QString& name) override;
  // Shares its name with the QString signal above, so a connect() by member pointer has to pick
  // one with qOverload<int>.
  void CurrentPageChanged(int index) override;
  void CurrentPageTitleChanged(const QString& title) override;
  void CurrentPageOrTabChanged(const QString& name);

 public slots:
  virtual void SetCurrentPageTitle(const QString& title);
  virtual bool SetPageTitle(const QString& title, int index);
  // Passes index -1 on, so an override of the two-argument form has to cope with a negative index.
  bool SetPageTitle(const QString& title) { return SetPageTitle(title, -1); }
  virtual void SetCurrentPageFromTab();
  virtual void SetPreviousTab();
  virtual void SetNextTab();
  // Reached with a QVariant; an int or QString argument selects the exact overloads below, which
  // return nothing.
  virtual bool SetCurrentPage(const QVariant& target);
  virtual void UpdateTabs();
  void SetCurrentPage(int index) override;
  void SetCurrentPage(const QString& name) override;
  void AddPage(QWidget* page, int index) override;
  void AddPage(QWidget* page) { AddPage(page, -1); }
  void RemovePage(int index) override;

 protected:
  virtual void GoToPage(int index);
  virtual bool GoToPageByProperty(const char* name);
  virtual bool StepSubWizard(int step);
  virtual bool GetSubWizard(QWidget* page) const;
  virtual bool StepChildStack(QWidget* page, int step);
  virtual bool StepChildMultiPage(QWidget* page, int step);
  virtual void UpdateCurrentPageOrTab();

 private:
  bool GoToPageOrTabByProperty(const char* name);
  void Step(int direction);
  QStackedWidget* m_stack;
  QList<WizardProgressTab*> m_tabs;
  // Sorted by pointer address, so walking this map does not give page order; the list is what
  // keeps an order. An entry has to go when its tab is deleted, or the key dangles.
  QMap<WizardProgressTab*, QWidget*> m_tabPages;
  QHBoxLayout* m_tabLayout;
  WizardProgressTabCustomization* m_custom;
  QString m_lastPageOrTab;
  QFrame* m_tabFrame;
};
