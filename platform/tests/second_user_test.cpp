// What a second local user sees of this user's machine-wide and private
// state. Each test acts as the user "nobody" through setpriv, so it needs root.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/securebits.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "FifoWatch.h"
#include "PlainUser.h"
#include "ProcessSupport.h"
#include "TestSupport.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/NamedEvent.h"
#include "platform/NamedMutex.h"
#include "platform/Runtime.h"
#include "platform/tests/PlatTestUtil.h"

namespace {

constexpr uid_t kNobody = 65534;

int AsNobody(std::vector<std::string> args, std::vector<std::string> env = {}) {
  return plattest::RunWithEnv(true, std::move(env), plattest::HelperPath(), std::move(args));
}

}  // namespace

TEST(SecondUser, ReadsTheMachineHiveRootWroteAndKeepsItsOwnHivePrivate) {
  PLATTEST_NEEDS_ROOT();
  plattest::OpenPlatRootToOthers();
  const std::string dir = nvtest::MakeTempDir("hive");
  ASSERT_TRUE(nvtest::WriteFile(dir + "/seed.reg",
                                "Windows Registry Editor Version 5.00\n"
                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane]\n"
                                "\"Folder\"=\"/opt/norvane\"\n"
                                "[HKEY_CLASSES_ROOT\\Outlook.Application\\CLSID]\n"
                                "@=\"{0006F03A-0000-0000-C000-000000000046}\"\n"));
  // Root's writer has come and gone before the other user reads; its umask
  // keeps what it makes to itself unless a mode is set.
  ASSERT_EQ(nvtest::RunProgram("/bin/sh", {"-c", "umask 077 && exec \"$0\" import \"$1\"",
                                           plattest::PlatRegPath(), dir + "/seed.reg"}),
            0);
  EXPECT_EQ(AsNobody({"regget", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane", "Folder", "/opt/norvane"}),
            0);
  EXPECT_EQ(AsNobody({"regget", "HKEY_CLASSES_ROOT\\Outlook.Application\\CLSID", "",
                      "{0006F03A-0000-0000-C000-000000000046}"}),
            0);
  EXPECT_EQ(AsNobody({"regcreate", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Intruder"}), plat::kAccessDenied);

  // The user's own hive: created private, and root's own stays out of reach.
  const std::string registry = nvtest::PlatRoot() + "/registry";
  ASSERT_EQ(::chmod(registry.c_str(), 01777), 0);
  EXPECT_EQ(AsNobody({"regcreate", "HKEY_CURRENT_USER\\Software\\Mine"}), 0);
  EXPECT_EQ(AsNobody({"regget", "HKEY_CURRENT_USER\\Software\\Mine", "by", "helper"}), 0);
  struct stat st {};
  ASSERT_EQ(::stat((registry + "/user-65534.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(nvtest::RunProgram(plattest::HelperPath(),
                               {"regcreate", "HKEY_CURRENT_USER\\Software\\RootOnly"}),
            0);
  ASSERT_EQ(::stat(plat::Folders::UserRegistryPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST(SecondUser, RuntimeFoldersAreNeverOnesAnotherUserCouldMakeFirst) {
  PLATTEST_NEEDS_ROOT();
  plattest::OpenPlatRootToOthers();
  const std::string home = nvtest::MakeTempDir("nobody-home");
  const std::string ownXdg = nvtest::MakeTempDir("nobody-xdg");
  const std::string foreignXdg = nvtest::MakeTempDir("root-xdg");  // root's, open to all
  for (const std::string& d : {home, ownXdg}) {
    ASSERT_EQ(::chown(d.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(d.c_str(), 0700), 0);
  }
  ASSERT_EQ(::chmod(foreignXdg.c_str(), 01777), 0);
  const std::string globalInTmp = "/tmp/norvane-global";
  struct stat st {};
  const bool tmpGlobalExisted = ::lstat(globalInTmp.c_str(), &st) == 0;

  struct Case {
    std::string xdg;  // empty: unset
    std::string folder;
  } cases[] = {
      {"", home + "/.norvane-run"},
      {foreignXdg, home + "/.norvane-run"},
      {ownXdg, ownXdg + "/norvane"},
  };
  for (const Case& c : cases) {
    const std::string report = home + "/report";
    std::vector<std::string> env = {"-u", "PLAT_ROOT", "-u", "XDG_RUNTIME_DIR", "HOME=" + home};
    if (!c.xdg.empty()) env.push_back("XDG_RUNTIME_DIR=" + c.xdg);
    ASSERT_EQ(AsNobody({"runtime", report}, env), 0);
    std::istringstream lines(nvtest::ReadFile(report));
    std::string userResult, user, globalResult, global;
    std::getline(lines, userResult);
    std::getline(lines, user);
    std::getline(lines, globalResult);
    std::getline(lines, global);
    EXPECT_EQ(userResult, "0") << user;
    EXPECT_EQ(user, c.folder);
    ASSERT_EQ(::lstat(c.folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // Its "Global\" objects are its own too, never in a shared folder.
    EXPECT_EQ(globalResult, "0") << global;
    EXPECT_EQ(global, c.folder + "/global/lock/Norvane.Probe");
  }
  if (!tmpGlobalExisted) {
    EXPECT_NE(::lstat(globalInTmp.c_str(), &st), 0);
  }
}

TEST(SecondUser, MachineObjectFoldersRootDoesNotOwnAreRefused) {
  PLATTEST_NEEDS_ROOT();
  const std::string dir = nvtest::MakeTempDir("machine-run");
  const std::string rootOnly = dir + "/root-only", rootSticky = dir + "/root-sticky",
                    rootOpen = dir + "/root-open", nobodys = dir + "/nobodys", link = dir + "/link";
  for (const std::string& d : {rootOnly, rootSticky, rootOpen, nobodys})
    ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(rootOnly.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(rootSticky.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(rootOpen.c_str(), 0777), 0);
  ASSERT_EQ(::chown(nobodys.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(nobodys.c_str(), 01777), 0);
  ASSERT_EQ(::symlink(rootOnly.c_str(), link.c_str()), 0);
  struct Case {
    std::string path;
    plat::Result result;
    const char* why;
  } cases[] = {
      {rootOnly, plat::kSuccess, ""},
      {rootSticky, plat::kAccessDenied, "create or remove"},
      {nobodys, plat::kAccessDenied, "not owned by root"},
      {rootOpen, plat::kAccessDenied, "remove"},
      {link, plat::kAccessDenied, "link"},
      {dir + "/missing", plat::kPathNotFound, "root"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(plat::Runtime::CheckMachineFolder(c.path, &error), c.result) << c.path;
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
}

TEST(SecondUser, MachineObjectsBelongToRootAndOthersOnlyWaitOnThem) {
  PLATTEST_NEEDS_ROOT();
  plattest::OpenPlatRootToOthers();
  const std::string home = nvtest::MakeTempDir("root-home");
  const std::string theirs = nvtest::MakeTempDir("nobody-run");
  ::chmod(theirs.substr(0, theirs.rfind('/')).c_str(), 0755);
  ASSERT_EQ(::chown(theirs.c_str(), kNobody, kNobody), 0);
  nvtest::PrivateMachine machine(home);
  if (!machine.Entered()) GTEST_SKIP() << "cannot make a private /run";
  // Another user with no more rights than a real one, in its own runtime folder.
  auto asNobody = [&theirs](std::function<bool()> act) {
    return std::make_unique<nvtest::OtherUserProcess>([&theirs, act] {
      ::setenv("XDG_RUNTIME_DIR", theirs.c_str(), 1);
      return nvtest::DropCapabilities() && act();
    });
  };

  // Root's objects, as its host, the host's launcher and nvperf make them.
  plat::NamedEvent first, restart;
  ASSERT_EQ(first.Create("Global\\Norvane.First", true, false), plat::kSuccess);
  ASSERT_EQ(restart.Create("Global\\RestartKELHosters", true, false), plat::kSuccess);
  const std::string events = "/run/norvane/event", locks = "/run/norvane/lock";

  // The other user sets root's event (through the layer and by hand), takes
  // nvperf's mutex first and holds the event folder's guard. (A call it
  // stalls ends only once it lets go: the call is declared first, so that
  // it goes last.)
  std::future<plat::Result> created;
  auto attacker = asNobody([&] {
    {
      plat::NamedEvent e;
      if (e.Open("Global\\RestartKELHosters") == plat::kSuccess) e.Set();
    }
    ::open((events + "/RestartKELHosters%set").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    static plat::NamedMutex mutex;  // held until the process ends
    if (mutex.Open("Global\\ApplicationMutex--nvperf", nullptr, 0600) == plat::kSuccess)
      mutex.TryLock();
    int lock = ::open((locks + "/ApplicationMutex--nvperf").c_str(), O_RDONLY | O_CLOEXEC);
    if (lock >= 0) ::flock(lock, LOCK_EX | LOCK_NB);
    int guard = ::open((events + "/%guard").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (guard >= 0) ::flock(guard, LOCK_EX | LOCK_NB);
    return true;
  });
  ASSERT_TRUE(attacker->Ok());

  created = std::async(std::launch::async, [] {
    plat::NamedEvent e;
    return e.Create("Global\\Norvane.Second", true, false);
  });
  // A stalled call would wait as long as the other user holds on: the
  // generous bound only keeps the test from waiting that long.
  EXPECT_EQ(created.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "another user's lock stalled root's call";
  EXPECT_EQ(restart.Wait(0), plat::kWaitTimeout) << "another user set root's event";
  plat::NamedMutex nvperf;
  EXPECT_EQ(nvperf.Open("Global\\ApplicationMutex--nvperf", nullptr, 0600), plat::kSuccess);
  EXPECT_TRUE(nvperf.TryLock()) << "another user holds root's mutex";
  attacker.reset();
  EXPECT_EQ(created.get(), plat::kSuccess);

  // Others may still wait on root's event and see it set, and nothing more.
  ASSERT_EQ(restart.Set(), plat::kSuccess);
  auto waiter = asNobody([] {
    plat::NamedEvent e;
    return e.Open("Global\\RestartKELHosters") == plat::kSuccess && e.Wait(0) == plat::kSuccess &&
           e.Reset() == plat::kAccessDenied && e.Wait(0) == plat::kSuccess;
  });
  EXPECT_TRUE(waiter->Ok());
}

namespace {

// Every entry below `folder` (not following links) that is not root's.
std::vector<std::string> NotRoots(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || st.st_uid != 0) found.push_back(it->path());
  }
  return found;
}

}  // namespace

TEST(SecondUser, WhatAnotherUserLeftInAnOpenMachineFolderNeitherStallsNorHoldsRoot) {
  PLATTEST_NEEDS_ROOT();
  const std::string home = nvtest::MakeTempDir("root-home");
  const std::string run = "/run/norvane";
  struct Case {
    const char* what;
    bool theirFolders;   // the other user made the object folders
    bool closedSince;    // the folders were closed again, their files kept
    bool guardIsAFifo;   // else a guard file the other user holds
  } cases[] = {
      {"open folders, a held guard", false, false, false},
      {"open folders, a FIFO as guard", false, false, true},
      {"folders closed since, a held guard", false, true, false},
      {"folders closed since, a FIFO as guard", false, true, true},
      {"the other user's own object folders", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nvtest::PrivateMachine machine(home);
    if (!machine.Entered()) GTEST_SKIP() << "cannot make a private /run";
    // As an older installation left it: open to all, as long as no reboot.
    ASSERT_EQ(::mkdir(run.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(run.c_str(), 01777), 0);
    for (const char* kind : {"/lock", "/event", "/status"}) {
      if (c.theirFolders) break;
      ASSERT_EQ(::mkdir((run + kind).c_str(), 0755), 0);
      ASSERT_EQ(::chmod((run + kind).c_str(), 01777), 0);
    }
    // What a local user with no more rights than any leaves there: FIFOs under
    // an event's, a mutex's and the guard's names, a guard and a mutex's lock
    // file that it holds.
    nvtest::OtherUserProcess other([&] {
      if (!nvtest::DropCapabilities()) return false;
      if (c.theirFolders)
        for (const char* kind : {"/lock", "/event", "/status"})
          if (::mkdir((run + kind).c_str(), 0777) != 0) return false;
      bool ok = ::mkfifo((run + "/event/Norvane.Fifo").c_str(), 0666) == 0 &&
                ::mkfifo((run + "/lock/Norvane.Fifo").c_str(), 0666) == 0;
      if (c.guardIsAFifo) {
        ok = ok && ::mkfifo((run + "/event/%guard").c_str(), 0666) == 0;
      } else {
        int guard = ::open((run + "/event/%guard").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        ok = ok && guard >= 0 && ::flock(guard, LOCK_EX | LOCK_NB) == 0;
      }
      int lock = ::open((run + "/lock/Norvane.Held").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
      return ok && lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0;
    });
    ASSERT_TRUE(other.Ok());
    if (c.closedSince) {
      for (const char* folder : {"", "/lock", "/event", "/status"})
        ASSERT_EQ(::chmod((run + folder).c_str(), 0755), 0);
    }

    std::vector<std::string> fifos = {run + "/event/Norvane.Fifo", run + "/lock/Norvane.Fifo"};
    if (c.guardIsAFifo) fifos.push_back(run + "/event/%guard");
    plat::Result fifoEvent = -1, secondEvent = -1, fifoMutex = -1, heldMutex = -1;
    plat::Result firstState = -1, secondState = -1;
    bool fifoTaken = false, heldTaken = false;
    // Everything root does, closing included, runs under watch.
    EXPECT_FALSE(nvtest::StuckOnAFifo(fifos, [&] {
      plat::NamedEvent first, second;
      plat::NamedMutex fifoLock, heldLock;
      fifoEvent = first.Create("Global\\Norvane.Fifo", true, false);
      secondEvent = second.Create("Global\\Norvane.Second", false, true);
      firstState = first.Wait(0);
      secondState = second.Wait(0);
      fifoMutex = fifoLock.Open("Global\\Norvane.Fifo");
      fifoTaken = fifoLock.TryLock();
      heldMutex = heldLock.Open("Global\\Norvane.Held");
      heldTaken = heldLock.TryLock();
    })) << "a FIFO another user left stalled root's call";
    // Promptly, not after the guard's 5 s with 258.
    EXPECT_EQ(fifoEvent, plat::kSuccess);
    EXPECT_EQ(secondEvent, plat::kSuccess);
    EXPECT_EQ(firstState, plat::kWaitTimeout);
    EXPECT_EQ(secondState, plat::kSuccess);
    EXPECT_EQ(fifoMutex, plat::kSuccess);
    EXPECT_TRUE(fifoTaken);
    EXPECT_EQ(heldMutex, plat::kSuccess);
    EXPECT_TRUE(heldTaken) << "another user holds root's mutex";
    // The folders are root's and closed; nothing of the other user is left.
    for (const char* folder : {"", "/lock", "/event", "/status"}) {
      struct stat st {};
      ASSERT_EQ(::lstat((run + folder).c_str(), &st), 0) << folder;
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
      EXPECT_EQ(st.st_uid, 0u) << folder;
      EXPECT_EQ(st.st_mode & 07777, 0755u) << folder;
    }
    EXPECT_EQ(NotRoots(run), std::vector<std::string>());
  }
}

// Another user may move a folder of root's into the machine folder while it
// is open to all: a world-writable one, from a world-writable folder without
// the sticky bit. Root's cleanup then removes only what that user could have
// removed itself: its own entries, and root's where it could write the folder
// (in a sticky folder, only its own), never what lies in a folder it cannot
// write. An object folder or an object's name that cannot be emptied so is
// refused, not emptied. A folder of root's moved in directly could have been
// moved by anyone: it is emptied only as far as anyone could.
TEST(SecondUser, RootsCleanupRemovesOnlyWhatTheUserWhoLeftItCouldHaveRemoved) {
  PLATTEST_NEEDS_ROOT();
  const std::string home = nvtest::MakeTempDir("root-home");
  const std::string run = "/run/norvane", shared = "/run/shared";
  struct Case {
    const char* what;
    const char* folder;  // where the folder is moved to
    bool theirFolder;    // made by the other user, else by root and open to all
    const char* name;    // the moved folder's new name
    plat::Result prepared, opened;
    bool theirsInStickyGoes;
  } cases[] = {
      {"into its own folder", "/mine", true, "moved", plat::kSuccess, plat::kSuccess, true},
      {"into its own object folder", "/lock", true, "moved", plat::kAccessDenied,
       plat::kAccessDenied, true},
      {"under an object's name", "/lock", false, "Norvane.Moved", plat::kSuccess,
       plat::kAccessDenied, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nvtest::PrivateMachine machine(home);
    if (!machine.Entered()) GTEST_SKIP() << "cannot make a private /run";
    const std::string folder = run + c.folder, there = folder + "/" + c.name;
    // As an older installation left it: open to all, as long as no reboot.
    ASSERT_EQ(::mkdir(run.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(run.c_str(), 01777), 0);
    if (!c.theirFolder) {
      ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
      ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    }
    // Root's folders elsewhere: one open to all in a folder open to all
    // without the sticky bit, with a root-only folder, a sticky folder and a
    // file of root's in it.
    const std::string moved = shared + "/moved";
    for (const auto& [made, mode] :
         std::vector<std::pair<std::string, mode_t>>{{shared, 0777},
                                                     {moved, 0777},
                                                     {moved + "/rootonly", 0755},
                                                     {moved + "/sticky", 01777}}) {
      ASSERT_EQ(::mkdir(made.c_str(), 0700), 0);
      ASSERT_EQ(::chmod(made.c_str(), mode), 0);
    }
    for (const char* file : {"/rootonly/file", "/sticky/file", "/loose"})
      ASSERT_TRUE(nvtest::WriteFile(moved + file, "root's"));
    nvtest::OtherUserProcess other([&] {
      if (!nvtest::DropCapabilities()) return false;
      int theirs =
          ::open((moved + "/sticky/theirs").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (theirs < 0) return false;
      ::close(theirs);
      return (!c.theirFolder || ::mkdir(folder.c_str(), 0700) == 0) &&
             ::rename(moved.c_str(), there.c_str()) == 0 &&
             ::mkfifo((folder + "/fifo").c_str(), 0600) == 0;
    });
    ASSERT_TRUE(other.Ok());

    EXPECT_EQ(plat::Runtime::PrepareMachineFolder(), c.prepared);
    plat::NamedMutex mutex;
    EXPECT_EQ(mutex.Open("Global\\Norvane.Moved"), c.opened);
    // What the other user could not have removed stays as it was.
    EXPECT_EQ(nvtest::ReadFile(there + "/rootonly/file"), "root's");
    EXPECT_EQ(nvtest::ReadFile(there + "/sticky/file"), "root's");
    struct stat st {};
    ASSERT_EQ(::lstat((there + "/rootonly").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(::lstat(there.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0777u);
    EXPECT_EQ(::lstat((there + "/sticky/theirs").c_str(), &st) != 0, c.theirsInStickyGoes);
    // What it could have removed is gone.
    for (const std::string& gone : {there + "/loose", folder + "/fifo"})
      EXPECT_NE(::lstat(gone.c_str(), &st), 0) << gone;
    // The machine folder is closed all the same.
    ASSERT_EQ(::lstat(run.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
  }
}

// What another user left while the machine folder was open to all goes
// however deep its folders go. With more entries than a removal looks at,
// root's prepare says how many and where (the machine folder itself, or the
// entry being removed), never that root may not remove them, and each
// prepare clears as many as it looks at: the next one, with the product's own
// limit, clears the rest.
TEST(SecondUser, WhatAnotherUserLeftGoesAtAnyDepthAndPastTheLimitIsNamedWithIt) {
  PLATTEST_NEEDS_ROOT();
  const std::string home = nvtest::MakeTempDir("root-home");
  const std::string run = "/run/norvane";
  const std::string what = "; remove them";
  struct Case {
    const char* what;
    int files;      // files in the machine folder
    int lockFiles;  // in an object folder of theirs
    int lockDepth;  // folders one in the other in it, a file in the last
    long most;
    std::string said;  // empty: prepared
    long left;         // their entries left after the first prepare
  } cases[] = {
      {"as many files as looked at", 100, 0, 0, 100, "", 0},
      {"one file more", 101, 0, 0, 100, "more than 100 entries under " + run + what, 1},
      // The machine folder's "lock" and 999 files in it were looked at.
      {"an object folder with more", 0, 25000, 0, 1000,
       "more than 1000 entries under " + run + "/lock" + what + ", or make " + run + "/lock root's",
       25001 - 999},
      {"an object folder 200 folders deep", 0, 0, 200, plat::Runtime::kMostEntriesRemoved, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nvtest::PrivateMachine machine(home);
    if (!machine.Entered()) GTEST_SKIP() << "cannot make a private /run";
    ASSERT_EQ(::mkdir(run.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(run.c_str(), 01777), 0);
    nvtest::OtherUserProcess other([&] {
      const auto make = [](const std::string& path) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        return fd >= 0 && ::close(fd) == 0;
      };
      if (!nvtest::DropCapabilities()) return false;
      for (int i = 0; i < c.files; ++i)
        if (!make(run + "/" + std::to_string(i))) return false;
      if (c.lockFiles == 0 && c.lockDepth == 0) return true;
      std::string inner = run + "/lock";
      if (::mkdir(inner.c_str(), 0700) != 0) return false;
      for (int i = 0; i < c.lockFiles; ++i)
        if (!make(inner + "/" + std::to_string(i))) return false;
      for (int i = 0; i < c.lockDepth; ++i)
        if (::mkdir((inner += "/d").c_str(), 0700) != 0) return false;
      return c.lockDepth == 0 || make(inner + "/last");
    });
    ASSERT_TRUE(other.Ok());
    std::string error;
    EXPECT_EQ(plat::Runtime::PrepareMachineFolder(&error, c.most),
              c.said.empty() ? plat::kSuccess : plat::kAccessDenied);
    EXPECT_EQ(error, c.said);
    EXPECT_EQ(static_cast<long>(NotRoots(run).size()), c.left);
    EXPECT_EQ(plat::Runtime::PrepareMachineFolder(&error), plat::kSuccess) << error;
    EXPECT_EQ(NotRoots(run), std::vector<std::string>());
    struct stat st {};
    ASSERT_EQ(::lstat((run + "/lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
  }
}

namespace {

// Ends the process at the first removal of a name that begins with `prefix`,
// as a kill there would.
struct EndsAtRemoval : plat::PosixFileSystem {
  std::string prefix;
  int RemoveAt(int folder, const std::string& name, int flags) override {
    if (name.rfind(prefix, 0) == 0) ::_exit(7);
    return PosixFileSystem::RemoveAt(folder, name, flags);
  }
};

}  // namespace

// A preparation killed after it closed a folder and before it removed what
// another user left there: the next one finds the folder closed and removes
// those entries all the same.
TEST(SecondUser, APreparationKilledMidwayIsFinishedByTheNext) {
  PLATTEST_NEEDS_ROOT();
  const std::string home = nvtest::MakeTempDir("root-home");
  const std::string run = "/run/norvane";
  struct Case {
    const char* what;
    const char* endsAt;  // the first of their names whose removal ends it
    const char* closed;  // the folder it had closed
  } cases[] = {
      {"killed in the machine folder", "machine-", ""},
      {"killed in an object folder", "lock-", "/lock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nvtest::PrivateMachine machine(home);
    if (!machine.Entered()) GTEST_SKIP() << "cannot make a private /run";
    // As an older installation left them: open to all.
    for (const std::string& folder : {run, run + "/lock"}) {
      ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
      ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    }
    nvtest::OtherUserProcess other([&] {
      if (!nvtest::DropCapabilities() || ::mkdir((run + "/machine-folder").c_str(), 0700) != 0)
        return false;
      for (const std::string& file : {run + "/machine-file", run + "/machine-folder/file",
                                      run + "/lock/lock-0", run + "/lock/lock-1"})
        if (!nvtest::WriteFile(file, "theirs")) return false;
      return true;
    });
    ASSERT_TRUE(other.Ok());
    const pid_t child = ::fork();
    if (child == 0) {
      EndsAtRemoval ends;
      ends.prefix = c.endsAt;
      plat::SetFileSystem(&ends);
      plat::Runtime::PrepareMachineFolder();
      ::_exit(1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
    struct stat st {};
    ASSERT_EQ(::lstat((run + c.closed).c_str(), &st), 0);
    ASSERT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_FALSE(NotRoots(run).empty());

    EXPECT_EQ(plat::Runtime::PrepareMachineFolder(), plat::kSuccess);
    EXPECT_EQ(NotRoots(run), std::vector<std::string>());
  }
}

namespace {

// A process of the other user's that adds a file to `folder` each time it is
// asked, and answers once it has.
class Adder {
 public:
  explicit Adder(const std::string& folder) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ends[0]);
      if (::prctl(PR_SET_SECUREBITS, SECBIT_NO_SETUID_FIXUP) != 0 || ::setegid(kNobody) != 0 ||
          ::seteuid(kNobody) != 0 || !nvtest::DropCapabilities())
        ::_exit(1);
      char c = 0;
      for (int n = 0; ::read(ends[1], &c, 1) == 1; ++n) {
        const int fd = ::open((folder + "/added-" + std::to_string(n)).c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        c = fd >= 0 && ::close(fd) == 0 ? '1' : '0';
        if (::send(ends[1], &c, 1, MSG_NOSIGNAL) != 1) break;
      }
      ::_exit(0);
    }
    ::close(ends[1]);
    socket_ = ends[0];
  }
  ~Adder() {
    if (socket_ >= 0) ::close(socket_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  Adder(const Adder&) = delete;
  Adder& operator=(const Adder&) = delete;

  // Whether it added one (false once it is gone).
  bool Add() {
    char c = 'a';
    return ::send(socket_, &c, 1, MSG_NOSIGNAL) == 1 && ::read(socket_, &c, 1) == 1 && c == '1';
  }

 private:
  pid_t pid_ = -1;
  int socket_ = -1;
};

// Has the adder add to "lock" each time root tries to remove that folder, as
// many times as `times` (-1: always), as another user's program writing there
// as fast as root removes would.
struct AddsWhileRemoved : plat::PosixFileSystem {
  Adder* adder = nullptr;
  int times = -1;
  int added = 0;
  int RemoveAt(int folder, const std::string& name, int flags) override {
    if (name == "lock" && (flags & AT_REMOVEDIR) && (times < 0 || added < times) && adder->Add())
      ++added;
    return PosixFileSystem::RemoveAt(folder, name, flags);
  }
};

}  // namespace

// Another user's folder that gets new entries while root empties it: root
// looks again a few times, then stops, and the prepare names the entry, its
// owner and what to do, not the system's bare "Directory not empty". Once
// the adding stops, the next prepare removes it.
TEST(SecondUser, AnEntryItsOwnerKeepsAddingToIsNamedWithItsOwner) {
  PLATTEST_NEEDS_ROOT();
  const std::string home = nvtest::MakeTempDir("root-home");
  const std::string run = "/run/norvane", lock = run + "/lock";
  nvtest::PrivateMachine machine(home);
  if (!machine.Entered()) GTEST_SKIP() << "cannot make a private /run";
  ASSERT_EQ(::mkdir(run.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(run.c_str(), 01777), 0);
  const auto leave = [&] {
    nvtest::OtherUserProcess other([&] {
      return nvtest::DropCapabilities() && ::mkdir(lock.c_str(), 0700) == 0 &&
             nvtest::WriteFile(lock + "/theirs", "theirs");
    });
    return other.Ok();
  };
  // The first try comes before any look; after it, each addition costs a
  // look again.
  const int looks = plat::Runtime::kLooksWhileAdded;
  for (const auto& [times, removed] : {std::pair{looks + 1, true}, std::pair{looks + 2, false}}) {
    SCOPED_TRACE(times);
    ASSERT_TRUE(leave());
    Adder adder(lock);
    AddsWhileRemoved adds;
    adds.adder = &adder;
    adds.times = times;
    const int folder = ::open(run.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    plat::SetFileSystem(&adds);
    const bool gone = plat::Runtime::RemoveEntry(folder, "lock");
    const int error = errno;
    plat::SetFileSystem(nullptr);
    ASSERT_EQ(adds.added, times);
    EXPECT_EQ(gone, removed);
    if (!removed) {
      EXPECT_EQ(error, ENOTEMPTY);
      EXPECT_TRUE(plat::Runtime::RemoveEntry(folder, "lock"));
    }
    ::close(folder);
  }

  ASSERT_TRUE(leave());
  {
    Adder adder(lock);
    AddsWhileRemoved adds;
    adds.adder = &adder;
    std::string error;
    plat::SetFileSystem(&adds);
    const plat::Result prepared = plat::Runtime::PrepareMachineFolder(&error);
    plat::SetFileSystem(nullptr);
    EXPECT_EQ(prepared, plat::kAccessDenied);
    EXPECT_EQ(error,
              "the machine runtime folder's entry /run/norvane/lock, of nobody (uid 65534), gets "
              "new entries while root removes them: stop that user's programs that write there "
              "and try again, or make /run/norvane/lock root's");
  }
  EXPECT_EQ(plat::Runtime::PrepareMachineFolder(), plat::kSuccess);
  EXPECT_EQ(NotRoots(run), std::vector<std::string>());
}

namespace {

// Runs `act` once in a process of the other user's, with no more rights than
// a real local user; whether it succeeded.
bool OnceAsNobody(const std::function<bool()>& act) {
  nvtest::OtherUserProcess other([&act] { return nvtest::DropCapabilities() && act(); });
  return other.Ok();
}

// Makes "entry" in the open folder `at`: a "file", an "empty" folder or a
// "full" one (a file in it).
bool MakeEntry(int at, const std::string& kind) {
  const auto file = [at](const char* name) {
    const int fd = ::openat(at, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    return fd >= 0 && ::close(fd) == 0;
  };
  if (kind == "file") return file("entry");
  return ::mkdirat(at, "entry", 0700) == 0 && (kind == "empty" || file("entry/inner"));
}

// When the other user exchanges an entry at root's removal of it.
enum class At { kBefore, kAfter, kAround };  // around: before, and back after

// The other user exchanges its "entry" in the folder root removes from with
// the one in a folder of its own elsewhere, right at root's removal of it:
// root looked at one file, and meets another, of another kind or not. At
// removals of a file (`flags` 0), of a folder (AT_REMOVEDIR) or any (-1),
// after `skip` such, at `times` of them (-1: every one).
struct ExchangesAtRemoval : plat::PosixFileSystem {
  int aside = -1;
  int flags = -1;
  int skip = 0;
  At at = At::kBefore;
  int times = 1;
  int exchanged = 0;  // removals it exchanged at
  int RemoveAt(int folder, const std::string& name, int how) override {
    const bool now = name == "entry" && (flags < 0 || how == flags) && skip-- <= 0 &&
                     (times < 0 || exchanged < times);
    const int there = aside;
    const auto exchange = [folder, there] {
      return OnceAsNobody([folder, there] {
        return ::renameat2(folder, "entry", there, "entry", RENAME_EXCHANGE) == 0;
      });
    };
    bool ok = !now || at == At::kAfter || exchange();
    const int rc = PosixFileSystem::RemoveAt(folder, name, how);
    const int error = errno;
    if (now && at != At::kBefore) ok = exchange() && ok;
    if (now && ok) ++exchanged;
    errno = error;
    return rc;
  }
};

}  // namespace

// Another user's entry that changes kind or identity between root's look at
// it and its removal (renamed, exchanged) is looked at again, not taken for
// what root may not remove: once changed, the prepare goes on and clears it;
// changed at every look, it stops after the looks it has, and says that the
// entry keeps changing, whose it is and what to do.
TEST(SecondUser, AnEntryThatChangesAsRootRemovesItIsLookedAtAgain) {
  PLATTEST_NEEDS_ROOT();
  const std::string home = nvtest::MakeTempDir("root-home");
  const std::string run = "/run/norvane", lock = run + "/lock", aside = "/run/aside";
  const std::string keepsChanging =
      "the machine runtime folder's entry /run/norvane/lock, of nobody (uid 65534), keeps "
      "changing while root removes what is in it: stop that user's programs that write there "
      "and try again, or make /run/norvane/lock root's";
  const int looks = plat::Runtime::kLooksWhileAdded;
  struct Case {
    const char* what;
    const char* entry;  // the other user's in "lock", as MakeEntry makes it
    const char* other;  // what it is exchanged with
    int flags, skip;
    At at;
    int times;
    bool prepare;  // else through RemoveEntry alone
    bool removed;
  } cases[] = {
      // Changed once at each step of removing: the next look removes it.
      {"a file turned into a folder at its removal", "file", "full", 0, 0, At::kBefore, 1, false,
       true},
      {"a folder turned into a file at its removal", "empty", "file", AT_REMOVEDIR, 0, At::kBefore,
       1, false, true},
      {"a folder turned into another as root goes into it", "full", "full", AT_REMOVEDIR, 0,
       At::kBefore, 1, false, true},
      {"a folder turned into a file as root goes into it", "full", "file", AT_REMOVEDIR, 0,
       At::kAfter, 1, false, true},
      {"a folder emptied, then turned into a file", "full", "file", AT_REMOVEDIR, 1, At::kBefore, 1,
       false, true},
      // Changed back by the time root looks again: the failed call still
      // says what it met.
      {"a file that was a folder only at its removal", "file", "full", 0, 0, At::kAround, 1, false,
       true},
      {"a folder that was a file only at its removal", "empty", "file", AT_REMOVEDIR, 0,
       At::kAround, 1, false, true},
      {"a folder emptied, that was a file only at its removal", "full", "file", AT_REMOVEDIR, 1,
       At::kAround, 1, false, true},
      // Each look but the last finds it changed, then the last too.
      {"changed as often as it looks again", "file", "full", -1, 0, At::kBefore, looks, false,
       true},
      {"changed once more", "file", "full", -1, 0, At::kBefore, looks + 1, false, false},
      // A prepare tries the entry twice (as an entry of the machine folder,
      // then as the object folder it must be): changed in both, or always.
      {"changed in each try of a prepare", "file", "full", -1, 0, At::kBefore, 2, true, true},
      {"changed at every removal of a prepare", "file", "full", -1, 0, At::kBefore, -1, true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nvtest::PrivateMachine machine(home);
    if (!machine.Entered()) GTEST_SKIP() << "cannot make a private /run";
    ASSERT_EQ(::mkdir(run.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(run.c_str(), 01777), 0);
    ASSERT_EQ(::mkdir(aside.c_str(), 0700), 0);
    ASSERT_EQ(::chown(aside.c_str(), kNobody, kNobody), 0);
    const int folder = ::open(run.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int there = ::open(aside.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_GE(there, 0);
    ASSERT_TRUE(OnceAsNobody([&] {
      if (::mkdir(lock.c_str(), 0700) != 0) return false;
      const int in = ::open(lock.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      return in >= 0 && MakeEntry(in, c.entry) && MakeEntry(there, c.other);
    }));
    ExchangesAtRemoval exchanges;
    exchanges.aside = there;
    exchanges.flags = c.flags;
    exchanges.skip = c.skip;
    exchanges.at = c.at;
    exchanges.times = c.times;
    std::string error;
    plat::SetFileSystem(&exchanges);
    errno = 0;
    const bool removed = c.prepare ? plat::Runtime::PrepareMachineFolder(&error) == plat::kSuccess
                                   : plat::Runtime::RemoveEntry(folder, "lock");
    const int removeError = errno;
    plat::SetFileSystem(nullptr);
    if (c.times >= 0) {
      EXPECT_EQ(exchanges.exchanged, c.times);
    }
    EXPECT_EQ(removed, c.removed) << error;
    if (!c.removed && c.prepare) {
      EXPECT_EQ(error, keepsChanging);
    } else if (!c.removed) {
      EXPECT_EQ(removeError, EAGAIN);
    }
    // Once it stands still, what it left goes.
    EXPECT_EQ(plat::Runtime::PrepareMachineFolder(&error), plat::kSuccess) << error;
    EXPECT_EQ(NotRoots(run), std::vector<std::string>());
    ::close(there);
    ::close(folder);
  }
}

namespace {

// The other user takes each name root is to move a folder up under, just
// before root moves it, until it took `most`.
struct TakesNamesMovedUnder : plat::PosixFileSystem {
  long most = 0;
  long taken = 0;
  int RenameAt(int fromFolder, const std::string& from, int toFolder, const std::string& to,
               unsigned flags) override {
    if (to.rfind("%deeper", 0) == 0 && taken < most && OnceAsNobody([toFolder, &to] {
          const int fd =
              ::openat(toFolder, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
          return fd >= 0 && ::close(fd) == 0;
        }))
      ++taken;
    return PosixFileSystem::RenameAt(fromFolder, from, toFolder, to, flags);
  }
};

}  // namespace

// The names folders below those root holds open are moved up under lie in a
// folder of the other user's, which may take them first: each taken one
// costs the removal an entry of those it looks at, so one that takes every
// name stops it at its limit, never keeps it searching.
TEST(SecondUser, NamesAnotherUserTakesBeforeRootMovesAFolderUpCountAgainstTheLimit) {
  PLATTEST_NEEDS_ROOT();
  const std::string home = nvtest::MakeTempDir("root-home");
  const std::string run = "/run/norvane", lock = run + "/lock";
  nvtest::PrivateMachine machine(home);
  if (!machine.Entered()) GTEST_SKIP() << "cannot make a private /run";
  ASSERT_EQ(::mkdir(run.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(run.c_str(), 01777), 0);
  ASSERT_TRUE(OnceAsNobody([&] {
    std::string inner = lock;
    if (::mkdir(inner.c_str(), 0700) != 0) return false;
    for (int i = 0; i <= plat::Runtime::kFoldersHeldOpen; ++i)
      if (::mkdir((inner += "/d").c_str(), 0700) != 0) return false;
    return nvtest::WriteFile(inner + "/last", "theirs");
  }));
  constexpr long kMost = 40;
  TakesNamesMovedUnder takes;
  takes.most = 3 * kMost;  // past the limit, where a search that does not count would stop
  const int folder = ::open(run.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  plat::SetFileSystem(&takes);
  errno = 0;
  const bool removed = plat::Runtime::RemoveEntry(folder, "lock", kMost);
  const int error = errno;
  plat::SetFileSystem(nullptr);
  ::close(folder);
  EXPECT_FALSE(removed);
  EXPECT_EQ(error, E2BIG);
  EXPECT_GT(takes.taken, 0);
  EXPECT_LE(takes.taken, kMost);
  EXPECT_EQ(plat::Runtime::PrepareMachineFolder(), plat::kSuccess);
  EXPECT_EQ(NotRoots(run), std::vector<std::string>());
}

// A link another user left under an object folder's name, in a machine
// folder closed since, is removed, never followed: the root folder it leads to
// keeps its mode and what is in it.
TEST(SecondUser, ALinkAtAnObjectFoldersNameIsRemovedNotFollowed) {
  PLATTEST_NEEDS_ROOT();
  const std::string home = nvtest::MakeTempDir("root-home");
  const std::string run = "/run/norvane", open = "/run/open";
  nvtest::PrivateMachine machine(home);
  if (!machine.Entered()) GTEST_SKIP() << "cannot make a private /run";
  ASSERT_EQ(::mkdir(run.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(run.c_str(), 01777), 0);
  ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  nvtest::OtherUserProcess other([&] {
    return nvtest::DropCapabilities() && ::symlink(open.c_str(), (run + "/lock").c_str()) == 0 &&
           nvtest::WriteFile(open + "/theirs", "theirs");
  });
  ASSERT_TRUE(other.Ok());
  ASSERT_EQ(::chmod(run.c_str(), 0755), 0);

  EXPECT_EQ(plat::Runtime::PrepareMachineFolder(), plat::kSuccess);
  struct stat st {};
  ASSERT_EQ(::lstat((run + "/lock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, 0u);
  ASSERT_EQ(::lstat(open.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0777u);
  EXPECT_EQ(nvtest::ReadFile(open + "/theirs"), "theirs");
}

namespace {

// The machine folder as an older installation left it, open to all, with a
// folder of root's beside it that another user may move: open to all itself,
// in a folder open to all without the sticky bit.
void OpenMachineFolderAndRootsFolder(const std::string& moved, mode_t mode) {
  ASSERT_EQ(::mkdir("/run/norvane", 0755), 0);
  ASSERT_EQ(::chmod("/run/norvane", 01777), 0);
  ASSERT_EQ(::mkdir("/run/shared", 0700), 0);
  ASSERT_EQ(::chmod("/run/shared", 0777), 0);
  ASSERT_EQ(::mkdir(moved.c_str(), 0700), 0);
  ASSERT_TRUE(nvtest::WriteFile(moved + "/file", "root's"));
  ASSERT_EQ(::chmod(moved.c_str(), mode), 0);
}

}  // namespace

// A folder of root's that others may write but not search: the user who
// moved it into a folder of theirs could not have removed anything in it,
// so root's cleanup leaves it as it is.
TEST(SecondUser, RootsCleanupLeavesWhatIsInAFolderOthersMayWriteButNotSearch) {
  PLATTEST_NEEDS_ROOT();
  const std::string home = nvtest::MakeTempDir("root-home");
  nvtest::PrivateMachine machine(home);
  if (!machine.Entered()) GTEST_SKIP() << "cannot make a private /run";
  const std::string moved = "/run/shared/closed", there = "/run/norvane/mine/closed";
  OpenMachineFolderAndRootsFolder(moved, 0722);
  nvtest::OtherUserProcess other([&] {
    return nvtest::DropCapabilities() && ::mkdir("/run/norvane/mine", 0700) == 0 &&
           ::rename(moved.c_str(), there.c_str()) == 0;
  });
  ASSERT_TRUE(other.Ok());
  EXPECT_EQ(plat::Runtime::PrepareMachineFolder(), plat::kSuccess);
  EXPECT_EQ(nvtest::ReadFile(there + "/file"), "root's");
}

// An entry another user left with what it could not remove itself: root
// refuses it, and every call on a "Global\" object says which entry, whose it
// is and what to do about that entry, not only "Permission denied". Doing
// what it says clears it: an object folder of theirs made root's, or an
// object's own entry removed; its folder is named too where others may write
// it again, or that user would put the entry back.
TEST(SecondUser, AMachineFolderEntryRootMayNotRemoveIsNamedWithWhatClearsIt) {
  PLATTEST_NEEDS_ROOT();
  const std::string home = nvtest::MakeTempDir("root-home");
  const std::string moved = "/run/shared/moved", lock = "/run/norvane/lock";
  const std::string object = lock + "/Norvane.Moved";
  // Every call on the mutex's kind of object that failed, with what it said.
  const auto tries = [&object](bool direct) {
    std::vector<std::string> said;
    std::string error;
    if (direct) {
      // As a holder that opened the object's file after the folder was opened again.
      const int fd = plat::Runtime::OpenObjectFile(object, O_RDONLY, 0600, true, &error);
      if (fd < 0) said.push_back(error);
      if (fd >= 0) ::close(fd);
      return said;
    }
    if (plat::Runtime::PrepareMachineFolder(&error) != plat::kSuccess) said.push_back(error);
    if (plat::Runtime::CheckGlobalObjects(&error) != plat::kSuccess) said.push_back(error);
    plat::NamedMutex mutex;
    if (mutex.Open("Global\\Norvane.Moved", &error) != plat::kSuccess) said.push_back(error);
    plat::NamedEvent event;
    if (event.Create("Global\\Norvane.Event", true, false, nullptr, &error) != plat::kSuccess)
      said.push_back(error);
    return said;
  };
  const std::string entry = "the machine runtime folder's entry ";
  struct Case {
    const char* what;
    std::function<bool()> leave;  // puts the root folder `moved` where the case needs it
    bool direct;
    std::string said;
    std::function<bool()> follow;  // does what was said
    size_t fails;                  // calls that fail
  } cases[] = {
      {"an object folder of theirs, in root's closed machine folder",
       [&] {
         return OnceAsNobody([&] {
           return ::mkdir(lock.c_str(), 0700) == 0 &&
                  ::rename(moved.c_str(), (lock + "/moved").c_str()) == 0;
         });
       },
       false,
       entry + lock + ", of nobody (uid 65534), holds what root may not remove: make " + lock +
           " root's, or remove it",
       [&] { return ::chown(lock.c_str(), 0, 0) == 0; }, 4},
      {"an object's entry of root's, in root's object folder",
       [&] {
         return plat::Runtime::PrepareMachineFolder() == plat::kSuccess &&
                ::rename(moved.c_str(), object.c_str()) == 0;
       },
       false, entry + object + ", of root (uid 0), holds what root may not remove: remove it",
       [&] { return std::filesystem::remove_all(object) > 0; }, 1},
      {"an object's entry of theirs, in an object folder open to all again",
       [&] {
         return plat::Runtime::PrepareMachineFolder() == plat::kSuccess &&
                ::chmod(lock.c_str(), 01777) == 0 && OnceAsNobody([&] {
                  return ::mkdir(object.c_str(), 0700) == 0 &&
                         ::rename(moved.c_str(), (object + "/moved").c_str()) == 0;
                });
       },
       true,
       entry + object +
           ", of nobody (uid 65534), holds what root may not remove: remove it; make " + lock +
           " root's alone too, or that user can put it back",
       [&] { return std::filesystem::remove_all(object) > 0 && ::chmod(lock.c_str(), 0755) == 0; },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nvtest::PrivateMachine machine(home);
    if (!machine.Entered()) GTEST_SKIP() << "cannot make a private /run";
    // Root's folder open to all, with a folder of root's only in it.
    OpenMachineFolderAndRootsFolder(moved, 0777);
    ASSERT_EQ(::mkdir((moved + "/rootonly").c_str(), 0755), 0);
    ASSERT_TRUE(nvtest::WriteFile(moved + "/rootonly/file", "root's"));
    ASSERT_TRUE(c.leave());
    const std::vector<std::string> said = tries(c.direct);
    EXPECT_EQ(said, std::vector<std::string>(c.fails, c.said));
    ASSERT_TRUE(c.follow());
    EXPECT_EQ(tries(c.direct), std::vector<std::string>());
  }
}

// Whether root's event is held is seen by another user through the marks its
// handles keep beside it: a handle of root's that was killed leaves a mark no
// lock of the other user's (a read lock, flock) makes look held, and the
// other user's locks on marks keep none of root's later handles from being
// seen.
TEST(SecondUser, AnotherUserNeitherFakesNorHidesThatRootHoldsItsEvent) {
  PLATTEST_NEEDS_ROOT();
  plattest::OpenPlatRootToOthers();
  const std::string home = nvtest::MakeTempDir("root-home");
  const std::string theirs = nvtest::MakeTempDir("nobody-run");
  ::chmod(theirs.substr(0, theirs.rfind('/')).c_str(), 0755);
  ASSERT_EQ(::chown(theirs.c_str(), kNobody, kNobody), 0);
  nvtest::PrivateMachine machine(home);
  if (!machine.Entered()) GTEST_SKIP() << "cannot make a private /run";
  const std::string events = "/run/norvane/event";
  // The other user, with no more rights than a real one, takes a read lock
  // and flock on every mark of the event it can open, then looks at it.
  auto nobodyLooks = [&theirs, &events](const std::string& name, bool* took) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return false;
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipeFds[0]);
      ::setenv("XDG_RUNTIME_DIR", theirs.c_str(), 1);
      bool ok = ::prctl(PR_SET_SECUREBITS, SECBIT_NO_SETUID_FIXUP) == 0 && ::setegid(kNobody) == 0 &&
                ::seteuid(kNobody) == 0 && nvtest::DropCapabilities();
      int locked = 0;
      for (const auto& e : std::filesystem::directory_iterator(events)) {
        if (e.path().filename().string().rfind(name + "%held.", 0) != 0) continue;
        const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
        struct flock l {};
        l.l_type = F_RDLCK;
        if (fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &l) == 0 && ::flock(fd, LOCK_SH) == 0) ++locked;
      }
      plat::NamedEvent e;
      const char result[2] = {ok && e.Open("Global\\" + name) == plat::kSuccess ? '1' : '0',
                              locked > 0 ? '1' : '0'};
      (void)!::write(pipeFds[1], result, 2);
      ::_exit(0);
    }
    ::close(pipeFds[1]);
    char result[2] = {'0', '0'};
    const bool read = ::read(pipeFds[0], result, 2) == 2;
    ::close(pipeFds[0]);
    ::waitpid(child, nullptr, 0);
    if (took) *took = result[1] == '1';
    return read && result[0] == '1';
  };

  // A handle of root's that ended without closing the event.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t killed = ::fork();
  if (killed == 0) {
    plat::NamedEvent e;
    const char ok = e.Create("Global\\Norvane.Ended", true, false) == plat::kSuccess ? '1' : '0';
    (void)!::write(ready[1], &ok, 1);
    ::pause();
    ::_exit(0);
  }
  char ok = '0';
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  ::kill(killed, SIGKILL);
  ::waitpid(killed, nullptr, 0);
  ASSERT_EQ(ok, '1');
  bool took = false;
  EXPECT_FALSE(nobodyLooks("Norvane.Ended", &took)) << "another user's locks made root's event look held";
  EXPECT_TRUE(took) << "the ended handle left no mark to lock";

  // Root's live handles are seen, and the other user's locks keep them from nothing.
  plat::NamedEvent live, again;
  ASSERT_EQ(live.Create("Global\\Norvane.Live", true, false), plat::kSuccess);
  EXPECT_TRUE(nobodyLooks("Norvane.Live", &took));
  EXPECT_FALSE(took) << "another user took a lock on a mark root holds";
  ASSERT_EQ(again.Create("Global\\Norvane.Ended", true, false), plat::kSuccess);
  EXPECT_TRUE(nobodyLooks("Norvane.Ended", nullptr));
  live.Close();
  EXPECT_FALSE(nobodyLooks("Norvane.Live", nullptr));
}
