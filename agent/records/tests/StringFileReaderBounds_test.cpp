// What a list's reader holds, whatever the list's files say. Records that
// all name one entry of 65,535 bytes cost root's kw_list_dump, reading
// another user's link to the list without its lock, no more than a reader
// with the lock, and fit where holding their texts would not. A reader
// without the lock keeps the bytes it read in a file of its own, with no
// name (or none once made, where the file system makes no unnamed file):
// where none can be made or written, it says so. An index or a journal larger than
// any list's (sparse: its owner pays nothing for it) is refused unread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/records/StringFile.h"
#include "agent/records/tests/ListFileBytes.h"
#include "test/support/FaultyFileSystem.h"
#include "test/support/TestSupport.h"
#include "test/support/TheirLinks.h"

using listbytes::Reading;

namespace {

const std::string kDump = std::string(NV_BIN_DIR) + "/kw_list_dump";

// How a run of kw_list_dump ended: its exit code, its standard error, and
// its largest resident size in KiB.
struct Ran {
  int status = -1;
  std::string err;
  long maxKiB = -1;
};

// The limits and surroundings a run of kw_list_dump is given.
struct DumpRun {
  std::vector<std::string> args;  // the program and its arguments
  rlim_t addressSpace = RLIM_INFINITY;
  rlim_t fileSize = RLIM_INFINITY;
  const char* tmpdir = nullptr;
};

// Runs it, its output to /dev/null.
Ran RunDump(const DumpRun& run) {
  Ran ran;
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return ran;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(err[1], 2);
    const struct rlimit as {run.addressSpace, run.addressSpace}, fsize{run.fileSize, run.fileSize};
    // A write past the file size limit then fails with EFBIG.
    ::signal(SIGXFSZ, SIG_IGN);
    if (::setrlimit(RLIMIT_AS, &as) != 0 || ::setrlimit(RLIMIT_FSIZE, &fsize) != 0) ::_exit(126);
    if (run.tmpdir) ::setenv("TMPDIR", run.tmpdir, 1);
    std::vector<char*> argv;
    for (const std::string& a : run.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(err[1]);
  char chunk[4096];
  for (ssize_t n; (n = ::read(err[0], chunk, sizeof chunk)) != 0;)
    if (n > 0) ran.err.append(chunk, static_cast<size_t>(n));
    else if (errno != EINTR) break;
  ::close(err[0]);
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
  const std::string folder = RootsFolder("one-entry");
  ASSERT_FALSE(folder.empty());
  const std::string home = nvtest::NobodysFolderIn(folder);
  ASSERT_FALSE(home.empty());
  const std::string list = folder + "/list", link = home + "/link";
  ASSERT_TRUE(WriteOneEntryNamed(list, 10000));
  for (const std::string& file : {list, list + ".idx"}) {
    ASSERT_EQ(::chown(file.c_str(), 0, nvtest::kNobodyGid), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
  }
  ASSERT_TRUE(nvtest::LinkAsNobody(list, link));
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
// make no file to keep the bytes it read in, or write none there, reads
// nothing and says why.
TEST(StringFileReaderBounds, AReaderWithNoRoomForWhatItReadsSaysSo) {
  NVTEST_NEEDS_ROOT();
  const std::string folder = RootsFolder("no-room");
  ASSERT_FALSE(folder.empty());
  const std::string list = folder + "/list";
  ASSERT_TRUE(WriteOneEntryNamed(list, 10));
  for (const std::string& file : {list, list + ".idx"}) ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  const std::string missing = folder + "/missing";
  const struct {
    const char* name;
    DumpRun run;
    std::string why;
  } kCases[] = {
      {"no such folder", {AsNobody(kDump, list), RLIM_INFINITY, RLIM_INFINITY, missing.c_str()},
       "in " + missing + " (No such file or directory)"},
      {"no byte past the first 4,096 may be written", {AsNobody(kDump, list), RLIM_INFINITY, 4096, nullptr},
       "(File too large)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Ran ran = RunDump(c.run);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err.rfind("kw_list_dump: cannot read the list " + list + " (" + list +
                                ": no room to hold the list while it is read, in ",
                            0),
              0u)
        << ran.err;
    EXPECT_NE(ran.err.find(c.why + ")\n"), std::string::npos) << ran.err;
  }
  // With room, the same reader reads it.
  EXPECT_EQ(RunDump({AsNobody(kDump, list)}).status, 0);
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
