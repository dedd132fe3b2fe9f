// Root writing the list of another user, in that user's folder: every file
// root makes beside the list (its index, its journal, a compaction's files)
// is the list's owner's from the start, wherever root stops, so the owner
// reads and finishes its own list; and nothing that stood under one of those
// names before is ever taken for the list's, written, or handed to the owner.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/records/StringFile.h"
#include "agent/records/tests/ListFileBytes.h"
#include "test/support/FailedCallAt.h"
#include "test/support/FaultyFileSystem.h"
#include "test/support/TestSupport.h"
#include "test/support/TheirLinks.h"

using listbytes::Le32;
using listbytes::Read;
using listbytes::ReadAll;
using listbytes::Reading;
using listbytes::Rec;

namespace {


// The failed call at every call of FailedCallAt, on a file system without
// unnamed files (O_TMPFILE refused, and not counted as a call).
class FailedCallWithoutUnnamedFiles : public nvtest::FailedCallAt {
 public:
  using FailedCallAt::FailedCallAt;
  int OpenAt(int folder, const std::string& name, int flags, mode_t mode) override {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
      errno = EOPNOTSUPP;
      return -1;
    }
    return FailedCallAt::OpenAt(folder, name, flags, mode);
  }
};

// Empties a folder of root's making.
void Empty(const std::string& folder) {
  for (const std::string& name : nvtest::Entries(folder)) ::unlink((folder + "/" + name).c_str());
}

// Puts a file of nobody's under `path` with `bytes` and `mode`.
bool NobodysFile(const std::string& path, const std::string& bytes, mode_t mode) {
  return nvtest::WriteFile(path, bytes) &&
         ::chown(path.c_str(), nvtest::kNobodyUid, nvtest::kNobodyGid) == 0 &&
         ::chmod(path.c_str(), mode) == 0;
}

// The names in `folder` that are not nobody's.
std::vector<std::string> NotNobodys(const std::string& folder) {
  std::vector<std::string> names;
  for (const std::string& name : nvtest::Entries(folder)) {
    struct stat st {};
    if (::lstat((folder + "/" + name).c_str(), &st) != 0 || st.st_uid != nvtest::kNobodyUid)
      names.push_back(name);
  }
  return names;
}

// Nobody's list `list` as its own writer leaves it: "n1", "n2", "n3", the
// data readable by all, the index its owner's alone.
bool NobodysList(const std::string& list) {
  return NobodysFile(list, "n1n2n3", 0644) &&
         NobodysFile(list + ".idx", Rec(0, 2) + Rec(2, 2) + Rec(4, 2) + Le32(3), 0600);
}

// What root does to nobody's list `path`, and what it started from.
struct RootsWork {
  const char* name;
  std::function<bool(const std::string&)> start;
  std::function<void(const QString&)> work;
  QStringList done;  // the list once the work ran to its end
};

std::vector<RootsWork> RootsWorks() {
  return {
      // Nobody's list with no entry yet and no index, as a verb's caller
      // makes the name it gives.
      {"their empty list written anew",
       [](const std::string& list) { return NobodysFile(list, "", 0644); },
       [](const QString& path) {
         StringFile list(path, true, false, true);
         list.Add("r1");
         list.Add("r2");
         list.Finish();
       },
       {"r1", "r2"}},
      {"their list reopened, changed and added to",
       NobodysList,
       [](const QString& path) {
         StringFile list(path, false, false, true);
         list.Remove(0);  // the last entry moves into the first place: a change of the journal's
         list.Add("r1");
         list.Finish();
       },
       {"n3", "n2", "r1"}},
      {"their list compacted",
       NobodysList,
       [](const QString& path) {
         StringFile list(path, false, false, true);
         list.Remove(0);
         list.Compact();
         list.Add("r1");
         list.Finish();
       },
       {"n3", "n2", "r1"}},
  };
}

// After root's work stopped anywhere: root's writer, then nobody's, reopen
// the list and close it whole (nobody adding "o"), and both readers read
// the same whole list, which holds only entries the list ever had.
void ExpectTheOwnerFinishesIt(const std::string& folder, const QString& path, const RootsWork& w) {
  EXPECT_EQ(NotNobodys(folder), std::vector<std::string>{});
  {
    StringFile again(path, false, false, true);
    EXPECT_TRUE(again.IsOpen());
    EXPECT_TRUE(again.Finish());
  }
  const Reading root = Read(path);
  EXPECT_TRUE(root.whole) << root.why.toStdString();
  const QStringList known = QStringList{"n1", "n2", "n3"} + w.done;
  for (const QString& entry : root.entries)
    EXPECT_TRUE(known.contains(entry)) << entry.toStdString();
  const QStringList theirs = root.entries + QStringList{"o"};
  EXPECT_TRUE(nvtest::AsNobody([&] {
    {
      StringFile own(path, false, false, true);
      if (!own.IsOpen() || ReadAll(own) != root.entries) return false;
      own.Add("o");
      if (!own.Finish()) return false;
    }
    const Reading read = Read(path);
    return read.whole && read.entries == theirs;
  }));
  const Reading after = Read(path);
  EXPECT_TRUE(after.whole) << after.why.toStdString();
  EXPECT_EQ(after.entries, theirs);
}

}  // namespace

// Root writes nobody's list in nobody's folder (written anew where nobody
// made only the name; reopened, changed through its journal and added to;
// compacted) and is killed at each of its file operations in turn, or meets
// a failed call at each, on a file system with unnamed files and on one
// without: every file beside the list is nobody's at every point, root's
// next writer and nobody's own reopen it and close it whole, and both
// readers read it whole. A list root finished keeps its files' owner and modes.
TEST(StringFileOwner, WhatRootMakesBesideAnotherUsersListIsTheirsWhereverItStops) {
  NVTEST_NEEDS_ROOT();
  const std::string folder = nvtest::NobodysTempFolder("root-writes-theirs");
  ASSERT_FALSE(folder.empty());
  const std::string list = folder + "/list";
  const QString path = QString::fromStdString(list);
  for (const RootsWork& w : RootsWorks()) {
    SCOPED_TRACE(w.name);
    auto reset = [&] {
      Empty(folder);
      ASSERT_TRUE(w.start(list));
    };
    int finished = -1;
    for (int nth = 1; finished != 0 && nth < 400; ++nth) {
      reset();
      finished = nvtest::RunKilledAt(nth, [&] { w.work(path); });
      ASSERT_GE(finished, 0);
      SCOPED_TRACE("killed at " + std::to_string(nth));
      ExpectTheOwnerFinishesIt(folder, path, w);
    }
    EXPECT_EQ(finished, 0);
    for (bool unnamed : {true, false}) {
      bool failedEvery = false;
      for (int nth = 1; !failedEvery && nth < 400; ++nth) {
        reset();
        {
          std::unique_ptr<nvtest::FailedCallAt> calls;
          if (unnamed)
            calls = std::make_unique<nvtest::FailedCallAt>(nth);
          else
            calls = std::make_unique<FailedCallWithoutUnnamedFiles>(nth);
          w.work(path);
          failedEvery = !calls->Failed();
        }
        SCOPED_TRACE(std::string(unnamed ? "" : "without unnamed files, ") + "call " +
                     std::to_string(nth) + " failed");
        ExpectTheOwnerFinishesIt(folder, path, w);
      }
      EXPECT_TRUE(failedEvery);
    }
    // Run to its end: the list root meant, with its files as nobody had them.
    reset();
    w.work(path);
    const Reading done = Read(path);
    EXPECT_TRUE(done.whole) << done.why.toStdString();
    EXPECT_EQ(done.entries, w.done);
    struct stat data {};
    struct stat index {};
    ASSERT_EQ(::lstat(list.c_str(), &data), 0);
    ASSERT_EQ(::lstat((list + ".idx").c_str(), &index), 0);
    EXPECT_EQ(data.st_mode & 07777, 0644u);
    EXPECT_EQ(index.st_mode & 07777, 0600u);
    EXPECT_EQ(NotNobodys(folder), std::vector<std::string>{});
  }
}

namespace {

// What may stand under a name beside nobody's list before root writes it,
// each put there as another user can: `plant` puts it under `at` and answers
// the file that must stay as it is (the link's target for a link).
struct Planted {
  const char* kind;
  std::function<bool(const std::string& dir, const std::string& at, std::string& kept)> plant;
};

std::vector<Planted> Plantings() {
  // Root's own bytes, which begin as the mark of a list never finished
  // (the journal of a list of root's), so that a reader that took them for
  // the list's would tell.
  auto secret = [](const std::string& path) {
    return nvtest::WriteFile(path, "SFH1, root's own bytes, for root alone") &&
           ::chmod(path.c_str(), 0600) == 0;
  };
  return {
      // A file root wrote in nobody's folder (a list of root's there), which
      // nobody renames: the folder is nobody's to rename in.
      {"a root file renamed there",
       [secret](const std::string& dir, const std::string& at, std::string& kept) {
         const std::string roots = dir + "/theirs/roots";
         kept = at;
         return secret(roots) &&
                nvtest::AsNobody([&] { return ::rename(roots.c_str(), at.c_str()) == 0; });
       }},
      // Nobody links root's file under the name where the kernel lets it
      // (fs.protected_hardlinks=0), then root replaces the file by rename,
      // as its password tools do: nobody's name is the old file's only one.
      {"a root file's second name whose first went",
       [secret](const std::string& dir, const std::string& at, std::string& kept) {
         const std::string roots = dir + "/roots";
         kept = at;
         return secret(roots) && ::link(roots.c_str(), at.c_str()) == 0 &&
                ::unlink(roots.c_str()) == 0;
       }},
      {"nobody's link to a root file",
       [secret](const std::string& dir, const std::string& at, std::string& kept) {
         kept = dir + "/roots";
         return secret(kept) && nvtest::LinkAsNobody(kept, at);
       }},
      {"a FIFO of root's renamed there",
       [](const std::string& dir, const std::string& at, std::string& kept) {
         const std::string roots = dir + "/theirs/fifo";
         kept = at;
         return ::mkfifo(roots.c_str(), 0600) == 0 && ::chmod(roots.c_str(), 0600) == 0 &&
                nvtest::AsNobody([&] { return ::rename(roots.c_str(), at.c_str()) == 0; });
       }},
  };
}

// A file as it must stay: its kind, owner, mode and bytes.
struct Kept {
  struct stat st {};
  std::string bytes;
  bool operator==(const Kept& o) const {
    return (st.st_mode == o.st.st_mode) && st.st_uid == o.st.st_uid && st.st_gid == o.st.st_gid &&
           st.st_ino == o.st.st_ino && bytes == o.bytes;
  }
};
Kept Keep(const std::string& path) {
  Kept k;
  if (::lstat(path.c_str(), &k.st) == 0 && S_ISREG(k.st.st_mode)) k.bytes = nvtest::ReadFile(path);
  return k;
}

}  // namespace

// A name beside nobody's list that holds something before root writes the
// list (a root file renamed there; a root file's second name whose first
// went; nobody's link to a root file; root's FIFO) is never taken for the
// list's: root reopens the list, changes it through its journal, compacts
// it, closes it, and then writes it anew, and what stood there keeps its
// owner, mode and bytes and stays out of nobody's reach. Under a
// compaction's names the list goes on without them and both users read it
// whole; under the journal's, what needs the journal (the change, the list
// written anew) is refused and both users read the list whole as it was;
// under the index's it is not written at all.
TEST(StringFileOwner, ANameThatStoodBesideAnotherUsersListIsNeverTaken) {
  NVTEST_NEEDS_ROOT();
  const std::string folder = nvtest::NobodysTempFolder("stood-beside");
  ASSERT_FALSE(folder.empty());
  const std::string dir = folder.substr(0, folder.rfind('/'));
  const std::string list = folder + "/list";
  const QString path = QString::fromStdString(list);
  for (const char* suffix : {".idx", ".idx.jnl", ".compact", ".idx.compact", ".idx.compacted"}) {
    for (const Planted& p : Plantings()) {
      SCOPED_TRACE(std::string(suffix) + ", " + p.kind);
      Empty(folder);
      ::unlink((dir + "/roots").c_str());
      ASSERT_TRUE(NobodysList(list));
      ::unlink((list + suffix).c_str());
      std::string kept;
      ASSERT_TRUE(p.plant(dir, list + suffix, kept));
      const Kept before = Keep(kept);
      bool reopened = false, anew = false;
      {
        StringFile list(path, false, false, true);
        reopened = list.IsOpen();
        list.Remove(0);
        list.Compact();
        reopened = list.Finish() && reopened;
      }
      {
        StringFile list(path, true, false, true);
        list.Add("r1");
        list.Add("r2");
        anew = list.Finish();
      }
      EXPECT_TRUE(Keep(kept) == before);
      EXPECT_TRUE(nvtest::AsNobody([&] {
        const int fd = ::open((list + suffix).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        return fd < 0;
      }));
      const bool theIndex = std::string(suffix) == ".idx";
      const bool theJournal = std::string(suffix) == ".idx.jnl";
      EXPECT_EQ(reopened, !theIndex && !theJournal);
      EXPECT_EQ(anew, !theIndex && !theJournal);
      const Reading root = Read(path);
      EXPECT_EQ(root.whole, !theIndex) << root.why.toStdString();
      if (theIndex) {
        // Read as nothing of the list's, not as a list never finished.
        EXPECT_TRUE(root.why.startsWith(path + ".idx")) << root.why.toStdString();
      } else {
        EXPECT_EQ(root.entries, theJournal ? QStringList({"n1", "n2", "n3"}) : QStringList({"r1", "r2"}));
        EXPECT_TRUE(nvtest::AsNobody([&] {
          const Reading read = Read(path);
          return read.whole && read.entries == root.entries;
        }));
      }
    }
  }
}

// On a file system without unnamed files, where every file beside a list
// has its name from the start, a writer killed at each of its calls (root
// writing nobody's list, or nobody writing its own) leaves nobody nothing it
// can neither use nor clear: nobody's next writer opens the list and closes
// it whole, and nobody's reader and root's read it whole.
TEST(StringFileOwner, WithoutUnnamedFilesNoKillLocksTheOwnerOut) {
  NVTEST_NEEDS_ROOT();
  const std::string folder = nvtest::NobodysTempFolder("no-unnamed-kills");
  ASSERT_FALSE(folder.empty());
  const std::string list = folder + "/list";
  const QString path = QString::fromStdString(list);
  for (const bool byOwner : {false, true}) {
    for (const RootsWork& w : RootsWorks()) {
      SCOPED_TRACE(std::string(w.name) + (byOwner ? ", by nobody" : ", by root"));
      int finished = -1;
      for (int nth = 1; finished != 0 && nth < 400; ++nth) {
        Empty(folder);
        ASSERT_TRUE(w.start(list));
        auto work = [&] { w.work(path); };
        if (byOwner) {
          const bool killed = nvtest::AsNobody([&] { return nvtest::RunKilledAt(nth, work, false, false) == 1; });
          finished = killed ? 1 : 0;
        } else {
          finished = nvtest::RunKilledAt(nth, work, false, false);
        }
        ASSERT_GE(finished, 0);
        SCOPED_TRACE("killed at " + std::to_string(nth));
        EXPECT_EQ(NotNobodys(folder), std::vector<std::string>{});
        EXPECT_TRUE(nvtest::AsNobody([&] {
          {
            StringFile own(path, false, false, true);
            if (!own.IsOpen() || !own.Finish()) return false;
          }
          return Read(path).whole;
        }));
        const Reading root = Read(path);
        EXPECT_TRUE(root.whole) << root.why.toStdString();
      }
      EXPECT_EQ(finished, 0);
    }
  }
}

// A reader takes a committed compaction for the list only when the file it
// opened is the list's own, not only what a look at the name saw a moment
// before: between that look and the open, a file is renamed over
// ".idx.compacted" (another user's; the owner's own with a second name),
// whose bytes read as a list of one entry. The reader reads the list as it
// stands without that compaction, never that file as its index.
TEST(StringFileOwner, AFileRenamedOverACommittedCompactionIsNeverReadAsTheList) {
  NVTEST_NEEDS_ROOT();
  const std::string dir = nvtest::MakeTempDir("renamed-over");
  const std::string list = dir + "/list";
  const QString path = QString::fromStdString(list);
  const std::string planted = dir + "/planted";
  const std::string plantedIndex = Rec(0, 2) + Le32(1);
  const struct {
    const char* name;
    std::function<bool()> plant;
  } kCases[] = {
      {"another user's file", [&] { return NobodysFile(planted, plantedIndex, 0644); }},
      {"the owner's file with a second name",
       [&] { return nvtest::WriteFile(planted, plantedIndex) && ::link(planted.c_str(), (dir + "/second").c_str()) == 0; }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Empty(dir);
    {
      StringFile earlier(path, true, false, true);
      for (const char* text : {"a", "b", "c"}) earlier.Add(text);
      ASSERT_TRUE(earlier.Finish());
    }
    // The list's own compaction, committed, as a kill just after its commit
    // leaves it: the list is "b", "c" now.
    ASSERT_TRUE(nvtest::WriteFile(list + ".compact", "bc"));
    ASSERT_TRUE(nvtest::WriteFile(list + ".idx.compacted", Rec(0, 1) + Rec(1, 1) + Le32(2)));
    ASSERT_EQ(Read(path).entries, QStringList({"b", "c"}));
    ASSERT_TRUE(c.plant());
    Reading r;
    bool renamed = false;
    {
      nvtest::FaultyFileSystem files;
      files.BeforeOpenOf("/list.idx.compacted",
                         [&] { renamed = ::rename(planted.c_str(), (list + ".idx.compacted").c_str()) == 0; });
      r = Read(path);
    }
    ASSERT_TRUE(renamed);
    EXPECT_TRUE(r.whole) << r.why.toStdString();
    EXPECT_EQ(r.entries, QStringList({"a", "b", "c"}));
    EXPECT_EQ(nvtest::ReadFile(list + ".idx.compacted"), plantedIndex);
  }
  Empty(dir);
}

namespace {

// The mode a file beside nobody's list ends with (the data's copy as the
// data file, every other file its owner's alone).
mode_t FinalMode(const std::string& name) {
  auto endsWith = [&](const char* end) {
    const std::string e(end);
    return name.size() >= e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0;
  };
  return endsWith(".idx") || endsWith(".idx.jnl") || endsWith(".idx.compact") || endsWith(".idx.compacted") ||
                 endsWith(".lck")
             ? 0600
             : 0644;
}

}  // namespace

// On a file system without unnamed files, root writes nobody's list in a
// folder of root's that nobody may not write (anew; reopened, changed
// through its journal and added to; compacted): there root makes the lock
// file, the index, the journal and the compaction's files its own way, and
// it is killed at each of its calls. What it leaves is nobody's
// with the rights its mode gives, or an empty file of root's that grants
// nothing beyond the mode it was to have; root's next writer clears it and
// closes the list whole; nobody reads it whole, as root does, and its own
// writer meets nothing in its way but the folder. Run to its end, root's
// work is the list's.
TEST(StringFileOwner, WithoutUnnamedFilesRootWritesAListInAFolderItsOwnerMayNotWrite) {
  NVTEST_NEEDS_ROOT();
  ::chmod(nvtest::PlatRoot().c_str(), 0711);
  const std::string folder = nvtest::MakeTempDir("roots-folder-kills");
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  const std::string list = folder + "/list";
  const QString path = QString::fromStdString(list);
  for (const RootsWork& w : RootsWorks()) {
    SCOPED_TRACE(w.name);
    int finished = -1;
    for (int nth = 1; finished != 0 && nth < 400; ++nth) {
      Empty(folder);
      ASSERT_TRUE(w.start(list));
      finished = nvtest::RunKilledAt(nth, [&] { w.work(path); }, false, false);
      ASSERT_GE(finished, 0);
      SCOPED_TRACE("killed at " + std::to_string(nth));
      for (const std::string& name : nvtest::Entries(folder)) {
        struct stat st {};
        ASSERT_EQ(::lstat((folder + "/" + name).c_str(), &st), 0);
        if (st.st_uid == 0) {
          EXPECT_EQ(st.st_size, 0) << name;
          EXPECT_EQ(st.st_mode & 07777 & ~FinalMode(name), 0u) << name;
        } else {
          EXPECT_EQ(st.st_uid, nvtest::kNobodyUid) << name;
          EXPECT_EQ(st.st_mode & S_IRWXU, static_cast<mode_t>(S_IRUSR | S_IWUSR)) << name;
        }
      }
      {
        StringFile again(path, false, false, true);
        EXPECT_TRUE(again.IsOpen());
        EXPECT_TRUE(again.Finish());
      }
      EXPECT_EQ(NotNobodys(folder), std::vector<std::string>{});
      const Reading root = Read(path);
      EXPECT_TRUE(root.whole) << root.why.toStdString();
      const QStringList known = QStringList{"n1", "n2", "n3"} + w.done;
      for (const QString& entry : root.entries)
        EXPECT_TRUE(known.contains(entry)) << entry.toStdString();
      EXPECT_TRUE(nvtest::AsNobody([&] {
        const Reading theirs = Read(path);
        if (!theirs.whole || theirs.entries != root.entries) return false;
        StringFile own(path, false, false, true);
        return !own.IsOpen() && StringFile::LockNotMade(path + ".lck");
      }));
      if (finished == 0) {
        EXPECT_EQ(root.entries, w.done);
      }
    }
    EXPECT_EQ(finished, 0);
  }
  Empty(folder);
}

// An empty file of root's with one name under the index's or a compaction's
// name beside nobody's list is what root's own way of making nobody's file
// leaves when it is stopped: readers take it for none (at the index the list
// reads as with no index), nobody's writer and the readers leave it, and
// root's next writer (reopening the list, or writing it anew) clears it and
// closes the list whole. Root's file with a byte, with a second name, and a
// third user's empty file are never cleared: at the index they refuse the
// list, elsewhere the list goes on without them.
TEST(StringFileOwner, AnEmptyFileOfRootsBesideAnotherUsersListGoesWithRootsNextWriterAlone) {
  NVTEST_NEEDS_ROOT();
  const std::string folder = nvtest::NobodysTempFolder("left-empty");
  ASSERT_FALSE(folder.empty());
  const std::string dir = folder.substr(0, folder.rfind('/'));
  const std::string list = folder + "/list";
  const QString path = QString::fromStdString(list);
  constexpr uid_t kThirdUser = 4242;
  const struct {
    const char* kind;
    bool left;  // what root's own way leaves: cleared
    std::function<bool(const std::string& at)> plant;
  } kKinds[] = {
      {"root's, empty", true, [](const std::string& at) { return nvtest::WriteFile(at, "") && ::chmod(at.c_str(), 0) == 0; }},
      {"root's, one byte", false, [](const std::string& at) { return nvtest::WriteFile(at, "x") && ::chmod(at.c_str(), 0) == 0; }},
      {"root's, empty, with a second name", false,
       [&](const std::string& at) { return nvtest::WriteFile(at, "") && ::link(at.c_str(), (dir + "/second").c_str()) == 0; }},
      {"a third user's, empty", false,
       [](const std::string& at) { return nvtest::WriteFile(at, "") && ::chown(at.c_str(), kThirdUser, kThirdUser) == 0; }},
  };
  const struct {
    const char* name;
    bool anew;
  } kWorks[] = {{"reopened", false}, {"written anew", true}};
  const QString noIndex = path + ".idx: " + QString::fromLocal8Bit(std::strerror(ENOENT));
  for (const char* suffix : {".idx", ".compact", ".idx.compact", ".idx.compacted"}) {
    const bool theIndex = std::string(suffix) == ".idx";
    for (const auto& k : kKinds) {
      for (const auto& w : kWorks) {
        SCOPED_TRACE(std::string(suffix) + ", " + k.kind + ", " + w.name);
        Empty(folder);
        ::unlink((dir + "/second").c_str());
        ASSERT_TRUE(NobodysList(list));
        ::unlink((list + suffix).c_str());
        ASSERT_TRUE(k.plant(list + suffix));
        const Kept before = Keep(list + suffix);
        // Readers and nobody's writer leave it as it is.
        const Reading first = Read(path);
        if (theIndex) {
          EXPECT_FALSE(first.whole);
          EXPECT_EQ(first.entries, QStringList{});
          if (k.left) {
            EXPECT_EQ(first.why, noIndex);
          }
        } else {
          EXPECT_TRUE(first.whole) << first.why.toStdString();
          EXPECT_EQ(first.entries, QStringList({"n1", "n2", "n3"}));
        }
        EXPECT_TRUE(nvtest::AsNobody([&] {
          const Reading theirs = Read(path);
          if (theirs.whole != first.whole || theirs.entries != first.entries || (k.left && theirs.why != first.why))
            return false;
          StringFile own(path, false, false, true);
          return own.IsOpen() != theIndex && (theIndex || own.Finish());
        }));
        EXPECT_TRUE(Keep(list + suffix) == before);
        bool written = false;
        {
          StringFile roots(path, w.anew, false, true);
          if (w.anew) roots.Add("r1");
          written = roots.Finish();
        }
        EXPECT_EQ(written, k.left || !theIndex);
        if (k.left) {
          EXPECT_EQ(NotNobodys(folder), std::vector<std::string>{});
        } else {
          EXPECT_TRUE(Keep(list + suffix) == before);
        }
        if (!written) continue;
        // A cleared index took the list's records with it: the data alone
        // counts no entry.
        const QStringList meant = w.anew ? QStringList{"r1"}
                                  : theIndex ? QStringList{}
                                             : QStringList{"n1", "n2", "n3"};
        const Reading after = Read(path);
        EXPECT_TRUE(after.whole) << after.why.toStdString();
        EXPECT_EQ(after.entries, meant);
        EXPECT_TRUE(nvtest::AsNobody([&] {
          {
            StringFile own(path, false, false, true);
            own.Add("o");
            if (!own.Finish()) return false;
          }
          const Reading theirs = Read(path);
          return theirs.whole && theirs.entries == meant + QStringList{"o"};
        }));
      }
    }
  }
  Empty(folder);
  ::unlink((dir + "/second").c_str());
}

namespace {

// Renames `from` to `to` at the first look at the name `to` after its
// open for a look only (O_PATH): between a writer's judging the file it
// holds and its removing it by name, as another process could.
class RenamedOverAfterItsLook : public nvtest::FaultyFileSystem {
 public:
  RenamedOverAfterItsLook(std::string from, std::string to) : from_(std::move(from)), to_(std::move(to)) {}
  int OpenAt(int folder, const std::string& name, int flags, mode_t mode) override {
    const int fd = FaultyFileSystem::OpenAt(folder, name, flags, mode);
    if (fd >= 0 && (flags & O_PATH) && Names(name)) held_ = true;
    return fd;
  }
  int StatAt(int folder, const std::string& name, struct stat* status, int flags) override {
    if (held_ && !renamed_ && Names(name)) renamed_ = ::rename(from_.c_str(), to_.c_str()) == 0;
    return FaultyFileSystem::StatAt(folder, name, status, flags);
  }
  bool Renamed() const { return renamed_; }

 private:
  bool Names(const std::string& name) const {
    return to_.size() > name.size() && to_.compare(to_.size() - name.size(), name.size(), name) == 0 &&
           to_[to_.size() - name.size() - 1] == '/';
  }
  const std::string from_, to_;
  bool held_ = false;
  bool renamed_ = false;
};

}  // namespace

// Root's writer clears an empty file of root's under the index's or a
// compaction's name only while the name still names the file it judged:
// root's file with content renamed over the name after the judging stays.
TEST(StringFileOwner, RootsWriterClearsOnlyTheEmptyFileItJudged) {
  NVTEST_NEEDS_ROOT();
  const std::string folder = nvtest::NobodysTempFolder("judged");
  ASSERT_FALSE(folder.empty());
  const std::string list = folder + "/list";
  const std::string roots = folder.substr(0, folder.rfind('/')) + "/roots";
  for (const char* suffix : {".idx", ".compact", ".idx.compact", ".idx.compacted"}) {
    SCOPED_TRACE(suffix);
    Empty(folder);
    ASSERT_TRUE(NobodysList(list));
    ::unlink((list + suffix).c_str());
    ASSERT_TRUE(nvtest::WriteFile(list + suffix, "") && ::chmod((list + suffix).c_str(), 0) == 0);
    ASSERT_TRUE(nvtest::WriteFile(roots, "root's own bytes") && ::chmod(roots.c_str(), 0600) == 0);
    const Kept before = Keep(roots);
    {
      RenamedOverAfterItsLook files(roots, list + suffix);
      StringFile writer(QString::fromStdString(list), false, false, true);
      writer.Finish();
      EXPECT_TRUE(files.Renamed());
    }
    EXPECT_TRUE(Keep(list + suffix) == before);
  }
  Empty(folder);
  ::unlink(roots.c_str());
}
