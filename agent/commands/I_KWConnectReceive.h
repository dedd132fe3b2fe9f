#pragma once
#include <cstdint>

// The consumer of a connection's traffic.
class I_KWConnectReceive {
 public:
  // One block from the peer; the bytes belong to the connection and are valid
  // only during the call.
  virtual void Receive(const uint8_t* bytes, uint32_t length) = 0;
  // The connection has just entered that state.
  virtual void ConnectionEvent(int state) = 0;
  virtual ~I_KWConnectReceive() = default;
};
