// The agent program as a person starts it by hand: a refused start says why
// on standard error, not only in the scrambled log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <filesystem>
#include <string>

#include "TestSupport.h"

namespace {

std::string AgentProgram() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "KWMailAgent64")
      .string();
}

TEST(AgentStart, SecondInstanceSaysWhyOnStandardError) {
  // Another process of the same name under the same PLAT_ROOT stands for the
  // agent already running.
  const std::string dir = nvtest::MakeTempDir();
  const std::string other = dir + "/KWMailAgent64";
  std::filesystem::copy_file("/bin/sleep", other);
  QProcess running;
  running.start(QString::fromStdString(other), {QStringLiteral("600")});
  ASSERT_TRUE(running.waitForStarted());

  QProcess agent;
  agent.start(QString::fromStdString(AgentProgram()), {QStringLiteral("WAIT_FOR_COMMAND")});
  ASSERT_TRUE(agent.waitForFinished(-1));
  const qint64 runningPid = running.processId();
  running.kill();
  running.waitForFinished(-1);
  const QString err = QString::fromLocal8Bit(agent.readAllStandardError());
  EXPECT_NE(agent.exitCode(), 0);
  // It names the one that runs.
  EXPECT_EQ(err, QStringLiteral("KWMailAgent: already running (process %1), not started\n")
                     .arg(runningPid));
}

}  // namespace
