#pragma once

#include <QObject>
#include <QRecursiveMutex>
#include <QStringList>

#include "loom/varbank/DataPeer.h"

// Publishes facts about the store as shared variables: the number of data
// peers at all times, and the names of all variables whenever its trigger
// variable is written.
class MetaDataPeer : public QObject, public DataPeer {
  Q_OBJECT
 public:
  explicit MetaDataPeer(VariableAccessHandler* store);
  ~MetaDataPeer() override;

  void Initialize();
  void SetPeerCount(int count);

 public slots:
  void OnNotify(VariableIdentifier identifier);

 private:
  int m_count = 0;
  QStringList m_names;
  const VariableIdentifier m_peerCount{"datapeer_count", "LOOM\\MetaData"};
  const VariableIdentifier m_variableList{"variables", "LOOM\\MetaData"};
  const VariableIdentifier m_variableNames{"variable_names", "LOOM\\MetaData"};
  const VariableIdentifier m_updateTrigger{"update", "LOOM\\MetaData\\Triggers"};
  QRecursiveMutex m_mutex;
};
