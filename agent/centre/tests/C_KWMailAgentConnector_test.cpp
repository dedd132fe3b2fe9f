// The launching side of the mail agent against a stand-in agent program: the
// pipe peer copied into a real installation folder under the agent's names.
#include "agent/commands/C_KWMailAgentConnector.h"

#include <gtest/gtest.h>

#include "agent/commands/tests/CommandTestSupport.h"

#include <QFile>
#include <QThread>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <mutex>

#include "TestSupport.h"
#include "agent/commands/C_KWCommand.h"
#include "agent/commands/C_KWCommandSwitch.h"
#include "agent/commands/C_KWConnectConfigPipe.h"
#include "agent/commands/C_KWConnectMailEvent.h"
#include "agent/commands/C_KWConnectPipe.h"
#include "agent/commands/I_KWCommandSwitch.h"
#include "agent/commands/KWCommandServices.h"
#include "agent/centre/C_KWAppCenter.h"
#include "agent/foundation/KWLog.h"
#include "platform/WindowsUser.h"
#include "agent/foundation/VersionTag.h"
#include "platform/Process.h"
#include "platform/Registry.h"

namespace {

using nvtest::WaitFor;

void SetBitness(int version, const char* value) {
  plat::RegKey key;
  std::string path = "SOFTWARE\\Microsoft\\Office\\" + std::to_string(version) + ".0\\Outlook";
  ASSERT_EQ(plat::RegKey::Create(plat::RegRoot::LocalMachine, path, plat::kKeyAllAccess, key),
            plat::kSuccess);
  ASSERT_EQ(key.SetValue("Bitness", plat::kRegSz, value, std::strlen(value) + 1), plat::kSuccess);
}

void ClearOffice() {
  plat::RegKey::DeleteTree(plat::RegRoot::LocalMachine, "SOFTWARE\\Microsoft\\Office");
}

// Ends every stand-in agent of this test (only processes under our PLAT_ROOT
// are found), whatever way the test leaves.
struct AgentReaper {
  ~AgentReaper() {
    for (const char* name : {"KWMailAgent64", "KWMailAgent"})
      for (pid_t pid : plat::Process::FindByName(name)) ::kill(pid, SIGKILL);
  }
};


// An installation with a core configuration and the stand-in under both names,
// and a booted application centre that was asked for the connector (0x20).
struct Installation {
  QString dir;
  std::string report;

  explicit Installation(const QStringList& standInArgs) {
    dir = QString::fromStdString(nvtest::MakeTempDir("install")) + "/";
    report = nvtest::MakeTempDir("agent") + "/report.txt";
    nvtest::WriteFile((dir + "CoreConf.ini").toStdString(),
                      R"([{"name":"APP_NAME","value":"Host","description":""},
                          {"name":"CLIENT_NAME","value":"Hoardline","description":""},
                          {"name":"SERVER_URL","value":"https://svc.example","description":""}])");
    for (const char* name : {"KWMailAgent64", "KWMailAgent"}) {
      QString target = dir + name;
      QFile::copy(QString(NV_BIN_DIR) + "/kw_pipe_peer", target);
      QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The agent's end: client role on the link name both ends derive.
    QString link = QStringLiteral("KWMAILAGENTHoardline") + QString::fromStdString(plat::GetWindowsUserName());
    QStringList args = {"client", link, QString::fromStdString(report)};
    args += standInArgs;
    nvtest::WriteFile((dir + "kw_agent_standin.args").toStdString(),
                      args.join('\n').toStdString() + "\n");
  }
  C_KWAppCenter* Boot() {
    BootstrapAppCenter(3, 0x4 | 0x20, dir);
    return TheAppCenter();
  }
  std::string Report() { return nvtest::ReadFile(report); }
};

}  // namespace

TEST(C_KWMailAgentConnector, ChoosesTheBuildFromOutlooksBitnessOnce) {
  struct Case {
    int version;
    const char* value;
    bool is64;
  };
  const std::vector<Case> cases = {
      {0, nullptr, false},  // no Outlook key at all
      {16, "x64", true},   {16, "x86", false}, {14, "x64", true},
      {19, "x64", true},   {13, "x64", false},  // only 14.0 to 19.0 are read
      {20, "x64", false},  {15, "X64", false},  // the value is compared exactly
  };
  for (const Case& c : cases) {
    ClearOffice();
    if (c.value) SetBitness(c.version, c.value);
    C_KWMailAgentConnector connector;
    EXPECT_EQ(connector.Is64BitAgent(), c.is64) << c.version << " " << (c.value ? c.value : "");
    EXPECT_EQ(connector.GetAgentExecutable(), c.is64 ? "KWMailAgent64.exe" : "KWMailAgent.exe");
  }
  // The choice made at construction holds for the connector's lifetime.
  ClearOffice();
  C_KWMailAgentConnector connector;
  SetBitness(16, "x64");
  EXPECT_EQ(connector.GetAgentExecutable(), "KWMailAgent.exe");
  EXPECT_FALSE(connector.Is64BitAgent());
}

TEST(C_KWMailAgentConnector, ClosingFlagFollows14999AndHoldsTheLaunch) {
  C_KWMailAgentConnector connector;
  EXPECT_EQ(connector.GetState(), KW_CONNECT_CONNECTING);  // listening for the agent
  C_KWCommand closing(14999);
  closing.AddBool(true);
  EXPECT_TRUE(connector.Receive(&closing));
  EXPECT_EQ(connector.GetState(), KW_CONNECT_DISCONNECTING);
  // Without a bool at index 0 the flag stays.
  C_KWCommand bare(14999);
  bare.AddULong32(0);
  EXPECT_TRUE(connector.Receive(&bare));
  EXPECT_EQ(connector.GetState(), KW_CONNECT_DISCONNECTING);
  C_KWCommand other(15002);
  EXPECT_TRUE(connector.Receive(&other));
  EXPECT_FALSE(connector.Receive(nullptr));

  // While the agent is closing, nothing is launched: a launch is not even
  // tried (the launch is made, or not, before the call returns).
  AgentReaper reaper;
  cmdtest::LogCapture lines;
  const QString launching = QStringLiteral("C_KWMailAgentConnector::LaunchMailAgent() > Launching KWMailAgent.exe");
  connector.LaunchMailAgent();
  EXPECT_FALSE(lines.Has(launching));
  EXPECT_FALSE(connector.IsAgentRunning());

  C_KWCommand open(14999);
  open.AddBool(false);
  connector.Receive(&open);
  EXPECT_EQ(connector.GetState(), KW_CONNECT_CONNECTING);
  // Once the flag is down, the same call tries (here without an agent to start).
  connector.LaunchMailAgent();
  EXPECT_TRUE(lines.Has(launching));
}

TEST(C_KWMailAgentConnector, LaunchesLinksAndStopsTheAgent) {
  AgentReaper reaper;
  SetBitness(16, "x64");
  Installation install({"15001", "15000"});
  cmdtest::LogCapture lines;
  C_KWAppCenter* centre = install.Boot();
  ASSERT_NE(centre, nullptr);
  C_KWMailAgentConnector* connector = centre->GetMailAgentConnector();
  ASSERT_NE(connector, nullptr);
  EXPECT_TRUE(connector->Is64BitAgent());
  EXPECT_FALSE(connector->IsAgentRunning());

  connector->LaunchMailAgent();
  EXPECT_TRUE(lines.Has("C_KWMailAgentConnector::LaunchMailAgent() > Launching KWMailAgent.exe"));
  EXPECT_TRUE(lines.Has("C_KWMailAgentConnector::LaunchMailAgent() > OK"));
  ASSERT_TRUE(WaitFor([&] { return connector->GetState() == KW_CONNECT_READY; }));
  EXPECT_TRUE(connector->IsAgentRunning());
  EXPECT_NE(install.Report().find("started KWMailAgent64"), std::string::npos);
  EXPECT_TRUE(lines.Has("C_KWConnectMailEvent::ConnectionEvent() > Connected"));

  // Launching again while it runs starts no second agent.
  connector->LaunchMailAgent();
  EXPECT_EQ(plat::Process::FindByName("KWMailAgent64").size(), 1u);

  // The host's commands reach the agent: it answers 15001 with 15002.
  struct Inbox : I_KWCommandReceive {
    std::atomic<int> answers{0};
    bool Receive(const I_KWCommand*) override {
      ++answers;
      return true;
    }
  } inbox;
  I_KWCommandSwitch* commandSwitch = KWGetCommandSwitch();
  commandSwitch->AddReceiver(&inbox, 3);
  commandSwitch->RegisterCommandID(15002, static_cast<I_KWCommandReceive*>(&inbox));
  C_KWCommand ask(15001);
  commandSwitch->Send(&ask);
  ASSERT_TRUE(WaitFor([&] { return inbox.answers.load() == 1; }));
  commandSwitch->RemoveReceiver(&inbox);

  // The stop command ends it without a kill; the link drops.
  connector->StopMailAgent();
  EXPECT_FALSE(connector->IsAgentRunning());
  EXPECT_NE(install.Report().find("stop"), std::string::npos);
  EXPECT_FALSE(lines.Has("C_KWMailAgentConnector::KillMailAgent() > OK"));
  ASSERT_TRUE(WaitFor([&] { return connector->GetState() == KW_CONNECT_DISCONNECTED; }));

  // The next launch listens again and a new agent links.
  connector->LaunchMailAgent();
  ASSERT_TRUE(WaitFor([&] { return connector->GetState() == KW_CONNECT_READY; }));
  EXPECT_TRUE(connector->IsAgentRunning());

  // The centre's end stops the agent and takes the connector down.
  delete centre;
  EXPECT_EQ(GetAppCenter(), nullptr);
  EXPECT_TRUE(plat::Process::FindByName("KWMailAgent64").empty());
}

TEST(C_KWMailAgentConnector, KillsAnAgentThatIgnoresTheStop) {
  AgentReaper reaper;
  C_KWMailAgentConnector::SetStopWait(4, 50);
  Installation install({"--ignore-stop", "15001", "15000"});
  cmdtest::LogCapture lines;
  C_KWAppCenter* centre = install.Boot();
  ASSERT_NE(centre, nullptr);
  C_KWMailAgentConnector* connector = centre->GetMailAgentConnector();
  ASSERT_NE(connector, nullptr);
  EXPECT_FALSE(connector->Is64BitAgent());

  connector->LaunchMailAgent();
  ASSERT_TRUE(WaitFor([&] { return connector->GetState() == KW_CONNECT_READY; }));
  EXPECT_NE(install.Report().find("started KWMailAgent\n"), std::string::npos);

  connector->StopMailAgent();
  EXPECT_TRUE(lines.Has("C_KWMailAgentConnector::KillMailAgent() > OK"));
  EXPECT_FALSE(connector->IsAgentRunning());
  std::string report = install.Report();
  EXPECT_NE(report.find("stop"), std::string::npos);  // it had the command, and stayed

  // With no agent left, stopping sends the command, finds nothing and kills nothing.
  lines.Clear();
  connector->StopMailAgent();
  EXPECT_FALSE(lines.Has("C_KWMailAgentConnector::KillMailAgent() > OK"));
  EXPECT_FALSE(lines.Has(
      "   -Error-C_KWMailAgentConnector::KillMailAgent() couldn't kill KWMailAgent.exe"));
  delete centre;
}

TEST(C_KWMailAgentConnector, AFailedStartIsLogged) {
  AgentReaper reaper;
  Installation install({});
  QFile::remove(install.dir + "KWMailAgent");
  cmdtest::LogCapture lines;
  C_KWAppCenter* centre = install.Boot();
  ASSERT_NE(centre, nullptr);
  centre->GetMailAgentConnector()->LaunchMailAgent();
  EXPECT_TRUE(lines.Has(
      "   -Error-C_KWMailAgentConnector::LaunchMailAgent() couldn't instanciate KWMailAgent.exe, "
      "ShellExecute returned error code 2"));
  delete centre;
}

TEST(C_KWConnectMailEvent, ReadyAndDropPostNotClosingFailureConnectsAgain) {
  VersionTag::SetDefault(7, 0);
  C_KWCommandSwitch commandSwitch;
  KWSetCommandSwitch(&commandSwitch);
  struct Closing : I_KWCommandReceive {
    std::atomic<int> falses{0};
    bool Receive(const I_KWCommand* m) override {
      bool v = true;
      if (m->GetBool(0, v) && !v) ++falses;
      return true;
    }
  } closing;
  commandSwitch.AddReceiver(&closing, 2);
  commandSwitch.RegisterCommandID(14999, static_cast<I_KWCommandReceive*>(&closing));

  C_KWConnectMailEvent::SetRetryDelay(10);
  C_KWConnectPipe pipe;
  C_KWConnectMailEvent link(&pipe);
  C_KWConnectConfigPipe config(&link, C_KWConnectConfigPipe::ROLE_SERVER, "mailevent");
  ASSERT_TRUE(pipe.Init(&config));
  pipe.SetState(KW_CONNECT_READY);
  pipe.SetState(KW_CONNECT_DISCONNECTED);
  ASSERT_TRUE(WaitFor([&] { return closing.falses.load() == 2; }));
  // A drop is not reconnected here: the next launch does that.
  EXPECT_EQ(pipe.GetState(), KW_CONNECT_DISCONNECTED);
  pipe.SetState(KW_CONNECT_FAILED);
  EXPECT_EQ(pipe.GetState(), KW_CONNECT_CONNECTING);
  link.Detach();
  pipe.Shut();
  commandSwitch.RemoveReceiver(&closing);
  commandSwitch.RemoveConnect(&pipe);
  KWSetCommandSwitch(nullptr);
}

TEST(C_KWConnectConfigPipe, BaseNameIsTheCrcOfTheLatin1Name) {
  EXPECT_EQ(C_KWConnectConfigPipe(nullptr, 0, "123456789").GetName(), "$CBF43926");
  EXPECT_EQ(C_KWConnectConfigPipe(nullptr, 0, QString::fromUtf8("\xC3\xA9t\xC3\xA9")).GetName(),
            "$CBF7D413");
}
