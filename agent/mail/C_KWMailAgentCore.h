#pragma once
// The resident part of the mail agent: receives the mail commands of the
// backup client from the command switch, handles them one at a time on the
// main thread and answers each with a reply command; ends the agent on the
// stop command, when the link is lost or cannot be made, and after 500
// handled commands.
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QString>
#include <cstdint>

#include "platform/WindowsUser.h"
#include "agent/commands/C_KWConnectToSwitch.h"
#include "agent/foundation/I_KWCommandReceive.h"

class AxObject;
class C_KWCommand;
class C_KWConnectConfigPipe;
class C_KWConnectPipe;
class I_KWCommand;

// The Redemption class names' parts, read by the core at its start.
extern QString dllBaseName;
extern QString safeClassPrefix;
// Reads both from the customisation settings of the application centre.
void ReadRedemptionNames();


// The Qt event that carries one command to the main thread; it owns the command.
class C_KWCommandEvent : public QEvent {
 public:
  static constexpr QEvent::Type kType = static_cast<QEvent::Type>(1000);
  explicit C_KWCommandEvent(QEvent::Type type);
  ~C_KWCommandEvent() override;
  C_KWCommandEvent(const C_KWCommandEvent&) = delete;
  C_KWCommandEvent& operator=(const C_KWCommandEvent&) = delete;
  void SetCommand(C_KWCommand* command);
  C_KWCommand* command() const { return m_command; }

 private:
  C_KWCommand* m_command = nullptr;
};

// The link between the core's pipe and the command switch.
class C_KWMailAgentCTS : public C_KWConnectToSwitch {
 public:
  explicit C_KWMailAgentCTS(I_KWConnect* pipe);
  void ConnectionEvent(int state) override;
  ~C_KWMailAgentCTS() override = default;
};

class C_KWMailAgentCore : public I_KWCommandReceive, public QObject {
 public:
  explicit C_KWMailAgentCore(QCoreApplication* application);
  ~C_KWMailAgentCore() override;
  C_KWMailAgentCore(const C_KWMailAgentCore&) = delete;
  C_KWMailAgentCore& operator=(const C_KWMailAgentCore&) = delete;

  bool Receive(const I_KWCommand* command) override;
  bool event(QEvent* event) override;
  int exec();
  void OpenOutlook();
  void CloseOutlook();
  void Shutdown();

  // The process-wide counts (tests read them).
  static uint32_t HandledCommandCount();
  static uint32_t ConnectionFailureCount();

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  void Dispatch(const C_KWCommand& command);
  // 15222 and 15224: the message list or one message of a folder path.
  void MessageCommand(const C_KWCommand& command);
  // The object the folder paths of the message commands start from, with the
  // inbox it was fetched from (which owns it); null with the failure logged.
  AxObject* MessageFolderRoot(bool save, AxObject*& inbox);
  void SendReply(const C_KWCommand& request, bool hasResult, bool result);
  void Restart();
  void EndLoop();

  QCoreApplication* m_application;
  AxObject* m_outlookApplication = nullptr;
  AxObject* m_mapiNamespace = nullptr;
  C_KWConnectPipe* m_pipe = nullptr;
  C_KWMailAgentCTS* m_switchLink = nullptr;
  C_KWConnectConfigPipe* m_pipeConfig = nullptr;
  int m_timerId = 0;
  bool m_ending = false;
};

// Ends the Qt event loop of the process with 0, from any thread.
void KWEndMailAgentLoop();
