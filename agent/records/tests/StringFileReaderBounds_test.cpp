// What a list's reader holds, whatever the list's files say. Records that
// all name one entry of 65,535 bytes cost root's kw_list_dump, reading
// another user's link to the list without its lock, no more than a reader
// with the lock, and fit where holding their texts would not. A reader
// without the lock keeps the bytes it read in a file of its own, with no
// name (or none once made, where the file system makes no unnamed file):
// where none can be made or written, it says why and what to do, and where
// its process's limit on file sizes leaves no room, it is not ended by
// the signal that limit sends. An index or a journal larger than any
// list's (sparse: its owner pays nothing for it) is refused unread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "agent/records/StringFile.h"
#include "agent/records/tests/ListFileBytes.h"
#include "agent/records/tests/NobodyReads.h"
#include "test/support/FaultyFileSystem.h"
#include "test/support/TestSupport.h"
#include "test/support/TheirLinks.h"

using listbytes::Reading;

namespace {

const std::string kDump = std::string(NV_BIN_DIR) + "/kw_list_dump";

// How a run of kw_list_dump ended: its exit code (minus the signal that
// ended it), its standard error, the bytes of its standard output where
// they were kept, and its largest resident size in KiB.
struct Ran {
  int status = -1;
  std::string err;
  std::string out;
  long maxKiB = -1;
};

// The limits and surroundings a run of kw_list_dump is given.
struct DumpRun {
  std::vector<std::string> args;  // the program and its arguments
  rlim_t addressSpace = RLIM_INFINITY;
  rlimit fileSize{RLIM_INFINITY, RLIM_INFINITY};  // soft and hard
  const char* tmpdir = nullptr;
  bool keepsOutput = false;
};

// Runs it, its output to /dev/null unless kept (through a pipe, which no
// limit on file sizes bounds).
Ran RunDump(const DumpRun& run) {
  Ran ran;
  int err[2], out[2] = {-1, -1};
  if (::pipe2(err, O_CLOEXEC) != 0) return ran;
  if (run.keepsOutput ? ::pipe2(out, O_CLOEXEC) != 0
                      : (out[1] = ::open("/dev/null", O_WRONLY | O_CLOEXEC)) < 0)
    return ran;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    const struct rlimit as {run.addressSpace, run.addressSpace};
    // SIGXFSZ as a shell leaves it: a write past the limit on file sizes
    // would end the program.
    ::signal(SIGXFSZ, SIG_DFL);
    if (::setrlimit(RLIMIT_AS, &as) != 0 || ::setrlimit(RLIMIT_FSIZE, &run.fileSize) != 0)
      ::_exit(126);
    if (run.tmpdir) ::setenv("TMPDIR", run.tmpdir, 1);
    std::vector<char*> argv;
    for (const std::string& a : run.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(err[1]);
  ::close(out[1]);
  // Both pipes are read as the program writes them, until both end.
  struct pollfd ends[2] = {{err[0], POLLIN, 0}, {out[0], POLLIN, 0}};
  std::string* kept[2] = {&ran.err, &ran.out};
  char chunk[4096];
  while (ends[0].fd >= 0 || ends[1].fd >= 0) {
    if (::poll(ends, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < 2; ++k) {
      if (ends[k].fd < 0 || ends[k].revents == 0) continue;
      const ssize_t n = ::read(ends[k].fd, chunk, sizeof chunk);
      if (n > 0) {
        kept[k]->append(chunk, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(ends[k].fd);
        ends[k].fd = -1;
      }
    }
  }
  int status = 0;
  struct rusage used {};
  if (pid > 0 && ::wait4(pid, &status, 0, &used) == pid) {
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    ran.maxKiB = used.ru_maxrss;
  }
  return ran;
}

std::vector<std::string> AsNobody(const std::string& program, const std::string& list) {
  return {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", program, list};
}

// Writes the list `list` by hand: one entry of 65,535 bytes, and `records`
// records that all name it, counted.
bool WriteOneEntryNamed(const std::string& list, uint32_t records) {
  std::string index;
  index.reserve(size_t(records) * 6 + 4);
  for (uint32_t i = 0; i < records; ++i) index += listbytes::Rec(0, 65535);
  index += listbytes::Le32(records);
  return nvtest::WriteFile(list, std::string(65535, 'x')) && nvtest::WriteFile(list + ".idx", index);
}

// A folder of root's that nobody may read but not write, in a folder
// nobody may pass through.
std::string RootsFolder(const std::string& hint) {
  ::chmod(nvtest::PlatRoot().c_str(), 0711);
  const std::string folder = nvtest::MakeTempDir(hint);
  return ::chmod(folder.c_str(), 0755) == 0 ? folder : std::string();
}

// Root's list `list` in a folder of root's (RootsFolder), of `records`
// records that all name one entry of 65,535 bytes, which nobody's group may
// write; nobody links to it as `link` from its own folder. Root reads it
// through that link without its lock (nobody could make no lock file
// beside it).
struct RootsListTheyLink {
  std::string folder, list, link;
  bool ok = false;
  RootsListTheyLink(const std::string& hint, uint32_t records) {
    folder = RootsFolder(hint);
    const std::string home = folder.empty() ? std::string() : nvtest::NobodysFolderIn(folder);
    if (home.empty()) return;
    list = folder + "/list";
    link = home + "/link";
    if (!WriteOneEntryNamed(list, records)) return;
    for (const std::string& file : {list, list + ".idx"})
      if (::chown(file.c_str(), 0, nvtest::kNobodyGid) != 0 || ::chmod(file.c_str(), 0664) != 0) return;
    ok = nvtest::LinkAsNobody(list, link);
  }
};

}  // namespace

// Root's list, which nobody's group may write, of 10,000 records that all
// name one entry of 65,535 bytes; nobody links to it from its own folder.
// Through that link root's kw_list_dump reads it without its lock (nobody
// could make no lock file beside it): its texts would take 1.3 GB, yet it
// reads the list whole under a limit of 400 MB of address space, and
// its largest resident size stays within 64 MB of root's kw_list_dump that
// names the list itself (and holds its lock).
TEST(StringFileReaderBounds, RecordsThatNameOneEntryCostAReaderWithoutTheLockNoMore) {
  NVTEST_NEEDS_ROOT();
  const RootsListTheyLink their("one-entry", 10000);
  ASSERT_TRUE(their.ok);
  const std::string &folder = their.folder, &list = their.list, &link = their.link;
  constexpr rlim_t kLimit = rlim_t(400) << 20;
  const Ran locked = RunDump({{kDump, list}, kLimit});
  const Ran linked = RunDump({{kDump, link}, kLimit});
  EXPECT_EQ(locked.status, 0) << locked.err;
  EXPECT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(linked.err, "");
  EXPECT_LT(linked.maxKiB, locked.maxKiB + 64 * 1024);
  std::printf("largest resident size: %ld KiB through the link, %ld KiB by the list's name\n", linked.maxKiB,
              locked.maxKiB);
  // Nothing was left beside the list, nor where the reader kept its bytes.
  EXPECT_EQ(nvtest::Entries(folder).size(), 3u);
}

// A reader without the list's lock (nobody reading root's list) that can
// make no file to keep the bytes it read in reads nothing and says which
// folder and why, and what to do: whether the folder it was given does not
// exist, is a file, is a folder where its file system makes no file, or is
// one this user may not write.
TEST(StringFileReaderBounds, AReaderWithNowhereToHoldWhatItReadsSaysWhyAndWhatToDo) {
  NVTEST_NEEDS_ROOT();
  const std::string folder = RootsFolder("no-room");
  ASSERT_FALSE(folder.empty());
  const std::string list = folder + "/list";
  ASSERT_TRUE(WriteOneEntryNamed(list, 10));
  for (const std::string& file : {list, list + ".idx"}) ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  const std::string missing = folder + "/missing", notFolder = list + ".idx",
                    underFile = notFolder + "/spools", noFiles = "/proc/self/fd";
  const std::string elsewhere =
      ": set TMPDIR to a folder this user may write, with room for the list)\n";
  const struct {
    const char* name;
    std::string tmpdir, line;
  } kCases[] = {
      {"no such folder", missing,
       list + ": cannot hold the list while it is read, in " + missing +
           ", which does not exist (No such file or directory)"},
      {"a file, not a folder", notFolder,
       list + ": cannot hold the list while it is read, in " + notFolder +
           ", which is not a folder (Not a directory)"},
      {"a name under a file", underFile,
       list + ": cannot hold the list while it is read, in " + underFile +
           ", which does not exist (Not a directory)"},
      {"a folder where no file can be made", noFiles,
       list + ": cannot hold the list while it is read, in " + noFiles +
           ", where no file can be made (No such file or directory)"},
      {"a folder of root's", folder,
       list + ": cannot hold the list while it is read, in " + folder +
           ", which this user may not write (Permission denied)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Ran ran = RunDump(
        {AsNobody(kDump, list), RLIM_INFINITY, {RLIM_INFINITY, RLIM_INFINITY}, c.tmpdir.c_str(), true});
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out.size(), 0u);
    EXPECT_EQ(ran.err, "kw_list_dump: cannot read the list " + list + " (" + c.line + elsewhere);
  }
  // With room, the same reader reads it.
  EXPECT_EQ(RunDump({AsNobody(kDump, list)}).status, 0);
  EXPECT_EQ(nvtest::Entries(folder), (std::vector<std::string>{"list", "list.idx"}));
}

// Nobody's reader of root's list of 1 MiB under a limit on file sizes (its
// soft limit: the hard one may be higher, or none), SIGXFSZ at its default,
// where the list's bytes are letters throughout (its spool is written up to
// the list's end) or letters and then a hole (it is grown there). Where the
// limit is below the list's end, by as little as a byte, or 0, the signal
// never ends it (it writes nothing past the limit): it prints no entry, ends
// with 1, and says why and what to do. A limit at the list's end reads it
// whole. Root's reader, by the list's name and with its lock, keeps nothing
// and reads it under the same limit.
TEST(StringFileReaderBounds, AReaderUnderALimitOnFileSizesSaysSoRatherThanEndOnItsSignal) {
  NVTEST_NEEDS_ROOT();
  const std::string folder = RootsFolder("file-size-limit");
  ASSERT_FALSE(folder.empty());
  const std::string list = folder + "/list";
  constexpr int64_t kSize = int64_t(1) << 20;
  constexpr rlim_t kEnd = kSize;
  const struct {
    const char* name;
    int64_t letters;  // the bytes of letters at the front; a hole follows
    rlim_t soft, hard;
    bool reads;
  } kCases[] = {
      {"letters throughout", kSize, 65536, 65536, false},
      {"letters, then a hole", 16, 65536, 65536, false},
      {"letters throughout, the hard limit higher", kSize, 65536, 4 << 20, false},
      {"letters, then a hole, no hard limit", 16, 65536, RLIM_INFINITY, false},
      {"letters throughout, a limit at the list's end", kSize, kEnd, kEnd, true},
      {"letters, then a hole, a limit at the list's end", 16, kEnd, kEnd, true},
      {"letters throughout, a limit a byte short", kSize, kEnd - 1, kEnd - 1, false},
      {"letters, then a hole, a limit a byte short", 16, kEnd - 1, kEnd - 1, false},
      {"letters throughout, a limit of 0", kSize, 0, 0, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Records of 65,535 bytes and less that address all of it.
    std::string index;
    QStringList entries;
    uint32_t records = 0;
    for (int64_t at = 0; at < kSize; ++records) {
      const int64_t length =
          std::min<int64_t>({kSize - at, 65535, at < c.letters ? c.letters - at : 65535});
      index += listbytes::Rec(static_cast<int32_t>(at), static_cast<uint16_t>(length));
      entries << (at < c.letters ? QString(length, QChar('m')) : QString());
      at += length;
    }
    index += listbytes::Le32(records);
    ASSERT_TRUE(nvtest::WriteFile(list, std::string(static_cast<size_t>(c.letters), 'm')));
    ASSERT_EQ(::truncate(list.c_str(), kSize), 0);
    ASSERT_TRUE(nvtest::WriteFile(list + ".idx", index));
    for (const std::string& file : {list, list + ".idx"}) ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    const Ran nobodys =
        RunDump({AsNobody(kDump, list), RLIM_INFINITY, {c.soft, c.hard}, nullptr, true});
    if (c.reads) {
      EXPECT_EQ(nobodys.status, 0) << nobodys.err;
      EXPECT_TRUE(nobodys.out == listbytes::DumpLines(entries));
    } else {
      EXPECT_EQ(nobodys.status, 1);
      EXPECT_EQ(nobodys.out.size(), 0u);
      EXPECT_EQ(nobodys.err,
                "kw_list_dump: cannot read the list " + list + " (" + list +
                    ": cannot hold the list while it is read: its bytes reach past this "
                    "process's limit on file sizes, " +
                    std::to_string(c.soft) +
                    " bytes (File too large): raise the limit on file sizes past the list's "
                    "size)\n");
    }
    const Ran roots = RunDump({{kDump, list}, RLIM_INFINITY, {c.soft, c.hard}, nullptr, true});
    EXPECT_EQ(roots.status, 0) << roots.err;
    EXPECT_TRUE(roots.out == listbytes::DumpLines(entries));
  }
}

// Root reading its list through nobody's link, without the lock, in a
// process of its own, where the spool's disk has no room (a full disk, a
// quota), at the write of a run of bytes that a block of NUL follows or at
// the write after the last block, its file system takes no file of its
// size (with a limit on file sizes that it is far below, or none: the
// limit is not named), its folder is not there and the look at its name
// fails, or its file cannot be looked at: it reads nothing (none of the
// bytes past a failed write), and says which folder and why, and what to do
// where another folder would help.
TEST(StringFileReaderBounds, AReaderWhoseSpoolFailsSaysWhy) {
  NVTEST_NEEDS_ROOT();
  const RootsListTheyLink their("spool-fails", 3);
  ASSERT_TRUE(their.ok);
  const std::string& link = their.link;
  const std::string tmp = std::getenv("TMPDIR");
  // The list [a][][b]: "a", a NUL that runs past the next of the spool's
  // blocks, "b". Its spool takes two writes: "a" and the NUL up to that
  // block, then "b".
  struct stat folder {};
  ASSERT_EQ(::stat(tmp.c_str(), &folder), 0);
  const int64_t b = folder.st_blksize;
  ASSERT_TRUE(b > 1 && 2 * b - 1 <= 65535);
  std::string data(static_cast<size_t>(2 * b + 1), '\0');
  data.front() = 'a';
  data.back() = 'b';
  ASSERT_TRUE(nvtest::WriteFile(their.list, data));
  const std::string index = listbytes::Rec(0, 1) + listbytes::Rec(1, static_cast<uint16_t>(2 * b - 1)) +
                            listbytes::Rec(static_cast<int32_t>(2 * b), 1) + listbytes::Le32(3);
  ASSERT_TRUE(nvtest::WriteFile(their.list + ".idx", index));
  const std::string elsewhere =
      ": set TMPDIR to a folder this user may write, with room for the list";
  const struct {
    const char* name;
    std::function<void(nvtest::FaultyFileSystem&)> fault;
    std::string line;
    rlim_t fileSize = RLIM_INFINITY;  // the reader's limit on file sizes
  } kCases[] = {
      {"a full disk at a run that a block of NUL follows",
       [](nvtest::FaultyFileSystem& files) { files.FailWrite(1, ENOSPC); },
       "no room to hold the list while it is read, in " + tmp + " (No space left on device)" +
           elsewhere},
      {"a full disk after the last block",
       [](nvtest::FaultyFileSystem& files) { files.FailWrite(2, ENOSPC); },
       "no room to hold the list while it is read, in " + tmp + " (No space left on device)" +
           elsewhere},
      {"a quota", [](nvtest::FaultyFileSystem& files) { files.FailWrite(2, EDQUOT); },
       "no room to hold the list while it is read, in " + tmp + " (Disk quota exceeded)" +
           elsewhere},
      {"no inode left", [&](nvtest::FaultyFileSystem& files) { files.FailOpen(tmp, ENOSPC); },
       "no room to hold the list while it is read, in " + tmp + " (No space left on device)" +
           elsewhere},
      {"a file system that takes no file that large",
       [](nvtest::FaultyFileSystem& files) { files.FailWrite(1, EFBIG); },
       "cannot hold the list while it is read, in " + tmp +
           ", whose file system takes no file that large (File too large)" + elsewhere},
      {"a file system that takes no file that large, under a limit far above it",
       [](nvtest::FaultyFileSystem& files) { files.FailWrite(1, EFBIG); },
       "cannot hold the list while it is read, in " + tmp +
           ", whose file system takes no file that large (File too large)" + elsewhere,
       rlim_t(1) << 30},
      {"no folder, and a failed look at its name",
       [&](nvtest::FaultyFileSystem& files) {
         files.FailOpen(tmp, ENOENT);
         files.FailLookOf(tmp);
       },
       "cannot hold the list while it is read, in " + tmp + " (No such file or directory)"},
      // The spool has no name: the kernel calls it "#<inode> (deleted)".
      {"a failed look at the spool",
       [](nvtest::FaultyFileSystem& files) { files.FailStatOf(" (deleted)"); },
       "cannot hold the list while it is read, in " + tmp + " (Input/output error)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Reading r = listbytes::ReadInAChild([&] {
      const struct rlimit fileSize {c.fileSize, c.fileSize};
      if (c.fileSize != RLIM_INFINITY && ::setrlimit(RLIMIT_FSIZE, &fileSize) != 0) ::_exit(126);
      nvtest::FaultyFileSystem files;
      c.fault(files);
      return listbytes::Read(QString::fromStdString(link));
    });
    EXPECT_FALSE(r.whole);
    EXPECT_TRUE(r.entries.isEmpty());
    EXPECT_EQ(r.why.toStdString(), link + ": " + c.line);
  }
  const Reading r = listbytes::Read(QString::fromStdString(link));
  EXPECT_TRUE(r.whole) << r.why.toStdString();
  EXPECT_EQ(r.entries, (QStringList{"a", "", "b"}));
}

// On a file system that makes no unnamed file, nobody's reader of root's
// list keeps what it read in a file it names and takes the name away at
// once: it reads the list whole, and leaves nothing in the folder.
TEST(StringFileReaderBounds, AReaderWhereNoUnnamedFileIsMadeLeavesNoFileBehind) {
  NVTEST_NEEDS_ROOT();
  const std::string folder = RootsFolder("no-unnamed");
  ASSERT_FALSE(folder.empty());
  const std::string list = folder + "/list", spools = folder + "/spools";
  const QString path = QString::fromStdString(list);
  ASSERT_TRUE(listbytes::WriteList(path, {"a", "bb", "ccc"}));
  for (const std::string& file : {list, list + ".idx"}) ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(spools.c_str(), 0700), 0);
  ASSERT_EQ(::chown(spools.c_str(), nvtest::kNobodyUid, nvtest::kNobodyGid), 0);
  EXPECT_TRUE(nvtest::AsNobody([&] {
    ::setenv("TMPDIR", spools.c_str(), 1);
    nvtest::FaultyFileSystem files;
    files.NoUnnamedFiles();
    const Reading r = listbytes::Read(path);
    return r.whole && r.entries == QStringList{"a", "bb", "ccc"};
  }));
  EXPECT_TRUE(nvtest::Entries(spools).empty());
}

// Nobody's list, its index or its journal grown sparse to 1 GiB and to
// 64 GiB: root's reader refuses it before it reads it, and says why.
TEST(StringFileReaderBounds, AnIndexOrJournalLargerThanAnyListsIsNotRead) {
  NVTEST_NEEDS_ROOT();
  const std::string folder = nvtest::NobodysTempFolder("too-large");
  ASSERT_FALSE(folder.empty());
  const std::string list = folder + "/list";
  const QString path = QString::fromStdString(list);
  const struct {
    const char* end;
    const char* what;
    int64_t size;
  } kCases[] = {
      {".idx", "index", int64_t(1) << 30},
      {".idx", "index", int64_t(64) << 30},
      {".idx.jnl", "journal", int64_t(1) << 30},
      {".idx.jnl", "journal", int64_t(64) << 30},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.end) + " of " + std::to_string(c.size >> 30) + " GiB");
    listbytes::RemoveList(path);
    ASSERT_TRUE(listbytes::WriteList(path, {"a", "b"}));
    const std::string file = list + c.end;
    if (::access(file.c_str(), F_OK) != 0) {
      ASSERT_TRUE(nvtest::WriteFile(file, ""));
    }
    ASSERT_EQ(::truncate(file.c_str(), c.size), 0);
    for (const char* end : {"", ".idx", c.end})
      ASSERT_EQ(::chown((list + end).c_str(), nvtest::kNobodyUid, nvtest::kNobodyGid), 0);
    const Reading r = listbytes::Read(path);
    EXPECT_FALSE(r.whole);
    EXPECT_FALSE(r.unfinished);
    EXPECT_TRUE(r.entries.isEmpty());
    EXPECT_EQ(r.why, path + c.end + " is larger than any list's " + c.what + " (" + QString::number(c.size) +
                         " bytes): it is not read");
  }
  listbytes::RemoveList(path);
}

// A reader whose memory is refused (its limit on address space leaves no
// room for the index of a list of the most entries a list holds, 60 MB,
// which it holds whole) ends with its words, as for any list it cannot
// read, and never on an abort: root's reader by the list's name, with its
// lock, and nobody's without it. Each is given the least limit, in MiB,
// under which it reads a list of one entry, and 16 MiB more.
TEST(StringFileReaderBounds, AReaderRefusedMemorySaysSoRatherThanAbort) {
  NVTEST_NEEDS_ROOT();
  const std::string folder = RootsFolder("memory");
  ASSERT_FALSE(folder.empty());
  const std::string small = folder + "/small", list = folder + "/list";
  ASSERT_TRUE(WriteOneEntryNamed(small, 1));
  // Every entry empty: the data file is empty and the index a hole but
  // for its count.
  const uint32_t most = StringFile::kMaxCount;
  ASSERT_TRUE(nvtest::WriteFile(list, ""));
  ASSERT_TRUE(nvtest::WriteFile(list + ".idx", ""));
  ASSERT_EQ(::truncate((list + ".idx").c_str(), int64_t(most) * 6), 0);
  {
    std::ofstream count(list + ".idx", std::ios::binary | std::ios::app);
    count << listbytes::Le32(most);
  }
  for (const std::string& file : {small, small + ".idx", list, list + ".idx"})
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  for (const bool nobody : {false, true}) {
    SCOPED_TRACE(nobody ? "nobody's reader" : "root's reader");
    auto args = [&](const std::string& name) {
      return nobody ? AsNobody(kDump, name) : std::vector<std::string>{kDump, name};
    };
    rlim_t low = 0, high = 1024;
    ASSERT_EQ(RunDump({args(small), high << 20}).status, 0);
    while (low + 1 < high) {
      const rlim_t mid = (low + high) / 2;
      (RunDump({args(small), mid << 20}).status == 0 ? high : low) = mid;
    }
    const Ran ran = RunDump({args(list), (high + 16) << 20, {RLIM_INFINITY, RLIM_INFINITY}, nullptr, true});
    EXPECT_EQ(ran.status, 1) << ran.err;
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "kw_list_dump: cannot read the list " + list + " (" + list +
                           ": not enough memory to read the list (Cannot allocate memory))\n");
  }
  EXPECT_EQ(nvtest::Entries(folder).size(), 4u);
}
