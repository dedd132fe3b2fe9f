/*
 * Carries one form from its configuration entry through loading, showing, saving and reloading to
 * its end. Configure subscribes the trigger variables; OnNotify receives their changes, shows or
 * closes the form and queues an update of its declarations. The first show loads the form:
 * LoadUiFile builds the widgets, then InitializeDeclarations walks the tree and hands their bound
 * properties to the blueprinter. The form is held by a guarded pointer, since it can vanish on its
 * own, and the methods test it before use. At the end subscriptions go first, then the form, the
 * blueprinter and the peer.
 */
#include "loom/control/DialogDefinition.h"

#include <QDebug>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QPixmap>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <atomic>

#include "loom/control/IControlCore.h"
#include "loom/control/IGuiLoader.h"
#include "loom/control/ProductConfiguration.h"
#include "loom/declarations/Blueprinter.h"
#include "loom/declarations/IInterpreter.h"
#include "loom/declarations/PropertyInfo.h"
#include "loom/varbank/ChangeValueFlags.h"
#include "loom/varbank/IDataPeer.h"

using blueprinter::PropertyInfo;

// The library's resources are linked in statically: registered by hand.
static void InitControlResources() { Q_INIT_RESOURCE(control); }

namespace {

// One flag for the whole process: hiding a dialog updates declarations that
// may hide another.
bool s_visibilityUpdating = false;

// The style is created on the first call and kept for the life of the process.
QIcon ShieldIcon() {
  static QStyle* windowsStyle = QStyleFactory::create(QStringLiteral("Windows"));
  QIcon icon = windowsStyle ? windowsStyle->standardIcon(QStyle::SP_VistaShield) : QIcon();
  if (icon.isNull()) {
    // The style draws no shield off Windows: the library's own picture.
    InitControlResources();
    icon = QIcon(QStringLiteral(":/control/shield.png"));
  }
  return icon;
}

// Splits at commas, trims the parts and drops blank ones: "A:x, ,B:y" gives two identifiers. The
// result is a set, so order and repeats do not matter when two lists are compared.
VariableIdentifiers ParseTriggers(const QString& text) {
  VariableIdentifiers set;
  for (const QString& part : text.split(QLatin1Char(','))) {
    if (!part.trimmed().isEmpty()) set.insert(VariableIdentifier(part.trimmed()));
  }
  return set;
}

// "condition" is read only when "showCondition" is empty. Configure and MatchesEntry both come
// through here and so see the same text.
QString ConditionOf(IConfigurationEntry* entry) {
  const QString condition = entry->GetAttribute(QStringLiteral("showCondition"));
  return condition.isEmpty() ? entry->GetAttribute(QStringLiteral("condition")) : condition;
}

// Falls back to "triggers" when "showTriggers" yields no identifier, which includes a text of
// commas and blanks. Configure applies the same fallback itself; the two must agree, or
// MatchesEntry would report an unchanged entry as different.
VariableIdentifiers ShowTriggersOf(IConfigurationEntry* entry) {
  VariableIdentifiers set = ParseTriggers(entry->GetAttribute(QStringLiteral("showTriggers")));
  return set.isEmpty() ? ParseTriggers(entry->GetAttribute(QStringLiteral("triggers"))) : set;
}

QString FormPathOf(IConfigurationEntry* entry) {
  return entry->ResolvePath(entry->GetValue(), entry->GetAttribute(QStringLiteral("path")));
}

// Counts from 1 and is atomic, so definitions made on different threads get different numbers.
quint64 NextSerial() {
  static std::atomic<quint64> next{1};
  return next.fetch_add(1);
}

QString Ms(const QElapsedTimer& timer) { return QString::number(timer.elapsed()) + QStringLiteral("ms"); }

}  // namespace

// Only family 100 has a sub-level: family 100 with sub 3 gives
// "@Applications\100\3\Customization:style_sheet", while family 7 gives
// "@Applications\7\Customization:style_sheet" whatever the sub.
QString BuildStyleSheetIdentifier(int family, int sub) {
  const QString level = family == 100 ? QStringLiteral("%1\\%2").arg(family).arg(sub) : QString::number(family);
  return QStringLiteral("@Applications\\%1\\Customization:style_sheet").arg(level);
}

DialogDefinition::DialogDefinition(IControlCore* aCore, IGuiLoader* loader, QWidget* aDialog,
                                   const VariableIdentifier& reload, blueprinter::Blueprinter* handler,
                                   const QString& identifier, int family)
    : serial(NextSerial()),
      core(aCore),
      pointAppFamilyId(family),
      dialog(aDialog),
      guiLoader(loader),
      blueprinter(handler),
      windowIdentifier(identifier),
      reloadTrigger(reload),
      styleSheetVariable(BuildStyleSheetIdentifier(family, 0)) {
  dataPeer = core->CreateDataPeer();
  interpreter = core->GetInterpreter();
  // A blueprinter passed in stays the caller's; only one made here is deleted by
  // DeleteBlueprinter.
  if (!blueprinter) {
    blueprinter = new blueprinter::Blueprinter(core);
    ownsBlueprinter = true;
  }
  // Queued, so the declarations are updated from this object's event loop and not inside the
  // notification. Show and Close are direct: their slots have finished when OnNotify goes on to
  // queue that update.
  connect(this, &DialogDefinition::DoUpdateGUI, this, &DialogDefinition::OnUpdateGUI, Qt::QueuedConnection);
  connect(this, SIGNAL(Show()), this, SLOT(OnShow()), Qt::DirectConnection);
  connect(this, SIGNAL(Close()), this, SLOT(OnClose()), Qt::DirectConnection);
  if (dataPeer) dataPeer->Subscribe(styleSheetVariable, this, SLOT(UpdateStyleSheet()));
}

DialogDefinition::~DialogDefinition() {
  qDebug() << "~DialogDefinition";
  QElapsedTimer total;
  total.start();
  // First of all, so that no change is notified to an object that is being taken apart.
  if (dataPeer) dataPeer->Unsubscribe(this);
  HideDialogInstantly();
  DeleteDialog();
  DeleteBlueprinter();
  DeleteDataPeer();
  qDebug().noquote() << "~DialogDefinition: End destructor in " << total.elapsed() << "ms";
}

void DialogDefinition::HideDialogInstantly() {
  QElapsedTimer timer;
  timer.start();
  if (!dialog || !dialog->isVisible()) {
    qDebug() << "DialogDefinition::HideDialogInstantly: dialog is not visible, no need to hide";
    return;
  }
  qDebug() << "DialogDefinition::HideDialogInstantly: Hide dialog...";
  // Forms that know these properties skip their fade and accept being closed; on others they
  // merely become dynamic properties.
  dialog->setProperty("fadeEffectEnabled", false);
  dialog->setProperty("allowClose", true);
  qDebug().noquote()
      << "DialogDefinition::HideDialogInstantly: ... about to hide, dialog still valid: "
      << !dialog.isNull();
  // Tested again, because setting a property can run the form's own code, and that may delete the
  // form.
  if (dialog) dialog->hide();
  qDebug().noquote() << "DialogDefinition::HideDialogInstantly: ... hidden " << Ms(timer);
}

void DialogDefinition::DeleteDialog() {
  QElapsedTimer timer;
  timer.start();
  if (!dialog) {
    qDebug() << "DialogDefinition::DeleteDialog: dialog is null already, no need to delete";
    return;
  }
  qDebug() << "DialogDefinition::DeleteDialog: Deleting dialog...";
  // The guarded pointer becomes null by itself during the deletion, so a later call finds nothing
  // to do.
  QWidget* widget = dialog.data();
  widget->setParent(nullptr);
  delete widget;
  qDebug().noquote() << "DialogDefinition::DeleteDialog: ... deleted " << Ms(timer);
}

void DialogDefinition::DeleteBlueprinter() {
  if (!ownsBlueprinter) return;
  QElapsedTimer timer;
  timer.start();
  qDebug() << "DialogDefinition::DeleteBlueprinter: Delete declaration handler...";
  delete blueprinter;
  blueprinter = nullptr;
  ownsBlueprinter = false;
  qDebug().noquote() << "DialogDefinition::DeleteBlueprinter: ... deleted in " << Ms(timer);
}

void DialogDefinition::DeleteDataPeer() {
  if (!dataPeer) {
    qDebug() << "DialogDefinition::DeleteDataPeer: datapeer is null already, no need to delete";
    return;
  }
  QElapsedTimer timer;
  timer.start();
  qDebug() << "DialogDefinition::DeleteDataPeer: Unsubscribe data peer...";
  dataPeer->Unsubscribe(this);
  qDebug().noquote() << "DialogDefinition::DeleteDataPeer: ... unsubscribed in " << Ms(timer);
  timer.restart();
  qDebug() << "DialogDefinition::DeleteDataPeer: Dereference data peer...";
  for (const VariableIdentifier& trigger : std::as_const(showTriggers)) dataPeer->Dereference(trigger);
  qDebug().noquote() << "DialogDefinition::DeleteDataPeer: ... dereferenced in " << Ms(timer);
  timer.restart();
  qDebug() << "DialogDefinition::DeleteDataPeer: Waiting datapeer->WaitingUntilDone() ...";
  // Placed between unsubscribing and deleting: work still under way in the peer ends while the
  // peer exists.
  dataPeer->WaitUntilDone();
  qDebug().noquote() << "DialogDefinition::DeleteDataPeer: ... Wait finished in " << Ms(timer);
  timer.restart();
  qDebug() << "DialogDefinition::DeleteDataPeer: Deleting data peer ...";
  core->DeleteDataPeer(dataPeer);
  dataPeer = nullptr;
  qDebug().noquote() << "DialogDefinition::DeleteDataPeer: ... deleted in " << Ms(timer);
}

QString DialogDefinition::GetUiFileName() { return QFileInfo(uiFilePath).fileName(); }

// For the window "main" this gives "Dialogs\id\main\locals", and InitializeLocals names the local
// "x" in it "@Dialogs\id\main\locals:x".
QString DialogDefinition::LocalsPackage() const {
  return QStringLiteral("Dialogs\\id\\") + windowIdentifier + QStringLiteral("\\locals");
}

// ---- configuration ------------------------------------------------------------------------

void DialogDefinition::Configure(IConfigurationEntry* entry) {
  uiFilePath = FormPathOf(entry);
  showCondition = ConditionOf(entry);
  // An empty attribute still goes through AssignTriggers, which releases the triggers of an
  // earlier Configure.
  AssignTriggers(showTriggers, entry->GetAttribute(QStringLiteral("showTriggers")));
  if (showTriggers.isEmpty()) AssignTriggers(showTriggers, entry->GetAttribute(QStringLiteral("triggers")));
  AssignTriggers(closeTriggers, entry->GetAttribute(QStringLiteral("closeTriggers")));
}

// Replaces a trigger set and keeps the peer's books level: the old identifiers are unsubscribed
// and dereferenced before the set is overwritten, as afterwards their names would be lost. Without
// a peer the set stays as it was.
void DialogDefinition::AssignTriggers(VariableIdentifiers& set, const QString& text) {
  if (!dataPeer) return;
  for (const VariableIdentifier& identifier : std::as_const(set)) {
    dataPeer->Unsubscribe(identifier, this, GetNotifySlot());
    dataPeer->Dereference(identifier);
  }
  set = ParseTriggers(text);
  for (const VariableIdentifier& identifier : std::as_const(set)) {
    dataPeer->Reference(identifier);
    dataPeer->Subscribe(identifier, this, GetNotifySlot());
  }
}

// Compares the entry with what Configure took from it, fallbacks included. The path ignores case,
// the condition must be the same text, and triggers compare as sets: "a,b" matches "b, a".
bool DialogDefinition::MatchesEntry(IConfigurationEntry* entry) {
  return FormPathOf(entry).compare(uiFilePath, Qt::CaseInsensitive) == 0 && ConditionOf(entry) == showCondition &&
         ShowTriggersOf(entry) == showTriggers &&
         ParseTriggers(entry->GetAttribute(QStringLiteral("closeTriggers"))) == closeTriggers;
}

// ---- loading ----------------------------------------------------------------------------------

void DialogDefinition::LoadAndInitialize(const QVariantHash& data) {
  qDebug().noquote() << "DialogDefinition::LoadAndInitialize, " << uiFilePath;
  LoadUiFile();
  // Null when a first load failed. If the file is missing on a reload, LoadUiFile leaves the
  // former form in place, and that form is declared anew.
  if (!dialog) {
    qWarning().noquote() << "Cannot load dialog from " << uiFilePath;
    return;
  }
  InitializeDeclarations(data);
  UpdateStyleSheet();
  emit UiFileLoaded(core);
}

void DialogDefinition::LoadUiFile() {
  qDebug().noquote() << "DialogDefinition::LoadUiFile(" << uiFilePath << ")";
  if (!QFileInfo::exists(uiFilePath)) {
    qWarning().noquote() << "DialogDefinition::LoadUiFile(), Failed! File does not exist: "
                         << uiFilePath;
    return;
  }
  guiLoader->ClearCurrentDialog();
  // The loader serves one form at a time, so it is told whose form comes next before it reads the
  // file.
  guiLoader->SetCurrentDialog(this);
  guiLoader->ClearPluginPaths();
  guiLoader->SetWorkingDirectory(QDir(core->GetApplicationPath()));
  QFile file(uiFilePath);
  file.open(QIODevice::ReadOnly);
  dialog = guiLoader->LoadFromUiFile(&file, nullptr);
  file.close();
  qDebug().noquote() << "DialogDefinition::LoadUiFile(" << uiFilePath
                     << ") finished. dialog = " << dialog.data();
}

void DialogDefinition::InitializeDeclarations(const QVariantHash& data) {
  qDebug() << "DialogDefinition::InitializeDeclarations";
  // The order matters: old declarations go first, locals get their values before widgets that may
  // use them are declared, and references between properties are connected only when the whole
  // tree is known. The closing Update then works on the full set.
  blueprinter->Clear();
  InitializeLocals(data);
  DeclareWidget(dialog, LocalsPackage());
  blueprinter->ConnectPropertyCrossReferences();
  ConnectDialogSignals();
  blueprinter->Update();
  qDebug() << "DialogDefinition::InitializeDeclarations finished";
}

// Turns each item of `data` into a variable of this window: the form gets a "_local_<key>"
// declaration naming it, the value is stored and changes are subscribed. A string is taken as an
// expression and evaluated first, if there is an interpreter; other types, such as the number 5,
// are stored as they are.
void DialogDefinition::InitializeLocals(const QVariantHash& data) {
  if (!dialog) return;
  dialog->setProperty("instanceName", windowIdentifier);
  for (auto it = data.cbegin(); it != data.cend(); ++it) {
    const VariableIdentifier local(QStringLiteral("@") + LocalsPackage() + QStringLiteral(":") + it.key());
    DeclareProperty(dialog, QStringLiteral("_local_") + it.key(), QVariant(local.ToString()), QString());
    QVariant value = it.value();
    if (value.typeId() == QMetaType::QString && interpreter) {
      value = interpreter->Evaluate(value.toString(), dataPeer, this, GetNotifySlot(), QString(), nullptr, nullptr,
                                    nullptr);
    }
    dataPeer->SetValue(local, value, NoChangeValueFlags);
    Subscribe(local);
  }
}

namespace {

// The property of the name, read only when the widget has one: a class's
// declared properties are looked up once per class, as a form holds many
// widgets of few classes and most of them have neither name.
QVariant OptionalProperty(const QObject* widget, const char* name, const QList<QByteArray>& dynamic) {
  // The key holds the address of the name, not its text, so callers must pass string literals. The
  // same text at another address merely costs a second lookup. One cache per thread needs no lock.
  thread_local QHash<QPair<const QMetaObject*, const char*>, bool> declared;
  const QPair<const QMetaObject*, const char*> key(widget->metaObject(), name);
  auto known = declared.constFind(key);
  if (known == declared.cend()) known = declared.insert(key, widget->metaObject()->indexOfProperty(name) >= 0);
  // Dynamic properties differ between widgets of one class, so they are looked up on each call and
  // stay out of the cache.
  if (!known.value() && !dynamic.contains(QByteArray::fromRawData(name, qsizetype(qstrlen(name))))) return QVariant();
  return widget->property(name);
}

}  // namespace

// Declares a widget and then, by recursion, the widgets below it. The package is passed by value:
// if a child of a form in package "A" sets its own to "B", its descendants use "B" while its
// siblings keep "A".
void DialogDefinition::DeclareWidget(QWidget* widget, QString package) {
  if (!widget) return;
  ApplyShieldIcon(widget, widget->dynamicPropertyNames());
  // Read after the shield, which may add a property.
  const QList<QByteArray> dynamic = widget->dynamicPropertyNames();
  const QVariant own = OptionalProperty(widget, "package", dynamic);
  if (own.typeId() == QMetaType::QString) package = own.toString();
  // The values read here serve the localizable properties too, unless a
  // constant-map entry (a name with "[") may have written one of them.
  QList<QPair<QByteArray, QVariant>> read;
  bool mapEntries = false;
  for (const QByteArray& raw : dynamic) {
    const QString name = QString::fromLatin1(raw);
    // Names that begin with "_q_" are Qt's own dynamic properties and hold no expressions.
    if (!PropertyInfo::IsLoomProperty(name) || name.startsWith(QLatin1String("_q_"))) continue;
    read.append({raw, widget->property(raw.constData())});
    mapEntries = mapEntries || raw.contains('[');
    DeclareProperty(widget, name, read.last().second, package);
  }
  DeclareLocalizableProperties(widget, package, mapEntries ? nullptr : &read);
  // Layouts and actions are children too, but not widgets, and are passed over.
  for (QObject* child : widget->children()) {
    if (child->isWidgetType()) DeclareWidget(static_cast<QWidget*>(child), package);
  }
}

void DialogDefinition::DeclareProperty(QObject* widget, const QString& name, const QVariant& value,
                                       const QString& package) {
  const QString text = value.toString();
  // Blank values declare nothing. A text that starts with "<!" is content, such as the document
  // type line of Qt's rich text, and not an expression.
  if (text.trimmed().isEmpty() || text.startsWith(QLatin1String("<!"))) return;
  // The constant map is asked first and gets the value in its own type; what it accepts must not
  // become an ordinary declaration as well.
  if (blueprinter->AddConstMapDeclaration(widget, name, value)) return;
  blueprinter->AddDeclaration(dialog, widget, name, text, package, PropertyInfo::IsReadOnly(name), true);
}

namespace {

// The names each localizable property goes by, made once for the list in force.
struct LocalizableNames {
  QString readOnly;            // "~text": the name declarations take
  QByteArray mutableName;      // "_text"
  QByteArray readOnlyName;     // "~text"
  QByteArray localizableName;  // "loc_text"
  QByteArray designName;       // "text"
};

const QList<LocalizableNames>& LocalizableNameTable() {
  // Per thread: forms may be loaded on more than one.
  thread_local QStringList source;
  thread_local QList<LocalizableNames> table;
  const QStringList& current = PropertyInfo::GetLocalizableProperties();
  // Compared on each call, so a changed list takes effect with the next widget. The reference
  // returned is good until this thread rebuilds its table.
  if (table.isEmpty() || source != current) {
    source = current;
    table.clear();
    for (const QString& p : current) {
      const QString readOnly = PropertyInfo::ToReadOnly(p);
      table.append({readOnly, PropertyInfo::ToMutable(p).toLatin1(), readOnly.toLatin1(),
                    PropertyInfo::ToLocalizable(p).toLatin1(), p.toLatin1()});
    }
  }
  return table;
}

}  // namespace

// Looks for a binding of each localizable property in a fixed order: "_text", then "~text", then
// the "loc_text" key. With a key, the text drawn in the designer becomes the value of a variable
// in the "localization" package, and "~text" is declared by default to follow it.
void DialogDefinition::DeclareLocalizableProperties(QWidget* widget, const QString& package,
                                                    const QList<QPair<QByteArray, QVariant>>* read) {
  // The "_", "~" and "loc_" forms are dynamic properties: looked up in the
  // widget's own list instead of by name through its whole class chain.
  const QList<QByteArray> dynamic = widget->dynamicPropertyNames();
  // Without dynamic properties none of the three forms can be present, which spares most lookups.
  if (dynamic.isEmpty()) return;
  auto text = [&](const QByteArray& raw) {
    return dynamic.contains(raw) ? widget->property(raw.constData()).toString() : QString();
  };
  // A "_" or "~" name read already is not read again.
  auto framework = [&](const QByteArray& raw) {
    if (read) {
      for (const auto& [name, value] : *read) {
        if (name == raw) return value.toString();
      }
    }
    return text(raw);
  };
  for (const LocalizableNames& names : LocalizableNameTable()) {
    QString expression = framework(names.mutableName);
    if (expression.isEmpty()) expression = framework(names.readOnlyName);
    if (!expression.isEmpty()) {
      blueprinter->AddDefaultDeclaration(dialog, widget, names.readOnly, expression, package);
      // An expression wins: the "loc_" key of the same property is then not looked at.
      continue;
    }
    const QString key = text(names.localizableName);
    if (key.isEmpty()) continue;
    const QString design = widget->property(names.designName.constData()).toString();
    // With no text from the designer there is nothing to store as the variable's value, so the
    // property stays undeclared.
    if (design.isEmpty()) continue;
    const QString id = PropertyInfo::ToLocalizedStringId(key);
    const VariableIdentifier variable(id, QStringLiteral("localization"));
    Subscribe(variable);
    dataPeer->SetValue(variable, design, NoChangeValueFlags);
    blueprinter->AddDefaultDeclaration(dialog, widget, names.readOnly, id, QStringLiteral("localization"));
  }
}

void DialogDefinition::ApplyShieldIcon(QWidget* widget, const QList<QByteArray>& dynamic) {
  const QVariant shield = OptionalProperty(widget, "ShieldIcon", dynamic);
  if (shield.typeId() != QMetaType::QString) return;
  // The property's text names the target: an empty one means "icon", while "pixmap" puts the
  // shield into the property of that name.
  const QByteArray target = shield.toString().isEmpty() ? QByteArray("icon") : shield.toString().toLatin1();
  const QIcon icon = ShieldIcon();
  // The type of the present value decides the form of the shield: a pixmap gets the icon's first
  // available size, an icon gets the icon itself. A value of another type is written back
  // unchanged.
  QVariant current = widget->property(target.constData());
  if (current.typeId() == QMetaType::QPixmap) {
    const QList<QSize> sizes = icon.availableSizes();
    if (!sizes.isEmpty()) current = icon.pixmap(sizes.first());
  } else if (current.typeId() == QMetaType::QIcon) {
    current = icon;
  }
  widget->setProperty(target.constData(), current);
}

void DialogDefinition::ConnectDialogSignals() {
  auto* box = qobject_cast<QDialog*>(dialog.data());
  if (!box) return;
  // InitializeDeclarations can run again on the same form; disconnecting first keeps a signal from
  // being delivered twice.
  disconnect(box, &QDialog::finished, this, &DialogDefinition::OnFinished);
  connect(box, &QDialog::finished, this, &DialogDefinition::OnFinished);
  // Only some form classes have this signal, so it is looked up and connected by its signature at
  // run time.
  if (box->metaObject()->indexOfSignal("VisibilityUpdated(bool)") >= 0) {
    disconnect(box, SIGNAL(VisibilityUpdated(bool)), this, SLOT(OnVisibilityUpdated()));
    connect(box, SIGNAL(VisibilityUpdated(bool)), this, SLOT(OnVisibilityUpdated()));
  }
}

void DialogDefinition::Subscribe(const VariableIdentifier& identifier) {
  if (dataPeer) dataPeer->Subscribe(identifier, this, GetNotifySlot());
}

// ---- notifications --------------------------------------------------------------------------

void DialogDefinition::OnNotify(VariableIdentifier identifier) {
  emit NotifySignal(identifier);
  // HasTriggerFired remembers the value it sees, so its place in the chain counts: a change whose
  // show condition is false is used up, and the same value will not show the form later. Showing
  // wins over closing when an identifier is in both sets.
  if (showTriggers.contains(identifier) && HasTriggerFired(identifier) && IsShowConditionTrue()) {
    emit Show();
    emit DoUpdateGUI(identifier);
    return;
  }
  if (closeTriggers.contains(identifier) && HasTriggerFired(identifier)) emit Close();
  emit DoUpdateGUI(identifier);
}

// Fires when the number differs from the last one seen and is not zero: the values 0, 1, 1, 0, 1
// give false, true, false, false, true. A first value of 1 fires, as does a step from 1 to 2. Null
// and non-numeric values do not fire and are not remembered.
bool DialogDefinition::HasTriggerFired(const VariableIdentifier& identifier) {
  const QVariant value = dataPeer->GetValue(identifier, QVariant());
  if (!value.isValid() || value.isNull()) return false;
  bool ok = false;
  const int v = value.toInt(&ok);
  if (!ok) return false;
  const QString key = identifier.ToString();
  auto it = lastTriggerValues.constFind(key);
  if (it != lastTriggerValues.cend() && it.value() == v) return false;
  lastTriggerValues.insert(key, v);
  return v != 0;
}

bool DialogDefinition::IsShowConditionTrue() {
  // An empty condition allows showing; one that cannot be evaluated for want of an interpreter
  // forbids it.
  if (showCondition.trimmed().isEmpty()) return true;
  if (!interpreter) return false;
  return interpreter->Evaluate(showCondition, dataPeer, nullptr, nullptr, QString(), nullptr, nullptr, nullptr).toBool();
}

void DialogDefinition::OnUpdateGUI(VariableIdentifier identifier) {
  // Runs later than the notification, so the trigger's value at this moment decides. Update then
  // works on the new form.
  if (identifier == reloadTrigger && dataPeer->GetValue(identifier, QVariant()).toInt() != 0) OnReload();
  if (blueprinter) blueprinter->Update();
}

void DialogDefinition::OnWidget(QString text, QVariant value) {
  qDebug().noquote() << "OnWidget" << text << ":" << value;
  const VariableIdentifier identifier(text);
  // A variable without a value counts as new. It is subscribed before the value is set below, so
  // that this first change can be notified as well.
  if (dataPeer->GetValue(identifier, QVariant()).isNull()) {
    qDebug().noquote() << "New OnWidget:" << text;
    Subscribe(identifier);
  } else {
    qDebug().noquote() << "OnWidget :" << text;
  }
  dataPeer->SetValue(identifier, value, NoChangeValueFlags);
}

// ---- showing and closing ----------------------------------------------------------------------

void DialogDefinition::OnShow() {
  // The first request loads the form and returns; show() is not reached on this path.
  if (!dialog) {
    LoadAndInitialize(QVariantHash());
    return;
  }
  // A form with this property shows itself. Counting up, 0 to 1 to 2, makes each request a change
  // of value, which setting a fixed 1 would not. OnClose does the same with "triggerClose".
  const QVariant trigger = dialog->property("triggerShow");
  if (trigger.isValid()) {
    dialog->setProperty("triggerShow", trigger.toInt() + 1);
    return;
  }
  dialog->show();
  dialog->raise();
}

void DialogDefinition::OnClose() {
  if (!dialog) return;
  const QVariant trigger = dialog->property("triggerClose");
  if (trigger.isValid()) {
    dialog->setProperty("triggerClose", trigger.toInt() + 1);
    return;
  }
  // For a QDialog, reject() ends in the finished signal and so reaches OnFinished; close() serves
  // forms that are plain widgets.
  if (dialog->metaObject()->indexOfMethod("reject()") >= 0) QMetaObject::invokeMethod(dialog, "reject");
  else dialog->close();
}

void DialogDefinition::Close(int code) {
  qDebug().noquote() << "DialogDefinition::Close(" << code << ") for " << uiFilePath;
  // Queued, so the caller returns before the dialog ends. A form without done(int) ignores the
  // call.
  if (dialog && dialog->metaObject()->indexOfMethod("done(int)") >= 0)
    QMetaObject::invokeMethod(dialog, "done", Qt::QueuedConnection, Q_ARG(int, code));
}

void DialogDefinition::OnFinished(int code) { emit FinishedSignal(code); }

void DialogDefinition::OnVisibilityUpdated() {
  if (!blueprinter) {
    qWarning() << "DialogDefinition::OnVisibilityUpdated called while 'm_blueprinter == 0'";
    return;
  }
  // Saved before the update, which could otherwise work with the visibility from before the
  // change.
  blueprinter->SaveProperty(dialog, QStringLiteral("visible"));
  // The Update below may hide another form, whose signal leads back here. An inner call that finds
  // the flag set saves its property but starts no further update.
  if (dialog && dialog->isHidden() && !s_visibilityUpdating) {
    s_visibilityUpdating = true;
    blueprinter->Update();
  }
  s_visibilityUpdating = false;
}

void DialogDefinition::OnLoad() { LoadAndInitialize(QVariantHash()); }

void DialogDefinition::OnReload() {
  if (!dialog) return;
  // The replaced form goes once the new one stands; nothing else holds it.
  QPointer<QWidget> old = dialog;
  old->hide();
  OnLoad();
  // The two are equal when the file was missing and the old form stayed in place. deleteLater lets
  // calls still running in the old form return first.
  if (old && old != dialog) old->deleteLater();
}

void DialogDefinition::OnWidgetDestroyed() {
  // The declarations refer to widgets that are now gone.
  if (blueprinter) blueprinter->Clear();
  // The core is known here only by its interface, so the slot is looked up by name and skipped if
  // absent. Memory is trimmed three seconds later, and the timer lapses if the core goes first.
  auto* coreObject = dynamic_cast<QObject*>(core);
  if (coreObject && coreObject->metaObject()->indexOfSlot("OptimizeProcessWorkingSet()") >= 0)
    QTimer::singleShot(3000, coreObject, SLOT(OptimizeProcessWorkingSet()));
}

void DialogDefinition::save(QString selection) { OnSave(selection); }

void DialogDefinition::OnSave(QString selection) {
  if (!blueprinter) return;
  // Twice: a saved value may change what another declaration saves.
  blueprinter->Save(dialog, selection);
  blueprinter->Save(dialog, selection);
}

// Moves the form up to `frame` pixels above a start position fixed on the first call, which
// doubles the corner. From (10, 40) the start becomes (20, 80); frame 5 puts the top at 75 and
// frame 6 at 74, since frames count from the stored top and not from the last position.
void DialogDefinition::OnFly(int frame) {
  if (!dialog) return;
  QRect rect = dialog->property("geometry").toRect();
  int top = dialog->property("geometry_original_top").toInt();
  if (top == 0 && rect.width() > 0) {
    rect.moveTopLeft(QPoint(qRound(rect.left() * 2.0), qRound(rect.top() * 2.0)));
    top = rect.top();
    dialog->setProperty("geometry_original_top", top);
  }
  if (rect.width() > 0) {
    rect.moveTopLeft(QPoint(rect.left(), top - frame));
    dialog->setProperty("geometry", rect);
  }
}

void DialogDefinition::UpdateStyleSheet() {
  if (!dialog || !dataPeer) return;
  const QString text = dataPeer->GetValue(styleSheetVariable, QVariant()).toString();
  // A blank value keeps the sheet in force. Equal text is not set again, because setStyleSheet
  // restyles the whole form. A change that arrives before the form exists is made up for by the
  // call in LoadAndInitialize.
  if (!text.trimmed().isEmpty() && text != dialog->styleSheet()) dialog->setStyleSheet(text);
}
