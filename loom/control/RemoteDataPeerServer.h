#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QThread>
#include <QVariant>
#include <QVariantHash>
#include <QVariantList>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/kelipc/KELIPC.h"
#include "loom/control/ISendIpcData.h"
#include "loom/control/OperateRequest.h"
#include "loom/types/VariableIdentifier.h"

class AvailabilityEvents;
class ICommand;
class IControlCore;
class RemoteDataPeer;

// The control layer's end of the remote data-peer protocol: a pump on the
// server channel, one RemoteDataPeer per client peer, notifications back to
// the clients' channels, custom data handed to the core's thread, and the
// availability events.
class RemoteDataPeerServer : public QObject, public ISendIpcData {
  Q_OBJECT
 public:
  explicit RemoteDataPeerServer(IControlCore* core);
  ~RemoteDataPeerServer() override;

  // Runs the pump; false (logged) when it could not, with `why` in words and,
  // where a person can do something about it, `whatToDo`.
  bool Start(QString* why = nullptr, QString* whatToDo = nullptr);
  static QString GetIpcChannelName(int channelId);
  static int IpcCallback(KELIPCPump pump, int type, const void* data, unsigned int size,
                         KELIPCMessage message, void* context);
  // One request text in, one reply text out; `senderPid` is the sending process.
  QByteArray IpcDataHandler(const QByteArray& text, const QString& sender, qint64 senderPid);
  QVariant CreateRemoteDataPeer(const QVariantHash& data, const QString& sender, qint64 senderPid);
  QVariant OperateRemoteDataPeer(const QVariantHash& data, const QString& sender, qint64 senderPid);
  QVariant DeleteRemoteDataPeer(const QVariantHash& data, const QString& sender, qint64 senderPid);
  bool SendIpcData(const QString& clientChannel, const QString& handle, const QString& action,
                   const QVariant& parameters) override;

  ICommand* GetCommand(const QString& action) const { return m_commands.value(action); }
  // The peer of the handle, only for the process whose id opens the handle.
  RemoteDataPeer* GetPeer(const QString& handle, qint64 senderPid) const;

  virtual void StartNotificationThread();
  virtual void StopNotificationThread();

 signals:
  // Emitted on the server's own thread (the core's); the receivers append
  // their results to the list.
  void CustomIpcDataReceived(QVariantHash data, QString sender, QVariantList* results);

 private:
  QVariant OperateRemoteDataPeer(const OperateRequest& request, const QString& sender,
                                 qint64 senderPid);
  QVariantList HandOverCustomData(const QVariantHash& data, const QString& sender);
  // GetPeer for the bytes of a handle as the request carries them, kept for
  // the next request of the same client.
  RemoteDataPeer* PeerOfHandleBytes(std::string_view bytes, qint64 senderPid);

  QHash<QString, ICommand*> m_commands;
  IControlCore* m_core;
  std::atomic<KELIPCPump> m_pump{nullptr};
  QString m_channelName;
  QHash<QString, RemoteDataPeer*> m_peers;  // the pump thread's alone
  // The pump thread's alone, kept from request to request: the reader of the
  // client library's form, its last request, the identifier of the last value
  // read and its text.
  OperateRequestReader m_reader;
  OperateRequest m_request;
  QByteArray m_reply;   // the last text reply, its room kept for the next
  QString m_replyText;  // the text it carries
  QString m_lastIdentifierText;
  VariableIdentifier m_lastIdentifier;
  // The same for the client library's own value read: the identifier and the
  // default by the bytes of their texts, and the peer of the last handle
  // (forgotten whenever the peer table changes).
  std::string m_identifierBytes;
  bool m_identifierKnown = false;
  VariableIdentifier m_identifierOfBytes;
  std::string m_defaultBytes;
  bool m_defaultKnown = false;
  QVariant m_defaultOfBytes;
  std::string m_handleBytes;
  qint64 m_handlePid = 0;
  RemoteDataPeer* m_handlePeer = nullptr;
  QThread* m_notificationThread = nullptr;
  AvailabilityEvents* m_events = nullptr;
  // Custom data waits for the core's thread; deleting the server ends the wait.
  std::mutex m_handOverMutex;
  std::condition_variable m_handOverDone;
  bool m_closing = false;
};
