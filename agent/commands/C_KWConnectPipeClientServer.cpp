/*
 * Cuts the pipe framing off each incoming message and passes the payload, or the peer's end, to
 * the link.
 */
#include "agent/commands/C_KWConnectPipeClientServer.h"

#include "agent/commands/C_KWConnectPipe.h"

void C_KWConnectPipeClientServer::HandleMessage(const QByteArray& message) {
  QByteArray payload = GetPayload(message);
  m_link->Receive(reinterpret_cast<uint8_t*>(payload.data()), static_cast<uint32_t>(payload.size()));
}

void C_KWConnectPipeClientServer::PeerGone() { m_link->PeerGone(); }
