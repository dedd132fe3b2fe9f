/*
 * Gives the IPC server a core whose managers and configurations are null and whose paths are
 * empty, while its data peers are real ones from the factory. Peers made here are handed back
 * through DeleteDataPeer, and the mutex lives as long as the core does.
 */
#pragma once
// The test double of the control core for the IPC server: data peers from the
// data layer's factory, a channel id, nothing else.
#include "loom/control/IControlCore.h"
#include "loom/varbank/IDataPeerFactory.h"

class TestControlCore : public IControlCore {
 public:
  // The default of 100 is the channel the server tests address with GetIpcChannelName(100);
  // another id needs the matching name on the client's side.
  explicit TestControlCore(int channelId = 100) : m_channelId(channelId) {}
  QString GetApplicationPath() override { return QString(); }
  QSet<QString> GetUiPaths() override { return {}; }
  QSet<QString> GetDataPaths() override { return {}; }
  QSet<QString> GetToolPaths() override { return {}; }
  IDialogManager* GetDialogManager() override { return nullptr; }
  IPlugInManager* GetPlugInManager() override { return nullptr; }
  IToolManager* GetToolManager() override { return nullptr; }
  blueprinter::IInterpreter* GetInterpreter() override { return nullptr; }
  IDataPeer* CreateDataPeer() override { return LOOM_DataPeerFactory(false).CreateDataPeer(); }
  // The core keeps no list of its peers, so whoever creates one must return it here.
  void DeleteDataPeer(IDataPeer* peer) override { LOOM_DataPeerFactory(false).DeleteDataPeer(peer); }
  ProductConfiguration* GetConfiguration(const int&) override { return nullptr; }
  ProductConfiguration* GetFullConfiguration() override { return nullptr; }
  QMutex* GetMutex() override { return &m_mutex; }
  QString GetConfigurationFilesKey() override { return QString(); }
  int GetChannelId() override { return m_channelId; }
  int GetDelayLoadFamilyId() override { return 100; }

 private:
  int m_channelId;
  QMutex m_mutex;
};
