// A crashing agent leaves its dump, its two lines in the main log and exit
// status -1, and its report reaches the loopback gateway: one post per crash
// interval, with the query, the log archive and the dump.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "HttpsTestServer.h"
#include "agent/centre/C_KWAppCenter.h"
#include "agent/foundation/C_KWReportFile.h"
#include "platform/WindowsUser.h"
#include "test/support/ProcessSupport.h"
#include "test/support/TestSupport.h"

namespace {

// A bound for the child only as a safety net against a real hang (the child
// and its report run end within seconds even on a starved machine): below the
// test's own time-out, so that a hang fails here with its line, and the child
// is ended with its QProcess instead of living on.
constexpr int kHangBoundMs = 100000;

struct Post {
  std::string src, id, software;
  bool hasArchive = false;
  bool archiveIsZip = false;
  std::string dump;
};

class CrashReportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca = new nvtest::TestCa(QDir::tempPath().toStdString() + "/nvtest-crashca-" + std::to_string(getpid()));
    ca->Issue("good", "IP:127.0.0.1,DNS:localhost");
  }
  static void TearDownTestSuite() {
    QDir(QString::fromStdString(ca->Folder())).removeRecursively();
    delete ca;
  }

  void SetUp() override {
    server = std::make_unique<nvtest::HttpsTestServer>(ca->Cert("good"), ca->Key("good"));
    server->Server().Post("/gate/debug.php", [this](const httplib::Request& req, httplib::Response& res) {
      Post p;
      p.src = req.get_param_value("src");
      p.id = req.get_param_value("id");
      p.software = req.get_param_value("software");
      p.hasArchive = req.has_file("tmp_name");
      p.archiveIsZip = p.hasArchive && req.get_file_value("tmp_name").content.rfind("PK", 0) == 0;
      if (req.has_file("dump")) p.dump = req.get_file_value("dump").content;
      {
        std::unique_lock<std::mutex> lock(mutex);
        posts.push_back(p);
        answered.wait_for(lock, std::chrono::milliseconds(kHangBoundMs), [this] { return !holdAnswers; });
      }
      res.set_content("OK", "text/plain");
    });
    server->Start();
    install = QString::fromStdString(nvtest::PlatRoot()) + "/install/";
    QDir().mkpath(install);
    QFile::copy(QString::fromStdString(ca->CaFile()), install + "cacert.pem");
    QString conf = QString::fromStdString(nvtest::ReadFile(std::string(NV_TEST_DATA_DIR) + "/CoreConf.ini"));
    conf.replace("https://svc.example/api", QString::fromStdString(server->Url("/")));
    nvtest::WriteFile((install + "CoreConf.ini").toStdString(), conf.toStdString());
    nvtest::WriteFile((install + "options.txt").toStdString(), "LogLevel=5\n");
  }
  void TearDown() override {
    HoldAnswers(false);
    server.reset();
  }

  // While held, the gateway takes each post and answers none: a report run
  // that posts waits for its answer until the test lets it go.
  void HoldAnswers(bool hold) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      holdAnswers = hold;
    }
    answered.notify_all();
  }

  // Runs the child to its end; its exit status (-1 reads 255).
  int RunChild(const QString& how, QString* out = nullptr) {
    const std::string child =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kw_crash_child").string();
    QProcess p;
    p.start(QString::fromStdString(child), {install, how});
    EXPECT_TRUE(p.waitForStarted(kHangBoundMs)) << "the child did not start";
    EXPECT_TRUE(p.waitForFinished(kHangBoundMs)) << "the child hangs";
    if (out) *out = QString::fromLocal8Bit(p.readAllStandardOutput());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1000 - p.exitCode();
  }

  // The folders the child's centre uses, from a centre booted here with logs only.
  // The special folders are worked out once per process: the data folder is
  // set to the one the child finds under this case's root.
  C_KWAppCenter* Centre() {
    if (!TheAppCenter()) {
      BootstrapAppCenter(11, 2, install);
      TheAppCenter()->SetDataDir(QString::fromStdString(nvtest::PlatRoot()) + "/home/" +
                                 QString::number(getuid()) + "/AppData/Local/Hoardline/MailAgent/");
    }
    return TheAppCenter();
  }
  QString MainLog() {
    QFile f(Centre()->GetLogDir() + "KWMailAgent.log");
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(UnscrambleLogBytes(f.readAll())) : QString();
  }
  std::vector<Post> Posts() {
    std::lock_guard<std::mutex> lock(mutex);
    return posts;
  }

  static nvtest::TestCa* ca;
  std::unique_ptr<nvtest::HttpsTestServer> server;
  std::mutex mutex;
  std::condition_variable answered;
  bool holdAnswers = false;
  std::vector<Post> posts;
  QString install;
};
nvtest::TestCa* CrashReportTest::ca = nullptr;

TEST_F(CrashReportTest, EachKindOfCrashIsDumpedLoggedAndPostedOnce) {
  struct Row {
    const char* how;
    const char* line;
  } rows[] = {{"null", "Exception code: c0000005 : ACCESS_VIOLATION"},
              {"div", "Exception code: c0000094 : INT_DIVIDE_BY_ZERO"},
              {"ill", "Exception code: c000001d : ILLEGAL_INSTRUCTION"},
              {"abort", "Exception code: 40000015 : Aborted"},
              {"stack", "Exception code: c00000fd : STACK_OVERFLOW"}};
  const std::string user = plat::GetWindowsUserName();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.how);
    // Each crash starts a new interval: the previous report's time is forgotten.
    C_KWAppCenter* centre = Centre();
    centre->LoadLocalConfig(true);
    centre->SetSetting("last_send_crash", "", 3);
    centre->SaveLocalConfig(false);
    QFile::remove(centre->GetLogDir() + "dump.dmp");
    const size_t before = Posts().size();

    EXPECT_EQ(RunChild(row.how), 255);
    ASSERT_TRUE(QFile::exists(centre->GetLogDir() + "dump.dmp"));
    const QString log = MainLog();
    EXPECT_TRUE(log.contains(QStringLiteral("   -Error-") + row.line)) << log.right(3000).toStdString();
    // The crash text is the handler's own: its line breaks are real ones.
    EXPECT_TRUE(log.contains("   -Error-\r\nFault address:  "));
    EXPECT_TRUE(log.contains("stack_walk not implemented on 64 bits platform"));
    const std::vector<Post> posts = Posts();
    ASSERT_EQ(posts.size(), before + 1);
    const Post& p = posts.back();
    EXPECT_EQ(p.src, "KWMAILAGENT");
    // The login travels as typed (blank and "&" included), never cut at the "&".
    EXPECT_EQ(p.id, "V1.2.3_SEND_CRASH_KW_user 1&x_WIN_" + user);
    EXPECT_EQ(p.software, "MailAgent");
    EXPECT_TRUE(p.archiveIsZip);
    EXPECT_EQ(p.dump.rfind("NorvaneCrashDump 1\n", 0), 0u);
  }
}

// The 32-bit build lists the call stack: each frame's address, its frame
// address and where it lies (section and offset in a named module).
TEST_F(CrashReportTest, TheThirtyTwoBitBuildListsTheFramesOfTheCrash) {
  qputenv("KWTEST_AGENT32", "1");
  const int status = RunChild("null");
  qunsetenv("KWTEST_AGENT32");
  EXPECT_EQ(status, 255);
  const QString log = MainLog();
  const qsizetype stack = log.indexOf("Call stack:\r\nAddress   \tFrame\r\n");
  ASSERT_GE(stack, 0) << log.right(3000).toStdString();
  EXPECT_FALSE(log.contains("stack_walk not implemented"));
  const QRegularExpression line("^([0-9A-F]{8})\t([0-9A-F]{8})([0-9A-F]{4}):([0-9A-F]{8}) (.*)\r$",
                                QRegularExpression::MultilineOption);
  QRegularExpressionMatchIterator it = line.globalMatch(log, stack);
  int ours = 0;
  bool first = true;
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    if (first) {
      // The faulting frame: in the program's own text, with its frame address.
      EXPECT_TRUE(m.captured(5).endsWith("/kw_crash_child")) << m.captured(0).toStdString();
      EXPECT_NE(m.captured(2), "00000000");
      EXPECT_NE(m.captured(3), "0000");
      first = false;
    }
    ours += m.captured(5).endsWith("/kw_crash_child");
  }
  EXPECT_GE(ours, 2) << log.mid(stack, 2000).toStdString();  // the failing function and its caller
}

// The report run's arguments, which every user can read, hold neither the
// login nor the crash's addresses; what the crash hands over reaches the
// report run through a descriptor that another user cannot open.
TEST_F(CrashReportTest, AnotherUserReadsNothingOfTheCrashFromTheReportRun) {
  const QString gate = QString::fromStdString(nvtest::PlatRoot()) + "/gate";
  qputenv("KWTEST_HANDOFF_GATE", gate.toUtf8());
  const std::string child =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kw_crash_child").string();
  QProcess p;
  p.start(QString::fromStdString(child), {install, "null"});
  qunsetenv("KWTEST_HANDOFF_GATE");
  ASSERT_TRUE(p.waitForStarted(kHangBoundMs)) << "the child did not start";
  ASSERT_TRUE(nvtest::WaitFor([&] { return QFile::exists(gate + ".ready"); }, kHangBoundMs))
      << "the report run never reached its gate";
  const std::string proc = "/proc/" + std::to_string(p.processId());

  // Its arguments: the program, the marker, the centre to boot, the counter
  // and the descriptor's number; nothing more.
  const std::string cmdline = nvtest::ReadFile(proc + "/cmdline");
  std::vector<std::string> args;
  for (size_t at = 0; at < cmdline.size();) {
    const size_t end = cmdline.find('\0', at);
    args.push_back(cmdline.substr(at, end - at));
    at = end == std::string::npos ? cmdline.size() : end + 1;
  }
  ASSERT_EQ(args.size(), 7u) << cmdline;
  EXPECT_EQ(args[1], "--kw-crash-report");
  EXPECT_EQ(cmdline.find("user 1&x"), std::string::npos);
  // The descriptor holds the crash: the same user reads it, another cannot.
  const std::string handoff = proc + "/fd/" + args[6];
  EXPECT_NE(nvtest::ReadFile(handoff).find("\nlogin 8\nuser 1&x\n"), std::string::npos);
  const std::string cmdlinePath = proc + "/cmdline";
  nvtest::OtherUserProcess other([&] {
    // Without the test's capabilities: an ordinary other user.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2] = {};
    if (::syscall(SYS_capset, &header, none) != 0) return false;
    const int args = ::open(cmdlinePath.c_str(), O_RDONLY);
    const int crash = ::open(handoff.c_str(), O_RDONLY);
    const bool ok = args >= 0 && crash < 0;
    if (args >= 0) ::close(args);
    if (crash >= 0) ::close(crash);
    return ok;
  });
  EXPECT_TRUE(other.Ok());

  nvtest::WriteFile(gate.toStdString(), "go");
  ASSERT_TRUE(p.waitForFinished(kHangBoundMs)) << "the report run hangs";
  EXPECT_EQ(p.exitCode(), 255);
  ASSERT_EQ(Posts().size(), 1u);
  EXPECT_EQ(Posts()[0].id, "V1.2.3_SEND_CRASH_KW_user 1&x_WIN_" + plat::GetWindowsUserName());
}

TEST_F(CrashReportTest, WithinTheIntervalACrashIsHeldBackAndCountedThenNamed) {
  EXPECT_EQ(RunChild("null"), 255);
  ASSERT_EQ(Posts().size(), 1u);
  EXPECT_EQ(RunChild("div"), 255);
  EXPECT_EQ(Posts().size(), 1u);
  C_KWAppCenter* centre = Centre();
  centre->LoadLocalConfig(true);
  EXPECT_EQ(centre->GetSetting("last_send_crash_miss"), "1");
  // Six minutes later the next crash goes out and names the one held back.
  centre->SetSetting("last_send_crash",
                     QDateTime::currentDateTime().addSecs(-360).toString("yyyy-MM-dd hh:mm:ss"), 3);
  centre->SaveLocalConfig(false);
  EXPECT_EQ(RunChild("ill"), 255);
  EXPECT_EQ(Posts().size(), 2u);
  EXPECT_TRUE(MainLog().contains("Missed crash SendLog : 1"));
  centre->LoadLocalConfig(true);
  EXPECT_EQ(centre->GetSetting("last_send_crash_miss"), "0");
}

TEST_F(CrashReportTest, AStoredTimeThatDoesNotParseHoldsNothingBack) {
  C_KWAppCenter* centre = Centre();
  centre->SetSetting("last_send_crash", "not a time", 3);
  centre->SaveLocalConfig(false);
  EXPECT_EQ(RunChild("null"), 255);
  EXPECT_EQ(Posts().size(), 1u);
}

TEST_F(CrashReportTest, CrashesWhileReportingCountOnAcrossTheReportRuns) {
  // Crashes 1 to 3 each crash their report run again: the second is reported
  // with its lines, the third without, the fourth ends with 1.
  const QString logDir = Centre()->GetLogDir();
  qputenv("KWTEST_CRASH_IN_REPORT", "3");
  qputenv("KWTEST_LOG_DIR", logDir.toUtf8());
  // A report run's sending cannot end before its crash, however the
  // machine's load orders its threads: the gateway answers no post.
  HoldAnswers(true);
  const int status = RunChild("null");
  HoldAnswers(false);
  qunsetenv("KWTEST_CRASH_IN_REPORT");
  qunsetenv("KWTEST_LOG_DIR");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(MainLog().count("   -Error-Exception code: c0000005 : ACCESS_VIOLATION"), 2);
  EXPECT_TRUE(QFile::exists(logDir + "dump.dmp"));
}

TEST_F(CrashReportTest, TwoThreadsCrashingAtOnceGiveOneReport) {
  EXPECT_EQ(RunChild("twothreads"), 255);
  EXPECT_EQ(Posts().size(), 1u);
}

TEST_F(CrashReportTest, AReportAskedForByCodeGoesOnRunning) {
  QString out;
  EXPECT_EQ(RunChild("manual", &out), 0);
  EXPECT_EQ(out, "went on\n");
  ASSERT_EQ(Posts().size(), 1u) << MainLog().toStdString();
  EXPECT_TRUE(MainLog().contains("   -Error-Exception code: 80000003 : BREAKPOINT"));
}

}  // namespace
