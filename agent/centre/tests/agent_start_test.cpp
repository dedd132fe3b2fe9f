// The agent program as a person starts it by hand: a refused start says why
// on standard error, not only in the scrambled log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "NobodyRuns.h"
#include "ProcessSupport.h"
#include "TestSupport.h"
#include "agent/foundation/C_KWReportFile.h"

namespace {

std::string AgentProgram() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "KWMailAgent64")
      .string();
}

TEST(AgentStart, SecondInstanceSaysWhyOnStandardError) {
  // Another process of the same name under the same PLAT_ROOT stands for the
  // agent already running. Root's one-instance rule counts root's processes
  // alone: nobody's of that name (case folded, ".exe" dropped, the same
  // PLAT_ROOT) is not named, nor is root told to end it.
  std::optional<nvtest::NobodyRuns> theirs;
  if (::geteuid() == 0) {
    theirs.emplace("kwmailagent64.exe");
    ASSERT_TRUE(theirs->Runs());
  }
  const std::string dir = nvtest::MakeTempDir();
  const std::string other = dir + "/KWMailAgent64";
  std::filesystem::copy_file("/bin/sleep", other);
  QProcess running;
  running.start(QString::fromStdString(other), {QStringLiteral("600")});
  ASSERT_TRUE(running.waitForStarted());
  const qint64 runningPid = running.processId();

  // It names the one that runs; a one-shot verb started by hand also says
  // what to do (its client says it for a resident agent).
  const struct {
    QStringList arguments;
    QString said;
  } cases[] = {
      {{QStringLiteral("WAIT_FOR_COMMAND")}, QStringLiteral("KWMailAgent: already running (process %1), not started\n")},
      {{QStringLiteral("LF"), QString::fromStdString(dir + "/f.lst")},
       QStringLiteral("KWMailAgent: already running (process %1), not started: run the verb again once it ends (a "
                      "one-shot verb's agent ends with its command, a resident one when its client stops it or "
                      "goes), or end it (kill %1)\n")},
  };
  for (const auto& c : cases) {
    QProcess agent;
    agent.start(QString::fromStdString(AgentProgram()), c.arguments);
    ASSERT_TRUE(agent.waitForFinished(-1));
    EXPECT_NE(agent.exitCode(), 0);
    EXPECT_EQ(QString::fromLocal8Bit(agent.readAllStandardError()), c.said.arg(runningPid));
  }
  running.kill();
  running.waitForFinished(-1);
  // The verb made nothing.
  EXPECT_FALSE(std::filesystem::exists(dir + "/f.lst"));
}

// Another user's process of the agent's name keeps no verb of root's from
// starting: it runs, and is refused as it would be alone (its output's
// folder is missing). The client's test shows the same of a resident agent.
TEST(AgentStart, AnotherUsersProcessOfTheAgentsNameIsNoneOfTheAgents) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as a second user";
  const nvtest::NobodyRuns theirs("kwmailagent64.exe");
  ASSERT_TRUE(theirs.Runs());
  const std::string install = nvtest::MakeTempDir("agent");
  std::filesystem::copy_file(AgentProgram(), install + "/KWMailAgent64");
  ASSERT_TRUE(nvtest::WriteFile(install + "/CoreConf.ini",
                                R"([{"name":"APP_NAME","value":"KWMailAgent64","description":""},)"
                                R"({"name":"CLIENT_NAME","value":"Hoardline","description":""}])"));
  std::string err;
  EXPECT_EQ(nvtest::RunProgramStderr(install + "/KWMailAgent64", {"OFL", install + "/none/f.lst"}, &err), 255);
  EXPECT_EQ(err, "KWMailAgent: OFL refused: the folder of " + install + "/none/f.lst does not exist; nothing was run\n");
}

// The caller's names in the log: the invocation line, and the line that names
// the output's missing folder, show them as the program's own lines show
// names, from their exact bytes: a character that would reorder the rest of
// the line (U+202E) or hide itself (U+00AD) as the octal digits of its bytes,
// and a byte that is no UTF-8 as an escape, not as U+FFFD.
TEST(AgentStart, TheLogShowsTheCallersNamesEscapedFromTheirBytes) {
  const std::string install = nvtest::MakeTempDir("agent");
  std::filesystem::copy_file(AgentProgram(), install + "/KWMailAgent64");
  ASSERT_TRUE(nvtest::WriteFile(install + "/CoreConf.ini",
                                R"([{"name":"APP_NAME","value":"KWMailAgent64","description":""},)"
                                R"({"name":"CLIENT_NAME","value":"Hoardline","description":""}])"));
  const std::string folder = nvtest::PlatRoot() + "/no-such-folder/";
  const std::string name = folder + "a\xe2\x80\xae" "tsl.exe\xc2\xad" "b\xff" "cQ.lst";
  std::string shown = folder + "a\\342\\200\\256tsl.exe\\302\\255b\\xffcQ.lst";
  // The log writes the letter 'Q' as 'q' (the one byte its scrambling would
  // make zero). The name holds one, so that every run meets the fold, and the
  // test's folder, whose name is random, may hold more.
  std::replace(shown.begin(), shown.end(), 'Q', 'q');
  std::string err;
  EXPECT_EQ(nvtest::RunProgramStderr(install + "/KWMailAgent64", {"OFL", name}, &err), 255) << err;

  QDirIterator found(QString::fromStdString(nvtest::PlatRoot()), {QStringLiteral("KWMailAgent.log")}, QDir::Files,
                     QDirIterator::Subdirectories);
  ASSERT_TRUE(found.hasNext());
  QFile file(found.next());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const std::string log = UnscrambleLogBytes(file.readAll()).toStdString();
  const size_t invocation = log.find("KWMAilAgent invocation: ");
  ASSERT_NE(invocation, std::string::npos) << log;
  const std::string line = log.substr(invocation, log.find('\n', invocation) - invocation);
  EXPECT_NE(line.find("/KWMailAgent64 OFL " + shown + " "), std::string::npos) << line;
  EXPECT_NE(log.find("KWMailAgent.exe > no folder for " + shown), std::string::npos) << log;
  for (const char* raw : {"\xe2\x80\xae", "\xc2\xad", "\xef\xbf\xbd", "\xff"})
    EXPECT_EQ(log.find(raw), std::string::npos) << log;
}

}  // namespace
