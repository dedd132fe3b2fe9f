/*
 * Declares the dialog that answers the main window's page interface on behalf of an inner wizard.
 * Page getters and setters override MainWindow's and reach the wizard, while four button setters
 * and UpdateButtons control the footer. The On... slots are virtual, so a subclass can change how
 * the dialog reacts to being shown or to a new step.
 */
#pragma once
// A main window turned into a step-by-step assistant: one page holding a wizard,
// and the footer's buttons become Cancel, Finish, Next and Back, following the
// current step unless the dialog carries a "pageButtons_" setting for that step.
#include <QString>

#include "loom/widgets/LoomWidgetsExport.h"
#include "loom/widgets/windows/MainWindow.h"

class QVBoxLayout;
class WizardWidget;

class LOOMWIDGETS_EXPORT WizardDialog : public MainWindow {
  Q_OBJECT
  Q_PROPERTY(int currentIndex READ GetCurrentPage WRITE SetCurrentPage)
  Q_PROPERTY(QString currentPage READ GetCurrentPageName WRITE SetCurrentPageName)
  Q_PROPERTY(QString currentPageTitle READ GetCurrentPageTitle WRITE SetCurrentPageTitle)
  Q_PROPERTY(QString currentPageOrTabID READ GetCurrentPageOrTabID WRITE SetCurrentPageOrTabID)

 public:
  // The bits of a "pageButtons_" setting.
  enum PageButton {
    // Each button has a visible and an enabled bit, independent of each other. 51 = 1+2+16+32
    // shows a working Cancel and Next only, with Next as the default.
    CancelVisible = 1,
    CancelEnabled = 2,
    FinishVisible = 4,
    FinishEnabled = 8,
    NextVisible = 16,
    NextEnabled = 32,
    BackVisible = 64,
    BackEnabled = 128
  };

  explicit WizardDialog(QWidget* parent = nullptr);

  int GetPageCount() const override;
  int GetCurrentPage() const override;
  QWidget* GetPage(int index) override;
  QObject* Object() override { return this; }

  QString GetCurrentPageTitle() const;
  void SetCurrentPageTitle(const QString& title);
  QString GetCurrentPageOrTabID() const;
  void SetCurrentPageOrTabID(const QString& id);

  WizardWidget* GetWizardWidget() const { return m_wizard; }

 signals:
  void CurrentPageOrTabChanged(QString id);

 public slots:
  void SetCurrentPage(int index) override;
  void SetCurrentPage(const QString& name) override;
  void AddPage(QWidget* page, int index) override;
  // Goes through the virtual two-argument form, so overriding that one covers both.
  void AddPage(QWidget* page) { AddPage(page, -1); }
  void RemovePage(int index) override;

  virtual void SetCancelButton(bool visible, bool enabled, bool isDefault);
  virtual void SetFinishButton(bool visible, bool enabled, bool isDefault);
  virtual void SetNextButton(bool visible, bool enabled, bool isDefault);
  virtual void SetBackButton(bool visible, bool enabled, bool isDefault);
  // Pass -1 for the current page; any other page than the current one leaves the buttons alone.
  virtual void UpdateButtons(int index);
  virtual void OnInitialPage();
  virtual void OnCurrentPageOrTabChanged(const QString& id);
  virtual void OnCurrentPageChanged(int index);

 protected:
  bool event(QEvent* event) override;

 private:
  void BuildTemplate();

  QWidget* m_container = nullptr;
  QVBoxLayout* m_containerLayout = nullptr;
  WizardWidget* m_wizard = nullptr;
  // Used on show only while m_pageOrTabID is empty.
  int m_initialPage = 0;
  QString m_pageOrTabID;
};
