#include "agent/commands/C_KWConnectPipeClientServer.h"

#include <algorithm>

#include "agent/commands/C_KWConnectPipe.h"

void C_KWConnectPipeClientServer::HandleMessage(const QByteArray& message) {
  QByteArray bytes = message;
  HandleMessageBytes(bytes.data(), static_cast<size_t>(bytes.size()));
}

void C_KWConnectPipeClientServer::HandleMessageBytes(char* bytes, size_t length) {
  const size_t header = std::min<size_t>(length, kHeaderSize);
  m_link->Receive(reinterpret_cast<uint8_t*>(bytes + header), static_cast<uint32_t>(length - header));
}

size_t C_KWConnectPipeClientServer::MessageLength(const char* bytes, size_t got) const {
  constexpr size_t kFixed = kHeaderSize + C_KWConnectPipe::kPacketHeaderSize;
  if (got < kFixed) return 0;
  uint32_t payload = 0;
  switch (C_KWConnectPipe::ReadControlPacket(reinterpret_cast<const uint8_t*>(bytes) + kHeaderSize,
                                             static_cast<uint32_t>(got - kHeaderSize), &payload)) {
    case 0:
      return kFixed + payload;
    case 1:
    case 2:
      return kFixed;
    default:
      return 0;  // not a packet: read until the writer closes, as any message
  }
}

void C_KWConnectPipeClientServer::PeerGone() { m_link->PeerGone(); }
