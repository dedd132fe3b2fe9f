// A stand-in for the backup client: starts an agent program in resident mode,
// links to it over its named pipe in the server role, asks it for the Outlook
// folder tree and the top-level folder names, tests a folder path, prints the
// answers and stops the agent.
// Usage: kw_mail_client AGENT_PROGRAM CLIENT_NAME OUT_DIR
// Each answer is taken for the question it names (the command's id and the
// sender id the question went out with), never for another. An agent that
// cannot be started, ends early or does not answer on its pipe or a question
// in time is said in one line on standard error, with what held the list it
// was to write when another process holds it, and an agent refused because
// another of its program runs with that one's process; the agent is ended and
// the exit code is 1. An agent that answers that it could not write the folder
// tree or the names gets a line each on standard error, with why (as the
// agent's own rule for a caller's output, and its list's writers for the
// names beside a list, see the path from here; with what clears a name in the
// way; or that the list was seen held while the agent waited for it) and
// where its log is; the exit code is then 3. Output that cannot be written is
// said in one line with why, and the exit code is 4 whatever else went wrong.
// KW_MAIL_CLIENT_ANSWER_WAIT and KW_MAIL_CLIENT_QUESTION_WAIT set the waits in
// seconds (1 to 3600).
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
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
#include "platform/StandardOutput.h"
#include "platform/Utf.h"
#include "platform/WriterLock.h"

namespace {

// The names in the line are the caller's: their control characters are
// shown escaped, so they can neither split the line nor drive the terminal.
void Fail(const QString& text) {
  plat::output::Flush();
  std::fprintf(stderr, "kw_mail_client: %s\n",
               plat::Printable(text.toLocal8Bit().toStdString()).c_str());
}

// A value of one of this client's variables as a line shows it: quoted, so
// that a blank in it is seen, with its control characters escaped.
QString Quoted(const QByteArray& value) {
  QString shown = QString::fromStdString(plat::Printable(value.toStdString()));
  shown.replace(QLatin1Char('"'), QLatin1String("\\\""));
  return QLatin1Char('"') + shown + QLatin1Char('"');
}

// The seconds the variable `name` sets, a plain number from 1 to
// kMostSeconds; `usual` where it is not set. Any other value (0, a sign, a
// unit, a fraction, more than an hour) is refused in one line that names the
// variable and the wait taken instead, `usual` seconds `forWhat`.
constexpr int kMostSeconds = 3600;
int SecondsFrom(const char* name, int usual, const char* forWhat) {
  const QByteArray value = qgetenv(name);
  if (value.isEmpty()) return usual;
  bool plain = value.size() <= 7;
  for (const char c : value) plain = plain && c >= '0' && c <= '9';
  const int seconds = plain ? value.toInt() : 0;
  if (seconds >= 1 && seconds <= kMostSeconds) return seconds;
  Fail(QStringLiteral("%1=%2 is refused: it takes a number of seconds from 1 to %3; the client waits %4 s %5")
           .arg(QLatin1String(name), Quoted(value))
           .arg(kMostSeconds)
           .arg(usual)
           .arg(QLatin1String(forWhat)));
  return usual;
}

// How long the agent has to answer on its pipe: 30 s, or the
// KW_MAIL_CLIENT_ANSWER_WAIT seconds. The agent retries its link every 5 s;
// the tests, whose agent never answers, shorten the wait.
int LinkWaitSeconds() {
  return SecondsFrom("KW_MAIL_CLIENT_ANSWER_WAIT", 30, "for the agent to answer on its pipe");
}

// How long the agent has to answer a question: one that writes a list may
// wait as long as another process of this user holds that list (the agent's
// list writers wait up to 103 s), and the agent does its work after that: 30 s
// more. KW_MAIL_CLIENT_QUESTION_WAIT seconds when set: the tests, whose agents
// answer late or never, shorten it.
int QuestionWaitSeconds() {
  return SecondsFrom("KW_MAIL_CLIENT_QUESTION_WAIT", StringFile::WaitBoundSeconds() + 30,
                     "for each answer");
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

// Whether the agent waits for the list `path` because another process
// holds it, as the agent's mark of its wait at the list's lock file shows:
// kHeld, with `lock` the lock file's path; kUnknown, with `why`, when that
// lock file could not be looked at; kFree when no writer waits for it (a
// list that is not open has no lock file). Who holds it is not asked of the
// system's table of locks, which any user can make long. The lock stands
// beside the file the list is: for a name that is a link the agent's rule
// follows, the file it leads to.
enum class Hold { kFree, kHeld, kUnknown };
Hold LookAtHold(const QString& path, QString& lock, QString& why) {
  const mailverbs::CallerOutput output(QFile::encodeName(path), false);
  const std::string files = QFile::encodeName(mailverbs::ListFilesAt(output.WorkPath(), path)).toStdString();
  lock = QFile::decodeName(QByteArray::fromStdString(plat::WriterLock::LockPath(files)));
  bool waits = false;
  const plat::Result looked = plat::WriterLock::WriterWaits(files, waits);
  if (looked != plat::kSuccess) {
    why = QString::fromStdString(plat::ResultText(looked));
    return Hold::kUnknown;
  }
  return waits ? Hold::kHeld : Hold::kFree;
}

// The lock file `lock` of the list `path`, for a line that names the list
// already: its own name where it stands beside the list's name, else its
// path (beside the file a link leads to).
QString LockShown(const QString& path, const QString& lock) {
  const QFileInfo list(path), at(lock);
  return list.absolutePath() == at.absolutePath() ? at.fileName() : lock;
}

// The running processes of the agent program `program` (by its file's
// name), in words ("process 4242"): one of them keeps a second one from
// starting. Empty when none runs.
QString OtherAgents(const QString& program) {
  QStringList pids;
  for (pid_t pid : plat::Process::FindByName(QFile::encodeName(QFileInfo(program).fileName()).toStdString()))
    pids << QString::number(pid);
  if (pids.isEmpty()) return {};
  return (pids.size() == 1 ? QStringLiteral("process ") : QStringLiteral("processes ")) + pids.join(QLatin1String(", "));
}

int Run(int argc, char** argv) {
  using namespace std::chrono_literals;
  const char* usage = "usage: kw_mail_client AGENT_PROGRAM CLIENT_NAME OUT_DIR\n";
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    plat::output::Write(usage);
    plat::output::Write(
        "Starts the agent with WAIT_FOR_COMMAND, links over its pipe, writes the Outlook folder tree and the\n"
        "top-level folder names into OUT_DIR, tests two folder paths and stops the agent.\n"
        "Exit codes:\n"
        "  0  the tree and the names were written and the agent ended well\n"
        "  1  the agent could not be started, did not answer or did not end well, or the tree\n"
        "     it wrote could not be read\n"
        "  2  wrong arguments (one that is not UTF-8 text among them)\n"
        "  3  the agent answered that it could not write the tree or the names: why, and where\n"
        "     the agent's log is, are said on standard error\n"
        "  4  its output could not be written: the line on standard error says why (4 whatever\n"
        "     else went wrong)\n");
    return 0;
  }
  if (argc != 4) {
    std::fputs(usage, stderr);
    return 2;
  }
  // The agent is given names as texts, which hold no byte that is no UTF-8:
  // such an argument would name another program, pipe or folder. It is
  // refused, shown from its bytes as the agent's log shows names.
  const char* what[] = {nullptr, "AGENT_PROGRAM", "CLIENT_NAME", "OUT_DIR"};
  for (int i = 1; i < argc; ++i)
    if (plat::InvalidUtf8At(argv[i]) != std::string_view::npos) {
      Fail(QStringLiteral("%1 %2 is not UTF-8 text, which is all the agent is given names in (give it a name of "
                          "UTF-8 text)")
               .arg(QLatin1String(what[i]), QString::fromStdString(plat::Printable(argv[i]))));
      return 2;
    }
  QCoreApplication app(argc, argv);
  // The variables are read first: a value refused is said before anything else.
  const int waitSeconds = LinkWaitSeconds();
  const int answerSeconds = QuestionWaitSeconds();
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
  // may wait while another process holds that list: that it is held is said
  // once while the client waits, remembered for the answer, and said again
  // if the client gives up. An agent that ends or does not answer in time
  // ends the client: the agent is ended.
  bool sawHeld = false;  // the last question's list was seen held
  auto answer = [&](uint32_t id, uint64_t sender, const char* what, const QString& list = {}) {
    const QDeadlineTimer answerDeadline(std::chrono::seconds{answerSeconds});
    // Looked at once a second from the first second on: an agent that is
    // slow to come to the list is still seen waiting for it.
    QDeadlineTimer lookAfter(1s);
    sawHeld = false;
    bool told = false;
    std::unique_ptr<C_KWCommand> reply;
    bool gone = false;
    QString lock, why;
    while (!reply && !gone && !answerDeadline.hasExpired()) {
      auto next = inbox.Next(100ms);
      if (next && next->GetCommandID() == id + 1 && next->GetSenderID() == sender) {
        reply = std::move(next);
        break;
      }
      if (next) continue;  // another question's, or no answer at all: passed over
      gone = agent.waitForFinished(0) || agent.state() == QProcess::NotRunning;
      if (!sawHeld && !told && !list.isEmpty() && lookAfter.hasExpired()) {
        lookAfter.setRemainingTime(1s);
        const Hold hold = LookAtHold(list, lock, why);
        sawHeld = hold == Hold::kHeld;
        told = hold != Hold::kFree;
        if (sawHeld)
          Fail(QStringLiteral("the agent waits for %1: another process of this user or root holds it (the agent "
                              "waits up to %2 s, at its lock %3)")
                   .arg(list)
                   .arg(StringFile::WaitBoundSeconds())
                   .arg(LockShown(list, lock)));
      }
    }
    if (reply) {
      bool value = false;
      reply->GetBool(0, value);
      plat::output::Printf("%-34s -> %u %s\n", what, reply->GetCommandID(), value ? "true" : "false");
      return value ? Answer::kTrue : Answer::kFalse;
    }
    if (gone) {
      Fail(QStringLiteral("the agent ended (%1) before it answered %2").arg(HowItEnded(agent), QLatin1String(what)));
    } else {
      const Hold hold = list.isEmpty() ? Hold::kFree : LookAtHold(list, lock, why);
      Fail(QStringLiteral("the agent did not answer %1 within %2 s%3; the agent was ended")
               .arg(QLatin1String(what))
               .arg(answerSeconds)
               .arg(hold == Hold::kHeld
                        ? QStringLiteral(": another process of this user or root holds %1 (end that process, or "
                                         "let it end, and try again)")
                              .arg(list)
                    : hold == Hold::kUnknown
                        ? QStringLiteral(" (whether another process holds %1 is not known: its lock %2 could "
                                         "not be looked at: %3)")
                              .arg(list, lock, why)
                        : QString()));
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
    if (!why.isEmpty())
      Fail(QStringLiteral("%1 answered false: %2; details in the agent's scrambled log %3")
               .arg(QLatin1String(what), why, log));
    else if (list && sawHeld)
      // The agent's wait for the list ran out while it was held: what was
      // seen in its way is said, though it may have let go since.
      Fail(QStringLiteral("%1 answered false: another process of this user or root held %2 while the agent "
                          "waited for it (end that process, or let it end, and try again); details in the "
                          "agent's scrambled log %3")
               .arg(QLatin1String(what), path, log));
    else
      Fail(QStringLiteral("%1 answered false, with nothing in the way of %2 seen here; the reason is in "
                          "the agent's scrambled log %3")
               .arg(QLatin1String(what), path, log));
  };

  // The agent's end becomes ready on our next id list: it goes out when an id is
  // registered here once our end is ready. An agent that ends meanwhile will
  // not answer any more.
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
    // An agent refuses to start while another of its program runs (-1): an
    // agent whose client has gone runs on until the command it works on is
    // done, and one that waits for a list may take the whole of that wait.
    const QString program = QString::fromLocal8Bit(argv[1]);
    const QString others =
        ended && agent.exitStatus() == QProcess::NormalExit && static_cast<int8_t>(agent.exitCode()) == -1
            ? OtherAgents(program)
            : QString();
    if (!others.isEmpty())
      Fail(QStringLiteral("the agent ended (%1) before it answered on its pipe %2: another %3 still runs (%4); an "
                          "agent whose client has gone ends once the command it works on is done (within %5 s "
                          "where it waits for a list): try again then, or end it (kill %6)")
               .arg(HowItEnded(agent), pipeName, QFileInfo(program).fileName(), others)
               .arg(StringFile::WaitBoundSeconds())
               .arg(others.section(QLatin1Char(' '), 1).remove(QLatin1Char(','))));
    else if (ended)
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
  plat::output::Printf("15001 alive                        -> 15002\n");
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
          plat::output::Printf("    %s\n", qPrintable(SplitList(entry, '|').join("  ")));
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
    plat::output::Printf("agent exit code                    -> %d\n", static_cast<int8_t>(agent.exitCode()));
    if (agent.exitStatus() != QProcess::NormalExit || agent.exitCode() != 0) rc = 1;
  } else {
    Fail(QStringLiteral("the agent did not end within 30 s of the stop command; it was ended"));
    EndAgent(agent);
    rc = 1;
  }
  unlink();
  return rc == 0 && notWritten ? 3 : rc;
}

}  // namespace

int main(int argc, char** argv) { return plat::output::Finish("kw_mail_client", Run(argc, argv), 4); }
