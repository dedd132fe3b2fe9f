#pragma once

#include <QVariant>
#include <QVariantHash>

class ICommand;
class RemoteDataPeer;
class RemoteDataPeerServer;

// One "OperateRemoteDataPeer" request ready to run: its peer, its command and
// its "Parameters".
class RemoteCommand {
 public:
  // Null, with a warning, when "Handle" or "Action" is missing, the action is
  // unknown or no peer of the sending process has the handle.
  static RemoteCommand* CreateRemoteCommand(const QVariantHash& data, RemoteDataPeerServer* server,
                                            qint64 senderPid);
  // The same for a request whose "Handle" and "Action" are there and read.
  static RemoteCommand* CreateRemoteCommand(const QString& handle, const QString& action,
                                            const QVariantHash& parameters,
                                            RemoteDataPeerServer* server, qint64 senderPid);
  QVariant Execute(const QString& sender);

 private:
  RemoteCommand(RemoteDataPeer* peer, ICommand* command, const QVariantHash& parameters);

  RemoteDataPeer* m_peer;
  ICommand* m_command;
  QVariantHash m_parameters;
};
