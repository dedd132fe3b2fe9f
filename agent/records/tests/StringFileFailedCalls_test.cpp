// A list whose calls fail (a full disk, an EIO, a look at a file that
// fails) or whose writer is killed at each step of an add after a removal,
// of the replay of a change's journal and of a compaction's end: what the
// writer answers (Finish) and what every reader then reads agree, a change
// its writer was told was made stays, an entry it removed never comes back,
// and the next writer carries on from what was read.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>

#include "agent/records/StringFile.h"
#include "agent/records/tests/JournalStays.h"
#include "agent/records/tests/ListFileBytes.h"
#include "test/support/FailedCallAt.h"
#include "test/support/FaultyFileSystem.h"
#include "test/support/TestSupport.h"
#include "test/support/TheirLinks.h"

using listbytes::Journal;
using listbytes::Le32;
using listbytes::Read;
using listbytes::RemoveList;
using listbytes::WriteList;
using listbytes::ReadAll;
using listbytes::Reading;
using listbytes::Rec;
using listtest::JournalStays;

namespace {

// `a b c` with its first entry removed by a writer that finished: the last
// entry took the first one's place, and `a`'s record stays beyond the count
// (index c b a, count 2).
void RemovedFirst(const QString& path) {
  ASSERT_TRUE(WriteList(path, {"a", "b", "c"}));
  StringFile list(path, false, false, true);
  list.Remove(0);
  ASSERT_TRUE(list.Finish());
}

// The fault a sweep puts under a writer's work, at its Nth point: the Nth
// call of any kind fails (EIO); the Nth write fails for a full disk; that
// write, and every truncation; the Nth look at a file or a name; a kill
// just before the Nth file operation.
enum class Fault { kCall, kDiskFull, kDiskFullNoCut, kLook, kKill };

const char* Named(Fault f) {
  switch (f) {
    case Fault::kCall: return "call";
    case Fault::kDiskFull: return "full disk at write";
    case Fault::kDiskFullNoCut: return "full disk, no truncation, at write";
    case Fault::kLook: return "look";
    case Fault::kKill: return "kill at operation";
  }
  return "";
}

// A case of a sweep: `setup` lays the list on the disk; `open` (in the
// process that works) opens the writer that goes on under the fault, and
// does what comes before the fault with it, or leaves it to the work
// (null); `kept` is the list as it stands before the work (what a writer
// was told was made, or finishes), `read` what readers read meanwhile
// (`kept` when empty).
struct Case {
  const char* name;
  std::function<void(const QString&)> setup;
  std::function<std::unique_ptr<StringFile>(const QString&)> open;
  QStringList kept;
  QStringList read = {};
};

// The work under the fault: the writer (`open`'s, or a new one) adds "w1",
// maybe compacts first, and finishes. Answers what Finish said.
bool Work(const QString& path, std::unique_ptr<StringFile> open, bool compact) {
  std::unique_ptr<StringFile> list = open ? std::move(open) : std::make_unique<StringFile>(path, false, false, true);
  if (compact) list->Compact();
  list->Add("w1");
  return list->Finish();
}

// Runs the case's work with the fault at its `nth` point: whether that
// point was reached, and in `finished` what Finish said.
bool UnderFault(const QString& path, const Case& c, bool compact, Fault fault, int nth, bool& finished) {
  finished = false;
  if (fault == Fault::kKill) {
    const int ended = listbytes::InAChild([&] {
      std::unique_ptr<StringFile> open = c.open(path);
      nvtest::FaultyFileSystem files;
      files.KillAt(nth);
      return Work(path, std::move(open), compact) ? 1 : 0;
    });
    finished = ended == 1;
    return ended == -1;
  }
  std::unique_ptr<StringFile> open = c.open(path);
  if (fault == Fault::kCall) {
    nvtest::FailedCallAt calls(nth);
    finished = Work(path, std::move(open), compact);
    return calls.Failed();
  }
  nvtest::FaultyFileSystem files;
  if (fault == Fault::kLook) {
    files.FailLookAt(nth);
  } else {
    files.DiskFullAt(nth);
    files.FailTruncate(fault == Fault::kDiskFullNoCut);
  }
  finished = Work(path, std::move(open), compact);
  return fault == Fault::kLook ? files.Looks() >= nth : files.Writes() >= nth;
}

// What the list reads once a writer under a fault answered `finished`:
// `kept`, then "w1" when its writer was told it was added; without that, "w1"
// or not (a flush that failed may have kept it), whole or unfinished. Never
// an entry that was removed, nor one twice. The next writer finds what was
// read, adds "m" and finishes, and the list reads whole with it.
void ExpectKept(const QString& path, const QStringList& kept, bool finished) {
  const QStringList added = kept + QStringList{"w1"};
  const Reading r = Read(path);
  const std::string read = r.entries.join(' ').toStdString();
  if (finished) {
    EXPECT_TRUE(r.whole) << r.why.toStdString();
    EXPECT_EQ(read, added.join(' ').toStdString());
  } else {
    EXPECT_TRUE(r.entries == kept || r.entries == added) << read;
    EXPECT_TRUE(r.whole || r.unfinished) << r.why.toStdString();
  }
  {
    StringFile next(path, false, false, true);
    EXPECT_TRUE(next.IsOpen());
    EXPECT_EQ(ReadAll(next).join(' ').toStdString(), read);
    next.Add("m");
    EXPECT_TRUE(next.Finish());
  }
  const Reading after = Read(path);
  EXPECT_TRUE(after.whole) << after.why.toStdString();
  EXPECT_EQ(after.entries.join(' ').toStdString(), (r.entries + QStringList{"m"}).join(' ').toStdString());
}

// Each case under each fault at each of its points in turn, until the work
// runs to its end before the point.
void Sweep(const QString& path, const std::vector<Case>& cases, const std::vector<Fault>& faults, bool compact) {
  for (const Case& c : cases) {
    for (const Fault fault : faults) {
      bool reached = true;
      int nth = 1;
      for (; reached && nth < 400; ++nth) {
        SCOPED_TRACE(std::string(c.name) + ", " + Named(fault) + " " + std::to_string(nth));
        RemoveList(path);
        c.setup(path);
        {
          const Reading before = Read(path);
          ASSERT_TRUE(before.whole) << before.why.toStdString();
          ASSERT_EQ(before.entries, c.read.isEmpty() ? c.kept : c.read);
        }
        bool finished = false;
        reached = UnderFault(path, c, compact, fault, nth, finished);
        ExpectKept(path, c.kept, finished);
        if (::testing::Test::HasFailure()) return;
      }
      EXPECT_FALSE(reached) << c.name << ", " << Named(fault);
    }
  }
}

std::unique_ptr<StringFile> NoWriter(const QString&) { return nullptr; }

const std::vector<Fault> kEveryFault = {Fault::kCall, Fault::kDiskFull, Fault::kDiskFullNoCut, Fault::kLook,
                                        Fault::kKill};

}  // namespace

// An add after a removal, whichever of its calls fails or is killed: the
// removal stays. A removal leaves the removed entry's record beyond the
// count, where an add that could not be written must not make it one of
// the whole records an unfinished list is read by (`c b a`, then the next
// writer's `c b a m`); with two there, the add cuts them before it.
TEST(StringFileFailedCalls, AnAddAfterARemovalNeverBringsTheRemovedEntryBack) {
  const std::string dir = nvtest::MakeTempDir("add-after-removal");
  const QString path = QString::fromStdString(dir + "/list");
  const std::vector<Case> cases = {
      {"the first entry removed by an earlier writer", RemovedFirst, NoWriter, {"c", "b"}},
      {"the last entry removed by an earlier writer",
       [](const QString& p) {
         ASSERT_TRUE(WriteList(p, {"a", "b", "c"}));
         StringFile list(p, false, false, true);
         list.Remove(2);
         ASSERT_TRUE(list.Finish());
       },
       NoWriter,
       {"a", "b"}},
      {"the first entry removed by the same writer",
       [](const QString& p) { ASSERT_TRUE(WriteList(p, {"a", "b", "c"})); },
       [](const QString& p) {
         auto list = std::make_unique<StringFile>(p, false, false, true);
         list->Remove(0);
         return list;
       },
       {"c", "b"},
       {"a", "b", "c"}},
      // Two records beyond the count: the add cuts them first.
      {"the last two entries removed by an earlier writer",
       [](const QString& p) {
         ASSERT_TRUE(WriteList(p, {"a", "b", "c", "d"}));
         StringFile list(p, false, false, true);
         list.Remove(3);
         list.Remove(2);
         ASSERT_TRUE(list.Finish());
       },
       NoWriter,
       {"a", "b"}},
      {"the first entry removed twice by the same writer",
       [](const QString& p) { ASSERT_TRUE(WriteList(p, {"a", "b", "c", "d"})); },
       [](const QString& p) {
         auto list = std::make_unique<StringFile>(p, false, false, true);
         list->Remove(0);
         list->Remove(0);
         return list;
       },
       {"c", "b"},
       {"a", "b", "c", "d"}},
  };
  Sweep(path, cases, kEveryFault, false);
}

// A change its journal holds, whichever call of its replay, and of what
// comes after it, fails or is killed: a killed writer's whole journal (the
// removal of `a`, which readers already read; one of an earlier writer's
// journals too, which held no chain's value), and a change the writer left
// to its journal when its index write failed. A failed look at the journal
// is never taken for no journal or none of the list's; a journal already
// written to the index never stays to be written again over a later
// change; and the writer's undoing of an add it could not make never writes
// over the journal.
TEST(StringFileFailedCalls, AChangeItsJournalHoldsStaysWhateverCallOfItsReplayFails) {
  const std::string dir = nvtest::MakeTempDir("replay-fails");
  const QString path = QString::fromStdString(dir + "/list");
  const std::vector<Case> cases = {
      {"a killed writer's whole journal",
       [](const QString& p) {
         ASSERT_TRUE(WriteList(p, {"a", "b", "c"}));
         ASSERT_TRUE(nvtest::WriteFile(p.toStdString() + ".idx.jnl",
                                       Journal(3, 2, 0, Rec(2, 1) + Rec(1, 1) + Rec(0, 1))));
       },
       NoWriter,
       {"c", "b"}},
      // One an earlier writer left, whose journals held no chain's value.
      {"an earlier writer's whole journal",
       [](const QString& p) {
         ASSERT_TRUE(WriteList(p, {"a", "b", "c"}));
         ASSERT_TRUE(nvtest::WriteFile(p.toStdString() + ".idx.jnl",
                                       listbytes::UnchainedJournal(3, 2, 0, Rec(2, 1) + Rec(1, 1) + Rec(0, 1))));
       },
       NoWriter,
       {"c", "b"}},
      {"a change the writer left to its journal",
       [](const QString& p) { ASSERT_TRUE(WriteList(p, {"a", "b", "c"})); },
       [](const QString& p) {
         auto list = std::make_unique<StringFile>(p, false, false, true);
         nvtest::FaultyFileSystem files;
         files.FailWritesOf("/list.idx");
         list->Remove(0);
         return list;
       },
       {"c", "b"},
       {"a", "b", "c"}},
  };
  Sweep(path, cases, kEveryFault, false);
}

// Root's writer of another user's list replays the journal a killed writer
// of theirs left, whichever of its looks or calls fails: a look at the index
// that fails never takes the journal for none of the list's, so it never
// stays beside the index it was written to.
TEST(StringFileFailedCalls, RootsReplayOfAnotherUsersJournalKeepsTheChange) {
  NVTEST_NEEDS_ROOT();
  const std::string folder = nvtest::NobodysTempFolder("replay-theirs");
  ASSERT_FALSE(folder.empty());
  const QString path = QString::fromStdString(folder + "/list");
  auto nobodys = [](const std::string& file, const std::string& bytes) {
    return nvtest::WriteFile(file, bytes) && ::chown(file.c_str(), nvtest::kNobodyUid, nvtest::kNobodyGid) == 0;
  };
  const std::vector<Case> cases = {
      {"their killed writer's whole journal",
       [&](const QString& p) {
         const std::string list = p.toStdString();
         ASSERT_TRUE(nobodys(list, "abc"));
         ASSERT_TRUE(nobodys(list + ".idx", Rec(0, 1) + Rec(1, 1) + Rec(2, 1) + Le32(3)));
         ASSERT_TRUE(nobodys(list + ".idx.jnl", Journal(3, 2, 0, Rec(2, 1) + Rec(1, 1) + Rec(0, 1))));
       },
       NoWriter,
       {"c", "b"}},
  };
  Sweep(path, cases, {Fault::kCall, Fault::kLook, Fault::kKill}, false);
}

// A compaction's end, whichever look or call fails or is killed: in the
// compacting writer, and at the next writer's open after a kill left the
// commit with both copies, or with the data copy already in place. The
// committed index is put in place only over the data copy it was made for:
// the list reads `c b` (the new index over the old data would read `a b`).
TEST(StringFileFailedCalls, ACompactionsEndNeverPutsItsIndexOverOtherData) {
  const std::string dir = nvtest::MakeTempDir("compaction-end");
  const QString path = QString::fromStdString(dir + "/list");
  // The compaction of `c b` (data "abc", index c b a, count 2): "cb" and c b, count 2.
  const std::string compacted = Rec(0, 1) + Rec(1, 1) + Le32(2);
  const std::vector<Case> inTheWriter = {
      {"in the compacting writer", RemovedFirst,
       [](const QString& p) { return std::make_unique<StringFile>(p, false, false, true); },
       {"c", "b"}},
  };
  Sweep(path, inTheWriter, {Fault::kCall, Fault::kLook, Fault::kKill}, true);
  const std::vector<Case> leftByAKill = {
      {"at the next open, both copies beside the list",
       [&](const QString& p) {
         RemovedFirst(p);
         ASSERT_TRUE(nvtest::WriteFile(p.toStdString() + ".compact", "cb"));
         ASSERT_TRUE(nvtest::WriteFile(p.toStdString() + ".idx.compacted", compacted));
       },
       NoWriter,
       {"c", "b"}},
      {"at the next open, the data copy in place",
       [&](const QString& p) {
         RemovedFirst(p);
         ASSERT_TRUE(nvtest::WriteFile(p.toStdString(), "cb"));
         ASSERT_TRUE(nvtest::WriteFile(p.toStdString() + ".idx.compacted", compacted));
       },
       NoWriter,
       {"c", "b"}},
  };
  Sweep(path, leftByAKill, {Fault::kCall, Fault::kLook, Fault::kKill}, false);
}


// Root's writer of another user's list finds that user's committed
// compaction beside it, whichever of its looks or calls fails or is killed:
// the compaction's files are judged by the list's owner, so a look at the
// data file's owner that fails never passes for root's (the compaction would
// be taken for none of the list's and left, and the next writer would put it
// in place over root's add).
TEST(StringFileFailedCalls, RootsWriterFinishesAnotherUsersCommittedCompaction) {
  NVTEST_NEEDS_ROOT();
  const std::string folder = nvtest::NobodysTempFolder("compaction-theirs");
  ASSERT_FALSE(folder.empty());
  const QString path = QString::fromStdString(folder + "/list");
  auto nobodys = [](const std::string& file, const std::string& bytes) {
    return nvtest::WriteFile(file, bytes) && ::chown(file.c_str(), nvtest::kNobodyUid, nvtest::kNobodyGid) == 0;
  };
  // `c b` (data "abc", index c b a, count 2) and its compaction "cb", c b.
  auto theirs = [&](const QString& p, bool dataInPlace) {
    const std::string list = p.toStdString();
    ASSERT_TRUE(nobodys(list, dataInPlace ? "cb" : "abc"));
    ASSERT_TRUE(nobodys(list + ".idx", Rec(2, 1) + Rec(1, 1) + Rec(0, 1) + Le32(2)));
    if (!dataInPlace) {
      ASSERT_TRUE(nobodys(list + ".compact", "cb"));
    }
    ASSERT_TRUE(nobodys(list + ".idx.compacted", Rec(0, 1) + Rec(1, 1) + Le32(2)));
  };
  const std::vector<Case> cases = {
      {"both copies beside their list", [&](const QString& p) { theirs(p, false); }, NoWriter, {"c", "b"}},
      {"the data copy in place", [&](const QString& p) { theirs(p, true); }, NoWriter, {"c", "b"}},
  };
  Sweep(path, cases, {Fault::kCall, Fault::kLook, Fault::kKill}, false);
}

// A list written anew puts its count after its records at its first change
// other than an add; when the mark that it has no count of its own cannot be
// taken away then, the mark stays and every reader reads the list unfinished:
// no later Finish of its writer says it stands whole. The next writer makes
// it whole.
TEST(StringFileFailedCalls, AMarkThatStayedOnceTheCountStoodFailsEveryLaterFinish) {
  const std::string dir = nvtest::MakeTempDir("mark-stayed");
  const QString path = QString::fromStdString(dir + "/list");
  const struct {
    const char* name;
    std::function<void(StringFile&)> change;
  } kChanges[] = {
      {"a removal from the middle", [](StringFile& f) { f.Remove(0); }},
      {"an exchange", [](StringFile& f) { f.Exchange(0, 1); }},
      {"a compaction", [](StringFile& f) { f.Compact(); }},
  };
  for (const auto& c : kChanges) {
    SCOPED_TRACE(c.name);
    RemoveList(path);
    {
      StringFile list(path, true, false, true);
      for (const char* e : {"a", "b", "c"}) list.Add(e);
      {
        JournalStays files;
        files.on = true;
        c.change(list);
      }
      EXPECT_FALSE(list.Finish());
    }
    const Reading r = Read(path);
    EXPECT_FALSE(r.whole);
    EXPECT_TRUE(r.unfinished) << r.why.toStdString();
    EXPECT_EQ(r.entries, (QStringList{"a", "b", "c"}));
    {
      StringFile next(path, false, false, true);
      EXPECT_TRUE(next.Finish());
    }
    const Reading after = Read(path);
    EXPECT_TRUE(after.whole) << after.why.toStdString();
    EXPECT_EQ(after.entries, (QStringList{"a", "b", "c"}));
  }
}
