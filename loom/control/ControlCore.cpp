/*
 * Runs the framework's life inside the Qt application object. Initialize builds the peer, the
 * merged configuration and the managers in order of dependency, and a zero timer opens the IPC
 * server once the event loop turns. Configurations are held per family id and merged into one; the
 * mutex is held while they are loaded, merged or cleared. The update trigger rebuilds them in
 * place, whereas reload and unload leave the event loop with an exit code. ShutDown undoes it all
 * once, whether Uninitialize or the destructor calls it first.
 */
#include "loom/control/ControlCore.h"

#include <malloc.h>

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>

#include "foundation/delayload/DelayLoadResolver.h"
#include "foundation/kelipc/KELIPC.h"
#include "loom/control/RemoteDataPeerServer.h"
#include "loom/control/ToolManager.h"
#include "loom/declarations/IInterpreter.h"
#include "loom/declarations/Interpreter.h"
#include "loom/varbank/IDataPeerFactory.h"

// Takes over what it is handed: ShutDown deletes the interpreter, the family configurations and a
// tool manager of class ToolManager.
ControlCore::ControlCore(const StartupSettings& s, int& argc, char** argv, IDataPeer* peer,
                         const QHash<int, ProductConfiguration*>& families, IToolManager* tools,
                         blueprinter::IInterpreter* anInterpreter)
    : QApplication(argc, argv),
      settings(s),
      plugInManager(this),
      toolManager(tools),
      corePeer(peer),
      paths(QCoreApplication::applicationDirPath()),
      familyConfigurations(families),
      interpreter(anInterpreter),
      updateTrigger("update", "LOOM\\Triggers"),
      reloadTrigger("reload", "LOOM\\Triggers"),
      unloadTrigger("unload", "LOOM\\Triggers"),
      settingsPath("settingsPath", "LOOM\\MetaData"),
      configurationProblems("configurationProblems", "LOOM\\MetaData") {
  metaData = new MetaData(this);
  dialogManager = new DialogManager(this, nullptr);
  qDebug() << "ControlCore::ControlCore";
  setApplicationName("Norvane LOOM");
  setOrganizationName("Norvane");
  setOrganizationDomain("norvane.example");
  // CreateDataPeer later passes this flag to the factory, so it is read before Initialize. Case
  // does not matter: "--TRACING" counts too.
  for (const QString& argument : arguments())
    if (argument.compare("--tracing", Qt::CaseInsensitive) == 0) tracing = true;
  qDebug().noquote() << "ControlCore::ControlCore, tracing enabled: " << tracing;
  // Relative configuration file names resolve against the application's folder from here on,
  // whatever folder the process was started in.
  QDir::setCurrent(GetApplicationPath());
  installNativeEventFilter(&sessionEndFilter);
}

// Returning true keeps Qt from handling the message, so the answer has to be in `result` by then.
// Other messages return false and take their usual way.
bool SessionEndFilter::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) {
  if (!message || (eventType != "windows_generic_MSG" && eventType != "windows_dispatcher_MSG")) return false;
  if (static_cast<const NativeWindowMessage*>(message)->message != kQueryEndSession) return false;
  qDebug() << "ControlCore::winEventFilter(), WM_QUERYENDSESSION";
  if (result) *result = 1;  // TRUE: the session may end
  return true;
}

// Forms and managers have to go while the QApplication base still stands, so ShutDown runs here at
// the latest. After Uninitialize the call returns at once.
ControlCore::~ControlCore() {
  qDebug() << "ControlCore::~ControlCore()";
  ShutDown();
  qDebug() << "ControlCore::~ControlCore() completed";
}

void ControlCore::Initialize() {
  qDebug() << "ControlCore::Initialize()";
  PreInitialize();
  StartOptimizingMemory();
  // The host goes on serving clients with no form open; Qt would otherwise quit when the last
  // window closes.
  setQuitOnLastWindowClosed(false);
  // Made before the configuration is loaded, because LoadProductConfigurations publishes its
  // problems through this peer and the interpreter is built on it.
  corePeer = CreateDataPeer();
  if (corePeer) {
    corePeer->TakeOwnership(settingsPath);
    corePeer->SetValue(settingsPath, settings.GetInstancePath(), NoChangeValueFlags);
  }
  // A debug file replaces the installed list altogether, and configurationProblems is then not
  // written.
  if (!debugConfigurationFile.isEmpty()) {
    qDebug().noquote() << "ControlCore::Initialize: debug configuration: "
                       << debugConfigurationFile;
    LoadProductConfiguration(debugConfigurationFile);
  } else {
    LoadProductConfigurations();
  }
  // The managers below depend on the merged result; HasToolEntries, for one, reads nothing else.
  UpdateFullConfiguration();
  // Has to exist before the dialog manager starts: a DialogDefinition fetches the interpreter
  // once, in its constructor. One handed to the constructor is kept.
  if (!interpreter && corePeer) interpreter = new blueprinter::Interpreter(corePeer, nullptr, nullptr, nullptr);
  InitializeDialogManager();
  InitializePlugInManager();
  if (!toolManager && HasToolEntries()) {
    toolManager = new ToolManager(this);
    InitializeToolManager();
  }
  if (corePeer) {
    corePeer->Subscribe(updateTrigger, this, SLOT(Update()));
    corePeer->Subscribe(reloadTrigger, this, SLOT(Reload()));
    corePeer->Subscribe(unloadTrigger, this, SLOT(Unload()));
  }
  // Fires only when the event loop runs. The slot may call exit(), which has no effect before
  // exec().
  QTimer::singleShot(0, this, &ControlCore::OnProperlyRunningSlot);
  qDebug() << "ControlCore::Initialize() finished";
}

// Connects the metadata before starting the manager, since signals sent during Initialize would
// otherwise reach nobody. The dialog and tool managers are wired in the same order.
void ControlCore::InitializePlugInManager() {
  connect(&plugInManager, &PlugInManager::Initializing, metaData, &MetaData::PlugIn_Initializing);
  connect(&plugInManager, &PlugInManager::Available, metaData, &MetaData::PlugIn_Available);
  connect(&plugInManager, &PlugInManager::Unloading, metaData, &MetaData::PlugIn_Unloading);
  connect(&plugInManager, &PlugInManager::Unloaded, metaData, &MetaData::PlugIn_Unloaded);
  // Direct, because the signal carries a pointer to the sender's result list: the receiver must
  // have filled it when emit returns.
  connect(this, &ControlCore::CustomIpcDataReceived, &plugInManager,
          &PlugInManager::CustomIpcDataReceived, Qt::DirectConnection);
  plugInManager.Initialize();
}

void ControlCore::InitializeDialogManager() {
  connect(dialogManager, &DialogManager::WidgetCollection_Initializing, metaData,
          &MetaData::WidgetCollection_Initializing);
  connect(dialogManager, &DialogManager::WidgetCollection_Available, metaData, &MetaData::WidgetCollection_Available);
  connect(dialogManager, &DialogManager::WidgetCollection_Unloading, metaData, &MetaData::WidgetCollection_Unloading);
  connect(dialogManager, &DialogManager::WidgetCollection_Unloaded, metaData, &MetaData::WidgetCollection_Unloaded);
  dialogManager->Initialize(nullptr);
}

// Takes the mutex itself, so a caller must not hold it: a QMutex is not recursive.
bool ControlCore::HasToolEntries() {
  QMutexLocker lock(&mutex);
  return !fullConfiguration.GetEntries("tool").isEmpty();
}

void ControlCore::InitializeToolManager() {
  // A tool manager of another class, handed to the constructor, is left unwired.
  auto* tools = dynamic_cast<ToolManager*>(toolManager);
  if (!tools) return;
  connect(tools, &ToolManager::Initializing, metaData, &MetaData::Tool_Initializing);
  connect(tools, &ToolManager::Available, metaData, &MetaData::Tool_Available);
  connect(tools, &ToolManager::Unloading, metaData, &MetaData::Tool_Unloading);
  connect(tools, &ToolManager::Unloaded, metaData, &MetaData::Tool_Unloaded);
  connect(this, &ControlCore::CustomIpcDataReceived, tools, &ToolManager::CustomIpcDataReceived,
          Qt::DirectConnection);
  tools->UpdateConfiguration();
}

void ControlCore::Uninitialize() {
  qDebug() << "ControlCore::Uninitialize()";
  ShutDown();
  qDebug() << "ControlCore::Uninitialize(), done";
}

void ControlCore::PreInitialize() {
  qDebug() << "ControlCore::PreInitialize()";
  SetDefaultLibraryPaths();
  if (DelayLoadResolver::Bind(settings.GetDelayLoadFamilyId(), KELIPCDelayLoadInitialize, nullptr) != 0)
    qCritical() << "Could not delay-load the IPC library.";
  qDebug() << "ControlCore::PreInitialize() finished";
}

void ControlCore::SetDefaultLibraryPaths() { setLibraryPaths(QStringList()); }

void ControlCore::UpdateLibraryPaths() {
  // Starts the list afresh, so that a folder the configuration no longer names drops out on an
  // update.
  SetDefaultLibraryPaths();
  QStringList list = libraryPaths();
  QStringList folders;
  {
    QMutexLocker lock(&mutex);
    folders = CollectEntryPaths(&fullConfiguration, "qtpluginspath", true);
  }
  // Relative folders and repeats are passed over: "/a", "b", "/a" adds "/a" once.
  for (const QString& folder : folders)
    if (QFileInfo(folder).isAbsolute() && !list.contains(folder)) list << folder;
  setLibraryPaths(list);
}

void ControlCore::LoadProductConfigurations() {
  qDebug() << "ControlCore::LoadProductConfigurations";
  QString key = settings.GetConfigurationFilesKey();
  qDebug().noquote() << "Loading configuration from" << key;
  QStringList problems;
  for (const QString& file : ReadRegistryValueList(key)) {
    QString why;
    // A file is listed when it failed, and also when it loaded but the reader gave a reason.
    if (!LoadProductConfiguration(file, &why) || !why.isEmpty()) problems << file + ": " + why;
  }
  // Written even when the list is empty, so that an update which loads everything clears the lines
  // of an earlier one.
  if (corePeer) {
    corePeer->TakeOwnership(configurationProblems);
    corePeer->SetValue(configurationProblems, problems.join('\n'), NoChangeValueFlags);
  }
}

// Holds the mutex for the whole read. On success `why` receives the reader's reason, which may be
// empty; on a failure without a reason it gets a general one, so the caller always has words to
// show.
bool ControlCore::LoadProductConfiguration(const QString& fileName, QString* why) {
  QMutexLocker lock(&mutex);
  qDebug().noquote() << "ControlCore::LoadProductConfiguration, filename: " << fileName;
  if (QFileInfo(fileName).isFile()) {
    bool ok = false;
    QString reason;
    ConfigurationReader::LoadFromFile(this, fileName, &ok, &reason);
    if (why) *why = reason.isEmpty() && !ok ? QString("it holds no configuration") : reason;
    return ok;
  }
  qCritical().noquote() << "ControlCore::LoadProductConfiguration() this is not a file: "
                        << QDir::currentPath() + "/" + fileName;
  if (why) *why = QFileInfo::exists(fileName) ? "it is not a file" : "there is no file of that name";
  return false;
}

// Creates the configuration on first access and takes no lock: LoadProductConfiguration passes
// this object to the reader with the mutex held, and locking again would block the thread on
// itself.
ProductConfiguration* ControlCore::AccessConfiguration(int id) {
  qDebug().noquote() << "ControlCore::AccessConfiguration, pointAppFamilyId: " << id;
  if (!familyConfigurations.contains(id)) {
    qDebug() << "ControlCore::AccessConfiguration, create new ProductConfiguration";
    familyConfigurations.insert(id, new ProductConfiguration);
  }
  return familyConfigurations.value(id);
}

ProductConfiguration* ControlCore::GetConfiguration(const int& id) {
  qDebug().noquote() << "ControlCore::GetConfiguration, pointAppFamilyId: " << id;
  // Other threads ask while the GUI thread may be loading.
  QMutexLocker lock(&mutex);
  // Null for an unknown id; unlike AccessConfiguration, asking creates nothing.
  return familyConfigurations.value(id, nullptr);
}

void ControlCore::UpdateFullConfiguration() {
  qDebug() << "ControlCore::UpdateFullConfiguration";
  {
    QMutexLocker lock(&mutex);
    fullConfiguration.Clear();
    for (ProductConfiguration* configuration : std::as_const(familyConfigurations))
      fullConfiguration.Merge(configuration);
  }
  // Outside the block above, because UpdateLibraryPaths locks the same mutex.
  UpdateLibraryPaths();
  qDebug() << "ControlCore::UpdateFullConfiguration() finished";
}

IDataPeer* ControlCore::CreateDataPeer() {
  qDebug() << "ControlCore::CreateDataPeer";
  return LOOM_DataPeerFactory(tracing).CreateDataPeer(tracing);
}

void ControlCore::DeleteDataPeer(IDataPeer* peer) {
  qDebug() << "ControlCore::DeleteDataPeer";
  if (peer) LOOM_DataPeerFactory(false).DeleteDataPeer(peer);
}

void ControlCore::Update() {
  qDebug() << "ControlCore::Update()";
  {
    QMutexLocker lock(&mutex);
    // Cleared, not deleted: pointers that GetConfiguration gave out stay valid until ShutDown.
    for (ProductConfiguration* configuration : std::as_const(familyConfigurations)) configuration->Clear();
    fullConfiguration.Clear();
  }
  LoadProductConfigurations();
  UpdateFullConfiguration();
  if (dialogManager) dialogManager->UpdateConfiguration();
  plugInManager.UpdateConfiguration();
  // Tools may first appear with this update, in which case their manager is made now. One that
  // exists already is kept and updated, even if the last tool entry is gone.
  if (!toolManager && HasToolEntries()) {
    toolManager = new ToolManager(this);
    InitializeToolManager();
  } else if (auto* tools = dynamic_cast<ToolManager*>(toolManager)) {
    tools->UpdateConfiguration();
  }
  qDebug() << "ControlCore::Update() finished";
}

void ControlCore::Reload() {
  qDebug() << "ControlCore::Reload()";
  // Only leaves the event loop; the code 1 is what has the host run again, whereas Unload leaves
  // with 0.
  exit(1);
}

void ControlCore::Unload() {
  qDebug() << "ControlCore::Unload()";
  exit(0);
}

void ControlCore::OnProperlyRunningSlot() {
  qDebug() << "ControlCore::OnProperlyRunningSlot() started";
  // A timer may still fire after ShutDown, and a second call must not open a second channel.
  if (shutDown || ipcServer) return;
  ipcServer = new RemoteDataPeerServer(this);
  // The server hands custom data to this thread itself.
  connect(ipcServer, &RemoteDataPeerServer::CustomIpcDataReceived, this,
          &ControlCore::CustomIpcDataReceived, Qt::DirectConnection);
  QString why, whatToDo;
  if (!ipcServer->Start(&why, &whatToDo)) {
    // Without its channel nobody reaches the framework: a host that ran on
    // would answer no one, and a starter would wait for it in vain. The
    // framework ends instead, and a person who started the host reads why.
    const QByteArray line =
        QStringLiteral("the framework's IPC channel %1 could not start: %2; the framework ends%3")
            .arg(RemoteDataPeerServer::GetIpcChannelName(GetChannelId()), why,
                 whatToDo.isEmpty() ? QString() : QStringLiteral(": ") + whatToDo)
            .toLocal8Bit();
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, line.constData());
    std::fflush(stderr);
    // A failed life, as one without a display (1 would run it again).
    exit(kChannelNotStarted);
    return;
  }
  qDebug() << "ControlCore::OnProperlyRunningSlot() finished";
}

// Both timers start here: with the default values memory is trimmed after 30 seconds, then at 15,
// 30, 45 minutes and so on. The two fields are read only now, so a change has to come before
// Initialize.
void ControlCore::StartOptimizingMemory() {
  qDebug() << "ControlCore::StartOptimizingMemory";
  QTimer::singleShot(firstTrimMs, this, &ControlCore::OptimizeProcessWorkingSet);
  auto* timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this, &ControlCore::OptimizeProcessWorkingSet);
  timer->start(trimIntervalMs);
  qDebug() << "ControlCore::StartOptimizingMemory completed";
}

void ControlCore::OptimizeProcessWorkingSet() {
  qDebug() << "ControlCore::OptimizeProcessWorkingSet";
  // Has glibc hand free heap memory back to the system; 0 asks it to keep no extra room at the top
  // of the heap.
  malloc_trim(0);
  qDebug() << "ControlCore::OptimizeProcessWorkingSet completed";
}

void ControlCore::ShutDown() {
  if (shutDown) return;
  // Set before anything is taken down, so that a call arriving during the steps below returns at
  // once.
  shutDown = true;
  qDebug() << "ControlCore::ShutDown()";
  if (dialogManager) dialogManager->ShutdownWarning();
  // Deleting the server first closes its intake and frees a pump thread that
  // waits for this thread; it then waits for the pump to end.
  delete ipcServer;
  ipcServer = nullptr;
  LOOM_DataPeerFactory(false).StopNotifications();
  delete dynamic_cast<ToolManager*>(toolManager);
  toolManager = nullptr;
  // An interpreter made in Initialize was given corePeer, so it goes before the peer does.
  delete interpreter;
  interpreter = nullptr;
  if (corePeer) DeleteDataPeer(corePeer);
  corePeer = nullptr;
  if (dialogManager) dialogManager->Shutdown();
  plugInManager.UnloadAllPlugIns();
  // The manager's own peers go with it, before the factory does; its
  // collections report their unloading to the metadata first.
  delete dialogManager;
  dialogManager = nullptr;
  delete metaData;
  metaData = nullptr;
  LOOM_ShutDownDataPeerFactory();
  {
    QMutexLocker lock(&mutex);
    fullConfiguration.Clear();
    // Ends the life of the pointers that GetConfiguration and AccessConfiguration gave out.
    qDeleteAll(familyConfigurations);
    familyConfigurations.clear();
  }
  qDebug() << "ControlCore::ShutDown(), done";
}
