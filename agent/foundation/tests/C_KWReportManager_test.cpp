// The report manager and its log files on a real disk: line format, level and
// category routing, size limits and the scrambler.
#include "agent/foundation/C_KWReportManager.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QThread>
#include <iterator>
#include <string>

#include "agent/foundation/C_KWReportFile.h"
#include "test/support/FaultyFileSystem.h"
#include "test/support/TestSupport.h"

namespace {
QString File(const std::string& dir, const char* name) {
  return QString::fromStdString(dir) + "/" + name;
}
std::string Read(const QString& path) { return nvtest::ReadFile(path.toStdString()); }
}  // namespace

TEST(ReportManager, LineFormatAndCuts) {
  std::string dir = nvtest::MakeTempDir();
  C_KWReportFile plain(File(dir, "p.log"), 5, false, 0, 1 << 20, false);
  C_KWReportManager m;
  m.AddTarget(&plain);
  m.Log("abc", 2, 1, 0);
  m.Log(QString(2000, 'x'), 4, 64, 7);    // cut to 1024 characters
  m.Log(QString(2000, 'e'), 1, 2048, 0);  // errors are never cut
  m.Log("{\"raw\":1}", 5, 0x2000000, 9);  // raw: the text and a line feed only
  m.Log("nowhere", 0, 1, 0);
  m.Log("nowhere", 6, 1, 0);
  QString content = QString::fromUtf8(Read(plain.GetFileName()));
  QStringList lines = content.split("\r\n");
  ASSERT_EQ(lines.size(), 4);
  QRegularExpression first("^0#>1#>\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d#>abc$");
  EXPECT_TRUE(first.match(lines[0]).hasMatch()) << lines[0].toStdString();
  EXPECT_TRUE(lines[1].startsWith("7#>64#>"));
  EXPECT_EQ(lines[1].section("#>", 3), QString(1024, 'x'));
  EXPECT_EQ(lines[2].section("#>", 3), QString(2000, 'e'));
  EXPECT_EQ(lines[3], "{\"raw\":1}\n");
}

TEST(ReportManager, ControlCharactersCannotForgeLines) {
  std::string dir = nvtest::MakeTempDir();
  C_KWReportFile plain(File(dir, "p.log"), 5, false, 0, 1 << 20, false);
  C_KWReportManager m;
  m.AddTarget(&plain);
  const struct {
    QString text;
    QString written;
  } cases[] = {
      {"arg\r\n0#>1#>2020-01-01 00:00:00#>FORGED LINE", "arg\\r\\n0#>1#>2020-01-01 00:00:00#>FORGED LINE"},
      {"lf\nonly", "lf\\nonly"},
      {QString("nul") + QChar(0) + "bell\a esc\x1b[2J", "nul\\x00bell\\x07 esc\\x1b[2J"},
      {QString("next") + QChar(0x85) + "sep" + QChar(0x2028) + "del" + QChar(0x7f), "next\\x85sep\\u2028del\\x7f"},
      {"tab\tand C:\\path stay", "tab\tand C:\\path stay"},
      {QString::fromUtf8("\xc3\xa9t\xc3\xa9"), QString::fromUtf8("\xc3\xa9t\xc3\xa9")},
  };
  for (const auto& c : cases) m.Log(c.text, 2, 1, 0);
  m.Log("   -Error-bad\nname", 1, 2048, 0);
  QStringList lines = QString::fromUtf8(Read(plain.GetFileName())).split("\r\n");
  ASSERT_EQ(lines.size(), static_cast<qsizetype>(std::size(cases)) + 2);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(lines[static_cast<qsizetype>(i)].section("#>", 3), cases[i].written) << i;
  EXPECT_EQ(lines[std::size(cases)].section("#>", 3), "   -Error-bad\\nname");
}

TEST(ReportManager, LevelAndCategoryRouting) {
  std::string dir = nvtest::MakeTempDir();
  C_KWReportFile main(File(dir, "m.log"), 5, false, 0, 1 << 20, false);
  main.SetExclusionMask(0x40);
  C_KWReportFile shortLog(File(dir, "s.log"), 2, false, 0x1000000, 1 << 20, false);
  C_KWReportFile quiet(File(dir, "q.log"), 5, true, 0, 1 << 20, false);
  C_KWReportManager m;
  m.SetVersionTag(0x1234);
  m.SetLevel(2);
  m.AddTarget(&main);      // takes level 3: not attached at manager level 2
  m.AddTarget(&shortLog);  // level 2 only: attached
  EXPECT_EQ(m.GetTargets().size(), 1);
  EXPECT_EQ(shortLog.GetTag(), 0x1234u);
  m.Log("err", 1, 2048, 0);  // no short-log category: written nowhere
  m.Log("short", 2, 0x1000000 | 2048, 0);
  EXPECT_FALSE(QFile::exists(main.GetFileName()));
  EXPECT_NE(Read(shortLog.GetFileName()).find("#>short\r\n"), std::string::npos);
  EXPECT_EQ(Read(shortLog.GetFileName()).find("err"), std::string::npos);

  C_KWReportManager full;
  full.AddTarget(&main);
  full.AddTarget(&quiet);
  full.Log("one", 1, 1, 0);
  full.Log("three", 3, 1, 0);
  full.Log("sys", 4, 0x40, 0);  // excluded from the main log
  full.Log("four", 4, 1, 0);
  std::string q = Read(quiet.GetFileName());
  EXPECT_EQ(q.find("one"), std::string::npos);
  EXPECT_EQ(q.find("three"), std::string::npos);
  EXPECT_NE(q.find("sys"), std::string::npos);
  std::string mm = Read(main.GetFileName());
  EXPECT_NE(mm.find("one"), std::string::npos);
  EXPECT_EQ(mm.find("sys"), std::string::npos);
}

TEST(ReportFile, TrimsToThreeQuartersWhenOverTheLimit) {
  std::string dir = nvtest::MakeTempDir();
  C_KWReportFile f(File(dir, "t.log"), 5, false, 0, 100, false);
  f.WriteLine(QString(100, 'a'));  // exactly the limit: left alone
  EXPECT_EQ(Read(f.GetFileName()).size(), 100u);
  f.WriteLine("0123456789");  // 110 bytes: cut to the last 75
  std::string content = Read(f.GetFileName());
  EXPECT_EQ(content, std::string(65, 'a') + "0123456789");
}

TEST(ReportFile, TrimThatCannotBeWrittenKeepsTheWholeLog) {
  std::string dir = nvtest::MakeTempDir();
  C_KWReportFile f(File(dir, "full.log"), 5, false, 0, 100, false);
  f.WriteLine(QString(100, 'a'));
  {
    nvtest::FaultyFileSystem files;
    files.DiskFullAt(2);  // the line's write goes out, the trim's fails
    f.WriteLine("0123456789");
  }
  EXPECT_EQ(Read(f.GetFileName()), std::string(100, 'a') + "0123456789");
  EXPECT_FALSE(QFile::exists(f.GetFileName() + ".new"));
}

// A line whose trim runs in a helper process killed just before each of the
// line's and the trim's file operations in turn, and halfway through each
// write, until one run finishes: the log is the whole old log with the line,
// or its kept tail; killed while the line goes out, the old log with at most
// part of the line.
TEST(ReportFile, TrimKilledAtAnyOperationLeavesTheWholeLogOrTheTail) {
  std::string dir = nvtest::MakeTempDir();
  const QString path = File(dir, "killed.log");
  std::string before;
  for (int n = 0; before.size() < 4000; ++n) before += "line " + std::to_string(n) + "\n";
  before.resize(4000);
  const std::string whole = before + "0123456789";
  const std::string tail = whole.substr(whole.size() - 3000);
  for (bool torn : {false, true}) {
    int finished = -1;
    for (int nth = 1; finished != 0 && nth < 50; ++nth) {
      ASSERT_TRUE(nvtest::WriteFile(path.toStdString(), before));
      finished = nvtest::RunKilledAt(nth, [&] {
        C_KWReportFile f(path, 5, false, 0, 4000, false);
        f.WriteLine("0123456789");
      }, torn);
      ASSERT_GE(finished, 0);
      const std::string now = Read(path);
      const bool lineCut = now.size() >= before.size() && now.size() < whole.size() && whole.rfind(now, 0) == 0;
      EXPECT_TRUE(now == whole || now == tail || lineCut)
          << (torn ? "torn, " : "") << "killed at operation " << nth << ": " << now.size();
      if (finished == 0) {
        EXPECT_EQ(now, tail);
      }
    }
    EXPECT_EQ(finished, 0);
  }
}

TEST(ReportFile, MainLogLimit) {
  std::string dir = nvtest::MakeTempDir();
  C_KWReportFile f(File(dir, "main.log"), 5, false, 0, 5242880, false);
  std::string full(5242879, 'a');
  full[5242880 - 3932160] = 'K';  // first byte that survives the cut
  nvtest::WriteFile(f.GetFileName().toStdString(), full);
  f.WriteLine("b");  // exactly 5,242,880: left alone
  EXPECT_EQ(Read(f.GetFileName()).size(), 5242880u);
  f.WriteLine("c");  // 5,242,881: cut to the last 3,932,160 bytes
  std::string cut = Read(f.GetFileName());
  EXPECT_EQ(cut.size(), 3932160u);
  EXPECT_EQ(cut[0], 'a');
  EXPECT_EQ(cut.substr(cut.size() - 2), "bc");
}

TEST(ReportFile, ScramblesEveryByteAndNeverToZero) {
  QString all;
  for (int c = 1; c < 128; ++c) all += QChar(c);
  all += QString::fromUtf8("é€😀");
  QByteArray s = ScrambleLogLine(all);
  EXPECT_EQ(s.size(), all.toUtf8().size());
  EXPECT_EQ(s.indexOf('\0'), -1);
  QString back = QString::fromUtf8(UnscrambleLogBytes(s));
  QString expected = all;
  expected.replace('Q', 'q');  // the one letter that would scramble to zero
  EXPECT_EQ(back, expected);
  // The same byte scrambles the same way wherever it stands.
  EXPECT_EQ(ScrambleLogLine("aa").at(0), ScrambleLogLine("aa").at(1));

  std::string dir = nvtest::MakeTempDir();
  C_KWReportFile f(File(dir, "x.log"), 5, false, 0, 1 << 20, true);
  f.WriteLine("Quiet line\r\n");
  EXPECT_EQ(UnscrambleLogBytes(QByteArray::fromStdString(Read(f.GetFileName()))),
            QByteArray("quiet line\r\n"));
  QBuffer out;
  out.open(QIODevice::WriteOnly);
  f.DumpTo(&out);
  QByteArray dumped = UnscrambleLogBytes(out.data());
  // The header is scrambled like a line, so a Q in the path comes back as q.
  EXPECT_EQ(dumped, "\n\n-------- " + f.GetFileName().replace('Q', 'q').toUtf8() +
                        " --------\n\nquiet line\r\n");
}

TEST(ReportManager, LogLevelOption) {
  struct Case {
    const char* value;
    int level;
  } cases[] = {{"", 4},  {"0", 0},       {"DISABLE", 0}, {"1", 1},       {"Err", 1},
               {"2", 2}, {"primary", 2}, {"3", 3},       {"errfull", 3}, {"4", 4},
               {"5", 5}, {"Full", 5},    {"04", 4},      {"high", 4},    {" 5", 4}};
  for (const Case& c : cases) EXPECT_EQ(LogLevelFromOption(c.value), c.level) << c.value;
}

TEST(ReportManager, FlushingThreadBatchesLines) {
  std::string dir = nvtest::MakeTempDir();
  C_KWReportFile file(File(dir, "f.log"), 5, false, 0x1, 1 << 20, false);
  C_KWReportManager m;
  m.AddTarget(&file);
  m.StartFlushing(20);
  EXPECT_EQ(m.GetFlushingPeriod(), 20);
  m.Log("first", 4, 64, 0);  // batches are written with category 1, whatever the line had
  m.Log("second", 1, 64, 0);
  for (int i = 0; i < 200 && Read(file.GetFileName()).find("first") == std::string::npos; ++i)
    QThread::msleep(10);
  std::string content = Read(file.GetFileName());
  // Level 1 is flushed before level 4.
  ASSERT_NE(content.find("second"), std::string::npos);
  ASSERT_NE(content.find("first"), std::string::npos);
  EXPECT_LT(content.find("second"), content.find("first"));
}
