// The life of a list on the disk: what an earlier writer left beside it (a
// change's journal, the mark that it never finished), the rebuild of a list
// its writer never finished, and a list that fails while it is written. Every
// reader must read a list as its writers left it, never as whole when it is
// not, and never with a record it held lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>

#include "agent/records/StringFile.h"
#include "agent/records/tests/ListFileBytes.h"
#include "test/support/FailedCallAt.h"
#include "test/support/FaultyFileSystem.h"
#include "test/support/TestSupport.h"
#include "test/support/TheirLinks.h"

using listbytes::InAChild;
using listbytes::Journal;
using listbytes::Le32;
using listbytes::Read;
using listbytes::ReadAll;
using listbytes::Reading;
using listbytes::Rec;

namespace {


// Whether `inner` is `outer` with entries left out, in order.
bool Within(const QStringList& inner, const QStringList& outer) {
  qsizetype at = 0;
  for (const QString& e : outer)
    if (at < inner.size() && inner[at] == e) ++at;
  return at == inner.size();
}

bool Exists(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

void RemoveList(const QString& path) {
  for (const char* end : {"", ".idx", ".idx.jnl"}) ::unlink(QFile::encodeName(path + end).constData());
}


}  // namespace

// A list its writer never finished, rebuilt by the next writer's open, which
// is killed at each of its file operations in turn (and halfway through each
// write), or meets a failed call at each: the next reader finds at least the
// whole records it found before, in their order, and reads the list whole
// only once it is exactly those. An open that failed leaves a list that is
// not open: it takes no entry and Finish says false.
TEST(StringFileLife, TheRebuildOfAnUnfinishedListNeverLosesARecord) {
  const std::string dir = nvtest::MakeTempDir("rebuild");
  const QString path = QString::fromStdString(dir + "/list");
  const struct {
    const char* name;
    std::string data, index, journal;  // the journal is left out when empty
    QStringList before;
  } kCases[] = {
      {"its writer killed, the list marked unfinished", "alphabravocharlie",
       Rec(0, 5) + Rec(5, 5) + Rec(10, 7), "SFH1", {"alpha", "bravo", "charlie"}},
      // Kept records move to the front over the one that goes, with a count
      // that does not fit behind them.
      {"a record in the middle past the data, a count that does not fit", "alphacharlie",
       Rec(0, 5) + Rec(100, 5) + Rec(5, 7) + Le32(3), "", {"alpha", "charlie"}},
      {"an add cut after its offset, every record marked counted", "alphabravo",
       Rec(0, 5) + Rec(5, 5) + Le32(10), "SFC1", {"alpha", "bravo"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto reset = [&] {
      RemoveList(path);
      nvtest::WriteFile(path.toStdString(), c.data);
      nvtest::WriteFile(path.toStdString() + ".idx", c.index);
      if (!c.journal.empty()) nvtest::WriteFile(path.toStdString() + ".idx.jnl", c.journal);
    };
    reset();
    const Reading first = Read(path);
    ASSERT_EQ(first.entries, c.before);
    ASSERT_FALSE(first.whole);
    auto holds = [&](const Reading& now) {
      return Within(c.before, now.entries) && (!now.whole || now.entries == c.before);
    };
    for (bool torn : {false, true}) {
      int finished = -1;
      for (int nth = 1; finished != 0 && nth < 100; ++nth) {
        reset();
        finished = nvtest::RunKilledAt(
            nth, [&] { StringFile list(path, false, false, true); }, torn);
        ASSERT_GE(finished, 0);
        const Reading now = Read(path);
        EXPECT_TRUE(holds(now)) << (torn ? "torn at " : "killed at ") << nth << ": "
                                << now.entries.join(",").toStdString() << " " << now.why.toStdString();
      }
      EXPECT_EQ(finished, 0);
      const Reading rebuilt = Read(path);
      EXPECT_TRUE(rebuilt.whole) << rebuilt.why.toStdString();
      EXPECT_EQ(rebuilt.entries, c.before);
      EXPECT_FALSE(Exists(path + ".idx.jnl"));
    }
    bool failedEvery = false;
    for (int nth = 1; !failedEvery && nth < 100; ++nth) {
      reset();
      bool open = false, finished = false;
      {
        nvtest::FailedCallAt calls(nth);
        StringFile list(path, false, false, true);
        open = list.IsOpen();
        list.Add("late");
        finished = list.Finish();
        failedEvery = !calls.Failed();
      }
      const Reading now = Read(path);
      SCOPED_TRACE("call " + std::to_string(nth) + " failed: " + now.entries.join(",").toStdString());
      if (!open) {
        EXPECT_FALSE(finished);
        EXPECT_FALSE(now.whole);
        EXPECT_FALSE(now.entries.contains("late"));
      }
      if (finished) {
        EXPECT_TRUE(now.whole) << now.why.toStdString();
      }
      // (A list whose last flush failed may read whole all the same.)
      EXPECT_TRUE(Within(c.before, now.entries));
      if (now.whole) {
        EXPECT_EQ(now.entries, c.before + QStringList{"late"});
      }
    }
    EXPECT_TRUE(failedEvery);
  }
}

// What one life of a list left beside it, and what comes after: each in a
// child process, which the case may kill; then every reader reads the list,
// and the next writer's open makes it whole. A list made whole at its open,
// or emptied, and closed, keeps no mark; a Clear that fails counts nothing it
// dropped again; an entry that cannot have the mark that every record is
// counted (before it, or after a change cleared it) is refused rather than
// left to read as the count of a shorter list; a change's journal that could
// not be cleared is let go of, never written again over a later change; a
// change that did not reach the disk leaves the list unfinished.
TEST(StringFileLife, EachStepOfAListsLifeLeavesWhatItsReadersRead) {
  const std::string dir = nvtest::MakeTempDir("life");
  const QString path = QString::fromStdString(dir + "/list");

  // Faults of one list's files: the journal cannot be made, or cleared (a
  // write of its 4 zero bytes, or its cut, fails); truncations of one file
  // fail; the Nth record an add writes with its count stores 4 bytes, and the
  // process is killed; index writes of a given size fail.
  struct Faults {
    bool noJournal;
    bool journalNotCleared;
    std::string noTruncate;
    int cutRecord;  // the Nth record an add writes with its count (0: none)
    size_t failIndexWrite;  // index writes of this many bytes (a record alone: 6, a count: 4)
  };
  class ListFaults : public plat::PosixFileSystem {
   public:
    explicit ListFaults(Faults f) : f_(std::move(f)) { plat::SetFileSystem(this); }
    ~ListFaults() override { plat::SetFileSystem(nullptr); }
    int Open(const std::string& path, int flags, mode_t mode) override {
      if (f_.noJournal && nvtest::FaultyFileSystem::EndsWith(path, ".jnl")) return Fail();
      return PosixFileSystem::Open(path, flags, mode);
    }
    int OpenAt(int folder, const std::string& name, int flags, mode_t mode) override {
      if (f_.noJournal && nvtest::FaultyFileSystem::EndsWith(name, ".jnl")) return Fail();
      return PosixFileSystem::OpenAt(folder, name, flags, mode);
    }
    ssize_t WriteAt(int fd, const void* data, size_t size, off_t offset) override {
      const std::string path = PathOf(fd);
      // A journal is cleared by zeros over its mark (and a new chain's value after them).
      if (f_.journalNotCleared && nvtest::FaultyFileSystem::EndsWith(path, ".jnl") && offset == 0 && size >= 4 &&
          std::string(static_cast<const char*>(data), 4) == std::string(4, '\0'))
        return Fail();
      if (f_.failIndexWrite == size && nvtest::FaultyFileSystem::EndsWith(path, ".idx")) return Fail();
      if (nvtest::FaultyFileSystem::EndsWith(path, ".idx") && size == 10 && ++records_ == f_.cutRecord) {
        PosixFileSystem::WriteAt(fd, data, 4, offset);
        ::raise(SIGKILL);
      }
      return PosixFileSystem::WriteAt(fd, data, size, offset);
    }
    int Truncate(int fd, off_t size) override {
      const std::string path = PathOf(fd);
      if ((f_.journalNotCleared && nvtest::FaultyFileSystem::EndsWith(path, ".jnl")) ||
          (!f_.noTruncate.empty() && nvtest::FaultyFileSystem::EndsWith(path, f_.noTruncate)))
        return Fail();
      return PosixFileSystem::Truncate(fd, size);
    }

   private:
    static int Fail() {
      errno = EIO;
      return -1;
    }
    static std::string PathOf(int fd) {
      char buffer[4096];
      const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buffer, sizeof buffer);
      return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }
    Faults f_;
    int records_ = 0;
  };

  const QStringList small = {"", "", "", "", "x"};  // 1 byte of data: an offset that fits as a count
  const struct {
    const char* name;
    QStringList earlier;
    bool earlierKilled;  // its writer killed before it closed the list
    Faults faults;
    std::function<void(StringFile&)> act;
    int ended;  // 1: Finish true, 0: Finish false, -1: killed
    QStringList read;
    bool whole;
    QStringList next;  // read whole after the next writer's open and close
  } kCases[] = {
      {"made whole at its open, closed unchanged", {"a", "b"}, true, {}, [](StringFile&) {}, 1, {"a", "b"}, true,
       {"a", "b"}},
      {"emptied by Clear, closed at once", {"a", "b"}, false, {}, [](StringFile& f) { f.Clear(); }, 1, {}, true, {}},
      {"a Clear that cannot cut the data, then an add",
       {"o1", "o2", "o3", "o4"},
       false,
       {false, false, "/list", 0, 0},
       [](StringFile& f) {
         f.Clear();
         f.Add("z");
       },
       0,
       {"z"},
       false,
       {"z"}},
      {"a Clear that cannot cut the index takes no add",
       {"o1", "o2", "o3", "o4"},
       false,
       {false, false, ".idx", 0, 0},
       [](StringFile& f) {
         f.Clear();
         f.Add("z");
       },
       0,
       {"o1", "o2", "o3", "o4"},
       false,
       {"o1", "o2", "o3", "o4"}},
      {"an add that cannot have its mark, killed as its record is cut", small, false,
       {true, false, "", 1, 0}, [](StringFile& f) { f.Add("y"); }, -1, small, false, small},
      {"an add, a change, then an add killed as its record is cut",
       small,
       false,
       {false, false, "", 2, 0},
       [](StringFile& f) {
         f.Add("w");  // marked: every record counted
         f.Exchange(3, 4);
         f.Add("y");
       },
       -1,
       {"", "", "", "x", "", "w"},
       false,
       {"", "", "", "x", "", "w"}},
      {"a change whose journal cannot be cleared, then the last removed, killed",
       {"a", "b", "c"},
       false,
       {false, true, "", 0, 0},
       [](StringFile& f) {
         f.Exchange(0, 1);
         f.Remove(2);
       },
       -1,
       {"b", "a"},
       true,
       {"b", "a"}},
      {"a change that reached neither its journal nor the index", {"a", "b", "c"}, false, {true, false, "", 0, 6},
       [](StringFile& f) { f.Exchange(0, 1); }, 0, {"a", "b", "c"}, false, {"a", "b", "c"}},
      // The removed entry's record goes from the index with the count.
      {"a removal of the last entry whose count did not reach the index", {"a", "b", "c"}, false,
       {false, false, "", 0, 4}, [](StringFile& f) { f.Remove(2); }, 0, {"a", "b"}, false, {"a", "b"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RemoveList(path);
    ASSERT_EQ(InAChild([&] {
                StringFile earlier(path, true, false, true);
                for (const QString& text : c.earlier) earlier.Add(text);
                if (c.earlierKilled) ::raise(SIGKILL);
                return earlier.Finish() ? 0 : 1;
              }),
              c.earlierKilled ? -1 : 0);
    EXPECT_EQ(InAChild([&] {
                StringFile list(path, false, false, true);
                {
                  ListFaults faults(c.faults);
                  c.act(list);
                }
                if (c.ended < 0) ::raise(SIGKILL);
                return list.Finish() ? 1 : 0;
              }),
              c.ended);
    const Reading now = Read(path);
    EXPECT_EQ(now.entries, c.read);
    EXPECT_EQ(now.whole, c.whole) << now.why.toStdString();
    if (c.whole) {
      EXPECT_FALSE(Exists(path + ".idx.jnl"));
    }
    {
      StringFile next(path, false, false, true);
      EXPECT_EQ(ReadAll(next), c.next);
      EXPECT_TRUE(next.Finish());
    }
    const Reading after = Read(path);
    EXPECT_EQ(after.entries, c.next);
    EXPECT_TRUE(after.whole) << after.why.toStdString();
  }
}

// Another user's writer of its own list leaves a change's journal (killed in
// a removal) or the mark that the list is unfinished (killed after its first
// entry) beside it; its readers, and ours, would apply either. Root then
// writes the list anew: the new list carries nothing of the earlier one, and
// both users read it whole. Root reopening the list instead finishes the
// other user's change as its readers do. Root's file under the journal's
// name beside the other user's list is none of the list's: no one applies
// it, and the owner's writes that need the journal are refused while it
// stands, the list staying whole as it was. Where the list's own journal,
// which its readers apply, can be neither removed nor voided, the list is
// not written anew; one its writer may not read keeps it from being reopened.
TEST(StringFileLife, AListWrittenAnewCarriesNothingOfAnEarlierLife) {
  NVTEST_NEEDS_ROOT();
  ::chmod(nvtest::PlatRoot().c_str(), 0711);
  const std::string dir = nvtest::MakeTempDir("earlier-life");
  ::chmod(dir.c_str(), 0755);
  const std::string theirs = nvtest::NobodysFolderIn(dir);
  ASSERT_FALSE(theirs.empty());
  const QString path = QString::fromStdString(theirs + "/list");
  const QString journal = path + ".idx.jnl";
  const QStringList theirFive = {"n1", "n2", "n3", "n4", "n5"};
  auto writeTheirFive = [&] {
    StringFile list(path, true, false, true);
    for (const QString& text : theirFive) list.Add(text);
    return list.Finish();
  };
  const struct {
    const char* name;
    std::function<void()> leave;  // as nobody, who is killed
    std::string journalStarts;
    bool anew;
    QStringList rootFinds;  // when reopened
    QStringList read;
  } kCases[] = {
      {"a removal's journal, written anew",
       [&] {
         StringFile list(path, false, false, true);
         nvtest::FaultyFileSystem files;
         files.KillAfterWrite(1);  // the journal of the removal
         list.Remove(1);
       },
       "SFJ2", true, {}, {"r1", "r2", "r3", "r4", "r5"}},
      {"the unfinished mark, written anew",
       [&] {
         StringFile list(path, true, false, true);
         list.Add("n1");
         ::raise(SIGKILL);
       },
       "SFH1", true, {}, {"r1", "r2", "r3", "r4", "r5"}},
      {"a removal's journal, reopened",
       [&] {
         StringFile list(path, false, false, true);
         nvtest::FaultyFileSystem files;
         files.KillAfterWrite(1);
         list.Remove(1);
       },
       "SFJ2", false, {"n1", "n5", "n3", "n4"}, {"n1", "n5", "n3", "n4", "r1", "r2", "r3", "r4", "r5"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RemoveList(path);
    ASSERT_TRUE(nvtest::AsNobody(writeTheirFive));
    EXPECT_FALSE(nvtest::AsNobody([&] {
      c.leave();
      return true;
    }));
    struct stat left {};
    ASSERT_EQ(::stat(QFile::encodeName(journal).constData(), &left), 0);
    ASSERT_EQ(left.st_uid, nvtest::kNobodyUid);
    ASSERT_EQ(nvtest::ReadFile(journal.toStdString()).substr(0, 4), c.journalStarts);
    {
      StringFile list(path, c.anew, false, true);
      EXPECT_EQ(ReadAll(list), c.rootFinds);
      for (const char* text : {"r1", "r2", "r3", "r4", "r5"}) list.Add(text);
      EXPECT_TRUE(list.Finish());
    }
    const Reading ours = Read(path);
    EXPECT_EQ(ours.entries, c.read);
    EXPECT_TRUE(ours.whole) << ours.why.toStdString();
    EXPECT_TRUE(nvtest::AsNobody([&] {
      const Reading now = Read(path);
      return now.whole && now.entries == c.read;
    }));
    EXPECT_FALSE(Exists(journal));
  }

  // Root's journal of a change (its own file, which nobody may neither write
  // nor remove in a sticky folder of root's) beside nobody's list there is
  // none of the list's: no reader applies it, nobody's list written anew is
  // refused while it stands (the list staying as it was), and root's file
  // stays as it was.
  const std::string sticky = dir + "/sticky";
  ASSERT_EQ(::mkdir(sticky.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  const QString stuck = QString::fromStdString(sticky + "/list");
  ASSERT_TRUE(nvtest::AsNobody([&] {
    StringFile list(stuck, true, false, true);
    for (const char* text : {"n1", "n2"}) list.Add(text);
    return list.Finish();
  }));
  const std::string rootsChange = Journal(2, 2, 0, Rec(2, 2) + Rec(0, 2));
  ASSERT_TRUE(nvtest::WriteFile(sticky + "/list.idx.jnl", rootsChange));
  ASSERT_EQ(::chmod((sticky + "/list.idx.jnl").c_str(), 0600), 0);
  const Reading before = Read(stuck);
  EXPECT_EQ(before.entries, QStringList({"n1", "n2"}));
  EXPECT_TRUE(before.whole) << before.why.toStdString();
  EXPECT_TRUE(nvtest::AsNobody([&] {
    const Reading theirs = Read(stuck);
    if (!theirs.whole || theirs.entries != before.entries) return false;
    {
      StringFile anew(stuck, true, false, true);
      anew.Add("new");
      if (anew.Finish()) return false;
    }
    StringFile reopened(stuck, false, false, true);
    return ReadAll(reopened) == before.entries && reopened.Finish();
  }));
  const Reading after = Read(stuck);
  EXPECT_EQ(after.entries, before.entries);
  EXPECT_TRUE(after.whole) << after.why.toStdString();
  EXPECT_EQ(nvtest::ReadFile(sticky + "/list.idx.jnl"), rootsChange);

  // The list's own journal of a change that its writer may neither open nor
  // remove: the list is not written anew, nor reopened past the change.
  class JournalOutOfReach : public plat::PosixFileSystem {
   public:
    JournalOutOfReach() { plat::SetFileSystem(this); }
    ~JournalOutOfReach() override { plat::SetFileSystem(nullptr); }
    int Open(const std::string& path, int flags, mode_t mode) override {
      return Journal(path) ? Fail(EACCES) : PosixFileSystem::Open(path, flags, mode);
    }
    int OpenAt(int folder, const std::string& name, int flags, mode_t mode) override {
      return Journal(name) ? Fail(EACCES) : PosixFileSystem::OpenAt(folder, name, flags, mode);
    }
    int RemoveAt(int folder, const std::string& name, int flags) override {
      return Journal(name) ? Fail(EPERM) : PosixFileSystem::RemoveAt(folder, name, flags);
    }

   private:
    static bool Journal(const std::string& name) {
      return nvtest::FaultyFileSystem::EndsWith(name, ".jnl");
    }
    static int Fail(int error) {
      errno = error;
      return -1;
    }
  };
  RemoveList(path);
  ASSERT_TRUE(nvtest::AsNobody(writeTheirFive));
  ASSERT_TRUE(nvtest::AsNobody([&] {
    return nvtest::WriteFile(
        journal.toStdString(),
        Journal(5, 5, 0, Rec(8, 2) + Rec(2, 2) + Rec(4, 2) + Rec(6, 2) + Rec(0, 2)));
  }));
  const QStringList changed = {"n5", "n2", "n3", "n4", "n1"};
  ASSERT_EQ(Read(path).entries, changed);
  EXPECT_TRUE(nvtest::AsNobody([&] {
    JournalOutOfReach outOfReach;
    StringFile anew(path, true, false, true);
    anew.Add("new");
    if (anew.IsOpen() || anew.Finish()) return false;
    StringFile reopened(path, false, false, true);
    return !reopened.IsOpen() && !reopened.Finish();
  }));
  const Reading kept = Read(path);
  EXPECT_EQ(kept.entries, changed);
  EXPECT_TRUE(kept.whole) << kept.why.toStdString();
}

// Root writing another user's list and killed before it closes it leaves the
// mark of its unfinished list to that user: the owner's own writer reopens
// the list, keeps its whole records and closes it whole.
TEST(StringFileLife, WhatAKilledRootWriterLeavesBesideAnotherUsersListIsThatUsersToFinish) {
  NVTEST_NEEDS_ROOT();
  ::chmod(nvtest::PlatRoot().c_str(), 0711);
  const std::string dir = nvtest::MakeTempDir("root-left");
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  const std::string folder = nvtest::NobodysFolderIn(dir);
  ASSERT_FALSE(folder.empty());
  const QString path = QString::fromStdString(folder + "/list");
  ASSERT_TRUE(nvtest::AsNobody([&] {
    StringFile list(path, true, false, true);
    list.Add("n1");
    return list.Finish();
  }));
  const pid_t root = ::fork();
  ASSERT_GE(root, 0);
  if (root == 0) {
    // Written anew and added to, then killed before its close.
    StringFile anew(path, true, false, true);
    anew.Add("r1");
    anew.Add("r2");
    ::_exit(anew.IsOpen() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(root, &status, 0), root);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  struct stat journal {};
  ASSERT_EQ(::lstat((folder + "/list.idx.jnl").c_str(), &journal), 0);
  EXPECT_EQ(journal.st_uid, nvtest::kNobodyUid);
  EXPECT_FALSE(Read(path).whole);
  EXPECT_TRUE(nvtest::AsNobody([&] {
    StringFile reopened(path, false, false, true);
    if (!reopened.IsOpen() || ReadAll(reopened) != QStringList({"r1", "r2"})) return false;
    reopened.Add("n2");
    return reopened.Finish();
  }));
  const Reading after = Read(path);
  EXPECT_TRUE(after.whole) << after.why.toStdString();
  EXPECT_EQ(after.entries, QStringList({"r1", "r2", "n2"}));
  EXPECT_NE(::access((folder + "/list.idx.jnl").c_str(), F_OK), 0);
}
