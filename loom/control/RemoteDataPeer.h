#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <atomic>

#include "loom/types/VariableIdentifier.h"

class IDataPeer;
class ISendIpcData;

// The server's side of one client peer: the data peer the client's commands
// run on, and the way back to the client for its notifications. It lives in
// the server's notification thread, where the data layer delivers OnNotify.
class RemoteDataPeer : public QObject {
  Q_OBJECT
 public:
  RemoteDataPeer(IDataPeer* dataPeer, const QString& clientChannel, const QString& handle,
                 ISendIpcData* sender);
  ~RemoteDataPeer() override;

  IDataPeer* GetDataPeer() const { return m_dataPeer; }
  const QString& GetHandle() const { return m_handle; }
  const QString& GetClientChannel() const { return m_clientChannel; }
  bool Subscribe(const QString& identifier);
  bool Unsubscribe(const QString& identifier);
  // From now on no notification leaves for this peer; the client has deleted it.
  void Retire() { m_retired.store(true); }

 public slots:
  void OnNotify(VariableIdentifier identifier, QVariant value);

 private:
  IDataPeer* m_dataPeer;
  QString m_handle;
  QString m_clientChannel;
  ISendIpcData* m_sender;
  std::atomic<bool> m_retired{false};
};
