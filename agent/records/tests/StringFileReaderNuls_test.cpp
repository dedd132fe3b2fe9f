// An entry whose bytes read as NUL, as its readers and its next writer take
// it. Where no writer was stopped in the list's midst (nothing beside it,
// its count fits, its data ends with its records' bytes) it is its bytes up
// to the first NUL, to both: the list reads whole, and the next writer's
// change leaves it whole too. Where one may have been (its journal, a mark,
// bytes past the records), its bytes never reached the disk: readers pass
// it over and say the list was never finished, down to a NUL in its last
// byte, and the next writer keeps the others. A reader without the lock
// (nobody, of root's list) takes it as root's reader with the lock does,
// where only a journal of root's beside the list says a writer may have
// stopped: one nobody may not open, or one it reads that holds no change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <QStringList>
#include <string>

#include "agent/records/StringFile.h"
#include "agent/records/tests/ListFileBytes.h"
#include "agent/records/tests/NobodyReads.h"
#include "test/support/TestSupport.h"
#include "test/support/TheirLinks.h"

using listbytes::Read;
using listbytes::Reading;

namespace {

std::string Show(const QStringList& entries) { return "[" + entries.join(' ').toStdString() + "]"; }

// Writes `bytes` over the data file of `list` at `at`.
bool WriteOver(const std::string& list, const std::string& bytes, off_t at) {
  const int fd = ::open(list.c_str(), O_WRONLY | O_CLOEXEC);
  const bool written = fd >= 0 && ::pwrite(fd, bytes.data(), bytes.size(), at) == ssize_t(bytes.size());
  if (fd >= 0) ::close(fd);
  return written;
}

}  // namespace

// A list of six entries whose third one's bytes read as NUL, nothing beside
// it: it reads whole, the third entry empty; the next writer adds an entry
// and closes the list whole, and it reads so, the same.
TEST(StringFileReaderNuls, AnEntryReadAsNulWhereNoWriterStoppedIsEmptyToReadersAndWriters) {
  const std::string folder = nvtest::MakeTempDir("nuls-whole");
  const std::string list = folder + "/list";
  const QString path = QString::fromStdString(list);
  ASSERT_TRUE(listbytes::WriteList(path, {"aaa", "bbb", "ccc", "ddd", "eee", "fff"}));
  ASSERT_TRUE(WriteOver(list, std::string(3, '\0'), 6));
  const QStringList read = {"aaa", "bbb", "", "ddd", "eee", "fff"};
  Reading r = Read(path);
  EXPECT_TRUE(r.whole) << r.why.toStdString();
  EXPECT_EQ(Show(r.entries), Show(read));
  {
    StringFile next(path, false, false, true);
    ASSERT_TRUE(next.IsOpen());
    EXPECT_EQ(Show(listbytes::ReadAll(next)), Show(read));
    next.Add("n");
    EXPECT_TRUE(next.Finish());
  }
  r = Read(path);
  EXPECT_TRUE(r.whole) << r.why.toStdString();
  EXPECT_EQ(Show(r.entries), Show(read + QStringList{"n"}));
  listbytes::RemoveList(path);
}

// The same list, its third entry's last byte NUL, where a writer may have
// been stopped in its midst: readers pass that entry over and say the list
// was never finished; its next writer keeps the others and makes it whole.
TEST(StringFileReaderNuls, AnEntryReadAsNulWhereAWriterMayHaveStoppedIsPassedOver) {
  const std::string folder = nvtest::MakeTempDir("nuls-stopped");
  const std::string list = folder + "/list";
  const QString path = QString::fromStdString(list);
  const QStringList four = {"aaa", "bbb", "ccc", "ddd"};
  const struct {
    const char* name;
    // What the writer stopped in the list's midst left, after the list was written.
    int (*left)(const std::string& list, const QString& path, const QStringList& entries);
  } kCases[] = {
      {"an empty journal of the list's beside it",
       [](const std::string& l, const QString&, const QStringList&) {
         return nvtest::WriteFile(l + ".idx.jnl", "") ? 0 : 1;
       }},
      {"its writer's mark that every record is counted",
       [](const std::string& l, const QString&, const QStringList&) {
         return nvtest::WriteFile(l + ".idx.jnl", "SFC1") ? 0 : 1;
       }},
      {"bytes past its records in the data file",
       [](const std::string& l, const QString&, const QStringList&) {
         const int fd = ::open(l.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
         const bool added = fd >= 0 && ::write(fd, "zz", 2) == 2;
         if (fd >= 0) ::close(fd);
         return added ? 0 : 1;
       }},
      {"its writer killed while it wrote the list anew",
       [](const std::string&, const QString& p, const QStringList& entries) {
         listbytes::RemoveList(p);
         return listbytes::InAChild([&] {
           auto* writer = new StringFile(p, true, false, true);
           for (const QString& e : entries) writer->Add(e);
           ::_exit(0);
           return 1;
         });
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    listbytes::RemoveList(path);
    ASSERT_TRUE(listbytes::WriteList(path, four));
    ASSERT_EQ(c.left(list, path, four), 0);
    ASSERT_TRUE(WriteOver(list, std::string(1, '\0'), 8));
    const Reading r = Read(path);
    EXPECT_FALSE(r.whole);
    EXPECT_TRUE(r.unfinished) << r.why.toStdString();
    EXPECT_EQ(Show(r.entries), Show({"aaa", "bbb", "ddd"}));
    EXPECT_TRUE(r.why.contains("never finished")) << r.why.toStdString();
    {
      StringFile next(path, false, false, true);
      next.Add("n");
      EXPECT_TRUE(next.Finish());
    }
    const Reading after = Read(path);
    EXPECT_TRUE(after.whole) << after.why.toStdString();
    EXPECT_EQ(Show(after.entries), Show({"aaa", "bbb", "ddd", "n"}));
  }
  listbytes::RemoveList(path);
}

// Root's list of four entries, its files readable by all in a folder nobody
// may not write, its third entry's last byte NUL; its count fits and its
// data ends with its records' bytes, so that only a journal of root's
// beside it says a writer may have stopped in its midst. Nobody reads it
// without its lock, through the bytes it keeps while it reads, and says
// what root's reader says with the lock: the third entry passed over, and
// the list never finished.
TEST(StringFileReaderNuls, AReaderWithoutTheLockTakesTheJournalAsAReaderWithIt) {
  NVTEST_NEEDS_ROOT();
  ::chmod(nvtest::PlatRoot().c_str(), 0711);
  const std::string folder = nvtest::MakeTempDir("nuls-journal");
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  const std::string list = folder + "/list";
  const QString path = QString::fromStdString(list);
  const struct {
    const char* name;
    std::string journal;
    mode_t mode;
  } kCases[] = {
      // Found by its name alone: nobody may not open it.
      {"root's empty journal, root's alone", "", 0600},
      // Read: it holds neither a change nor a mark.
      {"root's journal cleared (its mark zeroed), readable by all", std::string(4, '\0'), 0644},
      // Read: its mark, and no change.
      {"root's journal with the mark that every record is counted, readable by all", "SFC1", 0644},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    listbytes::RemoveList(path);
    ASSERT_TRUE(listbytes::WriteList(path, {"aaa", "bbb", "ccc", "ddd"}));
    ASSERT_TRUE(WriteOver(list, std::string(1, '\0'), 8));
    ASSERT_TRUE(nvtest::WriteFile(list + ".idx.jnl", c.journal));
    for (const std::string& file : {list, list + ".idx"}) ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    ASSERT_EQ(::chmod((list + ".idx.jnl").c_str(), c.mode), 0);
    const Reading root = Read(path);
    EXPECT_TRUE(root.unfinished) << root.why.toStdString();
    EXPECT_EQ(Show(root.entries), Show({"aaa", "bbb", "ddd"}));
    const Reading nobody = listbytes::ReadAsNobody(path);
    EXPECT_FALSE(nobody.whole);
    EXPECT_TRUE(nobody.unfinished) << nobody.why.toStdString();
    EXPECT_EQ(Show(nobody.entries), Show(root.entries));
    EXPECT_EQ(nobody.why.toStdString(), root.why.toStdString());
  }
  listbytes::RemoveList(path);
}
