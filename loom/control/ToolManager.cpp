/*
 * Keeps the loaded plug-ins in step with the "tool" components of the full configuration, and
 * gives them access to configuration, paths and notifications. UpdateConfiguration collects the
 * descriptors, unloads tools whose path is gone, announces the change and then loads the new ones.
 * Each ToolWrapper holds the QPluginLoader of one path and reports its stages through signals that
 * Start links to the manager's own. The tools map is keyed by path, the receivers of custom data
 * are guarded by the manager's mutex, and configuration entries are read under the core's.
 */
#include "loom/control/ToolManager.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include "loom/control/DialogManager.h"
#include "loom/control/IControlCore.h"
#include "loom/control/SynchronousConnectionHelper.h"

// ---- one tool -----------------------------------------------------------------------------

ToolWrapper::ToolWrapper(int family, const QString& aPath, IToolManager* aManager)
    : pointAppFamilyId(family), path(aPath), manager(aManager) {}

ToolWrapper::~ToolWrapper() {
  // A refused tool said Unloaded already and holds nothing.
  if (!refused) Unload();
}

// The signals are linked before Load because its first act is to emit Initializing. A failed start
// therefore shows the receiver Initializing and then Unloaded, without Available or Unloading
// between them.
bool ToolWrapper::Start(QObject* receiver) {
  if (receiver) {
    connect(this, SIGNAL(Initializing(int, QString)), receiver, SIGNAL(Initializing(int, QString)));
    connect(this, SIGNAL(Available(int, QString)), receiver, SIGNAL(Available(int, QString)));
    connect(this, SIGNAL(Unloading(int, QString)), receiver, SIGNAL(Unloading(int, QString)));
    connect(this, SIGNAL(Unloaded(int, QString)), receiver, SIGNAL(Unloaded(int, QString)));
  }
  if (Load()) return true;
  // A tool that cannot start is refused; the framework and the other tools
  // go on without it.
  qCritical().noquote() << QStringLiteral("Failed to load tool '%1'").arg(path);
  // Cleared before the loader unloads, because unloading destroys the plug-in's root object and
  // the pointer would dangle. The loader is already null here when Load failed at the library
  // check or at load().
  tool = nullptr;
  if (loader) {
    loader->unload();
    delete loader;
    loader = nullptr;
  }
  refused = true;
  emit Unloaded(pointAppFamilyId, path);
  return false;
}

// Goes through name check, library load, cast to ITool and Initialize, and stops at the first
// failure. Failures after load() leave the loader set, and Start releases it.
bool ToolWrapper::Load() {
  emit Initializing(pointAppFamilyId, path);
  qDebug().noquote() << "ToolWrapper::Load " << path;
  // Judges by the file name alone: "notes.txt" is turned away without being opened.
  if (!QLibrary::isLibrary(path)) {
    qCritical().noquote() << "ToolWrapper::Load"
                          << "Could not load (tool): " << path << " - This is not a valid library.";
    return false;
  }
  loader = new QPluginLoader(path);
  if (!loader->load()) {
    qCritical().noquote() << "ToolWrapper::Load"
                          << "Could not load (tool): " << path << " - " << loader->errorString();
    delete loader;
    loader = nullptr;
    return false;
  }
  // Null both when the root object could not be created and when it does not implement ITool.
  tool = qobject_cast<ITool*>(loader->instance());
  if (!tool) {
    qCritical().noquote() << "ToolWrapper::Load"
                          << "Could not instantiate (tool): " << path;
    return false;
  }
  if (!Initialize()) return false;
  // Emitted after Initialize has succeeded, so a listener never hears of a tool that refused to
  // start.
  emit Available(pointAppFamilyId, path);
  return true;
}

bool ToolWrapper::Initialize() {
  qDebug() << "ToolWrapper::Initialize";
  if (!tool->Initialize(manager)) {
    qCritical().noquote() << "ToolWrapper::Initialize"
                          << "Failed to initialize (tool): " << path;
    return false;
  }
  qDebug() << "ToolWrapper::Initialize" << "Completed";
  return true;
}

// Unloading goes out while the library is still in memory, which is the last moment a listener can
// let go of what the tool gave it. Unloaded follows only if the library was really released.
void ToolWrapper::Unload() {
  emit Unloading(pointAppFamilyId, path);
  qDebug().noquote() << "ToolWrapper::Unload " << path;
  tool = nullptr;
  if (!loader) {
    qCritical().noquote() << "ToolWrapper::Unload"
                          << "Could not unload (tool) that wasn't loaded: " << path;
    return;
  }
  // unload() returns false when, for instance, another QPluginLoader still uses the same library.
  if (loader->unload()) emit Unloaded(pointAppFamilyId, path);
  else
    qCritical().noquote() << "ToolWrapper::Unload"
                          << "Could not unload (tool): " << path;
  // Deleting a QPluginLoader does not unload its library, so after a failed unload the code stays
  // in memory.
  delete loader;
  loader = nullptr;
}

// ---- the manager ----------------------------------------------------------------------------

ToolManager::ToolManager(IControlCore* aCore) : core(aCore) {}

ToolManager::~ToolManager() {
  qDebug() << "ToolManager::~ToolManager";
  // No path is in an empty list, so this unloads every tool. It runs in the destructor's body,
  // while the manager's signals can still pass on the wrappers' last reports.
  UnloadObsoleteTools(QStringList());
  qDebug() << "ToolManager::~ToolManager" << "Completed";
}

// The order matters: tools that have left are gone before ConfigurationUpdated is emitted, and
// tools loaded afterwards are not told of a change they already start from. Without a full
// configuration the set stays empty and all tools are unloaded.
bool ToolManager::UpdateConfiguration() {
  qDebug() << "ToolManager::UpdateConfiguration";
  QSet<ComponentDescriptor> found;
  if (ProductConfiguration* full = core->GetFullConfiguration()) {
    // Held only while collecting. Loading runs plug-in code, which may call GetEntries, and that
    // takes this same mutex.
    QMutexLocker lock(core->GetMutex());
    found = CollectComponentDescriptors(full, QStringLiteral("tool"), false);
  }
  QStringList paths;
  for (const ComponentDescriptor& d : std::as_const(found)) paths << d.path;
  UnloadObsoleteTools(paths);
  emit ConfigurationUpdated();
  LoadTools(found);
  qDebug() << "ToolManager::UpdateConfiguration completed";
  return true;
}

void ToolManager::LoadTools(const QSet<ComponentDescriptor>& found) {
  qDebug() << "ToolManager::LoadTools";
  QList<ComponentDescriptor> ordered = found.values();
  // A QSet has no dependable order, so sorting makes the load order repeatable. It also settles
  // duplicates: if families 5 and 3 both name one path, 3 comes first and is loaded, and 5 is
  // skipped by the check below.
  std::sort(ordered.begin(), ordered.end(), [](const ComponentDescriptor& a, const ComponentDescriptor& b) {
    return a.path < b.path || (a.path == b.path && a.pointAppFamilyId < b.pointAppFamilyId);
  });
  for (const ComponentDescriptor& d : std::as_const(ordered)) {
    if (tools.contains(d.path)) continue;
    auto* wrapper = new ToolWrapper(d.pointAppFamilyId, d.path, this);
    // Kept while refused: not tried again until its entry leaves and returns.
    tools.insert(d.path, wrapper);
    wrapper->Start(this);
  }
  qDebug() << "ToolManager::LoadTools" << "Completed";
}

void ToolManager::UnloadObsoleteTools(const QStringList& paths) {
  qDebug() << "ToolManager::UnloadObsoleteTools";
  // keys() returns a copy, so UnloadTool may remove from the map during the loop.
  for (const QString& path : tools.keys())
    if (!paths.contains(path)) UnloadTool(path);
  qDebug() << "ToolManager::UnloadObsoleteTools" << "Completed";
}

void ToolManager::UnloadTool(const QString& path) {
  qDebug().noquote() << "ToolManager::UnloadTool(" << path << ")";
  // take() removes the entry before the wrapper is destroyed, so a listener called during the
  // unload already gets false from IsLoaded. An unknown path yields null, and deleting that does
  // nothing.
  delete tools.take(path);
}

// Being in the map is not enough, since refused wrappers stay there.
bool ToolManager::IsLoaded(const QString& path) const {
  const ToolWrapper* wrapper = tools.value(path);
  return wrapper && !wrapper->IsRefused();
}

// These pass straight to the core and take no lock here.
ProductConfiguration* ToolManager::GetConfiguration(int family) { return core->GetConfiguration(family); }
ProductConfiguration* ToolManager::GetFullConfiguration() { return core->GetFullConfiguration(); }
IDataPeer* ToolManager::CreateDataPeer() { return core->CreateDataPeer(); }
void ToolManager::DeleteDataPeer(IDataPeer* peer) { core->DeleteDataPeer(peer); }
QString ToolManager::GetApplicationPath() { return core->GetApplicationPath(); }
QSet<QString> ToolManager::GetUiPaths() { return core->GetUiPaths(); }
QSet<QString> ToolManager::GetDataPaths() { return core->GetDataPaths(); }
QSet<QString> ToolManager::GetToolPaths() { return core->GetToolPaths(); }

QSet<QWidget*> ToolManager::GetDialogWidgets() {
  auto* manager = dynamic_cast<DialogManager*>(core->GetDialogManager());
  // A dialog manager of another class, or none, gives an empty set.
  return manager ? manager->GetDialogWidgets() : QSet<QWidget*>();
}

bool ToolManager::ConnectConfigurationUpdated(QObject* receiver, const char* slot) {
  // With AutoConnection a receiver on the emitting thread is called inside the emit, before
  // LoadTools runs; one on another thread gets it through its event loop.
  return bool(connect(this, SIGNAL(ConfigurationUpdated()), receiver, slot, Qt::AutoConnection));
}

// Copies the entries into plain hashes under the core's mutex, so the caller can use them without
// holding it.
QList<QVariantHash> ToolManager::EntryHashes(ProductConfiguration* configuration, const QString& type) {
  QList<QVariantHash> list;
  if (!configuration) return list;  // a family without configuration has no entries
  QMutexLocker lock(core->GetMutex());
  for (IConfigurationEntry* entry : configuration->GetEntries(type)) {
    QVariantHash hash;
    hash.insert(QString(), entry->GetValue());
    hash.insert(QStringLiteral("pointAppFamilyId"), entry->GetPointAppFamilyId());
    hash.insert(QStringLiteral("configFilename"), entry->GetConfigurationFile());
    // Attributes go in last, so one named "configFilename" replaces the value set above.
    for (const QString& name : entry->GetAttributeNames(true)) hash.insert(name, entry->GetAttributeValue(name));
    list << hash;
  }
  return list;
}

QList<QVariantHash> ToolManager::GetFamilyEntries(int family, QString type) {
  return EntryHashes(core->GetConfiguration(family), type);
}

QList<QVariantHash> ToolManager::GetEntries(QString type) { return EntryHashes(core->GetFullConfiguration(), type); }

QString ToolManager::ResolveEntryPath(QVariantHash entry) { return ResolvePath(entry, entry.value(QString()).toString()); }

// Relative names start from the folder of the configuration file, or from its "path" subfolder if
// that exists. With "/app/conf/tools.xml", path "bin" and file "a.so" the result is
// "/app/conf/bin/a.so", or "/app/conf/a.so" when there is no bin. An absolute fileName comes back
// unchanged by the folder.
QString ToolManager::ResolvePath(QVariantHash entry, QString fileName) {
  QDir folder = QFileInfo(entry.value(QStringLiteral("configFilename")).toString()).absoluteDir();
  const QString sub = entry.value(QStringLiteral("path")).toString();
  if (!sub.isEmpty() && folder.exists(sub)) folder.cd(sub);
  return QFileInfo(folder.filePath(fileName)).absoluteFilePath();
}

bool ToolManager::ConnectCustomIpcData(QObject* receiver, const char* slot) {
  QMutexLocker lock(&mutex);
  const QMetaMethod method = ResolveSlot(receiver, slot);
  if (!method.isValid()) return false;
  // The QPointer turns null when the receiver is destroyed, so a receiver need not unsubscribe;
  // the dead entry is dropped at the next delivery.
  receivers.insert(receiver, {QPointer<QObject>(receiver), method});
  return true;
}

bool ToolManager::Subscribe(int type, QObject* receiver, const char* slot) {
  switch (type) {
    case 0:
      return false;  // tools have no event loop of their own to announce
    case 1:
      return ConnectConfigurationUpdated(receiver, slot);
    case 2:
      return ConnectCustomIpcData(receiver, slot);
    default:
      qCritical() << "ToolManager::Subscribe, unknown NotificationType.";
      return false;
  }
}

void ToolManager::CustomIpcDataReceived(QVariantHash data, QString sender, QVariantList* results) {
  // Called without the lock: a receiver may register another one.
  QList<QPair<QPointer<QObject>, QMetaMethod>> calls;
  {
    QMutexLocker lock(&mutex);
    for (auto it = receivers.begin(); it != receivers.end();) {
      if (it.value().first.isNull()) {
        // erase() returns the following entry, so this branch must not advance the iterator again.
        it = receivers.erase(it);
        continue;
      }
      calls << it.value();
      ++it;
    }
  }
  for (const auto& [receiver, method] : std::as_const(calls)) {
    QVariant result;
    // The pointer is tested again because an earlier receiver in this loop may have deleted a
    // later one. The slot runs on the calling thread. A failed call adds no result, so three
    // receivers with one failure give two results.
    const bool ok = receiver && method.invoke(receiver.data(), Qt::DirectConnection, Q_RETURN_ARG(QVariant, result),
                                              Q_ARG(QVariantHash, data), Q_ARG(QString, sender));
    if (ok) {
      if (results) results->append(result);
    } else {
      qWarning().noquote() << "ToolManager::CustomIpcDataReceived Could not invoke meta-method: "
                           << (receiver ? receiver->objectName() : QStringLiteral("NULL"))
                           << "::" << method.methodSignature();
    }
  }
}
