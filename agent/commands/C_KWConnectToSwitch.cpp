#include "agent/commands/C_KWConnectToSwitch.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <vector>

#include "agent/commands/C_KWCommand.h"
#include "agent/commands/I_KWCommandSwitch.h"
#include "agent/commands/I_KWConnect.h"
#include "agent/foundation/KWCommandIDs.h"
#include "agent/commands/KWCommandServices.h"
#include "agent/foundation/KWLog.h"

namespace {
std::atomic<int> g_pauseAfterDrop{500};
std::atomic<int> g_pauseAfterFailure{5000};
// The retry loops running on this thread, innermost last.
thread_local std::vector<const C_KWConnectToSwitch*> t_loops;
}  // namespace

void C_KWConnectToSwitch::SetRetryDelays(int afterDrop, int afterFailure) {
  g_pauseAfterDrop = afterDrop;
  g_pauseAfterFailure = afterFailure;
}

void C_KWConnectToSwitch::Receive(const uint8_t* bytes, uint32_t length) {
  C_KWCommand message(bytes, length);
  I_KWCommandSwitch* commandSwitch = KWGetCommandSwitch();
  if (message.GetCommandID() == CMD_REGISTER_IDS) {
    KWLog(5, 1, 0, QStringLiteral("C_KWConnectToSwitch::Receive() Receive a regstering command"));
    std::vector<uint32_t> ids;
    uint32_t id = 0;
    for (uint32_t i = 0; message.GetULong32(i, id); ++i) ids.push_back(id);
    if (commandSwitch) commandSwitch->RegisterCommandIDs(ids, m_connect);
    if (m_connect->GetState() == KW_CONNECT_CONNECTED) m_connect->SetReady();
    return;
  }
  message.SetConnectID(KWIdentityOf(m_connect));
  if (commandSwitch) commandSwitch->Send(&message);
}

bool C_KWConnectToSwitch::InRetryLoop() const {
  return std::find(t_loops.begin(), t_loops.end(), this) != t_loops.end();
}

void C_KWConnectToSwitch::ConnectAgain(int pauseAfterFailure) {
  t_loops.push_back(this);
  for (;;) {
    m_failedAgain = false;
    m_connect->Connect();
    if (!m_failedAgain) break;
    m_connect->Disconnect();
    QThread::msleep(static_cast<unsigned long>(pauseAfterFailure));
  }
  t_loops.pop_back();
}

void C_KWConnectToSwitch::ConnectionEvent(int state) {
  if (I_KWCommandSwitch* commandSwitch = KWGetCommandSwitch()) {
    commandSwitch->ConnectionEvent(m_connect, state);
  }
  // The serving end sends its list before it answers the handshake: the
  // connecting end has the ids already but stays connected, not ready, until the
  // peer sends its next list, so nothing routed reaches a peer not yet set up.
  if (state == KW_CONNECT_DISCONNECTED) {
    KWLog(5, 1, 0, QStringLiteral("C_KWConnectToSwitch::ConnectionEvent() > Disconnected : reconnected"));
    m_connect->Disconnect();
    QThread::msleep(static_cast<unsigned long>(g_pauseAfterDrop.load()));
    ConnectAgain(g_pauseAfterFailure.load());
  } else if (state == KW_CONNECT_FAILED) {
    if (InRetryLoop()) {
      m_failedAgain = true;  // the running loop makes the next attempt
      return;
    }
    m_connect->Disconnect();
    QThread::msleep(static_cast<unsigned long>(g_pauseAfterFailure.load()));
    ConnectAgain(g_pauseAfterFailure.load());
  }
}
