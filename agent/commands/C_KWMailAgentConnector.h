#pragma once
#include <QMutex>
#include <QString>
#include <atomic>

#include "agent/foundation/I_KWCommandReceive.h"
#include "platform/Process.h"

class C_KWConnectPipe;
class C_KWConnectMailEvent;
class C_KWConnectConfigPipe;

// The launching side of the mail agent: chooses the agent build that matches the
// installed Outlook, starts it resident, holds the serving end of its pipe link
// joined to the command switch, and stops it with a stop command, ending the
// process when it does not go.
class C_KWMailAgentConnector : public I_KWCommandReceive {
 public:
  C_KWMailAgentConnector();
  ~C_KWMailAgentConnector() override;
  C_KWMailAgentConnector(const C_KWMailAgentConnector&) = delete;
  C_KWMailAgentConnector& operator=(const C_KWMailAgentConnector&) = delete;

  // CMD_MAILAGENT_CLOSING keeps the agent's closing flag; every message is let through.
  bool Receive(const I_KWCommand* message) override;

  // 7 while the agent is closing, else the link's state; 1 without a link.
  int GetState();
  bool Is64BitAgent() const { return m_is64; }
  // "KWMailAgent64.exe" or "KWMailAgent.exe"; chosen once, on the first call.
  QString GetAgentExecutable();
  bool IsAgentRunning();

  void LaunchMailAgent();
  void StopMailAgent();
  void KillMailAgent();

  // The name both ends derive their pipes from: "KWMAILAGENT", the client
  // name and the user name.
  static QString LinkName();
  // The stop command's wait: this many checks, this many ms apart (tests
  // shorten it).
  static void SetStopWait(int checks, int intervalMs);

 private:
  QString ProgramPath();

  C_KWConnectPipe* m_link = nullptr;
  C_KWConnectMailEvent* m_switchLink = nullptr;
  C_KWConnectConfigPipe* m_config = nullptr;
  std::atomic<bool> m_agentClosing{false};
  QMutex m_mutex;
  bool m_is64 = false;
  bool m_chosen = false;
  // The agent this connector started, so that its end is collected.
  plat::Process m_agent;
};
