// Another user's reads of the machine hive never hold root's writers up: the
// second user "nobody" holds every lock it may take on every registry file it
// may open, and root's import and export go on, while nobody reads the last
// commit. A writer killed or failing between its commit and the copy others
// read leaves that copy whole, and the next writer's open brings it up to
// date. Each test acts as nobody, so it needs root.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FaultyFileSystem.h"
#include "ProcessSupport.h"
#include "TestSupport.h"
#include "platform/RegFile.h"
#include "platform/Registry.h"
#include "platform/tests/PlatTestUtil.h"

namespace {

constexpr uid_t kNobody = 65534;
const std::string kKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane";
const std::string kClass = "HKEY_CLASSES_ROOT\\Outlook.Application\\CLSID";

// A process of nobody's: all its ids and no groups, so no capability is left
// and the files' modes decide. `serve` runs in it and answers each byte the
// test sends with one line; it ends when the test lets go.
class Nobody {
 public:
  explicit Nobody(std::function<std::string(char)> serve) {
    int ask[2], answer[2];
    if (::pipe2(ask, O_CLOEXEC) != 0) return;
    if (::pipe2(answer, O_CLOEXEC) != 0) {
      ::close(ask[0]);
      ::close(ask[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ask[1]);
      ::close(answer[0]);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
          ::setresuid(kNobody, kNobody, kNobody) != 0)
        ::_exit(1);
      // The end of the file when the test lets go (or is gone).
      for (char c = 0; ::read(ask[0], &c, 1) == 1;) {
        const std::string line = serve(c) + "\n";
        if (::write(answer[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
          break;
      }
      ::_exit(0);
    }
    ::close(ask[0]);
    ::close(answer[1]);
    ask_ = ask[1];
    answer_ = answer[0];
  }
  ~Nobody() {
    if (ask_ >= 0) ::close(ask_);
    if (answer_ >= 0) ::close(answer_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  Nobody(const Nobody&) = delete;
  Nobody& operator=(const Nobody&) = delete;

  // Its answer to `what`, or "<gone>" when it ended.
  std::string Ask(char what) {
    if (ask_ < 0 || ::write(ask_, &what, 1) != 1) return "<gone>";
    std::string line;
    for (char c = 0;;) {
      if (::read(answer_, &c, 1) != 1) return "<gone>";
      if (c == '\n') return line;
      line += c;
    }
  }

 private:
  pid_t pid_ = -1;
  int ask_ = -1;
  int answer_ = -1;
};

// Holds, on each file of `folder` it may open, a read transaction where it is
// a database and a read lock on every byte by each kind a reader may take (a
// process's, an open file's, flock). Never closes them. Answers what it holds:
// "machine.db:txn,lock" and the like, one word per file.
std::string HoldEverything(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  std::string held;
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    std::string how;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_exec(db, "BEGIN; SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) ==
            SQLITE_OK)
      how = "txn";
    const int process = ::open(path.c_str(), O_RDONLY);
    const int open = ::open(path.c_str(), O_RDONLY);
    const int whole = ::open(path.c_str(), O_RDONLY);
    struct flock every {};
    every.l_type = F_RDLCK;
    every.l_whence = SEEK_SET;  // from 0 to the end, however far it grows
    if (process >= 0 && ::fcntl(process, F_SETLK, &every) == 0 &&
        ::fcntl(open, F_OFD_SETLK, &every) == 0 && ::flock(whole, LOCK_SH | LOCK_NB) == 0)
      how += how.empty() ? "lock" : ",lock";
    if (!how.empty()) held += (held.empty() ? "" : " ") + name + ":" + how;
  }
  return held;
}

// Reads the value `name` of `key` with one handle kept open across the test's
// questions ('r'), as a long-running reader does: its text, or "<error N>".
std::function<std::string(char)> KeepsReading(const std::string& root, const std::string& key,
                                              const std::string& name) {
  return [root, key, name, handle = std::make_shared<plat::RegKey>()](char) -> std::string {
    if (!handle->IsOpen()) ::setenv("PLAT_ROOT", root.c_str(), 1);
    plat::RegRoot hive;
    std::string sub;
    plat::RegFile::SplitKeyPath(key, hive, sub);
    if (!handle->IsOpen())
      if (const plat::Result r = plat::RegKey::Open(hive, sub, plat::kKeyRead, *handle);
          r != plat::kSuccess)
        return "<error " + std::to_string(r) + ">";
    std::vector<uint8_t> data;
    if (const plat::Result r = handle->QueryValue(name, nullptr, &data); r != plat::kSuccess)
      return "<error " + std::to_string(r) + ">";
    const std::string text(data.begin(), data.end());
    return text.substr(0, text.find('\0'));
  };
}

// A .reg file of generation `gen`: a machine value and a class value.
std::string Generation(const std::string& dir, const std::string& gen) {
  const std::string path = dir + "/" + gen + ".reg";
  EXPECT_TRUE(nvtest::WriteFile(path, "Windows Registry Editor Version 5.00\n\n[" + kKey +
                                          "]\n\"Folder\"=\"" + gen + "\"\n\n[" + kClass +
                                          "]\n@=\"" + gen + "\"\n"));
  return path;
}

int AsNobody(const std::string& root, std::vector<std::string> args) {
  return plattest::RunWithEnv(true, {"PLAT_ROOT=" + root}, plattest::HelperPath(), std::move(args));
}

int AsRoot(const std::string& root, const std::string& program, std::vector<std::string> args) {
  return plattest::RunWithEnv(false, {"PLAT_ROOT=" + root}, program, std::move(args));
}

// A machine hive as the previous version kept it: the file every user reads
// is the database itself (mode 0644, a rollback journal), holding gen1.
void WriteEarlierHive(const std::string& root) {
  ASSERT_EQ(::mkdir((root + "/registry").c_str(), 0755), 0);
  const std::string path = root + "/registry/machine.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const char* sql =
      "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
      " name TEXT NOT NULL, fold TEXT NOT NULL, UNIQUE(parent, fold));"
      "CREATE TABLE vals(id INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL,"
      " name TEXT NOT NULL, fold TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
      " UNIQUE(key, fold));"
      "INSERT INTO keys "
      "VALUES(1,0,'HKEY_LOCAL_MACHINE','HKEY_LOCAL_MACHINE'),(2,1,'SOFTWARE','SOFTWARE'),"
      " (3,2,'Norvane','NORVANE'),(4,0,'HKEY_CLASSES_ROOT','HKEY_CLASSES_ROOT'),"
      " (5,4,'Outlook.Application','OUTLOOK.APPLICATION'),(6,5,'CLSID','CLSID');"
      "INSERT INTO vals(key,name,fold,type,data) "
      "VALUES(3,'Folder','FOLDER',1,X'670065006E0031000000'),"
      " (6,'','',1,X'670065006E0031000000');"
      "PRAGMA user_version=1;";
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
}

// A root of its own for each case, which nobody may reach.
std::string OpenRoot(const std::string& hint) {
  plattest::OpenPlatRootToOthers();
  ::chmod((nvtest::PlatRoot() + "/tmp").c_str(), 0755);
  const std::string root = nvtest::MakeTempDir(hint);
  ::chmod(root.c_str(), 0755);
  return root;
}

// Runs `work` as root in a child process with PLAT_ROOT `root` (this process
// never opens the registry, so the child opens its own): its exit code, and
// what it wrote on standard error.
int RootChild(const std::string& root, const std::function<int()>& work, std::string& err) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipe[1], 2);
    ::setenv("PLAT_ROOT", root.c_str(), 1);
    ::_exit(work());
  }
  ::close(pipe[1]);
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0)
      err.append(buffer, static_cast<size_t>(n));
    else if (errno != EINTR)
      break;
  }
  ::close(pipe[0]);
  int status = 0;
  while (child > 0 && ::waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

plat::Result SetFolder(const std::string& gen) {
  plat::RegKey key;
  plat::Result r = plat::RegKey::Open(plat::RegRoot::LocalMachine, "SOFTWARE\\Norvane",
                                      plat::kKeyAllAccess, key);
  return r != plat::kSuccess ? r
                             : key.SetValue("Folder", plat::kRegSz, gen.c_str(), gen.size() + 1);
}

}  // namespace

TEST(AnotherUsersRead, NeverHoldsRootsImportOrExportUpAndSeesTheirLastCommit) {
  PLATTEST_NEEDS_ROOT();
  const struct {
    const char* what;
    std::function<void(const std::string& root, const std::string& dir)> make;
  } hives[] = {
      {"a hive root wrote",
       [](const std::string& root, const std::string& dir) {
         ASSERT_EQ(AsRoot(root, plattest::PlatRegPath(), {"import", Generation(dir, "gen1")}), 0);
       }},
      // Held by nobody before root's first open of this version.
      {"a hive an earlier version kept, readable by all",
       [](const std::string& root, const std::string&) { WriteEarlierHive(root); }},
  };
  for (const auto& hive : hives) {
    SCOPED_TRACE(hive.what);
    const std::string root = OpenRoot("readers");
    const std::string dir = nvtest::MakeTempDir("reg");
    hive.make(root, dir);
    Nobody holder([folder = root + "/registry"](char) { return HoldEverything(folder); });
    const std::string held = holder.Ask('h');
    // The file every user reads is held, by a transaction and by locks.
    ASSERT_NE((" " + held + " ").find(" machine.db:txn,lock "), std::string::npos) << held;
    Nobody reader(KeepsReading(root, kKey, "Folder"));
    Nobody classes(KeepsReading(root, kClass, ""));
    ASSERT_EQ(reader.Ask('r'), "gen1");
    ASSERT_EQ(classes.Ask('r'), "gen1");

    // Ended with 1 after the busy time-out while nobody held the database.
    EXPECT_EQ(AsRoot(root, plattest::PlatRegPath(), {"import", Generation(dir, "gen2")}), 0);
    EXPECT_EQ(AsRoot(root, plattest::PlatRegPath(), {"export", kKey, dir + "/out.reg"}), 0);
    EXPECT_NE(nvtest::ReadFile(dir + "/out.reg").find("\"Folder\"=\"gen2\""), std::string::npos);

    // nobody reads the last commit: a reader that comes now, and the ones
    // that were reading before it.
    EXPECT_EQ(AsNobody(root, {"regget", kKey, "Folder", "gen2"}), 0);
    EXPECT_EQ(AsNobody(root, {"regget", kClass, "", "gen2"}), 0);
    EXPECT_EQ(reader.Ask('r'), "gen2");
    EXPECT_EQ(classes.Ask('r'), "gen2");
  }
}

TEST(AnotherUsersRead, AWriterKilledBeforeItsCopyIsNamedLeavesTheCopyWholeAndTheNextOpenNamesIt) {
  PLATTEST_NEEDS_ROOT();
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "with unnamed files" : "without unnamed files");
    const std::string root = OpenRoot("killed");
    const std::string dir = nvtest::MakeTempDir("reg");
    ASSERT_EQ(AsRoot(root, plattest::PlatRegPath(), {"import", Generation(dir, "gen0")}), 0);
    int n = 1;
    for (;; ++n) {
      const std::string gen = "gen" + std::to_string(n), before = "gen" + std::to_string(n - 1);
      SCOPED_TRACE(gen);
      // The commit is whole before the copy's first file operation.
      const int killed = nvtest::RunKilledAt(
          n,
          [&] {
            ::setenv("PLAT_ROOT", root.c_str(), 1);
            SetFolder(gen);
          },
          true, unnamed);
      ASSERT_GE(killed, 0);
      if (killed == 0) {
        EXPECT_EQ(AsNobody(root, {"regget", kKey, "Folder", gen}), 0);
        break;
      }
      // What nobody reads is whole: the commit before, or this one.
      EXPECT_TRUE(AsNobody(root, {"regget", kKey, "Folder", before}) == 0 ||
                  AsNobody(root, {"regget", kKey, "Folder", gen}) == 0);
      // root's next open, even to read, names the copy of the last commit.
      ASSERT_EQ(AsRoot(root, plattest::HelperPath(), {"regget", kKey, "Folder", gen}), 0);
      EXPECT_EQ(AsNobody(root, {"regget", kKey, "Folder", gen}), 0);
    }
    EXPECT_GT(n, 4) << "the copy is written in steps a kill can come between";
    EXPECT_EQ(nvtest::Entries(root + "/registry"),
              (std::vector<std::string>{"machine-live.db", "machine.db"}));
  }
}

TEST(AnotherUsersRead, ACopyThatCannotBeWrittenIsSaidAndTheCommitStands) {
  PLATTEST_NEEDS_ROOT();
  const struct {
    const char* what;
    std::function<void(nvtest::FaultyFileSystem&)> fault;
    const char* why;
  } faults[] = {
      {"a full disk", [](nvtest::FaultyFileSystem& files) { files.DiskFullAt(1); },
       "No space left on device"},
      {"a failed flush", [](nvtest::FaultyFileSystem& files) { files.FailFsync(); },
       "Input/output error"},
      {"a failed naming", [](nvtest::FaultyFileSystem& files) { files.FailRename(); },
       "Input/output error"},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.what);
    const std::string root = OpenRoot("unwritten");
    const std::string dir = nvtest::MakeTempDir("reg");
    ASSERT_EQ(AsRoot(root, plattest::PlatRegPath(), {"import", Generation(dir, "gen1")}), 0);
    std::string err;
    const int code = RootChild(
        root,
        [&] {
          nvtest::FaultyFileSystem files;
          fault.fault(files);
          return SetFolder("gen2") == plat::kSuccess ? 0 : 1;
        },
        err);
    EXPECT_EQ(code, 0) << err;
    EXPECT_NE(err.find("(" + root + "/registry/machine.db) was not brought up to date: " +
                       fault.why + "; they read an earlier state until the next change\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(AsNobody(root, {"regget", kKey, "Folder", "gen1"}), 0);
    ASSERT_EQ(AsRoot(root, plattest::HelperPath(), {"regget", kKey, "Folder", "gen2"}), 0);
    EXPECT_EQ(AsNobody(root, {"regget", kKey, "Folder", "gen2"}), 0);
    EXPECT_EQ(nvtest::Entries(root + "/registry"),
              (std::vector<std::string>{"machine-live.db", "machine.db"}));
  }
}

// Under a PLAT_ROOT another user made, the machine hive is that user's to
// write, root's writes too: root's copy of a hive of an earlier version stays
// the user's, and the user's writes follow root's.
TEST(AnotherUsersRead, AHiveAnotherUserMadeStaysThatUsersToWrite) {
  PLATTEST_NEEDS_ROOT();
  const struct {
    const char* what;
    std::function<void(const std::string& root, const std::string& dir)> make;
  } hives[] = {
      {"a hive the user wrote",
       [](const std::string& root, const std::string& dir) {
         ASSERT_EQ(plattest::RunWithEnv(true, {"PLAT_ROOT=" + root}, plattest::PlatRegPath(),
                                        {"import", Generation(dir, "gen1")}),
                   0);
       }},
      {"a hive of an earlier version the user kept",
       [](const std::string& root, const std::string&) {
         WriteEarlierHive(root);
         ASSERT_EQ(::chown((root + "/registry").c_str(), kNobody, kNobody), 0);
         ASSERT_EQ(::chown((root + "/registry/machine.db").c_str(), kNobody, kNobody), 0);
       }},
  };
  for (const auto& hive : hives) {
    SCOPED_TRACE(hive.what);
    const std::string root = OpenRoot("theirs");
    ASSERT_EQ(::chown(root.c_str(), kNobody, kNobody), 0);
    const std::string dir = nvtest::MakeTempDir("reg");
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    for (const char* gen : {"gen1", "gen2", "gen3"})
      ASSERT_EQ(::chmod(Generation(dir, gen).c_str(), 0644), 0);
    hive.make(root, dir);
    EXPECT_EQ(AsRoot(root, plattest::PlatRegPath(), {"import", dir + "/gen2.reg"}), 0);
    EXPECT_EQ(plattest::RunWithEnv(true, {"PLAT_ROOT=" + root}, plattest::PlatRegPath(),
                                   {"import", dir + "/gen3.reg"}),
              0);
    EXPECT_EQ(AsRoot(root, plattest::HelperPath(), {"regget", kKey, "Folder", "gen3"}), 0);
    EXPECT_EQ(AsNobody(root, {"regget", kClass, "", "gen3"}), 0);
  }
}
