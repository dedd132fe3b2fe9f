/*
 * Passes each state change of the link to the switch first, then reacts to it: ready or
 * disconnected posts a local not-closing message, failed pauses and connects again. Once detached,
 * a new event is dropped on entry and does not even reach the switch. The retry delay is one value
 * shared by all links in the process.
 */
#include "agent/commands/C_KWConnectMailEvent.h"

#include <QThread>
#include <atomic>

#include "agent/commands/C_KWCommand.h"
#include "agent/commands/I_KWCommandSwitch.h"
#include "agent/commands/I_KWConnect.h"
#include "agent/commands/KWCommandServices.h"
#include "agent/foundation/KWCommandIDs.h"
#include "agent/foundation/KWLog.h"

namespace {

std::atomic<int> g_retryDelay{1000};


// The agent is not closing: the connector may launch one again.
void PostNotClosing(I_KWCommandSwitch* commandSwitch) {
  if (!commandSwitch) return;
  C_KWCommand message(CMD_MAILAGENT_CLOSING);
  message.AddBool(false);
  commandSwitch->Send(&message);
}

}  // namespace

void C_KWConnectMailEvent::SetRetryDelay(int ms) { g_retryDelay = ms; }

void C_KWConnectMailEvent::ConnectionEvent(int state) {
  if (m_detached.load()) return;
  I_KWCommandSwitch* commandSwitch = KWGetCommandSwitch();
  if (commandSwitch) commandSwitch->ConnectionEvent(m_connect, state);
  switch (state) {
    case KW_CONNECT_READY:
      KWLog(2, 1, 0, QStringLiteral("C_KWConnectMailEvent::ConnectionEvent() > Connected"));
      PostNotClosing(commandSwitch);
      break;
    case KW_CONNECT_DISCONNECTED:
      KWLog(5, 1, 0, QStringLiteral("C_KWConnectMailEvent::ConnectionEvent() > Disconnected : reconnected"));
      PostNotClosing(commandSwitch);
      break;
    case KW_CONNECT_FAILED:
      KWLogError(QStringLiteral(
          "C_KWConnectMailEvent::ConnectionEvent() > ConnectionFailed : reconnected"));
      // The pause runs on the calling thread, so whoever reported the failure is held for it, 1000
      // ms by default.
      QThread::msleep(static_cast<unsigned long>(g_retryDelay.load()));
      // The serving end's Connect only listens again and never fails, so this
      // cannot nest.
      m_connect->Connect();
      break;
    // Other states, such as connecting, are only passed to the switch.
    default:
      break;
  }
}
