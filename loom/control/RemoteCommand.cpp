/*
 * Pairs the peer and the action that a client's request names, refusing the request if either
 * lookup fails, so that the server can run it with a single Execute call.
 */
#include "loom/control/RemoteCommand.h"

#include <QDebug>

#include "loom/control/ICommand.h"
#include "loom/control/RemoteDataPeerServer.h"

RemoteCommand::RemoteCommand(RemoteDataPeer* peer, ICommand* command, const QVariantHash& parameters)
    : m_peer(peer), m_command(command), m_parameters(parameters) {}

RemoteCommand* RemoteCommand::CreateRemoteCommand(const QVariantHash& data,
                                                  RemoteDataPeerServer* server, qint64 senderPid) {
  // Only presence is tested here. Absent "Parameters" are no reason to refuse: they become an
  // empty table, and the actions then use their fallbacks.
  if (!data.contains("Handle") || !data.contains("Action")) {
    qWarning() << "RemoteCommand::CreateRemoteCommand handle or action is invalid";
    return nullptr;
  }
  return CreateRemoteCommand(data.value("Handle").toString(), data.value("Action").toString(),
                             data.value("Parameters").toHash(), server, senderPid);
}

RemoteCommand* RemoteCommand::CreateRemoteCommand(const QString& handle, const QString& action,
                                                  const QVariantHash& parameters,
                                                  RemoteDataPeerServer* server, qint64 senderPid) {
  // Looked up before the peer, so a request with both an unknown action and a wrong handle is
  // warned about for its action only.
  ICommand* command = server->GetCommand(action);
  if (!command) {
    qWarning() << "RemoteCommand::CreateRemoteCommand remoteDataPeerServer failed to create Action";
    return nullptr;
  }
  RemoteDataPeer* peer = server->GetPeer(handle, senderPid);
  if (!peer) {
    qWarning() << "RemoteCommand::CreateRemoteCommand remoteDataPeerServer failed to get remote data peer";
    return nullptr;
  }
  // The caller owns the new object; peer and command are only borrowed from the server.
  return new RemoteCommand(peer, command, parameters);
}

QVariant RemoteCommand::Execute(const QString& sender) {
  return m_command->Execute(m_peer, m_parameters, sender);
}
