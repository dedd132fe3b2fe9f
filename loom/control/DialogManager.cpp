/*
 * Keeps the forms and resource files in step with the product configuration and runs modal dialogs
 * for threads other than the GUI thread. DoModal puts a DialogInstance on the requesting thread's
 * stack and sends it by queued signal to the GUI thread, which builds a DialogDefinition and hands
 * it back through SetDefinition while the requester waits in its own event loop. When that loop
 * ends, a second queued signal has the GUI thread delete the definition. Configured and modal
 * definitions share one list, so a configuration update or shutdown reaches both. The set of live
 * requests is guarded by instancesMutex, each hand-over by the instance's own mutex.
 */
#include "loom/control/DialogManager.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QResource>
#include <QThread>
#include <QWidget>

#include "loom/control/DialogDefinition.h"
#include "loom/control/GuiLoader.h"
#include "loom/control/IControlCore.h"
#include "loom/control/ProductConfiguration.h"
#include "loom/varbank/IDataPeer.h"

Q_DECLARE_METATYPE(DialogFlags)

namespace {

QString FilePathOf(IConfigurationEntry* entry) {
  return entry->ResolvePath(entry->GetValue(), entry->GetAttribute(QStringLiteral("path")));
}

QStringList ResourceRoot() { return QDir(QStringLiteral(":/")).entryList(); }

}  // namespace

// ---- a modal request ------------------------------------------------------------------------

DialogInstance::DialogInstance(const DialogFlags& aFlags, const QVariantHash& aData, QSemaphore* aGate)
    : gate(aGate), data(aData), flags(aFlags) {
  flyTimeLine = new QTimeLine(flyDurationMs, this);
  closeTimeLine = new QTimeLine(closeDelayMs, this);
  // Queued, so the slot runs only once Exec has entered its loop, on the thread that created the
  // instance.
  connect(this, &DialogInstance::DialogWakingUpSignal, this, &DialogInstance::DialogWokenSlot, Qt::QueuedConnection);
}

// Taken by the requesting thread before the GUI thread hears of the request, so SetDefinition
// cannot publish until that thread waits in DialogWokenSlot or gives up. The flag records that
// this thread still has to unlock, since a QMutex must be unlocked by the thread that locked it.
void DialogInstance::LockForHandOver() {
  mutex.lock();
  handOverHeld = true;
}

// May be called repeatedly: the flag turns later calls into no-ops, so both DialogWokenSlot and
// the end of Exec can call it.
void DialogInstance::ReleaseHandOver() {
  if (!handOverHeld) return;
  handOverHeld = false;
  mutex.unlock();
}

void DialogInstance::SetDefinition(DialogDefinition* aDefinition) {
  // Connected here, on the GUI thread before it runs the new dialog: a
  // dialog that ends before the requesting thread wakes is not lost.
  if (aDefinition) {
    connect(aDefinition, &DialogDefinition::FinishedSignal, this, &DialogInstance::ExitSlot, Qt::QueuedConnection);
    connect(aDefinition, &DialogDefinition::NotifySignal, this, &DialogInstance::NotifySlot, Qt::QueuedConnection);
  }
  QMutexLocker lock(&mutex);
  definition = aDefinition;
  // The serial is copied now because the definition may already be deleted when DoModal needs it
  // for the destroy request.
  definitionSerial = aDefinition ? aDefinition->Serial() : 0;
  // Set for a null definition too: that tells "no form could be built" (-6) from "nothing arrived
  // in time" (-5).
  definitionSet = true;
  wakeUp.wakeAll();
}

// The first exit code wins and later ones are dropped: a flyer ended with -2 still returns -2 if
// its dialog finishes with another code afterwards. The GUI thread and other requesting threads
// call this directly, hence the mutex.
void DialogInstance::ExitSlot(int code) {
  {
    QMutexLocker lock(&exitMutex);
    if (exitRequested) return;
    exitRequested = true;
    exitCode = code;
  }
  // Queued to the request's own thread: a loop that has not started yet
  // runs it as its first event instead of losing it.
  QMetaObject::invokeMethod(this, [this] { loop.exit(exitCode); }, Qt::QueuedConnection);
}

int DialogInstance::Exec() {
  // Set again here because DoModal changes the durations after the constructor has created the
  // time lines.
  flyTimeLine->setDuration(flyDurationMs);
  closeTimeLine->setDuration(closeDelayMs);
  emit DialogWakingUpSignal();
  int result = 0;
  // An exit requested before this point skips the loop altogether; one requested later arrives as
  // a queued event and ends the loop.
  bool ended = false;
  {
    QMutexLocker lock(&exitMutex);
    ended = exitRequested;
    result = exitCode;
  }
  if (!ended) result = loop.exec();
  flyTimeLine->stop();
  closeTimeLine->stop();
  // An end before the wake-up leaves the hand-over mutex with this thread.
  ReleaseHandOver();
  return result;
}

// Runs inside Exec's loop and completes the hand-over. It ends the request with -4 if the gate is
// missing or closed, -5 if no answer came before the deadline, and -6 if the answer was a null
// definition. Otherwise it starts the time lines the flags ask for.
void DialogInstance::DialogWokenSlot() {
  if (!handOverHeld) return;
  if (!gate || gate->available() == 0) {
    ReleaseHandOver();
    ExitSlot(-4);
    return;
  }
  QDeadlineTimer deadline(handOverTimeoutMs);
  // The wait releases the mutex, which lets SetDefinition in, and holds it again on return. The
  // flag is tested in a loop because a wait can wake without cause; the single deadline limits the
  // total time, not each wait.
  while (!definitionSet) {
    if (!wakeUp.wait(&mutex, deadline)) break;
  }
  const bool arrived = definitionSet;
  DialogDefinition* handed = definition;
  ReleaseHandOver();
  if (!arrived) {
    ExitSlot(-5);
    return;
  }
  if (!handed) {
    ExitSlot(-6);
    return;
  }
  if (flags.FliesIn()) {
    flyTimeLine->setEasingCurve(QEasingCurve::OutCurve);
    // The dialog receives frame numbers from 0 to 70 through OnFly, queued because it lives on the
    // GUI thread; the out curve slows the movement towards the end.
    flyTimeLine->setFrameRange(0, 70);
    connect(flyTimeLine, &QTimeLine::frameChanged, handed, &DialogDefinition::OnFly, Qt::QueuedConnection);
    flyTimeLine->start();
  }
  if (flags.ClosesItself()) {
    // The frames themselves are not used here, only the finished signal after closeDelayMs.
    closeTimeLine->setFrameRange(0, 1);
    connect(closeTimeLine, &QTimeLine::finished, this, &DialogInstance::OnTimeToFadeSlot, Qt::QueuedConnection);
    closeTimeLine->start();
  }
  emit DialogWokenSignal();
}

void DialogInstance::OnTimeToFadeSlot() {
  // Invoked by name with an int, which selects the slot Close(int) rather than the signal Close(),
  // and queued so that it runs on the GUI thread.
  if (definition) QMetaObject::invokeMethod(definition, "Close", Qt::QueuedConnection, Q_ARG(int, 128));
}

// ---- the manager ------------------------------------------------------------------------------

DialogManager::DialogManager(IControlCore* aCore, IGuiLoader* loader)
    : core(aCore),
      dataPeer(aCore->CreateDataPeer()),
      observerPeer(aCore->CreateDataPeer()),
      remoteWindowObserver(this, observerPeer),
      guiLoader(loader),
      internalLoader(dynamic_cast<IInternalGuiLoader*>(loader)),
      styleSheetVariable(BuildStyleSheetIdentifier(100, 0)) {
  // Queued signals copy their arguments by registered type, so these names must be known before
  // the first request.
  qRegisterMetaType<DialogFlags>("DialogFlags");
  qRegisterMetaType<DialogInstance*>("DialogInstance*");
  qRegisterMetaType<DialogDefinition*>("DialogDefinition*");
  connect(this, &DialogManager::CreateDialogSignal, this, &DialogManager::CreateDialogSlot, Qt::QueuedConnection);
  connect(this, &DialogManager::DestroyDialogSignal, this, &DialogManager::DestroyDialogSlot, Qt::QueuedConnection);
  if (dataPeer) dataPeer->Subscribe(styleSheetVariable, this, SLOT(UpdateGlobalStyleSheet()));
  UpdateGlobalStyleSheet();
  // Opens the gate. Requests only look at the count and do not take from it, so the 1 means "open"
  // and does not limit the number of dialogs.
  gate.release(1);
}

DialogManager::~DialogManager() {
  qDebug() << "DialogManager::~DialogManager";
  // The definitions go first, while the core and the peers still exist; the observer is then
  // waited for before the peer it was given is deleted.
  Shutdown();
  remoteWindowObserver.WaitForRequests();
  if (dataPeer) core->DeleteDataPeer(dataPeer);
  if (observerPeer) core->DeleteDataPeer(observerPeer);
  qDebug() << "DialogManager::~DialogManager completed";
}

void DialogManager::Initialize(blueprinter::Blueprinter* shared) {
  qDebug() << "DialogManager::Initialize";
  // Must precede the update, which passes this pointer to each definition it builds.
  sharedBlueprinter = shared;
  UpdateConfiguration();
  qDebug() << "DialogManager::Initialize completed";
}

QList<IConfigurationEntry*> DialogManager::EntriesOf(const QString& type) {
  ProductConfiguration* full = core->GetFullConfiguration();
  // Without a configuration the list is empty, so an update then treats all loaded resources and
  // forms as obsolete.
  if (!full) return {};
  QMutexLocker lock(core->GetMutex());
  return full->GetEntries(type);
}

// Brings loader, resources and forms up to date, in that order, so that new forms are built when
// their resources are already registered. The result is the loader's alone, or true for a loader
// without the internal interface; failures with resource files are only logged.
bool DialogManager::UpdateConfiguration() {
  if (!guiLoader) {
    auto* loader = new GuiLoader(core, this);
    guiLoader = loader;
    internalLoader = loader;
    // Queued, so old widget collections are unloaded only after this update has returned to the
    // event loop.
    connect(this, &DialogManager::UiFilesUpdated, loader, &GuiLoader::UnloadObsoleteWidgetCollections,
            Qt::QueuedConnection);
  }
  QStringList files;
  const bool ok = internalLoader ? internalLoader->UpdateConfiguration(&files) : true;
  const QList<IConfigurationEntry*> resources = EntriesOf(QStringLiteral("resources"));
  UnloadObsoleteResources(resources);
  LoadResources(resources);
  const QList<IConfigurationEntry*> forms = EntriesOf(QStringLiteral("ui"));
  UnloadObsoleteUiFiles(forms);
  ReadUiFiles(forms);
  guiLoader->ClearCurrentDialog();
  emit UiFilesUpdated(files);
  return ok;
}

// ---- resources ------------------------------------------------------------------------------------

void DialogManager::LoadResources(const QList<IConfigurationEntry*>& entries) {
  qDebug() << "DialogManager::LoadResources";
  for (IConfigurationEntry* entry : entries) {
    const QString path = FilePathOf(entry);
    if (!QFileInfo::exists(path)) {
      qCritical().noquote() << "The resource file" << path << "does not exist.";
      continue;
    }
    if (loadedResources.contains(path)) continue;
    if (!VerifyPointAppPrefix(path, entry->GetPointAppFamilyId())) continue;
    if (QResource::registerResource(path)) loadedResources.append(path);
    else
      qCritical().noquote() << "Failed to load resource file:" << path;
  }
  qDebug() << "DialogManager::LoadResources completed";
}

// Registers the file for a moment and compares the names at the resource root before and after.
// For family 205, a file adding only "205" passes, as does a second one under the same "205",
// which adds no new name; adding "icons", alone or beside "205", is rejected. Family 100 is
// exempt.
bool DialogManager::VerifyPointAppPrefix(const QString& path, int family) {
  if (family == 100) return true;
  const QStringList before = ResourceRoot();
  if (!QResource::registerResource(path)) return true;  // the registration itself reports the failure
  const QStringList after = ResourceRoot();
  // Undone in either case; LoadResources does the lasting registration once the check has passed.
  QResource::unregisterResource(path);
  QStringList added;
  for (const QString& name : after)
    if (!before.contains(name)) added << name;
  if (added.size() > 1 || (added.size() == 1 && added.first() != QString::number(family))) {
    qCritical().noquote() << "DialogManager::VerifyPointAppPrefix Rejected" << path
                          << "because not all resources are prefixed with / in a directory \"" +
                                 QString::number(family) + "\"";
    return false;
  }
  return true;
}

void DialogManager::UnloadObsoleteResources(const QList<IConfigurationEntry*>& entries) {
  qDebug() << "DialogManager::UnloadObsoleteResources";
  // Iterates over a copy because the loop removes entries from the member.
  const QStringList current = loadedResources;
  for (const QString& path : current) {
    const bool listed = std::any_of(entries.cbegin(), entries.cend(), [&](IConfigurationEntry* entry) {
      return QFileInfo(FilePathOf(entry)).absoluteFilePath().compare(path, Qt::CaseInsensitive) == 0;
    });
    if (listed) continue;
    if (QResource::unregisterResource(path)) {
      qDebug().noquote() << "DialogManager::UnloadObsoleteResources unloads: " << path;
      loadedResources.removeAll(path);
    } else {
      // Qt returns false while the resource is still in use, among other cases. The path stays in
      // the list, so the next update tries again.
      qWarning().noquote() << "Failed to unload resources: " << path;
    }
  }
  qDebug() << "DialogManager::UnloadObsoleteResources completed";
}

// ---- forms -----------------------------------------------------------------------------------------

void DialogManager::UnloadObsoleteUiFiles(const QList<IConfigurationEntry*>& entries) {
  qDebug() << "DialogManager::UnloadObsoleteUiFiles";
  auto listed = [&](DialogDefinition* definition) {
    return std::any_of(entries.cbegin(), entries.cend(),
                       [&](IConfigurationEntry* entry) { return definition->MatchesEntry(entry); });
  };
  {
    QMutexLocker lock(&instancesMutex);
    for (DialogInstance* instance : std::as_const(liveInstances)) {
      DialogDefinition* definition = instance->GetDefinition();
      // The instance may still point to a deleted definition, so membership in the list is checked
      // before listed() dereferences it.
      if (definition && definitions.contains(definition) && !listed(definition)) {
        qDebug().noquote() << "Exit open window from: " << definition->GetUiFilePath();
        // Only ends the requester's loop. The definition is deleted below without waiting, and the
        // requester's later DestroyDialogSlot no longer finds it in the list.
        instance->ExitSlot(0);
      }
    }
  }
  for (auto it = definitions.begin(); it != definitions.end();) {
    if (listed(*it)) {
      ++it;
      continue;
    }
    qDebug().noquote() << "Unload dialog from: " << (*it)->GetUiFilePath();
    DialogDefinition* definition = *it;
    it = definitions.erase(it);
    delete definition;
  }
}

void DialogManager::ReadUiFiles(const QList<IConfigurationEntry*>& entries) {
  qDebug() << "DialogManager::LoadUiFiles";
  const QString windowIdentifier = QStringLiteral("ui") + QString::number(reinterpret_cast<quintptr>(this));
  for (IConfigurationEntry* entry : entries) {
    // Forms that are already loaded are kept as they are, so an update does not rebuild them.
    const bool known = std::any_of(definitions.cbegin(), definitions.cend(),
                                   [&](DialogDefinition* definition) { return definition->MatchesEntry(entry); });
    if (!known) PreprocessUiFile(entry, windowIdentifier, QVariantHash());
  }
  qDebug() << "DialogManager::ReadUiFiles completed";
}

// Builds a definition and adds it to the list, which owns it from then on. Configure must come
// before LoadAndInitialize, because it supplies the entry the form is loaded from.
DialogDefinition* DialogManager::PreprocessUiFile(IConfigurationEntry* entry, const QString& windowIdentifier,
                                                  const QVariantHash& data) {
  qDebug() << "DialogManager::PreprocessUiFile";
  auto* definition = new DialogDefinition(core, guiLoader, nullptr, VariableIdentifier("@LOOM\\Triggers:reload"),
                                          sharedBlueprinter, windowIdentifier, entry->GetPointAppFamilyId());
  definition->Configure(entry);
  definition->LoadAndInitialize(data);
  definitions.append(definition);
  qDebug() << "DialogManager::PreprocessUiFile completed";
  return definition;
}

DialogDefinition* DialogManager::ReadOneUiFile(const QString& windowIdentifier, const QString& fileName,
                                               const QVariantHash& data) {
  qDebug().noquote() << "DialogManager::ReadOneUiFile, filename: " << fileName;
  for (IConfigurationEntry* entry : EntriesOf(QStringLiteral("ui"))) {
    // The name must equal the configured value exactly, and the first match wins. A new definition
    // is built even if the entry already has one, so each request gets its own dialog.
    if (entry->GetValue() == fileName) return PreprocessUiFile(entry, windowIdentifier, data);
  }
  qCritical().noquote() << "DialogManager::ReadOneUiFile failed for file: " << fileName;
  return nullptr;
}

QSet<QWidget*> DialogManager::GetDialogWidgets() {
  QSet<QWidget*> widgets;
  for (DialogDefinition* definition : std::as_const(definitions))
    if (QWidget* widget = definition->GetDialog()) widgets.insert(widget);
  return widgets;
}

// ---- modal requests ------------------------------------------------------------------------------

QString DialogManager::FormOfRequest(const DialogFlags& flags, const QVariantHash& data) {
  switch (flags.FormSelector()) {
    case 0:
      return data.value(QStringLiteral("dialogName")).toString();
    case 1:
      return QStringLiteral("yesnoflyer.ui");
    case 3:
      return QStringLiteral("actionlinkflyer.ui");
    case 4:
      return QStringLiteral("tributtonflyer.ui");
    // Selector 2 ends here too, as does any value not listed above.
    default:
      return QStringLiteral("messageflyer.ui");
  }
}

// Blocks the calling thread until the dialog ends and returns its code, or a negative one: -2 when
// displaced by a higher flyer, -4 on shutdown, -5 when refused or timed out, -6 when no form could
// be built.
int DialogManager::DoModal(const DialogFlags& flags, const QVariantHash& data, QString windowIdentifier) {
  qDebug() << "DialogManager::DoModal";
  if (QThread::currentThread() == thread()) {
    // The GUI thread would wait for itself to build the dialog.
    qCritical() << "DialogManager::DoModal called on the GUI thread; the request is refused.";
    return -5;
  }
  DialogInstance instance(flags, data, &gate);
  instance.flyDurationMs = flyDurationMs;
  instance.closeDelayMs = closeDelayMs;
  instance.handOverTimeoutMs = handOverTimeoutMs;
  instance.LockForHandOver();
  instance.SetWindowIdentifier(windowIdentifier);
  CloseObsoletedFlyers(&instance);
  {
    QMutexLocker lock(&instancesMutex);
    // Must happen before the signal, since CreateDialogSlot ignores an instance that is not in the
    // set.
    liveInstances.insert(&instance);
  }
  emit CreateDialogSignal(&instance);
  const int result = instance.Exec();
  {
    QMutexLocker lock(&instancesMutex);
    // After this no other thread can reach the instance through the set, so it may leave the
    // stack. Exec has released the hand-over mutex by now; otherwise the GUI thread could wait for
    // it in SetDefinition while holding instancesMutex, and both threads would hang.
    liveInstances.remove(&instance);
    if (instance.GetDefinition()) pendingDestroys.insert(instance.GetDefinition(), instance.GetDefinitionSerial());
  }
  emit DestroyDialogSignal(instance.GetDefinition());
  return result;
}

void DialogManager::CreateDialogSlot(DialogInstance* instance) {
  qDebug() << "DialogManager::CreateDialogSlot";
  {
    // Held during the whole build: DoModal needs the same mutex to withdraw its instance, so the
    // pointer stays valid here. A request that has already ended is merely compared, not
    // dereferenced, and no form is built.
    QMutexLocker lock(&instancesMutex);
    if (liveInstances.contains(instance)) {
      QVariantHash data = instance->GetData();
      if (!data.contains(QStringLiteral("visible"))) data.insert(QStringLiteral("visible"), true);
      const QString fileName = FormOfRequest(instance->GetFlags(), data);
      DialogDefinition* definition = ReadOneUiFile(instance->GetWindowIdentifier(), fileName, data);
      instance->SetDefinition(definition);
    }
  }
  qDebug() << "DialogManager::CreateDialogSlot completed";
}

void DialogManager::DestroyDialogSlot(DialogDefinition* definition) {
  if (!definition) return;
  quint64 serial = 0;
  {
    QMutexLocker lock(&instancesMutex);
    serial = pendingDestroys.take(definition);
  }
  // Only the request's own definition: gone already when an update removed it.
  const qsizetype at = definitions.indexOf(definition);
  // The address alone is not enough. If the request's definition had serial 7 and was deleted by
  // an update, a new one with serial 9 may occupy the same address; 9 differs from 7, so it is
  // kept.
  if (at < 0 || definition->Serial() != serial) return;
  definitions.removeAt(at);
  delete definition;
}

void DialogManager::CloseObsoletedFlyers(DialogInstance* instance) {
  qDebug() << "DialogManager::CloseObsoletedFlyers";
  const int level = instance->GetFlags().FlyerLevel();
  QMutexLocker lock(&instancesMutex);
  for (DialogInstance* other : std::as_const(liveInstances)) {
    const int l = other->GetFlags().FlyerLevel();
    // A new flyer of level 2 ends those of level 1 but leaves levels 2 and 3 open. Level 0 neither
    // ends others nor is ended.
    if (l != 0 && level != 0 && l < level) other->ExitSlot(-2);
  }
}

void DialogManager::Exit(const QString& windowIdentifier, int code) {
  qDebug().noquote() << "DialogManager::Exit, id: " << windowIdentifier;
  {
    QMutexLocker lock(&instancesMutex);
    for (DialogInstance* instance : std::as_const(liveInstances)) {
      if (instance->GetWindowIdentifier() == windowIdentifier) {
        instance->ExitSlot(code);
        break;
      }
    }
  }
  qDebug() << "DialogManager::Exit completed";
}

void DialogManager::ShutdownWarning() {
  qDebug() << "DialogManager::ShutdownWarning";
  // Does not block, so a repeated warning does no harm. With the count at 0, requests that reach
  // the hand-over from now on end with -4, like the running ones below.
  gate.tryAcquire(1);
  {
    QMutexLocker lock(&instancesMutex);
    for (DialogInstance* instance : std::as_const(liveInstances)) instance->ExitSlot(-4);
  }
  qDebug() << "DialogManager::ShutdownWarning completed";
}

void DialogManager::Shutdown() {
  qDebug() << "DialogManager::Shutdown";
  // The list is emptied before anything is deleted, so it never holds a dead pointer. A second
  // call, such as the destructor's, finds nothing to do.
  const QList<DialogDefinition*> all = definitions;
  definitions.clear();
  for (DialogDefinition* definition : all) {
    qDebug().noquote() << "Deleting dialog " << definition->GetUiFilePath();
    delete definition;
  }
  qDebug() << "DialogManager::Shutdown completed";
}

void DialogManager::UpdateGlobalStyleSheet() {
  if (!dataPeer) return;
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app) return;
  const QString value = dataPeer->GetValue(styleSheetVariable, QVariant()).toString().trimmed();
  // An empty value leaves the current sheet in place, and an unchanged one is skipped because
  // setting it makes Qt restyle the application's widgets.
  if (!value.isEmpty() && value != app->styleSheet()) app->setStyleSheet(value);
}
