// Readers that may not take a list's lock, beside root's writers: nobody
// reading root's list (in a folder nobody may not write), and a third user
// reading it in a sticky folder where nobody keeps changing files of its
// own beside the list. A writer killed, or paused, at each of its steps
// while it writes a new list leaves nobody a list it reads whole or as
// never finished, or one it says is being written, never a refusal of the
// writer's journal, which nobody was never meant to read. A whole list a
// writer holds open with nothing added reads whole. What another user puts
// beside the list holds no reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <QStringList>
#include <string>

#include "agent/records/StringFile.h"
#include "agent/records/tests/ListFileBytes.h"
#include "agent/records/tests/NobodyReadLock.h"
#include "agent/records/tests/NobodyReads.h"
#include "test/support/FaultyFileSystem.h"
#include "test/support/TestSupport.h"
#include "test/support/TheirLinks.h"

using listbytes::ReadAs;
using listbytes::ReadAsNobody;
using listbytes::Reading;

namespace {

std::string Show(const QStringList& entries) { return "[" + entries.join(' ').toStdString() + "]"; }

constexpr uid_t kThirdUid = 1;  // daemon: neither root nor nobody
constexpr gid_t kThirdGid = 1;

QString BeingWritten(const QString& path) {
  return path + " was being written while it was read: wait until its writer is done, then read it again";
}

// A folder of root's that nobody may read but not write.
std::string RootsFolder(const std::string& hint) {
  ::chmod(nvtest::PlatRoot().c_str(), 0711);
  const std::string folder = nvtest::MakeTempDir(hint);
  return ::chmod(folder.c_str(), 0755) == 0 ? folder : std::string();
}

// Whether a journal stands beside `list` that nobody may not read, and
// holds bytes.
bool WritersJournalStands(const std::string& list) {
  struct stat st {};
  return ::stat((list + ".idx.jnl").c_str(), &st) == 0 && st.st_size > 0 && (st.st_mode & 0004) == 0;
}

const QStringList kThree = {"one", "two", "three"};

// Root's list of `entries`, its files readable by all (its writers make
// new ones for their owner alone, and keep the modes of those they find).
bool WriteReadable(const QString& path, const QStringList& entries) {
  const std::string list = QFile::encodeName(path).toStdString();
  return listbytes::WriteList(path, entries) && ::chmod(list.c_str(), 0644) == 0 &&
         ::chmod((list + ".idx").c_str(), 0644) == 0;
}

// Writes the list anew with three entries, as root's writer does.
void WriteThree(const QString& path) {
  StringFile list(path, true, false, true);
  for (const QString& e : kThree) list.Add(e);
  list.Finish();
}

}  // namespace

// Root's writer of a list written anew with three entries (over one of
// root's, readable by all) killed before each of its steps in turn: nobody
// reads what it left whole, or as never finished with
// its whole records; never "Permission denied" for the writer's journal.
TEST(StringFileUnlockedStopped, AKilledWritersListReadsAsNeverFinishedToAUserWhoMayOnlyReadIt) {
  NVTEST_NEEDS_ROOT();
  const std::string folder = RootsFolder("killed-new");
  ASSERT_FALSE(folder.empty());
  const std::string list = folder + "/list";
  const QString path = QString::fromStdString(list);
  int journalStood = 0;
  bool killed = true;
  for (int n = 1; killed && n < 300; ++n) {
    SCOPED_TRACE("killed before operation " + std::to_string(n));
    listbytes::RemoveList(path);
    ASSERT_TRUE(WriteReadable(path, {"x"}));
    const int ended = nvtest::RunKilledAt(n, [&] { WriteThree(path); });
    ASSERT_GE(ended, 0);
    killed = ended == 1;
    if (WritersJournalStands(list)) ++journalStood;
    const Reading r = ReadAsNobody(path);
    EXPECT_FALSE(r.why.contains("Permission denied")) << r.why.toStdString();
    if (!r.whole) {
      EXPECT_TRUE(r.unfinished || r.why.endsWith("No such file or directory")) << r.why.toStdString();
      for (const QString& e : r.entries) EXPECT_TRUE(kThree.contains(e) || e == "x") << Show(r.entries);
    }
    if (!killed) {
      EXPECT_TRUE(r.whole) << r.why.toStdString();
      EXPECT_EQ(Show(r.entries), Show(kThree));
    }
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_FALSE(killed);
  EXPECT_GT(journalStood, 0);
  listbytes::RemoveList(path);
}

// The same writer, written over an earlier list, paused before each of its
// steps in turn while nobody holds a read lock on the byte of the writer's
// mark (so that no mark says a writer holds the list): nobody reads the list
// whole, or as never finished, or says it is being written; never
// "Permission denied".
TEST(StringFileUnlockedStopped, APausedWritersListIsNeverRefusedToAUserWhoMayOnlyReadIt) {
  NVTEST_NEEDS_ROOT();
  const std::string folder = RootsFolder("paused-new");
  ASSERT_FALSE(folder.empty());
  const std::string list = folder + "/list";
  const QString path = QString::fromStdString(list);
  int journalStood = 0;
  bool paused = true;
  for (int n = 1; paused && n < 300; ++n) {
    SCOPED_TRACE("paused before operation " + std::to_string(n));
    listbytes::RemoveList(path);
    ASSERT_TRUE(WriteReadable(path, {"x"}));
    // The byte a writer marks its open data file with.
    const listbytes::NobodyReadLock holder(list, off_t(1) << 62, 1);
    ASSERT_TRUE(holder.Holds());
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      {
        nvtest::FaultyFileSystem files;
        files.StopAt(n);
        WriteThree(path);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, WUNTRACED), writer);
    paused = WIFSTOPPED(status);
    if (WritersJournalStands(list)) ++journalStood;
    const Reading r = ReadAsNobody(path);
    EXPECT_FALSE(r.why.contains("Permission denied")) << r.why.toStdString();
    if (!r.whole) {
      EXPECT_TRUE(r.unfinished || r.why == BeingWritten(path)) << r.why.toStdString();
    }
    if (paused) {
      ::kill(writer, SIGCONT);
      ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_FALSE(paused);
  EXPECT_GT(journalStood, 0);
  listbytes::RemoveList(path);
}

// Root's writer holds its whole list open and adds nothing: nobody reads
// the list whole.
TEST(StringFileUnlockedStopped, AWholeListAWriterHoldsWithNothingAddedReadsWhole) {
  NVTEST_NEEDS_ROOT();
  const std::string folder = RootsFolder("held-whole");
  ASSERT_FALSE(folder.empty());
  const QString path = QString::fromStdString(folder + "/list");
  ASSERT_TRUE(WriteReadable(path, kThree));
  {
    StringFile writer(path, false, false, true);
    ASSERT_TRUE(writer.IsOpen());
    const Reading r = ReadAsNobody(path);
    EXPECT_TRUE(r.whole) << r.why.toStdString();
    EXPECT_EQ(Show(r.entries), Show(kThree));
    EXPECT_TRUE(writer.Finish());
  }
  listbytes::RemoveList(path);
}

// Root's list in a sticky folder; nobody keeps changing a file of its own
// under a name beside it (a compaction's, the journal's) while a third user
// reads the list without its lock: that user reads the list whole.
TEST(StringFileUnlockedStopped, AnotherUsersFilesBesideTheListHoldNoReader) {
  NVTEST_NEEDS_ROOT();
  ::chmod(nvtest::PlatRoot().c_str(), 0711);
  const std::string folder = nvtest::MakeTempDir("sticky-beside");
  ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
  const std::string list = folder + "/list";
  const QString path = QString::fromStdString(list);
  for (const char* end : {".compact", ".idx.compacted", ".idx.jnl"}) {
    SCOPED_TRACE(end);
    listbytes::RemoveList(path);
    ASSERT_TRUE(WriteReadable(path, kThree));
    const std::string beside = list + end;
    // Nobody's toucher: makes its file, says so, then moves its times until
    // told to stop.
    int ready[2], stop[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
    const pid_t toucher = ::fork();
    ASSERT_GE(toucher, 0);
    if (toucher == 0) {
      ::close(ready[0]);
      ::close(stop[1]);
      const int fd = ::setgroups(0, nullptr) == 0 &&
                             ::setresgid(nvtest::kNobodyGid, nvtest::kNobodyGid, nvtest::kNobodyGid) == 0 &&
                             ::setresuid(nvtest::kNobodyUid, nvtest::kNobodyUid, nvtest::kNobodyUid) == 0
                         ? ::open(beside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)
                         : -1;
      const char said = fd >= 0 ? 'y' : 'n';
      if (::write(ready[1], &said, 1) != 1) ::_exit(1);
      ::fcntl(stop[0], F_SETFL, O_NONBLOCK);
      char c = 0;
      for (int i = 0; ::read(stop[0], &c, 1) < 0 && errno == EAGAIN; ++i) {
        ::futimens(fd, nullptr);
        if (::pwrite(fd, "z", 1, i % 64) != 1) ::_exit(1);
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    char said = 0;
    ASSERT_EQ(::read(ready[0], &said, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(said, 'y');
    const Reading r = ReadAs(kThirdUid, kThirdGid, path);
    ::close(stop[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(toucher, &status, 0), toucher);
    EXPECT_TRUE(r.whole) << r.why.toStdString();
    EXPECT_EQ(Show(r.entries), Show(kThree));
    ::unlink(beside.c_str());
  }
  listbytes::RemoveList(path);
}
