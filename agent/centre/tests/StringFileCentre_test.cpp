// List files inside a booted application centre: temporary names in the temp
// dir, memory mode, and the error lines that reach the log.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QString>

#include "agent/centre/C_KWAppCenter.h"
#include "agent/foundation/C_KWReportFile.h"
#include "agent/records/StringFile.h"
#include "test/support/TestSupport.h"

namespace {

C_KWAppCenter* Boot() {
  QString dir = QString::fromStdString(nvtest::MakeTempDir("install")) + "/";
  nvtest::WriteFile((dir + "CoreConf.ini").toStdString(),
                    R"([{"name":"APP_NAME","value":"KWMailAgent64","description":""},
                        {"name":"CLIENT_NAME","value":"Hoardline","description":""},
                        {"name":"SERVER_URL","value":"https://svc.example","description":""}])");
  nvtest::WriteFile((dir + "options.txt").toStdString(), "LogLevel=5\n");
  BootstrapAppCenter(11, 7, dir);
  return TheAppCenter();
}

QString MainLog(C_KWAppCenter* c) {
  QByteArray raw = QByteArray::fromStdString(
      nvtest::ReadFile((c->GetLogDir() + "KWMailAgent.log").toStdString()));
  return QString::fromUtf8(UnscrambleLogBytes(raw));
}

}  // namespace

TEST(StringFileInCentre, TemporaryNamesAndCleanUp) {
  C_KWAppCenter* c = Boot();
  ASSERT_NE(c, nullptr);
  QString s0, s1;
  {
    StringFile a(true, false);
    StringFile b(false, false);
    s0 = a.GetFileName();
    s1 = b.GetFileName();
    a.Add("x");
    b.Add("y");
  }
  EXPECT_EQ(s0, c->GetTempDir() + "S0");
  EXPECT_EQ(s1, c->GetTempDir() + "S1");
  EXPECT_FALSE(QFile::exists(s0));  // temporary: both files gone
  EXPECT_FALSE(QFile::exists(s0 + ".idx"));
  EXPECT_TRUE(QFile::exists(s1));
  EXPECT_TRUE(QFile::exists(s1 + ".idx"));

  // Compaction goes through a temporary-named copy and keeps the live entries.
  QString path = c->GetTempDir() + "compact";
  {
    StringFile f(path, true, false, false);
    for (const char* t : {"x", "y", "z"}) f.Add(t);
    f.Remove(0);
    f.Compact();
    EXPECT_EQ(f.Count(), 2u);
    EXPECT_EQ(f.Get(0), "z");
    EXPECT_EQ(f.Get(1), "y");
    f.Add("w");
  }
  EXPECT_EQ(nvtest::ReadFile(path.toStdString()), "zyw");
  EXPECT_FALSE(QFile::exists(c->GetTempDir() + "S2"));
}

TEST(StringFileInCentre, MemoryModeTouchesNoFile) {
  C_KWAppCenter* c = Boot();
  ASSERT_NE(c, nullptr);
  c->SetMemoryMode();
  QString path = c->GetTempDir() + "mem";
  {
    StringFile t(true, false);  // no number taken, no name
    EXPECT_EQ(t.GetFileName(), QString());
    StringFile f(path, true, false, false);
    for (const char* s : {"x", "y", "z"}) f.Add(s);
    f.Remove(0);
    EXPECT_EQ(f.Count(), 2u);
    EXPECT_EQ(f.Get(0), "y");
    EXPECT_EQ(f.Get(1), "z");
    EXPECT_EQ(f.IndexOf("z"), 1);
    EXPECT_EQ(f.IndexOf("x"), -1);
    f.Add("B");
    f.Add("a");
    f.Sort(false);
    EXPECT_EQ(f.Get(0), "a");
    EXPECT_EQ(f.Get(1), "B");
    EXPECT_EQ(f.IndexOf("b"), 1);
    EXPECT_EQ(f.Get(9), QString());
  }
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_FALSE(QFile::exists(path + ".idx"));

  // A file-backed list keeps its files even in memory mode.
  StringFile backed(true, true);
  // Temporary names count on through the process: "S" and the next number.
  EXPECT_TRUE(backed.GetFileName().startsWith(c->GetTempDir() + "S")) << backed.GetFileName().toStdString();
  backed.Add("on disk");
  EXPECT_TRUE(QFile::exists(backed.GetFileName()));
}

TEST(StringFileInCentre, RefusedEntriesAndBadCountsAreLogged) {
  C_KWAppCenter* c = Boot();
  ASSERT_NE(c, nullptr);
  QString path = c->GetTempDir() + "long";
  {
    StringFile f(path, true, false, false);
    f.Add(QString(70000, 'y'));
    EXPECT_EQ(f.Count(), 0u);
  }
  EXPECT_EQ(nvtest::ReadFile(path.toStdString()), "");
  QString log = MainLog(c);
  EXPECT_TRUE(log.contains("#>   -Error-Erreur StringFile.Add(yyyy"));
  EXPECT_TRUE(log.contains("(entry of 70000 bytes is longer than 65535)"));

  // The list that refused its entry was left marked as having no count of
  // its own: the mark goes with it, as the index is made anew by hand.
  QFile::remove(path + ".idx.jnl");
  nvtest::WriteFile(path.toStdString() + ".idx", std::string("\0\0\0\0\0\0\x81\x96\x98\x00", 10));
  StringFile g(path, false, false, false);
  EXPECT_EQ(g.Count(), 1u);  // the count is refused, the one record is kept
  EXPECT_TRUE(MainLog(c).contains("2048#>"));
  EXPECT_TRUE(MainLog(c).contains("   -Error-StringFile is too big ! must be an error"));
  // The scrambled log stores the letter Q as q: compare the path accordingly.
  EXPECT_TRUE(
      MainLog(c).contains("#>StringFile::_open() " + QString(path).replace('Q', 'q') + " this "));
}

// Another process's temporary lists sit in the same temp dir under the same
// counter: a new temporary list takes a name nobody holds and leaves theirs alone.
TEST(StringFileInCentre, TemporaryNamesAreUniqueAcrossProcesses) {
  C_KWAppCenter* c = Boot();
  ASSERT_NE(c, nullptr);
  int next = 0;
  {
    StringFile probe(true, false);
    next = probe.GetFileName().mid(c->GetTempDir().size() + 1).toInt() + 1;
  }
  QStringList theirs;
  for (int k = next; k < next + 3; ++k) {
    theirs << c->GetTempDir() + "S" + QString::number(k);
    nvtest::WriteFile(theirs.last().toStdString(), "theirs");
  }
  StringFile mine(true, false);
  mine.Add("mine");
  EXPECT_FALSE(theirs.contains(mine.GetFileName())) << mine.GetFileName().toStdString();
  for (const QString& path : theirs) EXPECT_EQ(nvtest::ReadFile(path.toStdString()), "theirs");
}
