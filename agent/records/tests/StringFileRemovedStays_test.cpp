// A writer killed where a list's removed entry could come back: a list
// written anew or emptied over records that a finished removal left past
// its count, and a new chain of journals cut right after its 4-byte mark
// (a short write, then a kill) over a chain whose mark was zeroed. The list
// reads as it stood or as the killed writer left it, never with the removed
// entry, nor does its next writer bring that entry back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QString>
#include <QStringList>
#include <filesystem>
#include <string>

#include "agent/records/StringFile.h"
#include "agent/records/tests/ListFileBytes.h"
#include "test/support/FaultyFileSystem.h"
#include "test/support/TestSupport.h"

using listbytes::Read;
using listbytes::Reading;

namespace {

std::string Show(const QStringList& entries) { return "[" + entries.join(' ').toStdString() + "]"; }

const QStringList kSix = {"a", "bb", "ccc", "dddd", "eeeee", "ffffff"};

// The next writer keeps what was read, adds an entry and closes the list whole.
void ExpectTheNextWriterKeeps(const QString& path, const QStringList& read) {
  {
    StringFile next(path, false, false, true);
    next.Add("n");
    EXPECT_TRUE(next.Finish());
  }
  const Reading after = Read(path);
  EXPECT_TRUE(after.whole) << after.why.toStdString();
  EXPECT_EQ(Show(after.entries), Show(read + QStringList{"n"}));
}

void RemoveFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

}  // namespace

TEST(StringFileRemovedStays, AKilledWriterOfANewListNeverBringsBackARemovedEntry) {
  const std::string folder = nvtest::MakeTempDir("anew");
  const QString path = QString::fromStdString(folder + "/x.lst");
  const QStringList four = {"a", "b", "c", "d"};
  const struct {
    uint32_t removed;
    QStringList kept;
    QString gone;
  } kRemovals[] = {{3, {"a", "b", "c"}, "d"}, {1, {"a", "d", "c"}, "b"}};
  for (const auto& removal : kRemovals)
    for (const bool clear : {false, true}) {
      bool reached = true;
      for (int n = 1; reached && n < 200; ++n) {
        SCOPED_TRACE(std::string(clear ? "open, clear, add" : "written anew, add") + ", remove " +
                     std::to_string(removal.removed) + " before, killed at operation " + std::to_string(n));
        listbytes::RemoveList(path);
        ASSERT_TRUE(listbytes::WriteList(path, four));
        {
          StringFile first(path, false, false, true);
          first.Remove(removal.removed);
          ASSERT_TRUE(first.Finish());
        }
        const int ended = listbytes::InAChild([&] {
          nvtest::FaultyFileSystem files;
          files.KillAt(n);
          StringFile list(path, !clear, false, true);
          if (clear) list.Clear();
          list.Add("z");
          return list.Finish() ? 1 : 0;
        });
        reached = ended == -1;
        const Reading r = Read(path);
        if (r.whole) {
          EXPECT_TRUE(r.entries == removal.kept || r.entries == QStringList{} || r.entries == QStringList{"z"})
              << "reads whole " << Show(r.entries);
        } else {
          EXPECT_TRUE(r.unfinished) << r.why.toStdString();
          EXPECT_FALSE(r.entries.contains(removal.gone)) << "reads unfinished " << Show(r.entries);
        }
        if (!reached) {
          EXPECT_EQ(Show(r.entries), "[z]");
        }
        ExpectTheNextWriterKeeps(path, r.entries);
        if (::testing::Test::HasFailure()) break;
      }
    }
  listbytes::RemoveList(path);
  RemoveFolder(folder);
}

// An exchange (a chain at the journal's front), the last entry removed (the
// chain's mark zeroed), then the same exchange again, its writes each cut
// after 4 bytes in turn and the writer killed: the first chain's link read
// whole behind the new mark put `ffffff`, removed, back.
TEST(StringFileRemovedStays, ANewChainCutAfterItsMarkNeverMakesAnEarlierOneWhole) {
  const std::string folder = nvtest::MakeTempDir("chains");
  const QString path = QString::fromStdString(folder + "/x.lst");
  const QStringList removed = {"a", "eeeee", "ccc", "dddd", "bb"};
  const QStringList again = {"a", "bb", "ccc", "dddd", "eeeee"};
  bool reached = true;
  for (int n = 1; reached && n < 100; ++n) {
    SCOPED_TRACE("write " + std::to_string(n) + " cut after 4 bytes");
    listbytes::RemoveList(path);
    ASSERT_TRUE(listbytes::WriteList(path, kSix));
    const int ended = listbytes::InAChild([&] {
      StringFile list(path, false, false, true);
      list.Exchange(1, 4);
      list.Remove(5);
      nvtest::FaultyFileSystem files;
      files.ShortWrite(n, 4);
      files.KillAfterWrite(n);
      list.Exchange(1, 4);
      return list.Finish() ? 1 : 0;
    });
    reached = ended == -1;
    const Reading r = Read(path);
    if (r.whole)
      EXPECT_TRUE(r.entries == removed || r.entries == again) << "reads whole " << Show(r.entries);
    else
      EXPECT_TRUE(r.unfinished) << r.why.toStdString();
    EXPECT_FALSE(r.entries.contains("ffffff")) << Show(r.entries);
    ExpectTheNextWriterKeeps(path, r.entries);
    if (::testing::Test::HasFailure()) break;
  }
  listbytes::RemoveList(path);
  RemoveFolder(folder);
}
