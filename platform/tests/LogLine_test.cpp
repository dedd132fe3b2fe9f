// Lines of several writers appended to one log through plat::AppendLine: on
// a disk that fills and empties, every line in the log is whole and is one
// its writer was told went in; a cut line is taken back before another
// writer's line can follow it, and a take-back never removes a line that
// another writer added.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/LogLine.h"
#include "platform/tests/PlatTestUtil.h"
#include "test/support/FaultyFileSystem.h"
#include "test/support/FullDisk.h"

namespace {

// "w<writer> <seq> <length> " then the length in the writer's letter, "\n".
std::string Line(int writer, int seq, size_t length) {
  return "w" + std::to_string(writer) + " " + std::to_string(seq) + " " + std::to_string(length) + " " +
         std::string(length, static_cast<char>('a' + writer)) + "\n";
}

int WaitFor(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Each line of the log must be one of those its writers were told went in,
// once: what is wrong, a line each.
std::string Judge(const std::string& log, const std::map<int, std::set<int>>& accepted) {
  std::string wrong;
  std::map<int, std::set<int>> found;
  std::istringstream lines(log);
  std::string text;
  size_t shown = 0;
  while (std::getline(lines, text)) {
    int writer = -1, seq = -1;
    size_t length = 0;
    std::istringstream fields(text);
    char w = 0;
    fields >> w >> writer >> seq >> length;
    if (w != 'w' || writer < 0 || text != Line(writer, seq, length).substr(0, text.size()) ||
        text.size() + 1 != Line(writer, seq, length).size()) {
      if (shown++ < 3) wrong += "not a whole line: " + text.substr(0, 60) + "\n";
      continue;
    }
    if (!found[writer].insert(seq).second) wrong += "twice: " + text.substr(0, 30) + "\n";
    if (!accepted.count(writer) || !accepted.at(writer).count(seq))
      wrong += "refused, yet there: " + text.substr(0, 30) + "\n";
  }
  if (!log.empty() && log.back() != '\n') wrong += "the log ends inside a line\n";
  for (const auto& [writer, seqs] : accepted)
    for (int seq : seqs)
      if (!found[writer].count(seq)) wrong += "accepted, yet missing: w" + std::to_string(writer) + " " +
                                              std::to_string(seq) + "\n";
  return wrong;
}

// Waits as long as a test needs for a writer's turn to come: a test waits
// for events, never for a time.
struct TurnsWaitedFor {
  TurnsWaitedFor() { plat::SetLineTurnWait(24LL * 3600 * 1000); }
  ~TurnsWaitedFor() { plat::SetLineTurnWait(2000); }
};

TEST(AppendLine, SeveralWritersOnADiskThatFillsAndEmptiesKeepEveryLineWhole) {
  const TurnsWaitedFor turns;
  if (!nvtest::CanMountTmpfs()) GTEST_SKIP() << "needs root to mount a small file system";
  const std::string dir = nvtest::MakeTempDir("lines");
  constexpr int kWriters = 8;
  constexpr int kLines = 250;
  const nvtest::ChildReport report = nvtest::InChild(true, dir, 8 << 20, [&](int out) -> int {
    const std::string log = dir + "/shared.log";
    // The filler fills the disk and empties it again until the writers are done.
    int stop[2];
    if (::pipe2(stop, O_CLOEXEC) != 0) return 10;
    const pid_t filler = ::fork();
    if (filler == 0) {
      ::close(stop[1]);
      ::fcntl(stop[0], F_SETFL, O_NONBLOCK);
      char byte;
      while (::read(stop[0], &byte, 1) < 0 && errno == EAGAIN) {
        nvtest::FillUp(dir);
        ::unlink((dir + "/.filler").c_str());
      }
      ::_exit(0);
    }
    ::close(stop[0]);
    // Each writer hands back the lines it was told went in.
    int back[2];
    if (::pipe2(back, O_CLOEXEC) != 0) return 11;
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
      const pid_t writer = ::fork();
      if (writer == 0) {
        ::close(back[0]);
        const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) ::_exit(1);
        std::mt19937 random(static_cast<unsigned>(w) + 1);
        std::string told;
        for (int seq = 0; seq < kLines; ++seq) {
          const std::string line = Line(w, seq, 20 + random() % 6000);
          if (plat::AppendLine(fd, line.data(), line.size())) told += std::to_string(w) + " " + std::to_string(seq) + "\n";
        }
        ::_exit(nvtest::HandBack(back[1], told) ? 0 : 2);
      }
      writers.push_back(writer);
    }
    ::close(back[1]);
    std::string told;
    char buffer[4096];
    for (ssize_t n; (n = ::read(back[0], buffer, sizeof buffer)) != 0;) {
      if (n > 0) told.append(buffer, static_cast<size_t>(n));
      else if (errno != EINTR) break;
    }
    ::close(back[0]);
    int failed = 0;
    for (pid_t writer : writers) failed += WaitFor(writer) != 0;
    ::close(stop[1]);
    WaitFor(filler);
    std::map<int, std::set<int>> accepted;
    std::istringstream pairs(told);
    for (int w, seq; pairs >> w >> seq;) accepted[w].insert(seq);
    size_t count = 0;
    for (const auto& [w, seqs] : accepted) count += seqs.size();
    std::ifstream in(log, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    nvtest::HandBack(out, std::to_string(count) + " lines went in\n" + Judge(text, accepted));
    return failed;
  });
  ASSERT_EQ(report.code, 0) << report.text;
  const std::string verdict = report.text.substr(report.text.find('\n') + 1);
  EXPECT_EQ(verdict, "") << report.text.substr(0, report.text.find('\n'));
  // The disk both took lines and refused some, or the test saw nothing.
  const long went = std::strtol(report.text.c_str(), nullptr, 10);
  EXPECT_GT(went, 0);
  EXPECT_LT(went, kWriters * kLines);
  std::filesystem::remove_all(dir);
}

// Whether `pid` waits for its turn at a log: trying for it (fcntl with
// F_OFD_SETLK) or sleeping between tries.
bool WaitsForTurn(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string fd, command;
  in >> number >> fd >> command;
  if (number == 35 || number == 230) return true;  // nanosleep, clock_nanosleep
  return number == 72 && std::strtol(command.c_str(), nullptr, 16) == F_OFD_SETLK;
}


// A writer stopped inside its line (part of it written, the rest refused
// when it goes on) holds its turn: a second writer through AppendLine waits,
// and a third that writes past the turn (a plain append) keeps its line,
// which the take-back never removes. The second writer's line then starts a
// line of its own.
TEST(AppendLine, ATakeBackNeverRemovesAnotherWritersLine) {
  const TurnsWaitedFor turns;
  const std::string dir = nvtest::MakeTempDir("takeback");
  const std::string log = dir + "/shared.log";
  nvtest::WriteFile(log, "the line before\n");
  const std::string cut = "first writer's line, cut after twenty bytes\n";
  const pid_t first = ::fork();
  if (first == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    nvtest::FaultyFileSystem files;
    files.ShortWrite(1, 20);
    files.DiskFullAt(2);
    files.StopAt(3);  // its look, its first write, then here: before the second
    ::_exit(plat::AppendLine(fd, cut.data(), cut.size()) ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(first, &status, WUNTRACED) < 0 && errno == EINTR) {
  }
  ASSERT_TRUE(WIFSTOPPED(status));
  const pid_t second = ::fork();
  if (second == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const std::string line = "second writer's line\n";
    ::_exit(plat::AppendLine(fd, line.data(), line.size()) ? 0 : 1);
  }
  // The second writer waits for its turn, or has written already.
  bool waited = false;
  for (;;) {
    if (::waitpid(second, &status, WNOHANG) == second) break;
    if ((waited = WaitsForTurn(second))) break;
    ::sched_yield();
  }
  EXPECT_TRUE(waited) << "the second writer did not wait for the first";
  {
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const std::string plain = "a plain append\n";
    ASSERT_EQ(::write(fd, plain.data(), plain.size()), static_cast<ssize_t>(plain.size()));
    ::close(fd);
  }
  ::kill(first, SIGCONT);
  EXPECT_EQ(WaitFor(first), 0);
  if (waited) {
    EXPECT_EQ(WaitFor(second), 0);
  }
  const std::string text = nvtest::ReadFile(log);
  // The plain append could not be waited for: the cut part before it stays.
  EXPECT_EQ(text, "the line before\n" + cut.substr(0, 20) + "a plain append\nsecond writer's line\n");
  std::filesystem::remove_all(dir);
}

// A writer of the log that keeps the turn (stopped, or another user who may
// write the log) holds no other writer up for good: after the bound the line
// goes in without it, whole. The writer runs in a child, so that this
// process never rests from waiting after it.
TEST(AppendLine, ATurnKeptByAnotherHoldsNoWriterUpForGood) {
  const std::string dir = nvtest::MakeTempDir("kept");
  const std::string log = dir + "/shared.log";
  nvtest::WriteFile(log, "the line before\n");
  const int holder = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  struct flock turn {};
  turn.l_type = F_WRLCK;
  turn.l_whence = SEEK_SET;
  turn.l_start = 0x7ffffffffffffffeLL;
  turn.l_len = 1;
  ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &turn), 0);
  const std::string line = "a line while another keeps the turn\n";
  const nvtest::ChildReport child = nvtest::InChild(false, dir, 0, [&](int) -> int {
    plat::SetLineTurnWait(50);
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    return plat::AppendLine(fd, line.data(), line.size()) ? 0 : 1;
  });
  EXPECT_EQ(child.code, 0);
  ::close(holder);
  EXPECT_EQ(nvtest::ReadFile(log), "the line before\n" + line);
  std::filesystem::remove_all(dir);
}

// A writer of `lines` lines of its own (writer `w`) into `log`, in a process
// of its own: its first line waits for its turn `firstWait` ms at most; it
// then says so with a byte on `said`, and its other lines wait as long as a
// test needs (so that a wait for one of them is seen, never run out).
pid_t StartWriter(const std::string& log, int w, int lines, long long firstWait, int said) {
  const pid_t writer = ::fork();
  if (writer != 0) return writer;
  const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) ::_exit(10);
  int failed = 0;
  for (int seq = 0; seq < lines; ++seq) {
    plat::SetLineTurnWait(seq == 0 ? firstWait : 24LL * 3600 * 1000);
    const std::string line = Line(w, seq, 40);
    failed += !plat::AppendLine(fd, line.data(), line.size());
    if (seq == 0 && said >= 0 && ::write(said, "1", 1) != 1) ::_exit(11);
  }
  ::_exit(failed == 0 ? 0 : 1);
}

// Follows a writer to its end: true when it ended well without being seen
// waiting for its turn; one seen waiting is ended there.
bool EndsWithoutWaiting(pid_t writer) {
  int status = 0;
  for (;;) {
    const pid_t ended = ::waitpid(writer, &status, WNOHANG);
    if (ended == writer) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (ended < 0 && errno != EINTR) return false;
    if (WaitsForTurn(writer)) {
      ::kill(writer, SIGKILL);
      WaitFor(writer);
      return false;
    }
    ::sched_yield();
  }
}

// A process of the second user "nobody" (no capability left) that holds a
// read lock on `length` bytes from `start` of the log (0: to its end and
// past), opened for reading only: it may not write the log, so it may not
// take a writer's turn either. It lets go when the object goes.
class NobodyReadLocks {
 public:
  NobodyReadLocks(const std::string& log, off_t start, off_t length) {
    const uid_t uid = ::getpwnam("nobody")->pw_uid;
    const gid_t gid = ::getgrnam("nogroup")->gr_gid;
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release_, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release_[1]);
      struct flock lock {};
      lock.l_type = F_RDLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = start;
      lock.l_len = length;
      const bool nobody = ::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 &&
                          ::setresuid(uid, uid, uid) == 0;
      const int fd = nobody ? ::open(log.c_str(), O_RDONLY | O_CLOEXEC) : -1;
      const bool held = fd >= 0 && ::open(log.c_str(), O_WRONLY | O_CLOEXEC) < 0 &&
                        ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
      (void)!::write(ready[1], held ? "1" : "0", 1);
      char c;
      while (::read(release_[0], &c, 1) != 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release_[0]);
    char c = 0;
    held_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c == '1';
    ::close(ready[0]);
  }
  ~NobodyReadLocks() {
    ::close(release_[1]);
    if (pid_ > 0) WaitFor(pid_);
  }
  NobodyReadLocks(const NobodyReadLocks&) = delete;
  NobodyReadLocks& operator=(const NobodyReadLocks&) = delete;
  bool Held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
  bool held_ = false;
};

// A read lock, which anyone who may read the log can take and no writer
// takes, on the writers' turn or on the whole file, holds no line up: each
// goes in at once, whole, however long a writer would wait for its turn.
TEST(AppendLine, AnotherUsersReadLockHoldsNoLineUp) {
  PLATTEST_NEEDS_ROOT();
  plattest::OpenPlatRootToOthers();
  const std::string dir = nvtest::MakeTempDir("readlock");
  // nobody reaches the log whatever umask made the folders above it.
  ASSERT_EQ(::chmod((nvtest::PlatRoot() + "/tmp").c_str(), 0711), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  const std::string log = dir + "/shared.log";
  struct Row {
    const char* name;
    off_t start, length;
  };
  for (const Row& row : {Row{"on the turn", 0x7ffffffffffffffeLL, 1}, Row{"on the whole file", 0, 0}}) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(nvtest::WriteFile(log, ""));
    ASSERT_EQ(::chmod(log.c_str(), 0644), 0);
    const NobodyReadLocks reader(log, row.start, row.length);
    ASSERT_TRUE(reader.Held());
    constexpr int kLines = 20;
    EXPECT_TRUE(EndsWithoutWaiting(StartWriter(log, 1, kLines, 24LL * 3600 * 1000, -1)))
        << "the writer waited for a reader";
    std::string whole;
    for (int seq = 0; seq < kLines; ++seq) whole += Line(1, seq, 40);
    EXPECT_EQ(nvtest::ReadFile(log), whole);
  }
  std::filesystem::remove_all(dir);
}

// A writer stopped while it holds the turn holds each other writer up once
// at most: after one wait that ran out, their lines go in at once, whole,
// however long a writer would wait for its turn; the stopped writer's line
// follows whole when it goes on.
TEST(AppendLine, AWriterStoppedWithTheTurnHoldsTheOthersUpOnceAtMost) {
  const std::string dir = nvtest::MakeTempDir("stopped");
  const std::string log = dir + "/shared.log";
  ASSERT_TRUE(nvtest::WriteFile(log, ""));
  const std::string held = Line(0, 0, 40);
  const pid_t stopped = ::fork();
  if (stopped == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    nvtest::FaultyFileSystem files;
    files.StopAt(2);  // its look, then here: its turn taken, nothing written
    ::_exit(plat::AppendLine(fd, held.data(), held.size()) ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(stopped, &status, WUNTRACED) < 0 && errno == EINTR) {
  }
  ASSERT_TRUE(WIFSTOPPED(status));
  constexpr int kWriters = 2;
  constexpr int kLines = 20;
  std::vector<pid_t> writers;
  std::vector<int> said;
  for (int w = 1; w <= kWriters; ++w) {
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    writers.push_back(StartWriter(log, w, kLines, 20, pipe[1]));
    ::close(pipe[1]);
    said.push_back(pipe[0]);
  }
  for (int i = 0; i < kWriters; ++i) {
    // Its first line is in (after its one wait): no other waits.
    char c = 0;
    EXPECT_EQ(::read(said[static_cast<size_t>(i)], &c, 1), 1);
    ::close(said[static_cast<size_t>(i)]);
    EXPECT_TRUE(EndsWithoutWaiting(writers[static_cast<size_t>(i)])) << "writer " << i + 1 << " waited again";
  }
  ::kill(stopped, SIGCONT);
  EXPECT_EQ(WaitFor(stopped), 0);
  std::map<int, std::set<int>> accepted{{0, {0}}};
  for (int w = 1; w <= kWriters; ++w)
    for (int seq = 0; seq < kLines; ++seq) accepted[w].insert(seq);
  const std::string text = nvtest::ReadFile(log);
  EXPECT_EQ(Judge(text, accepted), "");
  EXPECT_EQ(text.substr(text.size() - held.size()), held) << "the stopped writer's line comes last";
  std::filesystem::remove_all(dir);
}

}  // namespace
