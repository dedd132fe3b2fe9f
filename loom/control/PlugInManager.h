/*
 * Splits the work over three classes: the manager owns the threads, a PlugInThread holds one
 * loader with its plug-in, and a PlugInEventLoopHelper gives that thread an object to receive
 * events. Constructing the manager loads nothing; Initialize() performs the first update. Several
 * threads enter these objects, so the request flags are atomic, and the semaphore pointer, the
 * helper pointer and the two lists are each used under a mutex.
 */
#pragma once
// Loads the configured framework plug-ins, each on a thread of its own with
// its own event loop, and tells them about configuration changes.
#include <QMutex>
#include <QObject>
#include <QPluginLoader>
#include <QPointer>
#include <QSemaphore>
#include <QThread>
#include <QVariantList>

#include "loom/control/IPlugIn.h"
#include "loom/control/ProductConfiguration.h"

class IControlCore;
class PlugInThread;
class SynchronousConnectionHelper;

class PlugInEventLoopHelper : public QObject {
  Q_OBJECT
 public:
  PlugInEventLoopHelper(QObject* parent, PlugInThread* thread);
  // Called from the thread that requests the shutdown, while the slot reads the flag on the
  // plug-in thread.
  virtual void SetExitRequested(bool b) { exitRequested = b; }

 signals:
  void PluginEventLoopReady();

 public slots:
  virtual void ExitThreadIfRequested();
  virtual void NotifyPluginEventLoopReady() { emit PluginEventLoopReady(); }

 private:
  std::atomic<bool> exitRequested{false};
  // Turns null by itself if the thread object is deleted.
  QPointer<PlugInThread> thread;
};

class PlugInThread : public QThread {
  Q_OBJECT
 public:
  PlugInThread(IPlugInManager* manager, QObject* signalTarget, int pointAppFamilyId,
               const QString& pathName);
  ~PlugInThread() override;
  void run() override;
  virtual void SetStartSemaphorePointer(QSemaphore* semaphore);
  // Null until LoadPlugIn() has succeeded and again once unloading begins.
  virtual IPlugIn* GetPlugIn() { return plugIn; }
  virtual QString GetPathName() { return pathName; }
  virtual void RequestShutdown();
  virtual bool WaitForShutdown();
  virtual bool SubscribeForEventLoopReady(QObject* receiver, const char* slot);
  virtual bool LoadPlugIn();
  virtual bool InitializePlugIn();
  virtual bool UnloadPlugIn();
  void MarkAsStarted();

 signals:
  void Initializing(int, QString);
  void Available(int, QString);
  void Unloading(int, QString);
  void Unloaded(int, QString);

 private:
  IPlugInManager* manager;
  int pointAppFamilyId;
  QString pathName;
  QPluginLoader* loader = nullptr;
  IPlugIn* plugIn = nullptr;
  std::atomic<bool> shutdownRequested{false};
  // Borrowed from StartPlugin(), where it is a local; set only while that call waits. Under
  // semaphoreMutex.
  QSemaphore* startSemaphore = nullptr;
  QMutex semaphoreMutex;
  // Points to a local of run() and is null outside its working phase. Under helperMutex.
  PlugInEventLoopHelper* eventLoopHelper = nullptr;
  QMutex helperMutex;
};

class PlugInManager : public QObject, public IPlugInManager {
  Q_OBJECT
 public:
  explicit PlugInManager(IControlCore* core);
  ~PlugInManager() override;

  // IPlugInManager
  IDataPeer* CreateDataPeer() override;
  void DeleteDataPeer(IDataPeer* peer) override;
  IDialogManager* GetDialogManager() override;
  bool ConnectConfigurationUpdated(QObject* receiver, const char* slot) override;
  QList<QVariantHash> GetFamilyEntries(const int& pointAppFamilyId, const QString& type) override;
  QList<QVariantHash> GetEntries(const QString& type) override;
  QString ResolveEntryPath(QVariantHash entry) override;
  QString ResolvePath(QVariantHash entry, const QString& fileName) override;
  bool ConnectCustomIpcData(QObject* target, const char* slot) override;
  bool Subscribe(NotificationType type, QObject* receiver, const char* slot) override;

  virtual void Initialize() { UpdateConfiguration(); }
  virtual QString GetApplicationPath();
  virtual ProductConfiguration* GetConfiguration(const int& pointAppFamilyId);
  virtual ProductConfiguration* GetFullConfiguration();
  virtual bool UpdateConfiguration();
  void UnloadAllPlugIns();

  // How long a plug-in may take to start, and from when that is worth a warning.
  int startTimeoutMs = 60000;
  int slowStartMs = 5000;

 signals:
  void ConfigurationUpdated();
  // results belongs to the sender, so a receiver has to be connected directly and fill it before
  // the emit returns.
  void CustomIpcDataReceived(QVariantHash data, QString sender, QVariantList* results);
  void Initializing(int, QString);
  void Available(int, QString);
  void Unloading(int, QString);
  void Unloaded(int, QString);

 private:
  void LoadPlugIns(const QSet<ComponentDescriptor>& set);
  void LoadPlugIn(const ComponentDescriptor& descriptor);
  bool StartPlugin(PlugInThread* thread);
  void UnloadObsoletePlugIns(const QSet<ComponentDescriptor>& set);
  QList<QVariantHash> EntryHashes(ProductConfiguration* configuration, const QString& type);
  void DeliverCustomIpcData(const QVariantHash& data, const QString& sender, QVariantList* results);

  IControlCore* core;
  // Owned here and used under listMutex; a thread is taken out before it is waited for and
  // deleted.
  QList<PlugInThread*> threads;
  QMutex connectionMutex;
  QMutex listMutex;
  QList<SynchronousConnectionHelper*> helpers;  // under connectionMutex
};
