// List files on a real disk: exact bytes of the data and ".idx" files, reopening,
// sorting and searching.
#include "agent/records/StringFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "agent/foundation/KWLog.h"
#include "agent/records/tests/ListFileBytes.h"
#include "test/support/FaultyFileSystem.h"
#include "test/support/NobodyHolds.h"
#include "test/support/TestSupport.h"
#include "test/support/TheirLinks.h"
#include <QFileInfo>

using listbytes::InAChild;
using listbytes::Journal;
using listbytes::Le32;
using listbytes::ReadAll;
using listbytes::Rec;

namespace {

QString Path(const std::string& dir, const char* name) {
  return QString::fromStdString(dir) + "/" + name;
}

// What a reader says of a list its writer never finished, after its records.
QString Unfinished(const QString& path, qsizetype records) {
  return path + " was never finished (its writer stopped before the end, or could not write an entry): its " +
         QString::number(records) + " whole records were read; writing the list again makes it whole";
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
  // Reopening continues after the last entry; the count follows each change
  // at once, so a process killed now leaves a list with every entry it added.
  again.AddFlushed("d");
  EXPECT_EQ(nvtest::ReadFile(path.toStdString() + ".idx"),
            Rec(0, 1) + Rec(1, 0) + Rec(1, 2) + Rec(3, 1) + Le32(4));
  again.Remove(0);
  EXPECT_EQ(nvtest::ReadFile(path.toStdString() + ".idx"),
            Rec(3, 1) + Rec(1, 0) + Rec(1, 2) + Rec(0, 1) + Le32(3));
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

// Indexes as killed writers, full disks and power cuts leave them: a trailer
// counts only when it fits the index and its records lie inside the data;
// otherwise the whole records are read, and those pointing past the data
// (their bytes never reached the disk) are dropped.
TEST(StringFile, DamagedIndexesKeepTheRecordsThatAreThere) {
  std::string dir = nvtest::MakeTempDir();
  QString path = Path(dir, "torn");
  const std::string data = "onetwothree";
  const struct {
    const char* name;
    std::string index;
    QStringList expected;
  } kCases[] = {
      {"count far beyond the records", Rec(0, 3) + Rec(3, 3) + Le32(17622), {"one", "two"}},
      {"implausible count", Rec(0, 3) + Le32(10000001), {"one"}},
      {"records past the data", Rec(0, 3) + Rec(3, 3) + Rec(11, 4) + Rec(6, 5) + Le32(4),
       {"one", "two", "three"}},
      {"torn last record", Rec(0, 3) + Rec(3, 3) + std::string("\x06\0\0", 3), {"one", "two"}},
      {"half a trailer after a torn append", Rec(0, 3) + Rec(3, 3) + Rec(6, 5) + std::string(5, '\0'),
       {"one", "two", "three"}},
      {"good trailer", Rec(0, 3) + Rec(3, 3) + Rec(6, 5) + Le32(1), {"one"}},
  };
  for (const auto& c : kCases) {
    nvtest::WriteFile(path.toStdString(), data);
    nvtest::WriteFile(path.toStdString() + ".idx", c.index);
    {
      StringFile f(path, false, false, false);
      EXPECT_EQ(ReadAll(f), c.expected) << c.name;
      f.Add("x");
    }
    // Made whole on opening: the next open reads the same list plus the new entry.
    StringFile g(path, false, false, false);
    EXPECT_EQ(ReadAll(g), c.expected + QStringList{"x"}) << c.name;
    EXPECT_EQ(nvtest::ReadFile(path.toStdString() + ".idx").size() % 6, 4u) << c.name;
  }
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

// The list's writes go through the file seam: an entry whose bytes or record
// could not be written is not counted, and the list on disk keeps every entry
// that was.
TEST(StringFile, FullDiskAndShortWritesCountNoEntryThatIsNotThere) {
  std::string dir = nvtest::MakeTempDir();
  QString path = Path(dir, "full");
  const struct {
    const char* name;
    void (*arm)(nvtest::FaultyFileSystem&);
  } kCases[] = {
      {"data write fails", [](nvtest::FaultyFileSystem& f) { f.DiskFullAt(5); }},
      {"record write fails", [](nvtest::FaultyFileSystem& f) { f.DiskFullAt(6); }},
      {"short data write, then full", [](nvtest::FaultyFileSystem& f) {
         f.ShortWrite(5);
         f.DiskFullAt(6);
       }},
      {"short record write, then full", [](nvtest::FaultyFileSystem& f) {
         f.ShortWrite(6);
         f.DiskFullAt(7);
       }},
      // The cut bytes stay in the data file: the next entry goes after them.
      {"short data write, full, cut bytes not taken back", [](nvtest::FaultyFileSystem& f) {
         f.ShortWrite(5);
         f.DiskFullAt(6);
         f.FailTruncate();
       }},
  };
  for (const auto& c : kCases) {
    QStringList added;
    {
      StringFile f(path, true, false, false);
      nvtest::FaultyFileSystem files;
      c.arm(files);
      for (int i = 0; i < 6; ++i) {
        const QString text = QString("entry%1").arg(i);
        const uint32_t before = f.Count();
        f.Add(text);
        if (f.Count() > before) added << text;
      }
      EXPECT_EQ(ReadAll(f), added) << c.name;
    }
    EXPECT_LT(added.size(), 6) << c.name;
    StringFile again(path, false, false, false);
    EXPECT_EQ(ReadAll(again), added) << c.name;
  }
}

// A flushed entry counts only once both files are on the disk: an unflushed
// one syncs nothing, a flushed one syncs the data and the index, and a sync
// that fails (of either file) leaves the entry uncounted and is logged.
TEST(StringFile, AFlushedEntrySyncsBothFilesAndAFailedSyncIsReported) {
  const std::string dir = nvtest::MakeTempDir();
  const QString path = Path(dir, "synced");
  QStringList errors;
  KWSetLogSink([&](int level, uint32_t, uint32_t, const QString& text) {
    if (level == 1) errors << text;
  });
  StringFile f(path, true, false, false);
  const std::string data = std::filesystem::canonical(path.toStdString()).string();
  const std::string index = data + ".idx";
  {
    nvtest::FaultyFileSystem files;
    f.Add("plain");
    EXPECT_TRUE(files.Synced().empty());
    f.AddFlushed("flushed");
    const std::vector<std::string> synced = files.Synced();
    for (const std::string& file : {data, index})
      EXPECT_NE(std::count(synced.begin(), synced.end(), file), 0) << file << " was not synced";
  }
  EXPECT_EQ(f.Count(), 2u);
  EXPECT_TRUE(errors.isEmpty()) << errors.join("\n").toStdString();
  for (const std::string& failing : {index, data}) {
    nvtest::FaultyFileSystem files;
    files.FailFsyncOf(failing);
    errors.clear();
    f.AddFlushed("unsure");
    EXPECT_EQ(f.Count(), 2u) << failing;
    EXPECT_TRUE(errors.join("\n").contains("flush")) << failing << ": " << errors.join("\n").toStdString();
  }
  KWSetLogSink({});
}

// A helper process adds, removes and compacts, reporting each finished
// change on a pipe; it is killed after a random number of them. Reopened, the
// list is the one before or after the change the kill interrupted: each entry
// "n" that the helper finished adding and did not remove is there, in order.
TEST(StringFile, KilledWriterLeavesTheOldOrTheNewList) {
  std::string dir = nvtest::MakeTempDir();
  QString path = Path(dir, "killed");
  std::mt19937 random(77);
  for (int round = 0; round < 20; ++round) {
    { StringFile reset(path, true, false, false); }
    int pipeFds[2], goFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    ASSERT_EQ(::pipe(goFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipeFds[0]);
      ::close(goFds[1]);
      StringFile f(path, false, false, false);
      for (int step = 0;; ++step) {
        char go;
        if (::read(goFds[0], &go, 1) != 1) ::_exit(5);
        // Each step: 150 entries, 50 more that are removed again, and every
        // fourth step a compaction. The pipe gets the live entries after it.
        for (int k = 0; k < 150; ++k) f.Add(QString::number(f.Count()));
        for (int k = 0; k < 50; ++k) f.Add("gone");
        for (int k = 0; k < 50; ++k) f.Remove(f.Count() - 1);
        if (step % 4 == 3) f.Compact();
        uint32_t live = f.Count();
        if (::write(pipeFds[1], &live, sizeof live) != sizeof live) ::_exit(4);
      }
    }
    ::close(pipeFds[1]);
    ::close(goFds[0]);
    // Each step runs when it is let go; the kill follows the last go at once,
    // so it lands anywhere in that step (or after it).
    const int steps = static_cast<int>(random() % 8);
    uint32_t live = 0;
    const char go = 1;
    for (int i = 0; i < steps; ++i) {
      ASSERT_EQ(::write(goFds[1], &go, 1), 1);
      ASSERT_EQ(::read(pipeFds[0], &live, sizeof live), 4);
    }
    ASSERT_EQ(::write(goFds[1], &go, 1), 1);
    for (int spin = static_cast<int>(random() % 200000); spin > 0; --spin)
      __asm__ __volatile__("" ::: "memory");
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipeFds[0]);
    ::close(goFds[1]);

    StringFile reread(path, false, false, false);
    // Old or new: the numbers the finished steps left, then those of the
    // interrupted step, each its own position (none missing, doubled or
    // stale); entries still to be removed only once all 150 numbers are in.
    uint32_t m = 0;
    while (m < reread.Count() && reread.Get(m) == QString::number(m)) ++m;
    EXPECT_GE(m, live) << "round " << round;
    EXPECT_LE(m, live + 150) << "round " << round;
    for (uint32_t i = m; i < reread.Count(); ++i) {
      ASSERT_EQ(reread.Get(i), "gone") << "round " << round << " entry " << i;
      ASSERT_EQ(m, live + 150) << "round " << round << " entry " << i;
    }
    EXPECT_LE(reread.Count(), live + 200) << "round " << round;
  }
}

// Each change runs in a helper process killed just before each of its file
// operations in turn, and again halfway through each write, until one run
// finishes it. Every reopen gives the list before or after the change, each
// entry exactly once: a removal from the middle, an exchange and a sort change
// several records, and a kill between those writes must not show.
TEST(StringFile, ChangeKilledAtAnyOperationLeavesTheOldOrTheNewList) {
  std::string dir = nvtest::MakeTempDir();
  const QString path = Path(dir, "changed");
  const QStringList before = {"j", "c", "h", "a", "f", "i", "b", "g", "e", "d"};
  const struct {
    const char* name;
    std::function<void(StringFile&)> change;
    QStringList after;
  } kCases[] = {
      {"remove from the middle", [](StringFile& f) { f.Remove(3); },
       {"j", "c", "h", "d", "f", "i", "b", "g", "e"}},
      {"remove the last", [](StringFile& f) { f.Remove(9); },
       {"j", "c", "h", "a", "f", "i", "b", "g", "e"}},
      {"exchange", [](StringFile& f) { f.Exchange(1, 7); },
       {"j", "g", "h", "a", "f", "i", "b", "c", "e", "d"}},
      {"sort", [](StringFile& f) { f.Sort(true); },
       {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}},
      // The compacted list has the same entries, and its changes their journal.
      {"compact, then remove from the middle",
       [](StringFile& f) {
         f.Compact();
         f.Remove(3);
       },
       {"j", "c", "h", "d", "f", "i", "b", "g", "e"}},
  };
  for (const auto& c : kCases) {
    for (bool torn : {false, true}) {
      int finished = -1;
      for (int nth = 1; finished != 0 && nth < 200; ++nth) {
        {
          StringFile reset(path, true, false, false);
          // Removed entries lie past the count, as after a day's use.
          for (const QString& text : before + QStringList{"x", "y"}) reset.Add(text);
          reset.Remove(11);
          reset.Remove(10);
        }
        finished = nvtest::RunKilledAt(nth, [&] {
          StringFile f(path, false, false, false);
          c.change(f);
        }, torn);
        ASSERT_GE(finished, 0) << c.name;
        StringFile reread(path, false, false, false);
        const QStringList now = ReadAll(reread);
        EXPECT_TRUE(now == before || now == c.after)
            << c.name << (torn ? ", torn" : "") << ", killed at operation " << nth << ": "
            << now.join(",").toStdString();
        if (finished == 0) {
          EXPECT_EQ(now, c.after) << c.name;
        }
      }
      EXPECT_EQ(finished, 0) << c.name;
    }
  }
}

// A list written anew over an earlier one (as every list the mail agent
// writes for its client) and killed at any of its file operations reads back,
// through the reader a client uses, as the earlier list, the whole new one,
// or the first entries of the new one with the error that its writer never
// closed it: never records of the earlier list over the new data, nor a
// short list read as if whole.
TEST(StringFile, AListWrittenAnewAndKilledReadsAsTheEarlierTheNewOrAStartSaidUnclosed) {
  const std::string dir = nvtest::MakeTempDir();
  const QString path = Path(dir, "anew");
  const QStringList earlier = {"", "", "earlier"};
  const QStringList fresh = {"0|Local Folders|-2", "1|Inbox|0", "2|Sent Items|0"};
  auto read = [&] {
    QStringList now;
    QString why;
    if (!StringFile::ReadEntries(path, [&](const QString& e) { now << e; }, &why)) now << "unreadable: " + why;
    return now;
  };
  // A list its writer never closed reads with that said: never short as if whole.
  // (Or the earlier list, said unclosed: the new one's mark stands before
  // its index is cut.)
  auto unclosed = [&](const QStringList& now) {
    if (now.isEmpty() || !now.back().startsWith("unreadable: ")) return false;
    const QStringList records = now.mid(0, now.size() - 1);
    return now.back() == "unreadable: " + Unfinished(path, records.size()) &&
           (fresh.mid(0, records.size()) == records || records == earlier);
  };
  int finished = -1;
  for (int nth = 1; finished != 0 && nth < 200; ++nth) {
    {
      StringFile reset(path, true, false, false);
      for (const QString& text : earlier) reset.Add(text);
    }
    finished = nvtest::RunKilledAt(nth, [&] {
      StringFile list(path, true, false, true);
      for (const QString& text : fresh) list.Add(text);
    });
    ASSERT_GE(finished, 0);
    const QStringList now = read();
    EXPECT_TRUE(now == earlier || now == fresh || unclosed(now))
        << "killed at operation " << nth << ": " << now.join(",").toStdString();
  }
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(read(), fresh);
}

// A full disk may leave no room for the journal of a change: the change is
// still made (only without its guard against a kill), and an index write that
// fails after a whole journal is finished by the next open.
TEST(StringFile, ChangesGoOnWhenTheJournalOrTheIndexCannotBeWritten) {
  std::string dir = nvtest::MakeTempDir();
  const QString path = Path(dir, "journal");
  const struct {
    const char* name;
    int failedWrite;
    std::function<void(StringFile&)> change;
    QStringList after;
  } kCases[] = {
      {"remove, no room for the journal", 1, [](StringFile& f) { f.Remove(0); }, {"a", "b"}},
      {"sort, no room for the journal", 1, [](StringFile& f) { f.Sort(true); }, {"a", "b", "c"}},
      {"remove, index write fails", 2, [](StringFile& f) { f.Remove(0); }, {"a", "b"}},
      {"sort, index write fails", 2, [](StringFile& f) { f.Sort(true); }, {"a", "b", "c"}},
      // The change cut short is finished before the next one.
      {"remove cut short, then add", 2,
       [](StringFile& f) {
         f.Remove(0);
         f.Add("d");
       },
       {"a", "b", "d"}},
      {"remove cut short, then sort", 2,
       [](StringFile& f) {
         f.Remove(0);
         f.Sort(false);
       },
       {"a", "b"}},
  };
  for (const auto& c : kCases) {
    {
      StringFile made(path, true, false, false);
      for (const char* text : {"c", "b", "a"}) made.Add(text);
    }
    {
      StringFile f(path, false, false, false);
      nvtest::FaultyFileSystem files;
      files.DiskFullAt(c.failedWrite);
      c.change(f);
      EXPECT_GE(files.Writes(), c.failedWrite) << c.name;
    }
    StringFile reread(path, false, false, false);
    EXPECT_EQ(ReadAll(reread), c.after) << c.name;
    EXPECT_FALSE(QFile::exists(path + ".idx.jnl")) << c.name;
  }
}

namespace {

// Counts the opens of one file (or two), by its path or by its name in an
// open folder (a list's lock file), so that a test can wait until an opener
// has tried and been refused at least once.
class OpenWatch : public plat::PosixFileSystem {
 public:
  explicit OpenWatch(std::string path, std::string also = std::string())
      : path_(std::move(path)), also_(std::move(also)) {
    plat::SetFileSystem(this);
  }
  ~OpenWatch() override { plat::SetFileSystem(nullptr); }
  int Open(const std::string& path, int flags, mode_t mode) override {
    if (path == path_ || (!also_.empty() && path == also_)) Count();
    return PosixFileSystem::Open(path, flags, mode);
  }
  int OpenAt(int folder, const std::string& name, int flags, mode_t mode) override {
    for (const std::string* watched : {&path_, &also_})
      if (!watched->empty() && Named(*watched, name)) Count();
    return PosixFileSystem::OpenAt(folder, name, flags, mode);
  }
  int Opens() {
    std::lock_guard<std::mutex> lock(mutex_);
    return opens_;
  }
  // The lock file's name of a list, for its watch.
  static std::string LockOf(const QString& path) { return QFile::encodeName(path).toStdString() + ".lck"; }
  bool WaitForOpens(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return opens_ >= n; });
  }

 private:
  static bool Named(const std::string& path, const std::string& name) {
    return path.size() > name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0 &&
           path[path.size() - name.size() - 1] == '/';
  }
  void Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++opens_;
    changed_.notify_all();
  }
  const std::string path_;
  const std::string also_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int opens_ = 0;
};

}  // namespace

// Opening a list with "create" empties it only once it holds the lock: while
// another opener holds the list, its entries stay, and the new opener waits.
TEST(StringFile, CreateEmptiesOnlyOnceTheHolderLetsGo) {
  std::string dir = nvtest::MakeTempDir();
  const QString path = Path(dir, "held");
  auto holder = std::make_unique<StringFile>(path, true, false, false);
  for (const char* text : {"one", "two", "three"}) holder->Add(text);
  OpenWatch watch(OpenWatch::LockOf(path));
  uint32_t created = 99;
  std::thread second([&] {
    StringFile again(path, true, false, false);
    created = again.Count();
    again.Add("four");
  });
  // The second open was refused once and is about to try again.
  EXPECT_TRUE(watch.WaitForOpens(2));
  EXPECT_EQ(ReadAll(*holder), (QStringList{"one", "two", "three"}));
  EXPECT_EQ(nvtest::ReadFile(path.toStdString()), "onetwothree");
  // A list written anew gets its count when its writer closes it.
  EXPECT_EQ(nvtest::ReadFile(path.toStdString() + ".idx").size(), 3u * 6);
  holder.reset();
  second.join();
  EXPECT_EQ(created, 0u);
  StringFile reread(path, false, false, false);
  EXPECT_EQ(ReadAll(reread), QStringList{"four"});
}

// An open that no wait can mend fails at its first try, with its reason in
// the log: a folder the user may not write, a folder that is a file, a link
// under the name (never followed, its target untouched). Only a list another
// process holds is waited for (above): one try opens the lock file, once or
// twice (to make it), and the data file at most once.
TEST(StringFile, AnOpenNoWaitMendsFailsAtOnce) {
  // The case's folders are passed through by the second user, never written.
  ::chmod(nvtest::PlatRoot().c_str(), 0711);
  const std::string dir = nvtest::MakeTempDir();
  ::chmod(dir.c_str(), 0755);
  nvtest::WriteFile(dir + "/file", "x");
  nvtest::WriteFile(dir + "/target", "kept");
  ASSERT_EQ(::symlink((dir + "/target").c_str(), (dir + "/linked").c_str()), 0);
  const struct {
    const char* name;
    std::string path;
    bool asNobody;
  } kCases[] = {
      {"a folder the user may not write", dir + "/new", true},
      {"a folder that is a file", dir + "/file/new", false},
      {"a link under the name", dir + "/linked", false},
  };
  for (const auto& c : kCases) {
    if (c.asNobody && ::geteuid() != 0) continue;
    auto attempt = [&] {
      OpenWatch watch(c.path, c.path + ".lck");
      StringFile list(QString::fromStdString(c.path), true, false, true);
      list.Add("entry");
      return list.Count() == 0 && watch.Opens() <= 3;
    };
    EXPECT_TRUE(c.asNobody ? nvtest::AsNobody(attempt) : attempt()) << c.name;
  }
  EXPECT_EQ(nvtest::ReadFile(dir + "/target"), "kept");
  EXPECT_FALSE(QFile::exists(QString::fromStdString(dir + "/linked.idx")) &&
               QFileInfo(QString::fromStdString(dir + "/linked.idx")).size() > 0);
}

// Another process makes the list between this one's look for it and its
// open: the open of its lock file waits until the other process is done.
class AnotherProcessFirst : public plat::PosixFileSystem {
 public:
  AnotherProcessFirst(std::string path, std::function<void()> other)
      : m_name(path.substr(path.rfind('/') + 1) + ".lck"), m_other(std::move(other)) {
    plat::SetFileSystem(this);
  }
  ~AnotherProcessFirst() override { plat::SetFileSystem(nullptr); }
  int OpenAt(int folder, const std::string& name, int flags, mode_t mode) override {
    if (!m_done && name == m_name) {
      m_done = true;
      const pid_t child = ::fork();
      if (child == 0) {
        plat::SetFileSystem(nullptr);
        m_other();
        ::_exit(0);
      }
      int status = 0;
      ::waitpid(child, &status, 0);
      m_otherEnded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return PosixFileSystem::OpenAt(folder, name, flags, mode);
  }
  bool OtherEnded() const { return m_otherEnded; }

 private:
  std::string m_name;
  std::function<void()> m_other;
  bool m_done = false;
  bool m_otherEnded = false;
};

// Two processes that make the same new list: the one that comes second adds
// to what the first made, and never empties it.
TEST(StringFile, ANewListThatAnotherProcessMadeFirstIsAddedTo) {
  const std::string dir = nvtest::MakeTempDir("pair");
  const QString path = Path(dir, "list");
  {
    AnotherProcessFirst first(path.toStdString(), [&] {
      StringFile list(path, false, false, false);
      for (const char* text : {"one", "two", "three"}) list.Add(text);
    });
    StringFile list(path, false, false, false);
    ASSERT_TRUE(first.OtherEnded());
    EXPECT_EQ(ReadAll(list), (QStringList{"one", "two", "three"}));
    list.Add("four");
  }
  {
    StringFile reread(path, false, false, false);
    EXPECT_EQ(ReadAll(reread), (QStringList{"one", "two", "three", "four"}));
  }
  // Asked for, a new list still empties what was there.
  { StringFile fresh(path, true, false, false); }
  StringFile emptied(path, false, false, false);
  EXPECT_EQ(emptied.Count(), 0u);
}

namespace {

using nvtest::FolderBytes;

QStringList ReadOnly(const QString& path, bool* read = nullptr, QString* why = nullptr) {
  QStringList out;
  QString reason;
  const bool ok = StringFile::ReadEntries(
      path, [&](const QString& text) { out << text; }, &reason);
  if (read) *read = ok;
  if (why) *why = reason;
  return out;
}

}  // namespace

// A list read only, as writers left it when they were killed at each of their
// file operations in turn (a change's journal, a compaction's copies, an index
// without its trailer): it reads as the next writer's open finds it, and not
// one byte around it changes; only the killed writer's lock file goes with
// the reader.
TEST(StringFile, ReadingOnlyFindsWhatTheNextWriterFindsAndChangesNothing) {
  const std::string dir = nvtest::MakeTempDir("readonly");
  const QString path = Path(dir, "list");
  const QStringList before = {"j", "c", "h", "a", "f", "i", "b", "g", "e", "d"};
  const struct {
    const char* name;
    std::function<void(StringFile&)> change;
  } kCases[] = {
      {"add", [](StringFile& f) { f.Add("k"); }},
      {"remove from the middle", [](StringFile& f) { f.Remove(3); }},
      {"sort", [](StringFile& f) { f.Sort(true); }},
      {"compact, then remove from the middle",
       [](StringFile& f) {
         f.Compact();
         f.Remove(3);
       }},
  };
  for (const auto& c : kCases) {
    int finished = -1;
    for (int nth = 1; finished != 0 && nth < 200; ++nth) {
      {
        // A removed entry's bytes lie first in the data: a compaction moves
        // every other entry's bytes, so its index fits only its own data.
        StringFile reset(path, true, false, false);
        for (const QString& text : QStringList{"removed"} + before) reset.Add(text);
        reset.Remove(0);
      }
      finished = nvtest::RunKilledAt(nth, [&] {
        StringFile f(path, false, false, false);
        c.change(f);
      });
      ASSERT_GE(finished, 0) << c.name;
      auto left = FolderBytes(dir);
      left.erase("list.lck");
      bool read = false;
      QString why;
      const QStringList seen = ReadOnly(path, &read, &why);
      EXPECT_TRUE(read) << c.name << ", killed at operation " << nth << ": " << why.toStdString();
      EXPECT_EQ(FolderBytes(dir), left) << c.name << ", killed at operation " << nth;
      StringFile reread(path, false, false, false);
      EXPECT_EQ(seen, ReadAll(reread)) << c.name << ", killed at operation " << nth;
    }
    EXPECT_EQ(finished, 0) << c.name;
  }
}

// What cannot be read as a list is refused with its reason, and nothing is
// made in its place; a list a writer holds open is not read under it.
TEST(StringFile, ReadingOnlyRefusesWhatIsNoReadableList) {
  const std::string dir = nvtest::MakeTempDir("refused");
  const QString plain = Path(dir, "plain");
  nvtest::WriteFile(plain.toStdString(), "not a list");
  ASSERT_EQ(::mkfifo(Path(dir, "fifo").toLocal8Bit().constData(), 0600), 0);
  ASSERT_TRUE(std::filesystem::create_directory(dir + "/folder"));
  // An index is never read through a link at its name (writers never make
  // one so): a reader running as root would read what another user chose.
  {
    StringFile other(Path(dir, "other"), true, false, true);
    other.Add("secret");
    ASSERT_TRUE(other.Finish());
  }
  nvtest::WriteFile(dir + "/linked", "secret");
  ASSERT_EQ(::symlink((dir + "/other.idx").c_str(), (dir + "/linked.idx").c_str()), 0);
  const struct {
    QString path;
    const char* why;
  } kCases[] = {
      {Path(dir, "linked"), "linked.idx: Too many levels of symbolic links"},
      {Path(dir, "missing"), "missing: No such file or directory"},
      {plain, "plain.idx: No such file or directory"},
      {Path(dir, "fifo"), "fifo: not a regular file"},
      {Path(dir, "folder"), "folder: not a regular file"},
      {QString(), "no list named"},
  };
  const auto files = FolderBytes(dir);
  for (const auto& c : kCases) {
    bool read = true;
    QString why;
    EXPECT_EQ(ReadOnly(c.path, &read, &why), QStringList{}) << c.why;
    EXPECT_FALSE(read) << c.why;
    EXPECT_TRUE(why.endsWith(QString::fromUtf8(c.why))) << why.toStdString();
  }
  EXPECT_EQ(FolderBytes(dir), files);

  const QString path = Path(dir, "held");
  auto writer = std::make_unique<StringFile>(path, true, false, false);
  writer->Add("one");
  bool read = true;
  QString why;
  ReadOnly(path, &read, &why);
  EXPECT_FALSE(read);
  EXPECT_EQ(why, path + ": held open by another process");
  writer.reset();
  EXPECT_EQ(ReadOnly(path, &read), QStringList{"one"});
  EXPECT_TRUE(read);
}

// Readers only look: two of them read one list at once (the second starts
// while the first is reading), each through its own open files.
TEST(StringFile, TwoReadersReadOneListAtOnce) {
  const std::string dir = nvtest::MakeTempDir("readers");
  const QString path = Path(dir, "list");
  {
    StringFile list(path, true, false, false);
    for (const char* text : {"one", "two"}) list.Add(text);
  }
  QStringList inner;
  bool innerRead = false;
  QString innerWhy;
  bool first = true;
  QStringList outer;
  QString outerWhy;
  const bool outerRead = StringFile::ReadEntries(
      path,
      [&](const QString& text) {
        outer << text;
        if (!first) return;
        first = false;
        inner = ReadOnly(path, &innerRead, &innerWhy);
      },
      &outerWhy);
  EXPECT_TRUE(outerRead) << outerWhy.toStdString();
  EXPECT_TRUE(innerRead) << innerWhy.toStdString();
  EXPECT_EQ(outer, (QStringList{"one", "two"}));
  EXPECT_EQ(inner, (QStringList{"one", "two"}));
}

namespace {

// Before the list's open of `path`, puts a hard link to `target` under that
// name, as another user may between any look at the name and the open.
class HardLinkBeforeOpen : public plat::PosixFileSystem {
 public:
  HardLinkBeforeOpen(std::string path, std::string target) : m_path(std::move(path)), m_target(std::move(target)) {
    plat::SetFileSystem(this);
  }
  ~HardLinkBeforeOpen() override { plat::SetFileSystem(nullptr); }
  int Open(const std::string& path, int flags, mode_t mode) override {
    if (!m_done && path == m_path) {
      m_done = true;
      ::unlink(path.c_str());
      m_linked = ::link(m_target.c_str(), path.c_str()) == 0;
    }
    return PosixFileSystem::Open(path, flags, mode);
  }
  int OpenAt(int folder, const std::string& name, int flags, mode_t mode) override {
    char at[4096];
    const ssize_t n =
        ::readlink(("/proc/self/fd/" + std::to_string(folder)).c_str(), at, sizeof at);
    if (!m_done && n > 0 && std::string(at, static_cast<size_t>(n)) + "/" + name == m_path) {
      m_done = true;
      ::unlink(m_path.c_str());
      m_linked = ::link(m_target.c_str(), m_path.c_str()) == 0;
    }
    return PosixFileSystem::OpenAt(folder, name, flags, mode);
  }
  bool Linked() const { return m_linked; }

 private:
  std::string m_path, m_target;
  bool m_done = false;
  bool m_linked = false;
};

}  // namespace

// In a folder another user may write, a list is written in place only into a
// file of ours or the folder owner's that has one name, judged on the file the
// list holds: a hard link to root's private file put under the data's or the
// index's name just before the open is refused before a byte of it changes.
// Nothing that is no file (a FIFO) holds the open.
TEST(StringFile, AListInAFolderOthersMayWriteWritesNoFileWithAnotherName) {
  NVTEST_NEEDS_ROOT();
  const std::string dir = nvtest::MakeTempDir("others");
  const std::string theirs = nvtest::NobodysFolderIn(dir);
  ASSERT_FALSE(theirs.empty());
  const std::string secret = dir + "/secret";
  ASSERT_TRUE(nvtest::WriteFile(secret, "root's private file"));
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  for (const char* name : {"list", "list.idx"}) {
    SCOPED_TRACE(name);
    const QString path = QString::fromStdString(theirs + "/list");
    { StringFile earlier(path, true, false, true); earlier.Add("earlier"); }
    {
      HardLinkBeforeOpen swap(theirs + "/" + name, secret);
      StringFile list(path, true, false, true);
      list.Add("root's list");
      ASSERT_TRUE(swap.Linked());
      EXPECT_EQ(list.Count(), 0u);
    }
    EXPECT_EQ(nvtest::ReadFile(secret), "root's private file");
    ::unlink((theirs + "/list").c_str());
    ::unlink((theirs + "/list.idx").c_str());
  }
  // The same file under its one name is written.
  {
    StringFile list(QString::fromStdString(theirs + "/list"), true, false, true);
    list.Add("root's list");
    EXPECT_EQ(list.Count(), 1u);
  }
  // A FIFO under either name fails the open at once.
  for (const char* name : {"fifo", "fifo2.idx"}) {
    ASSERT_EQ(::mkfifo((theirs + "/" + name).c_str(), 0666), 0);
    ASSERT_EQ(::chown((theirs + "/" + name).c_str(), nvtest::kNobodyUid, nvtest::kNobodyGid), 0);
  }
  for (const char* name : {"fifo", "fifo2"}) {
    StringFile list(QString::fromStdString(theirs + "/" + name), true, false, true);
    list.Add("entry");
    EXPECT_EQ(list.Count(), 0u) << name;
    EXPECT_EQ(StringFile::OpenToRead(QString::fromStdString(theirs + "/" + name + ".idx")), -1) << name;
  }
}

// The index that stands beside a list is written in place only where the
// folder's rule lets this writer write it, judged on the index it holds and
// not only on the data file judged a moment before. Root's folder, which
// only root may write, holds nobody's list (both files nobody's, one name
// each); just before the index's open the folder is opened to all, sticky
// as /tmp. The index still passes as the list's own (its owner's, one name),
// but it is another user's file in a folder others may write: root,
// reopening the list or writing it anew, refuses it and leaves both files as
// they were.
TEST(StringFile, AnIndexTheFolderRuleRefusesIsLeftAsItIs) {
  NVTEST_NEEDS_ROOT();
  const std::string dir = nvtest::MakeTempDir("opened-to-all");
  const std::string folder = dir + "/roots";
  const std::string list = folder + "/list";
  const QString path = QString::fromStdString(list);
  for (const bool anew : {false, true}) {
    SCOPED_TRACE(anew ? "written anew" : "reopened");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string data = "n1n2", index = Rec(0, 2) + Rec(2, 2) + Le32(2);
    ASSERT_TRUE(nvtest::WriteFile(list, data));
    ASSERT_TRUE(nvtest::WriteFile(list + ".idx", index));
    for (const std::string& file : {list, list + ".idx"})
      ASSERT_EQ(::chown(file.c_str(), nvtest::kNobodyUid, nvtest::kNobodyGid), 0);
    {
      nvtest::FaultyFileSystem files;
      files.BeforeOpenOf("/roots/list.idx", [&] { ::chmod(folder.c_str(), 01777); });
      StringFile writer(path, anew, false, true);
      EXPECT_FALSE(writer.IsOpen());
      EXPECT_EQ(StringFile::OpenError(path + ".idx"), EACCES);
      writer.Add("root's entry");
      EXPECT_FALSE(writer.Finish());
    }
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    ASSERT_EQ(st.st_mode & 07777, 01777u) << "the folder was opened to all before the index's open";
    EXPECT_EQ(nvtest::ReadFile(list + ".idx"), index);
    EXPECT_EQ(nvtest::ReadFile(list), data);
    std::filesystem::remove_all(folder);
  }
}

// The journal of a change is the list's own: a link under its name is never
// written through, and another user's file there is neither written, read
// nor removed. What needs the journal (a list written anew, a change of
// several records) is refused while either stands there: the list stays
// whole as it was, and its writer's Finish says so.
TEST(StringFile, TheJournalIsTheListsOwnOrNone) {
  const std::string dir = nvtest::MakeTempDir("journal-own");
  const QString path = Path(dir, "list");
  const std::string journal = dir + "/list.idx.jnl";
  const std::string target = dir + "/target";
  ASSERT_TRUE(nvtest::WriteFile(target, "kept"));
  {
    StringFile earlier(path, true, false, true);
    for (const char* text : {"a", "b", "c"}) earlier.Add(text);
    ASSERT_TRUE(earlier.Finish());
  }
  const struct {
    const char* name;
    std::function<bool()> plant;
    bool needsRoot;
  } kCases[] = {
      {"a link", [&] { return ::symlink(target.c_str(), journal.c_str()) == 0; }, false},
      {"a third user's file",
       [&] {
         return nvtest::WriteFile(journal, "a third user's file") &&
                ::chown(journal.c_str(), nvtest::kNobodyUid, nvtest::kNobodyGid) == 0;
       },
       true},
  };
  for (const auto& c : kCases) {
    if (c.needsRoot && ::geteuid() != 0) continue;
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.plant());
    const std::string planted = nvtest::ReadFile(journal);
    {
      StringFile list(path, true, false, true);
      EXPECT_FALSE(list.IsOpen());
      list.Add("d");
      EXPECT_FALSE(list.Finish());
    }
    {
      StringFile reopened(path, false, false, true);
      reopened.Remove(0);  // a change of two records goes through the journal
      EXPECT_EQ(ReadAll(reopened), QStringList({"a", "b", "c"}));
      EXPECT_FALSE(reopened.Finish());
    }
    bool read = false;
    EXPECT_EQ(ReadOnly(path, &read), QStringList({"a", "b", "c"}));
    EXPECT_TRUE(read);
    EXPECT_EQ(nvtest::ReadFile(target), "kept");
    EXPECT_EQ(nvtest::ReadFile(journal), planted);
    ::unlink(journal.c_str());
  }
}

// A list written anew empties its data: none of the earlier list's bytes stay
// on the disk after a shorter new one.
TEST(StringFile, AListWrittenAnewKeepsNoneOfTheEarlierBytes) {
  const std::string dir = nvtest::MakeTempDir("anew-bytes");
  const QString path = Path(dir, "list");
  {
    StringFile earlier(path, true, false, true);
    earlier.Add("an earlier entry, long and private");
  }
  {
    StringFile list(path, true, false, true);
    list.Add("new");
  }
  EXPECT_EQ(nvtest::ReadFile(dir + "/list"), "new");
}

// Once the last entry was removed, the count stays on the disk: a writer
// killed after more entries leaves a list read whole, not one said never
// closed.
TEST(StringFile, AfterTheLastEntryIsRemovedTheCountStaysOnDisk) {
  const std::string dir = nvtest::MakeTempDir("removed-last");
  const QString path = Path(dir, "list");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto* list = new StringFile(path, true, false, true);
    for (const char* text : {"a", "b", "c"}) list->Add(text);
    list->Remove(2);
    list->Add("d");  // over the removed record
    list->Add("e");  // at the end
    list->Add("f");
    list->Remove(4);  // the last again, after adds at the end
    ::_exit(0);  // killed: the list is never closed
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  bool read = false;
  QString why;
  EXPECT_EQ(ReadOnly(path, &read, &why), QStringList({"a", "b", "d", "e"}));
  EXPECT_TRUE(read) << why.toStdString();
}

// A writer that may only read a list's data file does not keep the list: it
// stops before it empties the index a writer may write.
TEST(StringFile, AWriterThatMayOnlyReadTheDataLeavesTheIndexAlone) {
  NVTEST_NEEDS_ROOT();
  ::chmod(nvtest::PlatRoot().c_str(), 0711);
  const std::string dir = nvtest::MakeTempDir("read-only-data");
  ::chmod(dir.c_str(), 0755);
  const std::string theirs = dir + "/theirs";
  const QString path = QString::fromStdString(theirs + "/list");
  ASSERT_EQ(::mkdir(theirs.c_str(), 0755), 0);
  ASSERT_EQ(::chown(theirs.c_str(), nvtest::kNobodyUid, nvtest::kNobodyGid), 0);
  ASSERT_TRUE(nvtest::AsNobody([&] {
    {
      StringFile earlier(path, true, false, true);
      earlier.Add("earlier");
    }
    return ::chmod((theirs + "/list").c_str(), 0444) == 0;
  }));
  const std::string index = nvtest::ReadFile(theirs + "/list.idx");
  ASSERT_EQ(index.size(), 10u);
  EXPECT_TRUE(nvtest::AsNobody([&] {
    StringFile list(path, true, false, true);
    list.Add("new");
    return list.Count() == 0;
  }));
  EXPECT_EQ(nvtest::ReadFile(theirs + "/list.idx"), index);
}

// A list's file opened to be read, as the root-name list's is looked at before
// it is asked again: only a regular file opens, at once; a link under the name
// is never followed unless its name was reached by the caller's rule, and then
// only to what it was reached to.
TEST(StringFile, AListsFileIsOpenedToReadOnlyAsAFile) {
  const std::string dir = nvtest::MakeTempDir("open-to-read");
  ASSERT_TRUE(nvtest::WriteFile(dir + "/file", "bytes"));
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0666), 0);
  ASSERT_EQ(::symlink((dir + "/file").c_str(), (dir + "/link").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir + "/zero").c_str()), 0);
  ASSERT_EQ(::mkdir((dir + "/folder").c_str(), 0755), 0);
  const struct {
    const char* name;
    bool opens;
  } kCases[] = {{"file", true}, {"fifo", false}, {"link", false}, {"zero", false}, {"folder", false}, {"none", false}};
  for (const auto& c : kCases) {
    const int fd = StringFile::OpenToRead(Path(dir, c.name));
    EXPECT_EQ(fd >= 0, c.opens) << c.name;
    if (fd >= 0) ::close(fd);
  }
  // Reached: the name opens the file it was reached to, never what the link leads to now.
  const int reached = ::open((dir + "/file").c_str(), O_PATH | O_CLOEXEC);
  ASSERT_GE(reached, 0);
  StringFile::ReachThrough(Path(dir, "link"), reached, -1, ::geteuid());
  ASSERT_EQ(::unlink((dir + "/link").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir + "/link").c_str()), 0);
  const int fd = StringFile::OpenToRead(Path(dir, "link"));
  ASSERT_GE(fd, 0);
  char bytes[8] = {};
  EXPECT_EQ(::read(fd, bytes, sizeof bytes), 5);
  ::close(fd);
  StringFile::Unreach(Path(dir, "link"));
  ::close(reached);
  // A device reached is not a file either.
  const int zero = ::open("/dev/zero", O_PATH | O_CLOEXEC);
  StringFile::ReachThrough(Path(dir, "zero"), zero, -1, ::geteuid());
  EXPECT_EQ(StringFile::OpenToRead(Path(dir, "zero")), -1);
  StringFile::Unreach(Path(dir, "zero"));
  ::close(zero);
}

// An entry that could not be written (a full disk at its bytes) leaves a
// list that is never read as whole, however it ends: closed by Finish, by its
// end, or killed. The entries that were written are read, said unfinished.
TEST(StringFile, AListThatLostAnEntryIsNeverReadAsWhole) {
  const std::string dir = nvtest::MakeTempDir("lost-entry");
  const QString path = Path(dir, "list");
  enum class End { Finish, Destroyed, Killed };
  const struct {
    const char* name;
    bool existing;  // reopened for appending, its count kept on the disk meanwhile
    End end;
  } kCases[] = {
      {"new, finished", false, End::Finish},        {"new, destroyed", false, End::Destroyed},
      {"new, killed", false, End::Killed},          {"reopened, finished", true, End::Finish},
      {"reopened, destroyed", true, End::Destroyed}, {"reopened, killed", true, End::Killed},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    {
      StringFile earlier(path, true, false, true);
      earlier.Add("a");
    }
    auto write = [&](bool& finished) {
      StringFile list(path, !c.existing, false, true);
      nvtest::FaultyFileSystem files;
      // The second entry's bytes (a reopened list first marks that all its
      // records are counted).
      files.DiskFullAt(c.existing ? 4 : 3);
      for (const char* text : {"x1", "x2", "x3"}) list.Add(text);
      if (c.end == End::Killed) ::_exit(0);
      if (c.end == End::Finish) finished = list.Finish();
    };
    bool finished = false;
    if (c.end == End::Killed) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) write(finished);
      ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    } else {
      write(finished);
    }
    EXPECT_FALSE(finished);
    bool read = true;
    QString why;
    const QStringList kept = c.existing ? QStringList{"a", "x1", "x3"} : QStringList{"x1", "x3"};
    EXPECT_EQ(ReadOnly(path, &read, &why), kept);
    EXPECT_FALSE(read);
    EXPECT_TRUE(why.contains("never finished")) << why.toStdString();
  }
}

namespace {

// Nobody's own list "list" in nobody's folder `folder`, readable by all, with
// its lock file as its writers leave it while they hold it (0600, nobody's).
bool NobodysList(const std::string& folder) {
  return nvtest::AsNobody([&] {
    const std::string list = folder + "/list";
    const int lock = ::open((list + ".lck").c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    return lock >= 0 && ::close(lock) == 0 && nvtest::WriteFile(list, "old") &&
           nvtest::WriteFile(list + ".idx", Rec(0, 3) + Le32(1)) && ::chmod(list.c_str(), 0644) == 0 &&
           ::chmod((list + ".idx").c_str(), 0644) == 0;
  });
}

}  // namespace

// A process that may be another user's and holds the list (its lock file,
// which only the list's writers can open) or a lease on one of its files is
// not waited for: the open fails at its first try, saying so. Here nobody
// holds its own list in its own folder, which root writes once nobody lets go.
TEST(StringFile, AListAnotherUsersProcessHoldsFailsTheOpenAtOnce) {
  NVTEST_NEEDS_ROOT();
  ::chmod(nvtest::PlatRoot().c_str(), 0711);
  const std::string dir = nvtest::MakeTempDir("theirs-held");
  ::chmod(dir.c_str(), 0755);
  const std::string theirs = nvtest::NobodysFolderIn(dir);
  ASSERT_FALSE(theirs.empty());
  using Kind = nvtest::NobodyHolds::Kind;
  const struct {
    const char* held;
    Kind kind;
    const char* said;  // the file the failed open names
  } kCases[] = {{"list.lck", Kind::Lock, "list"},         {"list.lck", Kind::TakerEnded, "list"},
                {"list.lck", Kind::TurnedSetUid, "list"}, {"list", Kind::Lease, "list"},
                {"list.idx", Kind::Lease, "list.idx"}};
  const QString path = QString::fromStdString(theirs + "/list");
  for (const auto& c : kCases) {
    const std::string held = theirs + "/" + c.held;
    SCOPED_TRACE(std::string(c.held) + ", " + nvtest::NobodyHolds::Name(c.kind));
    ASSERT_TRUE(NobodysList(theirs));
    nvtest::NobodyHolds holder(held, c.kind);
    ASSERT_TRUE(holder.Holds());
    {
      OpenWatch watch(held);
      StringFile list(path, true, false, true);
      list.Add("entry");
      EXPECT_FALSE(list.IsOpen());
      EXPECT_EQ(list.Count(), 0u);
      EXPECT_EQ(StringFile::OpenError(QString::fromStdString(theirs + "/" + c.said)), StringFile::kHeldByAnotherUser);
      EXPECT_EQ(watch.Opens(), 1);
    }
    EXPECT_EQ(nvtest::ReadFile(theirs + "/list"), "old");
    EXPECT_TRUE(holder.Alive());
    holder.Release();
    StringFile list(path, true, false, true);
    list.Add("entry");
    EXPECT_TRUE(list.Finish());
    EXPECT_EQ(::access((held + ".lck").c_str(), F_OK), -1);
    for (const char* name : {"/list", "/list.idx", "/list.lck"}) ::unlink((theirs + name).c_str());
  }
}

// Our own user's writers still keep each other out while another user holds
// the list's files: the second writer waits for the first, not for the other user.
TEST(StringFile, OurWritersKeepEachOtherOutWhileAnotherUserHoldsTheList) {
  NVTEST_NEEDS_ROOT();
  ::chmod(nvtest::PlatRoot().c_str(), 0711);
  const std::string dir = nvtest::MakeTempDir("ours-held-twice");
  ::chmod(dir.c_str(), 0755);
  const QString path = Path(dir, "list");
  {
    StringFile earlier(path, true, false, true);
    earlier.Add("old");
  }
  ::chmod(QFile::encodeName(path).constData(), 0644);
  nvtest::NobodyHolds holder(path.toStdString(), nvtest::NobodyHolds::Kind::Shared);
  ASSERT_TRUE(holder.Holds());
  auto first = std::make_unique<StringFile>(path, false, false, true);
  ASSERT_TRUE(first->IsOpen());
  first->Add("first");
  OpenWatch watch(OpenWatch::LockOf(path));
  std::thread second([&] {
    StringFile again(path, false, false, true);
    again.Add("second");
  });
  // Refused once, and about to try again.
  EXPECT_TRUE(watch.WaitForOpens(2));
  EXPECT_EQ(ReadAll(*first), (QStringList{"old", "first"}));
  first.reset();
  second.join();
  EXPECT_EQ(ReadOnly(path), (QStringList{"old", "first", "second"}));
}

namespace {

// Whether `run` opens the kernel's lock table: in a child with a mount
// namespace of its own, /proc/locks is a watched file. The child's exit code
// says 0 when it was never opened and `run` answered true.
int WithTheLockTableWatched(const std::function<bool()>& run) {
  const std::string dir = nvtest::MakeTempDir("table");
  const std::string table = dir + "/locks";
  if (!nvtest::WriteFile(table, "")) return -1;
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(table.c_str(), "/proc/locks", nullptr, MS_BIND, nullptr) != 0)
      ::_exit(3);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, table.c_str(), IN_OPEN | IN_ACCESS) < 0) ::_exit(3);
    const bool ran = run();
    alignas(inotify_event) char events[4096];
    const bool opened = ::read(watch, events, sizeof events) > 0;
    ::_exit(opened ? 1 : ran ? 0 : 2);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  std::filesystem::remove_all(dir);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Who holds a list is never read from the kernel's lock table, which
// another user can make as long as they like: with many record locks of
// nobody's beside it, nobody's own list that nobody holds fails the
// open at its first try, the same as without them, and the table is never
// opened, by a writer nor by a reader. A reader of ours reads our list whose
// file nobody holds, not nobody's own; nobody, who may not take the lock of
// our list that we hold half written anew, is told it was being written.
TEST(StringFile, WhoHoldsAListIsNeverReadFromTheKernelsLockTable) {
  NVTEST_NEEDS_ROOT();
  ::chmod(nvtest::PlatRoot().c_str(), 0711);
  const std::string dir = nvtest::MakeTempDir("table-held");
  ::chmod(dir.c_str(), 0755);
  const std::string theirs = nvtest::NobodysFolderIn(dir);
  ASSERT_FALSE(theirs.empty());
  ASSERT_TRUE(NobodysList(theirs));
  const std::string held = theirs + "/list.lck";
  const QString path = QString::fromStdString(theirs + "/list");
  const QString ours = Path(dir, "ours");
  {
    StringFile list(ours, true, false, true);
    list.Add("kept");
  }
  ::chmod(QFile::encodeName(ours).constData(), 0644);
  const QString half = Path(dir, "half");
  ASSERT_TRUE(listbytes::WriteList(half, {"before"}));
  for (const char* end : {"", ".idx"}) ::chmod(QFile::encodeName(half + end).constData(), 0644);
  // Each open answers as it did before the table grew.
  auto outcome = [&] {
    bool toldWritten = false;
    {
      StringFile writer(half, true, false, true);
      writer.Add("h");
      toldWritten = nvtest::AsNobody([&] {
        QString why;
        return !StringFile::ReadEntries(half, [](const QString&) {}, &why) &&
               why.contains("was being written while it was read");
      });
    }
    OpenWatch watch(held);
    StringFile list(path, true, false, true);
    list.Add("entry");
    const bool failed = !list.IsOpen() && StringFile::OpenError(path) == StringFile::kHeldByAnotherUser &&
                        watch.Opens() == 1;
    bool read = false, theirsRead = true;
    QString why;
    ReadOnly(path, &theirsRead, &why);
    return failed && ReadOnly(ours, &read) == QStringList{"kept"} && read && !theirsRead &&
           why == path + ": held open by another process" && toldWritten;
  };
  nvtest::NobodyHolds holder(held, nvtest::NobodyHolds::Kind::Exclusive);
  ASSERT_TRUE(holder.Holds());
  nvtest::NobodyHolds reader(QFile::encodeName(ours).toStdString(), nvtest::NobodyHolds::Kind::Exclusive);
  ASSERT_TRUE(reader.Holds());
  EXPECT_TRUE(outcome());
  // 20,000 lines of the table: 100 locks on each of 200 files (each lock
  // taken looks through those its file already has).
  nvtest::OtherUserProcess many([&theirs] {
    for (int f = 0; f < 200; ++f) {
      const int fd = ::open((theirs + "/records" + std::to_string(f)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0) return false;
      for (int i = 0; i < 100; ++i) {
        struct flock l {};
        l.l_type = F_WRLCK;
        l.l_whence = SEEK_SET;
        l.l_start = 2 * i;  // apart, so that each stays a lock of its own
        l.l_len = 1;
        if (::fcntl(fd, F_SETLK, &l) != 0) return false;
      }
    }
    return true;
  });
  ASSERT_TRUE(many.Ok());
  EXPECT_TRUE(outcome());
  EXPECT_EQ(WithTheLockTableWatched(outcome), 0) << "1: the lock table was opened; 2: another outcome";
  EXPECT_TRUE(holder.Alive());
}

namespace {

// Refuses the open for writing of one name (as for a user who may only read
// it) and notes every open of that name that could wait on a FIFO there, which
// it makes without waiting instead.
class MayOnlyRead : public plat::PosixFileSystem {
 public:
  explicit MayOnlyRead(std::string path) : m_path(std::move(path)) { plat::SetFileSystem(this); }
  ~MayOnlyRead() override { plat::SetFileSystem(nullptr); }
  int Open(const std::string& path, int flags, mode_t mode) override {
    if (path != m_path) return PosixFileSystem::Open(path, flags, mode);
    if ((flags & O_ACCMODE) != O_RDONLY) {
      errno = EACCES;
      return -1;
    }
    if (!(flags & O_NONBLOCK)) ++m_waiting;
    return PosixFileSystem::Open(path, flags | O_NONBLOCK, mode);
  }
  int Waiting() const { return m_waiting; }

 private:
  std::string m_path;
  int m_waiting = 0;
};

}  // namespace

// A writer refused the write of a name looks at it once more to read: a FIFO
// there must not hold that look either (no writer would ever come).
TEST(StringFile, AFifoAWriterMayOnlyReadHoldsNoOpen) {
  const std::string dir = nvtest::MakeTempDir("fifo-read-only");
  const struct {
    const char* fifo;
    const char* list;
  } kCases[] = {{"fifo", "fifo"}, {"fifo2.idx", "fifo2"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fifo);
    ASSERT_EQ(::mkfifo((dir + "/" + c.fifo).c_str(), 0644), 0);
    MayOnlyRead files(dir + "/" + c.fifo);
    StringFile list(Path(dir, c.list), true, false, true);
    list.Add("entry");
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(files.Waiting(), 0);
  }
}

// A whole journal beside a list is applied, by its writers and its readers,
// only when it is the list's own: not another user's, and no file with a
// second name, which a change would write through.
TEST(StringFile, AJournalThatIsNotTheListsOwnIsNeitherReadNorWritten) {
  NVTEST_NEEDS_ROOT();
  const std::string dir = nvtest::MakeTempDir("journal-theirs");
  const QString path = Path(dir, "list");
  const std::string journal = dir + "/list.idx.jnl";
  {
    StringFile list(path, true, false, true);
    for (const char* text : {"a", "b", "c"}) list.Add(text);
  }
  // The change "c" over "a", two entries left: the list's own is applied.
  const std::string change = Journal(3, 2, 0, Rec(2, 1));
  ASSERT_TRUE(nvtest::WriteFile(journal, change));
  EXPECT_EQ(ReadOnly(path), QStringList({"c", "b"}));
  ASSERT_EQ(::chown(journal.c_str(), nvtest::kNobodyUid, nvtest::kNobodyGid), 0);
  EXPECT_EQ(ReadOnly(path), QStringList({"a", "b", "c"}));
  {
    StringFile list(path, false, false, true);
    EXPECT_EQ(ReadAll(list), QStringList({"a", "b", "c"}));
  }
  EXPECT_EQ(nvtest::ReadFile(journal), change);
  ::unlink(journal.c_str());

  // A second name of root's private file under the journal's: a change is
  // refused before any byte, the list stays as it was, and the file keeps
  // its bytes.
  const std::string secret = dir + "/secret";
  ASSERT_TRUE(nvtest::WriteFile(secret, "root's private file"));
  {
    StringFile list(path, false, false, true);
    ASSERT_EQ(::link(secret.c_str(), journal.c_str()), 0);
    list.Remove(0);
    EXPECT_EQ(ReadAll(list), QStringList({"a", "b", "c"}));
    EXPECT_FALSE(list.Finish());
  }
  EXPECT_EQ(ReadOnly(path), QStringList({"a", "b", "c"}));
  EXPECT_EQ(nvtest::ReadFile(secret), "root's private file");
}

// A record whose index write stored 4 of its 6 bytes (the disk full for the
// rest), its writer killed at its next call: the index then ends in 4 bytes
// that look like a count (after a first entry, "00 00 00 00": a closed empty
// list byte for byte, when that entry was empty; added to a closed list, the
// entry's offset over its count). Every reader says the list was never
// finished and reads its whole records; the next writer's open makes it
// whole from them.
TEST(StringFile, ARecordCutAfterFourBytesThenAKillNeverReadsAsWhole) {
  const std::string dir = nvtest::MakeTempDir("cut-record");
  const QString path = Path(dir, "list");
  // Entries of 1 byte in all: an offset that fits as a count.
  const QStringList closed = {"a", ""};
  const struct {
    const char* name;
    bool reopened;       // added to the closed list; else written anew over it
    QStringList added;   // the last one's record is cut
    int recordWrite;     // that record's write, counted from the first entry
  } kCases[] = {
      {"the first entry", false, {"x"}, 2},
      {"an empty first entry", false, {""}, 1},
      {"the third entry, after entries of 1 byte in all", false, {"a", "", "b"}, 5},
      // After the mark that every record is counted, and the entry's bytes.
      {"an entry added to a closed list", true, {"b"}, 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    {
      StringFile earlier(path, true, false, true);
      for (const QString& text : closed) earlier.Add(text);
    }
    EXPECT_EQ(InAChild([&] {
                StringFile list(path, !c.reopened, false, true);
                nvtest::FaultyFileSystem files;
                files.ShortWrite(c.recordWrite, 4);
                files.KillAfterWrite(c.recordWrite);
                for (const QString& text : c.added) list.Add(text);
                return 0;
              }),
              -1);
    const QStringList whole = (c.reopened ? closed : QStringList{}) + c.added.mid(0, c.added.size() - 1);
    ASSERT_EQ(QFileInfo(path + ".idx").size(), whole.size() * 6 + 4);
    bool read = true;
    QString why;
    EXPECT_EQ(ReadOnly(path, &read, &why), whole);
    EXPECT_FALSE(read);
    EXPECT_TRUE(why.contains("never finished")) << why.toStdString();
    {
      StringFile next(path, false, false, true);
      EXPECT_EQ(ReadAll(next), whole);
      next.Add("next");
      EXPECT_TRUE(next.Finish());
    }
    EXPECT_EQ(ReadOnly(path, &read, &why), whole + QStringList{"next"});
    EXPECT_TRUE(read) << why.toStdString();
  }
}

// An entry that could not be written leaves a list that never reads as
// whole, whatever comes after it (a removal of the last entry, another add
// over the removed record, a Clear that could not empty the list, a kill):
// both where its journal holds the mark that the index has no count of its
// own, and where the journal could not be had, so that the index alone must
// keep the count off the disk. A Clear cuts the index first: none of the
// entries it dropped is read again. The count of a list goes back only with
// a Clear that emptied it.
TEST(StringFile, AListThatLostAnEntryStaysUnfinishedWhateverComesAfter) {
  const std::string dir = nvtest::MakeTempDir("lost-then");
  const QString path = Path(dir, "list");
  enum class Guard { Both, NoJournal, IndexNotCut };
  enum class End { Finish, Killed };
  const struct {
    const char* name;
    bool reopened;  // an existing list, its count kept on the disk while open
    Guard guard;
    std::function<void(StringFile&)> after;
    End end;
    bool whole;
    QStringList entries;
  } kCases[] = {
      // Without the journal a reopened list cannot mark that every record
      // is counted: its first entry is refused, the next one goes on.
      {"reopened, no journal: its first entry refused", true, Guard::NoJournal, [](StringFile&) {}, End::Killed,
       false, {"a", "x2"}},
      {"reopened, its last entry lost, the index not cut back", true, Guard::IndexNotCut, [](StringFile&) {},
       End::Finish, false, {"a", "x1"}},
      // A removed entry never comes back: its record goes from the index,
      // which has no count, so that it is none of the whole records.
      {"then the last removed, no journal", true, Guard::NoJournal, [](StringFile& f) { f.Remove(1); },
       End::Killed, false, {"a"}},
      {"then the last removed and one more added, no journal", true, Guard::NoJournal,
       [](StringFile& f) {
         f.Remove(1);
         f.Add("x3");
       },
       End::Killed, false, {"a", "x3"}},
      {"then the last removed and one more added, the index not cut back", true, Guard::IndexNotCut,
       [](StringFile& f) {
         f.Remove(1);
         f.Add("x3");
       },
       End::Killed, false, {"a", "x3"}},
      {"then a Clear that could not empty the data", false, Guard::Both,
       [](StringFile& f) {
         nvtest::FaultyFileSystem files;
         files.FailTruncateOf("/list");
         f.Clear();
       },
       End::Finish, false, {}},
      {"then a Clear that could not empty the data, no journal", true, Guard::NoJournal,
       [](StringFile& f) {
         nvtest::FaultyFileSystem files;
         files.FailOpen(".idx.jnl");
         files.FailTruncateOf("/list");
         f.Clear();
       },
       End::Finish, false, {}},
      {"then a Clear that emptied it", true, Guard::Both,
       [](StringFile& f) {
         f.Clear();
         f.Add("y");
       },
       End::Finish, true, {"y"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    {
      StringFile earlier(path, true, false, true);
      earlier.Add("a");
    }
    const int ended = InAChild([&] {
      StringFile list(path, !c.reopened, false, true);
      {
        nvtest::FaultyFileSystem files;
        if (c.guard == Guard::NoJournal) files.FailOpen(".idx.jnl");
        if (c.guard == Guard::IndexNotCut) files.FailTruncateOf(".idx");
        // The second entry's bytes (a reopened list first marks that all
        // its records are counted, unless it cannot).
        files.DiskFullAt(c.reopened && c.guard != Guard::NoJournal ? 4 : 3);
        for (const char* text : {"x1", "x2"}) list.Add(text);
      }
      c.after(list);
      if (c.end == End::Killed) ::raise(SIGKILL);
      return list.Finish() ? 1 : 0;
    });
    EXPECT_EQ(ended, c.end == End::Killed ? -1 : c.whole ? 1 : 0);
    bool read = !c.whole;
    QString why;
    EXPECT_EQ(ReadOnly(path, &read, &why), c.entries);
    EXPECT_EQ(read, c.whole) << why.toStdString();
    if (!c.whole) {
      EXPECT_TRUE(why.contains("never finished")) << why.toStdString();
    }
  }
}

// A list written anew whose data file could not be emptied (the index could)
// was not opened: it says so, takes no count, and reads as unfinished with
// none of the earlier list's entries.
TEST(StringFile, AListWhoseDataCouldNotBeEmptiedIsNotOpen) {
  const std::string dir = nvtest::MakeTempDir("data-not-emptied");
  const QString path = Path(dir, "list");
  {
    StringFile earlier(path, true, false, true);
    earlier.Add("earlier");
  }
  {
    nvtest::FaultyFileSystem files;
    files.FailTruncateOf("/list");
    StringFile list(path, true, false, true);
    EXPECT_FALSE(list.IsOpen());
    EXPECT_FALSE(list.Finish());
  }
  bool read = true;
  QString why;
  EXPECT_EQ(ReadOnly(path, &read, &why), QStringList{});
  EXPECT_FALSE(read);
  EXPECT_TRUE(why.contains("never finished")) << why.toStdString();
}

// The mark that a list is unfinished is in its journal, which its writer
// makes for itself alone: a reader who may read the list but not that
// journal reads the list as one its writer stopped in (its whole records,
// never finished), as the mark would have it, never as whole. Root writes
// the list (its first record cut, itself killed), its files staying
// readable by all, and nobody reads it: root's own list, and nobody's list
// in nobody's folder, whose journal is root's.
TEST(StringFile, AListsOwnJournalAReaderMayNotOpenReadsAsNeverFinished) {
  NVTEST_NEEDS_ROOT();
  ::chmod(nvtest::PlatRoot().c_str(), 0711);
  const std::string dir = nvtest::MakeTempDir("journal-closed");
  ::chmod(dir.c_str(), 0755);
  for (bool theirs : {false, true}) {
    SCOPED_TRACE(theirs ? "nobody's list" : "root's list");
    const std::string folder = dir + (theirs ? "/theirs" : "/roots");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    if (theirs) {
      ASSERT_EQ(::chown(folder.c_str(), nvtest::kNobodyUid, nvtest::kNobodyGid), 0);
    }
    const QString path = QString::fromStdString(folder + "/list");
    auto make = [&] {
      for (const char* name : {"/list", "/list.idx"})
        if (!nvtest::WriteFile(folder + name, "") || ::chmod((folder + name).c_str(), 0644) != 0) return false;
      return true;
    };
    ASSERT_TRUE(theirs ? nvtest::AsNobody(make) : make());
    // The index reads "00 00 00 00".
    ASSERT_EQ(InAChild([&] {
                StringFile list(path, true, false, true);
                nvtest::FaultyFileSystem files;
                files.ShortWrite(1, 4);
                files.KillAfterWrite(1);
                list.Add("");
                return 0;
              }),
              -1);
    struct stat journal {};
    ASSERT_EQ(::stat((folder + "/list.idx.jnl").c_str(), &journal), 0);
    ASSERT_EQ(journal.st_mode & 0077, 0u);
    // Beside another user's list root's journal is left to that user, whose
    // readers then read the mark; beside root's own list it stays root's.
    EXPECT_EQ(journal.st_uid, theirs ? nvtest::kNobodyUid : 0u);
    EXPECT_TRUE(nvtest::AsNobody([&] {
      bool read = true;
      QString why;
      const QStringList entries = ReadOnly(path, &read, &why);
      return entries.isEmpty() && !read && why.contains("never finished");
    }));
  }
}

namespace {

// Whether the process `child` sleeps waiting for the other end of a FIFO.
bool WaitsOnAFifo(pid_t child) {
  std::string wchan = nvtest::ReadFile("/proc/" + std::to_string(child) + "/wchan");
  return wchan == "wait_for_partner" || wchan == "fifo_open";
}

}  // namespace

// A FIFO under the journal's name (no writer ever opens it) holds neither a
// reader nor a writer's open: each runs in a child process, which either
// ends or is found asleep in the FIFO's open.
TEST(StringFile, AFifoAtTheJournalsNameHoldsNoOpen) {
  const std::string dir = nvtest::MakeTempDir("fifo-journal");
  const QString path = Path(dir, "list");
  {
    StringFile list(path, true, false, true);
    list.Add("a");
  }
  ASSERT_EQ(::mkfifo((dir + "/list.idx.jnl").c_str(), 0600), 0);
  const struct {
    const char* name;
    std::function<bool()> open;
  } kCases[] = {
      {"a reader", [&] { return ReadOnly(path) == QStringList{"a"}; }},
      {"a writer reopening it", [&] {
         StringFile list(path, false, false, true);
         return ReadAll(list) == QStringList{"a"};
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(c.open() ? 0 : 1);
    int status = 0;
    bool held = false;
    while (::waitpid(child, &status, WNOHANG) == 0) {
      if (WaitsOnAFifo(child)) {
        held = true;
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        break;
      }
      ::sched_yield();
    }
    EXPECT_FALSE(held);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

// A list written anew gets its count when its first removal comes: a count
// the disk would not take leaves the list unfinished, and Finish says so.
TEST(StringFile, ACountTheDiskWouldNotTakeLeavesTheListUnfinished) {
  const std::string dir = nvtest::MakeTempDir("count-refused");
  const QString path = Path(dir, "list");
  bool finished = true;
  {
    StringFile list(path, true, false, true);
    for (const char* text : {"a", "b"}) list.Add(text);
    {
      nvtest::FaultyFileSystem files;
      files.DiskFullAt(1);  // the count of both records
      list.Remove(1);
    }
    list.Add("c");
    finished = list.Finish();
  }
  EXPECT_FALSE(finished);
  bool read = true;
  QString why;
  EXPECT_EQ(ReadOnly(path, &read, &why), QStringList({"a", "c"}));
  EXPECT_FALSE(read);
  EXPECT_TRUE(why.contains("never finished")) << why.toStdString();
}
