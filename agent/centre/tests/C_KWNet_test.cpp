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
#include <condition_variable>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <future>

#include "HttpsTestServer.h"
#include "PlainUser.h"
#include "ProcessSupport.h"
#include "agent/centre/C_KWAppCenter.h"
#include "agent/centre/tests/GatewayAgentTest.h"
#include "agent/commands/C_KWCommand.h"
#include "agent/commands/C_KWCommandSwitch.h"
#include "agent/foundation/I_KWCommandReceive.h"
#include "agent/foundation/KWCommandIDs.h"
#include "agent/foundation/KWLog.h"
#include "agent/protocol/ConnectionState.h"
#include "agent/protocol/GateUrlTable.h"
#include "test/support/FaultyFileSystem.h"
#include "test/support/TestSupport.h"

namespace {

QString InstallDir() { return QString::fromStdString(nvtest::PlatRoot()) + "/install/"; }

C_KWAppCenter* Boot(const QString& options = "LogLevel=5\nLogHttpJson=YES\n") {
  QDir().mkpath(InstallDir());
  QFile::copy(QString(NV_TEST_DATA_DIR) + "/CoreConf.ini", InstallDir() + "CoreConf.ini");
  nvtest::WriteFile((InstallDir() + "options.txt").toStdString(), options.toStdString());
  BootstrapAppCenter(11, 7, InstallDir());
  return TheAppCenter();
}

using nvtest::LogCapture;

// A plain-http installation: its settings name the server's address, and only
// such an address may be asked in http.
QString Named(const QString& url) {
  GateUrlTable table(url);
  TheAppCenter()->SetGateUrls(&table);
  return url;
}
QString Named(const std::string& url) { return Named(QString::fromStdString(url)); }

struct Progress : I_KWCommandReceive {
  std::atomic<int> uploads{0}, downloads{0}, incomplete{0};
  std::function<void()> onDownload;
  bool Receive(const I_KWCommand* message) override {
    if (message->GetCommandID() == CMD_NET_UPLOAD_PROGRESS) ++uploads;
    if (message->GetCommandID() == CMD_NET_DOWNLOAD_PROGRESS) {
      ++downloads;
      uint64_t now = 0, expected = 0;
      message->GetULong64(0, now);
      message->GetULong64(1, expected);
      incomplete += now < expected;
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
    EXPECT_EQ(Request(Named(server.Url("/gate/x.php")), nullptr, &net), row.result);
    EXPECT_EQ(net.GetRetryDelay(), row.delay);
    EXPECT_EQ(centre->GetConnectionState()->GetOnlineState(), row.state < 0 ? 1 : row.state);
  }
  centre->GetConnectionState()->SetOnlineState(1);
}

// The gateway's load: line 8 when it names it, else the first line that does.
TEST_F(NetTest, ServerLoadIsReadFromTheNinthLineFirst) {
  const std::string filler = "X-A: 1\r\nX-B: 1\r\nX-C: 1\r\nX-D: 1\r\n";
  const struct {
    std::string headers;
    int load;
  } rows[] = {
      {"Vortan-status: 3\r\n" + filler + "X-E: 1\r\nVortan-status: 7\r\n", 7},
      {"Vortan-status: 4\r\nVortan-status: 9\r\n", 4},
      {"X-E: 1\r\nVortan-status: 5\r\n" + filler + "X-F: 1\r\nVortan-status: 6\r\n", 5},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.headers);
    C_KWNet::SetServerLoad(QDateTime(), 0);
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n" + row.headers + "\r\n";
    nvtest::RawServer server([&](int fd, const std::string&) { nvtest::RawServer::Send(fd, reply); });
    EXPECT_EQ(Request(Named(server.Url("/gate/x.php"))), 0);
    QDateTime when;
    int load = 0;
    EXPECT_TRUE(C_KWNet::GetServerLoad(when, load));
    EXPECT_EQ(load, row.load);
  }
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
      {Named(dropper.Url("/")), 1, "result = CURLE_GOT_NOTHING"},
      {Named(QString("http://127.0.0.1:%1/").arg(refusedPort)), 8, "result = CURLE_COULDNT_CONNECT"},
      {Named(QString("http://no-such-host.invalid/")), 7, "result = CURLE_COULDNT_RESOLVE_HOST"},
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
  EXPECT_EQ(net.RequestForm(3, Named(server.Url("/gate/bastiongate.php")), nullptr, &fields,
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
  EXPECT_EQ(bare.RequestForm(0, Named(server.Url("/")), nullptr, &range, QString(), reply,
                             QString(), false),
            0);
  EXPECT_EQ(server.LastRequest().rfind("GET ", 0), 0u);
  EXPECT_EQ(server.LastRequest().find("Range"), std::string::npos);
}

// Requests go to the web only: https, or http to an address the settings
// name. Other schemes (a local file first) fail with 1 and a log line, and no
// download file is made for them.
TEST_F(NetTest, OnlyHttpsAndTheSettingsOwnHttpAddressesAreAsked) {
  LogCapture log;
  const std::string secret = nvtest::PlatRoot() + "/local-secret.txt";
  ASSERT_TRUE(nvtest::WriteFile(secret, "local secret"));
  std::atomic<int> asked{0};
  nvtest::RawServer server([&](int fd, const std::string&) {
    ++asked;
    nvtest::RawServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  const QString port = QString::number(server.Port());
  const QString refused[] = {
      QString::fromStdString("file://" + secret), "FILE://" + QString::fromStdString(secret),
      "ftp://no-such-host.invalid/x", "dict://no-such-host.invalid/x", "smb://no-such-host.invalid/share/x",
      // plain http to an address no setting names
      "http://localhost:" + port + "/gate/x.php",
  };
  for (const QString& url : refused) {
    SCOPED_TRACE(url.toStdString());
    QByteArray reply;
    EXPECT_EQ(Request(url, &reply), 1);
    EXPECT_TRUE(reply.isEmpty());
    EXPECT_TRUE(log.All().contains("C_KWNet::RequestForm() > refused address : " + url));
    const QString download = InstallDir() + "fetched.bin";
    C_KWNet net;
    EXPECT_EQ(net.RequestForm(0, url, nullptr, nullptr, download, reply, QString(), false), 1);
    EXPECT_FALSE(QFile::exists(download));
  }
  EXPECT_EQ(asked, 0);
  QByteArray reply;
  EXPECT_EQ(Request(Named(server.Url("/")), &reply), 0);
  EXPECT_EQ(reply, "ok");
  EXPECT_EQ(asked, 1);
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
  EXPECT_EQ(net.RequestForm(0, Named(server.Url("/")), nullptr, &fields, QString(), reply,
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
  // 2 MB at 500 KB/s takes about 4 s; libcurl may hand out unused rate in a burst
  // (on a loaded machine one run took 0.76 s), so only a bound far from an
  // unlimited loopback transfer (milliseconds) is kept.
  EXPECT_GE(seconds, 0.5);
  EXPECT_EQ(QFileInfo(path).size(), static_cast<qint64>(big.size()));
  // Once a second while incomplete; once complete, at every call.
  EXPECT_LE(progress.incomplete, static_cast<int>(seconds) + 2);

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


// ---------------------------------------------------------------- transfers in flight

// Collects the commands of the given ids that pass the switch and lets the test
// wait for them.
struct Events : I_KWCommandReceive {
  struct Seen {
    uint32_t id;
    uint64_t v1 = 0, v2 = 0, v3 = 0;
    uint64_t requestId = 0;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Seen> seen;
  C_KWCommandSwitch* commandSwitch;
  Events(C_KWCommandSwitch* s, std::initializer_list<uint32_t> ids) : commandSwitch(s) {
    commandSwitch->AddReceiver(this, 2);
    for (uint32_t id : ids) commandSwitch->RegisterCommandID(id, static_cast<I_KWCommandReceive*>(this));
  }
  ~Events() override { commandSwitch->RemoveReceiver(this); }
  bool Receive(const I_KWCommand* message) override {
    Seen one{message->GetCommandID()};
    one.requestId = message->GetRequestID();
    if (one.id == CMD_ONLINE_STATE_CHANGED) {
      uint16_t value = 0;
      message->GetUShort(0, value);
      one.v1 = value;
    } else {
      message->GetULong64(0, one.v1);
      message->GetULong64(1, one.v2);
      message->GetULong64(2, one.v3);
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      seen.push_back(one);
    }
    changed.notify_all();
    return true;
  }
  // Waits (bounded, for a transfer that never comes) until the test holds.
  bool WaitFor(const std::function<bool(const std::vector<Seen>&)>& test) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(90), [&] { return test(seen); });
  }
  std::vector<Seen> Of(uint32_t id) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Seen> out;
    for (const Seen& s : seen)
      if (s.id == id) out.push_back(s);
    return out;
  }
};

size_t CountOf(const std::vector<Events::Seen>& seen, uint32_t id) {
  size_t n = 0;
  for (const Events::Seen& s : seen) n += s.id == id;
  return n;
}

// A body whose first part goes out at once and whose rest waits until the test
// releases it.
struct HeldBody {
  std::mutex mutex;
  std::condition_variable released;
  bool open = false;
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      open = true;
    }
    released.notify_all();
  }
  void Serve(httplib::SSLServer& server, size_t head, size_t rest) {
    server.Get("/held", [this, head, rest](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(head + rest, "application/octet-stream",
                               [this, head](size_t offset, size_t length, httplib::DataSink& sink) {
                                 if (offset >= head) {
                                   std::unique_lock<std::mutex> lock(mutex);
                                   if (!released.wait_for(lock, std::chrono::seconds(90), [this] { return open; }))
                                     return false;
                                 }
                                 const std::string chunk(std::min<size_t>(length, 16384), 'y');
                                 return sink.write(chunk.data(), offset < head ? std::min(chunk.size(), head - offset)
                                                                                : chunk.size());
                               });
    });
  }
};

TEST_F(TlsTest, PauseAndResumeFromTheCancelManagerHoldTheTransfer) {
  nvtest::HttpsTestServer server(ca->Cert("good"), ca->Key("good"));
  HeldBody body;
  const size_t head = 64 * 1024, rest = 512 * 1024;
  body.Serve(server.Server(), head, rest);
  server.Start();
  Events events(centre->GetCommandSwitch(), {CMD_NET_DOWNLOAD_PROGRESS});
  const QString path = InstallDir() + "held.bin";

  C_KWNet net;
  net.SetReceiver(&events);
  net.m_expectedSize = static_cast<int64_t>(head + rest);
  net.RegisterRequest(77);
  std::atomic<int> result{-1};
  std::thread transfer([&] {
    QByteArray reply;
    result = net.RequestForm(77, QString::fromStdString(server.Url("/held")), nullptr, nullptr, path, reply,
                             QString(), false);
  });
  auto reports = [&] { return events.Of(CMD_NET_DOWNLOAD_PROGRESS).size(); };
  ASSERT_TRUE(events.WaitFor([&](const auto& seen) {
    for (const auto& s : seen)
      if (s.id == CMD_NET_DOWNLOAD_PROGRESS && s.v1 == head) return true;
    return false;
  })) << [&] {
    std::string t;
    for (const auto& s : events.Of(CMD_NET_DOWNLOAD_PROGRESS)) t += std::to_string(s.v1) + " ";
    return t;
  }();

  // The pause travels as a command through the switch to the cancel manager.
  C_KWCommand pause(CMD_PAUSE);
  pause.SetRequestID(77);
  centre->GetCommandSwitch()->Send(&pause);
  ASSERT_TRUE(events.WaitFor([&](const auto&) { return net.IsPauseRequested(); }));
  // Progress reports keep coming while paused; after two of them the pause is in force.
  size_t base = reports();
  ASSERT_TRUE(events.WaitFor([&](const auto& seen) { return CountOf(seen, CMD_NET_DOWNLOAD_PROGRESS) >= base + 2; }));
  body.Release();
  base = reports();
  ASSERT_TRUE(events.WaitFor([&](const auto& seen) { return CountOf(seen, CMD_NET_DOWNLOAD_PROGRESS) >= base + 2; }));
  const auto held = events.Of(CMD_NET_DOWNLOAD_PROGRESS);
  for (size_t i = base; i < held.size(); ++i) EXPECT_EQ(held[i].v1, head) << "bytes read while paused";

  C_KWCommand resume(CMD_RESUME);
  resume.SetRequestID(77);
  centre->GetCommandSwitch()->Send(&resume);
  transfer.join();
  net.UnregisterRequest(77);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(QFileInfo(path).size(), static_cast<qint64>(head + rest));
  // The complete transfer is always reported (the switch may still be delivering it).
  EXPECT_TRUE(events.WaitFor([&](const auto& seen) {
    return !seen.empty() && seen.back().v1 == head + rest && seen.back().v2 == head + rest;
  }));
}

// The download lands in another user's folder, and that user swaps its name
// for a FIFO once bytes are there: the transfer reads back what it wrote
// through its own descriptor and ends, never waiting on the FIFO. Asked again
// for the name, where that user's own file stands now, it refuses rather than
// write a file other than the one it wrote before.
TEST_F(TlsTest, ADownloadNameSwappedByAnotherUserIsNeverOpenedAgain) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as a second user";
  ::chmod(nvtest::PlatRoot().c_str(), 0755);
  ::chmod((nvtest::PlatRoot() + "/tmp").c_str(), 0755);
  const std::string folder = nvtest::MakeTempDir("theirs") + "/";
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  const std::string path = folder + "got.bin", spare = folder + "spare";
  auto asThem = [](std::function<bool()> act) {
    nvtest::OtherUserProcess them([&act] { return nvtest::DropCapabilities() && act(); });
    return them.Ok();
  };

  nvtest::HttpsTestServer server(ca->Cert("good"), ca->Key("good"));
  HeldBody body;
  const size_t head = 64 * 1024, rest = 64 * 1024;
  body.Serve(server.Server(), head, rest);
  server.Start();
  const QString url = QString::fromStdString(server.Url("/held"));
  C_KWNet net;
  auto transfer = std::async(std::launch::async, [&] {
    QByteArray reply;
    return net.RequestForm(1, url, nullptr, nullptr, QString::fromStdString(path), reply, QString(), false);
  });
  ASSERT_TRUE(nvtest::WaitFor([&] { return QFileInfo(QString::fromStdString(path)).size() > 0; }));
  ASSERT_TRUE(asThem([&] { return ::mkfifo(spare.c_str(), 0666) == 0 && ::rename(spare.c_str(), path.c_str()) == 0; }));
  body.Release();
  // A transfer stalled in an open of the FIFO is let go by a writer, after a
  // generous bound: the test reports the stall and still ends.
  const bool ended = transfer.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
  while (transfer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  EXPECT_TRUE(ended) << "the transfer waited on the other user's FIFO";
  EXPECT_EQ(transfer.get(), 0);
  QByteArray line;
  EXPECT_TRUE(net.DownloadFirstLine(line));
  EXPECT_TRUE(line == QByteArray(static_cast<qsizetype>(head + rest), 'y')) << line.size();

  ASSERT_TRUE(asThem([&] {
    const int fd = ::open(spare.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    const bool written = fd >= 0 && ::write(fd, "theirs", 6) == 6;
    if (fd >= 0) ::close(fd);
    return written && ::rename(spare.c_str(), path.c_str()) == 0;
  }));
  QByteArray reply;
  EXPECT_EQ(net.RequestForm(2, url, nullptr, nullptr, QString::fromStdString(path), reply, QString(), false), 9);
  EXPECT_TRUE(nvtest::ReadFile(path) == "theirs") << "their file was written";
}

TEST_F(TlsTest, ALimitChangedDuringATransferReachesIt) {
  nvtest::HttpsTestServer server(ca->Cert("good"), ca->Key("good"));
  HeldBody body;
  const size_t head = 16 * 1024, rest = 6 * 1000 * 1000;
  body.Serve(server.Server(), head, rest);
  server.Start();
  C_KWNet::SetMaxSpeed(0);
  Events events(centre->GetCommandSwitch(), {CMD_NET_DOWNLOAD_PROGRESS});
  C_KWNet net;
  net.SetReceiver(&events);
  net.m_expectedSize = static_cast<int64_t>(head + rest);
  std::atomic<int> result{-1};
  std::thread transfer([&] {
    QByteArray reply;
    result = net.RequestForm(5, QString::fromStdString(server.Url("/held")), nullptr, nullptr,
                             InstallDir() + "limited.bin", reply, QString(), false);
  });
  ASSERT_TRUE(events.WaitFor([&](const auto& seen) { return !seen.empty() && seen.back().v1 == head; }));
  // 1000 KB/s. libcurl lends the rate left unused since its last window (up
  // to the few seconds the body was held) and reads what the socket holds in
  // bursts, so the rest takes a good second or two; unlimited it takes a few
  // milliseconds.
  C_KWNet::SetMaxSpeed(1000);
  // The new limit is picked up at the transfer's next progress call; the
  // second report from now was sent by a call after the change (one reads the
  // whole held body at once, so the limit must be in force before it comes).
  const size_t base = events.Of(CMD_NET_DOWNLOAD_PROGRESS).size();
  ASSERT_TRUE(events.WaitFor([&](const auto& seen) { return CountOf(seen, CMD_NET_DOWNLOAD_PROGRESS) >= base + 2; }));
  const auto start = std::chrono::steady_clock::now();
  body.Release();
  transfer.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  C_KWNet::SetMaxSpeed(0);
  EXPECT_EQ(result, 0);
  EXPECT_GE(seconds, 0.5);
}

TEST_F(TlsTest, UploadsReportProgressOrFeedTheRecorder) {
  nvtest::HttpsTestServer server(ca->Cert("good"), ca->Key("good"));
  std::atomic<size_t> received{0};
  server.Server().Post("/up", [&](const httplib::Request& req, httplib::Response& res) {
    received = req.get_file_value("file").content.size();
    res.set_content("1", "text/plain");
  });
  server.Start();
  const QString file = InstallDir() + "up.bin";
  const int64_t size = 600 * 1000;
  nvtest::WriteFile(file.toStdString(), std::string(static_cast<size_t>(size), 'u'));
  C_KWNet::FileParts parts{{"file", file}};
  C_KWNet::Fields fields{{"command", "PUT"}};
  Events events(centre->GetCommandSwitch(), {CMD_NET_UPLOAD_PROGRESS});

  C_KWNet::SetMaxSpeed(250);  // a few seconds, so reports are once a second
  C_KWNet net;
  net.SetReceiver(&events);
  QByteArray reply;
  EXPECT_EQ(net.RequestForm(4, QString::fromStdString(server.Url("/up")), &parts, &fields, QString(), reply,
                            QString(), false),
            0);
  EXPECT_EQ(received, static_cast<size_t>(size));
  ASSERT_TRUE(events.WaitFor([&](const auto& seen) {
    return !seen.empty() && seen.back().v1 == seen.back().v2 && seen.back().v2 > 0;
  }));
  // About 2.4 s at one report a second while incomplete; once every byte is
  // sent each callback reports.
  const auto reports = events.Of(CMD_NET_UPLOAD_PROGRESS);
  size_t incomplete = 0;
  for (const auto& r : reports) {
    incomplete += r.v1 < r.v2;
    EXPECT_EQ(r.v3, static_cast<uint64_t>(size));  // the file part's size
    EXPECT_EQ(r.requestId, 4u);
  }
  EXPECT_GE(incomplete, 2u);
  EXPECT_LE(incomplete, 5u);

  // With a recorder installed, the upload feeds its queue instead.
  TransferRecordQueue queue(4);
  int context = 0;
  C_KWNet::SetTransferRecorder(&context, &queue);
  std::vector<TransferRecord> records;
  std::thread reader([&] {
    TransferRecord record;
    while (queue.Pop(record)) records.push_back(record);
  });
  C_KWNet::SetMaxSpeed(0);
  C_KWNet recorded;
  recorded.SetReceiver(&events);
  EXPECT_EQ(recorded.RequestForm(8, QString::fromStdString(server.Url("/up")), &parts, &fields, QString(), reply,
                                 QString(), false),
            0);
  queue.Close();
  reader.join();
  C_KWNet::SetTransferRecorder(nullptr, nullptr);
  ASSERT_FALSE(records.empty());
  for (const TransferRecord& r : records) {
    EXPECT_EQ(r.kind, 1001u);
    EXPECT_EQ(r.requestId, 8u);
    EXPECT_EQ(r.context, &context);
    EXPECT_EQ(r.value1, -1);
  }
  EXPECT_EQ(records.back().bytesSent, records.back().bytesTotal);
  EXPECT_GT(records.back().bytesTotal, static_cast<uint64_t>(size));
  for (const auto& r : events.Of(CMD_NET_UPLOAD_PROGRESS)) EXPECT_NE(r.requestId, 8u);
}

TEST_F(NetTest, TimeOutsAndBodiesCutShortAreFailures) {
  LogCapture log;
  nvtest::RawServer cut([](int fd, const std::string&) {
    nvtest::RawServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789");
  });
  // Headers, then silence until the client gives up and closes.
  nvtest::RawServer silent([](int fd, const std::string&) {
    nvtest::RawServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123");
    char byte;
    while (recv(fd, &byte, 1, 0) > 0) {
    }
  });
  QByteArray reply;
  EXPECT_EQ(Request(Named(cut.Url("/")), &reply), 1);
  EXPECT_TRUE(log.All().contains("result = CURLE_PARTIAL_FILE"));
  EXPECT_FALSE(C_KWNet::DownloadToFile(Named(cut.Url("/")), InstallDir() + "cut.bin"));

  C_KWNet slow;
  slow.m_lowSpeedTime = 1;
  const int before = pings;
  EXPECT_EQ(Request(Named(silent.Url("/")), &reply, &slow), 8);
  EXPECT_TRUE(log.All().contains("result   CURLE_OPERATION_TIMEOUTED"));
  EXPECT_EQ(pings, before + 1);  // a time-out probes the service at once
}

// A download the disk does not take whole (a failed write, a limit on file
// sizes with its signal at its default or ignored) is a failed download, 9, whatever the
// transfer answered, and the log says why. The file is written in place: it
// holds what went out before the failure.
TEST_F(NetTest, ADownloadTheDiskCannotTakeFailsWithTheReason) {
  const std::string body(20000, 'd');
  nvtest::RawServer server([&](int fd, const std::string&) {
    nvtest::RawServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  });
  const QString url = Named(server.Url("/"));
  const QString path = InstallDir() + "fetched.bin";
  auto download = [&] {
    C_KWNet net;
    QByteArray reply;
    return net.RequestForm(0, url, nullptr, nullptr, path, reply, QString(), false);
  };
  {
    LogCapture log;
    {
      nvtest::FaultyFileSystem files;
      files.FailWritesOf("/fetched.bin");
      EXPECT_EQ(download(), 9);
    }
    EXPECT_TRUE(log.All().contains("cannot write " + path + " : " + std::strerror(EIO))) << log.All().toStdString();
  }
  // The limit's signal at its default (as a shell leaves it) and ignored.
  for (const auto disposition : {SIG_DFL, SIG_IGN}) {
    LogCapture log;
    // Only the soft limit is lowered, and given back after.
    rlimit was {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    const auto signal = ::signal(SIGXFSZ, disposition);
    rlimit limit = was;
    limit.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const int result = download();
    ::setrlimit(RLIMIT_FSIZE, &was);
    ::signal(SIGXFSZ, signal);
    EXPECT_EQ(result, 9);
    EXPECT_TRUE(log.All().contains("cannot write " + path + " : " + std::strerror(EFBIG))) << log.All().toStdString();
  }
  // With room, the same download is whole.
  EXPECT_EQ(download(), 0);
  EXPECT_EQ(nvtest::ReadFile(path.toStdString()), body);
}

TEST_F(NetTest, AnOfflineAgentProbesEveryTenSecondsUntilThePingAnswers) {
  Events events(centre->GetCommandSwitch(), {CMD_ONLINE_STATE_CHANGED});
  std::atomic<int> probes{0};
  centre->GetConnectionState()->SetProbes(
      [&](QString& reply) {
        reply = ++probes == 1 ? "0\r\n" : "1\r\n";
        return 0;
      },
      nullptr);
  centre->GetConnectionState()->SetOnlineState(0);
  ASSERT_TRUE(events.WaitFor([](const auto& seen) { return !seen.empty() && seen.back().v1 == 1; }));
  EXPECT_EQ(probes, 2);  // "0" keeps the agent offline and the loop going
  const auto changes = events.Of(CMD_ONLINE_STATE_CHANGED);
  ASSERT_EQ(changes.size(), 2u);  // one notice per change, none for the unchanged probe
  EXPECT_EQ(changes[0].v1, 0u);
  EXPECT_EQ(changes[1].v1, 1u);
  // The notice goes out before the probing thread stores the state, and the
  // switch may deliver it first: the stored state is waited for.
  EXPECT_TRUE(nvtest::WaitFor([&] { return centre->GetConnectionState()->GetOnlineState() == 1; }));
}

}  // namespace
