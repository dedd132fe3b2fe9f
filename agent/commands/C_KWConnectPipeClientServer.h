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
  void PeerGone() override;

 private:
  C_KWConnectPipe* m_link;  // owns this object
};
