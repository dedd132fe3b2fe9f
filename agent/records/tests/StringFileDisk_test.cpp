// A list against a disk that answers badly at the edges of its life: a look
// at a file's size that fails, a flush that fails, a journal that cannot be
// cleared, and a compaction that replaces the files a reader has just
// opened. What its writer answers (IsOpen, Finish) must agree with what every
// reader then reads: whole only when it is, and never a list taken for empty.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "agent/foundation/tests/FullDiskRows.h"
#include "agent/records/StringFile.h"
#include "agent/records/tests/JournalStays.h"
#include "agent/records/tests/ListFileBytes.h"
#include "platform/Result.h"
#include "platform/WriterLock.h"
#include "test/support/FaultyFileSystem.h"
#include "test/support/TestSupport.h"

using listbytes::Rec;
using listtest::JournalStays;
using nvtest::FaultyFileSystem;

using listbytes::Read;
using listbytes::Reading;
using listbytes::WriteList;

namespace {


bool Exists(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

void RemoveList(const QString& path) {
  for (const char* end : {"", ".idx", ".idx.jnl", ".lck"})
    ::unlink(QFile::encodeName(path + end).constData());
}

// Stops its process (SIGSTOP) at the first file operation after the open of
// a file whose path ends with `suffix`, as a process the scheduler leaves
// there; it goes on when continued.
class StopsAfterOpening : public FaultyFileSystem {
 public:
  explicit StopsAfterOpening(std::string suffix) : suffix_(std::move(suffix)) {}
  int Open(const std::string& path, int flags, mode_t mode) override {
    const int fd = FaultyFileSystem::Open(path, flags, mode);
    // The file as the kernel names it: a reader opens its data file through
    // the descriptor its look at the name reached.
    char named[4096];
    const ssize_t n = fd >= 0 ? ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), named, sizeof named) : 0;
    const std::string kernels(named, n > 0 ? static_cast<size_t>(n) : 0);
    if (fd >= 0 && !armed_ && (EndsWith(path, suffix_) || EndsWith(kernels, suffix_))) {
      armed_ = true;
      StopAt(Operations() + 1);
    }
    return fd;
  }

 private:
  std::string suffix_;
  bool armed_ = false;
};

const QStringList kEarlier = {"a", "b", "c"};
const QStringList kAdded = {"w1", "w2"};

}  // namespace

// A size that cannot be read (fstat fails once with EIO) is a failed open,
// or a failed read, with its reason: never an empty file. Taken for empty, a
// reopened list's records all lay past its data, its rebuild dropped them and
// the next add made a list of that entry alone, which Finish called whole.
TEST(StringFileDisk, ASizeThatCannotBeReadFailsTheOpenOrTheReadWithItsReason) {
  const std::string dir = nvtest::MakeTempDir("looks");
  const QString path = QString::fromStdString(dir + "/list");
  enum Who { kReopened, kMadeAtOpen, kReader };
  const struct {
    const char* name;
    Who who;
    const char* file;  // the file whose look fails, after the data file's name
  } kCases[] = {
      {"a reopened list's data file", kReopened, ""},
      {"a reopened list's index", kReopened, ".idx"},
      {"the data file of a list made at its open", kMadeAtOpen, ""},
      {"the index of a list made at its open", kMadeAtOpen, ".idx"},
      {"the data file, to its reader", kReader, ""},
      {"the index, to its reader", kReader, ".idx"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RemoveList(path);
    if (c.who != kMadeAtOpen) {
      ASSERT_TRUE(WriteList(path, kEarlier));
    }
    const QString failing = path + c.file;
    if (c.who == kReader) {
      Reading r;
      {
        FaultyFileSystem files;
        files.FailStatOf(failing.toStdString());
        r = Read(path);
      }
      EXPECT_FALSE(r.whole);
      EXPECT_FALSE(r.unfinished)
          << "a list whose file could not be looked at is no unfinished list";
      EXPECT_EQ(r.why, failing + ": " + QString::fromLocal8Bit(std::strerror(EIO)));
    } else {
      FaultyFileSystem files;
      files.FailStatOf(failing.toStdString());
      StringFile list(path, false, false, true);
      EXPECT_FALSE(list.IsOpen());
      EXPECT_EQ(StringFile::OpenError(failing), EIO);
      list.Add("w1");
      EXPECT_FALSE(list.Finish());
    }
    if (c.who == kMadeAtOpen) {
      // The failed open left nothing its next writer cannot use.
      StringFile next(path, false, false, true);
      next.Add("w1");
      EXPECT_TRUE(next.Finish());
    }
    const Reading after = Read(path);
    EXPECT_TRUE(after.whole) << after.why.toStdString();
    EXPECT_EQ(after.entries, c.who == kMadeAtOpen ? QStringList{"w1"} : kEarlier);
  }
}

// One life of a list (opened, given entries, closed by Finish or by its end)
// flushes its data file and its index once each: the close of a list written
// anew flushes both with its count, after their last write, and nothing
// flushes them again. What was flushed reads whole.
TEST(StringFileDisk, ALifeOfAListFlushesEachFileOnce) {
  const std::string dir = std::filesystem::canonical(nvtest::MakeTempDir("flushes")).string();
  const QString path = QString::fromStdString(dir + "/list");
  const struct {
    const char* name;
    bool existing;  // {o1, o2} stands there before
    bool create;
    bool finish;  // else the list's end closes it
  } kCases[] = {
      {"written anew, finished", false, true, true},
      {"written anew, ended", false, true, false},
      {"made at its open, finished", false, false, true},
      {"made at its open, ended", false, false, false},
      {"written anew over a list, finished", true, true, true},
      {"reopened and added to, finished", true, false, true},
      {"reopened and added to, ended", true, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RemoveList(path);
    const QStringList earlier = {"o1", "o2"};
    if (c.existing) {
      ASSERT_TRUE(WriteList(path, earlier));
    }
    std::vector<std::string> synced;
    {
      FaultyFileSystem files;
      {
        StringFile list(path, c.create, false, true);
        ASSERT_TRUE(list.IsOpen());
        for (const QString& e : kAdded) list.Add(e);
        if (c.finish) {
          EXPECT_TRUE(list.Finish());
        }
      }
      synced = files.Synced();
    }
    // A list written anew over one that held entries has each file's cut
    // on the disk before its new bytes: once more each.
    const long once = c.existing && c.create ? 2 : 1;
    for (const std::string& file : {dir + "/list", dir + "/list.idx"})
      EXPECT_EQ(std::count(synced.begin(), synced.end(), file), once) << file;
    const Reading r = Read(path);
    EXPECT_TRUE(r.whole) << r.why.toStdString();
    EXPECT_EQ(r.entries, (c.existing && !c.create ? earlier : QStringList()) + kAdded);
  }
}

// A close that could not make the list whole says so: a flush of either file
// that fails (whether the close of a held count flushes them or Finish
// does), a flush of the folder of a list made by that open (a power cut
// could take its names), or a mark that the list has no count of its own
// which stays once the count stood. Finish answers false; where the files
// were written anew, readers read the list unfinished; the next writer
// makes it whole.
TEST(StringFileDisk, AFailedFlushOrAMarkThatStaysFailsFinish) {
  const std::string dir = nvtest::MakeTempDir("ends");
  const QString path = QString::fromStdString(dir + "/list");
  const QStringList earlier = {"o1", "o2"};
  const struct {
    const char* name;
    bool existing, create;
    const char* noFlush;  // the file whose flushes fail, after the data file's name
    bool journalStays;
    int reads;  // 1: whole, 0: unfinished, -1: either (a failed flush may have kept the bytes)
    bool noFolderFlush = false;  // the folder's flushes fail
  } kCases[] = {
      {"written anew, the data file cannot be flushed", false, true, "", false, 0},
      {"written anew, the index cannot be flushed", false, true, ".idx", false, 0},
      {"written anew over a list, the data file cannot be flushed", true, true, "", false, 0},
      {"reopened, the data file cannot be flushed", true, false, "", false, -1},
      {"reopened, the index cannot be flushed", true, false, ".idx", false, -1},
      {"written anew, its mark cannot be cleared", false, true, nullptr, true, 0},
      {"made at its open, its folder cannot be flushed", false, false, nullptr, false, 1, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RemoveList(path);
    if (c.existing) {
      ASSERT_TRUE(WriteList(path, earlier));
    }
    {
      JournalStays files;
      StringFile list(path, c.create, false, true);
      ASSERT_TRUE(list.IsOpen());
      for (const QString& e : kAdded) list.Add(e);
      if (c.noFlush) files.FailFsyncOf("/list" + std::string(c.noFlush));
      if (c.noFolderFlush) files.FailFolderSync();
      files.on = c.journalStays;
      EXPECT_FALSE(list.Finish());
    }
    const QStringList written = (c.existing && !c.create ? earlier : QStringList()) + kAdded;
    const Reading r = Read(path);
    EXPECT_EQ(r.entries, written);
    if (c.reads >= 0) {
      EXPECT_EQ(r.whole, c.reads == 1) << r.why.toStdString();
    }
    {
      StringFile next(path, false, false, true);
      EXPECT_TRUE(next.Finish());
    }
    const Reading after = Read(path);
    EXPECT_TRUE(after.whole) << after.why.toStdString();
    EXPECT_EQ(after.entries, written);
  }
}

// The next writer's open rebuilds a list its writer left unfinished (killed
// with 5 bytes of a third record written, its mark beside it). The list
// opens only once it stands whole on the disk: the cut record is cut off
// before the count goes after the whole ones, and both files are flushed
// before the mark goes. A rebuild that cannot flush, or cannot take its mark
// away, fails the open, and the list reads unfinished as before.
TEST(StringFileDisk, ARebuildOpensTheListOnlyOnceItStandsWhole) {
  const std::string dir = nvtest::MakeTempDir("rebuild");
  const QString path = QString::fromStdString(dir + "/list");
  const QStringList before = {"alpha", "bravo"};
  const struct {
    const char* name;
    const char* noFlush;  // the file whose flushes fail, after the data file's name
    bool journalStays;
    bool opens;
  } kCases[] = {
      {"on a sound disk", nullptr, false, true},
      {"the data file cannot be flushed", "", false, false},
      {"the index cannot be flushed", ".idx", false, false},
      {"its mark cannot be taken away", nullptr, true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RemoveList(path);
    ASSERT_TRUE(nvtest::WriteFile(path.toStdString(), "alphabravo"));
    ASSERT_TRUE(nvtest::WriteFile(path.toStdString() + ".idx",
                                  Rec(0, 5) + Rec(5, 5) + Rec(10, 5).substr(0, 5)));
    ASSERT_TRUE(nvtest::WriteFile(path.toStdString() + ".idx.jnl", "SFH1"));
    const Reading left = Read(path);
    ASSERT_EQ(left.entries, before);
    ASSERT_TRUE(left.unfinished);
    {
      JournalStays files;
      if (c.noFlush) files.FailFsyncOf("/list" + std::string(c.noFlush));
      files.on = c.journalStays;
      StringFile list(path, false, false, true);
      EXPECT_EQ(list.IsOpen(), c.opens);
      EXPECT_EQ(list.Finish(), c.opens);
    }
    const Reading r = Read(path);
    EXPECT_EQ(r.entries, before);
    EXPECT_EQ(r.whole, c.opens) << r.why.toStdString();
    EXPECT_EQ(Exists(path + ".idx.jnl"), !c.opens);
  }
}

// An entry whose bytes a power cut lost while a later entry's were kept
// (the data file grew past them) reads as NUL bytes, which no writer's
// entry holds (an entry is cut at its first): its record is none a writer
// made, wherever something says that the list's writer was stopped in its
// midst: the mark of a writer adding entries beside it, a change's journal
// zeroed, a journal whose mark the cut lost, a count held (a list written
// anew), or bytes in the data file past the furthest its records address
// (a later entry's, whose record the cut lost). Every reader reads the list
// unfinished without it; a count that stands still bounds the list (a
// removed entry's record beyond it stays none of the list's). The next
// writer keeps the others in their order and nothing else. Where nothing
// does (the cut lost the name of the journal its writer made too, its
// folder not yet flushed, and kept the later entry's record), the list is
// as a writer that closed it leaves it: its next writer's open reads none
// of its data and keeps the lost entry's record as an empty entry, and
// every reader reads it so, the list whole.
TEST(StringFileDisk, AnEntryWhoseBytesReadAsNulIsNoneAWriterMade) {
  const std::string dir = nvtest::MakeTempDir("nul-bytes");
  const QString path = QString::fromStdString(dir + "/list");
  // "a", then "bb" lost, then "ccc", then "dddd" (removed, where counted;
  // else a later entry whose record was lost).
  const std::string data = std::string("a") + std::string(2, '\0') + "cccdddd";
  const std::string endsAtCcc = data.substr(0, 6);
  const std::string records = Rec(0, 1) + Rec(1, 2) + Rec(3, 3);
  const std::string counted = records + listbytes::Le32(3);
  const std::string removed = records + Rec(6, 4) + listbytes::Le32(3);
  // What a writer leaves in its journal: the mark that every record is
  // counted (while it adds entries), nothing (a journal just made, its mark
  // lost to the cut), a change's mark zeroed, the mark that the index has no
  // count of its own.
  const std::string adding = "SFC1", lost, zeroed(4, '\0'), held = "SFH1";
  const struct {
    const char* name;
    const std::string* data;
    std::string index;
    const std::string* journal;
    bool stopped;
  } kCases[] = {
      {"its count standing, the mark of its adding writer beside it", &data, counted, &adding, true},
      {"its count standing, an empty journal beside it", &data, counted, &lost, true},
      {"its count standing, a removed entry beyond it, a change's journal zeroed", &data, removed, &zeroed, true},
      {"its count held", &data, records, &held, true},
      {"its count standing, bytes past its records", &data, counted, nullptr, true},
      {"its count standing, nothing beside it", &endsAtCcc, counted, nullptr, false},
      {"its count standing, a removed entry beyond it, nothing beside it", &data, removed, nullptr, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RemoveList(path);
    ASSERT_TRUE(nvtest::WriteFile(dir + "/list", *c.data));
    ASSERT_TRUE(nvtest::WriteFile(dir + "/list.idx", c.index));
    if (c.journal) {
      ASSERT_TRUE(nvtest::WriteFile(dir + "/list.idx.jnl", *c.journal));
    }
    const QStringList kept = c.stopped ? QStringList{"a", "ccc"} : QStringList{"a", "", "ccc"};
    const Reading r = Read(path);
    EXPECT_EQ(r.whole, !c.stopped) << r.why.toStdString();
    EXPECT_EQ(r.unfinished, c.stopped) << r.why.toStdString();
    EXPECT_EQ(r.entries, kept);
    {
      StringFile next(path, false, false, true);
      EXPECT_EQ(listbytes::ReadAll(next), kept);
      next.Add("n");
      EXPECT_TRUE(next.Finish());
    }
    const Reading after = Read(path);
    EXPECT_TRUE(after.whole) << after.why.toStdString();
    EXPECT_EQ(after.entries, kept + QStringList{"n"});
  }
}

// A reader opens the data file, and before it holds the list's lock a
// writer removes the first entry and compacts: the new data file and index
// are put in place under the names. Once it holds the lock, the reader reads
// the new index against the new data file, not against the one it opened.
TEST(StringFileDisk, AReaderThatOpenedTheDataFileBeforeACompactionReadsTheNewList) {
  const std::string dir = nvtest::MakeTempDir("compacted");
  const QString path = QString::fromStdString(dir + "/list");
  ASSERT_TRUE(WriteList(path, {"aaaa", "bbbb"}));
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    ::close(out[0]);
    Reading r;
    {
      StopsAfterOpening files("/list");
      r = Read(path);
    }
    const std::string said =
        (r.whole ? "whole: " : "not whole: ") + r.entries.join(",").toStdString();
    const bool written =
        ::write(out[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(out[1]);
  struct Child {
    pid_t pid;
    bool done = false;
    ~Child() {
      if (done) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } child{reader};
  int status = 0;
  ASSERT_EQ(::waitpid(reader, &status, WUNTRACED), reader);
  ASSERT_TRUE(WIFSTOPPED(status));
  {
    // Stopped before the lock: a writer may take it.
    plat::WriterLock probe;
    bool anotherUser = false;
    ASSERT_EQ(probe.Lock(path.toStdString(), plat::WriterLock::Mode::Exclusive, anotherUser),
              plat::kSuccess);
  }
  {
    StringFile writer(path, false, false, true);
    ASSERT_TRUE(writer.IsOpen());
    writer.Remove(0);
    writer.Compact();
    ASSERT_TRUE(writer.Finish());
  }
  ASSERT_EQ(nvtest::ReadFile(path.toStdString()), "bbbb");
  ASSERT_EQ(::kill(reader, SIGCONT), 0);
  std::string said;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;)
    if (n > 0)
      said.append(buffer, static_cast<size_t>(n));
    else if (errno != EINTR)
      break;
  ::close(out[0]);
  ASSERT_EQ(::waitpid(reader, &status, 0), reader);
  child.done = true;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(said, "whole: bbbb");
}

// A whole journal is weighed against the index's size before its change is
// written again: a size that cannot be read fails the open and keeps the
// journal, so the next open finishes the change. Taken for no size, the
// journal was thrown away with its change half in the index.
TEST(StringFileDisk, AJournalWhoseIndexCannotBeLookedAtStaysForTheNextOpen) {
  const std::string dir = nvtest::MakeTempDir("replay");
  const QString path = QString::fromStdString(dir + "/list");
  ASSERT_TRUE(WriteList(path, kEarlier));
  // The exchange of the first two entries, journaled, its index not yet written.
  const std::string journal = listbytes::Journal(3, 3, 0, listbytes::Rec(1, 1) + listbytes::Rec(0, 1));
  ASSERT_TRUE(nvtest::WriteFile(dir + "/list.idx.jnl", journal));
  {
    FaultyFileSystem files;
    files.FailStatOf(dir + "/list.idx");
    StringFile list(path, false, false, true);
    EXPECT_FALSE(list.IsOpen());
    EXPECT_EQ(StringFile::OpenError(path + ".idx"), EIO);
  }
  EXPECT_EQ(nvtest::ReadFile(dir + "/list.idx.jnl"), journal);
  StringFile list(path, false, false, true);
  ASSERT_TRUE(list.IsOpen());
  EXPECT_EQ(listbytes::ReadAll(list), (QStringList{"b", "a", "c"}));
}

// A list written anew reads nothing of a compaction an earlier life left
// beside it, committed or not: its readers and its next writer find the new
// list alone.
TEST(StringFileDisk, AListWrittenAnewLeavesNoEarlierCompaction) {
  const std::string dir = nvtest::MakeTempDir("anew-compaction");
  const QString path = QString::fromStdString(dir + "/list");
  const std::string list = dir + "/list";
  for (const bool committed : {true, false}) {
    SCOPED_TRACE(committed ? "committed" : "not committed");
    ASSERT_TRUE(WriteList(path, kEarlier));
    // The earlier list's compaction, as a kill before its files were put in place leaves it.
    ASSERT_TRUE(nvtest::WriteFile(list + ".compact", nvtest::ReadFile(list)));
    ASSERT_TRUE(nvtest::WriteFile(list + (committed ? ".idx.compacted" : ".idx.compact"), nvtest::ReadFile(list + ".idx")));
    ASSERT_TRUE(WriteList(path, kAdded));
    EXPECT_EQ(Read(path).entries, kAdded);
    StringFile next(path, false, false, true);
    EXPECT_EQ(listbytes::ReadAll(next), kAdded);
    EXPECT_TRUE(next.Finish());
    for (const char* suffix : {".compact", ".idx.compact", ".idx.compacted"})
      EXPECT_FALSE(std::filesystem::exists(list + suffix)) << suffix;
  }
}

// A compaction commits only once both its copies reached the disk: were the
// new index committed over a data copy a power cut could still take, it
// would name bytes that are not there. A flush of either copy that fails
// leaves the list as it was (its data file and its index, byte for byte),
// nothing of the compaction beside it, and the list open; its readers then
// read it whole.
TEST(StringFileDisk, ACompactionWhoseCopyCannotBeFlushedIsNotCommitted) {
  const std::string dir = nvtest::MakeTempDir("compact-flush");
  const QString path = QString::fromStdString(dir + "/list");
  const std::string list = dir + "/list";
  for (const char* copy : {"/list.compact", "/list.idx.compact"}) {
    SCOPED_TRACE(copy);
    RemoveList(path);
    ASSERT_TRUE(WriteList(path, kEarlier));
    {
      StringFile writer(path, false, false, true);
      ASSERT_TRUE(writer.IsOpen());
      writer.Remove(0);  // the last entry takes the first one's place
      const std::string data = nvtest::ReadFile(list), index = nvtest::ReadFile(list + ".idx");
      {
        FaultyFileSystem files;
        files.FailFsyncOf(copy);
        writer.Compact();
      }
      EXPECT_EQ(nvtest::ReadFile(list), data);
      EXPECT_EQ(nvtest::ReadFile(list + ".idx"), index);
      for (const char* suffix : {".compact", ".idx.compact", ".idx.compacted"})
        EXPECT_FALSE(Exists(path + suffix)) << suffix;
      EXPECT_TRUE(writer.IsOpen());
      EXPECT_EQ(listbytes::ReadAll(writer), (QStringList{"c", "b"}));
      EXPECT_TRUE(writer.Finish());
    }
    const Reading r = Read(path);
    EXPECT_TRUE(r.whole) << r.why.toStdString();
    EXPECT_EQ(r.entries, (QStringList{"c", "b"}));
  }
}

// A compaction whose copy would pass the limit on file sizes fails as one
// whose disk is full: refused before any byte is written (never ended on the
// limit's signal, at its default as a shell leaves it), not committed, the
// list as it was and nothing of the compaction beside it.
TEST(StringFileDisk, ACompactionWhoseCopyPassesTheLimitOnFileSizesIsNotCommitted) {
  const std::string dir = nvtest::MakeTempDir("compact-limit");
  const QString path = QString::fromStdString(dir + "/list");
  const std::string list = dir + "/list";
  struct Case {
    const char* copy;
    QStringList entries;
  };
  QStringList many;
  for (int i = 0; i < 1000; ++i) many << QString(QChar('a' + i % 26));
  // The limit lets the other copy through: large entries make a large data
  // copy, many small ones a large index copy.
  const Case cases[] = {{"the data copy", {QString(3000, 'x'), QString(3000, 'y'), QString(3000, 'z')}},
                        {"the index copy", many}};
  for (const Case& c : cases) {
    for (const nvtest::SizeSignal signal : nvtest::kBothSizeSignals) {
      SCOPED_TRACE(std::string(c.copy) + ", " + nvtest::Describe(signal));
      RemoveList(path);
      ASSERT_TRUE(WriteList(path, c.entries));
      const int code = kwtest::detail::Forked([&] {
        StringFile writer(path, false, false, true);
        if (!writer.IsOpen()) return 10;
        writer.Remove(0);
        QStringList left = listbytes::ReadAll(writer);
        const std::string data = nvtest::ReadFile(list), index = nvtest::ReadFile(list + ".idx");
        if (!nvtest::LimitFileSizes(4096, signal)) return 11;
        writer.Compact();
        if (!nvtest::LiftFileSizeLimit()) return 12;
        if (nvtest::ReadFile(list) != data || nvtest::ReadFile(list + ".idx") != index) return 13;
        for (const char* suffix : {".compact", ".idx.compact", ".idx.compacted"})
          if (Exists(path + suffix)) return 14;
        if (!writer.IsOpen() || listbytes::ReadAll(writer) != left) return 15;
        return writer.Finish() ? 0 : 16;
      });
      EXPECT_EQ(code, 0);
      const Reading r = Read(path);
      EXPECT_TRUE(r.whole) << r.why.toStdString();
      EXPECT_EQ(r.entries.size(), c.entries.size() - 1);
    }
  }
}

// A change of several records (a removal from the middle, an exchange, a
// sort) whose index cannot be written once its journal is counts as made,
// left to its journal: the journal is flushed before any of the index's
// writes, once, so that a power cut cannot take it while the index holds
// part of the change. Finish, which cannot write
// it to the index either, answers false; readers read the change through the
// journal, and the next writer makes the list whole with it. A journal that
// cannot be flushed guards nothing: the change is not made, and the list is
// never read as whole. An index that takes the change at Finish but
// cannot be flushed keeps the journal for the next writer.
TEST(StringFileDisk, AChangeLeftToItsJournalIsOnTheDiskAndFailsFinish) {
  const std::string dir = nvtest::MakeTempDir("left-to-journal");
  const QString path = QString::fromStdString(dir + "/list");
  const QStringList before = {"c", "a", "b"};
  enum Disk { kSound, kNoIndexWrite, kNoIndexWriteNorJournalFlush, kNoIndexFlushAtFinish };
  const struct {
    const char* name;
    std::function<void(StringFile&)> change;
    QStringList after;
  } kChanges[] = {
      {"a removal from the middle", [](StringFile& f) { f.Remove(0); }, {"b", "a"}},
      {"an exchange", [](StringFile& f) { f.Exchange(0, 1); }, {"a", "c", "b"}},
      {"a sort", [](StringFile& f) { f.Sort(true); }, {"a", "b", "c"}},
  };
  for (const auto& c : kChanges) {
    for (const Disk disk : {kSound, kNoIndexWrite, kNoIndexWriteNorJournalFlush, kNoIndexFlushAtFinish}) {
      SCOPED_TRACE(std::string(c.name) + ", disk " + std::to_string(disk));
      RemoveList(path);
      ASSERT_TRUE(WriteList(path, before));
      const bool made = disk != kNoIndexWriteNorJournalFlush;
      bool finished = true;
      std::vector<std::string> syncedAtTheChange;
      {
        FaultyFileSystem files;
        StringFile list(path, false, false, true);
        ASSERT_TRUE(list.IsOpen());
        if (disk != kSound) files.FailWritesOf("/list.idx");
        if (disk == kNoIndexWriteNorJournalFlush) files.FailFsyncOf("/list.idx.jnl");
        c.change(list);
        syncedAtTheChange = files.Synced();
        EXPECT_EQ(list.Count(), static_cast<uint32_t>(made ? c.after.size() : before.size()));
        if (disk == kNoIndexFlushAtFinish) {
          files.FailWritesOf("");
          files.FailFsyncOf("/list.idx");
        }
        finished = list.Finish();
      }
      if (disk == kNoIndexFlushAtFinish) {
        EXPECT_TRUE(Exists(path + ".idx.jnl"));
      }
      const auto journalFlushes =
          std::count_if(syncedAtTheChange.begin(), syncedAtTheChange.end(),
                        [](const std::string& p) { return FaultyFileSystem::EndsWith(p, "/list.idx.jnl"); });
      EXPECT_EQ(journalFlushes, 1);
      EXPECT_EQ(finished, disk == kSound);
      const QStringList expected = made ? c.after : before;
      const Reading r = Read(path);
      EXPECT_EQ(r.entries, expected);
      EXPECT_EQ(r.whole, made) << r.why.toStdString();
      EXPECT_EQ(r.unfinished, !made);
      {
        StringFile next(path, false, false, true);
        EXPECT_EQ(listbytes::ReadAll(next), expected);
        EXPECT_TRUE(next.Finish());
      }
      EXPECT_FALSE(Exists(path + ".idx.jnl"));
      const Reading after = Read(path);
      EXPECT_TRUE(after.whole) << after.why.toStdString();
      EXPECT_EQ(after.entries, expected);
    }
  }
}
