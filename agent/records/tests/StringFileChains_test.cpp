// A new chain of journals whose first link is cut right after its 4-byte
// mark (a short write, then a kill): what stands behind the mark is the
// chain that was written at the front before, its mark zeroed since, and
// that chain must never read whole again, to be written over the index it
// was not written for.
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

}  // namespace

// An exchange (a chain at the journal's front), the last entry removed (the
// chain's mark zeroed), then the same exchange again, its writes each cut
// after 4 bytes in turn and the writer killed: the first chain's link read
// whole behind the new mark put `ffffff`, removed, back.
TEST(StringFileChains, ANewChainCutAfterItsMarkNeverMakesAnEarlierOneWhole) {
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
  listbytes::RemoveList(path);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}
