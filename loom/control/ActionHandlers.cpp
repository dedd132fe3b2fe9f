/*
 * Gives the actions of a dialog their behaviour, chosen by how the action's name begins.
 * Prototypes registered with GuiLoader offer CreateInstance, which returns a new handler bound to
 * the action or null when the name is not theirs. Most handlers take the action's text as their
 * operand, such as a variable, an assignment or a window's name, and read it again when the action
 * changes. A triggered action then writes a variable, saves or opens a window; invoke works the
 * other way and triggers the action when a variable changes. The menu handler instead declares the
 * action's dynamic properties to a blueprinter.
 */
#include "loom/control/ActionHandlers.h"

#include <QAction>
#include <QApplication>
#include <QDebug>
#include <QDialog>
#include <QWidget>

#include "loom/control/GuiLoader.h"
#include "loom/control/IDialogDefinition.h"
#include "loom/declarations/Blueprinter.h"
#include "loom/declarations/PropertyInfo.h"
#include "loom/varbank/ChangeValueFlags.h"
#include "loom/varbank/IDataPeer.h"

namespace {

// A null action gives an empty text, so callers need no check of their own.
QString TextOf(const QAction* action) { return action ? action->property("text").toString() : QString(); }

// An identifier with just a name or just a package counts as set.
bool IsEmpty(const VariableIdentifier& identifier) {
  return identifier.GetName().isEmpty() && identifier.GetPackage().isEmpty();
}

// Case does not matter, and what follows the prefix is free: "SaveAs" is taken by "save".
bool StartsWith(const QString& name, const char* prefix) {
  return name.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
}

// Changes of the action (its text among them) make the handler read it again.
void ConnectChanged(QAction* action, ActionHandler* handler) {
  // The slot is looked up by its name at run time, so a handler connected here must declare
  // Initialize() without arguments as a slot. The compiler does not notice if it is missing.
  QObject::connect(action, SIGNAL(changed()), handler, SLOT(Initialize()));
}

}  // namespace

void EnsureActionHandlerPrototypes() {
  // Static library objects are linked only when referenced: the prototypes
  // are made on first use, in the one order that decides who takes a name.
  static const bool made = [] {
    // A prototype has no action, so the constructors have to accept a null one.
    GuiLoader::RegisterActionHandler(new InvokeActionHandler);
    GuiLoader::RegisterActionHandler(new MenuActionHandler);
    GuiLoader::RegisterActionHandler(new PopupActionHandler);
    GuiLoader::RegisterActionHandler(new SaveActionHandler);
    GuiLoader::RegisterActionHandler(new StoreActionHandler);
    GuiLoader::RegisterActionHandler(new TriggerActionHandler);
    return true;
  }();
  (void)made;
}

// ---- invoke ------------------------------------------------------------------------------

InvokeActionHandler::InvokeActionHandler(QAction* anAction, IDataPeer* peer)
    : ActionHandler(anAction), action(anAction), dataPeer(peer) {}

// A null result means that the name belongs to another handler. The dialog must not be null once
// the name matches, as it is asked for its data peer.
IActionHandler* InvokeActionHandler::CreateInstance(const QString& name, QAction* anAction,
                                                    IDialogDefinition* dialog) {
  qDebug().noquote() << "InvokeActionHandler::CreateInstance, name: " << name;
  if (!StartsWith(name, "invoke")) return nullptr;
  auto* handler = new InvokeActionHandler(anAction, dialog->GetDataPeer());
  ConnectChanged(anAction, handler);
  qDebug() << "InvokeActionHandler::CreateInstance completed";
  return handler;
}

void InvokeActionHandler::Initialize() {
  // An identifier that is set marks the subscription as made. Initialize runs again at each change
  // of the action, and without this check it would subscribe again; a later change of the text is
  // therefore ignored.
  if (!IsEmpty(identifier) || !dataPeer) return;
  identifier = VariableIdentifier(TextOf(action));
  // The slot is given as text, which must match the signature of TriggerHelper.
  dataPeer->Subscribe(identifier, this, SLOT(TriggerHelper(VariableIdentifier, QVariant)));
}

void InvokeActionHandler::TriggerHelper(VariableIdentifier, QVariant value) {
  // A change to 0, or to something that is no number, does nothing, so a variable can be set back
  // to 0 without triggering the action.
  if (value.toInt() != 0 && action) action->activate(QAction::Trigger);
}

// ---- menu ----------------------------------------------------------------------------------

MenuActionHandler::MenuActionHandler(QAction* anAction, IDataPeer* peer, IDialogDefinition* aDialog)
    : ActionHandler(anAction), action(anAction), dataPeer(peer), dialog(aDialog) {}

MenuActionHandler::~MenuActionHandler() { delete blueprinter; }

IActionHandler* MenuActionHandler::CreateInstance(const QString& name, QAction* anAction,
                                                  IDialogDefinition* aDialog) {
  if (!StartsWith(name, "menu")) return nullptr;
  auto* handler = new MenuActionHandler(anAction, aDialog->GetDataPeer(), aDialog);
  // Queued, so emitting the signal returns at once and the update runs later from the event loop.
  // This action's changed() signal is not connected, since Initialize needs the core as an
  // argument.
  connect(handler, &MenuActionHandler::DoUpdateMenu, handler, &MenuActionHandler::OnUpdateMenu,
          Qt::QueuedConnection);
  return handler;
}

QString MenuActionHandler::GetPackage() {
  qDebug() << "MenuActionHandler::GetPackage";
  // QObject::property() minds the case of a name, so the names are searched here and the value is
  // read under the spelling found. The first match wins.
  for (const QByteArray& name : action->dynamicPropertyNames()) {
    if (QString::fromLatin1(name).compare(QLatin1String("package"), Qt::CaseInsensitive) == 0)
      return action->property(name.constData()).toString();
  }
  qWarning() << "MenuActionHandler::GetPackage completed, no package found";
  return QString();
}

void MenuActionHandler::Initialize(IControlCore* core) {
  qDebug() << "MenuActionHandler::Initialize";
  // A nested call gives up instead of blocking on its own lock, and its work is dropped, not made
  // up for later. A return added between here and the unlock would keep the lock and stop later
  // runs.
  if (!action || !mutex.tryLock()) return;  // a run in progress
  const QString package = GetPackage();
  // Built with the core of the first run and kept; later runs clear it, so that the declarations
  // are not added twice.
  if (!blueprinter) blueprinter = new blueprinter::Blueprinter(core);
  blueprinter->Clear();
  QObject* top = dialog ? dialog->GetDialog() : nullptr;
  for (const QByteArray& raw : action->dynamicPropertyNames()) {
    const QString name = QString::fromLatin1(raw);
    // Qt keeps dynamic properties of its own under names starting with "_q_".
    if (!blueprinter::PropertyInfo::IsLoomProperty(name) || name.startsWith(QLatin1String("_q_"))) continue;
    const QString text = action->property(raw.constData()).toString();
    if (text.trimmed().isEmpty() || text.startsWith(QLatin1String("<!"))) continue;
    // A property taken as a constant map must not be declared a second time in the ordinary way.
    if (blueprinter->AddConstMapDeclaration(action, name, QVariant(text))) continue;
    blueprinter->AddDeclaration(top, action, name, text, package, blueprinter::PropertyInfo::IsReadOnly(name), true);
  }
  // Comes after the loop, so it sees the complete set of declarations.
  blueprinter->Update();
  mutex.unlock();
  qDebug() << "MenuActionHandler::Initialize completed";
}

// Updates everything, whichever variable the signal names.
void MenuActionHandler::OnUpdateMenu(VariableIdentifier) {
  if (blueprinter) blueprinter->Update();
}

// ---- popup ----------------------------------------------------------------------------------

PopupActionHandler::PopupActionHandler(QAction* anAction, IDialogDefinition* aDialog)
    : ActionHandler(anAction), action(anAction), dialog(aDialog) {}

IActionHandler* PopupActionHandler::CreateInstance(const QString& name, QAction* anAction,
                                                   IDialogDefinition* aDialog) {
  if (!StartsWith(name, "popup")) return nullptr;
  auto* handler = new PopupActionHandler(anAction, aDialog);
  ConnectChanged(anAction, handler);
  connect(anAction, SIGNAL(triggered(bool)), handler, SLOT(OnPopup()));
  return handler;
}

// The name must match exactly, case included. The first such window is taken, and null means there
// is none.
QWidget* PopupActionHandler::FindTopLevel(const QString& name) {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == name) return widget;
  return nullptr;
}

// The window may not exist yet. The name is kept so that OnPopup can search again.
void PopupActionHandler::Initialize() {
  targetName = TextOf(action);
  target = FindTopLevel(targetName);
}

void PopupActionHandler::OnPopup() {
  if (!parentWidget && dialog) parentWidget = dialog->GetDialog();
  if (!target) target = FindTopLevel(targetName);
  // A widget cannot become its own parent.
  if (!parentWidget || !target || target == parentWidget) return;
  // Qt applies a new modality when a window is shown, so it is hidden first and shown again at the
  // end.
  target->hide();
  // A widget with a parent would be embedded in it; the Dialog flag keeps it a window of its own.
  target->setParent(parentWidget, target->windowFlags() | Qt::Dialog);
  target->setWindowModality(Qt::WindowModal);
  // open() is a slot of QDialog, so other widgets get show(). The queued call lets the handling of
  // the trigger finish first.
  QMetaObject::invokeMethod(target, qobject_cast<QDialog*>(target) ? "open" : "show", Qt::QueuedConnection);
}

// ---- save -------------------------------------------------------------------------------------

SaveActionHandler::SaveActionHandler(QAction* anAction, const QString& aText, IDialogDefinition* aDialog)
    : ActionHandler(anAction), action(anAction), text(aText), dialog(aDialog) {}

IActionHandler* SaveActionHandler::CreateInstance(const QString& name, QAction* anAction,
                                                  IDialogDefinition* aDialog) {
  if (!StartsWith(name, "save")) return nullptr;
  auto* handler = new SaveActionHandler(anAction, TextOf(anAction), aDialog);
  ConnectChanged(anAction, handler);
  connect(anAction, SIGNAL(triggered(bool)), handler, SLOT(OnSave()));
  return handler;
}

void SaveActionHandler::Initialize() { text = TextOf(action); }

void SaveActionHandler::OnSave() {
  const QString t = TextOf(action);
  if (t.isEmpty() || !dialog) return;
  // The plain text "save", in whatever case, passes an empty selection. Another text is the
  // selection itself, so "profile" is passed on as "profile".
  const QString selection = t.compare(QLatin1String("save"), Qt::CaseInsensitive) == 0 ? QString() : t;
  // Called by name, so the dialog's object needs an invokable save that takes a QString.
  QMetaObject::invokeMethod(dialog->GetObject(), "save", Qt::AutoConnection, Q_ARG(QString, selection));
}

// ---- store -------------------------------------------------------------------------------------

StoreActionHandler::StoreActionHandler(QAction* anAction, IDataPeer* peer)
    : ActionHandler(anAction), action(anAction), dataPeer(peer) {
  // Reads the text at once, so the handler works even if the action does not change before it is
  // triggered. A prototype has no action to read.
  if (action) Initialize();
}

IActionHandler* StoreActionHandler::CreateInstance(const QString& name, QAction* anAction,
                                                   IDialogDefinition* aDialog) {
  if (!StartsWith(name, "store")) return nullptr;
  auto* handler = new StoreActionHandler(anAction, aDialog->GetDataPeer());
  ConnectChanged(anAction, handler);
  connect(anAction, SIGNAL(triggered(bool)), handler, SLOT(OnTrigger()));
  return handler;
}

// Splits the text at its first equals sign: "@Pkg:var = a=b" gives the identifier "@Pkg:var" and
// the value "a=b". Without an equals sign both are cleared, so an earlier assignment cannot be
// stored by a later trigger.
void StoreActionHandler::Initialize() {
  const QString text = TextOf(action);
  const int equals = text.indexOf(QLatin1Char('='));
  if (equals < 0) {
    identifier = VariableIdentifier();
    value.clear();
    return;
  }
  identifier = VariableIdentifier(text.left(equals).trimmed());
  value = text.mid(equals + 1).trimmed();
}

void StoreActionHandler::OnTrigger() {
  if (IsEmpty(identifier) || !dataPeer) return;
  // The value goes out as a string, even when it looks like a number.
  dataPeer->SetValue(identifier, QVariant(value), NoChangeValueFlags);
}

// ---- trigger ------------------------------------------------------------------------------------

TriggerActionHandler::TriggerActionHandler(QAction* anAction, IDataPeer* peer)
    : ActionHandler(anAction), action(anAction), dataPeer(peer) {
  if (action) identifier = VariableIdentifier(TextOf(action));
}

IActionHandler* TriggerActionHandler::CreateInstance(const QString& name, QAction* anAction,
                                                     IDialogDefinition* aDialog) {
  qDebug().noquote() << "TriggerActionHandler::CreateInstance, name: " << name;
  // Both prefixes are needed, since a name beginning with "actiontrigger" does not begin with
  // "trigger".
  if (!StartsWith(name, "actiontrigger") && !StartsWith(name, "trigger")) return nullptr;
  auto* handler = new TriggerActionHandler(anAction, aDialog->GetDataPeer());
  ConnectChanged(anAction, handler);
  connect(anAction, SIGNAL(triggered(bool)), handler, SLOT(OnTrigger()));
  qDebug() << "TriggerActionHandler::CreateInstance completed";
  return handler;
}

void TriggerActionHandler::Initialize() { identifier = VariableIdentifier(TextOf(action)); }

void TriggerActionHandler::OnTrigger() {
  if (!dataPeer) return;
  // Read afresh, as the form of the text decides between the two ways below.
  const QString t = TextOf(action);
  if (t.startsWith(QLatin1String("@This:"))) {
    QObject* owner = action ? action->parent() : nullptr;
    const QString instance = owner ? owner->property("instanceName").toString() : QString();
    QString name = t;
    // Maps the text to the locals of the dialog instance that owns the action: "@This:count" with
    // instanceName "7" becomes "@Dialogs\id\7\locals:count".
    name.replace(QLatin1String("@This:"), QLatin1String("@Dialogs\\id\\%1\\locals:"));
    name = name.arg(instance);
    const VariableIdentifier local(name);
    // An invalid default converts to 0, so a local without a value becomes 1 at the first trigger.
    const int v = dataPeer->GetValue(local, QVariant()).toInt();
    dataPeer->SetValue(local, QVariant(v + 1), NotifySelf);
    return;
  }
  // Other texts use the identifier read earlier and leave the counting to the data peer, instead
  // of reading and writing the value here.
  if (!IsEmpty(identifier)) dataPeer->IncreaseValue(identifier, NoChangeValueFlags);
}
