/*
 * Holds the process's factory and manages the lifetimes of its store, metadata peer and data
 * peers. Creating or deleting a peer changes the list under the factory's mutex and then reports
 * the new size to the metadata peer, which publishes it. Teardown goes from the users to what they
 * use.
 */
#include "loom/varbank/DataPeerFactory.h"

#include <QDebug>
#include <QMutex>

#include "loom/varbank/DataPeer.h"
#include "loom/varbank/MetaDataPeer.h"
#include "loom/varbank/VariableAccessHandler.h"

namespace {

QBasicMutex g_factoryMutex;
DataPeerFactory* g_factory = nullptr;

}  // namespace

DataPeerFactory::DataPeerFactory() : m_store(new VariableAccessHandler) { CreateMetaDataPeer(); }

DataPeerFactory::~DataPeerFactory() { DeleteAll(); }

IDataPeer* DataPeerFactory::CreateDataPeer(bool) {
  QMutexLocker lock(&m_mutex);
  if (!m_store) return nullptr;
  auto* peer = new DataPeer(m_store);
  m_peers.append(peer);
  if (m_metaDataPeer) m_metaDataPeer->SetPeerCount(static_cast<int>(m_peers.size()));
  return peer;
}

void DataPeerFactory::DeleteDataPeer(IDataPeer* peer) {
  if (!peer) return;
  QMutexLocker lock(&m_mutex);
  // Only a peer of this factory is deleted: anything else may live on elsewhere.
  if (m_peers.removeAll(peer) == 0) {
    qWarning() << "DataPeerFactory::DeleteDataPeer The data peer was not created by this factory or is already deleted.";
    return;
  }
  delete peer;
  if (m_metaDataPeer) m_metaDataPeer->SetPeerCount(static_cast<int>(m_peers.size()));
}

// The order matters: the destructors of the peers still call the store, so it goes last. A second
// call, as from the factory's destructor, finds nothing left to delete.
void DataPeerFactory::DeleteAll() {
  QMutexLocker lock(&m_mutex);
  delete m_metaDataPeer;
  m_metaDataPeer = nullptr;
  for (IDataPeer* peer : std::as_const(m_peers)) delete peer;
  m_peers.clear();
  delete m_store;
  m_store = nullptr;
}

void DataPeerFactory::CreateMetaDataPeer() {
  QMutexLocker lock(&m_mutex);
  // There is at most one metadata peer, and none is made once DeleteAll has removed the store.
  if (m_metaDataPeer || !m_store) return;
  m_metaDataPeer = new MetaDataPeer(m_store);
  m_metaDataPeer->SetPeerCount(static_cast<int>(m_peers.size()));
}

void DataPeerFactory::StopNotifications() {
  QMutexLocker lock(&m_mutex);
  if (m_store) m_store->StopNotifications();
}

IDataPeerFactory& LOOM_DataPeerFactory(bool) {
  QMutexLocker lock(&g_factoryMutex);
  if (!g_factory) g_factory = new DataPeerFactory;
  return *g_factory;
}

bool LOOM_ShutDownDataPeerFactory() {
  QMutexLocker lock(&g_factoryMutex);
  if (!g_factory) return false;
  delete g_factory;
  // With the pointer cleared, the next LOOM_DataPeerFactory call builds a fresh factory.
  g_factory = nullptr;
  return true;
}
