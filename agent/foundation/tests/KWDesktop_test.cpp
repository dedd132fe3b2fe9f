#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <cstdlib>
#include <sys/stat.h>

#include "agent/foundation/KWDesktop.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/tests/FoundationTestUtil.h"

namespace {

TEST(KWDesktop, OnlyWebAddressesAreOpened) {
  QStringList lines;
  KWSetLogSink([&](int level, uint32_t, uint32_t, const QString& t) {
    if (level == 1) lines.append(t);
  });
  // No handler can be found, so nothing is really opened by this test.
  SetUrlHandlerProgram("/nonexistent/xdg-open");
  OpenWithShell(QString());
  EXPECT_TRUE(lines.isEmpty());
  for (const char* refused : {"/etc/passwd", "file:///etc/passwd", "C:/Windows/notepad.exe",
                              "javascript:alert(1)", "www.example.com", "http://", "ftp://x.org/",
                              "https:relative", "-x http://a.b/"}) {
    lines.clear();
    OpenWithShell(QString::fromLatin1(refused));
    ASSERT_EQ(lines.size(), 1) << refused;
    EXPECT_TRUE(lines[0].startsWith("   -Error-OpenWithShell() > refused address")) << refused;
  }
  for (const char* accepted : {"http://example.com/", "HTTPS://example.com/a?b=c"}) {
    lines.clear();
    OpenWithShell(QString::fromLatin1(accepted));
    EXPECT_TRUE(lines.isEmpty()) << accepted;
  }
  SetUrlHandlerProgram("xdg-open");
  KWSetLogSink({});
}

TEST(KWDesktop, TheHandlerGetsTheAddressAsOneArgument) {
  // A stand-in handler that writes down what it was given.
  const std::string dir = nvtest::MakeTempDir("open");
  const std::string handler = dir + "/xdg-open";
  ASSERT_TRUE(nvtest::WriteFile(handler, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + dir +
                                             "/args.tmp'\nmv '" + dir + "/args.tmp' '" + dir +
                                             "/args.txt'\n"));
  ASSERT_EQ(::chmod(handler.c_str(), 0700), 0);
  SetUrlHandlerProgram(handler);
  // Text a shell would run stays inside the one argument.
  const QString address = QStringLiteral("https://example.com/p?q=$(touch%20x);y&z=*");
  OpenWithShell(address);
  SetUrlHandlerProgram("xdg-open");
  ASSERT_TRUE(nvtest::WaitForFile(dir + "/args.txt"));
  EXPECT_EQ(nvtest::ReadFile(dir + "/args.txt"), "1\n" + address.toStdString() + "\n");
}

TEST(KWDesktop, ClipboardNeedsAGuiApplication) {
  EXPECT_EQ(CopyToClipboard("x"), 0);
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  EXPECT_NE(CopyToClipboard(QString::fromUtf8("abc é")), 0);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("abc é"));
}

}  // namespace
