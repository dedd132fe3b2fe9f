// Root reading another user's list through that user's link, where that
// user could make no file beside the list (its folder is root's): root's
// reader makes no lock file there, and reads without the list's lock,
// watching its files. A writer that writes the list anew while it reads,
// or a compaction that puts new files under the list's names between the
// reader's open of the data file and its first look, never gives it a list
// made of two.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <QStringList>
#include <functional>
#include <fstream>
#include <string>

#include "agent/records/StringFile.h"
#include "agent/records/tests/ListFileBytes.h"
#include "platform/FileSystem.h"
#include "test/support/TestSupport.h"
#include "test/support/TheirLinks.h"

using listbytes::Reading;

namespace {

std::string Show(const QStringList& entries) { return "[" + entries.join(' ').toStdString() + "]"; }

// Where the reader is held back: at its first read of the data file (once
// it read the index), or right after it opened the data file, at its first
// look at the file it opened (before any look of its watch).
enum class At { kDataRead, kAfterOpen };

// Runs `act` once, where `at` says, in the reader's process; what `act`
// does goes to the real files. Every time a look shows is `shift` seconds
// earlier: files changed a while before the reader's look, so that a
// change is told only by what the look sees.
class HoldsTheReaderBack : public plat::PosixFileSystem {
 public:
  HoldsTheReaderBack(At at, const std::string& leaf, int shift, std::function<void()> act)
      : at_(at), leaf_(leaf), shift_(shift), act_(std::move(act)) {
    plat::SetFileSystem(this);
  }
  ~HoldsTheReaderBack() override { plat::SetFileSystem(nullptr); }
  HoldsTheReaderBack(const HoldsTheReaderBack&) = delete;
  HoldsTheReaderBack& operator=(const HoldsTheReaderBack&) = delete;
  bool Acted() const { return acted_; }

  int Open(const std::string& path, int flags, mode_t mode) override {
    if (!busy_ && path.rfind("/proc/self/fd/", 0) == 0) opened_ = true;
    return PosixFileSystem::Open(path, flags, mode);
  }
  ssize_t ReadAt(int fd, void* buffer, size_t size, off_t offset) override {
    if (at_ == At::kDataRead && EndsWithLeaf(fd)) Act();
    return PosixFileSystem::ReadAt(fd, buffer, size, offset);
  }
  int Stat(int fd, struct stat* st) override {
    if (at_ == At::kAfterOpen && opened_) Act();
    return Shifted(PosixFileSystem::Stat(fd, st), st);
  }
  int StatAt(int folder, const std::string& name, struct stat* st, int flags) override {
    return Shifted(PosixFileSystem::StatAt(folder, name, st, flags), st);
  }

 private:
  void Act() {
    if (busy_ || acted_) return;
    busy_ = true;
    act_();
    busy_ = false;
    acted_ = true;
  }
  bool EndsWithLeaf(int fd) const {
    char target[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    if (n <= 0) return false;
    const std::string path(target, static_cast<size_t>(n));
    return path.size() > leaf_.size() && path.compare(path.size() - leaf_.size() - 1, std::string::npos,
                                                      "/" + leaf_) == 0;
  }
  int Shifted(int looked, struct stat* st) const {
    if (looked == 0 && !busy_) {
      st->st_ctim.tv_sec -= shift_;
      st->st_mtim.tv_sec -= shift_;
    }
    return looked;
  }
  At at_;
  std::string leaf_;
  int shift_;
  std::function<void()> act_;
  bool busy_ = false, acted_ = false, opened_ = false;
};

// The list of round `round`: `n` entries whose texts and lengths are the
// round's own, their bytes as many in each round.
QStringList Round(int round, int n) {
  QStringList out;
  for (int i = 0; i < n; ++i)
    out << QString("r%1-%2-").arg(round).arg(i) + QString(1 + (round + i) % 9, QChar('a' + round % 26));
  return out;
}

// Nobody's list "list" in a folder of root's that nobody may not write, and
// nobody's link to it from its own folder.
struct TheirListLinked {
  std::string folder, list, link;
  QString path, linkPath;
  bool ok = false;
  TheirListLinked() {
    ::chmod(nvtest::PlatRoot().c_str(), 0711);
    folder = nvtest::MakeTempDir("their-list-linked");
    const std::string home = nvtest::NobodysFolderIn(folder);
    list = folder + "/list";
    link = home + "/link";
    path = QString::fromStdString(list);
    linkPath = QString::fromStdString(link);
    ok = ::chmod(folder.c_str(), 0755) == 0 && !home.empty() && nvtest::LinkAsNobody(list, link);
  }
  bool Write(const QStringList& entries) const {
    if (!listbytes::WriteList(path, entries)) return false;
    for (const char* end : {"", ".idx"})
      if (::chown((list + end).c_str(), nvtest::kNobodyUid, nvtest::kNobodyGid) != 0) return false;
    return true;
  }
};

}  // namespace

// Root writes nobody's list anew while root's reader reads it through
// nobody's link, once the reader read the index and before the entries'
// bytes: the reader, which holds no lock there, reads the list again and
// gives the new list whole, nothing of the old; no lock file is made.
TEST(StringFileLinkedReader, AListWrittenAnewWhileReadThroughTheirLinkIsReadAgain) {
  NVTEST_NEEDS_ROOT();
  constexpr int kEntries = 198;
  const TheirListLinked their;
  ASSERT_TRUE(their.ok);
  ASSERT_TRUE(their.Write(Round(0, kEntries)));
  Reading r;
  {
    HoldsTheReaderBack files(At::kDataRead, "list", 0, [&] { ASSERT_TRUE(their.Write(Round(1, kEntries))); });
    r = listbytes::Read(their.linkPath);
    EXPECT_TRUE(files.Acted());
  }
  EXPECT_TRUE(r.whole) << r.why.toStdString();
  EXPECT_EQ(Show(r.entries), Show(Round(1, kEntries)));
}

// A compaction that takes nobody's second entry away puts a new data file
// and index under the list's names after root's reader opened the old data
// file and before it first looked at it, a while before its watch's first
// look: the reader
// reads the list again, and gives the compacted list, never the removed
// entry.
TEST(StringFileLinkedReader, AListCompactedBeforeTheFirstLookIsReadAgain) {
  NVTEST_NEEDS_ROOT();
  const TheirListLinked their;
  ASSERT_TRUE(their.ok);
  ASSERT_TRUE(their.Write({"a", "b", "c"}));
  struct stat before {};
  ASSERT_EQ(::stat(their.list.c_str(), &before), 0);
  Reading r;
  {
    HoldsTheReaderBack files(At::kAfterOpen, "list", 100, [&] {
      StringFile writer(their.path, false, false, true);
      writer.Remove(1);
      writer.Compact();
      EXPECT_TRUE(writer.Finish());
    });
    r = listbytes::Read(their.linkPath);
    EXPECT_TRUE(files.Acted());
  }
  struct stat after {};
  ASSERT_EQ(::stat(their.list.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "the compaction put no new data file under the name";
  EXPECT_TRUE(r.whole) << r.why.toStdString();
  EXPECT_EQ(Show(r.entries), Show({"a", "c"}));
}

namespace {

// Counts the bytes the process writes, to any file.
class CountsWrites : public plat::PosixFileSystem {
 public:
  CountsWrites() { plat::SetFileSystem(this); }
  ~CountsWrites() override { plat::SetFileSystem(nullptr); }
  CountsWrites(const CountsWrites&) = delete;
  CountsWrites& operator=(const CountsWrites&) = delete;
  ssize_t WriteAt(int fd, const void* data, size_t size, off_t offset) override {
    const ssize_t n = PosixFileSystem::WriteAt(fd, data, size, offset);
    if (n > 0) written += static_cast<size_t>(n);
    return n;
  }
  size_t written = 0;
};

}  // namespace

// Nobody's list whose records name 64 MiB of a hole in its data file, which
// cost nobody nothing to make: root's reader, without the lock, keeps what
// it read as a hole too. It writes no more than the list's other bytes, and
// reads the list whole, each entry of the hole empty (its bytes up to the
// first NUL, as its writer reads it).
TEST(StringFileLinkedReader, RecordsThatNameAHoleCostAReaderWithoutTheLockNoRoom) {
  NVTEST_NEEDS_ROOT();
  const TheirListLinked their;
  ASSERT_TRUE(their.ok);
  constexpr uint32_t kHoles = 1024, kLength = 65535;
  const std::string last = "last";
  {
    const int fd = ::open(their.list.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const off_t at = off_t(kHoles) * kLength;
    EXPECT_EQ(::pwrite(fd, last.data(), last.size(), at), ssize_t(last.size()));
    ::close(fd);
    std::string index;
    auto put = [&index](uint32_t value, int bytes) {
      for (int k = 0; k < bytes; ++k) index += char((value >> (8 * k)) & 0xff);
    };
    for (uint32_t i = 0; i < kHoles; ++i) {
      put(i * kLength, 4);
      put(kLength, 2);
    }
    put(kHoles * kLength, 4);
    put(uint32_t(last.size()), 2);
    put(kHoles + 1, 4);
    std::ofstream(their.list + ".idx", std::ios::binary) << index;
    for (const char* end : {"", ".idx"})
      ASSERT_EQ(::chown((their.list + end).c_str(), nvtest::kNobodyUid, nvtest::kNobodyGid), 0);
  }
  Reading r;
  size_t written = 0;
  {
    CountsWrites files;
    r = listbytes::Read(their.linkPath);
    written = files.written;
  }
  EXPECT_TRUE(r.whole) << r.why.toStdString();
  ASSERT_EQ(r.entries.size(), qsizetype(kHoles + 1));
  EXPECT_EQ(r.entries.count(QString()), qsizetype(kHoles));
  EXPECT_EQ(r.entries.last(), QString::fromStdString(last));
  EXPECT_LE(written, size_t(1) << 20);
}
