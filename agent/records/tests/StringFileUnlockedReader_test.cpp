// A reader that may not take a list's lock (another user, who may only read
// root's list, in a folder that user may not write) while root writes the
// list: it gives the entries of one list as a writer left it, or none and
// says that the list was being written. Root's writer writes the list anew
// in the middle of the reader's read, once or at every read; holds it open
// half written; and writes it anew again and again while kw_list_dump reads
// it as that user.
#include <fcntl.h>
#include <sys/file.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "agent/records/StringFile.h"
#include "agent/records/tests/ListFileBytes.h"
#include "agent/records/tests/NobodyReadLock.h"
#include "platform/FileSystem.h"
#include "test/support/TestSupport.h"
#include "test/support/TheirLinks.h"

using listbytes::Reading;

namespace {

const std::string kDump = std::string(NV_BIN_DIR) + "/kw_list_dump";

// The list of round `round`: `n` entries whose texts and lengths are the
// round's own, so that a read made of two rounds shows.
QStringList Round(int round, int n) {
  QStringList out;
  for (int i = 0; i < n; ++i)
    out << QString("r%1-%2-").arg(round).arg(i) + QString(1 + (round + i) % 9, QChar('a' + round % 26));
  return out;
}

// Root's list in a folder of root's that nobody may read but not write,
// readable by all: nobody's readers read it without its lock. Or nobody's
// own list there (`theirs`), whose lock file nobody may not make.
struct RootsList {
  std::string folder, list;
  QString path;
  bool theirs = false;
  RootsList() {
    ::chmod(nvtest::PlatRoot().c_str(), 0711);
    folder = nvtest::MakeTempDir("unlocked");
    ::chmod(folder.c_str(), 0755);
    list = folder + "/list";
    path = QString::fromStdString(list);
  }
  bool Write(const QStringList& entries) const {
    const uid_t owner = theirs ? nvtest::kNobodyUid : 0;
    const gid_t group = theirs ? nvtest::kNobodyGid : 0;
    return listbytes::WriteList(path, entries) && ::chmod(list.c_str(), 0644) == 0 &&
           ::chmod((list + ".idx").c_str(), 0644) == 0 && ::chown(list.c_str(), owner, group) == 0 &&
           ::chown((list + ".idx").c_str(), owner, group) == 0;
  }
};

// A reading as nobody made it in a child process, sent back whole.
struct NobodysReading {
  bool ran = false;
  Reading reading;
};

// Sends a reading down `fd`: whether whole, whether unfinished, why, then
// each entry, one a line.
void Send(int fd, const Reading& r) {
  std::string text = std::string(r.whole ? "1" : "0") + (r.unfinished ? "1" : "0") + "\n" + r.why.toStdString() + "\n";
  for (const QString& e : r.entries) text += e.toStdString() + "\n";
  for (size_t at = 0; at < text.size();) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

Reading Parse(const std::string& text) {
  Reading r;
  const QStringList lines = QString::fromStdString(text).split('\n');
  if (lines.size() < 2 || lines[0].size() != 2) return r;
  r.whole = lines[0][0] == '1';
  r.unfinished = lines[0][1] == '1';
  r.why = lines[1];
  for (qsizetype i = 2; i + 1 < lines.size(); ++i) r.entries << lines[i];
  return r;
}

// Reads of the list's data file in nobody's reader: the first of each read
// of the list (once its index was read) asks root, through `ask`, to write
// the list anew, and waits for `told` to say it did; `times` of them. With
// `wholeSeconds`, looks at files show their times as a file system that
// keeps whole seconds keeps them.
class AsksForAChange : public plat::PosixFileSystem {
 public:
  AsksForAChange(const std::string& list, int ask, int told, int times, bool wholeSeconds)
      : ask_(ask), told_(told), times_(times), wholeSeconds_(wholeSeconds) {
    struct stat st {};
    if (::stat(list.c_str(), &st) == 0) data_ = st.st_ino;
    if (::stat((list + ".idx").c_str(), &st) == 0) index_ = st.st_ino;
    plat::SetFileSystem(this);
  }
  ~AsksForAChange() override { plat::SetFileSystem(nullptr); }
  AsksForAChange(const AsksForAChange&) = delete;
  AsksForAChange& operator=(const AsksForAChange&) = delete;
  ssize_t ReadAt(int fd, void* buffer, size_t size, off_t offset) override {
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
      if (st.st_ino == index_) armed_ = true;
      if (st.st_ino == data_ && armed_ && times_ > 0) {
        armed_ = false;
        --times_;
        char c = 'r';
        if (::write(ask_, &c, 1) != 1 || ::read(told_, &c, 1) != 1) std::abort();
      }
    }
    return PosixFileSystem::ReadAt(fd, buffer, size, offset);
  }
  int Stat(int fd, struct stat* st) override { return Seconds(PosixFileSystem::Stat(fd, st), st); }
  int StatAt(int folder, const std::string& name, struct stat* st, int flags) override {
    return Seconds(PosixFileSystem::StatAt(folder, name, st, flags), st);
  }

 private:
  int Seconds(int looked, struct stat* st) const {
    if (looked == 0 && wholeSeconds_) st->st_ctim.tv_nsec = st->st_mtim.tv_nsec = 0;
    return looked;
  }
  int ask_, told_, times_;
  bool wholeSeconds_;
  ino_t data_ = 0, index_ = 0;
  bool armed_ = false;
};

// Nobody reads root's list in a child process; each time its reader asks
// (at most `changes` times), root writes the list anew with the next round,
// from `round` on. The reading, and the rounds root wrote.
NobodysReading ReadAsNobodyChangedUnder(const RootsList& roots, int changes, bool wholeSeconds, int round,
                                        int entries, int& written) {
  NobodysReading out;
  int ask[2], told[2];
  if (::pipe2(ask, O_CLOEXEC) != 0 || ::pipe2(told, O_CLOEXEC) != 0) return out;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ask[0]);
    ::close(told[1]);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(nvtest::kNobodyGid, nvtest::kNobodyGid, nvtest::kNobodyGid) != 0 ||
        ::setresuid(nvtest::kNobodyUid, nvtest::kNobodyUid, nvtest::kNobodyUid) != 0)
      ::_exit(126);
    Reading r;
    {
      AsksForAChange files(roots.list, ask[1], told[0], changes, wholeSeconds);
      r = listbytes::Read(roots.path);
    }
    const char done = 'R';
    if (::write(ask[1], &done, 1) != 1) ::_exit(1);
    Send(ask[1], r);
    ::_exit(0);
  }
  ::close(ask[1]);
  ::close(told[0]);
  std::string sent;
  bool reading = false;
  written = 0;
  char c = 0;
  for (ssize_t n; (n = ::read(ask[0], &c, 1)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (reading) {
      sent += c;
    } else if (c == 'R') {
      reading = true;
    } else if (roots.Write(Round(round + written, entries))) {
      ++written;
      if (::write(told[1], &c, 1) != 1) break;
    }
  }
  ::close(ask[0]);
  ::close(told[1]);
  int status = 0;
  out.ran = pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && reading;
  out.reading = Parse(sent);
  return out;
}

QString BeingWritten(const QString& path) {
  return path + " was being written while it was read: wait until its writer is done, then read it again";
}

}  // namespace

// Root writes the list anew while nobody's reader reads it, after the
// reader read the index and before the entries' bytes: the reader reads
// again, and gives the new list whole and nothing of the old; where root
// writes it anew at each of its reads, it gives nothing and says that the
// list was being written. Each round's entries take the same bytes in all,
// in other lengths: only the files' times tell the rounds apart, also on a
// file system that keeps them in whole seconds, where a change in the second
// of the reader's first look would leave them as they were. The same for
// nobody's own list, which root writes in that folder: nobody may not make
// its lock file there, which keeps out none of its writers.
TEST(StringFileUnlockedReader, AListWrittenAnewUnderItsReaderIsReadAgain) {
  NVTEST_NEEDS_ROOT();
  constexpr int kEntries = 198;  // nine times 22: each round's lengths add up the same
  RootsList roots;
  const struct {
    const char* name;
    int changes;
    bool wholeSeconds;
    bool theirs;
  } kCases[] = {
      {"written anew once", 1, false, false},
      {"written anew at each read", 1000, false, false},
      {"written anew once, times in whole seconds", 1, true, false},
      {"the reader's own list written anew once", 1, false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    roots.theirs = c.theirs;
    ASSERT_TRUE(roots.Write(Round(0, kEntries)));
    int written = 0;
    const NobodysReading r = ReadAsNobodyChangedUnder(roots, c.changes, c.wholeSeconds, 1, kEntries, written);
    ASSERT_TRUE(r.ran);
    ASSERT_GE(written, 1);
    if (c.changes == 1) {
      EXPECT_TRUE(r.reading.whole) << r.reading.why.toStdString();
      EXPECT_EQ(r.reading.entries, Round(1, kEntries));
    } else {
      EXPECT_FALSE(r.reading.whole);
      EXPECT_FALSE(r.reading.unfinished);
      EXPECT_EQ(r.reading.entries, QStringList{});
      EXPECT_EQ(r.reading.why, BeingWritten(roots.path));
    }
  }
}

// Root's writer holds the list open, written anew in part: nobody's reader
// gives nothing of it and says that it is being written, whether it may read
// the writer's journal, which says the list is not finished, or not (which
// fails the read). Once root closes the list, nobody reads it whole. A
// writer that stopped there (killed: its lock file stays, held by no one)
// left the list unfinished: nobody reads its whole records, and the line
// says it was never finished.
TEST(StringFileUnlockedReader, AListItsWriterHoldsHalfWrittenIsNotGiven) {
  NVTEST_NEEDS_ROOT();
  const RootsList roots;
  const std::string journal = roots.list + ".idx.jnl";
  auto nobodyReads = [&](Reading& r) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    const bool ran = nvtest::AsNobody([&] {
      Send(out[1], listbytes::Read(roots.path));
      return true;
    });
    ::close(out[1]);
    std::string sent;
    char chunk[4096];
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) sent.append(chunk, static_cast<size_t>(n));
    ::close(out[0]);
    r = Parse(sent);
    return ran;
  };
  for (const bool journalReadable : {false, true}) {
    SCOPED_TRACE(journalReadable ? "its journal readable by all" : "its journal its writer's alone");
    ASSERT_TRUE(roots.Write(Round(0, 50)));
    {
      StringFile writer(roots.path, true, false, true);
      writer.Add("n1");
      writer.Add("n2");
      ASSERT_EQ(::chmod(journal.c_str(), journalReadable ? 0644 : 0600), 0);
      Reading r;
      ASSERT_TRUE(nobodyReads(r));
      EXPECT_FALSE(r.whole);
      EXPECT_FALSE(r.unfinished);
      EXPECT_EQ(r.entries, QStringList{});
      EXPECT_EQ(r.why, BeingWritten(roots.path));
      EXPECT_TRUE(writer.Finish());
    }
    Reading r;
    ASSERT_TRUE(nobodyReads(r));
    EXPECT_TRUE(r.whole) << r.why.toStdString();
    EXPECT_EQ(r.entries, (QStringList{"n1", "n2"}));
  }
  // Killed half written: its process ends without closing the list.
  ASSERT_TRUE(roots.Write(Round(0, 50)));
  ASSERT_EQ(listbytes::InAChild([&] {
              auto* writer = new StringFile(roots.path, true, false, true);
              writer->Add("n1");
              writer->Add("n2");
              ::_exit(::chmod(journal.c_str(), 0644) == 0 ? 0 : 1);
              return 1;
            }),
            0);
  struct stat lock {};
  ASSERT_EQ(::stat((roots.list + ".lck").c_str(), &lock), 0);
  Reading r;
  ASSERT_TRUE(nobodyReads(r));
  EXPECT_FALSE(r.whole);
  EXPECT_TRUE(r.unfinished) << r.why.toStdString();
  EXPECT_EQ(r.entries, (QStringList{"n1", "n2"}));
  EXPECT_TRUE(r.why.contains("never finished")) << r.why.toStdString();
  // Root's next writer makes it whole, and its lock file goes.
  { StringFile next(roots.path, false, false, true); EXPECT_TRUE(next.Finish()); }
}

// A read lock another user takes on the whole data file, which they may
// only read, keeps no writer of the list out: root's writer writes the list
// anew and closes it whole while nobody holds it.
TEST(StringFileUnlockedReader, AnotherUsersReadLockOnTheDataFileKeepsNoWriterOut) {
  NVTEST_NEEDS_ROOT();
  const RootsList roots;
  ASSERT_TRUE(roots.Write(Round(0, 50)));
  {
    const listbytes::NobodyReadLock holder(roots.list, 0, 0);
    ASSERT_TRUE(holder.Holds());
  {
    StringFile writer(roots.path, true, false, true);
    EXPECT_TRUE(writer.IsOpen());
    writer.Add("n1");
    EXPECT_TRUE(writer.Finish());
  }
  }
  const Reading r = listbytes::Read(roots.path);
  EXPECT_TRUE(r.whole) << r.why.toStdString();
  EXPECT_EQ(r.entries, QStringList{"n1"});
}

namespace {

// kw_list_dump on `list` as nobody: its exit code, its standard output and
// its standard error.
struct Dumped {
  int status = -1;
  std::string out, err;
};
Dumped DumpAsNobody(const std::string& list) {
  Dumped d;
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return d;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execl("/usr/bin/setpriv", "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", kDump.c_str(),
            list.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&d.out, &d.err};
  for (int open = 2; open > 0;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[65536];
      const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        into[i]->append(chunk, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) d.status = WEXITSTATUS(status);
  return d;
}

// The round whose whole list `out` prints, or -1.
int RoundPrinted(const std::string& out, int entries) {
  const size_t dash = out.find('-');
  if (out.rfind("    r", 0) != 0 || dash == std::string::npos) return -1;
  const int round = std::atoi(out.c_str() + 5);
  return out == listbytes::DumpLines(Round(round, entries)) ? round : -1;
}

}  // namespace

// Root's writer writes its list anew, 20,000 entries over 20,000, again and
// again, each round with texts of its own, while nobody runs kw_list_dump on
// it: each run prints one round's whole list and ends with 0, or prints
// nothing, ends with 1 and says the list was being written. Once root's
// writer stopped, the next run prints the last round whole.
TEST(StringFileUnlockedReader, KwListDumpPrintsOnlyAWholeListWhileRootWritesIt) {
  NVTEST_NEEDS_ROOT();
  constexpr int kEntries = 20000;
  constexpr int kRuns = 12;
  const RootsList roots;
  ASSERT_TRUE(roots.Write(Round(0, kEntries)));
  // The writer: a process of root's that writes round after round until
  // `stop` closes, then says how many it wrote.
  int stop[2], rounds[2];
  ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(rounds, O_CLOEXEC), 0);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    ::close(stop[1]);
    int round = 1;
    for (struct pollfd stopped = {stop[0], POLLIN, 0}; ::poll(&stopped, 1, 0) == 0; ++round)
      if (!roots.Write(Round(round, kEntries))) ::_exit(1);
    const int last = round - 1;
    ::_exit(::write(rounds[1], &last, sizeof last) == sizeof last ? 0 : 1);
  }
  ::close(stop[0]);
  ::close(rounds[1]);
  int whole = 0, refused = 0;
  const std::string beingWritten = "kw_list_dump: cannot read the list " + roots.list + " (" +
                                   BeingWritten(roots.path).toStdString() + ")\n";
  for (int run = 0; run < kRuns; ++run) {
    const Dumped d = DumpAsNobody(roots.list);
    if (d.status == 0) {
      ++whole;
      EXPECT_GE(RoundPrinted(d.out, kEntries), 0) << "run " << run << " printed " << d.out.size() << " bytes";
      EXPECT_EQ(d.err, "");
    } else {
      ++refused;
      EXPECT_EQ(d.status, 1);
      EXPECT_EQ(d.out.size(), 0u) << "run " << run << " printed " << d.out.substr(0, 200);
      EXPECT_EQ(d.err, beingWritten);
    }
  }
  ::close(stop[1]);
  int last = -1, status = 0;
  EXPECT_EQ(::read(rounds[0], &last, sizeof last), static_cast<ssize_t>(sizeof last));
  ::close(rounds[0]);
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const Dumped after = DumpAsNobody(roots.list);
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(RoundPrinted(after.out, kEntries), last);
  std::printf("%d runs whole, %d said the list was being written, over %d rounds\n", whole, refused, last);
}
