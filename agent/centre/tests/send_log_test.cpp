// Log reports sent by a centre in this process to a loopback gateway: the
// query of each application kind and reason, the folder listing of reports by
// hand, no rate limit outside crashes, and the debug archive with its fields.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QDir>
#include <QFile>
#include <mutex>
#include <vector>

#include "HttpsTestServer.h"
#include "agent/centre/C_KWAppCenter.h"
#include "agent/commands/C_KWNet.h"
#include "agent/foundation/C_KWReportFile.h"
#include "agent/foundation/C_KWReportManager.h"
#include "agent/protocol/GateUrlTable.h"
#include "agent/records/C_KWDataLoginInfo.h"
#include "test/support/TestSupport.h"

namespace {

struct Post {
  std::string path, query, field;
  bool archive = false;
};

class SendLogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca = new nvtest::TestCa(QDir::tempPath().toStdString() + "/nvtest-sendca-" + std::to_string(getpid()));
    ca->Issue("good", "IP:127.0.0.1");
  }
  static void TearDownTestSuite() {
    QDir(QString::fromStdString(ca->Folder())).removeRecursively();
    delete ca;
  }
  void SetUp() override {
    server = std::make_unique<nvtest::HttpsTestServer>(ca->Cert("good"), ca->Key("good"));
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      Post p;
      p.path = req.path;
      const size_t q = req.target.find('?');
      p.query = q == std::string::npos ? "" : req.target.substr(q);
      p.archive = req.has_file("tmp_name");
      if (req.has_file("note")) p.field = req.get_file_value("note").content;
      std::lock_guard<std::mutex> lock(mutex);
      posts.push_back(p);
      res.set_content("OK", "text/plain");
    };
    server->Server().Post("/gate/debug.php", record);
    server->Start();
    root = QString::fromStdString(nvtest::PlatRoot());
    // Upper-case letters, and the one letter the scrambled log folds ('Q'), on
    // every run: the listing must still be found under the folder as named.
    install = root + "/Install Q/";
    QDir().mkpath(install + "sub");
    nvtest::WriteFile((install + "sub/tool.dll").toStdString(), "x");
    QFile::copy(QString::fromStdString(ca->CaFile()), install + "cacert.pem");
    C_KWNet::SetVerifyPeer(true);
  }
  void TearDown() override {
    SetAppCenter(nullptr);
    centre.reset();
    server.reset();
  }

  // A centre of the given component and application name, published for this case.
  C_KWAppCenter* Make(uint8_t component, const QString& appName) {
    centre = std::make_unique<C_KWAppCenter>();
    SetAppCenter(centre.get());
    GateUrlTable table(QString::fromStdString(server->Url("/")));
    centre->Init(6, component, appName, "Client", "exe", "4.5", &table, "R1", "Base", 1, "", root + "/data/",
                 install);
    centre->GetReportManager()->SetLevel(5);
    C_KWDataLoginInfo login;
    login.SetLogin("user1");
    centre->SetSetting("LoginInfo", login.Serialize(), 2);
    return centre.get();
  }
  std::vector<Post> Posts() {
    std::lock_guard<std::mutex> lock(mutex);
    return posts;
  }
  QString MainLog() {
    QFile f(centre->GetLogDir() + "Base.log");
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(UnscrambleLogBytes(f.readAll())) : QString();
  }

  static nvtest::TestCa* ca;
  std::unique_ptr<nvtest::HttpsTestServer> server;
  std::unique_ptr<C_KWAppCenter> centre;
  std::mutex mutex;
  std::vector<Post> posts;
  QString root, install;
};
nvtest::TestCa* SendLogTest::ca = nullptr;

TEST_F(SendLogTest, QueryOfEachKindAndReason) {
  C_KWAppCenter* c = Make(2, "A & B");
  const QString url = c->GetGateUrl(1);
  C_KWReportManager* manager = c->GetReportManager();
  // The service-asked report of the save component names only the login.
  manager->SendLog(c->GetLogDir(), url, 1);
  manager->SendLog(c->GetLogDir(), url, 7);
  const std::vector<Post> p = Posts();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].query, "?src=KWSAVE&id=user1&software=A_n_B");
  EXPECT_EQ(p[1].query.rfind("?src=KWSAVE&id=V4.5KW_user1_WIN_", 0), 0u) << p[1].query;
  EXPECT_TRUE(p[0].archive);
  EXPECT_TRUE(QFile::exists(c->GetDataDir() + "SendLog.zip"));
  EXPECT_TRUE(QFile::exists(c->GetLogDir() + "SendLog.log"));
}

TEST_F(SendLogTest, OnlyCrashesAreRateLimitedAndOnlyOthersListTheInstallation) {
  C_KWAppCenter* c = Make(11, "MailAgent");
  C_KWReportManager* manager = c->GetReportManager();
  manager->SetCrashReportInterval(5);
  const QString url = c->GetGateUrl(1);
  for (int reason : {0, 3, 4, 0}) manager->SendLog(c->GetLogDir(), url, reason);
  EXPECT_EQ(Posts().size(), 4u);
  EXPECT_EQ(c->GetInstallDir(), install);
  // The main log is scrambled, which stores 'Q' as 'q' and changes no other letter.
  EXPECT_TRUE(MainLog().contains(QString(install).replace('Q', 'q') + "sub/tool.dll\\n"));
  manager->SendLog(c->GetLogDir(), url, 2);
  manager->SendLog(c->GetLogDir(), url, 2);
  EXPECT_EQ(Posts().size(), 5u);
  EXPECT_EQ(c->GetSetting("last_send_crash_miss"), "1");
  // Interval 0: never held back.
  manager->SetCrashReportInterval(0);
  manager->SendLog(c->GetLogDir(), url, 2);
  EXPECT_EQ(Posts().size(), 6u);
  EXPECT_EQ(Posts().back().query.find("_SEND_CRASH_KW_user1_WIN_") != std::string::npos, true);
}

TEST_F(SendLogTest, DebugLogPostsTheCallersFieldsAndDeletesItsArchive) {
  C_KWAppCenter* c = Make(11, "MailAgent");
  c->GetReportManager()->SendDebugLog(c->GetGateUrl(1), "../debug.zip", {{"note", "hello"}});
  const std::vector<Post> p = Posts();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].query, "");
  EXPECT_EQ(p[0].field, "hello");
  EXPECT_TRUE(p[0].archive);
  // The archive name cannot leave the data folder, and the archive is gone after the post.
  EXPECT_FALSE(QFile::exists(c->GetDataDir() + "debug.zip"));
  EXPECT_FALSE(QFile::exists(root + "/debug.zip"));
}

}  // namespace
