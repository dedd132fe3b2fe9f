// A stand-in for the backup client: starts an agent program in resident mode,
// links to it over its named pipe in the server role, asks it for the Outlook
// folder tree and the top-level folder names, tests a folder path, prints the
// answers and stops the agent.
// Usage: kw_mail_client AGENT_PROGRAM CLIENT_NAME OUT_DIR
// Each answer is taken for the question it names (the command's id and the
// sender id the question went out with), never for another. An agent that
// cannot be started, ends early or does not answer on its pipe or a question
// in time is said in one line on standard error, with what held the list it
// was to write when another process holds it; the agent is ended and the exit
// code is 1. An agent that answers that it could not write the folder tree or
// the names gets a line each on standard error, with why (as the agent's own
// rule for a caller's output, and its list's writers for the names beside a
// list, see the path from here; with what clears a name in the way) and where
// its log is; the exit code is then 3.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "agent/commands/C_KWCommand.h"
#include "agent/commands/C_KWCommandSwitch.h"
#include "agent/commands/C_KWConnectConfigPipe.h"
#include "agent/commands/C_KWConnectPipe.h"
#include "agent/commands/C_KWConnectToSwitch.h"
#include "agent/commands/KWCommandServices.h"
#include "agent/foundation/KWList.h"
#include "agent/foundation/KWSpecialFolders.h"
#include "agent/foundation/VersionTag.h"
#include "agent/mail/C_KWMailAgentCore.h"
#include "agent/mail/CallerFiles.h"
#include "agent/mail/OutputCheck.h"
#include "agent/records/StringFile.h"
#include "test/agent/CommandInbox.h"
#include "platform/Process.h"
#include "platform/Utf.h"
#include "platform/WriterLock.h"

namespace {

// How long the agent has to answer on its pipe: 30 s, or the
// KW_MAIL_CLIENT_ANSWER_WAIT seconds. The agent retries its link every 5 s;
// the tests, whose agent never answers, shorten the wait.
int LinkWaitSeconds() {
  bool ok = false;
  const int seconds = qEnvironmentVariableIntValue("KW_MAIL_CLIENT_ANSWER_WAIT", &ok);
  return ok && seconds > 0 ? seconds : 30;
}

// How long the agent has to answer a question: one that writes a list may
// wait as long as another process of this user holds that list (the agent's
// list writers wait about 102 s), and the agent does its work after that: 30 s
// more. KW_MAIL_CLIENT_QUESTION_WAIT seconds when set: the tests, whose agents
// answer late or never, shorten it.
int QuestionWaitSeconds() {
  bool ok = false;
  const int seconds = qEnvironmentVariableIntValue("KW_MAIL_CLIENT_QUESTION_WAIT", &ok);
  return ok && seconds > 0 ? seconds : (StringFile::WaitBound() + 999) / 1000 + 30;
}

// The names in the line are the caller's: their control characters are
// shown escaped, so they can neither split the line nor drive the terminal.
void Fail(const QString& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "kw_mail_client: %s\n",
               plat::Printable(text.toLocal8Bit().toStdString()).c_str());
}

// How the agent ended, for a message.
QString HowItEnded(const QProcess& agent) {
  if (agent.exitStatus() == QProcess::CrashExit) return QStringLiteral("killed by a signal");
  return QStringLiteral("exit code %1").arg(static_cast<int8_t>(agent.exitCode()));
}

// The agent's log, where it says why a command failed: the mail agent of the
// client CLIENT_NAME keeps it in its data folder, which it finds from the
// environment this client passes on to it. It is scrambled.
QString AgentLog(const QString& client) {
  return UserDataRoot() + client + QStringLiteral("/MailAgent/Log/KWMailAgent.log");
}

// Why the agent could not write `path`, as its own rule for a caller's output
// sees it from here, and for a list the names beside it (its lock file, its
// index, where they stand: for a name that is a link, beside the file it
// leads to) as the list's writers judge them: this client runs as the agent's
// user, so the walk and the look are the agent's. Empty when nothing in the
// way is seen.
QString WhyNotWritten(const QString& path, bool list) {
  const mailverbs::CallerOutput output(QFile::encodeName(path), list);
  if (output.Refused()) return output.RefusedWhy();
  return mailverbs::WhyNotWritten(output.WorkPath(), path, list, output.FolderFound());
}

// Ends the agent this client started: asked first, then killed; each wait is
// bounded, and the process is reaped before the client leaves.
void EndAgent(QProcess& agent) {
  if (agent.state() == QProcess::NotRunning) return;
  agent.terminate();
  if (agent.waitForFinished(5000)) return;
  agent.kill();
  agent.waitForFinished(5000);
}

// What holds the list `path` while the agent waits for it, for a line:
// "OUT/x.lst is held by another process of this user or root: the agent
// waits its turn at its lock OUT/x.lst.lck", with `held` set; or that its
// lock file could not be looked at. Empty when no writer waits for it: a
// list that is not open has no lock file. Who holds it is not asked of the
// system's table of locks, which any user can make long. The lock stands
// beside the file the list is: for a name that is a link the agent's rule
// follows, the file it leads to.
QString HeldBy(const QString& path, bool& held) {
  held = false;
  const mailverbs::CallerOutput output(QFile::encodeName(path), false);
  const std::string files = QFile::encodeName(mailverbs::ListFilesAt(output.WorkPath(), path)).toStdString();
  const QString lock = QFile::decodeName(QByteArray::fromStdString(plat::WriterLock::LockPath(files)));
  bool waits = false;
  const plat::Result looked = plat::WriterLock::WriterWaits(files, waits);
  if (looked != plat::kSuccess)
    return QStringLiteral("whether another process holds %1 is not known: its lock %2 could not be looked at (%3)")
        .arg(path, lock, QString::fromStdString(plat::ResultText(looked)));
  if (!waits) return {};
  held = true;
  return QStringLiteral("%1 is held by another process of this user or root: the agent waits its turn at its lock %2")
      .arg(path, lock);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  const char* usage = "usage: kw_mail_client AGENT_PROGRAM CLIENT_NAME OUT_DIR\n";
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(usage, stdout);
    std::fputs("Starts the agent with WAIT_FOR_COMMAND, links over its pipe, writes the Outlook folder tree and the\n"
               "top-level folder names into OUT_DIR, tests two folder paths and stops the agent.\n"
               "Exit codes:\n"
               "  0  the tree and the names were written and the agent ended well\n"
               "  1  the agent could not be started, did not answer or did not end well, or the tree\n"
               "     it wrote could not be read\n"
               "  2  wrong arguments\n"
               "  3  the agent answered that it could not write the tree or the names: why, and where\n"
               "     the agent's log is, are said on standard error\n",
               stdout);
    return 0;
  }
  if (argc != 4) {
    std::fputs(usage, stderr);
    return 2;
  }
  QCoreApplication app(argc, argv);
  const QString out = QString::fromLocal8Bit(argv[3]) + "/";
  VersionTag::SetDefault(11, 0);
  C_KWCommandSwitch commands;
  KWSetCommandSwitch(&commands);
  CommandInbox inbox;
  commands.AddReceiver(&inbox, 2);
  for (uint32_t id : {15002u, 15201u, 15203u, 15221u}) commands.RegisterCommandID(id, &inbox);
  C_KWConnectPipe pipe;
  C_KWConnectToSwitch link(&pipe);
  const QString pipeName = "KWMAILAGENT" + QString::fromLocal8Bit(argv[2]) +
                           QString::fromStdString(plat::GetWindowsUserName());
  C_KWConnectConfigPipe config(&link, C_KWConnectConfigPipe::ROLE_SERVER, pipeName);
  pipe.Init(&config);
  commands.AddConnect(&pipe);
  pipe.Connect();

  auto unlink = [&] {
    commands.RemoveReceiver(&inbox);
    commands.RemoveConnect(&pipe);
    pipe.Shut();
    KWSetCommandSwitch(nullptr);
  };

  QProcess agent;
  agent.setProcessChannelMode(QProcess::ForwardedChannels);
  agent.start(QString::fromLocal8Bit(argv[1]), {"WAIT_FOR_COMMAND"});
  if (!agent.waitForStarted(5000)) {
    Fail(QStringLiteral("cannot start the agent %1: %2")
             .arg(QString::fromLocal8Bit(argv[1]), agent.errorString()));
    EndAgent(agent);
    unlink();
    return 1;
  }

  auto send = [&](uint32_t id, uint64_t sender, const QStringList& texts) {
    C_KWCommand message(id);
    message.SetSenderID(sender);
    for (const QString& t : texts) message.AddString(t);
    commands.Send(&message);
  };
  int rc = 0;
  enum class Answer { kNone, kFalse, kTrue };
  // The answer to the question `id` sent as `sender`, taken only when both
  // match: an answer that comes late, to a question this client gave up on,
  // is never taken for another's. A question that writes the list `list`
  // may wait while another process holds that list: what holds it is said
  // once while the client waits, and again if it gives up. An agent that
  // ends or does not answer in time ends the client: the agent is ended.
  const int answerSeconds = QuestionWaitSeconds();
  auto answer = [&](uint32_t id, uint64_t sender, const char* what, const QString& list = {}) {
    const QDeadlineTimer answerDeadline(std::chrono::seconds{answerSeconds});
    // Looked at once a second from the first second on: an agent that is
    // slow to come to the list is still seen waiting for it.
    QDeadlineTimer noticeAfter(1s);
    bool noticed = false;
    std::unique_ptr<C_KWCommand> reply;
    bool gone = false;
    while (!reply && !gone && !answerDeadline.hasExpired()) {
      auto next = inbox.Next(100ms);
      if (next && next->GetCommandID() == id + 1 && next->GetSenderID() == sender) {
        reply = std::move(next);
        break;
      }
      if (next) continue;  // another question's, or no answer at all: passed over
      gone = agent.waitForFinished(0) || agent.state() == QProcess::NotRunning;
      if (!noticed && !list.isEmpty() && noticeAfter.hasExpired()) {
        bool held = false;
        const QString holders = HeldBy(list, held);
        noticed = held || !holders.isEmpty();
        noticeAfter.setRemainingTime(1s);
        if (held)
          Fail(QStringLiteral("the agent waits for %1: %2 (it waits up to %3 s for a list that another "
                              "process of this user or root holds)")
                   .arg(list, holders)
                   .arg(StringFile::WaitBound() / 1000));
      }
    }
    if (reply) {
      bool value = false;
      reply->GetBool(0, value);
      std::printf("%-34s -> %u %s\n", what, reply->GetCommandID(), value ? "true" : "false");
      return value ? Answer::kTrue : Answer::kFalse;
    }
    if (gone) {
      Fail(QStringLiteral("the agent ended (%1) before it answered %2").arg(HowItEnded(agent), QLatin1String(what)));
    } else {
      bool held = false;
      const QString holders = list.isEmpty() ? QString() : HeldBy(list, held);
      Fail(QStringLiteral("the agent did not answer %1 within %2 s%3; the agent was ended")
               .arg(QLatin1String(what))
               .arg(answerSeconds)
               .arg(holders.isEmpty() ? QString()
                    : held            ? QStringLiteral(": %1 (end that process, or let it end, and try again)")
                                            .arg(holders)
                                      : QStringLiteral(" (%1)").arg(holders)));
    }
    rc = 1;
    return Answer::kNone;
  };
  // An agent that ended or did not answer in time is not asked any more.
  auto giveUp = [&] {
    EndAgent(agent);
    unlink();
    return 1;
  };
  // A command that was to write `path` and answered false: why, and where
  // the agent's log is.
  const QString log = AgentLog(QString::fromLocal8Bit(argv[2]));
  bool notWritten = false;
  auto notWrittenBy = [&](const char* what, const QString& path, bool list) {
    notWritten = true;
    const QString why = WhyNotWritten(path, list);
    if (why.isEmpty())
      Fail(QStringLiteral("%1 answered false, with nothing in the way of %2 seen here; the reason is in "
                          "the agent's scrambled log %3")
               .arg(QLatin1String(what), path, log));
    else
      Fail(QStringLiteral("%1 answered false: %2; details in the agent's scrambled log %3")
               .arg(QLatin1String(what), why, log));
  };

  // The agent's end becomes ready on our next id list: it goes out when an id is
  // registered here once our end is ready. An agent that ends meanwhile will
  // not answer any more.
  const int waitSeconds = LinkWaitSeconds();
  const QDeadlineTimer deadline(std::chrono::seconds{waitSeconds});
  bool ended = false;
  while (pipe.GetState() != KW_CONNECT_READY && !deadline.hasExpired() && !ended)
    ended = agent.waitForFinished(100);
  bool alive = false;
  if (pipe.GetState() == KW_CONNECT_READY) {
    commands.RegisterCommandID(14999u, &inbox);
    while (!alive && !ended && !deadline.hasExpired()) {
      send(15001, 1, {});
      alive = inbox.Next(200ms) != nullptr;
      if (!alive) ended = agent.waitForFinished(0);
    }
  }
  if (!alive) {
    if (ended)
      Fail(QStringLiteral("the agent ended (%1) before it answered on its pipe %2")
               .arg(HowItEnded(agent), pipeName));
    else
      Fail(QStringLiteral("the agent did not answer on its pipe %1 within %2 s (it answers on the "
                          "pipe of the CLIENT_NAME in its CoreConf.ini)")
               .arg(pipeName)
               .arg(waitSeconds));
    EndAgent(agent);
    unlink();
    return 1;
  }
  while (inbox.Next(300ms)) {
  }
  std::printf("15001 alive                        -> 15002\n");
  send(15220, 2, {out + "folders.lst"});
  const Answer tree = answer(15220, 2, "15220 folder tree", out + "folders.lst");
  if (tree == Answer::kNone) return giveUp();
  if (tree == Answer::kFalse) {
    notWrittenBy("15220 folder tree", out + "folders.lst", true);
  } else {
    QString why;
    bool unfinished = false;
    const bool read = StringFile::ReadEntries(
        out + "folders.lst",
        [](const QString& entry) {
          std::printf("    %s\n", qPrintable(SplitList(entry, '|').join("  ")));
        },
        &why, &unfinished);
    if (!read) {
      // A tree its writer never finished was read: the line says what it is.
      Fail(unfinished ? QStringLiteral("the folder tree %1").arg(why)
                      : QStringLiteral("cannot read the folder tree: %1").arg(why));
      rc = 1;
    }
  }
  send(15202, 3, {out + "personal.txt"});
  const Answer names = answer(15202, 3, "15202 top-level folder names");
  if (names == Answer::kNone) return giveUp();
  if (names == Answer::kFalse) notWrittenBy("15202 top-level folder names", out + "personal.txt", false);
  send(15200, 4, {"Inbox/Projects"});
  if (answer(15200, 4, "15200 Inbox/Projects exists") == Answer::kNone) return giveUp();
  send(15200, 5, {"Inbox/Nowhere"});
  if (answer(15200, 5, "15200 Inbox/Nowhere exists") == Answer::kNone) return giveUp();
  send(15000, 6, {});
  if (agent.waitForFinished(30000)) {
    std::printf("agent exit code                    -> %d\n",
                static_cast<int8_t>(agent.exitCode()));
    if (agent.exitStatus() != QProcess::NormalExit || agent.exitCode() != 0) rc = 1;
  } else {
    Fail(QStringLiteral("the agent did not end within 30 s of the stop command; it was ended"));
    EndAgent(agent);
    rc = 1;
  }
  unlink();
  return rc == 0 && notWritten ? 3 : rc;
}
