// The agent core's link against the connector's serving end in the same process.
#include "agent/mail/C_KWMailAgentCore.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>

#include "TestSupport.h"
#include "agent/centre/C_KWAppCenter.h"
#include "agent/commands/C_KWCommand.h"
#include "agent/commands/C_KWCommandSwitch.h"
#include "agent/commands/C_KWConnectMailEvent.h"
#include "agent/commands/C_KWConnectToSwitch.h"
#include "agent/commands/KWCommandServices.h"
#include "agent/foundation/KWLog.h"
#include "agent/mail/automation/AxCom.h"
#include "test/support/TheirLinks.h"

namespace {

using nvtest::WaitFor;

// Passes everything on to the real switch and notes the links that report
// that they are disconnecting.
class WatchedSwitch : public I_KWCommandSwitch {
 public:
  explicit WatchedSwitch(C_KWCommandSwitch* real) : m_real(real) {}
  bool Send(const I_KWCommand* m) override { return m_real->Send(m); }
  bool AddReceiver(I_KWCommandReceive* r, int32_t p) override { return m_real->AddReceiver(r, p); }
  bool RemoveReceiver(I_KWCommandReceive* r) override { return m_real->RemoveReceiver(r); }
  bool AddConnect(I_KWConnect* c) override { return m_real->AddConnect(c); }
  bool RemoveConnect(I_KWConnect* c) override { return m_real->RemoveConnect(c); }
  bool RegisterCommandIDs(const std::vector<uint32_t>& ids, I_KWConnect* c) override {
    return m_real->RegisterCommandIDs(ids, c);
  }
  bool RegisterCommandID(uint32_t id, I_KWConnect* c) override {
    return m_real->RegisterCommandID(id, c);
  }
  bool RegisterCommandID(uint32_t id, I_KWCommandReceive* r) override {
    return m_real->RegisterCommandID(id, r);
  }
  void ConnectionEvent(I_KWConnect* c, int state) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (state == KW_CONNECT_DISCONNECTING) m_closing.insert(c);
      if (state == KW_CONNECT_READY) ++m_ready;
    }
    m_real->ConnectionEvent(c, state);
  }
  std::set<I_KWConnect*> Closing() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_closing;
  }
  int Ready() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ready;
  }

 private:
  C_KWCommandSwitch* m_real;
  std::mutex m_mutex;
  std::set<I_KWConnect*> m_closing;
  int m_ready = 0;
};

}  // namespace

// The link reports its last states while it shuts; the switch, which adopts a
// link it does not know on any report, must not be left holding it once the
// core has deleted it.
TEST(C_KWMailAgentCore, ShutdownLeavesTheSwitchWithoutItsLink) {
  QString dir = QString::fromStdString(nvtest::MakeTempDir("install")) + "/";
  nvtest::WriteFile((dir + "CoreConf.ini").toStdString(),
                    R"([{"name":"APP_NAME","value":"Host","description":""},
                        {"name":"CLIENT_NAME","value":"Hoardline","description":""}])");
  // The centre's switch and the connector: the serving end of the agent's link.
  BootstrapAppCenter(3, 0x4 | 0x20, dir);
  C_KWAppCenter* centre = TheAppCenter();
  ASSERT_NE(centre, nullptr);
  C_KWCommandSwitch* real = centre->GetCommandSwitch();
  ASSERT_NE(real, nullptr);
  WatchedSwitch watched(real);
  KWSetCommandSwitch(&watched);
  C_KWConnectToSwitch::SetRetryDelays(10, 10);

  auto core = std::make_unique<C_KWMailAgentCore>(nullptr);
  ASSERT_TRUE(WaitFor([&] { return watched.Ready() >= 1; }));
  core->Shutdown();
  std::set<I_KWConnect*> closing = watched.Closing();
  ASSERT_FALSE(closing.empty());
  // False: the switch no longer lists it (only the pointer is compared).
  for (I_KWConnect* link : closing) EXPECT_FALSE(real->RemoveConnect(link));
  core.reset();
  KWSetCommandSwitch(real);
  delete centre;
}

// With no backup client the agent gives up after its 21st failed attempt and its
// loop ends with 0, even though the attempts begin as the core is built.
TEST(C_KWMailAgentCore, NoBackupClientEndsTheLoopWithZero) {
  QString dir = QString::fromStdString(nvtest::MakeTempDir("install")) + "/";
  nvtest::WriteFile((dir + "CoreConf.ini").toStdString(),
                    R"([{"name":"APP_NAME","value":"Host","description":""},
                        {"name":"CLIENT_NAME","value":"Nobody","description":""}])");
  BootstrapAppCenter(3, 0x4, dir);
  C_KWAppCenter* centre = TheAppCenter();
  ASSERT_NE(centre, nullptr);
  C_KWConnectToSwitch::SetRetryDelays(1, 1);
  int argc = 1;
  char name[] = "agent";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  // Only a guard against a loop that never ends: a pass never comes near it.
  QTimer::singleShot(50000, &app, [] { QCoreApplication::exit(7); });
  {
    C_KWMailAgentCore core(&app);
    EXPECT_EQ(core.exec(), 0);
  }
  EXPECT_EQ(C_KWMailAgentCore::ConnectionFailureCount(), 21u);
  delete centre;
}

// The Outlook Express commands count as their rows say: 15100 only once its
// fields are right, the others on receipt, even when they are then dropped.
TEST(C_KWMailAgentCore, OutlookExpressCommandsCountAsTheirRowsSay) {
  QString dir = QString::fromStdString(nvtest::MakeTempDir("install")) + "/";
  nvtest::WriteFile((dir + "CoreConf.ini").toStdString(),
                    R"([{"name":"APP_NAME","value":"Host","description":""},
                        {"name":"CLIENT_NAME","value":"Counting","description":""}])");
  BootstrapAppCenter(3, 0x4, dir);
  C_KWAppCenter* centre = TheAppCenter();
  ASSERT_NE(centre, nullptr);
  C_KWConnectToSwitch::SetRetryDelays(1, 1);
  ax::CoInitialize();
  auto core = std::make_unique<C_KWMailAgentCore>(nullptr);
  const QString list = dir + "list";
  struct Case {
    uint32_t id;
    std::function<void(C_KWCommand&)> fields;
    uint32_t counted;
  } cases[] = {
      {15100, [&](C_KWCommand& c) { c.AddString(list); c.AddString(list); }, 0},
      {15100, [&](C_KWCommand& c) { c.AddString(list); }, 1},
      {15102, [&](C_KWCommand& c) { c.AddString(list); }, 1},
      {15102, [&](C_KWCommand& c) { c.AddLong32(1); c.AddString(list); }, 1},
      {15104, [&](C_KWCommand&) {}, 1},
      {15106, [&](C_KWCommand& c) { c.AddULong32(1); c.AddString(list); }, 1},
      {15108, [&](C_KWCommand&) {}, 1},
  };
  for (const Case& c : cases) {
    const uint32_t before = C_KWMailAgentCore::HandledCommandCount();
    auto* command = new C_KWCommand(c.id);
    c.fields(*command);
    C_KWCommandEvent event(C_KWCommandEvent::kType);
    event.SetCommand(command);
    EXPECT_TRUE(core->event(&event));
    EXPECT_EQ(C_KWMailAgentCore::HandledCommandCount() - before, c.counted) << c.id;
  }
  core.reset();
  ax::CoUninitialize();
  delete centre;
}

namespace {

// The agent's core booted as the client `client` asks, with every line it
// logs kept in `lines` until it goes.
struct LoggingCore {
  explicit LoggingCore(const char* client) {
    const QString dir = QString::fromStdString(nvtest::MakeTempDir("install")) + "/";
    nvtest::WriteFile((dir + "CoreConf.ini").toStdString(),
                      std::string(R"([{"name":"APP_NAME","value":"Host","description":""},
                        {"name":"CLIENT_NAME","value":")") + client + R"(","description":""}])");
    BootstrapAppCenter(3, 0x4, dir);
    centre = TheAppCenter();
    if (!centre) return;
    C_KWConnectToSwitch::SetRetryDelays(1, 1);
    ax::CoInitialize();
    core = std::make_unique<C_KWMailAgentCore>(nullptr);
    previous = KWGetLogSink();
    KWSetLogSink([this](int, uint32_t, uint32_t, const QString& text) { lines.push_back(text); });
  }
  ~LoggingCore() {
    if (!centre) return;
    KWSetLogSink(previous);
    core.reset();
    ax::CoUninitialize();
    delete centre;
  }
  LoggingCore(const LoggingCore&) = delete;
  LoggingCore& operator=(const LoggingCore&) = delete;

  C_KWAppCenter* centre = nullptr;
  std::unique_ptr<C_KWMailAgentCore> core;
  std::vector<QString> lines;
  KWLogSink previous;
};

}  // namespace

// A command whose file is refused logs the one rule that refused it: their
// link out of their reach, or their link in a folder others may write.
TEST(C_KWMailAgentCore, ARefusedFileIsLoggedWithTheOneRuleThatRefusedIt) {
  NVTEST_NEEDS_ROOT();
  nvtest::TheirLinks at;
  ASSERT_TRUE(at.ok);
  LoggingCore booted("Refusing");
  ASSERT_TRUE(booted.centre);
  std::vector<QString>& lines = booted.lines;
  C_KWMailAgentCore* core = booted.core.get();
  const struct {
    std::string folder;
    const char* why;
  } cases[] = {{at.planted, "another user's link to a place that user could not reach and write"},
               {at.plantedSticky, "another user's link in a folder others may write"}};
  for (const auto& c : cases) {
    const QString list = QString::fromStdString(c.folder + "/list.lst");
    lines.clear();
    auto* command = new C_KWCommand(15100);
    command->AddString(list);
    C_KWCommandEvent event(C_KWCommandEvent::kType);
    event.SetCommand(command);
    EXPECT_TRUE(core->event(&event));
    const QString said = "refused: " + list + " is reached through a link that may not be followed (" +
                         QString::fromLatin1(c.why) + "): name the file itself, by a path through no such link";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.endsWith(said); }))
        << said.toStdString();
  }
  EXPECT_TRUE(at.RootOnlyContent().empty());
}

// An output name that holds no file (a folder, a FIFO, a socket), or a list's
// ".idx" that holds a folder, fails the command that writes it, which logs
// the name and why.
TEST(C_KWMailAgentCore, ANameThatHoldsNoFileIsLoggedWithWhy) {
  LoggingCore booted("NoFile");
  ASSERT_TRUE(booted.centre);
  std::vector<QString>& lines = booted.lines;
  C_KWMailAgentCore* core = booted.core.get();
  const std::string out = nvtest::MakeTempDir("out");
  const struct {
    uint32_t id;
    const char* name;  // the command's file
    const char* made;  // what stands in its way, and its kind
    mode_t kind;
  } cases[] = {
      {15202, "names", "names", S_IFDIR},
      {15202, "fifo", "fifo", S_IFIFO},
      {15202, "socket", "socket", S_IFSOCK},
      {15100, "tree", "tree.idx", S_IFDIR},
  };
  for (const auto& c : cases) {
    const std::string made = out + "/" + c.made;
    SCOPED_TRACE(made);
    if (c.kind == S_IFDIR) {
      ASSERT_EQ(::mkdir(made.c_str(), 0700), 0);
    } else if (c.kind == S_IFIFO) {
      ASSERT_EQ(::mkfifo(made.c_str(), 0600), 0);
    } else {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      ASSERT_LT(made.size(), sizeof address.sun_path);
      std::memcpy(address.sun_path, made.data(), made.size());
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      ::close(fd);
    }
    lines.clear();
    auto* command = new C_KWCommand(c.id);
    command->AddString(QString::fromStdString(out + "/" + c.name));
    C_KWCommandEvent event(C_KWCommandEvent::kType);
    event.SetCommand(command);
    EXPECT_TRUE(core->event(&event));
    const QString said = "refused: " + QString::fromStdString(made) + " is not a regular file";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& line) {
      return line.endsWith(said);
    })) << said.toStdString();
    struct stat st {};
    EXPECT_TRUE(::lstat(made.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == c.kind);
  }
}
