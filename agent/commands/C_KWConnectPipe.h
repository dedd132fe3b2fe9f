#pragma once
#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

#include "agent/commands/I_KWConnect.h"

class C_KWConnectPipeClientServer;
class I_KWConnectReceive;

// A connection between two processes of one machine, made of two one-way named
// pipes: each end listens on its own pipe and writes into the other's. Every
// block travels in a 12-byte packet after the pipe header; control packets carry
// the connect and disconnect handshakes.
class C_KWConnectPipe : public I_KWConnect {
 public:
  enum { ROLE_SERVER = 0, ROLE_CLIENT = 1, ROLE_NONE = 2 };
  enum { PACKET_DATA = 1, PACKET_CONNECT = 2, PACKET_DISCONNECT = 3 };
  // ParsePacket results.
  enum { PARSE_DATA = 0, PARSE_CONNECT = 1, PARSE_DISCONNECT = 2, PARSE_INVALID = 3,
         PARSE_INCOMPLETE = 4 };
  static constexpr uint32_t kPacketMagic = 0xAA88BB77;
  static constexpr uint32_t kPacketHeaderSize = 12;

  C_KWConnectPipe();
  ~C_KWConnectPipe() override;

  bool Init(I_KWConnectConfig* config) override;
  bool Shut() override;
  bool Connect() override;
  bool Disconnect() override;
  void SetReady() override;
  bool Send(const uint8_t* bytes, uint32_t length) override;
  int GetState() override;

  // The payload of one message from the listening object: one packet.
  virtual void Receive(uint8_t* bytes, uint32_t length);
  // Stores the state and tells the receiver, on the calling thread.
  virtual void SetState(int state);

  // Reads one packet: a data packet's payload goes to the receiver. Bytes after
  // the packet are moved to the front of the buffer and counted in `remaining`.
  int ParsePacket(uint8_t* buffer, uint32_t length, uint32_t* remaining);

  static QByteArray BuildDataPacket(const uint8_t* bytes, uint32_t length);
  static QByteArray BuildControlPacket(bool disconnect);
  static int ReadControlPacket(const uint8_t* bytes, uint32_t size, uint32_t* length);

  // The process at the other end has ended (seen by the listening object).
  void PeerGone();

  QString GetOwnPipeName() const { return m_ownName; }
  QString GetPeerPipeName() const { return m_peerName; }

 private:
  // Writes a packet into the peer's pipe: the transport's result.
  int WriteToPeer(const QByteArray& packet);
  bool ListenerRunning() const;
  // Takes back one answer owed to a Disconnect; false when none is owed.
  bool TakeOwedAnswer();
  // Waits until the listening thread has ended (not from that thread itself).
  void WaitForListener();
  static constexpr int kListenerEndMs = 15000;

  std::atomic<int> m_role{ROLE_NONE};
  std::atomic<int> m_state{KW_CONNECT_CREATED};
  QString m_ownName;
  QString m_peerName;
  I_KWConnectReceive* m_receiver = nullptr;
  std::unique_ptr<C_KWConnectPipeClientServer> m_listener;
  std::atomic<bool> m_shut{false};
  // Disconnect packets this client wrote whose answer has not come yet. The
  // answer is known by this count, not by the state when it arrives: a connect
  // packet, a new attempt or a timer may change the state in between.
  std::atomic<int> m_answersOwed{0};
  // Set while a client's Disconnect waits for the answer to end the thread.
  std::atomic<bool> m_awaitingAnswer{false};
};
