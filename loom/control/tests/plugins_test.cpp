// The control core with real plug-in libraries: each on its own thread, the
// bad ones refused with their messages, configuration updates, custom data and
// the component states other peers see.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <memory>

#include "ProcessSupport.h"
#include "TestSupport.h"
#include "foundation/delayload/DelayLoadResolver.h"
#include "loom/control/ControlCore.h"
#include "loom/control/PathsManager.h"
#include "loom/varbank/IDataPeer.h"
#include "loom/varbank/IDataPeerFactory.h"
#include "platform/Registry.h"

namespace {

QStringList& Messages() {
  static QStringList m;
  return m;
}

void Capture(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type != QtDebugMsg) Messages() << text;
}

bool AnyMessage(const QString& a, const QString& b = QString()) {
  for (const QString& m : Messages())
    if (m.contains(a) && m.contains(b)) return true;
  return false;
}

QString Fixture(const QString& name) { return QString(NV_FIXTURE_DIR) + "/" + name; }

class Core : public ::testing::Test {
 protected:
  void SetUp() override {
    Messages().clear();
    qInstallMessageHandler(Capture);
    qputenv("LOOM_FIXTURE_LOG", (dir.path() + "/events").toLocal8Bit());
    qputenv("LOOM_FIXTURE_GATE", (dir.path() + "/gate").toLocal8Bit());
    plat::RegKey key;
    plat::RegKey::Create(plat::RegRoot::LocalMachine, DelayLoadResolver::KeyPath(100),
                         plat::kKeyAllAccess, key);
    std::string lib = std::string(NV_BIN_DIR) + "/libKELIPC.so";
    key.SetValue("libKELIPC.so", plat::kRegSz, lib.c_str(), lib.size() + 1);
  }
  void TearDown() override {
    core.reset();
    qInstallMessageHandler(nullptr);
  }

  // The installed configuration list names one file holding these plug-ins.
  void Configure(const QStringList& plugins) {
    QString file = dir.path() + "/product.xml";
    QFile xml(file);
    ASSERT_TRUE(xml.open(QIODevice::WriteOnly | QIODevice::Truncate));
    xml.write("<productconfiguration version=\"1.00\" pointAppFamilyId=\"5\"><group>");
    for (const QString& p : plugins) xml.write(("<plugin>" + p + "</plugin>").toUtf8());
    xml.write("</group></productconfiguration>");
    xml.close();
    plat::RegKey key;
    plat::RegKey::Create(plat::RegRoot::LocalMachine,
                         "Software\\Norvane\\KEL\\LOOM\\0\\ConfigurationFiles", plat::kKeyAllAccess, key);
    std::string value = file.toStdString();
    key.SetValue("product", plat::kRegSz, value.c_str(), value.size() + 1);
  }

  void Start(int startTimeoutMs = 60000, int slowStartMs = 5000) {
    core = std::make_unique<ControlCore>(StartupSettings(), argc, argv, nullptr,
                                         QHash<int, ProductConfiguration*>(), nullptr, nullptr);
    manager = dynamic_cast<PlugInManager*>(core->GetPlugInManager());
    manager->startTimeoutMs = startTimeoutMs;
    manager->slowStartMs = slowStartMs;
    core->Initialize();
  }

  QStringList Events() {
    QFile f(dir.path() + "/events");
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  }
  // Runs the core's loop until the condition holds, for a minute at most;
  // answers whether it came to hold.
  static bool Until(const std::function<bool()>& done) {
    QDeadlineTimer deadline(60000);
    while (!done()) {
      if (deadline.hasExpired()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
  }
  // Runs the core's loop until the event has been recorded.
  bool Recorded(const QString& event) {
    return Until([&] { return Events().contains(event); });
  }
  QVariant Shared(const QString& package, const QString& name) {
    IDataPeer* peer = core->CreateDataPeer();
    QVariant v = peer->GetValue(VariableIdentifier(name, package));
    core->DeleteDataPeer(peer);
    return v;
  }

  QTemporaryDir dir;
  int argc = 1;
  char name[16] = "plugins_test";
  char* argv[2] = {name, nullptr};
  std::unique_ptr<ControlCore> core;
  PlugInManager* manager = nullptr;
};

TEST_F(Core, GoodPlugInRunsAndBadOnesAreRefused) {
  QFile text(dir.path() + "/notalib.txt");
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("x");
  text.close();
  QFile corrupt(dir.path() + "/corrupt.so");
  ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
  corrupt.write("\x7f" "ELF but not really");
  corrupt.close();
  Configure({Fixture("good.so"), Fixture("initfalse.so"), Fixture("wrongiid.so"),
             dir.path() + "/notalib.txt", dir.path() + "/corrupt.so", Fixture("missingdep.so")});
  Start();
  ASSERT_TRUE(Recorded("good loopReady"));
  EXPECT_TRUE(
      AnyMessage("Could not load (plug-in): ", "notalib.txt  - This is not a valid library."));
  EXPECT_TRUE(AnyMessage("Could not load (plug-in): ", "corrupt.so  - "));
  EXPECT_TRUE(AnyMessage("Could not load (plug-in): ", "libloomfixture_dependency.so"));
  EXPECT_FALSE(Events().contains("missingdep initialize"));
  EXPECT_TRUE(AnyMessage("Could not instantiate (plug-in): ", "wrongiid.so"));
  ASSERT_TRUE(Recorded("initfalse destroyed"));  // unloaded again at once
  EXPECT_FALSE(Events().contains("initfalse loopReady"));

  // Component states, read through another peer once they have reached the core.
  ASSERT_TRUE(Until([&] { return Shared("LOOM\\MetaData\\5\\plugin", "good_so").toString() == "Available"; }));
  ASSERT_TRUE(Until([&] { return !Shared("LOOM\\MetaData\\5\\plugin", "initfalse_so").isValid(); }));
  QStringList files = Shared("LOOM\\MetaData\\5", "files").toStringList();
  EXPECT_TRUE(files.contains(Fixture("good.so")));
  EXPECT_FALSE(files.contains(Fixture("initfalse.so")));
  EXPECT_EQ(Shared("LOOM\\MetaData", "settingsPath").toString(), QString());

  // Custom data reaches the plug-in on its own thread and its answer comes back.
  QVariantList results;
  emit core->CustomIpcDataReceived(QVariantHash{{"ask", "hi"}}, "client", &results);
  EXPECT_EQ(results, QVariantList({"good:hi@client"}));

  // Subscriptions that cannot work are refused.
  QObject onGui;
  EXPECT_FALSE(manager->Subscribe(PluginEventLoopReady, &onGui, SLOT(deleteLater())));
  EXPECT_TRUE(AnyMessage("observer does not belong to a PluginThread."));
  EXPECT_FALSE(manager->Subscribe(NotificationType(3), &onGui, SLOT(deleteLater())));
  EXPECT_TRUE(AnyMessage("PlugInManager::Subscribe, unknown NotificationType: 3"));
  EXPECT_FALSE(manager->Subscribe(ConfigurationUpdated, nullptr, SLOT(deleteLater())));
  EXPECT_FALSE(manager->ConnectCustomIpcData(&onGui, SLOT(NoSuchSlot(QVariantHash, QString))));

  core->Uninitialize();
  EXPECT_TRUE(Events().contains("good destroyed"));
}

// A configured path that steps back ("..") out of another user's link in a
// sticky folder: the name before the link is root's own file, but the loader
// would reach that user's plug-in, so it is refused and theirs never runs.
TEST_F(Core, AStepBackOutOfAnotherUsersLinkNeverLoadsTheirPlugIn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as a second user";
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
  const QString sticky = dir.path() + "/sticky";
  ASSERT_TRUE(QDir().mkdir(sticky));
  ASSERT_EQ(::chmod(QFile::encodeName(sticky).constData(), 01777), 0);
  QFile ours(sticky + "/second.so");  // what the path reads as, were ".." plain text
  ASSERT_TRUE(ours.open(QIODevice::WriteOnly));
  ours.write("x");
  ours.close();
  ASSERT_TRUE(QFile::copy(Fixture("second.so"), dir.path() + "/plant.so"));
  // The other user's folder with their plug-in, and their link to a folder in it.
  const int planted = nvtest::RunProgram(
      "/usr/bin/setpriv",
      {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "/bin/sh", "-c",
       "mkdir \"$1\" \"$1/sub\" && cp \"$2\" \"$1/second.so\" && ln -s \"$1/sub\" \"$3\"", "sh",
       (sticky + "/theirs").toStdString(), (dir.path() + "/plant.so").toStdString(),
       (sticky + "/x").toStdString()});
  ASSERT_EQ(planted, 0);
  Configure({Fixture("good.so"), sticky + "/x/../second.so"});
  Start();
  ASSERT_TRUE(Recorded("good loopReady"));
  EXPECT_FALSE(Events().contains("second initialize")) << "root ran another user's plug-in";
  EXPECT_TRUE(AnyMessage("The path '" + sticky + "/x/../second.so' is not loaded: '" + sticky +
                         "/x' belongs to user 65534!"));
}

TEST_F(Core, UpdateUnloadsDroppedLoadsNewAndNotifiesTheRest) {
  QFile gate(dir.path() + "/gate");
  ASSERT_TRUE(gate.open(QIODevice::WriteOnly));
  gate.close();
  Configure({Fixture("good.so"), Fixture("slow.so")});
  Start();
  ASSERT_TRUE(Recorded("good loopReady"));
  ASSERT_TRUE(Recorded("slow loopReady"));
  Configure({Fixture("good.so"), Fixture("second.so")});
  IDataPeer* peer = core->CreateDataPeer();
  peer->SetValue(VariableIdentifier("update", "LOOM\\Triggers"), 1);
  ASSERT_TRUE(Recorded("second loopReady"));
  ASSERT_TRUE(Recorded("good configurationUpdated"));
  QStringList events = Events();
  // The dropped one is gone before the new one loads; the new one missed the news.
  EXPECT_LT(events.indexOf("slow destroyed"), events.indexOf("second initialize"));
  EXPECT_FALSE(events.contains("second configurationUpdated"));
  EXPECT_FALSE(events.contains("slow configurationUpdated"));
  // The plug-in that stays is not loaded again.
  EXPECT_EQ(events.count("good initialize"), 1);
  core->DeleteDataPeer(peer);
}

TEST_F(Core, SlowStartWarnsAndTimesOutWhileTheNextLoads) {
  Configure({Fixture("slow.so"), Fixture("good.so")});
  // The slow one waits for the gate, so it times out whatever the bound; the bound
  // only has to let the good one start on a loaded machine.
  Start(/*startTimeoutMs=*/2000, /*slowStartMs=*/-1);
  ASSERT_TRUE(Recorded("good loopReady"));
  EXPECT_TRUE(
      AnyMessage("PlugInManager::StartPlugin, plugin ", "slow.so  did not start. Timed out!"));
  EXPECT_TRUE(AnyMessage("starting plugin ", "good.so  took too long ("));
  QFile gate(dir.path() + "/gate");
  ASSERT_TRUE(gate.open(QIODevice::WriteOnly));
  gate.close();
  ASSERT_TRUE(Recorded("slow loopReady"));  // the late one comes up on its own
}

TEST_F(Core, ReloadAndUnloadTriggersEndTheLoop) {
  Configure({});
  for (const char* trigger : {"reload", "unload"}) {
    Start();
    IDataPeer* peer = core->CreateDataPeer();
    peer->SetValue(VariableIdentifier(trigger, "LOOM\\Triggers"), 1);
    int code = core->exec();
    EXPECT_EQ(code, QString(trigger) == "reload" ? 1 : 0);
    core->DeleteDataPeer(peer);
    core->Uninitialize();
    core->Uninitialize();  // once only
    core.reset();
  }
}

TEST(Paths, StandardFolders) {
  QTemporaryDir dir;
  PathsManager without(dir.path());
  EXPECT_EQ(without.GetUiPaths(), QSet<QString>({dir.path()}));
  EXPECT_EQ(without.GetDataPaths(), QSet<QString>({dir.path()}));
  EXPECT_TRUE(without.GetToolPaths().isEmpty());
  QDir(dir.path()).mkpath("ui");
  QDir(dir.path()).mkpath("tools");
  PathsManager with(dir.path());
  EXPECT_EQ(with.GetUiPaths(), QSet<QString>({dir.path() + "/ui"}));
  EXPECT_EQ(with.GetToolPaths(), QSet<QString>({dir.path() + "/tools"}));
}

}  // namespace
