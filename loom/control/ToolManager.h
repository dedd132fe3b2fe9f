#pragma once
// Tools: Qt plug-in libraries listed as "tool" entries. Each is loaded once,
// handed an IToolManager, and may register receivers of the custom data that
// clients send over the IPC channel.
#include <QHash>
#include <QMetaMethod>
#include <QMutex>
#include <QObject>
#include <QPluginLoader>
#include <QPointer>
#include <QSet>
#include <QVariantHash>
#include <QVariantList>
#include <QtPlugin>

#include "loom/control/IToolManager.h"
#include "loom/control/ProductConfiguration.h"
#include "loom/types/LoomPluginIds.h"

class IControlCore;
class IDataPeer;
class IDialogManager;
class QWidget;

class ToolWrapper : public QObject {
  Q_OBJECT
 public:
  ToolWrapper(int pointAppFamilyId, const QString& path, IToolManager* manager);
  ~ToolWrapper() override;

  bool Load();
  bool Initialize();
  void Unload();
  // Connects the state signals to the receiver's signals of the same names,
  // then loads; false when the tool was refused.
  bool Start(QObject* stateReceiver);
  bool IsRefused() const { return refused; }

 signals:
  void Initializing(int, QString);
  void Available(int, QString);
  void Unloading(int, QString);
  void Unloaded(int, QString);

 private:
  int pointAppFamilyId;
  QString path;
  IToolManager* manager;
  QPluginLoader* loader = nullptr;
  ITool* tool = nullptr;
  bool refused = false;
};

class ToolManager : public QObject, public IToolManager {
  Q_OBJECT
 public:
  explicit ToolManager(IControlCore* core);
  ~ToolManager() override;

  virtual bool UpdateConfiguration();
  virtual ProductConfiguration* GetConfiguration(int pointAppFamilyId);
  virtual ProductConfiguration* GetFullConfiguration();
  bool IsLoaded(const QString& path) const;

  // IToolManager
  IDataPeer* CreateDataPeer() override;
  void DeleteDataPeer(IDataPeer* peer) override;
  IDialogManager* GetDialogManager() override { return nullptr; }
  bool ConnectConfigurationUpdated(QObject* receiver, const char* slot) override;
  QList<QVariantHash> GetFamilyEntries(int pointAppFamilyId, QString type) override;
  QList<QVariantHash> GetEntries(QString type) override;
  QString ResolveEntryPath(QVariantHash entry) override;
  QString ResolvePath(QVariantHash entry, QString fileName) override;
  bool ConnectCustomIpcData(QObject* receiver, const char* slot) override;
  bool Subscribe(int notificationType, QObject* receiver, const char* slot) override;
  QSet<QWidget*> GetDialogWidgets() override;
  QString GetApplicationPath() override;
  QSet<QString> GetUiPaths() override;
  QSet<QString> GetDataPaths() override;
  QSet<QString> GetToolPaths() override;

 signals:
  void ConfigurationUpdated();
  void Initializing(int, QString);
  void Available(int, QString);
  void Unloading(int, QString);
  void Unloaded(int, QString);

 public slots:
  void CustomIpcDataReceived(QVariantHash data, QString sender, QVariantList* results);

 private:
  void LoadTools(const QSet<ComponentDescriptor>& tools);
  void UnloadObsoleteTools(const QStringList& paths);
  void UnloadTool(const QString& path);
  QList<QVariantHash> EntryHashes(ProductConfiguration* configuration, const QString& type);

  IControlCore* core;
  QHash<QString, ToolWrapper*> tools;
  // Guarded: a receiver destroyed meanwhile is dropped, not called.
  QHash<QObject*, QPair<QPointer<QObject>, QMetaMethod>> receivers;
  QMutex mutex;
};
