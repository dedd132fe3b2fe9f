// The agent program started before its backup client listens: whenever the
// client comes within the agent's attempts, the two link and stay linked. Each
// delay runs side by side with the others, each under a machine of its own
// (its own PLAT_ROOT), since agents of one name do not run together on one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QString>
#include <memory>
#include <vector>

#include "TestSupport.h"
#include "agent/foundation/C_KWReportFile.h"
#include "platform/WindowsUser.h"

namespace {

struct LateCase {
  int delayMs;
  QString root;
  QString report;
  std::unique_ptr<QProcess> agent;
  std::unique_ptr<QProcess> client;

  QString Report() const { return QString::fromStdString(nvtest::ReadFile(report.toStdString())); }
  // The agent's main log, wherever under its machine the agent keeps it.
  QString AgentLog() const {
    QDirIterator it(root, {QStringLiteral("KWMailAgent.log")}, QDir::Files, QDirIterator::Subdirectories);
    if (!it.hasNext()) return QString();
    QFile file(it.next());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(UnscrambleLogBytes(file.readAll())) : QString();
  }
  // Without an event loop a process's end is seen only when asked for.
  bool AgentEnded() const { return agent->state() == QProcess::NotRunning || agent->waitForFinished(0); }
  void Tell(const char* line) {
    client->write(line);
    client->waitForBytesWritten(5000);
  }
};

TEST(LateClient, LinksWheneverTheClientComesAndStaysLinked) {
  const QString link = QStringLiteral("KWMAILAGENTHoardline") + QString::fromStdString(plat::GetWindowsUserName());
  std::vector<std::unique_ptr<LateCase>> cases;
  for (int delay : {500, 1500, 3000, 6000, 9000}) {
    auto c = std::make_unique<LateCase>();
    c->delayMs = delay;
    c->root = QString::fromStdString(nvtest::MakeTempDir("late" + std::to_string(delay)));
    const QString install = c->root + "/install/";
    ASSERT_TRUE(QDir().mkpath(install));
    ASSERT_TRUE(QFile::copy((QString(NV_TEST_AGENT_DIR) + QStringLiteral("/KWMailAgent64")), install + "KWMailAgent64"));
    nvtest::WriteFile((install + "CoreConf.ini").toStdString(),
                      R"([{"name":"APP_NAME","value":"KWMailAgent64","description":""},
                          {"name":"CLIENT_NAME","value":"Hoardline","description":""}])");
    nvtest::WriteFile((install + "options.txt").toStdString(), "LogLevel=5\n");
    c->report = c->root + "/client.txt";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PLAT_ROOT", c->root);
    c->agent = std::make_unique<QProcess>();
    c->agent->setProcessEnvironment(env);
    c->agent->start(install + "KWMailAgent64", {"WAIT_FOR_COMMAND"});
    c->client = std::make_unique<QProcess>();
    c->client->setProcessEnvironment(env);
    c->client->start((QString(NV_BIN_DIR) + QStringLiteral("/kw_late_client")), {QString::number(delay), link, c->report});
    ASSERT_TRUE(c->agent->waitForStarted(5000));
    ASSERT_TRUE(c->client->waitForStarted(5000));
    cases.push_back(std::move(c));
  }

  // Linked: the agent answered the client's alive command.
  for (auto& c : cases) {
    SCOPED_TRACE(c->delayMs);
    EXPECT_TRUE(nvtest::WaitFor([&] { return c->Report().contains("linked") || c->AgentEnded(); }, 90000));
    EXPECT_TRUE(c->Report().contains("\nlinked\n")) << c->Report().toStdString();
    EXPECT_FALSE(c->AgentEnded()) << c->agent->exitCode();
  }
  // Its connection check is over, and the link still carries commands after it.
  for (auto& c : cases) {
    SCOPED_TRACE(c->delayMs);
    EXPECT_TRUE(nvtest::WaitFor(
        [&] { return c->AgentLog().contains("connected - kill check timer") || c->AgentEnded(); }, 30000));
    const qsizetype linkedAt = c->Report().indexOf("\nlinked\n");
    c->Tell("ping\n");
    EXPECT_TRUE(nvtest::WaitFor([&] { return c->Report().contains("pong") || c->Report().contains("no answer"); }, 60000));
    EXPECT_TRUE(c->Report().contains("pong")) << c->Report().toStdString();
    EXPECT_FALSE(c->Report().indexOf("state 1", linkedAt) >= 0) << c->Report().toStdString();
  }
  // Stopped by the client, the agent ends as the stop command says.
  for (auto& c : cases) {
    SCOPED_TRACE(c->delayMs);
    c->Tell("stop\n");
    EXPECT_TRUE(c->agent->waitForFinished(30000));
    EXPECT_EQ(c->agent->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(c->agent->exitCode(), 0);
    c->client->closeWriteChannel();
    EXPECT_TRUE(c->client->waitForFinished(30000));
  }
  for (auto& c : cases) {
    if (!c->AgentEnded()) c->agent->kill(), c->agent->waitForFinished(5000);
    if (c->client->state() != QProcess::NotRunning) c->client->kill(), c->client->waitForFinished(5000);
  }
}

}  // namespace
