#pragma once
#include "agent/commands/C_KWPipeClientServer.h"

class C_KWConnectPipe;

// The listening object of a pipe link: hands the payload of every message to it.
class C_KWConnectPipeClientServer : public C_KWPipeClientServer {
  Q_OBJECT

 public:
  explicit C_KWConnectPipeClientServer(C_KWConnectPipe* link) : m_link(link) {}

 protected:
  void HandleMessage(const QByteArray& message) override;
  // The packet is read where it lies in the listening thread's buffer.
  void HandleMessageBytes(char* bytes, size_t length) override;
  // A link's message is one packet, whose header tells where it ends.
  size_t MessageLength(const char* bytes, size_t got) const override;
  void PeerGone() override;

 private:
  C_KWConnectPipe* m_link;  // owns this object
};
