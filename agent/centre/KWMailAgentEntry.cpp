#include "agent/centre/KWMailAgentEntry.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstring>
#include <string>

#include "agent/centre/C_KWAppCenter.h"
#include "agent/centre/CrashHandler.h"
#include "agent/foundation/C_KWReportManager.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWProcessTools.h"
#include "agent/mail/C_KWMailAgentCore.h"
#include "agent/mail/RunCommandLineVerb.h"
#include "agent/mail/automation/AxCom.h"
#include "platform/Process.h"
#include "platform/Utf.h"

namespace {

constexpr uint8_t kMailAgentComponent = 11;
constexpr uint32_t kStartFlags = 7;  // crash handler, log files, command switch

void LogInfo(const QString& text) { KWLog(2, 1, 0, text); }

// The log is scrambled and may not exist yet: a person who started the
// program by hand learns from one line on standard error why it stopped.
int RefuseStart(const char* reason) {
  std::fprintf(stderr, "KWMailAgent: %s\n", reason);
  std::fflush(stderr);
  return -1;
}

// The refusal of a second instance names the one that runs (only the
// caller's own user's processes count), so that a person can wait for it or
// end it. A one-shot verb started by hand also says how: a one-shot verb's
// agent ends with its command, a resident one when its client stops it (or,
// once its client has gone, after the command it works on), or it is ended by
// its process id; a resident agent's client says that itself.
std::string AlreadyRunning(bool verb) {
  std::string pids, ids;
  const std::string own = plat::Process::OwnExecutableName();
  for (pid_t pid : plat::Process::FindByName(own))
    if (pid != static_cast<pid_t>(QCoreApplication::applicationPid())) {
      pids += (pids.empty() ? "" : ", ") + std::to_string(pid);
      ids += (ids.empty() ? "" : " ") + std::to_string(pid);
    }
  std::string line = pids.empty() ? "already running, not started"
                                  : "already running (" +
                                        std::string(pids.find(',') == std::string::npos ? "process " : "processes ") +
                                        pids + "), not started";
  if (!verb) return line;
  line += ": run the verb again once it ends (a one-shot verb's agent ends with its command, a resident one when "
          "its client stops it or goes)";
  if (!ids.empty()) line += ", or end it (kill " + ids + ")";
  return line;
}

int RunResident(QCoreApplication* app) {
  auto* core = new C_KWMailAgentCore(app);
  const int result = core->exec();
  LogInfo(QStringLiteral("End Core ... deleting ..."));
  delete core;
  LogInfo(QStringLiteral("Delete OK"));
  return result;
}

}  // namespace

int KWMailAgentEntry(int argc, char** argv) {
  // After a crash the process becomes the report run of its own crash.
  if (IsCrashReportRun(argc, argv)) return RunCrashReport(argc, argv);
  // Help needs no configuration, no other instance's leave and no log.
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    PrintVerbUsage();
    return 0;
  }
  // An empty PATH for the agent and everything it starts; the DLL search order
  // and the console window have no counterpart here.
  qputenv("PATH", QByteArray());

  if (!CheckSingleInstance(QStringLiteral("MailAgent"))) {
    const bool verb = argc >= 2 && QString::fromLocal8Bit(argv[1]).compare(QLatin1String("WAIT_FOR_COMMAND"),
                                                                             Qt::CaseInsensitive) != 0;
    return RefuseStart(AlreadyRunning(verb).c_str());
  }

  QCoreApplication app(argc, argv);
  BootstrapAppCenter(kMailAgentComponent, kStartFlags, QString());
  C_KWAppCenter* centre = TheAppCenter();
  // Without a centre there is no switch to register with and no log: the
  // bootstrap has shown why already (on standard error when no dialog can show).
  if (!centre) return -1;
  if (C_KWReportManager* reports = centre->GetReportManager()) reports->SetCrashReportInterval(5);

  // The caller's words as the log shows every name: their exact bytes, with
  // control and formatting characters escaped and bytes that are no UTF-8 as
  // escapes, never replaced.
  std::string invocation;
  for (int i = 0; i < argc; ++i) invocation += plat::Printable(argv[i]) + ' ';
  LogInfo(QStringLiteral("KWMAilAgent invocation: ") + QString::fromStdString(invocation));

  if (argc < 2) {
    LogInfo(QStringLiteral("KWMAilAgent : no arguments, exiting"));
    return RefuseStart("no arguments, exiting (give WAIT_FOR_COMMAND, or a one-shot verb with its arguments)");
  }
  if (ax::CoInitialize() < 0) {
    KWLogError(QStringLiteral("KWMailAgent.exe -> CoInitialize failed, quitting"));
    return RefuseStart("CoInitialize failed, quitting");
  }
  if (QString::fromLocal8Bit(argv[1]).compare(QLatin1String("WAIT_FOR_COMMAND"), Qt::CaseInsensitive) == 0)
    return RunResident(&app);
  return RunCommandLineVerb(argc, argv);
}
