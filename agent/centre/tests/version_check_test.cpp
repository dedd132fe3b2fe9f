// The version check over loopback: each answer gives its result and log line,
// and only web addresses with a host are handed to the desktop's handler.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <atomic>
#include <mutex>

#include "HttpsTestServer.h"
#include "agent/centre/C_KWAppCenter.h"
#include "agent/centre/VersionCheck.h"
#include "agent/foundation/KWDesktop.h"
#include "agent/foundation/KWLog.h"
#include "agent/protocol/GateUrlTable.h"
#include "test/support/TestSupport.h"

namespace {

struct LogCapture {
  std::mutex mutex;
  QStringList lines;
  LogCapture() {
    KWSetLogSink([this](int level, uint32_t category, uint32_t, const QString& text) {
      std::lock_guard<std::mutex> lock(mutex);
      lines << QString::number(level) + " " + QString::number(category, 16) + " " + text;
    });
  }
  ~LogCapture() { KWSetLogSink({}); }
  QString Last() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines.isEmpty() ? QString() : lines.last();
  }
};

TEST(VersionCheck, EachAnswerGivesItsResultLineAndOpening) {
  const QString install = QString::fromStdString(nvtest::PlatRoot()) + "/install/";
  QDir().mkpath(install);
  QFile::copy(QString(NV_TEST_DATA_DIR) + "/CoreConf.ini", install + "CoreConf.ini");
  BootstrapAppCenter(11, 6, install);
  ASSERT_NE(TheAppCenter(), nullptr);

  // A stand-in handler that appends each address it is given.
  const std::string dir = nvtest::MakeTempDir("open");
  const std::string opened = dir + "/opened.txt";
  const std::string handler = dir + "/xdg-open";
  ASSERT_TRUE(nvtest::WriteFile(handler, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + opened + "'\n"));
  ASSERT_EQ(::chmod(handler.c_str(), 0700), 0);
  SetUrlHandlerProgram(handler);

  std::string reply;
  std::atomic<int> requests{0};
  nvtest::RawServer server([&](int fd, const std::string&) {
    ++requests;
    nvtest::RawServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(reply.size()) +
                                    "\r\n\r\n" + reply);
  });
  const QString url = QString::fromStdString(server.Url("/watch.php"));
  // A plain-http installation names its watch address in its settings.
  GateUrlTable table(QString::fromStdString(server.Url("/")));
  TheAppCenter()->SetGateUrls(&table);
  struct Row {
    const char* reply;
    bool result;
    const char* line;
    const char* opens;  // null: nothing is opened
  } rows[] = {
      {"CUR\r\n", true, "2 1000000 Watchpost : current version. OK", nullptr},
      {"cur", true, "1 800    -Error-Watchpost : unknow result : cur", nullptr},
      {"MSG|https://news.example/m|x", true, "2 1000000 Watchpost :  version need a message.",
       "https://news.example/m"},
      {"FOR|https://shop.example/f|more|fields", false, "1 1000000    -Error-Watchpost : version forbiden !!",
       "https://shop.example/f"},
      {"FOR|", false, "1 1000000    -Error-Watchpost : version forbiden !!", nullptr},
      {"FOR|file:///etc/passwd", false, nullptr, nullptr},
      {"MSG|/usr/bin/xterm", true, nullptr, nullptr},
      {"MSG|https:///nohost", true, nullptr, nullptr},
  };
  std::string expectedOpened;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reply);
    LogCapture log;
    reply = row.reply;
    EXPECT_EQ(VersionCheck(url), row.result);
    if (row.line) {
      EXPECT_EQ(log.Last(), QString::fromLatin1(row.line));
    }
    if (row.opens) {
      expectedOpened += std::string(row.opens) + "\n";
      ASSERT_TRUE(nvtest::WaitFor([&] { return nvtest::ReadFile(opened) == expectedOpened; }));
    }
  }
  // Refused addresses never reached the handler: only the allowed ones are there.
  reply = "MSG|https://last.example/";
  EXPECT_TRUE(VersionCheck(url));
  expectedOpened += "https://last.example/\n";
  EXPECT_TRUE(nvtest::WaitFor([&] { return nvtest::ReadFile(opened) == expectedOpened; }));
  EXPECT_EQ(nvtest::ReadFile(opened), expectedOpened);

  // Too short an address is refused without a request; a dead one is a network error.
  const int before = requests;
  LogCapture log;
  EXPECT_TRUE(VersionCheck("http://a/"));
  EXPECT_EQ(log.Last(), "1 1000000    -Error-Watchpost : Invalid url http://a/");
  EXPECT_EQ(requests, before);
  int deadPort;
  {
    nvtest::RawServer gone([](int, const std::string&) {});
    deadPort = gone.Port();
  }
  EXPECT_TRUE(VersionCheck(QString("http://127.0.0.1:%1/watch.php").arg(deadPort)));
  EXPECT_EQ(log.Last(), "1 1000000    -Error-Watchpost : network error");
  // The centre passes its address through unchanged.
  reply = "FOR|";
  EXPECT_FALSE(TheAppCenter()->CheckVersion(url));
  SetUrlHandlerProgram("xdg-open");
}

}  // namespace
