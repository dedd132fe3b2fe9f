// What root's reader keeps while it reads another user's list through that
// user's link, without the list's lock: the bytes it read, in a file of its
// own (its spool) where every block of them that is all NUL stays a hole.
// Its blocks on disk are never more than the data file's own blocks that
// hold other bytes, whatever the records address and in whatever order, and
// it gives byte for byte the entries root's reader with the lock gives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "agent/records/tests/ListFileBytes.h"
#include "platform/FileSystem.h"
#include "test/support/TestSupport.h"
#include "test/support/TheirLinks.h"

using listbytes::Reading;

namespace {

// Remembers the spool (the unnamed file the reader makes in $TMPDIR) and
// looks at its blocks on disk just before it is closed; counts the bytes
// written to it.
class WatchesTheSpool : public plat::PosixFileSystem {
 public:
  WatchesTheSpool() { plat::SetFileSystem(this); }
  ~WatchesTheSpool() override { plat::SetFileSystem(nullptr); }
  WatchesTheSpool(const WatchesTheSpool&) = delete;
  WatchesTheSpool& operator=(const WatchesTheSpool&) = delete;

  int Open(const std::string& path, int flags, mode_t mode) override {
    const int fd = PosixFileSystem::Open(path, flags, mode);
    if (fd >= 0 && (flags & O_TMPFILE) == O_TMPFILE && path == std::getenv("TMPDIR")) spool_ = fd;
    return fd;
  }
  ssize_t WriteAt(int fd, const void* data, size_t size, off_t offset) override {
    const ssize_t n = PosixFileSystem::WriteAt(fd, data, size, offset);
    if (fd == spool_ && n > 0) written += n;
    return n;
  }
  int Close(int fd) override {
    struct stat st {};
    if (fd == spool_ && ::fstat(fd, &st) == 0) {
      ++spools;
      onDisk = std::max(onDisk, int64_t(st.st_blocks) * 512);
      spool_ = -1;
    }
    return PosixFileSystem::Close(fd);
  }

  int spools = 0;
  // The most bytes on disk of a spool, and the bytes written to them all.
  int64_t onDisk = 0, written = 0;

 private:
  int spool_ = -1;
};

// Nobody's list "list" in a folder of root's that nobody may not write,
// and nobody's link to it from its own folder: root reads it through the
// link without its lock, and by its own name with it.
struct TheirList {
  std::string folder, list;
  QString path, linkPath;
  bool ok = false;
  TheirList() {
    ::chmod(nvtest::PlatRoot().c_str(), 0711);
    folder = nvtest::MakeTempDir("their-spooled-list");
    const std::string home = nvtest::NobodysFolderIn(folder);
    list = folder + "/list";
    path = QString::fromStdString(list);
    linkPath = QString::fromStdString(home + "/link");
    ok = ::chmod(folder.c_str(), 0755) == 0 && !home.empty() &&
         nvtest::LinkAsNobody(list, home + "/link");
  }
  // Writes the data file, `size` bytes long, a hole but for `pieces` (each
  // at its offset), and an index of `records` counted, both nobody's.
  bool Write(int64_t size, const std::vector<std::pair<int64_t, std::string>>& pieces,
             const std::vector<std::pair<int64_t, uint16_t>>& records) const {
    const int fd = ::open(list.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool written = ::ftruncate(fd, size) == 0;
    for (const auto& [at, bytes] : pieces)
      written = written && ::pwrite(fd, bytes.data(), bytes.size(), at) == ssize_t(bytes.size());
    ::close(fd);
    std::string index;
    for (const auto& [at, length] : records)
      index += listbytes::Rec(static_cast<int32_t>(at), length);
    index += listbytes::Le32(static_cast<uint32_t>(records.size()));
    return written && nvtest::WriteFile(list + ".idx", index) &&
           ::chown(list.c_str(), nvtest::kNobodyUid, nvtest::kNobodyGid) == 0 &&
           ::chown((list + ".idx").c_str(), nvtest::kNobodyUid, nvtest::kNobodyGid) == 0;
  }
  int64_t DataOnDisk() const {
    struct stat st {};
    return ::stat(list.c_str(), &st) == 0 ? int64_t(st.st_blocks) * 512 : -1;
  }
};

std::string Show(const QStringList& entries) {
  std::string out;
  for (const QString& e : entries) out += "[" + e.toStdString() + "]";
  return out;
}

// The blocks of the folder the test's readers keep their spools in.
int64_t SpoolBlock() {
  struct stat st {};
  return ::stat(std::getenv("TMPDIR"), &st) == 0 ? int64_t(st.st_blksize) : 0;
}

// A data file of `size` bytes (a multiple of 1 MiB), a hole but for a
// letter at the front of each MiB, and records that address all of it:
// in each MiB sixteen of 65,535 bytes from the letter on, and one of the
// 16 bytes left.
void WriteOneLetterAMebibyte(const TheirList& their, int64_t size) {
  constexpr int64_t kMiB = int64_t(1) << 20;
  std::vector<std::pair<int64_t, std::string>> letters;
  std::vector<std::pair<int64_t, uint16_t>> records;
  for (int64_t at = 0; at < size; at += kMiB) {
    letters.emplace_back(at, std::string(1, char('a' + (at / kMiB) % 26)));
    for (int k = 0; k < 16; ++k) records.emplace_back(at + k * 65535, 65535);
    records.emplace_back(at + 16 * 65535, 16);
  }
  ASSERT_TRUE(their.Write(size, letters, records));
}

}  // namespace

// Nobody's data file of 1 GiB, a hole but for one letter in each MiB (4 MiB
// on disk), and records that address all of it: root's reader through
// nobody's link keeps at most 8 MiB on disk (it kept the whole GiB when it
// wrote every stretch that was not all NUL), and gives the entries root's
// reader by the list's name, with its lock, gives.
TEST(StringFileReaderSpool,
     AHoleButForALetterInEachMebibyteCostsTheSpoolNoMoreThanTheDataFilesBlocks) {
  NVTEST_NEEDS_ROOT();
  const TheirList their;
  ASSERT_TRUE(their.ok);
  constexpr int64_t kSize = int64_t(1) << 30;
  WriteOneLetterAMebibyte(their, kSize);
  const Reading locked = listbytes::Read(their.path);
  ASSERT_TRUE(locked.whole) << locked.why.toStdString();
  ASSERT_EQ(locked.entries.size(), qsizetype(1024 * 17));
  Reading linked;
  WatchesTheSpool spool;
  linked = listbytes::Read(their.linkPath);
  EXPECT_TRUE(linked.whole) << linked.why.toStdString();
  EXPECT_TRUE(linked.entries == locked.entries);
  EXPECT_EQ(spool.spools, 1);
  EXPECT_LE(spool.onDisk, int64_t(8) << 20);
  std::printf("data file: %lld KiB on disk; spool: %lld KiB on disk, %lld bytes written\n",
              static_cast<long long>(their.DataOnDisk() >> 10),
              static_cast<long long>(spool.onDisk >> 10), static_cast<long long>(spool.written));
}

// Data files laid out around the spool's blocks, each read through
// nobody's link without the lock: the entries are those root's reader with
// the lock gives (and each entry's bytes up to its first NUL), and the
// spool's blocks on disk are no more than the data file's.
TEST(StringFileReaderSpool, EachLayoutReadsBackAsAReaderWithTheLockReadsIt) {
  NVTEST_NEEDS_ROOT();
  const TheirList their;
  ASSERT_TRUE(their.ok);
  const int64_t b = SpoolBlock();
  ASSERT_GT(b, 2);
  using Pieces = std::vector<std::pair<int64_t, std::string>>;
  using Records = std::vector<std::pair<int64_t, uint16_t>>;
  // Records of at most 65,535 bytes each over the bytes from `from` to `to`.
  auto over = [](int64_t from, int64_t to) {
    Records out;
    for (; from < to; from += std::min<int64_t>(to - from, 65535))
      out.emplace_back(from, static_cast<uint16_t>(std::min<int64_t>(to - from, 65535)));
    return out;
  };
  auto join = [](std::initializer_list<Records> parts) {
    Records out;
    for (const Records& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  const struct {
    const char* name;
    int64_t size;
    Pieces pieces;
    Records records;
  } kCases[] = {
      {"one entry of one repeated letter", 4, {{0, "aaaa"}}, {{0, 4}}},
      {"entries of one letter each, in one stretch", 3, {{0, "xxx"}}, {{0, 1}, {1, 1}, {2, 1}}},
      {"a block of NUL but its last byte", b, {{b - 1, "z"}}, join({over(0, b - 1), {{b - 1, 1}}})},
      {"a block of NUL but its first byte",
       2 * b,
       {{b, "a"}},
       join({{{b, 1}}, over(b + 1, 2 * b)})},
      {"a letter as the last byte of a stretch that ends inside a block",
       b + 101,
       {{b + 100, "q"}},
       join({over(b, b + 100), {{b + 100, 1}}})},
      {"letters across a block's end", b + 2, {{b - 2, "abcd"}}, {{b - 2, 4}}},
      {"NUL up to a block's end, then letters", b + 2, {{b, "cd"}}, {{b - 2, 2}, {b, 2}}},
      {"blocks of NUL between letters, in one stretch",
       3 * b + 6,
       {{0, "a"}, {3 * b + 5, "b"}},
       join({{{0, 1}}, over(1, 3 * b + 5), {{3 * b + 5, 1}}})},
      {"a letter, then blocks of NUL to the stretch's end",
       2 * b + 10,
       {{0, "a"}},
       join({{{0, 1}}, over(1, 2 * b + 10)})},
      {"NUL after a later stretch of letters, then NUL that ends before them",
       2 * b + 4,
       {{2 * b, "abcd"}},
       join({{{2 * b, 4}, {0, 100}}, over(200, b + b / 2)})},
      {"letters after a later stretch of letters, then NUL that ends before them",
       2 * b + 4,
       {{0, "ef"}, {2 * b, "abcd"}},
       join({{{2 * b, 4}, {0, 2}}, over(200, b + b / 2)})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    listbytes::RemoveList(their.path);
    ASSERT_TRUE(their.Write(c.size, c.pieces, c.records));
    std::string data(static_cast<size_t>(c.size), '\0');
    for (const auto& [at, bytes] : c.pieces)
      data.replace(static_cast<size_t>(at), bytes.size(), bytes);
    QStringList expected;
    for (const auto& [at, length] : c.records)
      expected << QString::fromStdString(data.substr(static_cast<size_t>(at), length).c_str());
    const Reading locked = listbytes::Read(their.path);
    EXPECT_TRUE(locked.whole) << locked.why.toStdString();
    EXPECT_EQ(Show(locked.entries), Show(expected));
    WatchesTheSpool spool;
    const Reading linked = listbytes::Read(their.linkPath);
    EXPECT_TRUE(linked.whole) << linked.why.toStdString();
    EXPECT_EQ(Show(linked.entries), Show(locked.entries));
    EXPECT_EQ(spool.spools, 1);
    EXPECT_LE(spool.onDisk, their.DataOnDisk());
  }
  listbytes::RemoveList(their.path);
}
