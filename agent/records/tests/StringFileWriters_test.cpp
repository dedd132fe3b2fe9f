// The writers of one list, in processes of their own, meet one lock found
// from the list itself, whatever their environment; another user who may only
// read the list can neither stall nor fail them; lock files do not pile up.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/foundation/KWLog.h"
#include "agent/records/StringFile.h"
#include "platform/FileSystem.h"
#include "platform/RootedFolder.h"
#include "test/support/FaultyFileSystem.h"
#include "test/support/ProcessSupport.h"
#include "test/support/TestSupport.h"
#include "test/support/TheirLinks.h"

namespace {

const std::string kWriter = std::string(NV_BIN_DIR) + "/../tests/kw_list_writer";
const std::string kDump = std::string(NV_BIN_DIR) + "/kw_list_dump";

QString Q(const std::string& path) { return QString::fromStdString(path); }

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

QStringList Read(const std::string& path, bool* whole = nullptr, QString* why = nullptr) {
  QStringList entries;
  QString reason;
  const bool read = StringFile::ReadEntries(Q(path), [&](const QString& text) { entries << text; }, &reason);
  if (whole) *whole = read;
  if (why) *why = reason;
  return entries;
}

// Every name below a folder, with the bytes of its regular files.
std::map<std::string, std::string> TreeBytes(const std::string& folder) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().string().substr(folder.size());
    tree[name] = it->is_regular_file() && !it->is_symlink() ? nvtest::ReadFile(it->path().string()) : "-";
  }
  return tree;
}

// The lock files in a folder.
std::vector<std::string> LockFiles(const std::string& folder) {
  std::vector<std::string> found;
  for (const std::string& name : nvtest::Entries(folder))
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".lck") == 0) found.push_back(name);
  return found;
}

// A writer of the list in a process of its own (kw_list_writer), as root or
// as nobody, with changes to its environment ("NAME=value", or "NAME" to
// take it away). A gated writer waits, once it has the list open, until the
// gate is opened.
class Writer {
 public:
  Writer(const std::string& list, const std::string& prefix, int count, bool gated, bool asNobody,
         const std::vector<std::string>& env) {
    int out[2], gate[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0 || (gated && ::pipe2(gate, O_CLOEXEC) != 0)) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      if (gated) ::dup2(gate[0], 3);
      for (const std::string& e : env) {
        const size_t equals = e.find('=');
        if (equals == std::string::npos)
          ::unsetenv(e.c_str());
        else
          ::setenv(e.substr(0, equals).c_str(), e.substr(equals + 1).c_str(), 1);
      }
      if (asNobody && (::setgroups(0, nullptr) != 0 || ::setresgid(nvtest::kNobodyGid, nvtest::kNobodyGid, nvtest::kNobodyGid) != 0 ||
                       ::setresuid(nvtest::kNobodyUid, nvtest::kNobodyUid, nvtest::kNobodyUid) != 0))
        ::_exit(126);
      const std::string counted = std::to_string(count);
      std::vector<const char*> argv = {kWriter.c_str(), list.c_str(), prefix.c_str(), counted.c_str()};
      if (gated) argv.push_back("3");
      argv.push_back(nullptr);
      ::execv(kWriter.c_str(), const_cast<char* const*>(argv.data()));
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
    if (gated) {
      ::close(gate[0]);
      gate_ = gate[1];
    }
  }
  ~Writer() {
    Open();
    if (out_ >= 0) ::close(out_);
    End();
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // The next line it says, or "" once it has said all.
  std::string Line() {
    std::string line;
    char c = 0;
    while (::read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  // Reads what it says until a line that is not about a try of the lock
  // or its wait, or until it has tried the lock `tries` times: that line,
  // or "waits".
  std::string Until(int tries = 0) {
    for (int seen = 0;;) {
      const std::string line = Line();
      if (line == "waited") continue;
      if (line != "lock-open") return line;
      if (tries > 0 && ++seen == tries) return "waits";
    }
  }
  // Reads the lines it has said so far, without waiting for more: the
  // lines, in order (a line it is still saying comes whole).
  std::vector<std::string> SaidSoFar() {
    std::vector<std::string> lines;
    const int flags = ::fcntl(out_, F_GETFL);
    std::string line;
    for (char c = 0;;) {
      ::fcntl(out_, F_SETFL, line.empty() ? flags | O_NONBLOCK : flags);
      if (::read(out_, &c, 1) != 1) break;
      if (c != '\n') {
        line += c;
        continue;
      }
      lines.push_back(line);
      line.clear();
    }
    ::fcntl(out_, F_SETFL, flags);
    return lines;
  }
  void Open() {
    if (gate_ >= 0) ::close(gate_);
    gate_ = -1;
  }
  // Its exit code, once it has ended.
  int End() {
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      pid_ = -1;
    }
    return code_;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int gate_ = -1;
  int code_ = -1;
};

QStringList Entries(const std::string& prefix, int count) {
  QStringList entries;
  for (int i = 0; i < count; ++i) entries << Q(prefix) + "-" + QString::number(i);
  return entries;
}

}  // namespace

// Two writers add to one list at once, the second started while the first
// holds it open: the second never opens it meanwhile. It waits for the first
// when the lock file is its own user's and closed to others (every writer of
// one user, whatever its home or its install, and root on a list of another
// user's, which may be root's), and fails at once, saying so, when its holder
// may be another user's process (root meeting the owner's hold on the
// owner's list). Every entry of a writer that finished is read exactly once
// and the list reads whole.
TEST(StringFileWriters, TwoWritersAtOnceNeverTearTheList) {
  NVTEST_NEEDS_ROOT();
  ::chmod(nvtest::PlatRoot().c_str(), 0711);
  const std::string dir = nvtest::MakeTempDir("writers");
  ::chmod(dir.c_str(), 0755);
  const std::string theirs = nvtest::NobodysFolderIn(dir);
  ASSERT_FALSE(theirs.empty());
  for (const char* home : {"/homeA", "/homeB"}) ASSERT_EQ(::mkdir((dir + home).c_str(), 0700), 0);
  struct Side {
    bool nobody;
    std::vector<std::string> env;
  };
  const Side root{false, {}};
  const Side owner{true, {"HOME=/nonexistent"}};
  const struct {
    const char* name;
    bool theirs;  // nobody's list in nobody's folder
    Side first, second;
    bool secondWaits;
  } kCases[] = {
      {"one user, two homes", false, {false, {"HOME=" + dir + "/homeA"}}, {false, {"HOME=" + dir + "/homeB"}}, true},
      {"two installs", false, {false, {"PLAT_ROOT=" + dir + "/rootA"}}, {false, {"PLAT_ROOT=" + dir + "/rootB"}}, true},
      {"one without a home", false, {false, {"HOME"}}, {false, {"HOME=" + dir + "/homeA"}}, true},
      {"a home of no use", false, {false, {"HOME=" + theirs}}, {false, {"HOME=/proc"}}, true},
      {"root, then the owner", true, root, owner, true},
      {"the owner, then root", true, owner, root, false},
  };
  constexpr int kCount = 2000;
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string list = (c.theirs ? theirs : dir) + "/list" + std::to_string(n++);
    // The list stands before either comes, its owner's.
    {
      Writer made(list, "first", 1, false, c.theirs, c.theirs ? owner.env : std::vector<std::string>{});
      ASSERT_EQ(made.End(), 0);
    }
    Writer first(list, "a", kCount, true, c.first.nobody, c.first.env);
    ASSERT_EQ(first.Until(), "opened");
    Writer second(list, "b", kCount, false, c.second.nobody, c.second.env);
    const std::string met = second.Until(2);
    first.Open();
    EXPECT_EQ(first.End(), 0);
    if (c.secondWaits) {
      EXPECT_EQ(met, "waits");
      EXPECT_EQ(second.Until(), "opened");
      EXPECT_EQ(second.End(), 0);
    } else {
      EXPECT_EQ(met, "failed " + std::to_string(StringFile::kHeldByAnotherUser));
      EXPECT_EQ(second.End(), 1);
    }
    bool whole = false;
    QString why;
    const QStringList read = Read(list, &whole, &why);
    EXPECT_TRUE(whole) << why.toStdString();
    EXPECT_EQ(read, QStringList{"first-0"} + Entries("a", kCount) + (c.secondWaits ? Entries("b", kCount) : QStringList()));
    EXPECT_FALSE(Exists(list + ".lck"));
  }
  // Nothing was made in the homes or installs the writers had.
  for (const char* home : {"/homeA", "/homeB"}) EXPECT_TRUE(nvtest::Entries(dir + home).empty()) << home;
  EXPECT_FALSE(Exists(dir + "/rootA") || Exists(dir + "/rootB"));
}

// A writer that finds the list held by another writer of its user tries
// again every few hundredths of a second: before it says that it has waited
// a second it has tried many times (a writer that tried only every half
// second would have tried three times), and once the holder has let go it
// holds the list at its next try or the one after.
TEST(StringFileWriters, AWaitingWriterTriesOftenAndTakesTheListOnceLetGo) {
  const std::string dir = nvtest::MakeTempDir("pace");
  const std::string list = dir + "/list";
  Writer holder(list, "a", 1, true, false, {});
  ASSERT_EQ(holder.Until(), "opened");
  Writer waiter(list, "b", 1, false, false, {});
  int tries = 0;
  for (std::string line = waiter.Line(); line != "waited"; line = waiter.Line()) {
    ASSERT_EQ(line, "lock-open");
    ++tries;
  }
  EXPECT_GE(tries, 10);
  holder.Open();
  ASSERT_EQ(holder.End(), 0);
  // The tries said until the holder ended were made while it held the list.
  bool opened = false;
  for (const std::string& line : waiter.SaidSoFar()) {
    if (line == "opened") opened = true;
  }
  int further = 0;
  if (!opened) {
    for (std::string line = waiter.Line(); line != "opened"; line = waiter.Line()) {
      ASSERT_EQ(line, "lock-open");
      ++further;
    }
  }
  EXPECT_LE(further, 2);
  EXPECT_EQ(waiter.End(), 0);
  EXPECT_EQ(Read(list), (QStringList{"a-0", "b-0"}));
}

namespace {

// A process of nobody's (no capability left) that opens a file for reading
// only and holds it with a lock of one kind until the object goes.
class HeldReadOnly {
 public:
  enum class Kind { Shared, Exclusive, OfdRead };
  static const char* Name(Kind kind) {
    return kind == Kind::Shared ? "shared flock" : kind == Kind::Exclusive ? "exclusive flock" : "OFD read lock";
  }
  HeldReadOnly(const std::string& path, Kind kind) {
    int ready[2], release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      char c = '0';
      if (::setgroups(0, nullptr) == 0 && ::setresgid(nvtest::kNobodyGid, nvtest::kNobodyGid, nvtest::kNobodyGid) == 0 &&
          ::setresuid(nvtest::kNobodyUid, nvtest::kNobodyUid, nvtest::kNobodyUid) == 0) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct flock range {};
        range.l_type = F_RDLCK;
        range.l_whence = SEEK_SET;
        const bool held = fd >= 0 && (kind == Kind::OfdRead ? ::fcntl(fd, F_OFD_SETLK, &range) == 0
                                                             : ::flock(fd, (kind == Kind::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0);
        c = held ? '1' : (fd < 0 && errno == EACCES ? 'a' : '0');
      }
      (void)!::write(ready[1], &c, 1);
      (void)!::read(release[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    if (pid_ <= 0 || ::read(ready[0], &state_, 1) != 1) state_ = '0';
    ::close(ready[0]);
  }
  ~HeldReadOnly() {
    if (release_ >= 0) ::close(release_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool Held() const { return state_ == '1'; }
  bool Refused() const { return state_ == 'a'; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  char state_ = '0';
};

// Counts the tries to open a list's lock file that is there: a second one
// would be a wait.
class LockOpens : public plat::PosixFileSystem {
 public:
  LockOpens() { plat::SetFileSystem(this); }
  ~LockOpens() override { plat::SetFileSystem(nullptr); }
  int OpenAt(int folder, const std::string& name, int flags, mode_t mode) override {
    if ((flags & O_CREAT) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".lck") == 0) ++tries_;
    return PosixFileSystem::OpenAt(folder, name, flags, mode);
  }
  int Tries() const { return tries_; }

 private:
  int tries_ = 0;
};

}  // namespace

// Another user who may only read root's list holds one of the files beside
// it, open for reading, with a flock or an OFD lock: root's writer and
// reader neither wait nor fail, with a home or without. The list's lock file
// is one they cannot even open.
TEST(StringFileWriters, AnotherUsersHoldOnAFileOfTheListNeitherStallsNorFailsIt) {
  NVTEST_NEEDS_ROOT();
  ::chmod(nvtest::PlatRoot().c_str(), 0711);
  const std::string dir = nvtest::MakeTempDir("ours-held");
  ::chmod(dir.c_str(), 0755);
  const std::string list = dir + "/list";
  const char* const home = std::getenv("HOME");
  const std::string savedHome = home ? home : "";
  auto write = [&](const QStringList& entries) {
    StringFile writer(Q(list), true, false, true);
    for (const QString& text : entries) writer.Add(text);
    return writer.Finish();
  };
  // Readable by all, as a list written over keeps its mode; a journal of
  // root's stands beside it, as a change cut short leaves one.
  ASSERT_TRUE(write({"old"}));
  auto opened = [&] {
    ::chmod(list.c_str(), 0644);
    ::chmod((list + ".idx").c_str(), 0644);
    return nvtest::WriteFile(list + ".idx.jnl", std::string(4, '\0')) && ::chmod((list + ".idx.jnl").c_str(), 0644) == 0;
  };
  using Kind = HeldReadOnly::Kind;
  int round = 0;
  for (const char* suffix : {"", ".idx", ".idx.jnl"}) {
    for (const Kind kind : {Kind::Shared, Kind::Exclusive, Kind::OfdRead}) {
      for (const bool withHome : {true, false}) {
        SCOPED_TRACE(std::string("list") + suffix + ", " + HeldReadOnly::Name(kind) + (withHome ? "" : ", no home"));
        ASSERT_TRUE(opened());
        HeldReadOnly holder(list + suffix, kind);
        ASSERT_TRUE(holder.Held());
        if (withHome)
          ::setenv("HOME", (dir + "/home").c_str(), 1);
        else
          ::unsetenv("HOME");
        const QStringList entries = {"new" + QString::number(round), "next" + QString::number(round)};
        ++round;
        LockOpens tries;
        EXPECT_TRUE(write(entries));
        bool whole = false;
        QString why;
        EXPECT_EQ(Read(list, &whole, &why), entries);
        EXPECT_TRUE(whole) << why.toStdString();
        EXPECT_EQ(tries.Tries(), 2);  // one for the writer, one for the reader
      }
    }
  }
  if (home)
    ::setenv("HOME", savedHome.c_str(), 1);
  else
    ::unsetenv("HOME");
  EXPECT_FALSE(Exists(dir + "/home"));
  // Nobody, who may not make the list's lock file, reads it without.
  const QStringList last = Read(list);
  EXPECT_TRUE(nvtest::AsNobody([&] {
    bool read = false;
    return Read(list, &read) == last && read;
  }));
  // The lock file, while it stands (a killed writer's), is root's alone.
  const pid_t killed = ::fork();
  if (killed == 0) {
    StringFile writer(Q(list), false, false, true);
    ::raise(SIGKILL);
  }
  ASSERT_EQ(::waitpid(killed, nullptr, 0), killed);
  ASSERT_TRUE(Exists(list + ".lck"));
  HeldReadOnly lockHolder(list + ".lck", Kind::Shared);
  EXPECT_TRUE(lockHolder.Refused());
}

// The lock uses nothing of the writer's home: root's home inside another
// user's folder, exchanged by that user while root writes a list for one
// whose lock folder is a link to a folder of root's alone, sees nothing made
// or removed there.
TEST(StringFileWriters, TheHomeIsNeverUsed) {
  NVTEST_NEEDS_ROOT();
  ::chmod(nvtest::PlatRoot().c_str(), 0711);
  const std::string dir = nvtest::MakeTempDir("home");
  ::chmod(dir.c_str(), 0755);
  const std::string theirs = nvtest::NobodysFolderIn(dir);
  ASSERT_FALSE(theirs.empty());
  const std::string rootsOwn = dir + "/roots";
  ASSERT_EQ(::mkdir(rootsOwn.c_str(), 0700), 0);
  ASSERT_TRUE(nvtest::WriteFile(rootsOwn + "/kept", "kept"));
  ASSERT_TRUE(nvtest::AsNobody([&] {
    return ::mkdir((theirs + "/home").c_str(), 0755) == 0 && ::mkdir((theirs + "/decoy").c_str(), 0755) == 0 &&
           ::mkdir((theirs + "/decoy/.norvane-run").c_str(), 0755) == 0 &&
           ::symlink(rootsOwn.c_str(), (theirs + "/decoy/.norvane-run/filelock").c_str()) == 0;
  }));
  const char* const home = std::getenv("HOME");
  const std::string savedHome = home ? home : "";
  ::setenv("HOME", (theirs + "/home").c_str(), 1);
  const auto before = TreeBytes(theirs);
  const auto roots = TreeBytes(rootsOwn);
  const std::string list = dir + "/list";
  {
    StringFile writer(Q(list), true, false, true);
    writer.Add("one");
    ASSERT_TRUE(nvtest::AsNobody([&] {
      return ::rename((theirs + "/home").c_str(), (theirs + "/aside").c_str()) == 0 &&
             ::rename((theirs + "/decoy").c_str(), (theirs + "/home").c_str()) == 0;
    }));
    writer.Add("two");
    EXPECT_TRUE(writer.Finish());
  }
  EXPECT_EQ(Read(list), (QStringList{"one", "two"}));
  if (home)
    ::setenv("HOME", savedHome.c_str(), 1);
  else
    ::unsetenv("HOME");
  auto exchanged = before;
  exchanged.clear();
  for (const auto& [name, bytes] : before) {
    std::string renamed = name;
    if (renamed.rfind("/home", 0) == 0) renamed = "/aside" + renamed.substr(5);
    else if (renamed.rfind("/decoy", 0) == 0) renamed = "/home" + renamed.substr(6);
    exchanged[renamed] = bytes;
  }
  EXPECT_EQ(TreeBytes(theirs), exchanged);
  EXPECT_EQ(TreeBytes(rootsOwn), roots);
}

// A writer killed with the list open leaves its lock file, which goes with
// the next reader or writer of the list; those of lists removed since stay
// as they are: no writer reads the folder for them.
TEST(StringFileWriters, LockFilesOfKilledWritersDoNotPileUp) {
  const std::string dir = nvtest::MakeTempDir("killed");
  auto killedWriting = [&](const std::string& list) {
    const pid_t child = ::fork();
    if (child == 0) {
      StringFile writer(Q(list), false, false, true);
      writer.Add("entry");
      ::raise(SIGKILL);
      ::_exit(1);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) && Exists(list + ".lck");
  };
  const std::string list = dir + "/list";
  ASSERT_TRUE(killedWriting(list));
  bool whole = true;
  Read(list, &whole);
  EXPECT_FALSE(whole);  // never finished
  EXPECT_FALSE(Exists(list + ".lck"));
  ASSERT_TRUE(killedWriting(list));
  {
    StringFile writer(Q(list), false, false, true);
    EXPECT_TRUE(writer.Finish());
  }
  EXPECT_FALSE(Exists(list + ".lck"));

  for (int i = 0; i < 20; ++i) ASSERT_TRUE(killedWriting(dir + "/removed" + std::to_string(i)));
  for (int i = 0; i < 20; ++i)
    for (const char* suffix : {"", ".idx", ".idx.jnl"}) ::unlink((dir + "/removed" + std::to_string(i) + suffix).c_str());
  const std::vector<std::string> left = LockFiles(dir);
  EXPECT_EQ(left.size(), 20u);
  for (int i = 0; i < 3; ++i) {
    StringFile writer(Q(dir + "/later"), false, false, true);
    writer.Add("entry");
    EXPECT_TRUE(writer.Finish());
  }
  EXPECT_EQ(LockFiles(dir), left);
}

// kw_list_dump, a reader, leaves nothing behind, not even the lock file of a
// writer killed before it, and makes nothing outside the list's folder.
TEST(StringFileWriters, TheDumpLeavesNothingBehind) {
  const std::string dir = nvtest::MakeTempDir("dump");
  const std::string home = nvtest::MakeTempDir("dump-home");
  const std::string list = dir + "/list";
  {
    StringFile writer(Q(list), true, false, true);
    writer.Add("entry");
    ASSERT_TRUE(writer.Finish());
  }
  const auto before = nvtest::FolderBytes(dir);
  const pid_t killed = ::fork();
  if (killed == 0) {
    StringFile reader(Q(list), false, false, true);
    ::raise(SIGKILL);
  }
  ASSERT_EQ(::waitpid(killed, nullptr, 0), killed);
  ASSERT_TRUE(Exists(list + ".lck"));
  for (int run = 0; run < 2; ++run) {
    std::string said;
    EXPECT_EQ(nvtest::RunProgramStderr(kDump, {list}, &said, {"HOME=" + home}), 0) << said;
    EXPECT_EQ(nvtest::FolderBytes(dir), before);
  }
  EXPECT_TRUE(nvtest::Entries(home).empty());
}

// A name under the lock file's that is no lock file of the list's fails its
// writers at once, naming the lock file and why, and leaves the list as it
// was; its readers, whom no writer can change the list under while it
// stands, read it without the lock. What stands there is left as it is.
TEST(StringFileWriters, ALockFileThatIsNoneFailsTheListNamingIt) {
  const std::string dir = nvtest::MakeTempDir("refused");
  const std::string target = dir + "/target";
  ASSERT_TRUE(nvtest::WriteFile(target, "kept"));
  const struct {
    const char* name;
    std::function<bool(const std::string&)> make;
    const char* words;
  } kCases[] = {
      {"a link", [&](const std::string& at) { return ::symlink(target.c_str(), at.c_str()) == 0; }, "is a link"},
      {"a FIFO", [](const std::string& at) { return ::mkfifo(at.c_str(), 0600) == 0; }, "is not a regular file"},
      {"a file with two names",
       [&](const std::string& at) { return nvtest::WriteFile(at, "") && ::link(at.c_str(), (at + "2").c_str()) == 0; },
       "has more than one name"},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string list = dir + "/list" + std::to_string(n++);
    {
      StringFile writer(Q(list), true, false, true);
      writer.Add("kept");
      ASSERT_TRUE(writer.Finish());
    }
    const auto before = nvtest::FolderBytes(dir);
    ASSERT_TRUE(c.make(list + ".lck"));
    QStringList logged;
    const KWLogSink previous = KWGetLogSink();
    KWSetLogSink([&](int, uint32_t, uint32_t, const QString& text) { logged << text; });
    for (const bool create : {true, false}) {
      StringFile writer(Q(list), create, false, true);
      EXPECT_FALSE(writer.IsOpen());
      EXPECT_EQ(StringFile::OpenError(Q(list + ".lck")), EACCES);
      EXPECT_EQ(StringFile::LockRefusal(Q(list + ".lck")), c.words);
    }
    KWSetLogSink(previous);
    EXPECT_TRUE(logged.filter(Q(list + ".lck")).filter(c.words).size() == 2) << logged.join("\n").toStdString();
    bool whole = false;
    QString why;
    EXPECT_EQ(Read(list, &whole, &why), QStringList{"kept"});
    EXPECT_TRUE(whole) << why.toStdString();
    auto after = nvtest::FolderBytes(dir);
    const std::string leaf = "list" + std::to_string(n - 1);
    for (const std::string& extra : {leaf + ".lck", leaf + ".lck2"}) after.erase(extra);
    EXPECT_EQ(after, before);
    EXPECT_TRUE(Exists(list + ".lck"));
  }
  EXPECT_EQ(nvtest::ReadFile(target), "kept");
  // A lock file found holding bytes (another program's, with its process
  // id; or one a writer wrote into after its holder let go) is not surely
  // ours: it keeps no writer out, and stays with its bytes.
  const std::string list = dir + "/content";
  ASSERT_TRUE(nvtest::WriteFile(list + ".lck", "4242\n"));
  ASSERT_EQ(::chmod((list + ".lck").c_str(), 0600), 0);
  for (const bool create : {true, false}) {
    StringFile writer(Q(list), create, false, true);
    ASSERT_TRUE(writer.IsOpen());
    writer.Add("written");
    EXPECT_TRUE(writer.Finish());
  }
  EXPECT_EQ(Read(list), QStringList({"written", "written"}));
  EXPECT_EQ(nvtest::ReadFile(list + ".lck"), "4242\n");
}

// Root's list of nobody's group, which the group may write, is held by
// root's writer (its lock file then opens to the group); root takes the
// group's right to write away meanwhile, and nobody, now only a reader,
// appends a byte to the lock file it may still open. Once the holder lets
// go, root's next writer writes the list, and nobody's writer cannot.
TEST(StringFileWriters, AByteInTheLockFileWhileHeldKeepsNoWriterOut) {
  NVTEST_NEEDS_ROOT();
  ::chmod(nvtest::PlatRoot().c_str(), 0711);
  const std::string dir = nvtest::MakeTempDir("grown-lock");
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  const std::string list = dir + "/g.lst";
  const std::string lockFile = list + ".lck";
  {
    StringFile made(Q(list), true, false, true);
    made.Add("first");
    ASSERT_TRUE(made.Finish());
  }
  ASSERT_EQ(::chown(list.c_str(), 0, nvtest::kNobodyGid), 0);
  ASSERT_EQ(::chmod(list.c_str(), 0664), 0);
  {
    Writer holder(list, "a", 1, true, false, {});
    ASSERT_EQ(holder.Until(), "opened");
    struct stat lock {};
    ASSERT_EQ(::lstat(lockFile.c_str(), &lock), 0);
    ASSERT_EQ(lock.st_mode & 07777, 0660u);
    ASSERT_EQ(lock.st_gid, nvtest::kNobodyGid);
    ASSERT_EQ(::chmod(list.c_str(), 0644), 0);
    ASSERT_TRUE(nvtest::AsNobody([&] {
      const int fd = ::open(lockFile.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      return fd >= 0 && ::write(fd, "x", 1) == 1 && ::close(fd) == 0;
    }));
    holder.Open();
    EXPECT_EQ(holder.End(), 0);
  }
  EXPECT_FALSE(Exists(lockFile));
  {
    StringFile next(Q(list), false, false, true);
    EXPECT_TRUE(next.IsOpen());
    next.Add("b");
    EXPECT_TRUE(next.Finish());
  }
  EXPECT_EQ(Read(list), QStringList({"first", "a-0", "b"}));
  EXPECT_TRUE(nvtest::AsNobody([&] {
    StringFile theirs(Q(list), false, false, true);
    return !theirs.IsOpen();
  }));
  EXPECT_FALSE(Exists(lockFile));
}

namespace {

// Writes `entries` into the list through the link `via`, followed by the
// rule for a caller's link as the mail agent follows one: anew, or added
// to the list that stands.
// `between` runs once the link was followed, before the list is opened.
bool WriteThrough(const std::string& via, const QStringList& entries, bool anew,
                  const std::function<void()>& between = nullptr) {
  plat::PathWalk how = plat::PathWalk::kMissing;
  plat::UniqueFd in;
  struct stat link {};
  if (::lstat(via.c_str(), &link) != 0) return false;
  const plat::UniqueFd file = plat::OpenOwnedPath(via, true, how, &in);
  if (!file.Valid()) return false;
  StringFile::ReachThrough(Q(via), file.Get(), in.Get(), link.st_uid);
  if (between) between();
  bool written = false;
  {
    StringFile list(Q(via), anew, false, true);
    for (const QString& entry : entries) list.Add(entry);
    written = list.IsOpen() && list.Finish();
  }
  StringFile::Unreach(Q(via));
  return written;
}

std::string Leaf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

// A list whose name is a link, written through it as a caller's link is
// followed (root's link, or a caller's: nobody's, which root or nobody
// follows), is the file it leads to: its lock, index and journal are made
// beside that file, for its owner, and the list reads the same and whole by
// either name, kw_list_dump too. An index an earlier build left beside the
// link is none of the list's: left as it is, never read.
TEST(StringFileWriters, AListWrittenThroughALinkIsTheFileItLeadsTo) {
  NVTEST_NEEDS_ROOT();
  ::chmod(nvtest::PlatRoot().c_str(), 0711);
  const std::string dir = nvtest::MakeTempDir("through");
  ::chmod(dir.c_str(), 0755);
  const std::string theirs = nvtest::NobodysFolderIn(dir);
  ASSERT_FALSE(theirs.empty());
  // Root's folder that nobody may write in too, and root's own.
  const std::string shared = dir + "/shared";
  const std::string roots = dir + "/roots";
  ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(roots.c_str(), 0755), 0);
  // What an earlier build left beside a link: an index of two records and
  // a count, which read over the list's data would be entries no one wrote.
  const std::string stale("\x00\x00\x00\x00\x04\x00\x04\x00\x00\x00\x09\x00\x02\x00\x00\x00", 16);
  const struct {
    const char* name;
    std::string list, via;
    bool nobodysLink, nobodyWrites, nobodysList, stands;
  } kCases[] = {
      {"root's link to root's list that stands", roots + "/g0.lst", dir + "/x0.lst", false, false, false, true},
      {"root's link to a new list", roots + "/g1.lst", dir + "/x1.lst", false, false, false, false},
      {"a caller's link to root's list it may write, root writing", shared + "/g2.lst", theirs + "/x2.lst", true, false, false, true},
      {"a caller's link to root's new list it may write, root writing", shared + "/g3.lst", theirs + "/x3.lst", true, false, false, false},
      {"a caller's link to its own list, the caller writing", theirs + "/own/g4.lst", theirs + "/x4.lst", true, true, true, true},
      {"a caller's link to its own new list, the caller writing", theirs + "/own/g5.lst", theirs + "/x5.lst", true, true, true, false},
  };
  ASSERT_TRUE(nvtest::AsNobody([&] { return ::mkdir((theirs + "/own").c_str(), 0755) == 0; }));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto asWriter = [&](const std::function<bool()>& act) { return c.nobodyWrites ? nvtest::AsNobody(act) : act(); };
    QStringList expected;
    if (c.stands) {
      expected = {"one", "two", "three"};
      ASSERT_TRUE(asWriter([&] {
        StringFile made(Q(c.list), true, false, true);
        for (const QString& e : expected) made.Add(e);
        return made.Finish();
      }));
    } else {
      ASSERT_TRUE(asWriter([&] { return nvtest::WriteFile(c.list, ""); }));
    }
    // Root's list is one the caller may write.
    if (!c.nobodysList) {
      ASSERT_EQ(::chmod(c.list.c_str(), 0666), 0);
    }
    if (c.nobodysLink) {
      ASSERT_TRUE(nvtest::AsNobody([&] {
        return ::symlink((c.nobodysList ? "own/" + Leaf(c.list) : c.list).c_str(), c.via.c_str()) == 0 &&
               nvtest::WriteFile(c.via + ".idx", stale);
      }));
    } else {
      ASSERT_TRUE(::symlink(c.list.c_str(), c.via.c_str()) == 0 && nvtest::WriteFile(c.via + ".idx", stale));
    }
    struct stat list {};
    ASSERT_EQ(::stat(c.list.c_str(), &list), 0);
    const QStringList added = {"four", "five"};
    EXPECT_TRUE(asWriter([&] { return WriteThrough(c.via, added, false); }));
    expected += added;
    // The same list, whole, by either name, for root and kw_list_dump alike.
    for (const std::string& name : {c.list, c.via}) {
      bool whole = false;
      QString why;
      EXPECT_EQ(Read(name, &whole, &why), expected) << name;
      EXPECT_TRUE(whole) << name << ": " << why.toStdString();
      std::string said;
      EXPECT_EQ(nvtest::RunProgramStderr(kDump, {name}, &said), 0) << name << ": " << said;
    }
    // Its own index stands beside it, its owner's; nothing beside the link
    // was made, and what stood there is as it was.
    struct stat index {};
    EXPECT_EQ(::lstat((c.list + ".idx").c_str(), &index), 0);
    EXPECT_EQ(index.st_uid, list.st_uid);
    EXPECT_EQ(nvtest::ReadFile(c.via + ".idx"), stale);
    for (const char* suffix : {".lck", ".idx.jnl"}) {
      EXPECT_FALSE(Exists(c.via + suffix)) << suffix;
      EXPECT_FALSE(Exists(c.list + suffix)) << suffix;
    }
    // And written anew through the link: the list's own index is emptied
    // with it, so that it reads as written by either name.
    EXPECT_TRUE(asWriter([&] { return WriteThrough(c.via, {"anew"}, true); }));
    for (const std::string& name : {c.list, c.via}) EXPECT_EQ(Read(name), QStringList{"anew"}) << name;
    EXPECT_EQ(nvtest::ReadFile(c.via + ".idx"), stale);
  }
}

// Writers of one list, one through a link at another name and one by the
// list's own name (or two through two callers' links), meet at one lock: the
// second waits until the first lets go, and each one's entries are read
// once, whole, by either name. A reader by either name is kept out while a
// writer through the link holds the list.
TEST(StringFileWriters, WritersThroughALinkAndByTheNameMeetAtOneLock) {
  NVTEST_NEEDS_ROOT();
  ::chmod(nvtest::PlatRoot().c_str(), 0711);
  const std::string dir = nvtest::MakeTempDir("meet");
  ::chmod(dir.c_str(), 0755);
  const std::string theirs = nvtest::NobodysFolderIn(dir);
  ASSERT_FALSE(theirs.empty());
  const std::string shared = dir + "/shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  const std::vector<std::string> reach = {"KW_LIST_WRITER_REACH=1"};
  const struct {
    const char* name;
    // Each writer's name for the list: "" its own, else a link's.
    std::string first, second;
    // A list the caller may write too: its lock file is open to others, so
    // its holder may be another user's and is met at once, not waited for.
    bool callerMayWrite;
  } kCases[] = {
      {"through root's link, then by the name", "roots", "", false},
      {"by the name, then through root's link", "", "roots", false},
      {"through a caller's link, then by the name", "theirs", "", true},
      {"through a caller's link, then through root's", "theirs", "roots", true},
  };
  constexpr int kCount = 500;
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string sub = shared + "/" + std::to_string(n++);
    ASSERT_EQ(::mkdir(sub.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(sub.c_str(), 0777), 0);
    const std::string list = sub + "/g.lst";
    const std::string rootsLink = dir + "/x" + std::to_string(n) + ".lst";
    const std::string theirLink = theirs + "/x" + std::to_string(n) + ".lst";
    {
      StringFile made(Q(list), true, false, true);
      made.Add("first");
      ASSERT_TRUE(made.Finish());
    }
    ASSERT_EQ(::chmod(list.c_str(), c.callerMayWrite ? 0666 : 0644), 0);
    ASSERT_EQ(::symlink(list.c_str(), rootsLink.c_str()), 0);
    std::vector<std::string> names = {list, rootsLink};
    if (c.callerMayWrite) {
      ASSERT_TRUE(nvtest::LinkAsNobody(list, theirLink));
      names.push_back(theirLink);
    }
    auto nameOf = [&](const std::string& how) { return how.empty() ? list : how == "theirs" ? theirLink : rootsLink; };
    Writer first(nameOf(c.first), "a", kCount, true, false, c.first.empty() ? std::vector<std::string>{} : reach);
    ASSERT_EQ(first.Until(), "opened");
    // Held through one name, the list is held by the other.
    for (const std::string& name : names) {
      bool whole = true;
      QString why;
      Read(name, &whole, &why);
      EXPECT_FALSE(whole) << name;
      EXPECT_NE(why.indexOf("held open by another process"), -1) << name << ": " << why.toStdString();
    }
    Writer second(nameOf(c.second), "b", kCount, false, false, c.second.empty() ? std::vector<std::string>{} : reach);
    const std::string met = second.Until(2);
    first.Open();
    EXPECT_EQ(first.End(), 0);
    if (c.callerMayWrite) {
      EXPECT_EQ(met, "failed " + std::to_string(StringFile::kHeldByAnotherUser));
      EXPECT_EQ(second.End(), 1);
    } else {
      EXPECT_EQ(met, "waits");
      EXPECT_EQ(second.Until(), "opened");
      EXPECT_EQ(second.End(), 0);
    }
    for (const std::string& name : names) {
      bool whole = false;
      QString why;
      EXPECT_EQ(Read(name, &whole, &why),
                QStringList{"first"} + Entries("a", kCount) + (c.callerMayWrite ? QStringList() : Entries("b", kCount)))
          << name;
      EXPECT_TRUE(whole) << name << ": " << why.toStdString();
    }
    EXPECT_EQ(LockFiles(sub), std::vector<std::string>{});
    EXPECT_EQ(LockFiles(dir), std::vector<std::string>{});
    EXPECT_EQ(LockFiles(theirs), std::vector<std::string>{});
  }
}

// Where the files beside a list reached through another user's link cannot
// be made for that user (the list it leads to lies in a folder the link's
// owner may not write, though it may write the list), root's writer is
// refused before any byte, at the lock file, saying why and what clears it;
// the list reads as it was.
TEST(StringFileWriters, AListWhoseFilesCannotBeMadeBesideItsLinksTargetIsRefused) {
  NVTEST_NEEDS_ROOT();
  ::chmod(nvtest::PlatRoot().c_str(), 0711);
  const std::string dir = nvtest::MakeTempDir("beside");
  ::chmod(dir.c_str(), 0755);
  const std::string theirs = nvtest::NobodysFolderIn(dir);
  ASSERT_FALSE(theirs.empty());
  const std::string closed = dir + "/closed";
  ASSERT_EQ(::mkdir(closed.c_str(), 0755), 0);
  const std::string list = closed + "/g.lst";
  const std::string via = theirs + "/x.lst";
  {
    StringFile made(Q(list), true, false, true);
    made.Add("kept");
    ASSERT_TRUE(made.Finish());
  }
  ASSERT_EQ(::chmod(list.c_str(), 0666), 0);
  ASSERT_TRUE(nvtest::LinkAsNobody(list, via));
  const auto before = TreeBytes(dir);
  for (const bool anew : {false, true}) {
    SCOPED_TRACE(anew ? "written anew" : "added to");
    EXPECT_FALSE(WriteThrough(via, {"added"}, anew));
    EXPECT_TRUE(StringFile::LockNotMade(Q(via + ".lck")));
    EXPECT_NE(StringFile::LockRefusal(Q(via + ".lck")).indexOf("the link's owner may not make files"), -1)
        << StringFile::LockRefusal(Q(via + ".lck")).toStdString();
    EXPECT_EQ(TreeBytes(dir), before);
  }
  // Readers by either name read it as it was, and make nothing.
  for (const std::string& name : {list, via}) {
    bool whole = false;
    EXPECT_EQ(Read(name, &whole), QStringList{"kept"}) << name;
    EXPECT_TRUE(whole) << name;
  }
  EXPECT_EQ(TreeBytes(dir), before);
}

namespace {

// The files opened for writing, by the path the system gives them.
class NotesWrites : public nvtest::FaultyFileSystem {
 public:
  int Open(const std::string& path, int flags, mode_t mode) override {
    return Noted(FaultyFileSystem::Open(path, flags, mode), flags);
  }
  int OpenAt(int folder, const std::string& name, int flags, mode_t mode) override {
    return Noted(FaultyFileSystem::OpenAt(folder, name, flags, mode), flags);
  }
  std::vector<std::string> written;

 private:
  int Noted(int fd, int flags) {
    if (fd >= 0 && (flags & (O_WRONLY | O_RDWR)) != 0) {
      char path[4096];
      const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
      std::lock_guard<std::mutex> lock(mutex);
      written.emplace_back(path, n > 0 ? static_cast<size_t>(n) : 0);
    }
    return fd;
  }
  std::mutex mutex;
};

}  // namespace

// A caller's link at a list's name is judged once, by the look that followed
// it: whatever its owner puts under the name after that look (nothing, or a
// file of its own), at the list's own look at the name or before the list
// opens, root's folder that the link led into, where its owner may not make
// files, is left as it was: no lock file or journal is made there, and
// root's own index there is never opened for writing.
TEST(StringFileWriters, ALinkTakenAwayAfterItWasFollowedIsStillJudgedAsThatLink) {
  NVTEST_NEEDS_ROOT();
  ::chmod(nvtest::PlatRoot().c_str(), 0711);
  const std::string dir = nvtest::MakeTempDir("judged");
  ::chmod(dir.c_str(), 0755);
  const std::string theirs = nvtest::NobodysFolderIn(dir);
  ASSERT_FALSE(theirs.empty());
  const std::string roots = dir + "/roots";
  ASSERT_EQ(::mkdir(roots.c_str(), 0755), 0);
  const std::string list = roots + "/v.lst";
  const std::string via = theirs + "/x.lst";
  ASSERT_TRUE(nvtest::WriteFile(list, "one") && ::chmod(list.c_str(), 0666) == 0);
  ASSERT_TRUE(nvtest::WriteFile(list + ".idx", "PRECIOUS") && ::chmod((list + ".idx").c_str(), 0600) == 0);
  const auto before = TreeBytes(roots);
  auto takeAway = [&] { ASSERT_TRUE(nvtest::AsNobody([&] { return ::unlink(via.c_str()) == 0; })); };
  auto putFile = [&] {
    ASSERT_TRUE(nvtest::AsNobody([&] { return ::unlink(via.c_str()) == 0 && nvtest::WriteFile(via, ""); }));
  };
  const struct {
    const char* name;
    bool atTheLook;  // at the list's look at the name; else before the list opens
    std::function<void()> act;
  } kCases[] = {
      {"taken away at the list's look at the name", true, takeAway},
      {"a file put in its place at the list's look at the name", true, putFile},
      {"taken away before the list opens", false, takeAway},
      {"a file put in its place before the list opens", false, putFile},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const bool anew : {false, true}) {
      SCOPED_TRACE(anew ? "written anew" : "added to");
      // Nobody's link at the name, over whatever the case before left there.
      ASSERT_TRUE(nvtest::LinkAsNobody(list, via + "-new") &&
                  nvtest::AsNobody([&] { return ::rename((via + "-new").c_str(), via.c_str()) == 0; }));
      NotesWrites files;
      if (c.atTheLook) files.BeforeLookOf("/x.lst", c.act);
      EXPECT_FALSE(WriteThrough(via, {"added"}, anew, c.atTheLook ? std::function<void()>() : c.act));
      for (const std::string& path : files.written) EXPECT_NE(path.rfind(roots + "/", 0), 0u) << path;
      EXPECT_TRUE(StringFile::LockNotMade(Q(via + ".lck")));
      EXPECT_EQ(TreeBytes(roots), before);
    }
  }
}

namespace {

// What was made, removed, renamed or changed in a folder since the watch
// began (inotify): true when nothing was. Reads and opens are not changes.
class FolderWatch {
 public:
  explicit FolderWatch(const std::string& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0)
      ::inotify_add_watch(fd_, folder.c_str(),
                          IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO);
  }
  ~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Watching() const { return fd_ >= 0; }
  // The names changed, in order.
  std::vector<std::string> Changed() const {
    std::vector<std::string> names;
    alignas(struct inotify_event) char buffer[8192];
    ssize_t n;
    while ((n = ::read(fd_, buffer, sizeof buffer)) > 0)
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(at);
        names.emplace_back(event->len ? event->name : "");
        at += sizeof(struct inotify_event) + event->len;
      }
    return names;
  }

 private:
  int fd_;
};

}  // namespace

// A reader given a name that is a link judges it by the one walk that
// followed it: whatever another user puts under the name before or after
// that walk's look at it, root's reader makes and removes nothing (no lock
// file) beside a file that user's link led to where that user may not make
// files, and reads the file the link it followed led to.
TEST(StringFileWriters, AReaderJudgesALinkAtTheNameByTheWalkThatFollowedIt) {
  NVTEST_NEEDS_ROOT();
  ::chmod(nvtest::PlatRoot().c_str(), 0711);
  const std::string dir = nvtest::MakeTempDir("readjudged");
  ::chmod(dir.c_str(), 0755);
  const std::string theirs = nvtest::NobodysFolderIn(dir);
  ASSERT_FALSE(theirs.empty());
  // Root's list, which root's own link at the name leads to, and root's
  // folder with a file nobody may write but no file nobody may make beside.
  const std::string roots = dir + "/roots", other = dir + "/other";
  ASSERT_EQ(::mkdir(roots.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
  const std::string list = roots + "/a.lst";
  {
    StringFile writer(Q(list), true, false, true);
    writer.Add("roots");
    ASSERT_TRUE(writer.Finish());
  }
  const std::string target = other + "/v.lst";
  ASSERT_TRUE(nvtest::WriteFile(target, "one") && ::chmod(target.c_str(), 0666) == 0);
  ASSERT_TRUE(nvtest::WriteFile(target + ".idx", "PRECIOUS") && ::chmod((target + ".idx").c_str(), 0600) == 0);
  const auto before = TreeBytes(other);
  const std::string via = theirs + "/x.lst";
  // Nobody's link to root's file in `other` takes the place of root's link.
  auto swap = [&] {
    ASSERT_TRUE(nvtest::LinkAsNobody(target, via + "-new") &&
                nvtest::AsNobody([&] { return ::rename((via + "-new").c_str(), via.c_str()) == 0; }));
  };
  const struct {
    const char* name;
    const char* before;  // the swap comes just before the first open of this name
    bool readsRoots;     // the walk followed root's link
  } kCases[] = {
      {"swapped before the walk's look at the name", "/x.lst", false},
      {"swapped after the walk followed root's link", "/a.lst", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ::unlink(via.c_str());
    ASSERT_EQ(::symlink(list.c_str(), via.c_str()), 0);
    FolderWatch watch(other);
    ASSERT_TRUE(watch.Watching());
    {
      nvtest::FaultyFileSystem files;
      files.BeforeOpenOf(c.before, swap);
      bool whole = false;
      const QStringList read = Read(via, &whole);
      if (c.readsRoots) {
        EXPECT_TRUE(whole);
        EXPECT_EQ(read, QStringList{"roots"});
      }
    }
    struct stat st {};
    EXPECT_TRUE(::lstat(via.c_str(), &st) == 0 && st.st_uid == nvtest::kNobodyUid) << "the name was not swapped";
    EXPECT_EQ(watch.Changed(), std::vector<std::string>{});
    EXPECT_EQ(TreeBytes(other), before);
  }
  ::unlink(via.c_str());
}

// A list whose name was reached through a link is compacted where the link
// led, and an entry added after that is never lost while its writer is told
// the list took it: the name still opens the file it was reached to, which
// the compaction replaced, so the list either takes the entry into the list
// that stands there or says it did not.
TEST(StringFileWriters, AnEntryAddedAfterACompactionThroughAReachedNameIsNeverLost) {
  const std::string dir = nvtest::MakeTempDir("reachedcompact");
  const std::string folder = dir + "/lists", list = folder + "/real.lst", via = dir + "/link";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  {
    StringFile writer(Q(list), true, false, true);
    for (const char* entry : {"a", "b", "c"}) writer.Add(entry);
    ASSERT_TRUE(writer.Finish());
  }
  ASSERT_EQ(::symlink(list.c_str(), via.c_str()), 0);
  const plat::UniqueFd reached(::open(list.c_str(), O_PATH | O_CLOEXEC));
  const plat::UniqueFd in(::open(folder.c_str(), O_PATH | O_CLOEXEC));
  ASSERT_TRUE(reached.Valid() && in.Valid());
  StringFile::ReachThrough(Q(via), reached.Get(), in.Get(), ::geteuid());
  bool finished = false;
  {
    StringFile writer(Q(via), false, false, true);
    ASSERT_TRUE(writer.IsOpen());
    writer.Remove(1);
    writer.Compact();
    writer.Add("d");
    finished = writer.Finish();
  }
  StringFile::Unreach(Q(via));
  bool whole = false;
  const QStringList read = Read(list, &whole);
  EXPECT_TRUE(whole);
  EXPECT_EQ(read, finished ? QStringList({"a", "c", "d"}) : QStringList({"a", "c"}));
}

// A list's owner who may not write the folder of its list cannot make the
// list's lock file there: the list is refused, saying that the folder is why.
TEST(StringFileWriters, AWriterWhoMayNotWriteTheFolderIsToldSo) {
  NVTEST_NEEDS_ROOT();
  ::chmod(nvtest::PlatRoot().c_str(), 0711);
  const std::string dir = nvtest::MakeTempDir("closed");
  ::chmod(dir.c_str(), 0755);
  const std::string list = dir + "/list";
  {
    StringFile writer(Q(list), true, false, true);
    writer.Add("kept");
    ASSERT_TRUE(writer.Finish());
  }
  for (const char* suffix : {"", ".idx"}) ASSERT_EQ(::chown((list + suffix).c_str(), nvtest::kNobodyUid, nvtest::kNobodyGid), 0);
  EXPECT_TRUE(nvtest::AsNobody([&] {
    StringFile writer(Q(list), false, false, true);
    return !writer.IsOpen() && StringFile::LockRefusal(Q(list + ".lck")) == "cannot be made: its folder may not be written" &&
           StringFile::LockNotMade(Q(list + ".lck"));
  }));
  EXPECT_TRUE(nvtest::AsNobody([&] { return Read(list) == QStringList{"kept"}; }));
}

// A list whose data file has a second name (a hard link, in one's own
// folder) is taken by none of its names: each would have a lock and an index
// of its own, so a writer by one name and a reader by the other would never
// meet, and a reader would read the other name's index over the data. With
// a writer holding the list by one name when the second is made, readers by
// either name and a writer by the other are refused at once, saying why and
// what to do (kw_list_dump too); nothing is made beside either name, and the
// list given one name again reads whole, as its writer wrote it.
TEST(StringFileWriters, AListWithASecondNameIsTakenByNoneOfItsNames) {
  const std::string dir = nvtest::MakeTempDir("second-name");
  const std::string real = dir + "/real.lst", other = dir + "/h.lst";
  {
    StringFile made(Q(real), true, false, true);
    made.Add("first");
    ASSERT_TRUE(made.Finish());
  }
  Writer first(real, "a", 300, true, false, {});
  ASSERT_EQ(first.Until(), "opened");
  ASSERT_EQ(::link(real.c_str(), other.c_str()), 0);
  const QString why = QStringLiteral(" has a second name (a hard link), and each name of a list would have an index "
                                     "of its own: remove the other name and its .idx, keeping the name whose .idx "
                                     "was written last, or remove either and write the list again");
  auto refusedByEither = [&] {
    for (const std::string& name : {real, other}) {
      SCOPED_TRACE(name);
      bool whole = true;
      QString said;
      EXPECT_EQ(Read(name, &whole, &said), QStringList{});
      EXPECT_FALSE(whole);
      EXPECT_EQ(said.toStdString(), name + why.toStdString());
      std::string dumped;
      EXPECT_EQ(nvtest::RunProgramStderr(kDump, {name}, &dumped), 1);
      EXPECT_EQ(dumped, "kw_list_dump: cannot read the list " + name + " (" + name + why.toStdString() + ")\n");
    }
    Writer second(other, "b", 10, false, false, {});
    EXPECT_EQ(second.Until(), "failed " + std::to_string(StringFile::kSecondName));
    EXPECT_EQ(second.End(), 1);
  };
  refusedByEither();
  first.Open();
  EXPECT_EQ(first.End(), 0);
  refusedByEither();
  EXPECT_EQ(nvtest::Entries(dir), (std::vector<std::string>{"h.lst", "real.lst", "real.lst.idx"}));
  ASSERT_EQ(::unlink(other.c_str()), 0);
  bool whole = false;
  EXPECT_EQ(Read(real, &whole), QStringList{"first"} + Entries("a", 300));
  EXPECT_TRUE(whole);
}

// A reader given a path through a link the rule may not follow says why, in
// the words the list's writers use, and what reads the list all the same
// (the file named itself), kw_list_dump too: nobody's link to the list, or to
// its folder, in a folder all may write, and nobody's link to root's list
// that nobody could not reach.
TEST(StringFileWriters, AReaderSaysWhyALinkOnItsWayIsRefused) {
  NVTEST_NEEDS_ROOT();
  nvtest::TheirLinks at;
  ASSERT_TRUE(at.ok);
  const std::string lists = at.base + "/lists", list = lists + "/real.lst", secret = at.rootOnly + "/secret.lst";
  ASSERT_EQ(::mkdir(lists.c_str(), 0755), 0);
  for (const std::string& name : {list, secret}) {
    StringFile made(Q(name), true, false, true);
    made.Add("entry");
    ASSERT_TRUE(made.Finish());
  }
  ASSERT_TRUE(nvtest::LinkAsNobody(list, at.sticky + "/x.lst") && nvtest::LinkAsNobody(lists, at.sticky + "/dl") &&
              nvtest::LinkAsNobody(secret, at.home + "/secret.lst"));
  const std::string inOpenFolder = "another user's link in a folder others may write";
  const struct {
    std::string path;
    std::string rule;
  } kCases[] = {{at.sticky + "/x.lst", inOpenFolder},
                {at.sticky + "/dl/real.lst", inOpenFolder},
                {at.home + "/secret.lst", "another user's link to a place that user could not reach and write"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    const std::string why =
        c.path + " is reached through a link that may not be followed (" + c.rule +
        "): name the file itself, by a path through no such link";
    QString said;
    bool whole = true;
    EXPECT_EQ(Read(c.path, &whole, &said), QStringList{});
    EXPECT_FALSE(whole);
    EXPECT_EQ(said.toStdString(), why);
    std::string dumped;
    EXPECT_EQ(nvtest::RunProgramStderr(kDump, {c.path}, &dumped), 1);
    EXPECT_EQ(dumped, "kw_list_dump: cannot read the list " + c.path + " (" + why + ")\n");
  }
  for (const std::string& name : {list, secret}) EXPECT_EQ(Read(name), QStringList{"entry"}) << name;
}
