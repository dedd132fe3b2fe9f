/*
 * Starts the mail agent process, keeps the pipe link to it and ends it again. The constructor
 * connects the serving end and enters it in the command switch, so the link is listening before an
 * agent exists. LaunchMailAgent connects the link again if it is idle and then starts the program;
 * StopMailAgent sends a command through the switch, polls for the process and kills it if it
 * stays. Both hold m_mutex, so a launch and a stop cannot overlap.
 */
#include "agent/commands/C_KWMailAgentConnector.h"

#include <QMutexLocker>
#include <QThread>
#include <string>
#include <vector>

#include "agent/commands/C_KWCommand.h"
#include "agent/commands/C_KWConnectConfigPipe.h"
#include "agent/commands/C_KWConnectMailEvent.h"
#include "agent/commands/C_KWConnectPipe.h"
#include "agent/commands/I_KWCommandSwitch.h"
#include "agent/commands/KWCommandServices.h"
#include "agent/foundation/I_KWAppCenter.h"
#include "agent/foundation/C_KWRegistry.h"
#include "agent/foundation/KWCommandIDs.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWProcessTools.h"
#include "platform/WindowsUser.h"

namespace {

const QString kAgent64 = QStringLiteral("KWMailAgent64.exe");
const QString kAgent32 = QStringLiteral("KWMailAgent.exe");

// With these defaults a stop waits at most 30 x 150 ms = 4.5 s before the process is killed.
std::atomic<int> g_stopChecks{30};
std::atomic<int> g_stopIntervalMs{150};

}  // namespace

void C_KWMailAgentConnector::SetStopWait(int checks, int intervalMs) {
  g_stopChecks = checks;
  g_stopIntervalMs = intervalMs;
}

QString C_KWMailAgentConnector::LinkName() {
  I_KWAppCenter* centre = GetAppCenter();
  QString client = centre ? centre->GetClientName() : QString();
  return QStringLiteral("KWMAILAGENT") + client + QString::fromStdString(plat::GetWindowsUserName());
}

C_KWMailAgentConnector::C_KWMailAgentConnector() {
  m_link = new C_KWConnectPipe();
  // The link comes first because the joining object needs its pointer, and the config in turn
  // needs the joining object; Init then closes the circle before Connect.
  m_switchLink = new C_KWConnectMailEvent(m_link);
  m_config =
      new C_KWConnectConfigPipe(m_switchLink, C_KWConnectConfigPipe::ROLE_SERVER, LinkName());
  m_link->Init(m_config);
  m_link->Connect();
  if (I_KWCommandSwitch* commandSwitch = KWGetCommandSwitch()) {
    commandSwitch->AddConnect(m_link);
    commandSwitch->AddReceiver(this, 2);
    commandSwitch->RegisterCommandID(CMD_MAILAGENT_CLOSING, static_cast<I_KWCommandReceive*>(this));
  }
  // Called for its side effect: it settles m_is64, so Is64BitAgent() has its answer from
  // construction on.
  GetAgentExecutable();
}

C_KWMailAgentConnector::~C_KWMailAgentConnector() {
  StopMailAgent();
  // The link reports its last states while it shuts: they must no longer reach
  // the switch, which would otherwise adopt the link again just before it goes.
  // A report already under way on the listening thread may still get through:
  // the link is forgotten once Shut has ended that thread.
  m_switchLink->Detach();
  m_link->Shut();
  if (I_KWCommandSwitch* commandSwitch = KWGetCommandSwitch()) {
    commandSwitch->RemoveReceiver(this);
    commandSwitch->RemoveConnect(m_link);
  }
  // Freed only after RemoveConnect, so the switch holds no pointer to a deleted link.
  delete m_config;
  delete m_link;
  delete m_switchLink;
}

bool C_KWMailAgentConnector::Receive(const I_KWCommand* message) {
  if (!message) return false;
  if (message->GetCommandID() == CMD_MAILAGENT_CLOSING) {
    bool closing = false;
    // A message without a readable flag leaves the previous value standing.
    if (message->GetBool(0, closing)) m_agentClosing = closing;
  }
  return true;
}

int C_KWMailAgentConnector::GetState() {
  if (m_agentClosing.load()) return KW_CONNECT_DISCONNECTING;
  return m_link ? m_link->GetState() : KW_CONNECT_DISCONNECTED;
}

QString C_KWMailAgentConnector::GetAgentExecutable() {
  if (m_chosen) return m_is64 ? kAgent64 : kAgent32;
  // Set before the scan, so a later call returns the same answer without reading the registry.
  // Versions 14 to 19 are tried in turn, 16 giving the key "Office\16.0\Outlook"; the first with
  // "x64" decides, and no match at all means the 32-bit program.
  m_chosen = true;
  Registre registry;
  for (int version = 14; version <= 19; ++version) {
    plat::RegKey key;
    QString path = QStringLiteral("SOFTWARE\\Microsoft\\Office\\%1.0\\Outlook").arg(version);
    if (!registry.Open(plat::RegRoot::LocalMachine, path, key)) continue;
    bool found = false;
    QString bitness = registry.QueryString(key, QStringLiteral("Bitness"), found);
    registry.Close(key);
    if (bitness == QLatin1String("x64")) {
      m_is64 = true;
      return kAgent64;
    }
  }
  return kAgent32;
}

bool C_KWMailAgentConnector::IsAgentRunning() { return IsProcessRunning(GetAgentExecutable()); }

QString C_KWMailAgentConnector::ProgramPath() {
  I_KWAppCenter* centre = GetAppCenter();
  QString folder = centre ? centre->GetInstallDir() : QString();
  // A Windows program "x.exe" is the file "x" here.
  QString file = GetAgentExecutable();
  // Drops the four characters of ".exe": "KWMailAgent64.exe" becomes "KWMailAgent64".
  file.chop(4);
  return folder + file;
}

void C_KWMailAgentConnector::LaunchMailAgent() {
  QMutexLocker lock(&m_mutex);
  if (m_agentClosing.load() || !m_link) return;
  int state = m_link->GetState();
  if (state != KW_CONNECT_CONNECTING && state != KW_CONNECT_CONNECTED && state != KW_CONNECT_READY)
    m_link->Connect();
  // Looked up by program name, so an agent that this object did not start also counts and prevents
  // a second one.
  if (IsAgentRunning()) return;
  KWLog(2, 1, 0, QStringLiteral("C_KWMailAgentConnector::LaunchMailAgent() > Launching KWMailAgent.exe"));
  // An agent that ended earlier is collected before the next one starts.
  if (m_agent.IsValid()) m_agent.Wait(0);
  // Started from an argument list: no shell ever reads the folder or the name.
  plat::StartOptions options;
  I_KWAppCenter* centre = GetAppCenter();
  options.workDir = centre ? centre->GetInstallDir().toStdString() : std::string();
  std::vector<std::string> argv = {ProgramPath().toStdString(), "WAIT_FOR_COMMAND"};
  std::string error;
  plat::Result result = plat::Process::Start(argv, options, m_agent, &error);
  if (result == plat::kSuccess) {
    KWLog(2, 1, 0, QStringLiteral("C_KWMailAgentConnector::LaunchMailAgent() > OK"));
  } else {
    KWLogError(QStringLiteral("C_KWMailAgentConnector::LaunchMailAgent() couldn't instanciate "
                              "KWMailAgent.exe, ShellExecute returned error code ") +
               QString::number(result));
  }
}

void C_KWMailAgentConnector::StopMailAgent() {
  QMutexLocker lock(&m_mutex);
  if (I_KWCommandSwitch* commandSwitch = KWGetCommandSwitch()) {
    C_KWCommand stop(CMD_STOP_MAILAGENT);
    commandSwitch->Send(&stop);
  }
  const int checks = g_stopChecks.load();
  for (int i = 0; i < checks; ++i) {
    // Checked before each pause, so an agent that has already gone costs no wait.
    if (!IsAgentRunning()) break;
    QThread::msleep(static_cast<unsigned long>(g_stopIntervalMs.load()));
  }
  if (IsAgentRunning()) KillMailAgent();
  // If the end cannot be collected yet, m_agent stays valid and the next launch tries once more.
  if (m_agent.IsValid() && m_agent.Wait(0) == plat::kSuccess) m_agent.Close();
}

void C_KWMailAgentConnector::KillMailAgent() {
  // Takes no lock itself: StopMailAgent calls it with m_mutex held, and a QMutex locked twice by
  // one thread would deadlock.
  ProcessTools tools;
  if (tools.Kill(GetAgentExecutable(), false)) {
    KWLog(2, 1, 0, QStringLiteral("C_KWMailAgentConnector::KillMailAgent() > OK"));
  } else {
    KWLogError(
        QStringLiteral("C_KWMailAgentConnector::KillMailAgent() couldn't kill KWMailAgent.exe"));
  }
}
