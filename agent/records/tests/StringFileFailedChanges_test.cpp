// A change of a list (an add, an exchange, a removal, a sort, a clear) whose
// calls fail at each step, before its journal or after it, one fault or two
// in a row (a change left to its journal when its index write failed, then
// another change under a fault of its own): a change that was not made never
// stands under a Finish that answered true; the list reads as its writer's
// changes left it, whole or unfinished, never with an entry twice and
// another lost; and the next writer carries on from what was read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "agent/records/StringFile.h"
#include "agent/records/tests/ListFileBytes.h"
#include "test/support/FailedCallAt.h"
#include "test/support/FaultyFileSystem.h"
#include "test/support/TestSupport.h"

using listbytes::Read;
using listbytes::RemoveList;
using listbytes::WriteList;
using listbytes::ReadAll;
using listbytes::Reading;

namespace {

// A change, as its writer makes it and as it leaves the entries.
struct Op {
  enum Kind { kAdd, kAddFlushed, kExchange, kRemove, kRemoveLast, kSort, kClear } kind;
  uint32_t a = 0;
  uint32_t b = 0;
  QString text = {};
  std::string Name() const {
    switch (kind) {
      case kAdd: return "add " + text.toStdString();
      case kAddFlushed: return "add flushed " + text.toStdString();
      case kExchange: return "exchange " + std::to_string(a) + " " + std::to_string(b);
      case kRemove: return "remove " + std::to_string(a);
      case kRemoveLast: return "remove the last";
      case kSort: return "sort";
      case kClear: return "clear";
    }
    return "";
  }
};
Op Add(const QString& text) { return {Op::kAdd, 0, 0, text}; }
Op AddFlushed(const QString& text) { return {Op::kAddFlushed, 0, 0, text}; }
Op Exchange(uint32_t a, uint32_t b) { return {Op::kExchange, a, b}; }
Op Remove(uint32_t i) { return {Op::kRemove, i}; }
const Op kRemoveLast = {Op::kRemoveLast};
const Op kSort = {Op::kSort};
const Op kClear = {Op::kClear};

void Make(StringFile& list, const Op& op) {
  switch (op.kind) {
    case Op::kAdd: list.Add(op.text); break;
    case Op::kAddFlushed: list.AddFlushed(op.text); break;
    case Op::kExchange: list.Exchange(op.a, op.b); break;
    case Op::kRemove: list.Remove(op.a); break;
    case Op::kRemoveLast:
      if (list.Count() > 0) list.Remove(list.Count() - 1);
      break;
    case Op::kSort: list.Sort(true); break;
    case Op::kClear: list.Clear(); break;
  }
}

// The entries a change leaves: a removal moves the last entry into the
// removed one's place.
QStringList Made(QStringList entries, const Op& op) {
  const auto n = static_cast<uint32_t>(entries.size());
  switch (op.kind) {
    case Op::kAdd:
    case Op::kAddFlushed: entries << op.text; break;
    case Op::kExchange:
      if (op.a < n && op.b < n) entries.swapItemsAt(op.a, op.b);
      break;
    case Op::kRemove:
      if (op.a < n) {
        entries[op.a] = entries.last();
        entries.removeLast();
      }
      break;
    case Op::kRemoveLast:
      if (n > 0) entries.removeLast();
      break;
    case Op::kSort:
      std::stable_sort(entries.begin(), entries.end(),
                       [](const QString& x, const QString& y) { return x.toUtf8() < y.toUtf8(); });
      break;
    case Op::kClear: entries.clear(); break;
  }
  return entries;
}

// The fault a change is made under, at its Nth point: the Nth call of any
// kind fails (EIO); the Nth write fails for a full disk; that write, and
// every truncation; the Nth look at a file or a name; no room for the
// journal (the change's first write), then the Nth write after it fails
// (EIO); the writer is killed just before its Nth file operation (the
// last faulted change alone).
enum class Fault { kCall, kDiskFull, kDiskFullNoCut, kLook, kNoRoomThenWrite, kKill };

const char* Named(Fault f) {
  switch (f) {
    case Fault::kCall: return "call";
    case Fault::kDiskFull: return "full disk at write";
    case Fault::kDiskFullNoCut: return "full disk, no truncation, at write";
    case Fault::kLook: return "look";
    case Fault::kNoRoomThenWrite: return "no room for the journal, then write";
    case Fault::kKill: return "kill at operation";
  }
  return "";
}

// No room for the first write (a change's journal), and the Nth write after
// it fails with EIO.
class NoRoomThenWrite : public nvtest::FaultyFileSystem {
 public:
  explicit NoRoomThenWrite(int nth) : nth_(nth) {}
  ssize_t WriteAt(int fd, const void* data, size_t size, off_t offset) override {
    const int n = writes_++;
    if (n == 0 || n == nth_) {
      errno = n == 0 ? ENOSPC : EIO;
      return -1;
    }
    return FaultyFileSystem::WriteAt(fd, data, size, offset);
  }
  bool Reached() const { return writes_ > nth_; }

 private:
  int nth_;
  int writes_ = 0;
};

// Does the work with the fault at its Nth point: whether that point was
// reached.
bool Under(Fault fault, int nth, const std::function<void()>& work) {
  if (fault == Fault::kCall) {
    nvtest::FailedCallAt calls(nth);
    work();
    return calls.Failed();
  }
  if (fault == Fault::kNoRoomThenWrite) {
    NoRoomThenWrite files(nth);
    work();
    return files.Reached();
  }
  nvtest::FaultyFileSystem files;
  if (fault == Fault::kLook) {
    files.FailLookAt(nth);
  } else {
    files.DiskFullAt(nth);
    files.FailTruncate(fault == Fault::kDiskFullNoCut);
  }
  work();
  return fault == Fault::kLook ? files.Looks() >= nth : files.Writes() >= nth;
}

std::string Show(const QStringList& entries) {
  const QStringList shown = entries.size() > 12 ? entries.mid(0, 12) + QStringList{"..."} : entries;
  return "[" + shown.join(' ').toStdString() + "]";
}

// A list on the disk, the changes its writer makes first (no fault), then
// one or two changes, each under a fault of its own, then its Finish.
struct Chain {
  const char* name;
  QStringList list;
  std::vector<Op> before;
  std::vector<Op> faulted;
  // The last change's fault stays over the writer's Finish.
  bool throughFinish = false;
};

// The lists the writer may leave when some of the faulted changes were not
// made: each subset of them, made in order over what came before.
std::vector<QStringList> Leavable(const Chain& c) {
  QStringList base = c.list;
  for (const Op& op : c.before) base = Made(base, op);
  std::vector<QStringList> out;
  for (size_t mask = 0; mask < (size_t(1) << c.faulted.size()); ++mask) {
    QStringList s = base;
    for (size_t k = 0; k < c.faulted.size(); ++k)
      if (mask >> k & 1) s = Made(s, c.faulted[k]);
    out.push_back(s);
  }
  return out;
}

// One run: the chain with its faulted changes at the points `at` (one per
// faulted change; a point past the change's end leaves it whole). Answers,
// for each faulted change, whether its fault was reached; checks what the
// writer's Finish said against what every reader then reads, and the next
// writer.
std::vector<bool> Run(const QString& path, const Chain& c, const std::vector<Fault>& faults,
                      const std::vector<int>& at) {
  RemoveList(path);
  EXPECT_TRUE(WriteList(path, c.list));
  std::vector<bool> reached;
  bool finished = false;
  if (faults.back() == Fault::kKill) {
    // The writer in a process of its own, killed there: what its files then
    // hold is what the next opener finds.
    const int ended = listbytes::InAChild([&] {
      StringFile list(path, false, false, true);
      for (const Op& op : c.before) Make(list, op);
      nvtest::FaultyFileSystem files;
      files.KillAt(at.back());
      for (const Op& op : c.faulted) Make(list, op);
      return list.Finish() ? 1 : 0;
    });
    finished = ended == 1;
    reached.push_back(ended == -1);
  } else {
    StringFile list(path, false, false, true);
    for (const Op& op : c.before) Make(list, op);
    bool ended = false;
    for (size_t k = 0; k < c.faulted.size(); ++k)
      reached.push_back(Under(faults[k], at[k], [&] {
        Make(list, c.faulted[k]);
        if (k + 1 == c.faulted.size() && c.throughFinish) {
          finished = list.Finish();
          ended = true;
        }
      }));
    if (!ended) finished = list.Finish();
  }
  const std::vector<QStringList> leavable = Leavable(c);
  const QStringList all = leavable.back();
  const Reading r = Read(path);
  if (finished) {
    // Told that every change was made: each one is there.
    EXPECT_TRUE(r.whole) << r.why.toStdString();
    EXPECT_EQ(Show(r.entries), Show(all)) << "Finish answered true";
  } else {
    EXPECT_TRUE(r.whole || r.unfinished) << r.why.toStdString();
    EXPECT_TRUE(std::find(leavable.begin(), leavable.end(), r.entries) != leavable.end())
        << "reads " << Show(r.entries) << (r.whole ? " whole" : " unfinished");
  }
  {
    StringFile next(path, false, false, true);
    EXPECT_TRUE(next.IsOpen());
    EXPECT_EQ(Show(ReadAll(next)), Show(r.entries));
    next.Add("m");
    EXPECT_TRUE(next.Finish());
  }
  const Reading after = Read(path);
  EXPECT_TRUE(after.whole) << after.why.toStdString();
  EXPECT_EQ(Show(after.entries), Show(r.entries + QStringList{"m"}));
  return reached;
}

// The runs are many, and what they say does not hang on the disk under
// them: their lists lie in memory where the machine has a memory file
// system, in a folder that goes with the test.
struct Folder {
  Folder() {
    char name[] = "/dev/shm/nvtest-failed-changes-XXXXXX";
    path = ::access("/dev/shm", W_OK) == 0 && ::mkdtemp(name) ? std::string(name)
                                                               : nvtest::MakeTempDir("failed-changes");
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  std::string path;
};

// Each chain with its faulted changes under the faults given for them, at
// each point in turn: with two, the second swept at each point of the first
// (and with the first whole, once its point lies past its end).
void Sweep(const std::vector<Chain>& chains, const std::vector<Fault>& first,
           const std::vector<Fault>& second = {}) {
  const Folder folder;
  const QString path = QString::fromStdString(folder.path + "/list");
  for (const Chain& c : chains) {
    std::vector<std::vector<Fault>> plans;
    for (const Fault f : first) {
      if (c.faulted.size() == 1) plans.push_back({f});
      for (const Fault g : c.faulted.size() == 2 ? second : std::vector<Fault>{}) plans.push_back({f, g});
    }
    for (const std::vector<Fault>& plan : plans) {
      std::string trace = c.name;
      for (const Op& op : c.faulted) trace += ", " + op.Name();
      for (const Fault f : plan) trace += std::string(", ") + Named(f);
      // The point of the last fault swept to the change's end, for each
      // point of the first (the last of which lies past its end).
      std::vector<int> at(plan.size(), 1);
      for (bool firstReached = true; firstReached && at[0] < 200; ++at[0]) {
        bool reached = true;
        for (int n = 1; reached && n < 200; ++n) {
          at.back() = n;
          std::string where = trace;
          for (const int point : at) where += " " + std::to_string(point);
          SCOPED_TRACE(where);
          const std::vector<bool> got = Run(path, c, plan, at);
          if (::testing::Test::HasFailure()) return;
          firstReached = got[0];
          reached = got.back();
        }
        if (plan.size() == 1) break;
      }
    }
  }
}

QStringList Entries(int n, bool backwards) {
  QStringList out;
  for (int i = 0; i < n; ++i) out << QString("f%1").arg(backwards ? n - 1 - i : i, 6, 10, QChar('0'));
  return out;
}

const QStringList kSix = {"a", "b", "c", "d", "e", "f"};

}  // namespace

// Past what one journal holds for the changes of one open (4 KiB of
// records: a sort of 700 entries), the next change first flushes the index;
// a flush or any other call that fails there, or at any later step of the
// change, never leaves a Finish that answers true over a list without it.
TEST(StringFileFailedChanges, AChangePastTheJournalsBoundThatFailsIsNeverFinished) {
  const QStringList list = Entries(700, true);
  Sweep({{"700 entries sorted, then an exchange", list, {kSort}, {Exchange(0, 1)}},
         {"700 entries sorted, then a removal", list, {kSort}, {Remove(3)}},
         {"700 entries sorted, then the last removed", list, {kSort}, {kRemoveLast}},
         {"700 entries, an exchange, then a sort", list, {Exchange(0, 699)}, {kSort}}},
        {Fault::kCall, Fault::kDiskFull, Fault::kDiskFullNoCut, Fault::kLook});
}

// Each kind of change after another in one open, under a fault at each of
// its calls, writes or looks (and of its writer's Finish); and where there is no room for its journal and
// then an index write fails, what it had written is put back before the list
// is left unfinished: never an entry twice and another lost.
TEST(StringFileFailedChanges, AChangeThatFailsAtAnyStepIsNeverFinished) {
  std::vector<Chain> chains;
  const std::vector<Op> kinds = {Add("x"), Exchange(0, 2), Remove(1), kRemoveLast, kSort, kClear};
  for (const Op& op : kinds) {
    chains.push_back({"alone", kSix, {}, {op}});
    chains.push_back({"after an exchange", kSix, {Exchange(1, 4)}, {op}});
  }
  chains.push_back({"after two removals", kSix, {Remove(1), Remove(0)}, {Exchange(0, 3)}});
  for (const Op& op : kinds) chains.push_back({"with its Finish, after an exchange", kSix, {Exchange(1, 4)}, {op}, true});
  Sweep(chains, {Fault::kCall, Fault::kDiskFull, Fault::kDiskFullNoCut, Fault::kLook, Fault::kNoRoomThenWrite});
}

// A chain of journals in one open, its mark zeroed by removals of the last
// entries, the list changed by adds (the last flushed, or one over the
// removed place flushed), then the chain's first change made again byte for
// byte, under a fault or a kill at each of its calls and its writer's
// Finish: an EIO at the index's first write, or a kill after the journal,
// leaves the change to its journal, which the earlier chain's later links,
// still in the file, never follow (the list read `a b f d x c`, under a
// Finish that answered true, and its next writer kept it).
TEST(StringFileFailedChanges, AChangeMadeAgainAfterItsChainWasClearedIsNeverAnEarlierOne) {
  const std::vector<Op> chain = {Exchange(0, 1), Exchange(0, 1), Exchange(2, 5), Remove(5)};
  std::vector<Op> twoAdds = chain, lastFlushed = chain, oneAdd = chain;
  for (const Op& op : {Remove(4), Add("x"), Add("y")}) twoAdds.push_back(op);
  for (const Op& op : {Remove(4), Add("x"), AddFlushed("y")}) lastFlushed.push_back(op);
  oneAdd.push_back(AddFlushed("x"));
  Sweep({{"a chain cleared, two adds, then its first change again", kSix, twoAdds, {Exchange(0, 1)}, true},
         {"a chain cleared, two adds, the last flushed, then its first change again", kSix, lastFlushed,
          {Exchange(0, 1)}, true},
         {"a chain cleared, an add flushed, then its first change again", kSix, oneAdd, {Exchange(0, 1)}, true}},
        {Fault::kCall, Fault::kDiskFull, Fault::kDiskFullNoCut, Fault::kLook, Fault::kNoRoomThenWrite,
         Fault::kKill});
}

// Entries added in an open, then changes of several records that move them,
// the last killed at each of its steps: a change's journal holds the
// records added since the index's last flush, and once it holds them they
// are none of the next journal's to write again after the changes that
// moved them (an add, an exchange with it, then another exchange read
// `x dddd ccc bb eeeee ffffff x`, the added entry twice and `a` lost).
TEST(StringFileFailedChanges, AddedRecordsAJournalHeldAreNeverWrittenAgainOverLaterChanges) {
  Sweep({{"an add, an exchange with it, then another", kSix, {Add("x"), Exchange(6, 0)}, {Exchange(1, 3)}},
         {"two adds, one flushed, an exchange with the first, then another", kSix,
          {Add("x"), AddFlushed("y"), Exchange(6, 0)}, {Exchange(1, 3)}},
         {"an add flushed, an add, a removal that moves it, then an exchange", kSix,
          {AddFlushed("x"), Add("y"), Remove(0)}, {Exchange(1, 6)}},
         {"an add, the last entry removed, an add over its place, then an exchange with it", kSix,
          {Add("x"), kRemoveLast, Add("y")}, {Exchange(6, 0)}},
         // Flushed, the added records are in the index: a journal that held
         // them again would name slots past the index's records, and be
         // none, while the exchange's first write reached the index.
         {"two adds, one flushed, both removed, an add, then an exchange with it", kSix,
          {Add("x"), AddFlushed("y"), kRemoveLast, kRemoveLast, Add("z")}, {Exchange(0, 6)}}},
        {Fault::kKill});
}

// Two faults in a row: a change whose index write failed is left to its
// journal (it counts as made, and goes into the index before any other
// change is written or read), or was not made at all; then each kind of
// change under a fault of its own. A full disk at the first removal's index
// write, then an EIO at the replay of its journal by the second removal,
// must not leave `a f c d e` under a Finish that answered true; nor may an
// exchange left to its journal, then the last entry removed, bring the
// removed entry back.
TEST(StringFileFailedChanges, TwoFaultsInARowNeverLeaveAChangeUnmadeUnderFinish) {
  std::vector<Chain> chains;
  const std::vector<Op> kinds = {Add("x"), Exchange(0, 2), Remove(1), kRemoveLast, kSort, kClear};
  for (const Op& first : {Exchange(1, 4), Remove(1)})
    for (const Op& op : kinds) chains.push_back({"two changes", kSix, {}, {first, op}});
  Sweep(chains, {Fault::kDiskFull, Fault::kCall}, {Fault::kCall, Fault::kDiskFull});
}

// A change left to its journal (the index took none of its writes), then a
// change that could not be made either while the index still refuses them
// (an entry lost, a count not written, an exchange): once the first change
// reaches the index at Finish, the count its journal wrote comes off again,
// so every reader reads the list unfinished, never whole without the
// change that was lost. The next writer makes it whole.
TEST(StringFileFailedChanges, AChangeLostBehindOneLeftToItsJournalLeavesTheListUnfinished) {
  const Folder folder;
  const QString path = QString::fromStdString(folder.path + "/list");
  const QStringList exchanged = Made(kSix, Exchange(1, 4));
  const struct {
    Op op;
    QStringList read;
  } kCases[] = {
      {Add("x"), exchanged},
      {kRemoveLast, Made(exchanged, kRemoveLast)},
      {Remove(1), exchanged},
      {Exchange(0, 2), exchanged},
      {kSort, exchanged},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.op.Name());
    RemoveList(path);
    ASSERT_TRUE(WriteList(path, kSix));
    bool finished = true;
    {
      StringFile list(path, false, false, true);
      {
        nvtest::FaultyFileSystem files;
        files.FailWritesOf(".idx");
        list.Exchange(1, 4);
        Make(list, c.op);
      }
      finished = list.Finish();
    }
    EXPECT_FALSE(finished);
    const Reading r = Read(path);
    EXPECT_FALSE(r.whole);
    EXPECT_TRUE(r.unfinished) << r.why.toStdString();
    EXPECT_EQ(Show(r.entries), Show(c.read));
    {
      StringFile next(path, false, false, true);
      EXPECT_EQ(Show(ReadAll(next)), Show(c.read));
      EXPECT_TRUE(next.Finish());
    }
    const Reading after = Read(path);
    EXPECT_TRUE(after.whole) << after.why.toStdString();
    EXPECT_EQ(Show(after.entries), Show(c.read));
  }
}
