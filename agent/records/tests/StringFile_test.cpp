// List files on a real disk: exact bytes of the data and ".idx" files, reopening,
// sorting and searching.
#include "agent/records/StringFile.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "test/support/TestSupport.h"

namespace {

std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}

std::string Rec(int32_t offset, uint16_t length) {
  std::string s = Le32(static_cast<uint32_t>(offset));
  s += static_cast<char>(length & 0xff);
  s += static_cast<char>(length >> 8);
  return s;
}

QStringList ReadAll(StringFile& f) {
  QStringList out;
  for (uint32_t i = 0; i < f.Count(); ++i) out << f.Get(i);
  return out;
}

QString Path(const std::string& dir, const char* name) {
  return QString::fromStdString(dir) + "/" + name;
}

}  // namespace

TEST(StringFile, WritesExactBytesAndReadsBack) {
  std::string dir = nvtest::MakeTempDir();
  QString path = Path(dir, "sub/list.txt");  // the folder is created on demand
  {
    StringFile f(path, true, false, false);
    f.Add("a");
    f.Add("");
    f.Add("bc");
    EXPECT_EQ(f.Count(), 3u);
  }
  EXPECT_EQ(nvtest::ReadFile(path.toStdString()), "abc");
  EXPECT_EQ(nvtest::ReadFile(path.toStdString() + ".idx"),
            Rec(0, 1) + Rec(1, 0) + Rec(1, 2) + Le32(3));

  StringFile again(path, false, false, false);
  ASSERT_EQ(again.Count(), 3u);
  EXPECT_EQ(ReadAll(again), (QStringList{"a", "", "bc"}));
  EXPECT_EQ(again.ReadErrors(), 0);
  EXPECT_EQ(again.Get(3), QString());  // past the end: empty, no read error
  EXPECT_EQ(again.ReadErrors(), 0);
  // Reopening continues after the last entry and cuts the trailer off.
  again.AddFlushed("d");
  EXPECT_EQ(nvtest::ReadFile(path.toStdString() + ".idx"),
            Rec(0, 1) + Rec(1, 0) + Rec(1, 2) + Rec(3, 1));
}

TEST(StringFile, Utf8AndNulAndLongEntries) {
  std::string dir = nvtest::MakeTempDir();
  QString path = Path(dir, "l");
  QString longest(65535, QChar('x'));
  {
    StringFile f(path, true, false, false);
    f.Add(QString::fromUtf8("é€"));
    f.Add(QString("ab") + QChar(0) + "cd");  // stored up to the NUL
    f.Add(QString(70000, QChar('y')));       // refused whole, not cut
    f.Add(QString(65536, QChar('z')));       // refused: one byte over
    f.Add(longest);                          // the largest entry fits
    EXPECT_EQ(f.Count(), 3u);
  }
  std::string data = nvtest::ReadFile(path.toStdString());
  EXPECT_EQ(data.size(), 5u + 2u + 65535u);
  EXPECT_EQ(data.substr(0, 7),
            "\xC3\xA9\xE2\x82\xAC"
            "ab");
  StringFile again(path, false, false, false);
  EXPECT_EQ(ReadAll(again), (QStringList{QString::fromUtf8("é€"), "ab", longest}));
}

TEST(StringFile, IndexWithoutTrailerIsReadByItsSize) {
  std::string dir = nvtest::MakeTempDir();
  QString path = Path(dir, "crashed");
  // As a process leaves it when it ends without closing the list.
  nvtest::WriteFile(path.toStdString(), "onetwothree");
  nvtest::WriteFile(path.toStdString() + ".idx", Rec(0, 3) + Rec(3, 3) + Rec(6, 5));
  {
    StringFile f(path, false, false, false);
    EXPECT_EQ(ReadAll(f), (QStringList{"one", "two", "three"}));
  }
  EXPECT_EQ(nvtest::ReadFile(path.toStdString() + ".idx"),
            Rec(0, 3) + Rec(3, 3) + Rec(6, 5) + Le32(3));

  // A closed list whose count is below its records (after Remove) keeps its count.
  nvtest::WriteFile(path.toStdString() + ".idx", Rec(0, 3) + Rec(3, 3) + Rec(6, 5) + Le32(2));
  StringFile g(path, false, false, false);
  EXPECT_EQ(ReadAll(g), (QStringList{"one", "two"}));
}

TEST(StringFile, ImplausibleCountOpensEmpty) {
  std::string dir = nvtest::MakeTempDir();
  QString path = Path(dir, "big");
  nvtest::WriteFile(path.toStdString(), "x");
  nvtest::WriteFile(path.toStdString() + ".idx", Rec(0, 1) + Le32(10000001));
  StringFile f(path, false, false, false);
  EXPECT_EQ(f.Count(), 0u);
  EXPECT_EQ(f.Get(0), QString());
}

TEST(StringFile, RemoveExchangeCompact) {
  std::string dir = nvtest::MakeTempDir();
  QString path = Path(dir, "r");
  StringFile f(path, true, false, false);
  for (const char* s : {"x", "y", "z"}) f.Add(s);
  f.Remove(0);
  EXPECT_EQ(ReadAll(f), (QStringList{"z", "y"}));
  f.AddAt(0, "w");  // appended, then exchanged with position 0
  EXPECT_EQ(ReadAll(f), (QStringList{"w", "y", "z"}));
  f.Exchange(0, 7);  // out of range: nothing
  EXPECT_EQ(ReadAll(f), (QStringList{"w", "y", "z"}));
}

TEST(StringFile, SearchUnsortedAndSorted) {
  std::string dir = nvtest::MakeTempDir();
  StringFile f(Path(dir, "s"), true, false, false);
  for (const char* s : {"pear", "abc", "Apple", "zoo"}) f.Add(s);
  EXPECT_EQ(f.IndexOf("abc"), 1);
  EXPECT_EQ(f.IndexOf("ABC"), -1);  // unsorted search is exact
  f.Sort(false);
  EXPECT_TRUE(f.IsSorted());
  EXPECT_EQ(ReadAll(f), (QStringList{"abc", "Apple", "pear", "zoo"}));
  EXPECT_EQ(f.IndexOf("ABC"), 0);
  EXPECT_EQ(f.IndexOf("aaa"), -1);
  EXPECT_EQ(f.IndexOf("zzz"), -1);
  f.Sort(true);
  EXPECT_EQ(ReadAll(f), (QStringList{"Apple", "abc", "pear", "zoo"}));
  // Added after the sort: not placed, and the list stays marked sorted.
  f.Add("aardvark");
  EXPECT_TRUE(f.IsSorted());
  f.Clear();
  EXPECT_EQ(f.Count(), 0u);
  EXPECT_EQ(f.IndexOf("abc"), -1);
}

// The sort must order exactly as a stable sort with QString::compare does,
// non-ASCII texts and case folding included.
TEST(StringFile, SortMatchesQtComparison) {
  std::string dir = nvtest::MakeTempDir();
  QStringList pool = {"a",
                      "A",
                      "b",
                      "B",
                      "ab",
                      "Ab",
                      "aB",
                      "",
                      "_",
                      "[",
                      "é",
                      "É",
                      "e",
                      "f",
                      QString::fromUtf8("\xEF\xBF\xBD"),
                      QString::fromUtf8("\xF0\x9F\x98\x80"),
                      QString::fromUtf8("\xE2\x84\xAA"),
                      "k",
                      "K",
                      "ß",
                      "ss",
                      "zz",
                      "Z",
                      "~",
                      "a|b",
                      "a|B",
                      "1",
                      "10",
                      "9"};
  std::mt19937 rng(7);
  QStringList input;
  for (int i = 0; i < 600; ++i) {
    QString s = pool[rng() % pool.size()];
    if (rng() % 2) s += pool[rng() % pool.size()];
    input << s;
  }
  for (bool cs : {true, false}) {
    StringFile f(Path(dir, cs ? "cs" : "ci"), true, false, false);
    for (const QString& s : input) f.Add(s);
    f.Sort(cs);
    QStringList expected = input;
    std::stable_sort(expected.begin(), expected.end(), [cs](const QString& a, const QString& b) {
      return a.compare(b, cs ? Qt::CaseSensitive : Qt::CaseInsensitive) < 0;
    });
    EXPECT_EQ(ReadAll(f), expected) << (cs ? "case-sensitive" : "case-insensitive");
    for (int i = 0; i < 20; ++i) {
      const QString& probe = input[rng() % input.size()];
      int32_t at = f.IndexOf(probe);
      ASSERT_GE(at, 0);
      EXPECT_EQ(f.Get(static_cast<uint32_t>(at))
                    .compare(probe, cs ? Qt::CaseSensitive : Qt::CaseInsensitive),
                0);
    }
  }
}

TEST(StringFile, SortedIndexIsWrittenToDisk) {
  std::string dir = nvtest::MakeTempDir();
  QString path = Path(dir, "o");
  {
    StringFile f(path, true, false, false);
    for (const char* s : {"c", "a", "b"}) f.Add(s);
    f.Sort(true);
  }
  EXPECT_EQ(nvtest::ReadFile(path.toStdString()), "cab");
  EXPECT_EQ(nvtest::ReadFile(path.toStdString() + ".idx"),
            Rec(1, 1) + Rec(2, 1) + Rec(0, 1) + Le32(3));
}

TEST(StringFile, CompactKeepsLiveEntriesInOrder) {
  std::string dir = nvtest::MakeTempDir();
  QString path = Path(dir, "c");
  StringFile f(path, true, false, false);
  for (const char* s : {"x", "y", "z"}) f.Add(s);
  f.Remove(0);
  f.Compact();  // without an application centre there is no temp dir: nothing is lost
  EXPECT_EQ(ReadAll(f), (QStringList{"z", "y"}));
}

TEST(StringFile, EmptyPathIsUnusable) {
  StringFile f(QString(), true, false, false);
  f.Add("a");
  EXPECT_EQ(f.Count(), 0u);
  EXPECT_EQ(f.Get(0), QString());
}

// Large lists are sorted in parallel runs: the result must still be the one
// stable order, ties kept in entry order.
TEST(StringFile, LargeSortIsStableAndExact) {
  std::string dir = nvtest::MakeTempDir();
  QStringList pool = {"Inbox", "inbox", "INBOX", "é", "É", "a", "B", "b|1", "b|2", "Zed", "zed"};
  std::mt19937 rng(11);
  QStringList input;
  for (int i = 0; i < 210000; ++i) input << pool[rng() % pool.size()] + QString::number(rng() % 7);
  StringFile f(Path(dir, "big"), true, false, false);
  for (const QString& s : input) f.Add(s);
  f.Sort(false);
  std::vector<int> order(input.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return input[a].compare(input[b], Qt::CaseInsensitive) < 0;
  });
  // Equal texts in different case are told apart by their exact bytes.
  for (size_t i = 0; i < order.size(); i += 997) EXPECT_EQ(f.Get(uint32_t(i)), input[order[i]]);
  EXPECT_EQ(f.Get(uint32_t(order.size() - 1)), input[order.back()]);
}
