// A list against a power cut at any point of a change: the writer's calls
// are recorded, and every disk a cut there could leave is rebuilt as real
// files (model S: what was not flushed is lost; model R: each write not yet
// flushed kept or lost on its own, names standing at once, in order; model
// T: one write torn at a sector or a page, its first or last part kept;
// model N: names made or removed since the folder's last flush lost; models
// T and N together). Each
// must read whole only as a list some writer left, or read as unfinished,
// and the next writer's list must be one a writer meant: no entry twice,
// none back that was removed, none lost that a writer was told was made.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QString>
#include <QStringList>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "agent/records/StringFile.h"
#include "agent/records/tests/ListFileBytes.h"
#include "test/support/PowerCutFileSystem.h"
#include "test/support/TestSupport.h"

using listbytes::Read;
using listbytes::Reading;
using nvtest::PowerCutFileSystem;

namespace {

bool WriteList(const QString& path, const QStringList& entries) {
  StringFile list(path, true, false, true);
  for (const QString& e : entries) list.Add(e);
  return list.Finish();
}

QString ListPath(const std::string& folder) { return QString::fromStdString(folder + "/list"); }

// A change of a list, and every list a writer left whole along the way: the
// list before it, then after each of its steps; the last is the one its
// Finish promised.
struct Change {
  const char* name;
  QStringList before;
  // The writers the cut interrupts, on the recording disk; answers the last
  // one's Finish.
  std::function<bool(const QString&, PowerCutFileSystem&)> work;
  std::vector<QStringList> states;
  // The flushes (file and folder) the writers make, where they are counted.
  int flushes = -1;
  // No list stands before (its folder is empty): `before` is not written.
  bool absent = false;
  // Entries added under a list's held count, whose records go in writes of
  // their own: where a disk keeps a later record and loses an earlier one
  // (model R), the lost one reads as zeros, an empty entry at the front,
  // which nothing in the files tells from one. The list reads unfinished,
  // and what its next writer keeps of it is not judged there.
  bool zeroRecords = false;
};

// One writer: it opens the list, changes it, and finishes it.
std::function<bool(const QString&, PowerCutFileSystem&)> Writer(
    std::function<void(StringFile&)> change) {
  return [change](const QString& path, PowerCutFileSystem&) {
    StringFile list(path, false, false, true);
    change(list);
    return list.Finish();
  };
}

// A writer killed in a change after its Nth write, then the next writer,
// who adds an entry: at the end after an exchange of the second and fifth
// entries, over the removed one's place after a removal of the second.
std::function<bool(const QString&, PowerCutFileSystem&)> KilledIn(bool exchange, int writes) {
  return [exchange, writes](const QString& path, PowerCutFileSystem& files) {
    files.DieAfterWrite(writes);
    {
      StringFile killed(path, false, false, true);
      if (exchange)
        killed.Exchange(1, 4);
      else
        killed.Remove(1);
    }
    files.Revive();
    StringFile next(path, false, false, true);
    next.Add("w");
    return next.Finish();
  };
}
std::function<bool(const QString&, PowerCutFileSystem&)> KilledInAnExchange(int writes) {
  return KilledIn(true, writes);
}

// Rebuilt disks are many, and what they say does not hang on the disk under
// them: they are laid in memory where the machine has a memory file system,
// in a folder that goes with the test.
class CutsFolder {
 public:
  CutsFolder() {
    char name[] = "/dev/shm/nvtest-cuts-XXXXXX";
    folder_ = ::access("/dev/shm", W_OK) == 0 && ::mkdtemp(name) ? std::string(name)
                                                                 : nvtest::MakeTempDir("cuts");
  }
  ~CutsFolder() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  CutsFolder(const CutsFolder&) = delete;
  CutsFolder& operator=(const CutsFolder&) = delete;
  std::string Fresh() {
    const std::string folder = folder_ + "/" + std::to_string(next_++);
    std::filesystem::create_directories(folder);
    return folder;
  }

 private:
  std::string folder_;
  int next_ = 0;
};

std::string Show(const QStringList& entries) {
  if (entries.size() > 12)
    return ("[" + entries.mid(0, 6).join(' ') + " … " + entries.mid(entries.size() - 4).join(' ') +
            "] (" + QString::number(entries.size()) + ")")
        .toStdString();
  return ("[" + entries.join(' ') + "]").toStdString();
}

// A disk whose flushes cost nothing: a rebuilt disk is read and written
// again only to see what its next writer makes of it.
class Unflushed : public plat::PosixFileSystem {
 public:
  Unflushed() { plat::SetFileSystem(this); }
  ~Unflushed() override { plat::SetFileSystem(nullptr); }
  int Fsync(int) override { return 0; }
  int SyncFolder(const std::string&) override { return 0; }
  int SyncFolderAt(int) override { return 0; }
};

// What went wrong with one rebuilt disk, or empty. `told` is the first of
// `states` the writer was told was made by then (-1: none): the disk holds
// it or a later one.
std::string Judge(const PowerCutFileSystem::Disk& disk, const std::vector<QStringList>& all,
                  int told, CutsFolder& cuts, bool judgeNext = true) {
  const std::vector<QStringList> states(all.begin() + std::max(told, 0), all.end());
  const bool last = told == static_cast<int>(all.size()) - 1;
  Unflushed unflushed;
  const std::string folder = cuts.Fresh();
  std::string wrong;
  if (!PowerCutFileSystem::Lay(disk, folder)) return "the disk could not be laid";
  const QString path = ListPath(folder);
  const Reading r = Read(path);
  const bool left = std::find(states.begin(), states.end(), r.entries) != states.end();
  // A new list may be gone, before its writer was told it was made.
  // (Its data file made, still empty, and no index yet, is none either.)
  const bool gone = disk.count("list") == 0 || (disk.count("list.idx") == 0 && disk.at("list").empty());
  if (gone) {
    if (told >= 1) wrong = "the list is gone";
  } else if (r.whole && !left)
    wrong = "reads whole as " + Show(r.entries);
  else if (!r.whole && (last || !r.unfinished))
    wrong = "reads " + Show(r.entries) + ": " + r.why.toStdString();
  bool finished = false;
  {
    StringFile next(path, false, false, true);
    next.Add("n");
    finished = next.Finish();
  }
  const Reading after = Read(path);
  bool meant = false;
  for (const QStringList& s : states) meant = meant || after.entries == s + QStringList{"n"};
  if (!finished || !after.whole || (!meant && (judgeNext || r.whole)))
    wrong += (wrong.empty() ? "" : "; ") + std::string("the next writer's list ") +
             (finished ? "" : "(Finish false) ") + (after.whole ? "" : "(not whole) ") +
             Show(after.entries);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return wrong;
}

struct Outcome {
  size_t disks = 0;
  size_t faulty = 0;
  std::string first;  // the first few faults
  int flushes = 0;
  bool finished = false;
};

// Runs the change once, recorded, and judges every disk a cut could leave.
Outcome CutEverywhere(const Change& c, PowerCutFileSystem::Model model) {
  CutsFolder cuts;
  const std::string folder = nvtest::MakeTempDir("list");
  const QString path = ListPath(folder);
  Outcome out;
  if (!c.absent && !WriteList(path, c.before)) {
    out.first = "the list before could not be written";
    out.faulty = 1;
    return out;
  }
  PowerCutFileSystem files(folder);
  out.finished = c.work(path, files);
  files.Stop();
  out.flushes = files.Flushes();
  int shown = 0;
  for (size_t step = 0; step <= files.Steps(); ++step) {
    const int told = step == files.Steps() && out.finished ? static_cast<int>(c.states.size()) - 1
                                                           : files.ToldAt(step);
    for (const PowerCutFileSystem::Disk& disk : files.DisksAt(step, model)) {
      ++out.disks;
      const bool judgeNext = !(c.zeroRecords && (model == PowerCutFileSystem::Model::R ||
                                                 model == PowerCutFileSystem::Model::NamesR));
      const std::string wrong = Judge(disk, c.states, told, cuts, judgeNext);
      if (wrong.empty()) continue;
      ++out.faulty;
      if (shown++ < 3)
        out.first += "\n  cut after " + std::to_string(step) + " steps" +
                     (step > 0 ? " (last: " + files.Describe(step - 1) + ")" : std::string()) +
                     ": " + wrong;
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return out;
}

// Entries of lengths of their own: a record read over other bytes than its
// own reads as none of them.
const QStringList kSix = {"a", "bb", "ccc", "dddd", "eeeee", "ffffff"};

const QStringList kExchanged = {"a", "eeeee", "ccc", "dddd", "bb", "ffffff"};
const QStringList kRemoved = {"a", "ffffff", "ccc", "dddd", "eeeee"};
const QStringList kFour = {"a", "bb", "ccc", "dddd"};

// `n` entries named by their number ("e0007"), in order or backwards.
QStringList Numbered(int n, bool backwards) {
  QStringList out;
  for (int i = 0; i < n; ++i) out << QString("e%1").arg(backwards ? n - 1 - i : i, 4, 10, QChar('0'));
  return out;
}

// Every disk a cut anywhere in the change leaves, under each model, and the
// flushes the change costs.
using Model = PowerCutFileSystem::Model;
const std::vector<Model> kAllModels = {Model::S,
                                       Model::R,
                                       Model::SectorFirst,
                                       Model::SectorLast,
                                       Model::PageFirst,
                                       Model::PageLast,
                                       Model::NamesS,
                                       Model::NamesR,
                                       Model::SectorFirstNames,
                                       Model::SectorLastNames,
                                       Model::PageFirstNames,
                                       Model::PageLastNames};
void ExpectEveryDiskRight(const Change& c, const std::vector<Model>& models = kAllModels) {
  for (const Model model : models) {
    SCOPED_TRACE(std::string(c.name) + ", " + PowerCutFileSystem::ModelName(model));
    const Outcome out = CutEverywhere(c, model);
    EXPECT_TRUE(out.finished);
    // A torn write needs one that straddles a sector or a page.
    if (model == Model::S || model == Model::R) {
      EXPECT_GT(out.disks, 0u);
    }
    EXPECT_EQ(out.faulty, 0u) << out.faulty << " of " << out.disks << " disks:" << out.first;
    if (c.flushes >= 0) {
      EXPECT_EQ(out.flushes, c.flushes);
    }
  }
}

}  // namespace

// A change of several records flushes its journal before the index's writes
// it guards, and the journal stays whole until the index is flushed: no disk
// holds part of the change without it (a disk that kept one of an
// exchange's two records read "a bb ccc dddd bb ffffff" whole). A compaction
// lets the journal go once committed, before the new index takes the
// index's name; a list emptied is cut on the disk before new entries. The
// flushes: an add, its data and index at Finish; a change of several
// records two more, its journal's and, the journal being made by that open,
// its folder's (a second change's journal holds the first's too: one more
// again); a list emptied two more, each file's cut. A new list in an empty
// folder flushes its mark, its data and its index, and its folder at the
// close: no earlier journal stands beside an index that open made, and
// nothing flushes the folder before the index (50 such lists: 200 flushes).
TEST(StringFilePowerCut, EveryDiskACutLeavesReadsAsAListAWriterLeft) {
  const QStringList backwards = {"ffffff", "eeeee", "dddd", "ccc", "bb", "a"};
  const Change kChanges[] = {
      {"an add",
       kFour.mid(0, 3),
       Writer([](StringFile& f) { f.Add("dddd"); }),
       {kFour.mid(0, 3), kFour},
       2},
      {"a removal", kSix, Writer([](StringFile& f) { f.Remove(1); }), {kSix, kRemoved}, 4},
      {"an exchange", kSix, Writer([](StringFile& f) { f.Exchange(1, 4); }), {kSix, kExchanged}, 4},
      {"a sort", backwards, Writer([](StringFile& f) { f.Sort(true); }), {backwards, kSix}, 4},
      {"two removals",
       kSix,
       Writer([](StringFile& f) {
         f.Remove(1);
         f.Remove(0);
       }),
       {kSix, kRemoved, {"eeeee", "ffffff", "ccc", "dddd"}},
       5},
      {"a removal, then a compaction",
       kSix,
       Writer([](StringFile& f) {
         f.Remove(1);
         f.Compact();
       }),
       {kSix, kRemoved},
       8},
      {"an exchange, then a compaction",
       kSix,
       Writer([](StringFile& f) {
         f.Exchange(1, 4);
         f.Compact();
       }),
       {kSix, kExchanged},
       8},
      {"an exchange, then an add",
       kSix,
       Writer([](StringFile& f) {
         f.Exchange(1, 4);
         f.Add("g");
       }),
       {kSix, kExchanged, kExchanged + QStringList{"g"}}},
      {"an exchange, then the last entry removed",
       kSix,
       Writer([](StringFile& f) {
         f.Exchange(1, 4);
         f.Remove(5);
       }),
       {kSix, kExchanged, kExchanged.mid(0, 5)}},
      {"an exchange, then an entry added flushed",
       kSix,
       [](const QString& path, PowerCutFileSystem& files) {
         StringFile list(path, false, false, true);
         list.Exchange(1, 4);
         list.AddFlushed("g");
         if (list.Count() == 7) files.Told(2);
         return list.Finish();
       },
       {kSix, kExchanged, kExchanged + QStringList{"g"}}},
      {"a clear, then an add",
       kSix,
       Writer([](StringFile& f) {
         f.Clear();
         f.Add("xyz");
       }),
       {kSix, {}, {"xyz"}},
       // Each cut and the mark on the disk before the next step, then the
       // folder at the close: the mark brought back with its journal would
       // leave the list unfinished.
       5},
      {"a new list in an empty folder",
       {},
       [](const QString& path, PowerCutFileSystem&) {
         return WriteList(path, {"x", "yy"});
       },
       {{}, {"x"}, {"x", "yy"}},
       4,
       true,
       // A later record kept where an earlier one was lost reads as an empty entry.
       true},
  };
  for (const Change& c : kChanges) ExpectEveryDiskRight(c);
  const std::string folder = nvtest::MakeTempDir("new-lists");
  PowerCutFileSystem files(folder);
  for (int i = 0; i < 50; ++i)
    EXPECT_TRUE(
        WriteList(QString::fromStdString(folder + "/list" + std::to_string(i)), {"x", "yy"}));
  files.Stop();
  EXPECT_EQ(files.Flushes(), 200);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

// A writer killed in a change leaves its journal; the next writer replays
// it, flushing it first where the killed one had not, before the index's
// writes it guards.
TEST(StringFilePowerCut, AKilledWritersJournalReplayedLeavesAListAWriterLeft) {
  const QStringList added = kExchanged + QStringList{"w"};
  ExpectEveryDiskRight(
      {"killed after its journal's write", kSix, KilledInAnExchange(1), {kSix, kExchanged, added}});
  ExpectEveryDiskRight({"killed after its journal and an index write",
                        kSix,
                        KilledInAnExchange(2),
                        {kSix, kExchanged, added}});
  // The replayed journal's removal is on the disk before the next writer's
  // Finish answers: brought back, it would be written again over the entry
  // added over the removed one's place, the index's size unchanged.
  ExpectEveryDiskRight({"killed after its removal's journal, then an add over the removed place",
                        kSix,
                        KilledIn(false, 1),
                        {kSix, kRemoved, kRemoved + QStringList{"w"}}});
  // Nor the mark of a list a killed writer was writing anew, once the next
  // writer made the list whole by its records.
  ExpectEveryDiskRight({"killed writing the list anew, then an add",
                        kSix,
                        [](const QString& path, PowerCutFileSystem& files) {
                          files.DieAfterWrite(5);
                          WriteList(path, {"n1", "n2", "n3"});
                          files.Revive();
                          StringFile next(path, false, false, true);
                          next.Add("w");
                          return next.Finish();
                        },
                        {kSix, {}, {"n1"}, {"n1", "n2"}, {"n1", "n2", "w"}},
                        -1,
                        false,
                        true});
}

namespace {

// Every disk a cut anywhere in the change leaves, under the models given,
// where its writer's Finish answers `finishes`.
void ExpectEveryDiskRightUnder(const Change& c, bool finishes, const std::vector<Model>& models) {
  for (const Model model : models) {
    SCOPED_TRACE(std::string(c.name) + ", " + PowerCutFileSystem::ModelName(model));
    const Outcome out = CutEverywhere(c, model);
    EXPECT_EQ(out.finished, finishes);
    if (model == Model::S || model == Model::R) {
      EXPECT_GT(out.disks, 0u);
    }
    EXPECT_EQ(out.faulty, 0u) << out.faulty << " of " << out.disks << " disks:" << out.first;
  }
}


}  // namespace

// The journal of a change stays whole on the disk until the index holds the
// change there, whatever comes next: a change of the same open past what
// one journal holds again (4 KiB of records: a sort of 700 entries), a mark
// (a clear), a change with no room for its journal (whose index writes then
// fail, or go without it), and a close whose flush of the index fails.
TEST(StringFilePowerCut, AJournalStaysUntilTheIndexHoldsItsChangeOnTheDisk) {
  const QStringList backwards = Numbered(700, true);
  const QStringList sorted = Numbered(700, false);
  QStringList exchanged = sorted;
  exchanged.swapItemsAt(0, 1);
  const QStringList kBoth = {"a", "eeeee", "ccc", "dddd", "ffffff", "bb"};
  // An exchange, then one of other entries (one it shares) with no room for
  // its journal; its index writes fail (`failing`) or go.
  auto noRoom = [](bool failing) {
    return [failing](const QString& path, PowerCutFileSystem& files) {
      StringFile list(path, false, false, true);
      list.Exchange(1, 4);
      files.DiskFullAt(files.Writes() + 1);
      if (failing) files.FailWritesOf(".idx");
      list.Exchange(4, 5);
      files.FailWritesOf("");
      return list.Finish();
    };
  };
  ExpectEveryDiskRightUnder({"700 entries sorted, then an exchange",
                             backwards,
                             Writer([](StringFile& f) {
                               f.Sort(true);
                               f.Exchange(0, 1);
                             }),
                             {backwards, sorted, exchanged}},
                            true, kAllModels);
  ExpectEveryDiskRightUnder({"an exchange, then a clear",
                             kSix,
                             Writer([](StringFile& f) {
                               f.Exchange(1, 4);
                               f.Clear();
                             }),
                             {kSix, kExchanged, {}}},
                            true, kAllModels);
  ExpectEveryDiskRightUnder({"an exchange, then one with no room for its journal whose index writes fail",
                             kSix, noRoom(true), {kSix, kExchanged}},
                            false, kAllModels);
  // Without a journal a cut can find part of the second exchange whatever
  // the writer does (model R); none finds the first one's journal over it.
  ExpectEveryDiskRightUnder({"an exchange, then one with no room for its journal",
                             kSix, noRoom(false), {kSix, kExchanged, kBoth}},
                            true, {Model::S});
  ExpectEveryDiskRightUnder({"an exchange, then a close whose index flush fails",
                             kSix,
                             [](const QString& path, PowerCutFileSystem& files) {
                               StringFile list(path, false, false, true);
                               list.Exchange(1, 4);
                               files.FailFsyncOf(".idx");
                               return list.Finish();
                             },
                             {kSix, kExchanged}},
                            false, kAllModels);
  // Past what one journal file takes of a chain (64 KiB): a hundred
  // exchanges in one open, whose chain starts again at the front of the file
  // once the index holds the changes so far.
  std::vector<QStringList> exchanges = {kSix};
  for (int i = 0; i < 100; ++i) {
    QStringList next = exchanges.back();
    next.swapItemsAt(i % 6, (i + 1) % 6);
    exchanges.push_back(next);
  }
  ExpectEveryDiskRightUnder({"a hundred exchanges in one open",
                             kSix,
                             [](const QString& path, PowerCutFileSystem&) {
                               StringFile list(path, false, false, true);
                               int64_t longest = 0;
                               for (int i = 0; i < 100; ++i) {
                                 list.Exchange(i % 6, (i + 1) % 6);
                                 struct stat st {};
                                 if (::stat(QFile::encodeName(path + ".idx.jnl").constData(), &st) == 0)
                                   longest = std::max<int64_t>(longest, st.st_size);
                               }
                               // The chain went past its bound and started again.
                               EXPECT_GT(longest, 65536);
                               return list.Finish();
                             },
                             exchanges},
                            true, {Model::S, Model::SectorLast});
}

// An entry added over a removed one's place writes its record and the count
// apart: a disk that keeps the count and loses the record, or keeps both
// and loses the entry's bytes, must not count the removed entry again, nor
// read it among the whole records of an unfinished list. The journal of the
// removal before it is cleared on the disk first (one flush more): its
// removal, which a power cut may take, would bring it back over the add.
TEST(StringFilePowerCut, AnAddOverARemovedEntrysPlaceLeavesAListAWriterLeft) {
  const Change kChanges[] = {
      {"an add over a removed entry's place",
       kFour,
       Writer([](StringFile& f) {
         f.Remove(1);
         f.Add("x");
       }),
       {kFour, {"a", "dddd", "ccc"}, {"a", "dddd", "ccc", "x"}},
       6},
      // Nor may the change's journal put a removed entry back over the one
      // added flushed.
      {"an exchange, the last two entries removed, then an entry added flushed",
       kSix,
       [](const QString& path, PowerCutFileSystem& files) {
         StringFile list(path, false, false, true);
         list.Exchange(1, 4);
         list.Remove(5);
         list.Remove(4);
         list.AddFlushed("x");
         if (list.Count() == 5) files.Told(4);
         return list.Finish();
       },
       {kSix, kExchanged, kExchanged.mid(0, 5), kExchanged.mid(0, 4),
        kExchanged.mid(0, 4) + QStringList{"x"}}},
  };
  for (const Change& c : kChanges) ExpectEveryDiskRight(c);
}

// A chain of journals in one open (two exchanges, then a third), its mark
// zeroed by a removal of the last entry, the list changed, then the first
// change made again byte for byte: the earlier chain's later links still
// follow in the journal file, and none of them is ever taken for the new
// one's (they held `ccc` in the place of `y`, removed since). A cut anywhere
// leaves a list a writer left. (A disk that keeps the second add's record
// and loses the first's, model R, reads the first as an empty entry, which
// nothing in the files tells from one: those models are left out here.)
TEST(StringFilePowerCut, AnEarlierChainOfJournalsNeverFollowsANewOne) {
  const QStringList s1 = {"bb", "a", "ccc", "dddd", "eeeee", "ffffff"};
  const QStringList s3 = {"a", "bb", "ffffff", "dddd", "eeeee", "ccc"};
  const QStringList s5 = s3.mid(0, 4);
  const QStringList s7 = s5 + QStringList{"x", "y"};
  const QStringList s8 = {"bb", "a", "ffffff", "dddd", "x", "y"};
  // The last add flushed, or not (the journal then holds its record too).
  for (const bool flushed : {false, true})
    ExpectEveryDiskRight({flushed ? "exchanges, removals, adds (the last flushed), then the first exchange again"
                                  : "exchanges, removals, adds, then the first exchange again",
                          kSix,
                          Writer([flushed](StringFile& f) {
                            f.Exchange(0, 1);
                            f.Exchange(0, 1);
                            f.Exchange(2, 5);
                            f.Remove(5);
                            f.Remove(4);
                            f.Add("x");
                            if (flushed)
                              f.AddFlushed("y");
                            else
                              f.Add("y");
                            f.Exchange(0, 1);
                          }),
                          {kSix, s1, kSix, s3, s3.mid(0, 5), s5, s5 + QStringList{"x"}, s7, s8}},
                         {Model::S, Model::SectorFirst, Model::SectorLast, Model::PageFirst, Model::PageLast,
                          Model::NamesS});
}

// Three chains of journals in one open, each made of the same changes, the
// third's first link byte for byte the second's but for the chain's value:
// the second's later links still follow in the journal file, and were the
// two values one, a cut after the third's journal would read them as its
// change (`ffffff`, removed since, back). Each chain's value follows the
// last one's, so none is shared.
TEST(StringFilePowerCut, AThirdChainInOneOpenNeverTakesTheSecondsLinks) {
  struct Step {
    std::function<void(StringFile&)> make;
    std::function<void(QStringList&)> mirror;
  };
  auto exchange = [](int a, int b) {
    return Step{[a, b](StringFile& f) { f.Exchange(a, b); }, [a, b](QStringList& l) { l.swapItemsAt(a, b); }};
  };
  auto remove = [](int i) {
    return Step{[i](StringFile& f) { f.Remove(i); },
                [i](QStringList& l) {
                  l[i] = l.last();
                  l.removeLast();
                }};
  };
  auto add = [](const QString& text, bool flushed) {
    return Step{[text, flushed](StringFile& f) { flushed ? f.AddFlushed(text) : f.Add(text); },
                [text](QStringList& l) { l << text; }};
  };
  std::vector<Step> steps;
  for (const char* round : {"1", "2"})
    for (const Step& s : {exchange(0, 1), exchange(0, 1), exchange(2, 5), remove(5), remove(4),
                          add(QString("x") + round, false), add(QString("y") + round, true)})
      steps.push_back(s);
  steps.push_back(exchange(0, 1));
  std::vector<QStringList> states = {kSix};
  for (const Step& s : steps) {
    states.push_back(states.back());
    s.mirror(states.back());
  }
  ExpectEveryDiskRight({"three chains of the same changes in one open",
                        kSix,
                        Writer([steps](StringFile& f) {
                          for (const Step& s : steps) s.make(f);
                        }),
                        states},
                       {Model::S, Model::SectorFirst, Model::SectorLast, Model::PageFirst, Model::PageLast,
                        Model::NamesS});
}

// A change's journal never moves a record whose entry's bytes may not be on
// the disk, nor counts on an added record the disk may not hold: an entry
// added over a removed one's place, then moved into a removal's place (`x`),
// or left where it is by an exchange of others. A cut that kept the journal
// and lost the entry's bytes read the list by its whole records, `ccc`
// (removed) at the end, and its next writer kept it; one that lost the add's
// record had the exchange count the removed `bb` again.
TEST(StringFilePowerCut, AJournalNeverMovesARecordWhoseBytesMayNotBeOnTheDisk) {
  QStringList twelve;
  for (int i = 0; i < 12; ++i) twelve << QString(i + 1, QChar('a' + i));
  QStringList removed = twelve;
  removed[1] = removed.last();
  removed.removeLast();
  const QStringList added = removed + QStringList{"x"};
  QStringList moved = added;
  moved[2] = moved.last();
  moved.removeLast();
  QStringList exchanged = added;
  exchanged.swapItemsAt(0, 1);
  const Change kChanges[] = {
      {"a removal, an add over its place, a removal that moves the add",
       twelve,
       Writer([](StringFile& f) {
         f.Remove(1);
         f.Add("x");
         f.Remove(2);
       }),
       {twelve, removed, added, moved}},
      {"a removal, an add over its place, an exchange of others",
       twelve,
       Writer([](StringFile& f) {
         f.Remove(1);
         f.Add("x");
         f.Exchange(0, 1);
       }),
       {twelve, removed, added, exchanged}},
  };
  for (const Change& c : kChanges) ExpectEveryDiskRight(c);
}

namespace {


// Two writers one after the other: the first exchanges and is told its list
// was made, the second removes an entry.
bool ExchangeClosedThenRemoval(const QString& path, PowerCutFileSystem& files) {
  {
    StringFile first(path, false, false, true);
    first.Exchange(1, 4);
    if (!first.Finish()) return false;
  }
  files.Told(1);
  StringFile second(path, false, false, true);
  second.Remove(1);
  return second.Finish();
}

// An add over the place of the last entry, removed in the same open: its
// record and the count go in one 10-byte write at (n - 1) * 6.
Change AddOverRemoved(const char* name, int n) {
  const QStringList before = Numbered(n, false);
  return {name,
          before,
          Writer([n](StringFile& f) {
            f.Remove(static_cast<uint32_t>(n - 1));
            f.Add("x");
          }),
          {before, before.mid(0, n - 1), before.mid(0, n - 1) + QStringList{"x"}}};
}

// An add at the end of n entries: its record and the count go in one 10-byte
// write over the count, at n * 6.
Change AddAtEnd(const char* name, int n) {
  const QStringList before = Numbered(n, false);
  return {name, before, Writer([](StringFile& f) { f.Add("x"); }), {before, before + QStringList{"x"}}};
}

// An add at the end of n entries, every other one empty, so that the new
// record's offset (n / 2) is a count the list's records could hold: its
// first bytes kept over the old count's read as a count of fewer entries.
Change ShortAddAtEnd(const char* name, int n) {
  QStringList before;
  for (int i = 0; i < n; ++i) before << (i % 2 ? "y" : "");
  return {name, before, Writer([](StringFile& f) { f.Add("x"); }), {before, before + QStringList{"x"}}};
}

// Two writers one after the other: the first removes the last entry and
// exchanges two, and is told its list was made; the second adds an entry
// over the removed one's place, which keeps the index's size. The first's
// journal, removed at its close, must not come back over the add.
bool ExchangeClosedThenAddOverRemoved(const QString& path, PowerCutFileSystem& files) {
  {
    StringFile first(path, false, false, true);
    first.Remove(5);
    first.Exchange(1, 4);
    if (!first.Finish()) return false;
  }
  files.Told(2);
  StringFile second(path, false, false, true);
  second.Add("z");
  return second.Finish();
}

}  // namespace

// Under every model (a write not flushed lost or kept, one torn at a sector
// or a page with its first or its last part kept, names made or removed
// since the folder's last flush lost) a cut after any write leaves a list
// that reads whole only as a writer left it, or unfinished, and never a list
// gone or unfinished once its writer's Finish answered true.
TEST(StringFilePowerCut, EveryModelsDisksReadAsAListAWriterLeft) {
  const QStringList sorted = Numbered(300, false);
  QStringList exchanged = sorted;
  exchanged.swapItemsAt(0, 1);
  QStringList removed = exchanged;
  removed[5] = removed.last();
  removed.removeLast();
  const QStringList r1 = {"a", "ffffff", "ccc", "dddd", "eeeee"};
  const QStringList r2 = {"ccc", "ffffff", "a", "dddd", "eeeee"};
  const QStringList r3 = {"ccc", "ffffff", "a", "eeeee"};
  const QStringList r4 = {"eeeee", "ffffff", "a"};
  const Change kChanges[] = {
      {"a list written anew",
       {"a", "b", "c"},
       [](const QString& path, PowerCutFileSystem&) {
         return WriteList(path, {"n1", "n2"});
       },
       {{"a", "b", "c"}, {}, {"n1"}, {"n1", "n2"}},
       -1,
       false,
       true},
      {"a new list in an empty folder",
       {},
       [](const QString& path, PowerCutFileSystem&) {
         return WriteList(path, {"x", "yy"});
       },
       {{}, {"x"}, {"x", "yy"}},
       -1,
       true,
       true},
      {"300 entries sorted, then an exchange and a removal",
       Numbered(300, true),
       Writer([](StringFile& f) {
         f.Sort(true);
         f.Exchange(0, 1);
         f.Remove(5);
       }),
       {Numbered(300, true), sorted, exchanged, removed}},
      AddOverRemoved("an add over a removed place at 86 entries", 86),
      AddOverRemoved("an add over a removed place at 683 entries", 683),
      AddAtEnd("an add at the end at 85 entries", 85),
      AddAtEnd("an add at the end at 682 entries", 682),
      {"an exchange closed, then a second writer's removal",
       kSix,
       ExchangeClosedThenRemoval,
       {kSix, kExchanged, {"a", "ffffff", "ccc", "dddd", "bb"}}},
      {"a removal, an exchange and two removals",
       kSix,
       Writer([](StringFile& f) {
         f.Remove(1);
         f.Exchange(0, 2);
         f.Remove(3);
         f.Remove(0);
       }),
       {kSix, r1, r2, r3, r4}},
      {"an exchange closed, then a second writer's removal of the last entry",
       kSix,
       [](const QString& path, PowerCutFileSystem& files) {
         {
           StringFile first(path, false, false, true);
           first.Exchange(1, 4);
           if (!first.Finish()) return false;
         }
         files.Told(1);
         StringFile second(path, false, false, true);
         second.Remove(5);
         return second.Finish();
       },
       {kSix, kExchanged, kExchanged.mid(0, 5)}},
      // The first add cuts the two removed records beyond the count, then
      // the second brings the index back to the size the exchange's journal
      // was written for.
      {"the last two entries removed, an exchange closed, then two adds",
       kSix,
       [](const QString& path, PowerCutFileSystem& files) {
         {
           StringFile first(path, false, false, true);
           first.Remove(5);
           first.Remove(4);
           if (!first.Finish()) return false;
         }
         files.Told(2);
         {
           StringFile second(path, false, false, true);
           second.Exchange(0, 1);
           if (!second.Finish()) return false;
         }
         files.Told(3);
         // The first added flushed: the second's bytes never go ahead of
         // its own on the disk.
         StringFile third(path, false, false, true);
         third.AddFlushed("x");
         if (third.Count() == 5) files.Told(4);
         third.Add("y");
         return third.Finish();
       },
       {kSix,
        kSix.mid(0, 5),
        kFour,
        {"bb", "a", "ccc", "dddd"},
        {"bb", "a", "ccc", "dddd", "x"},
        {"bb", "a", "ccc", "dddd", "x", "y"}}},
      {"an exchange closed, then a second writer's add over a removed place",
       kSix,
       ExchangeClosedThenAddOverRemoved,
       {kSix, kSix.mid(0, 5), {"a", "eeeee", "ccc", "dddd", "bb"}, {"a", "eeeee", "ccc", "dddd", "bb", "z"}}},
      // Opened without create on a name where no list stands: made at its
      // open, its mark that the index has no count reaches the disk before
      // any record.
      {"a new list opened without create",
       {},
       [](const QString& path, PowerCutFileSystem&) {
         StringFile list(path, false, false, true);
         list.Add("x");
         list.Add("yy");
         return list.Finish();
       },
       {{}, {"x"}, {"x", "yy"}},
       -1,
       true,
       true},
      // The count alone straddles a sector (84 entries: the record at 504,
      // the count at 510) or a sector and a page (1364: 8184 and 8190): the
      // record and the count go apart.
      AddAtEnd("an add at the end at 84 entries", 84),
      AddAtEnd("an add at the end at 1364 entries", 1364),
      AddOverRemoved("an add over a removed place at 85 entries", 85),
      AddOverRemoved("an add over a removed place at 1365 entries", 1365),
      // The record straddles a sector, under the mark that the index has no
      // count ("SFA1"): its first 2 or 4 bytes kept over the old count's are
      // no count of the list, whatever they read as.
      ShortAddAtEnd("a short add at the end at 85 entries", 85),
      ShortAddAtEnd("a short add at the end at 170 entries", 170),
      ShortAddAtEnd("a short add at the end at 341 entries", 341),
      ShortAddAtEnd("a short add at the end at 426 entries", 426),
      ShortAddAtEnd("a short add at the end at 597 entries", 597),
      ShortAddAtEnd("a short add at the end at 682 entries", 682),
  };
  for (const Change& c : kChanges) ExpectEveryDiskRight(c);
}

// A removed entry never comes back, nor a flushed one goes, where the
// index's writes of one writer reach the disk apart: an add over a removed
// entry's place then one at the end (the first reaches the disk before the
// mark that every record is counted: a disk that kept the mark and lost it
// read `a bb ccc dddd eeeee ffffff z2` whole, `ffffff` removed); a list
// emptied and given entries of the same lengths as an earlier writer's,
// whose journal, removed at its close, was written for an index of that
// size (the removal reaches the disk before the index does at that size).
// Where a disk keeps a later add's bytes or record and loses an earlier
// one's (models R), the earlier reads as NUL bytes or an empty entry, as for
// any two adds: the next writer is not judged there, nor the list emptied
// and given six entries under those models. An add at the end, then an
// exchange with it: a disk that lost the add's record and count and kept
// the exchange's writes holds a journal written for an index one record
// longer, which holds that record again, and is the change (it was passed
// over, and the list read `x bb ccc dddd eeeee ffffff` whole, or `a` twice).
TEST(StringFilePowerCut, AddsAfterARemovalAndAClearOverAnEarlierJournalLeaveAListAWriterLeft) {
  const QStringList upper = {"A", "BB", "CCC", "DDDD", "EEEEE", "FFFFFF"};
  std::vector<QStringList> cleared = {kSix, kExchanged, {}};
  for (int i = 1; i <= 6; ++i) cleared.push_back(upper.mid(0, i));
  const std::vector<Model> inOrder = {Model::S,        Model::SectorFirst,      Model::SectorLast,
                                      Model::PageFirst, Model::PageLast,        Model::NamesS,
                                      Model::SectorFirstNames, Model::SectorLastNames, Model::PageFirstNames,
                                      Model::PageLastNames};
  ExpectEveryDiskRight(
      {"a removal of the last entry closed, then an add over its place and one at the end",
       kSix,
       [](const QString& path, PowerCutFileSystem& files) {
         {
           StringFile first(path, false, false, true);
           first.Remove(5);
           if (!first.Finish()) return false;
         }
         files.Told(1);
         StringFile second(path, false, false, true);
         second.Add("z1");
         second.Add("z2");
         return second.Finish();
       },
       {kSix, kSix.mid(0, 5), kSix.mid(0, 5) + QStringList{"z1"}, kSix.mid(0, 5) + QStringList{"z1", "z2"}},
       -1,
       false,
       true});
  ExpectEveryDiskRight({"an exchange closed, then a clear and entries of the same lengths",
                        kSix,
                        [upper](const QString& path, PowerCutFileSystem& files) {
                          {
                            StringFile first(path, false, false, true);
                            first.Exchange(1, 4);
                            if (!first.Finish()) return false;
                          }
                          files.Told(1);
                          StringFile second(path, false, false, true);
                          second.Clear();
                          for (const QString& e : upper) second.Add(e);
                          return second.Finish();
                        },
                        cleared},
                       inOrder);
  // The same in one open: the exchange's journal, whole on the disk, has
  // its front zeroed there before the index grows back to its size.
  ExpectEveryDiskRight({"an exchange, then a clear and entries of the same lengths, in one open",
                        kSix, Writer([upper](StringFile& f) {
                          f.Exchange(1, 4);
                          f.Clear();
                          for (const QString& e : upper) f.Add(e);
                        }),
                        cleared},
                       inOrder);
  // A removal closed, then the list written anew or emptied: the record
  // the removal left past the count never reads among the list's.
  for (const bool clear : {false, true})
    ExpectEveryDiskRight({clear ? "a removal closed, then a clear and an add" : "a removal closed, then the list written anew",
                          kFour,
                          [clear](const QString& path, PowerCutFileSystem& files) {
                            {
                              StringFile first(path, false, false, true);
                              first.Remove(1);
                              if (!first.Finish()) return false;
                            }
                            files.Told(1);
                            StringFile second(path, !clear, false, true);
                            if (clear) second.Clear();
                            second.Add("z");
                            return second.Finish();
                          },
                          {kFour, {"a", "dddd", "ccc"}, {}, {"z"}},
                          -1,
                          false,
                          // A record lost and the count after it kept reads as an empty entry.
                          !clear});
  ExpectEveryDiskRight({"an add at the end, then an exchange with it",
                        kSix,
                        Writer([](StringFile& f) {
                          f.Add("x");
                          f.Exchange(0, 6);
                        }),
                        {kSix, kSix + QStringList{"x"}, QStringList{"x"} + kSix.mid(1) + QStringList{"a"}}});
}

// An entry whose bytes read as NUL in a list its writer closed (a disk that
// lost them and kept what came after): its next writer, which does not read
// the data to look for it, keeps it as its bytes up to the first NUL, and
// every reader takes it so. On every disk a cut leaves in that writer's add,
// the writer after it and the readers then agree: the list reads whole
// exactly where that writer's Finish said it stands whole.
TEST(StringFilePowerCut, TheNextWriterAndItsReadersAgreeOnAnEntryWhoseBytesReadAsNul) {
  const std::string folder = nvtest::MakeTempDir("list");
  const QString path = ListPath(folder);
  ASSERT_TRUE(WriteList(path, kSix));
  {
    // "ccc" lies after "a" and "bb".
    std::fstream data(folder + "/list", std::ios::binary | std::ios::in | std::ios::out);
    data.seekp(3);
    data.write("\0\0\0", 3);
    ASSERT_TRUE(data.good());
  }
  PowerCutFileSystem files(folder);
  {
    StringFile list(path, false, false, true);
    list.Add("n");
    EXPECT_TRUE(list.Finish());
  }
  files.Stop();
  CutsFolder cuts;
  for (const Model model : kAllModels) {
    SCOPED_TRACE(PowerCutFileSystem::ModelName(model));
    size_t disks = 0, disagree = 0;
    std::string first;
    for (size_t step = 0; step <= files.Steps(); ++step)
      for (const PowerCutFileSystem::Disk& disk : files.DisksAt(step, model)) {
        ++disks;
        Unflushed unflushed;
        const std::string laid = cuts.Fresh();
        ASSERT_TRUE(PowerCutFileSystem::Lay(disk, laid));
        const QString at = ListPath(laid);
        bool finished = false;
        {
          StringFile next(at, false, false, true);
          next.Add("m");
          finished = next.Finish();
        }
        const Reading after = Read(at);
        if (finished != after.whole && disagree++ < 3)
          first += "\n  cut after " + std::to_string(step) + " steps: Finish " + (finished ? "true" : "false") +
                   ", read " + Show(after.entries) + (after.whole ? " whole" : ": " + after.why.toStdString());
      }
    // A torn write needs one that straddles a sector or a page.
    if (model == Model::S || model == Model::R) {
      EXPECT_GT(disks, 0u);
    }
    EXPECT_EQ(disagree, 0u) << disagree << " of " << disks << " disks:" << first;
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}
