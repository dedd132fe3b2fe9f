/*
 * Builds a main window around one WizardWidget and keeps the footer buttons in step with it.
 * Button clicks go to the dialog's accept and reject or to the wizard's next and previous steps;
 * the wizard's change signals come back, are passed on through the dialog's own signals and lead
 * to UpdateButtons. Page calls are forwarded to the wizard, and setting or adding a page from
 * another thread is queued to the dialog's thread. BuildTemplate must run before anything else,
 * since it creates the wizard that nearly every method uses.
 */
#include "loom/widgets/windows/WizardDialog.h"

#include <QDebug>
#include <QDynamicPropertyChangeEvent>
#include <QPointer>
#include <QThread>
#include <QVBoxLayout>

#include "loom/widgets/pages/WizardWidget.h"
#include "loom/widgets/registry/WidgetCreator.h"

namespace {
// Nothing refers to this object by name. It is there for what its constructor does when the
// library is loaded, so it must not be dropped as unused.
WidgetCreator<WizardDialog> s_creator("WizardDialog");

// Widgets may be touched only on the thread they live in, so the slots below ask this first and
// queue themselves when it returns true.
bool OffThread(const QObject* object) { return QThread::currentThread() != object->thread(); }

const char kContainerName[] = "__wizardDialogContainer";
const char kPageButtonsPrefix[] = "pageButtons_";
}  // namespace

WizardDialog::WizardDialog(QWidget* parent) : MainWindow(parent) {
  // Must come first: m_wizard is null until this returns, and the connections below use it as
  // sender and receiver.
  BuildTemplate();
  m_initialPage = 0;
  m_pageOrTabID.clear();
  connect(this, &MainWindow::clicked_button1, this, &QDialog::reject);
  connect(this, &MainWindow::clicked_button2, this, &QDialog::accept);
  connect(this, &MainWindow::clicked_button3, m_wizard, &WizardWidget::SetNextTab);
  connect(this, &MainWindow::clicked_button4, m_wizard, &WizardWidget::SetPreviousTab);
  connect(m_wizard, qOverload<int>(&WizardWidget::CurrentPageChanged), this,
          qOverload<int>(&MainWindow::CurrentPageChanged));
  connect(m_wizard, qOverload<const QString&>(&WizardWidget::CurrentPageChanged), this,
          qOverload<const QString&>(&MainWindow::CurrentPageChanged));
  connect(m_wizard, &WizardWidget::CurrentPageTitleChanged, this, &MainWindow::CurrentPageTitleChanged);
  // Buttons are refreshed from this signal rather than from the page signals, because moving
  // between tabs of one page can also change which buttons apply.
  connect(m_wizard, &WizardWidget::CurrentPageOrTabChanged, this, &WizardDialog::OnCurrentPageOrTabChanged);
  connect(this, qOverload<int>(&MainWindow::CurrentPageChanged), this, &WizardDialog::OnCurrentPageChanged);
  // The start page is selected when the window reports being shown, not here, so pages added after
  // construction can still be chosen. Every emission of the signal selects it again.
  connect(this, &MainWindowWidget::shown, this, &WizardDialog::OnInitialPage);

  // The wizard sits in the main window's page area, which would draw a second
  // frame around the wizard's own.
  QWidget* pageFrame = m_wizard->parentWidget() ? m_wizard->parentWidget()->parentWidget() : nullptr;
  // The wizard's parent is m_container, and the container's parent is whatever MainWindow::AddPage
  // placed it in. This lookup therefore only works after BuildTemplate has added the container.
  if (!pageFrame || pageFrame->property("internalName").toString() != QLatin1String("mainWindowPageFrame"))
    qWarning("Structure of MainWindow has changed. WizardDialog will have double borders!!");
  if (pageFrame) pageFrame->setProperty("styleName", QString(QLatin1String("")));
}

void WizardDialog::BuildTemplate() {
  if (objectName().isEmpty()) setObjectName(QStringLiteral("WizardDialogTemplate"));
  resize(450, 350);
  // The base window is configured by property name. A misspelt name would not fail: Qt would
  // quietly create a dynamic property and the setting would have no effect.
  setProperty("statusBlobUsed", false);
  setProperty("button3visible", true);
  setProperty("button4visible", true);
  setWindowTitle(QStringLiteral("Form"));
  setProperty("loc_button1", QStringLiteral("Cancel"));
  setProperty("loc_button2", QStringLiteral("Finish"));
  setProperty("loc_button3", QStringLiteral("Next >"));
  setProperty("loc_button4", QStringLiteral("< Back"));
  m_container = new QWidget(this);
  // The name must be set before the AddPage call below, which recognises the container by it.
  // Without it the container would be added to the wizard that it contains itself.
  m_container->setObjectName(QString::fromLatin1(kContainerName));
  m_containerLayout = new QVBoxLayout(m_container);
  m_containerLayout->setSpacing(0);
  m_containerLayout->setObjectName(QStringLiteral("verticalLayout"));
  m_containerLayout->setContentsMargins(0, 0, 0, 0);
  m_wizard = new WizardWidget(m_container);
  m_wizard->setObjectName(QStringLiteral("wizardWidget"));
  m_containerLayout->addWidget(m_wizard);
  AddPage(m_container, -1);
  QMetaObject::connectSlotsByName(this);
}

// Counts the wizard's pages; the single container page added to the main window does not show up
// here.
int WizardDialog::GetPageCount() const { return m_wizard->GetPageCount(); }
int WizardDialog::GetCurrentPage() const { return m_wizard->GetCurrentPage(); }
QWidget* WizardDialog::GetPage(int index) { return m_wizard->GetPage(index); }

QString WizardDialog::GetCurrentPageTitle() const { return m_wizard->GetCurrentPageTitle(); }
void WizardDialog::SetCurrentPageTitle(const QString& title) { m_wizard->SetCurrentPageTitle(title); }
QString WizardDialog::GetCurrentPageOrTabID() const { return m_wizard->GetCurrentPageOrTabID(); }

void WizardDialog::SetCurrentPageOrTabID(const QString& id) {
  // Remembered as well as applied, so that OnInitialPage picks it again when the window is shown.
  // An empty id makes OnInitialPage fall back to m_initialPage.
  m_pageOrTabID = id;
  m_wizard->SetCurrentPageOrTab(id);
}

void WizardDialog::SetCurrentPage(int index) {
  if (OffThread(this)) {
    // The call returns before the page has changed, so GetCurrentPage read right afterwards may
    // still give the old index. With this as context, Qt drops the call if the dialog is destroyed
    // first.
    QMetaObject::invokeMethod(this, [this, index] { SetCurrentPage(index); }, Qt::QueuedConnection);
    return;
  }
  m_wizard->SetCurrentPage(index);
}

void WizardDialog::SetCurrentPage(const QString& name) {
  if (OffThread(this)) {
    // The name is captured by copy, because the caller's string may be gone when the queued call
    // runs.
    QMetaObject::invokeMethod(this, [this, name] { SetCurrentPage(name); }, Qt::QueuedConnection);
    return;
  }
  m_wizard->SetCurrentPage(name);
}

void WizardDialog::AddPage(QWidget* page, int index) {
  // The buttons are recomputed on the widget's thread too, so the whole call moves there.
  if (OffThread(this)) {
    // The page may be deleted before the queued call runs; the QPointer then turns null. The flag
    // tells that case, which is dropped, from a null the caller passed on purpose, which is still
    // forwarded.
    QPointer<QWidget> guarded(page);
    const bool given = page != nullptr;
    QMetaObject::invokeMethod(this, [this, guarded, given, index] {
      if (!given || guarded) AddPage(guarded, index);
    }, Qt::QueuedConnection);
    return;
  }
  if (page && page->objectName() == QLatin1String(kContainerName)) {
    MainWindow::AddPage(page, index);
    return;
  }
  m_wizard->AddPage(page, index);
  // A new page can end the current page's role as the last one. With one page, index 0 >= 1 - 1
  // shows Finish; after a second is added, 0 >= 2 - 1 is false and Next appears.
  UpdateButtons(-1);
}

void WizardDialog::RemovePage(int index) { m_wizard->RemovePage(index); }

// The four setters map Cancel, Finish, Next and Back to footer buttons 1 to 4. The constructor's
// connections rely on the same order.
void WizardDialog::SetCancelButton(bool visible, bool enabled, bool isDefault) {
  SetButton1Visible(visible);
  SetButton1Enabled(enabled);
  SetButton1Default(isDefault);
}

void WizardDialog::SetFinishButton(bool visible, bool enabled, bool isDefault) {
  SetButton2Visible(visible);
  SetButton2Enabled(enabled);
  SetButton2Default(isDefault);
}

void WizardDialog::SetNextButton(bool visible, bool enabled, bool isDefault) {
  SetButton3Visible(visible);
  SetButton3Enabled(enabled);
  SetButton3Default(isDefault);
}

void WizardDialog::SetBackButton(bool visible, bool enabled, bool isDefault) {
  SetButton4Visible(visible);
  SetButton4Enabled(enabled);
  SetButton4Default(isDefault);
}

// Sets all four buttons for the page at index, where -1 means the current one. A negative index
// after that means there is no page, and an index other than the current page is ignored because
// the footer shows only the current step.
void WizardDialog::UpdateButtons(int index) {
  if (index == -1) index = m_wizard->GetCurrentPage();
  if (index < 0) return;
  int current = 0, count = 0, tab = 0, tabCount = 0;
  QWidget* innermost = m_wizard->GetCurrentPageOrTab(current, count, tab, tabCount);
  if (index != current) return;

  if (innermost) {
    // The setting is looked up by the object name of the innermost current page or tab. For a tab
    // named "disk" it is the dialog's property "pageButtons_disk".
    const QByteArray name = QByteArray(kPageButtonsPrefix) + innermost->objectName().toUtf8();
    const QVariant setting = property(name.constData());
    if (setting.isValid()) {
      // Example: 207 = 1+2+4+8+64+128 shows and enables Cancel, Finish and Back, hides Next and
      // makes Finish the default. A value that does not convert to a number becomes 0, which hides
      // all four.
      const int bits = setting.toInt();
      const bool finishDefault = bits & (FinishVisible | FinishEnabled);
      SetCancelButton(bits & CancelVisible, bits & CancelEnabled, false);
      SetFinishButton(bits & FinishVisible, bits & FinishEnabled, finishDefault);
      SetNextButton(bits & NextVisible, bits & NextEnabled, !finishDefault);
      SetBackButton(bits & BackVisible, bits & BackEnabled, false);
      return;
    }
  }

  // A last page with tabs counts as last only on its last tab. With 3 pages and 2 tabs on the
  // third, index 2 and tab 0 still offer Next; tab 1 offers Finish.
  const bool last = index >= count - 1 && (tabCount == 0 || tab >= tabCount - 1);
  if (last) {
    SetCancelButton(true, true, false);
    SetFinishButton(true, true, true);
    SetNextButton(false, false, false);
    SetBackButton(true, true, false);
  } else {
    // On the second tab of page 0 there is already a step to go back to, so Back is hidden only on
    // its first tab.
    const bool first = index == 0 && tab == 0;
    SetCancelButton(true, true, false);
    SetFinishButton(false, false, false);
    SetNextButton(true, true, true);
    SetBackButton(!first, !first, false);
  }
}

void WizardDialog::OnInitialPage() {
  if (!m_pageOrTabID.isEmpty())
    m_wizard->SetCurrentPageOrTab(m_pageOrTabID);
  else
    SetCurrentPage(m_initialPage);
}

void WizardDialog::OnCurrentPageOrTabChanged(const QString& id) {
  // Emitted before the buttons are computed, so a directly connected listener can still set a
  // "pageButtons_" property that this update takes into account.
  emit CurrentPageOrTabChanged(id);
  UpdateButtons(-1);
}

// Empty on purpose of being overridden: the connection made in the constructor calls it virtually,
// so a subclass is told of page changes without connecting anything.
void WizardDialog::OnCurrentPageChanged(int) {}

// Recomputes the buttons when a "pageButtons_" property is set or removed while the dialog is
// open. The base class handles the event first and its result is returned unchanged. Qt sends this
// event only for undeclared properties, so such a setting must not become a Q_PROPERTY.
bool WizardDialog::event(QEvent* event) {
  const bool result = MainWindow::event(event);
  if (event->type() == QEvent::DynamicPropertyChange &&
      static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName().startsWith(kPageButtonsPrefix))
    UpdateButtons(-1);
  return result;
}
