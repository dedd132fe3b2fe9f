// Requests of a booted agent over loopback: exact status lines from a raw
// socket server, an HTTPS server whose CA is made here, and a CONNECT proxy.
#include "agent/commands/C_KWNet.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <chrono>
#include <mutex>

#include "HttpsTestServer.h"
#include "agent/centre/C_KWAppCenter.h"
#include "agent/commands/C_KWCommand.h"
#include "agent/commands/C_KWCommandSwitch.h"
#include "agent/foundation/I_KWCommandReceive.h"
#include "agent/foundation/KWCommandIDs.h"
#include "agent/foundation/KWLog.h"
#include "agent/protocol/ConnectionState.h"
#include "test/support/TestSupport.h"

namespace {

QString InstallDir() { return QString::fromStdString(nvtest::PlatRoot()) + "/install/"; }

C_KWAppCenter* Boot(const QString& options = "LogLevel=5\nLogHttpJson=YES\n") {
  QDir().mkpath(InstallDir());
  QFile::copy(NV_TEST_DATA_DIR "/CoreConf.ini", InstallDir() + "CoreConf.ini");
  nvtest::WriteFile((InstallDir() + "options.txt").toStdString(), options.toStdString());
  BootstrapAppCenter(11, 7, InstallDir());
  return TheAppCenter();
}

struct LogCapture {
  std::mutex mutex;
  QStringList lines;
  LogCapture() {
    KWSetLogSink([this](int, uint32_t, uint32_t, const QString& text) {
      std::lock_guard<std::mutex> lock(mutex);
      lines << text;
    });
  }
  ~LogCapture() { KWSetLogSink({}); }
  QString All() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines.join('\n');
  }
};

struct Progress : I_KWCommandReceive {
  std::atomic<int> uploads{0}, downloads{0};
  std::atomic<uint64_t> lastBytes{0};
  std::function<void()> onDownload;
  bool Receive(const I_KWCommand* message) override {
    if (message->GetCommandID() == CMD_NET_UPLOAD_PROGRESS) ++uploads;
    if (message->GetCommandID() == CMD_NET_DOWNLOAD_PROGRESS) {
      ++downloads;
      if (onDownload) onDownload();
    }
    return true;
  }
};

int Request(const QString& url, QByteArray* reply = nullptr, C_KWNet* with = nullptr) {
  C_KWNet own;
  C_KWNet& net = with ? *with : own;
  QByteArray bytes;
  return net.RequestForm(0, url, nullptr, nullptr, QString(), reply ? *reply : bytes, QString(), false);
}

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    centre = Boot();
    ASSERT_NE(centre, nullptr);
    centre->GetConnectionState()->SetProbes(
        [this](QString& reply) {
          ++pings;
          reply = "1";
          return 0;
        },
        nullptr);
  }
  C_KWAppCenter* centre = nullptr;
  std::atomic<int> pings{0};
};

TEST_F(NetTest, StatusLinesGiveResultsDelaysAndStates) {
  struct Row {
    const char* reply;
    int result;
    int delay;
    int state;  // online state afterwards, -1: unchanged
  };
  const Row rows[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 0, 0, -1},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", 15, 0, -1},
      {"HTTP/1.1 400 BastionWire-Error-45\r\nContent-Length: 0\r\n\r\n", 61, 0, -1},
      {"HTTP/1.1 400 BastionWire-Error-\r\nContent-Length: 0\r\n\r\n", 16, 0, -1},
      {"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", 5, 1, 5},
      {"HTTP/1.1 503 Obsolete Version\r\nRetry-After: 5\r\nContent-Length: 0\r\n\r\n", 4, 1, 4},
      {"HTTP/1.1 503 Busy\r\nretry-after: 120\r\nContent-Length: 0\r\n\r\n", 5, 120, 5},
      {"HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n", 3, 1, 3},
      {"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n", 5, 1, 5},
      {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", 5, 1, 5},
      {"HTTP/1.0 500 Oops\r\nContent-Length: 0\r\n\r\n", 5, 1, 5},
      {"HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 4\r\n\r\nmove", 1, 0, -1},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n1", 0, 0, -1},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 No\r\nContent-Length: 0\r\n\r\n", 15, 0, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reply);
    centre->GetConnectionState()->SetOnlineState(1);
    nvtest::RawServer server([&](int fd, const std::string&) { nvtest::RawServer::Send(fd, row.reply); });
    C_KWNet net;
    EXPECT_EQ(Request(QString::fromStdString(server.Url("/gate/x.php")), nullptr, &net), row.result);
    EXPECT_EQ(net.GetRetryDelay(), row.delay);
    EXPECT_EQ(centre->GetConnectionState()->GetOnlineState(), row.state < 0 ? 1 : row.state);
  }
  centre->GetConnectionState()->SetOnlineState(1);
}

TEST_F(NetTest, LibcurlFailuresGiveResultsLinesAndProbes) {
  LogCapture log;
  nvtest::RawServer dropper([](int, const std::string&) {});  // closes without a reply
  int refusedPort;
  {
    nvtest::RawServer gone([](int, const std::string&) {});
    refusedPort = gone.Port();
  }
  struct Row {
    QString url;
    int result;
    const char* text;
  };
  const Row rows[] = {
      {QString::fromStdString(dropper.Url("/")), 1, "result = CURLE_GOT_NOTHING"},
      {QString("http://127.0.0.1:%1/").arg(refusedPort), 8, "result = CURLE_COULDNT_CONNECT"},
      {"http://no-such-host.invalid/", 7, "result = CURLE_COULDNT_RESOLVE_HOST"},
      {"http:/x", 7, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url.toStdString());
    const int before = pings;
    EXPECT_EQ(Request(row.url), row.result);
    if (row.text) {
      EXPECT_TRUE(log.All().contains(QString("   -Error-") + row.text + " : dt="));
      EXPECT_EQ(pings, before + 1);  // a listed failure probes at once
    } else {
      EXPECT_EQ(pings, before);
    }
  }
  EXPECT_EQ(C_KWNet::CurlCodeText(28), "result   CURLE_OPERATION_TIMEOUTED");
  EXPECT_EQ(C_KWNet::CurlCodeResult(28), 8);
  EXPECT_EQ(C_KWNet::CurlCodeResult(60), 10);
  EXPECT_EQ(C_KWNet::CurlCodeResult(99), 1);
}

TEST_F(NetTest, FormsCarrySessionFieldsInOrderAndNoSecretIsLogged) {
  LogCapture log;
  C_KWNet::SetSessionTicket("TICKET-SECRET-1");
  C_KWNet::SetDeviceId("dev-7");
  nvtest::RawServer server([](int fd, const std::string&) {
    nvtest::RawServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nkey=ABCDE");
  });
  C_KWNet net;
  net.SetSecretReply(true);
  C_KWNet::Fields fields{{"b", "2"}, {"a", "1"}, {"password", "hunter2"}, {"curlHeaderRange", "Range:bytes=0-9"}};
  QByteArray reply;
  EXPECT_EQ(net.RequestForm(3, QString::fromStdString(server.Url("/gate/bastiongate.php")), nullptr, &fields,
                            QString(), reply, QString(), false),
            0);
  EXPECT_EQ(reply, "key=ABCDE");
  const std::string request = server.LastRequest();
  EXPECT_NE(request.find("\r\nRange:bytes=0-9\r\n"), std::string::npos);
  size_t last = 0;
  for (const char* name : {"BASTIONTICKET", "BASTIONDEVICE", "\"a\"", "\"b\"", "\"password\""}) {
    const size_t at = request.find(name);
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_GT(at, last) << name;
    last = at;
  }
  EXPECT_NE(request.find("TICKET-SECRET-1"), std::string::npos);

  // A raw body and user info in the URL are masked as well.
  QString text;
  C_KWNet other;
  other.SetSecretReply(true);
  EXPECT_EQ(other.RequestForm(0, QString("http://u:pw@127.0.0.1:%1/").arg(server.Port()), nullptr,
                                  nullptr, QString(), text, "cmd=x&ticket=TICKET-SECRET-1", false),
            0);
  const QString all = log.All();
  EXPECT_FALSE(all.contains("TICKET-SECRET-1"));
  EXPECT_FALSE(all.contains("hunter2"));
  EXPECT_FALSE(all.contains("ABCDE"));
  EXPECT_FALSE(all.contains("u:pw@"));
  EXPECT_TRUE(all.contains("BASTIONDEVICE : dev-7"));
  EXPECT_TRUE(all.contains("\"gate\""));

  // Only a range field and no session: no form, so no range header either.
  C_KWNet bare;
  bare.SetNoSession();
  C_KWNet::Fields range{{"curlHeaderRange", "Range:bytes=0-9"}};
  EXPECT_EQ(bare.RequestForm(0, QString::fromStdString(server.Url("/")), nullptr, &range, QString(), reply,
                             QString(), false),
            0);
  EXPECT_EQ(server.LastRequest().rfind("GET ", 0), 0u);
  EXPECT_EQ(server.LastRequest().find("Range"), std::string::npos);
}

TEST_F(NetTest, CookieModeReadsTheNewTicketAndRemovesTheJar) {
  C_KWNet::SetSessionTicket("old");
  nvtest::RawServer server([](int fd, const std::string&) {
    nvtest::RawServer::Send(fd,
                            "HTTP/1.1 200 OK\r\nSet-Cookie: BASTIONTICKET=fresh42; Path=/\r\n"
                            "Content-Length: 1\r\n\r\n1");
  });
  C_KWNet net;
  C_KWNet::Fields fields{{"login", "me"}};
  QByteArray reply;
  EXPECT_EQ(net.RequestForm(0, QString::fromStdString(server.Url("/")), nullptr, &fields, QString(), reply,
                            QString(), true),
            0);
  EXPECT_EQ(server.LastRequest().find("BASTIONTICKET"), std::string::npos);
  EXPECT_EQ(C_KWNet::GetSessionTicket(), "fresh42");
  EXPECT_TRUE(QDir(centre->GetTempDir()).entryList({"jar-*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
}

class TlsTest : public NetTest {
 protected:
  static void SetUpTestSuite() {
    ca = new nvtest::TestCa(QDir::tempPath().toStdString() + "/nvtest-ca-" + std::to_string(getpid()));
    ca->Issue("good", "IP:127.0.0.1,DNS:localhost");
    ca->Issue("wrongname", "DNS:elsewhere.example");
    ca->Issue("expired", "IP:127.0.0.1", -1);
    other = new nvtest::TestCa(ca->Folder() + "/other");
    other->Issue("stranger", "IP:127.0.0.1");
  }
  static void TearDownTestSuite() {
    QDir(QString::fromStdString(ca->Folder())).removeRecursively();
    delete other;
    delete ca;
  }
  void SetUp() override {
    NetTest::SetUp();
    QFile::copy(QString::fromStdString(ca->CaFile()), InstallDir() + "cacert.pem");
    C_KWNet::SetVerifyPeer(true);
  }
  static nvtest::TestCa* ca;
  static nvtest::TestCa* other;
};
nvtest::TestCa* TlsTest::ca = nullptr;
nvtest::TestCa* TlsTest::other = nullptr;

void Serve(nvtest::HttpsTestServer& server, const std::string& body) {
  server.Server().Get("/gate/ping.php",
                      [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "text/plain"); });
  server.Start();
}

TEST_F(TlsTest, OnlyTrustedCurrentServersOfTheRightNameAndVersionAnswer) {
  struct Row {
    nvtest::TestCa* issuer;
    const char* name;
    bool tls11;
    int result;
  };
  const Row rows[] = {{ca, "good", false, 0},
                      {ca, "wrongname", false, 10},
                      {ca, "expired", false, 10},
                      {other, "stranger", false, 10},
                      {ca, "good", true, 10}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + (row.tls11 ? " tls1.1" : ""));
    nvtest::HttpsTestServer server(row.issuer->Cert(row.name), row.issuer->Key(row.name), row.tls11);
    Serve(server, "1\r\n");
    QByteArray reply;
    EXPECT_EQ(Request(QString::fromStdString(server.Url("/gate/ping.php")), &reply), row.result);
    if (row.result == 0) {
      EXPECT_EQ(reply, "1\r\n");
    }
  }
  // The switch off no longer turns checking off: the system store refuses our CA.
  C_KWNet::SetVerifyPeer(false);
  nvtest::HttpsTestServer server(ca->Cert("good"), ca->Key("good"));
  Serve(server, "1");
  EXPECT_EQ(Request(QString::fromStdString(server.Url("/gate/ping.php"))), 10);
}

TEST_F(TlsTest, ThroughTheProxyWithItsCredentials) {
  nvtest::HttpsTestServer server(ca->Cert("good"), ca->Key("good"));
  Serve(server, "1");
  nvtest::ConnectProxy proxy("Basic dXNlcjpzZWNyZXQ=");  // user:secret
  C_KWNet::SetProxy("127.0.0.1", QString::number(proxy.Port()));
  C_KWNet::SetProxyEnabled(true);
  C_KWNet::SetProxyCredentials("user", "secret");
  EXPECT_EQ(Request(QString::fromStdString(server.Url("/gate/ping.php"))), 0);
  EXPECT_EQ(proxy.Tunnels(), 1);
  C_KWNet::SetProxyCredentials("user", "wrong");
  EXPECT_NE(Request(QString::fromStdString(server.Url("/gate/ping.php"))), 0);
  C_KWNet::SetProxy("no-such-proxy.invalid", "8080");
  EXPECT_EQ(Request(QString::fromStdString(server.Url("/gate/ping.php"))), 11);
  C_KWNet::SetProxyEnabled(false);
}

TEST_F(TlsTest, DownloadsReportProgressObeyLimitsAndStop) {
  nvtest::HttpsTestServer server(ca->Cert("good"), ca->Key("good"));
  const std::string big(2 * 1000 * 1000, 'x');
  server.Server().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "application/octet-stream");
  });
  server.Start();
  const QString path = InstallDir() + "down/big.bin";
  QDir().mkpath(InstallDir() + "down");

  C_KWNet::SetMaxSpeed(500);
  Progress progress;
  // With a switch the commands go through it, else straight to the receiver.
  if (C_KWCommandSwitch* commandSwitch = centre->GetCommandSwitch()) {
    commandSwitch->AddReceiver(&progress, 2);
    commandSwitch->RegisterCommandID(CMD_NET_DOWNLOAD_PROGRESS, &progress);
  }
  C_KWNet net;
  net.SetReceiver(&progress);
  net.m_expectedSize = static_cast<int64_t>(big.size());
  QByteArray reply;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(net.RequestForm(9, QString::fromStdString(server.Url("/big")), nullptr, nullptr, path, reply,
                            QString(), false),
            0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 3.0);  // 2 MB at 500 KB/s
  EXPECT_EQ(QFileInfo(path).size(), static_cast<qint64>(big.size()));
  EXPECT_LE(progress.downloads, static_cast<int>(seconds) + 3);  // once a second, and when complete

  // A stop during the transfer gives 6 (the switch delivers the commands on its
  // own thread: a stop from the receiver shows that they arrive).
  C_KWNet::SetMaxSpeed(200);
  C_KWNet stopped;
  stopped.SetReceiver(&progress);
  progress.onDownload = [&] { stopped.Stop(); };
  EXPECT_EQ(stopped.RequestForm(10, QString::fromStdString(server.Url("/big")), nullptr, nullptr, path, reply,
                                QString(), false),
            6);
  C_KWNet::SetMaxSpeed(0);
  EXPECT_EQ(C_KWNet::GetReceiveLimit(), 1000000000);
  EXPECT_TRUE(C_KWNet::DownloadToFile(QString::fromStdString(server.Url("/big")), path));
  if (C_KWCommandSwitch* commandSwitch = centre->GetCommandSwitch()) commandSwitch->RemoveReceiver(&progress);
}

}  // namespace
