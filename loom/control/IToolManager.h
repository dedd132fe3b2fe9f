#pragma once
// What tools are built against: the tool's Qt plug-in interface and the
// manager's services handed to it.
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantHash>
#include <QtPlugin>

#include "loom/types/LoomPluginIds.h"

class IDataPeer;
class IDialogManager;
class QWidget;

class IToolManager {
 public:
  virtual ~IToolManager() {}
  virtual IDataPeer* CreateDataPeer() = 0;
  virtual void DeleteDataPeer(IDataPeer* peer) = 0;
  // Tools get no dialog manager: null.
  virtual IDialogManager* GetDialogManager() = 0;
  virtual bool ConnectConfigurationUpdated(QObject* receiver, const char* slot) = 0;
  virtual QList<QVariantHash> GetFamilyEntries(int pointAppFamilyId, QString type) = 0;
  virtual QList<QVariantHash> GetEntries(QString type) = 0;
  virtual QString ResolveEntryPath(QVariantHash entry) = 0;
  virtual QString ResolvePath(QVariantHash entry, QString fileName) = 0;
  virtual bool ConnectCustomIpcData(QObject* receiver, const char* slot) = 0;
  virtual bool Subscribe(int notificationType, QObject* receiver, const char* slot) = 0;
  virtual QSet<QWidget*> GetDialogWidgets() = 0;
  virtual QString GetApplicationPath() = 0;
  virtual QSet<QString> GetUiPaths() = 0;
  virtual QSet<QString> GetDataPaths() = 0;
  virtual QSet<QString> GetToolPaths() = 0;
};

class ITool {
 public:
  virtual ~ITool() {}
  // True when the tool is ready.
  virtual bool Initialize(IToolManager* manager) = 0;
};
Q_DECLARE_INTERFACE(ITool, LOOM_ITOOL_IID)

