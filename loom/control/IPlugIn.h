#pragma once
// What the framework's plug-ins are built against.
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantHash>
#include <QtPlugin>

#include "loom/types/LoomPluginIds.h"

class IDataPeer;
class IDialogManager;
class IPlugInManager;

enum NotificationType { PluginEventLoopReady = 0, ConfigurationUpdated = 1, CustomIpcData = 2 };

class IPlugIn {
 public:
  virtual ~IPlugIn() {}
  // Called once on the plug-in's own thread, before its event loop runs.
  virtual bool Initialize(IPlugInManager* manager) = 0;
};
Q_DECLARE_INTERFACE(IPlugIn, LOOM_IPLUGIN_IID)

// All operations may be called from any thread.
class IPlugInManager {
 public:
  virtual ~IPlugInManager() {}
  virtual IDataPeer* CreateDataPeer() = 0;
  virtual void DeleteDataPeer(IDataPeer* peer) = 0;
  virtual IDialogManager* GetDialogManager() = 0;
  virtual bool ConnectConfigurationUpdated(QObject* receiver, const char* slot) = 0;
  virtual QList<QVariantHash> GetFamilyEntries(const int& pointAppFamilyId, const QString& type) = 0;
  virtual QList<QVariantHash> GetEntries(const QString& type) = 0;
  virtual QString ResolveEntryPath(QVariantHash entry) = 0;
  virtual QString ResolvePath(QVariantHash entry, const QString& fileName) = 0;
  virtual bool ConnectCustomIpcData(QObject* target, const char* slot) = 0;
  virtual bool Subscribe(NotificationType type, QObject* receiver, const char* slot) = 0;
};
