#pragma once

#include <QList>
#include <QMutex>

#include "loom/varbank/IDataPeerFactory.h"

class DataPeer;
class MetaDataPeer;
class VariableAccessHandler;

// Creates and deletes the data peers of the process; owns the store and the
// metadata peer. Lock order: factory mutex, then the metadata peer's mutex,
// then the store's locks.
class DataPeerFactory : public IDataPeerFactory {
 public:
  DataPeerFactory();
  ~DataPeerFactory() override;

  IDataPeer* CreateDataPeer(bool tracing = false) override;
  void DeleteDataPeer(IDataPeer* peer) override;
  void DeleteAll() override;
  void CreateMetaDataPeer() override;
  void StopNotifications() override;

 private:
  QList<IDataPeer*> m_peers;
  QMutex m_mutex;
  VariableAccessHandler* m_store = nullptr;
  MetaDataPeer* m_metaDataPeer = nullptr;
};
