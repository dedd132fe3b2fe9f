#pragma once
// The framework's core: the Qt application that owns the control layer's
// managers, loads the product configuration, starts the plug-ins, publishes
// the IPC server, runs the event loop and shuts everything down again.
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QHash>
#include <QMutex>
#include <QTimer>

#include "loom/control/DialogManager.h"
#include "loom/control/IControlCore.h"
#include "loom/control/MetaData.h"
#include "loom/control/PathsManager.h"
#include "loom/control/PlugInManager.h"
#include "loom/control/ProductConfiguration.h"
#include "loom/control/StartupSettings.h"
#include "loom/types/VariableIdentifier.h"

class RemoteDataPeerServer;

// A window message as the system hands it to the application's native event
// filters (event types "windows_generic_MSG" and "windows_dispatcher_MSG").
struct NativeWindowMessage {
  void* window = nullptr;
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  uint32_t time = 0;
  int32_t x = 0;
  int32_t y = 0;
};
constexpr uint32_t kQueryEndSession = 0x0011;

// The core's window-event filter. The session manager's question whether the
// session may end is answered yes at once: Qt's own commit step, which could
// hold the session or ask windows to close, never runs for it.
class SessionEndFilter : public QAbstractNativeEventFilter {
 public:
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
};

class ControlCore : public QApplication, public IControlCore, public IConfigurationManager {
  Q_OBJECT
 public:
  ControlCore(const StartupSettings& settings, int& argc, char** argv, IDataPeer* corePeer,
              const QHash<int, ProductConfiguration*>& familyConfigurations,
              IToolManager* toolManager, blueprinter::IInterpreter* interpreter);
  ~ControlCore() override;

  virtual void Initialize();
  virtual void Uninitialize();
  virtual void SetDebugConfigurationFile(const QString& file) { debugConfigurationFile = file; }
  virtual void PreInitialize();
  virtual void SetDefaultLibraryPaths();
  virtual void UpdateLibraryPaths();
  virtual void LoadProductConfigurations();
  virtual void UpdateFullConfiguration();
  virtual void StartOptimizingMemory();

  // A file not loaded is told in `why`, in words, when given.
  bool LoadProductConfiguration(const QString& fileName, QString* why = nullptr);
  void ShutDown();
  void InitializePlugInManager();
  void InitializeDialogManager();
  void InitializeToolManager();
  bool HasToolEntries();

  // IControlCore
  QString GetApplicationPath() override { return paths.GetApplicationPath(); }
  QSet<QString> GetUiPaths() override { return paths.GetUiPaths(); }
  QSet<QString> GetDataPaths() override { return paths.GetDataPaths(); }
  QSet<QString> GetToolPaths() override { return paths.GetToolPaths(); }
  IDialogManager* GetDialogManager() override { return dialogManager; }
  IPlugInManager* GetPlugInManager() override { return &plugInManager; }
  IToolManager* GetToolManager() override { return toolManager; }
  blueprinter::IInterpreter* GetInterpreter() override { return interpreter; }
  IDataPeer* CreateDataPeer() override;
  void DeleteDataPeer(IDataPeer* peer) override;
  ProductConfiguration* GetConfiguration(const int& pointAppFamilyId) override;
  ProductConfiguration* GetFullConfiguration() override { return &fullConfiguration; }
  QMutex* GetMutex() override { return &mutex; }
  QString GetConfigurationFilesKey() override { return settings.GetConfigurationFilesKey(); }
  int GetChannelId() override { return settings.GetChannelId(); }
  // The event loop's exit code when the IPC channel could not start: the
  // life failed.
  static constexpr int kChannelNotStarted = 2;
  int GetDelayLoadFamilyId() override { return settings.GetDelayLoadFamilyId(); }

  // IConfigurationManager
  ProductConfiguration* AccessConfiguration(int pointAppFamilyId) override;

  // When the working set is trimmed: first after Initialize, then repeatedly.
  int firstTrimMs = 30000;
  int trimIntervalMs = 900000;

 signals:
  void CustomIpcDataReceived(QVariantHash data, QString sender, QVariantList* results);

 public slots:
  void Update();
  void Reload();
  void Unload();
  virtual void OptimizeProcessWorkingSet();
  virtual void OnProperlyRunningSlot();

 private:
  StartupSettings settings;
  bool tracing = false;
  MetaData* metaData = nullptr;
  // Goes in ShutDown, before the data-peer factory its peers come from.
  DialogManager* dialogManager = nullptr;
  PlugInManager plugInManager;
  IToolManager* toolManager = nullptr;
  IDataPeer* corePeer = nullptr;
  RemoteDataPeerServer* ipcServer = nullptr;
  PathsManager paths;
  QString debugConfigurationFile;
  QHash<int, ProductConfiguration*> familyConfigurations;
  ProductConfiguration fullConfiguration;
  blueprinter::IInterpreter* interpreter = nullptr;
  VariableIdentifier updateTrigger;
  VariableIdentifier reloadTrigger;
  VariableIdentifier unloadTrigger;
  VariableIdentifier settingsPath;
  // The installed configuration files that did not load, one "FILE: why" a
  // line (empty when all loaded): a client that starts the framework, and
  // finds no window of its product, reads it to tell its user why.
  VariableIdentifier configurationProblems;
  QMutex mutex;
  bool shutDown = false;
  SessionEndFilter sessionEndFilter;
};
