// A list written anew or emptied over records that a finished removal left
// past its count: its writer killed before any of its file operations, the
// list reads as it stood or as the new writer left it, and never with the
// removed entry, nor does its next writer bring that entry back.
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

}  // namespace

TEST(StringFileAnew, AKilledWriterOfANewListNeverBringsBackARemovedEntry) {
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
        {
          StringFile next(path, false, false, true);
          next.Add("n");
          EXPECT_TRUE(next.Finish());
        }
        const Reading after = Read(path);
        EXPECT_TRUE(after.whole) << after.why.toStdString();
        EXPECT_EQ(Show(after.entries), Show(r.entries + QStringList{"n"}));
        if (::testing::Test::HasFailure()) break;
      }
    }
  listbytes::RemoveList(path);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}
