#pragma once
#include <cstdint>

class I_KWConnectConfig;

// Connection states shared by every connection, the command switch and every
// connection receiver.
enum KWConnectState : int {
  KW_CONNECT_READY = 0,  // connected, and the peer's id list has arrived
  KW_CONNECT_DISCONNECTED = 1,
  KW_CONNECT_CONNECTED = 2,  // handshake done, id lists not yet exchanged
  KW_CONNECT_FAILED = 3,
  KW_CONNECT_CONNECTING = 4,
  KW_CONNECT_INITIALISED = 5,
  KW_CONNECT_CREATED = 6,
  KW_CONNECT_DISCONNECTING = 7,
};

// A link to another process. Its address, taken as a 64-bit value, is its
// identity in the connect id of the messages that arrive on it.
class I_KWConnect {
 public:
  virtual bool Init(I_KWConnectConfig* config) = 0;
  virtual bool Shut() = 0;
  virtual bool Connect() = 0;
  virtual bool Disconnect() = 0;
  virtual void SetReady() = 0;
  // One block to the peer; true when it was handed to the peer.
  virtual bool Send(const uint8_t* bytes, uint32_t length) = 0;
  virtual int GetState() = 0;
  virtual ~I_KWConnect() = default;
};

inline uint64_t KWIdentityOf(const I_KWConnect* connect) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(connect));
}
