// What a list's files cost its writer's open whatever their sizes, which
// the list's owner sets: an index or a journal larger than any list's is
// refused before it is read, with a line that says so, and the list is left
// as it is; a data file whose bytes a writer looks through for NULs costs a
// bit for each record, whatever the bytes hold; a sort reads the data only
// up to its records; and a list takes no more entries than its readers
// read. The writer runs in a child process whose memory is bounded at
// 64 MiB past what it held before: a writer that held more ends on a failed
// allocation.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "agent/foundation/KWLog.h"
#include "agent/records/StringFile.h"
#include "agent/records/tests/ErrorLines.h"
#include "agent/records/tests/CountsReads.h"
#include "agent/records/tests/ListFileBytes.h"
#include "platform/FileSystem.h"
#include "test/support/TestSupport.h"
#include "test/support/TheirLinks.h"

using listbytes::InAChild;
using listbytes::Le32;
using listbytes::Read;
using listbytes::Reading;
using listbytes::Rec;

namespace {

constexpr int64_t kMiB = int64_t(1) << 20;
constexpr int64_t kGiB = int64_t(1) << 30;
// The most bytes of memory a writer's open may take past what it held.
constexpr int64_t kBound = 64 * kMiB;

// The bytes of private memory the process holds (VmData), or -1.
int64_t DataBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmData:", 0) == 0) return std::stoll(line.substr(7)) * 1024;
  return -1;
}

// Runs `work` in a child process whose memory may grow by kBound at most:
// its exit code, kNoMemory when an allocation failed, or -1 when it was
// killed.
constexpr int kNoMemory = 101;
int Bounded(const std::function<int()>& work) {
  return InAChild([&] {
    const int64_t held = DataBytes();
    const struct rlimit bound = {static_cast<rlim_t>(held + kBound),
                                 static_cast<rlim_t>(held + kBound)};
    if (held < 0 || ::setrlimit(RLIMIT_DATA, &bound) != 0) return 100;
    // Nothing may leave the child but its exit.
    try {
      return work();
    } catch (...) {
      return kNoMemory;
    }
  });
}

using Lines = listbytes::ErrorLines;

bool Owned(const std::string& path, uid_t uid, mode_t mode) {
  return ::lchown(path.c_str(), uid, uid) == 0 && ::chmod(path.c_str(), mode) == 0;
}

// A file as it must stay: its identity, owner, mode, size, blocks and time
// of its last write (a sparse file's bytes are too many to compare).
std::string Kept(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  return std::to_string(st.st_ino) + " " + std::to_string(st.st_uid) + " " +
         std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
         std::to_string(st.st_blocks) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

}  // namespace

// Nobody's list "n1 n2 n3", its index or its journal grown sparse (no disk
// used) past the most bytes any list's holds: by one record or byte, to
// 1 GiB and to 64 GiB. Root's writer refuses the open within the bound, its
// add is not made and its Finish answers false; OpenError says EFBIG (for
// a journal, of the list's data file and its index too) and LockRefusal
// why, as does the log, which says the list is left as it is; and every
// file of the list stays as it was.
TEST(StringFileSizes, AnIndexOrAJournalLargerThanAnyListsIsRefusedBeforeItIsRead) {
  NVTEST_NEEDS_ROOT();
  const std::string folder = nvtest::NobodysTempFolder("sizes");
  ASSERT_FALSE(folder.empty());
  const std::string list = folder + "/list";
  const QString path = QString::fromStdString(list);
  const int64_t mostIndex = int64_t(StringFile::kMaxCount) * 6 + 4;
  const int64_t mostJournal = mostIndex + kMiB;
  const struct {
    const char* name;
    const char* file;
    int64_t size;
  } kCases[] = {
      {"an index one record past the most", ".idx", mostIndex + 6},
      {"an index of 1 GiB", ".idx", kGiB},
      {"an index of 64 GiB", ".idx", 64 * kGiB},
      {"a journal one byte past the most", ".idx.jnl", mostJournal + 1},
      {"a journal of 1 GiB", ".idx.jnl", kGiB},
      {"a journal of 64 GiB", ".idx.jnl", 64 * kGiB},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const bool journal = std::string(c.file) == ".idx.jnl";
    for (const char* end : {"", ".idx", ".idx.jnl", ".lck"}) ::unlink((list + end).c_str());
    ASSERT_TRUE(nvtest::WriteFile(list, "n1n2n3"));
    ASSERT_TRUE(nvtest::WriteFile(list + ".idx", Rec(0, 2) + Rec(2, 2) + Rec(4, 2) + Le32(3)));
    const std::string large = list + c.file;
    if (journal) {
      ASSERT_TRUE(nvtest::WriteFile(large, "SFH1"));
    }
    ASSERT_EQ(::truncate(large.c_str(), c.size), 0);
    ASSERT_TRUE(Owned(list, nvtest::kNobodyUid, 0644));
    ASSERT_TRUE(Owned(list + ".idx", nvtest::kNobodyUid, 0600));
    if (journal) {
      ASSERT_TRUE(Owned(large, nvtest::kNobodyUid, 0600));
    }
    std::vector<std::string> before;
    for (const char* end : {"", ".idx", ".idx.jnl"}) before.push_back(Kept(list + end));
    const QString file = QString::fromStdString(large);
    const QString words =
        QString("holds more bytes than any list's ") + (journal ? "journal" : "index");
    const int ended = Bounded([&] {
      Lines log;
      StringFile writer(path, false, false, true);
      const bool open = writer.IsOpen();
      const int error = StringFile::OpenError(file);
      const bool listsError = !journal || (StringFile::OpenError(path) == EFBIG &&
                                           StringFile::OpenError(path + ".idx") == EFBIG);
      const QString refusal = StringFile::LockRefusal(file);
      writer.Add("x");
      const bool finished = writer.Finish();
      const bool said = log.Has(file + " " + words) && log.Has("the list is left as it is");
      return (open ? 1 : 0) | (error != EFBIG ? 2 : 0) | (refusal != words ? 4 : 0) |
             (finished ? 8 : 0) | (said ? 0 : 16) | (listsError ? 0 : 32);
    });
    EXPECT_EQ(ended, 0) << "1: opened, 2: OpenError, 4: LockRefusal, 8: finished, 16: no line, "
                           "32: OpenError of the data file or the index; 101: out of memory";
    std::vector<std::string> after;
    for (const char* end : {"", ".idx", ".idx.jnl"}) after.push_back(Kept(list + end));
    EXPECT_EQ(after, before);
    ::unlink(large.c_str());
  }
}

// Data whose bytes alternate NUL and a letter, 64 MiB of it, under records
// that address all of it and a few that address one letter each, in an
// index with no count (its writer was stopped): the writer's open looks
// through every byte a record addresses for NULs, within the bound (keeping
// every run of NULs cost it 8 bytes a byte of data, 533 MB), and keeps only
// the records of one letter.
TEST(StringFileSizes, DataOfNulsAndLettersCostsTheWritersOpenABitARecord) {
  const std::string dir = nvtest::MakeTempDir("nul-letters");
  const std::string list = dir + "/list";
  const QString path = QString::fromStdString(list);
  constexpr int64_t kData = 64 * kMiB;
  {
    std::string chunk;
    for (int i = 0; i < 1 << 16; ++i) chunk += std::string(1, '\0') + "a";
    std::ofstream data(list, std::ios::binary);
    for (int64_t at = 0; at < kData; at += int64_t(chunk.size())) data << chunk;
    ASSERT_TRUE(static_cast<bool>(data));
  }
  std::string index;
  QStringList letters;
  for (int64_t at = 0; at < kData; at += 65535) {
    index +=
        Rec(static_cast<int32_t>(at), static_cast<uint16_t>(std::min<int64_t>(65535, kData - at)));
    // A letter (at an odd offset) every 4 MiB.
    if (at % (4 * kMiB) < 65535) {
      index += Rec(static_cast<int32_t>(at | 1), 1);
      letters << "a";
    }
  }
  ASSERT_TRUE(nvtest::WriteFile(list + ".idx", index));
  const int ended = Bounded([&] {
    StringFile writer(path, false, false, true);
    if (!writer.IsOpen()) return 1;
    if (listbytes::ReadAll(writer) != letters) return 2;
    return writer.Finish() ? 0 : 3;
  });
  EXPECT_EQ(ended, 0) << "1: not opened, 2: other entries, 3: not finished; 101: out of memory";
  const Reading r = Read(path);
  EXPECT_TRUE(r.whole) << r.why.toStdString();
  EXPECT_EQ(r.entries, letters);
}

// A list whose data file its owner grew sparse to 64 GiB past its records
// is sorted within the bound: the sort reads the data only up to the
// furthest byte a record addresses (reading the whole file ended it on a
// failed allocation).
TEST(StringFileSizes, ASortReadsTheDataOnlyUpToItsRecords) {
  const std::string dir = nvtest::MakeTempDir("sort-sparse");
  const std::string list = dir + "/list";
  const QString path = QString::fromStdString(list);
  const QStringList entries = {"delta", "alpha", "charlie", "bravo"};
  ASSERT_TRUE(listbytes::WriteList(path, entries));
  ASSERT_EQ(::truncate(list.c_str(), 64 * kGiB), 0);
  const int ended = Bounded([&] {
    StringFile writer(path, false, false, true);
    writer.Sort(true);
    return listbytes::ReadAll(writer) == QStringList{"alpha", "bravo", "charlie", "delta"} &&
                   writer.Finish()
               ? 0
               : 1;
  });
  EXPECT_EQ(ended, 0) << "1: not sorted; 101: out of memory";
  const Reading r = Read(path);
  EXPECT_TRUE(r.whole) << r.why.toStdString();
  EXPECT_EQ(r.entries, QStringList({"alpha", "bravo", "charlie", "delta"}));
}

// The same sort over a data file grown sparse to 512 MiB, where its memory
// would be had: it reads from the data file no more than a few bytes past
// its records' (the whole file took 512 MiB of memory and as many bytes
// read).
TEST(StringFileSizes, ASortReadsNoMoreOfTheDataThanItsRecordsAddress) {
  const std::string dir = nvtest::MakeTempDir("sort-reads");
  const std::string list = dir + "/list";
  const QString path = QString::fromStdString(list);
  const QStringList entries = {"delta", "alpha", "charlie", "bravo"};
  ASSERT_TRUE(listbytes::WriteList(path, entries));
  ASSERT_EQ(::truncate(list.c_str(), 512 * kMiB), 0);
  int64_t bytesRead = 0;
  {
    StringFile writer(path, false, false, true);
    ASSERT_TRUE(writer.IsOpen());
    listbytes::CountsReads reads(list);
    writer.Sort(true);
    bytesRead = reads.Bytes();
    EXPECT_EQ(listbytes::ReadAll(writer), QStringList({"alpha", "bravo", "charlie", "delta"}));
    EXPECT_TRUE(writer.Finish());
  }
  std::printf("a sort of four entries read %lld bytes of a data file of 512 MiB\n", static_cast<long long>(bytesRead));
  EXPECT_LE(bytesRead, 4096);
  const Reading r = Read(path);
  EXPECT_TRUE(r.whole) << r.why.toStdString();
  EXPECT_EQ(r.entries, QStringList({"alpha", "bravo", "charlie", "delta"}));
}

// A list one entry short of the most a list holds (each empty: its index
// sparse) takes one more and closes whole, and reads whole with the most
// entries. An add past them is refused as any entry that cannot be
// written: the writer's log says that a list holds at most 10,000,000
// entries, Finish answers false, and the list reads never finished, every
// entry it held still there, its reader's line saying the same of it
// (written again with the same entries, it would be left so again).
TEST(StringFileSizes, AnAddPastTheMostEntriesIsRefused) {
  const std::string dir = nvtest::MakeTempDir("most-entries");
  const std::string list = dir + "/list";
  const QString path = QString::fromStdString(list);
  const uint32_t most = StringFile::kMaxCount;
  ASSERT_TRUE(nvtest::WriteFile(list, ""));
  ASSERT_TRUE(nvtest::WriteFile(list + ".idx", ""));
  ASSERT_EQ(::truncate((list + ".idx").c_str(), int64_t(most - 1) * 6), 0);
  {
    std::ofstream count(list + ".idx", std::ios::binary | std::ios::app);
    count << Le32(most - 1);
  }
  // Its entries as a reader gives them: how many, and the last one.
  struct Given {
    bool whole = false;
    bool unfinished = false;
    QString why;
    uint32_t entries = 0;
    QString last;
  };
  auto read = [&path] {
    Given given;
    given.whole = StringFile::ReadEntries(
        path,
        [&given](const QString& e) {
          ++given.entries;
          given.last = e;
        },
        &given.why, &given.unfinished);
    return given;
  };
  {
    StringFile writer(path, false, false, true);
    ASSERT_TRUE(writer.IsOpen());
    EXPECT_EQ(writer.Count(), most - 1);
    writer.Add("x");
    EXPECT_EQ(writer.Count(), most);
    EXPECT_TRUE(writer.Finish());
  }
  const Given whole = read();
  EXPECT_TRUE(whole.whole) << whole.why.toStdString();
  EXPECT_EQ(whole.entries, most);
  EXPECT_EQ(whole.last, "x");
  {
    Lines log;
    StringFile writer(path, false, false, true);
    ASSERT_TRUE(writer.IsOpen());
    EXPECT_EQ(writer.Count(), most);
    writer.Add("y");
    EXPECT_EQ(writer.Count(), most);
    EXPECT_FALSE(writer.Finish());
    EXPECT_TRUE(log.Has("a list holds at most 10,000,000 entries"))
        << log.lines.join('\n').toStdString();
  }
  const Given left = read();
  EXPECT_FALSE(left.whole);
  EXPECT_TRUE(left.unfinished) << left.why.toStdString();
  EXPECT_EQ(left.entries, most);
  EXPECT_EQ(left.last, "x");
  EXPECT_EQ(
      left.why.toStdString(),
      list +
          " was never finished (a list holds at most 10,000,000 entries, and its writer stopped "
          "there): its 10,000,000 whole records were read");
}
