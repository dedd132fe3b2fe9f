#pragma once
// The control layer's interface, handed to its managers, tools, action
// handlers and the IPC server. Declared here, on its own, so that what uses
// it does not depend on the core that implements it.
#include <QMutex>
#include <QSet>
#include <QString>

class IDataPeer;
class IDialogManager;
class IPlugInManager;
class IToolManager;
namespace blueprinter {
class IInterpreter;
}
class ProductConfiguration;

class IControlCore {
 public:
  virtual ~IControlCore() {}
  virtual QString GetApplicationPath() = 0;
  virtual QSet<QString> GetUiPaths() = 0;
  virtual QSet<QString> GetDataPaths() = 0;
  virtual QSet<QString> GetToolPaths() = 0;
  virtual IDialogManager* GetDialogManager() = 0;
  virtual IPlugInManager* GetPlugInManager() = 0;
  // Null when no tool is configured.
  virtual IToolManager* GetToolManager() = 0;
  // Null before Initialize.
  virtual blueprinter::IInterpreter* GetInterpreter() = 0;
  virtual IDataPeer* CreateDataPeer() = 0;
  virtual void DeleteDataPeer(IDataPeer* peer) = 0;
  // Null when the family has no configuration.
  virtual ProductConfiguration* GetConfiguration(const int& pointAppFamilyId) = 0;
  virtual ProductConfiguration* GetFullConfiguration() = 0;
  virtual QMutex* GetMutex() = 0;
  virtual QString GetConfigurationFilesKey() = 0;
  virtual int GetChannelId() = 0;
  virtual int GetDelayLoadFamilyId() = 0;
};
