#include "agent/commands/C_KWConnectPipe.h"

#include <QDeadlineTimer>
#include <QThread>

#include <cstring>

#include "agent/commands/C_KWConnectConfigPipe.h"
#include "agent/commands/C_KWConnectPipeClientServer.h"
#include "agent/commands/I_KWConnectReceive.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/VersionTag.h"

namespace {

void LogInfo(const QString& text) { KWLog(2, 1, 0, text); }

void PutBigEndian(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

uint32_t GetBigEndian(const uint8_t* in) {
  return (uint32_t(in[0]) << 24) | (uint32_t(in[1]) << 16) | (uint32_t(in[2]) << 8) | in[3];
}


// A packet's header followed by room for `length` payload bytes.
QByteArray PacketHeader(uint8_t code, uint32_t length) {
  QByteArray packet(C_KWConnectPipe::kPacketHeaderSize + static_cast<qsizetype>(length),
                    Qt::Uninitialized);
  auto* p = reinterpret_cast<uint8_t*>(packet.data());
  PutBigEndian(p, C_KWConnectPipe::kPacketMagic);
  PutBigEndian(p + 4, VersionTag(1, code).ToInt());  // bytes: code, 1, W, K
  PutBigEndian(p + 8, length);
  return packet;
}

// The largest block one pipe message can carry after the pipe and packet headers.
constexpr uint32_t kMaxBlock = C_KWPipeClientServer::kMaxMessageSize -
                               C_KWPipeClientServer::kHeaderSize -
                               C_KWConnectPipe::kPacketHeaderSize;

}  // namespace

C_KWConnectPipe::C_KWConnectPipe() = default;

C_KWConnectPipe::~C_KWConnectPipe() {
  if (!m_listener) return;
  // The owner stops the thread first; one that was left running is stopped here
  // rather than waited for forever, even one that does not listen yet: it finds
  // the stop flag before it waits for a writer.
  if (m_listener->isRunning()) m_listener->Stop(false);
  WaitForListener();
}

void C_KWConnectPipe::WaitForListener() {
  if (QThread::currentThread() == m_listener.get()) return;
  // Stop ends the thread's waits at once and its writes give up after the read
  // deadline, so it ends within seconds. One that does not is reported; it is
  // still waited for, since it uses this link.
  if (!m_listener->wait(QDeadlineTimer(kListenerEndMs))) {
    KWLogError(QStringLiteral("C_KWConnectPipe > listening thread still running on ") + m_ownName);
    m_listener->wait();
  }
}

bool C_KWConnectPipe::Init(I_KWConnectConfig* config) {
  if (!config) {
    KWLogError(QStringLiteral("C_KWConnectPipe::Init() config is NULL"));
    return false;
  }
  if (config->GetType() != KW_CONNECT_TYPE_PIPE) {
    KWLogError(QStringLiteral("C_KWConnectPipe::Init() config is not PIPE"));
    return false;
  }
  auto* pipeConfig = static_cast<C_KWConnectConfigPipe*>(config);
  m_role = pipeConfig->GetRole();
  m_receiver = pipeConfig->GetReceiver();
  bool client = m_role == ROLE_CLIENT;
  m_ownName = pipeConfig->GetName() + (client ? "C" : "S");
  m_peerName = pipeConfig->GetName() + (client ? "S" : "C");
  m_listener = std::make_unique<C_KWConnectPipeClientServer>(this);
  m_listener->SetPipeName(m_ownName);
  m_state = KW_CONNECT_INITIALISED;
  return true;
}

bool C_KWConnectPipe::ListenerRunning() const { return m_listener && m_listener->isRunning(); }

bool C_KWConnectPipe::Connect() {
  LogInfo(QStringLiteral("C_KWConnectPipe::Connect() try to connect on pipe ") + m_peerName +
          QStringLiteral(" current status is ") + QString::number(m_state.load()));
  if (!m_listener || m_shut.load()) return false;
  if (m_state.load() == KW_CONNECT_CONNECTING) return true;
  SetState(KW_CONNECT_CONNECTING);
  // A listening object whose thread has ended (a client's completed Disconnect)
  // cannot listen again: a fresh one lets the link connect again.
  int listenerState = m_listener->GetState();
  if (!m_listener->isRunning() && (listenerState == C_KWPipeClientServer::PCS_FINISHED ||
                                   listenerState == C_KWPipeClientServer::PCS_FAILED)) {
    m_listener = std::make_unique<C_KWConnectPipeClientServer>(this);
    m_listener->SetPipeName(m_ownName);
  }
  if (!m_listener->isRunning()) m_listener->start(QThread::InheritPriority);
  if (m_role.load() != ROLE_CLIENT) return true;

  if (!m_listener->IsListening()) {
    int sleeps = 0;
    for (; sleeps < 50 && !m_listener->IsListening(); ++sleeps) {
      int state = m_state.load();
      if (state == KW_CONNECT_DISCONNECTED || state == KW_CONNECT_DISCONNECTING) return false;
      QThread::msleep(100);
    }
    if (sleeps == 50) KWLogError(QStringLiteral("C_KWConnectPipe::Connect() receiver thread not ready"));
  }
  LogInfo(QStringLiteral("C_KWConnectPipe::Connect() client send a connect packet"));
  int result = WriteToPeer(BuildControlPacket(false));
  if (result >= 0) return true;
  KWLogError(QStringLiteral("C_KWConnectPipe::Connect() client cannot send connect packet with code ") +
             QString::number(result) + QStringLiteral(" - retry"));
  QThread::msleep(200);
  result = WriteToPeer(BuildControlPacket(false));
  if (result >= 0) return true;
  KWLogError(QStringLiteral("C_KWConnectPipe::Connect() client cannot connect - error code : ") +
             QString::number(result));
  SetState(KW_CONNECT_FAILED);
  return false;
}

bool C_KWConnectPipe::Disconnect() {
  SetState(KW_CONNECT_DISCONNECTING);
  if (m_role.load() == ROLE_CLIENT && m_listener) {
    // The server's answer stops our listening thread; with no packet delivered,
    // no answer can come, so there is nothing to wait for. The answer is owed
    // before the write: it may arrive before the write returns.
    ++m_answersOwed;
    m_awaitingAnswer = true;
    if (WriteToPeer(BuildControlPacket(true)) >= 0) {
      for (int i = 0; i < 50 && m_listener->isRunning(); ++i) QThread::msleep(100);
    } else {
      TakeOwedAnswer();
    }
    m_awaitingAnswer = false;
  }
  m_state = KW_CONNECT_DISCONNECTED;
  return true;
}

bool C_KWConnectPipe::Shut() {
  Disconnect();
  m_shut = true;
  if (m_listener && m_listener->isRunning()) {
    m_listener->Stop(false);
    // Once Shut returns no state change comes from the listening thread any
    // more: the owner may forget the link everywhere and delete it.
    WaitForListener();
  }
  return true;
}

void C_KWConnectPipe::SetReady() { SetState(KW_CONNECT_READY); }

int C_KWConnectPipe::GetState() { return m_state.load(); }

void C_KWConnectPipe::SetState(int state) {
  m_state = state;
  if (m_receiver) m_receiver->ConnectionEvent(state);
}

bool C_KWConnectPipe::Send(const uint8_t* bytes, uint32_t length) {
  auto up = [this] {
    int state = m_state.load();
    return state == KW_CONNECT_READY || state == KW_CONNECT_CONNECTED;
  };
  for (int i = 0; i < 20 && !up(); ++i) QThread::msleep(100);
  if (!up()) return false;
  // A block that does not fit into one pipe message would arrive cut: refused.
  if (length > kMaxBlock) {
    KWLogError(QStringLiteral("C_KWConnectPipe::Send() block too large for one pipe message : ") +
               QString::number(length));
    return false;
  }
  QByteArray packet = length == 0 ? QByteArray() : BuildDataPacket(bytes, length);
  return WriteToPeer(packet) >= 0;
}

int C_KWConnectPipe::WriteToPeer(const QByteArray& packet) {
  if (!m_listener) return -4;
  return m_listener->Request(m_peerName, packet);
}

void C_KWConnectPipe::Receive(uint8_t* bytes, uint32_t length) {
  uint32_t remaining = 0;
  int r = ParsePacket(bytes, length, &remaining);
  bool server = m_role.load() != ROLE_CLIENT;
  if (r == PARSE_CONNECT) {
    // The peer's end is noticed even when it dies without a word.
    if (m_listener) m_listener->WatchCurrentWriter();
    SetState(KW_CONNECT_CONNECTED);
    if (!server) return;
    LogInfo(QStringLiteral("C_KWConnectPipe::Receive() > server receive connect packet"));
    if (WriteToPeer(BuildControlPacket(false)) >= 0) return;
    KWLogError(QStringLiteral("C_KWConnectPipe::Receive() server cannot send connect packet - retry"));
    QThread::msleep(200);
    if (WriteToPeer(BuildControlPacket(false)) >= 0) return;
    KWLogError(QStringLiteral("C_KWConnectPipe::Receive() server cannot connect !"));
    SetState(KW_CONNECT_FAILED);
  } else if (r == PARSE_DISCONNECT) {
    if (server) {
      LogInfo(QStringLiteral("C_KWConnectPipe::Receive() > server receive disconnect packet"));
      WriteToPeer(BuildControlPacket(true));
      SetState(KW_CONNECT_DISCONNECTED);
    } else {
      LogInfo(QStringLiteral("C_KWConnectPipe::Receive() > client receive disconnect packet"));
      if (TakeOwedAnswer()) {
        // The answer to our own Disconnect. It ends the thread only while that
        // Disconnect still waits: one that gave up has left the thread to the
        // next connection.
        if (m_awaitingAnswer.load() && m_listener) m_listener->Stop(false);
        return;
      }
      // The peer closed the link, which is reported, or the owner would wait on
      // a link that can no longer hear.
      if (m_listener) m_listener->Stop(false);
      SetState(KW_CONNECT_DISCONNECTED);
    }
  }
}

bool C_KWConnectPipe::TakeOwedAnswer() {
  // Never below zero: the peer's end clears the count at any time, also while
  // a Disconnect whose packet could not be written is about to give its
  // answer back. One less than none would make the answer to the next
  // Disconnect look like the peer closing the link.
  int owed = m_answersOwed.load();
  while (owed > 0 && !m_answersOwed.compare_exchange_weak(owed, owed - 1)) {
  }
  return owed > 0;
}

void C_KWConnectPipe::PeerGone() {
  // A peer that has ended answers nothing more.
  m_answersOwed = 0;
  int state = m_state.load();
  if (state != KW_CONNECT_READY && state != KW_CONNECT_CONNECTED) return;
  LogInfo(QStringLiteral("C_KWConnectPipe::PeerGone() > peer process ended"));
  SetState(KW_CONNECT_DISCONNECTED);
}

int C_KWConnectPipe::ParsePacket(uint8_t* buffer, uint32_t length, uint32_t* remaining) {
  *remaining = 0;
  if (length < kPacketHeaderSize) {
    *remaining = length;
    return PARSE_INCOMPLETE;
  }
  int result;
  VersionTag tag = VersionTag::FromInt(GetBigEndian(buffer + 4));
  uint8_t kind = tag.GetKind();
  uint8_t code = tag.GetVersion();
  if (GetBigEndian(buffer) != kPacketMagic || kind != 1) {
    result = PARSE_INVALID;
  } else if (code == PACKET_CONNECT) {
    result = PARSE_CONNECT;
  } else if (code == PACKET_DISCONNECT) {
    result = PARSE_DISCONNECT;
  } else if (code == PACKET_DATA) {
    // The length comes from the wire: checked in 64 bits against what arrived.
    uint64_t payload = GetBigEndian(buffer + 8);
    if (payload + kPacketHeaderSize > length) {
      *remaining = length;
      return PARSE_INCOMPLETE;
    }
    if (payload > 0 && m_receiver) {
      QByteArray copy(reinterpret_cast<const char*>(buffer + kPacketHeaderSize),
                      static_cast<qsizetype>(payload));
      m_receiver->Receive(reinterpret_cast<const uint8_t*>(copy.constData()),
                          static_cast<uint32_t>(payload));
    }
    uint64_t used = payload + kPacketHeaderSize;
    if (used < length) {
      std::memmove(buffer, buffer + used, length - used);
      *remaining = static_cast<uint32_t>(length - used);
    }
    return PARSE_DATA;
  } else {
    result = PARSE_INVALID;
  }
  if (length > kPacketHeaderSize) {
    std::memmove(buffer, buffer + kPacketHeaderSize, length - kPacketHeaderSize);
    *remaining = length - kPacketHeaderSize;
  }
  return result;
}

QByteArray C_KWConnectPipe::BuildDataPacket(const uint8_t* bytes, uint32_t length) {
  if (length == 0) return {};
  QByteArray packet = PacketHeader(PACKET_DATA, length);
  std::memcpy(packet.data() + kPacketHeaderSize, bytes, length);
  return packet;
}

QByteArray C_KWConnectPipe::BuildControlPacket(bool disconnect) {
  return PacketHeader(disconnect ? PACKET_DISCONNECT : PACKET_CONNECT, 0);
}

int C_KWConnectPipe::ReadControlPacket(const uint8_t* bytes, uint32_t size, uint32_t* length) {
  if (size < kPacketHeaderSize) return 3;
  VersionTag tag = VersionTag::FromInt(GetBigEndian(bytes + 4));
  if (GetBigEndian(bytes) != kPacketMagic || tag.GetKind() != 1) return 3;
  switch (tag.GetVersion()) {
    case PACKET_CONNECT:
      return 1;
    case PACKET_DISCONNECT:
      return 2;
    case PACKET_DATA:
      *length = GetBigEndian(bytes + 8);
      return 0;
    default:
      return 3;
  }
}
