// A stand-in for the backup client: starts an agent program in resident mode,
// links to it over its named pipe in the server role, asks it for the Outlook
// folder tree and the top-level folder names, tests a folder path, prints the
// answers and stops the agent.
// Usage: kw_mail_client AGENT_PROGRAM CLIENT_NAME OUT_DIR
#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <memory>

#include "agent/commands/C_KWCommand.h"
#include "agent/commands/C_KWCommandSwitch.h"
#include "agent/commands/C_KWConnectConfigPipe.h"
#include "agent/commands/C_KWConnectPipe.h"
#include "agent/commands/C_KWConnectToSwitch.h"
#include "agent/commands/KWCommandServices.h"
#include "agent/foundation/KWList.h"
#include "agent/mail/C_KWMailAgentCore.h"
#include "test/agent/CommandInbox.h"
#include "agent/records/StringFile.h"
#include "agent/foundation/VersionTag.h"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  if (argc != 4) {
    std::fprintf(stderr, "usage: kw_mail_client AGENT_PROGRAM CLIENT_NAME OUT_DIR\n");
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
  C_KWConnectConfigPipe config(&link, C_KWConnectConfigPipe::ROLE_SERVER,
                               "KWMAILAGENT" + QString::fromLocal8Bit(argv[2]) + QString::fromStdString(plat::GetWindowsUserName()));
  pipe.Init(&config);
  commands.AddConnect(&pipe);
  pipe.Connect();

  QProcess agent;
  agent.setProcessChannelMode(QProcess::ForwardedChannels);
  agent.start(QString::fromLocal8Bit(argv[1]), {"WAIT_FOR_COMMAND"});
  if (!agent.waitForStarted(5000)) return 1;

  auto send = [&](uint32_t id, uint64_t sender, const QStringList& texts) {
    C_KWCommand message(id);
    message.SetSenderID(sender);
    for (const QString& t : texts) message.AddString(t);
    commands.Send(&message);
  };
  auto answer = [&](const char* what) {
    auto reply = inbox.Next(30s);
    bool value = false;
    if (reply) reply->GetBool(0, value);
    std::printf("%-34s -> %u %s\n", what, reply ? reply->GetCommandID() : 0u, value ? "true" : "false");
    return value;
  };

  // The agent's end becomes ready on our next id list: it goes out when an id is
  // registered here once our end is ready.
  for (int i = 0; i < 300 && pipe.GetState() != KW_CONNECT_READY; ++i) QThread::msleep(100);
  commands.RegisterCommandID(14999u, &inbox);
  bool alive = false;
  for (int i = 0; i < 150 && !alive; ++i) {
    send(15001, 1, {});
    alive = inbox.Next(200ms) != nullptr;
  }
  while (inbox.Next(300ms)) {
  }
  std::printf("15001 alive                        -> %s\n", alive ? "15002" : "no answer");
  int rc = alive ? 0 : 1;
  if (alive) {
    send(15220, 2, {out + "folders.lst"});
    if (answer("15220 folder tree")) {
      StringFile list(out + "folders.lst", false, false, true);
      for (uint32_t i = 0; i < list.Count(); ++i) {
        const QStringList record = SplitList(list.Get(i), '|');
        std::printf("    %s\n", qPrintable(record.join("  ")));
      }
    }
    send(15202, 3, {out + "personal.txt"});
    answer("15202 top-level folder names");
    send(15200, 4, {"Inbox/Projects"});
    answer("15200 Inbox/Projects exists");
    send(15200, 5, {"Inbox/Nowhere"});
    answer("15200 Inbox/Nowhere exists");
    send(15000, 6, {});
  }
  if (!agent.waitForFinished(30000)) {
    agent.kill();
    rc = 1;
  }
  std::printf("agent exit code                    -> %d\n", static_cast<int8_t>(agent.exitCode()));
  commands.RemoveReceiver(&inbox);
  commands.RemoveConnect(&pipe);
  pipe.Shut();
  KWSetCommandSwitch(nullptr);
  return rc == 0 && agent.exitCode() == 0 ? 0 : 1;
}
