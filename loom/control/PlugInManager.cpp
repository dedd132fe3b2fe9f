/*
 * Runs every plug-in on a QThread of its own and steers it from the manager. UpdateConfiguration()
 * collects the wanted paths, shuts down threads that are no longer listed, announces the change
 * and then starts the new ones one by one, waiting on a semaphore for each start attempt to end.
 * Inside the thread, run() loads and initializes the plug-in, serves its event loop and unloads it
 * on request. listMutex guards the thread list and connectionMutex the IPC helpers; neither is
 * held while a plug-in is started or waited for, because plug-ins call back into the manager.
 */
#include "loom/control/PlugInManager.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLibrary>
#include <QMetaObject>

#include "loom/control/IControlCore.h"
#include "loom/control/StartupSettings.h"
#include "loom/control/SynchronousConnectionHelper.h"

PlugInEventLoopHelper::PlugInEventLoopHelper(QObject* parent, PlugInThread* t)
    : QObject(parent), thread(t) {}

// Runs as an event of the plug-in thread. A shutdown request made before exec() is caught here,
// from inside the running loop, where exit(0) ends it.
void PlugInEventLoopHelper::ExitThreadIfRequested() {
  quint64 id = quint64(reinterpret_cast<quintptr>(QThread::currentThreadId()));
  if (exitRequested && thread) {
    qDebug().noquote()
        << "PlugInEventLoopHelper::ExitThreadIfRequested, exit was requested before exec. "
           "Exit thread: "
        << id;
    thread->exit(0);
  } else {
    qDebug().noquote()
        << "PlugInEventLoopHelper::ExitThreadIfRequested, exit was NOT requested for thread: "
        << id;
  }
}

PlugInThread::PlugInThread(IPlugInManager* m, QObject* target, int family, const QString& path)
    : manager(m), pointAppFamilyId(family), pathName(path) {
  // Names the thread after the file name up to its first dot: "/opt/x/libfoo.so.1" gives "libfoo".
  setObjectName(QFileInfo(path).fileName().section('.', 0, 0));
  // Signal to signal: the target emits the same signal again. run() emits from the plug-in thread,
  // so Qt queues these for a target living in another thread, and they pass on only when that
  // thread's event loop runs.
  connect(this, SIGNAL(Initializing(int, QString)), target, SIGNAL(Initializing(int, QString)));
  connect(this, SIGNAL(Available(int, QString)), target, SIGNAL(Available(int, QString)));
  connect(this, SIGNAL(Unloading(int, QString)), target, SIGNAL(Unloading(int, QString)));
  connect(this, SIGNAL(Unloaded(int, QString)), target, SIGNAL(Unloaded(int, QString)));
}

// A QThread must not be destroyed while it runs, so this blocks until run() has returned. It
// requests no shutdown itself; that has to come first.
PlugInThread::~PlugInThread() { wait(); }

void PlugInThread::run() {
  FrameworkLog::OpenThreadLogFile(pathName);
  // Created inside run(), so it belongs to the plug-in thread and its queued slots execute there;
  // the PlugInThread object itself belongs to the thread that constructed it.
  PlugInEventLoopHelper helper(nullptr, this);
  {
    QMutexLocker lock(&helperMutex);
    eventLoopHelper = &helper;
    // Both calls stay queued until the thread processes events. Events for one object arrive in
    // posting order, so the exit check comes before the ready signal.
    QMetaObject::invokeMethod(&helper, "ExitThreadIfRequested", Qt::QueuedConnection);
    QMetaObject::invokeMethod(&helper, "NotifyPluginEventLoopReady", Qt::QueuedConnection);
  }
  emit Initializing(pointAppFamilyId, pathName);
  if (!LoadPlugIn()) {
    // A failed load must release the semaphore too, or StartPlugin() would sit out its whole time
    // limit. This way out sends neither Unloading nor Unloaded, so listeners see Initializing
    // alone.
    MarkAsStarted();
    QMutexLocker lock(&helperMutex);
    eventLoopHelper = nullptr;
    return;
  }
  if (InitializePlugIn()) {
    // Released only after Initialize() has returned, so the start time measured by StartPlugin()
    // includes the plug-in's own setup.
    MarkAsStarted();
    emit Available(pointAppFamilyId, pathName);
    // A request that came during Initialize() skips the loop altogether.
    if (!shutdownRequested) {
      qDebug() << "Calling exec()";
      exec();
    }
  } else {
    MarkAsStarted();
  }
  {
    // The helper is a local of run(). Clearing the pointer under the lock keeps RequestShutdown()
    // and SubscribeForEventLoopReady() from reaching it once it is gone.
    QMutexLocker lock(&helperMutex);
    eventLoopHelper = nullptr;
  }
  // Also reached when Initialize() returned false: the library is loaded by then and has to be
  // unloaded, though Available was never sent.
  emit Unloading(pointAppFamilyId, pathName);
  UnloadPlugIn();
  emit Unloaded(pointAppFamilyId, pathName);
}

// Shares its lock with MarkAsStarted(), so setting nullptr waits for a release() in progress.
// After that the thread no longer touches the semaphore, and the caller may let it go out of
// scope.
void PlugInThread::SetStartSemaphorePointer(QSemaphore* semaphore) {
  qDebug().noquote() << "PlugInThread::SetStartSemaphorePointer" << pathName;
  QMutexLocker lock(&semaphoreMutex);
  startSemaphore = semaphore;
}

// Asks without waiting. exit(0) is for a loop that already runs, shutdownRequested keeps run()
// from entering one, and the helper's flag is read by the first queued event. A repeated call
// leaves out exit(0).
void PlugInThread::RequestShutdown() {
  qDebug() << "PlugInThread::RequestShutdown";
  if (!shutdownRequested) {
    qDebug() << "Calling exit()";
    exit(0);
  }
  shutdownRequested = true;
  QMutexLocker lock(&helperMutex);
  if (eventLoopHelper) eventLoopHelper->SetExitRequested(true);
  qDebug() << "PlugInThread::RequestShutdown exit";
}

// wait() has no time limit here, so a plug-in that does not return to its event loop holds up the
// caller.
bool PlugInThread::WaitForShutdown() {
  if (!shutdownRequested) RequestShutdown();
  return wait();
}

// The ready signal is emitted once, when the loop starts, so a plug-in has to subscribe from
// Initialize(). The direct connection makes the slot run on the plug-in thread within that event.
// Before run() has set the helper, or after it has cleared it, the answer is false.
bool PlugInThread::SubscribeForEventLoopReady(QObject* receiver, const char* slot) {
  qDebug().noquote() << "PlugInThread::SubscribeForEventLoopReady" << pathName;
  QMutexLocker lock(&helperMutex);
  if (eventLoopHelper)
    return bool(connect(eventLoopHelper, SIGNAL(PluginEventLoopReady()), receiver, slot,
                        Qt::DirectConnection));
  qDebug().noquote() << "PlugInThread::SubscribeForEventLoopReady failed for " << pathName
                     << ". It was probably NOT called from plugin's Initialize!";
  return false;
}

bool PlugInThread::LoadPlugIn() {
  qDebug().noquote() << "PlugInThread::LoadPlugIn " << pathName;
  // isLibrary() judges by the suffix of the name alone, so this turns away other files before
  // anything is opened.
  if (!QLibrary::isLibrary(pathName)) {
    qCritical().noquote() << "PlugInThread::LoadPlugIn"
                          << "Could not load (plug-in): " << pathName
                          << " - This is not a valid library.";
    return false;
  }
  // QPluginLoader may search its library paths for a relative name, while the check resolves it
  // against the current directory; an absolute path means the same to both.
  if (!QFileInfo(pathName).isAbsolute() || !IsTrustedPath(pathName)) {
    qCritical().noquote() << "PlugInThread::LoadPlugIn"
                          << "Could not load (plug-in): " << pathName << " - "
                          << "the path is not absolute or may be changed by other users.";
    return false;
  }
  // The loader takes the plug-in by name (resolved to its canonical path); the
  // check walked the route the kernel takes, links and ".." included, and no
  // item on it can be changed by anyone but root or this user, so the name
  // still leads to the file that was checked.
  loader = new QPluginLoader(pathName);
  if (!loader->load()) {
    qCritical().noquote() << "PlugInThread::LoadPlugIn"
                          << "Could not load (plug-in): " << pathName << " - "
                          << loader->errorString();
    delete loader;
    loader = nullptr;
    return false;
  }
  // instance() is null when the root object cannot be created, and the cast is null when that
  // object does not implement IPlugIn; both end in the same message.
  QObject* instance = loader->instance();
  plugIn = instance ? qobject_cast<IPlugIn*>(instance) : nullptr;
  if (!plugIn)
    qCritical().noquote() << "PlugInThread::LoadPlugIn"
                          << "Could not instantiate (plug-in): " << pathName;
  return plugIn != nullptr;
}

// Plug-in code runs here, on the plug-in thread, with the manager as its way back for
// subscriptions and configuration entries.
bool PlugInThread::InitializePlugIn() {
  qDebug().noquote() << "PlugInThread::InitializePlugIn " << pathName;
  if (!plugIn) return false;
  bool result = plugIn->Initialize(manager);
  qDebug().noquote() << "PlugInThread::InitializePlugIn (" << pathName
                     << ") returned: " << (result ? "true" : "false");
  return result;
}

bool PlugInThread::UnloadPlugIn() {
  qDebug().noquote() << "[LogLevel:System]"
                     << "PlugInThread::UnloadPlugIn " << pathName;
  // Cleared first because unloading the library deletes the root object this points to.
  plugIn = nullptr;
  if (!loader) return false;
  // Answers false while another loader still uses the same library.
  bool ok = loader->unload();
  if (!ok)
    qCritical().noquote() << "PlugInThread::UnloadPlugIn"
                          << "Could not unload (plug-in): " << pathName;
  delete loader;
  loader = nullptr;
  return ok;
}

// Called once on each way through run(), whether the start worked or not. A null semaphore is the
// normal case after a time-out, when StartPlugin() has already taken it back.
void PlugInThread::MarkAsStarted() {
  qDebug().noquote() << "PlugInThread::MarkAsStarted" << pathName;
  {
    QMutexLocker lock(&semaphoreMutex);
    if (startSemaphore)
      startSemaphore->release();
    else
      qDebug() << "PlugInThread::MarkAsStarted, start semaphore is null";
  }
  qDebug() << "PlugInThread::MarkAsStarted, done";
}

PlugInManager::PlugInManager(IControlCore* c) : core(c) {
  FrameworkLog::Install();
  // Direct, so that DeliverCustomIpcData() has filled the sender's results list by the time the
  // emit returns.
  connect(this, &PlugInManager::CustomIpcDataReceived, this, &PlugInManager::DeliverCustomIpcData,
          Qt::DirectConnection);
}

PlugInManager::~PlugInManager() {
  qDebug() << "PlugInManager::~PlugInManager";
  // Plug-ins go first, while the manager they were given still works. connectionMutex is taken
  // only afterwards, since a plug-in on its way out may still ask for it.
  UnloadAllPlugIns();
  QMutexLocker lock(&connectionMutex);
  qDeleteAll(helpers);
  helpers.clear();
  qDebug() << "PlugInManager::~PlugInManager completed";
}

IDataPeer* PlugInManager::CreateDataPeer() {
  qDebug() << "PlugInManager::CreateDataPeer";
  return core->CreateDataPeer();
}

void PlugInManager::DeleteDataPeer(IDataPeer* peer) {
  qDebug() << "PlugInManager::DeleteDataPeer";
  core->DeleteDataPeer(peer);
}

IDialogManager* PlugInManager::GetDialogManager() { return core->GetDialogManager(); }
QString PlugInManager::GetApplicationPath() { return core->GetApplicationPath(); }
ProductConfiguration* PlugInManager::GetConfiguration(const int& id) { return core->GetConfiguration(id); }
ProductConfiguration* PlugInManager::GetFullConfiguration() { return core->GetFullConfiguration(); }

bool PlugInManager::ConnectConfigurationUpdated(QObject* receiver, const char* slot) {
  // Queued, so the slot runs later in the receiver's own thread and the manager does not wait for
  // it.
  return bool(connect(this, SIGNAL(ConfigurationUpdated()), receiver, slot, Qt::QueuedConnection));
}

QList<QVariantHash> PlugInManager::EntryHashes(ProductConfiguration* configuration,
                                               const QString& type) {
  QList<QVariantHash> list;
  // Held for the whole copy, because the entries belong to the configuration and are deleted when
  // it is cleared. The returned hashes are plain values and need no lock.
  QMutexLocker lock(core->GetMutex());
  if (!configuration) return list;
  for (IConfigurationEntry* entry : configuration->GetEntries(type)) {
    QVariantHash hash;
    hash.insert("", entry->GetValue());
    hash.insert("pointAppFamilyId", entry->GetPointAppFamilyId());
    hash.insert("configFilename", entry->GetConfigurationFile());
    // Includes group attributes; where entry and group share a name, the entry's own value wins.
    // Inserted last, an attribute called "configFilename" would replace the value set above.
    for (const QString& name : entry->GetAttributeNames(true)) hash.insert(name, entry->GetAttributeValue(name));
    list << hash;
  }
  return list;
}

QList<QVariantHash> PlugInManager::GetFamilyEntries(const int& id, const QString& type) {
  return EntryHashes(core->GetConfiguration(id), type);
}

QList<QVariantHash> PlugInManager::GetEntries(const QString& type) {
  return EntryHashes(core->GetFullConfiguration(), type);
}

QString PlugInManager::ResolveEntryPath(QVariantHash entry) {
  return ResolvePath(entry, entry.value("").toString());
}

// Relative names start from the configuration file's folder. With configFilename
// "/opt/app/conf/a.xml", path "../lib" and fileName "x.so" the result is "/opt/app/lib/x.so"; if
// that folder does not exist, cd() changes nothing and it is "/opt/app/conf/x.so".
QString PlugInManager::ResolvePath(QVariantHash entry, const QString& fileName) {
  if (QFileInfo(fileName).isAbsolute()) return fileName;
  QDir folder = QFileInfo(entry.value("configFilename").toString()).absoluteDir();
  QString sub = entry.value("path").toString();
  if (!sub.isEmpty()) folder.cd(sub);
  return QDir::cleanPath(folder.absoluteFilePath(fileName));
}

bool PlugInManager::ConnectCustomIpcData(QObject* target, const char* slot) {
  QMutexLocker lock(&connectionMutex);
  QMetaMethod method = ResolveSlot(target, slot);
  if (!method.isValid()) return false;
  // Subscriptions are not compared, so connecting the same slot twice delivers the data twice.
  helpers << new SynchronousConnectionHelper(this, target, method);
  return true;
}

void PlugInManager::DeliverCustomIpcData(const QVariantHash& data, const QString& sender,
                                         QVariantList* results) {
  QList<SynchronousConnectionHelper*> list;
  {
    QMutexLocker lock(&connectionMutex);
    // The copied pointers stay valid without the lock, as helpers are deleted only in the
    // destructor.
    list = helpers;
  }
  // No lock while a plug-in thread answers.
  for (SynchronousConnectionHelper* helper : list) helper->Deliver(data, sender, results);
}

bool PlugInManager::Subscribe(NotificationType type, QObject* receiver, const char* slot) {
  if (!receiver || !slot) {
    qWarning() << "PlugInManager::Subscribe, invalid parameters!";
    return false;
  }
  switch (type) {
    // The leading :: selects the enumerator; inside this class a plain ConfigurationUpdated would
    // name the signal.
    case ::PluginEventLoopReady: {
      PlugInThread* owner = nullptr;
      {
        QMutexLocker lock(&listMutex);
        for (PlugInThread* t : std::as_const(threads))
          if (receiver->thread() == t) owner = t;
      }
      if (owner) return owner->SubscribeForEventLoopReady(receiver, slot);
      qWarning() << "PlugInManager::Subscribe for PluginEventLoopReady failed: observer does not "
                    "belong to a PluginThread.";
      return false;
    }
    case ::ConfigurationUpdated:
      return ConnectConfigurationUpdated(receiver, slot);
    case ::CustomIpcData:
      return ConnectCustomIpcData(receiver, slot);
  }
  qCritical().noquote() << "PlugInManager::Subscribe, unknown NotificationType:" << int(type);
  return false;
}

// Obsolete plug-ins leave before the signal, so only the remaining ones hear it; new ones start
// last and read the new configuration in Initialize().
bool PlugInManager::UpdateConfiguration() {
  qDebug() << "PlugInManager::UpdateConfiguration";
  QSet<ComponentDescriptor> set;
  {
    // Released before any plug-in is stopped or started: GetEntries() takes this mutex on the
    // plug-in thread, and holding it here would block the start being waited for.
    QMutexLocker lock(core->GetMutex());
    set = CollectComponentDescriptors(core->GetFullConfiguration(), "plugin", false);
  }
  UnloadObsoletePlugIns(set);
  emit ConfigurationUpdated();
  LoadPlugIns(set);
  qDebug() << "PlugInManager::UpdateConfiguration completed";
  return true;
}

void PlugInManager::LoadPlugIns(const QSet<ComponentDescriptor>& set) {
  qDebug() << "PlugInManager::LoadPlugIns";
  for (const ComponentDescriptor& d : set) {
    bool loaded = false;
    {
      QMutexLocker lock(&listMutex);
      // Ignores case just as ContainsComponentPath() does, so the tests for "already loaded" and
      // "obsolete" agree.
      for (PlugInThread* t : std::as_const(threads))
        if (t->GetPathName().compare(d.path, Qt::CaseInsensitive) == 0) loaded = true;
    }
    if (!loaded) LoadPlugIn(d);
  }
  qDebug() << "PlugInManager::LoadPlugIns completed";
}

void PlugInManager::LoadPlugIn(const ComponentDescriptor& d) {
  qDebug().noquote() << "PlugInManager::LoadPlugIn, pathname: " << d.path;
  auto* thread = new PlugInThread(this, this, d.pointAppFamilyId, d.path);
  {
    // Listed before it starts, because Subscribe() looks the thread up here while Initialize() is
    // still running.
    QMutexLocker lock(&listMutex);
    threads << thread;
  }
  if (StartPlugin(thread))
    qDebug() << "PlugInManager::LoadPlugIn completed";
  else
    qWarning() << "PlugInManager::LoadPlugIn failed to start plugin";
}

// Blocks until the start attempt ends or time runs out. True means that the attempt ended in time,
// not that the plug-in loaded. With the default limits, 6200 ms gives a warning and still true.
bool PlugInManager::StartPlugin(PlugInThread* thread) {
  QString name = QFileInfo(thread->GetPathName()).fileName();
  QSemaphore semaphore(0);
  thread->SetStartSemaphorePointer(&semaphore);
  QElapsedTimer watch;
  watch.start();
  thread->start(QThread::InheritPriority);
  bool acquired = semaphore.tryAcquire(1, startTimeoutMs);
  qint64 ms = watch.elapsed();
  if (acquired) {
    thread->SetStartSemaphorePointer(nullptr);
    if (ms <= slowStartMs)
      qDebug().noquote() << "PlugInManager::StartPlugin, waited " << ms << "ms for plugin " << name
                         << " to start";
    else
      qWarning().noquote() << "PlugInManager::StartPlugin, starting plugin " << name
                           << " took too long (" << ms << "ms)";
    return true;
  }
  qCritical().noquote() << "PlugInManager::StartPlugin, plugin " << name
                        << " did not start. Timed out!";
  // The semaphore is about to leave scope, so a late MarkAsStarted() must find null. The thread is
  // not stopped and stays listed, so a later unload still reaches it.
  thread->SetStartSemaphorePointer(nullptr);
  return false;
}

void PlugInManager::UnloadObsoletePlugIns(const QSet<ComponentDescriptor>& set) {
  qDebug() << "PlugInManager::UnloadObsoletePlugIns";
  QList<PlugInThread*> obsolete;
  {
    // Taken out under the lock, waited for without it: a plug-in on its way
    // out may still call Subscribe.
    QMutexLocker lock(&listMutex);
    for (PlugInThread* t : std::as_const(threads))
      if (!ContainsComponentPath(t->GetPathName(), set)) obsolete << t;
    for (PlugInThread* t : std::as_const(obsolete)) threads.removeOne(t);
  }
  // All are asked before the first is waited for, so they wind down side by side: shutdowns of 1,
  // 2 and 3 seconds take about 3 seconds, not 6.
  for (PlugInThread* t : std::as_const(obsolete)) {
    qDebug().noquote() << "[LogLevel:System]"
                       << "PlugInManager::UnloadObsoletePlugIns triggering shutdown for "
                       << t->GetPathName();
    t->RequestShutdown();
  }
  for (PlugInThread* t : std::as_const(obsolete)) {
    qDebug().noquote() << "[LogLevel:System]"
                       << "PlugInManager::UnloadObsoletePlugIns is waiting for "
                       << t->GetPathName();
    t->WaitForShutdown();
    // Copied because the log line below needs it after the thread object is deleted.
    QString path = t->GetPathName();
    delete t;
    qDebug().noquote() << "[LogLevel:System]"
                       << "PlugInManager::UnloadObsoletePlugIns unloading done for " << path;
  }
  qDebug() << "PlugInManager::UnloadObsoletePlugIns completed";
}

// No path is contained in an empty set, so every thread counts as obsolete.
void PlugInManager::UnloadAllPlugIns() { UnloadObsoletePlugIns({}); }
