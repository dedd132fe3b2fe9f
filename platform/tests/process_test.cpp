#include "platform/Process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <future>
#include <thread>

#include "NobodyRuns.h"
#include "TestSupport.h"
#include "platform/FileAttributes.h"
#include "platform/Folders.h"
#include "platform/NamedMutex.h"
#include "platform/Runtime.h"
#include "platform/Window.h"
#include "platform/tests/PlatTestUtil.h"

using namespace plat;

TEST(Process, StartsWaitsAndReportsExecFailure) {
  EXPECT_EQ(plattest::RunHelper({"exit", "7"}), 7);
  Process p;
  std::string error;
  EXPECT_NE(Process::Start({"/nonexistent/program"}, StartOptions{}, p, &error), kSuccess);
  EXPECT_NE(error.find("/nonexistent/program"), std::string::npos);
  EXPECT_FALSE(p.IsValid());
  // Arguments reach the program as given: no shell splits or expands them.
  EXPECT_EQ(plattest::RunHelper({"exit", "3; exit 9"}), 3);
}

TEST(Process, BareNameIsNeverTakenFromTheWorkingFolderOrPath) {
  // A program planted as "true" (ending with 7) in the working folder and in
  // a PATH folder; with PATH empty, as the agent sets it, or pointing there.
  const std::string dir = nvtest::MakeTempDir();
  const std::string planted = dir + "/true";
  nvtest::WriteFile(planted, "#!/bin/sh\nexit 7\n");
  ASSERT_EQ(::chmod(planted.c_str(), 0755), 0);
  const char* saved = std::getenv("PATH");
  const std::string savedPath = saved ? saved : "";
  for (const std::string& path : {std::string(), dir, std::string(":") + dir}) {
    ::setenv("PATH", path.c_str(), 1);
    StartOptions options;
    options.workDir = dir;
    Process p;
    ASSERT_EQ(Process::Start({"true"}, options, p), kSuccess) << path;
    int code = -1;
    ASSERT_EQ(p.Wait(-1, &code), kSuccess);
    EXPECT_EQ(code, 0) << "PATH=" << path;
    Process none;
    std::string error;
    EXPECT_EQ(Process::Start({"nv-no-such-program"}, options, none, &error), kFileNotFound);
    EXPECT_NE(error.find("nv-no-such-program"), std::string::npos);
  }
  ::setenv("PATH", savedPath.c_str(), 1);
}

TEST(Process, FindsByNameIgnoringCaseAndExeSuffix) {
  Process p = plattest::StartHelper({"sleep", "5000"});
  ASSERT_TRUE(p.IsValid());
  // The kernel lets the parent go on before the new program's name and
  // environment are published in /proc, so the fresh child may need a moment.
  auto findsIt = [&](const char* name) {
    for (int i = 0; i < 500; ++i) {
      std::vector<pid_t> found = Process::FindByName(name);
      if (std::find(found.begin(), found.end(), p.Pid()) != found.end()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  for (const char* name : {"plat_test_helper", "PLAT_TEST_HELPER.EXE", "Plat_Test_Helper.exe"})
    EXPECT_TRUE(findsIt(name)) << name;
  EXPECT_TRUE(Process::FindByName("no_such_program_here").empty());
  EXPECT_EQ(Process::ExecutableName(p.Pid()), "plat_test_helper");
  EXPECT_EQ(p.Wait(0), kWaitTimeout);
  EXPECT_EQ(p.End(2000), kSuccess);
}

// Only the caller's own processes are found by name, root's alone for root:
// another user's process of that name (the same PLAT_ROOT, the name's case
// and ".exe" aside) is none of the caller's. Root still opens it by its id,
// to wait for it or end it.
TEST(Process, FindByNameFindsOnlyTheCallersOwnProcesses) {
  PLATTEST_NEEDS_ROOT();
  const nvtest::NobodyRuns theirs("nv_one_name.exe");
  ASSERT_TRUE(theirs.Runs());
  const std::string dir = nvtest::MakeTempDir("own");
  std::filesystem::copy_file("/bin/sleep", dir + "/NV_One_Name");
  Process own = nvtest::StartProgram(dir + "/NV_One_Name", {"100000"});
  ASSERT_TRUE(own.IsValid());
  // The fresh child's name and environment may take a moment to show.
  std::vector<pid_t> found;
  ASSERT_TRUE(nvtest::WaitFor([&] {
    found = Process::FindByName("nv_one_name");
    return std::find(found.begin(), found.end(), own.Pid()) != found.end();
  }));
  EXPECT_EQ(found, std::vector<pid_t>{own.Pid()});
  Process opened;
  ASSERT_EQ(Process::Open(theirs.Pid(), opened), kSuccess);
  EXPECT_EQ(opened.Wait(0), kWaitTimeout);
  EXPECT_EQ(own.End(5000), kSuccess);
  EXPECT_TRUE(Process::FindByName("nv_one_name").empty());
}

TEST(Process, EndKillsAProcessThatIgnoresTheRequest) {
  std::string ready = nvtest::MakeTempDir("end") + "/ready";
  Process p = plattest::StartHelper({"ignore-term", "20000", ready});
  ASSERT_TRUE(nvtest::WaitForFile(ready));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(p.End(200), kSuccess);
  int code = 0;
  EXPECT_EQ(p.Wait(0, &code), kSuccess);
  EXPECT_EQ(code, 128 + SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(NamedMutex, HeldAcrossProcessesAndReleasedWhenTheHolderDies) {
  std::string ready = nvtest::MakeTempDir("mutex") + "/ready";
  Process holder = plattest::StartHelper({"lock", "Global\\Norvane.Test", ready, "20000"});
  ASSERT_TRUE(nvtest::WaitForFile(ready));
  NamedMutex m;
  ASSERT_EQ(m.Open("Global\\Norvane.Test"), kSuccess);
  EXPECT_FALSE(m.TryLock());
  EXPECT_EQ(m.Lock(50), kWaitTimeout);
  ASSERT_EQ(holder.Terminate(), kSuccess);
  ASSERT_EQ(holder.Wait(5000), kSuccess);
  EXPECT_EQ(m.Lock(5000), kSuccess);
  // A different name is a different mutex, in the user's folder.
  NamedMutex other;
  ASSERT_EQ(other.Open("Norvane.Test"), kSuccess);
  EXPECT_TRUE(other.TryLock());
}

TEST(NamedMutex, ReentrantForItsOwningThreadAndFreeWhenEveryTakeIsReleased) {
  const char* name = "Norvane.Reentrant";
  auto otherThreadTakes = [&] {
    return std::async(std::launch::async,
                      [&] {
                        NamedMutex m;
                        return m.Open(name) == kSuccess && m.TryLock();
                      })
        .get();
  };
  auto otherProcessTakes = [&] { return plattest::RunHelper({"trylock", name}) == 0; };
  NamedMutex a, b;
  ASSERT_EQ(a.Open(name), kSuccess);
  ASSERT_EQ(b.Open(std::string("Local\\") + name), kSuccess);
  ASSERT_EQ(a.Lock(0), kSuccess);
  ASSERT_EQ(b.Lock(0), kSuccess);
  EXPECT_TRUE(a.TryLock());
  a.Unlock();
  a.Unlock();
  EXPECT_FALSE(otherThreadTakes());
  EXPECT_FALSE(otherProcessTakes());
  b.Unlock();
  EXPECT_TRUE(otherThreadTakes());
  EXPECT_TRUE(otherProcessTakes());

  // A thread waiting without a time-out is woken by the owner's release.
  ASSERT_TRUE(a.TryLock());
  auto waiter = std::async(std::launch::async, [&] {
    NamedMutex m;
    return m.Open(name) == kSuccess && m.Lock(-1) == kSuccess;
  });
  EXPECT_FALSE(otherThreadTakes());
  a.Unlock();
  EXPECT_TRUE(waiter.get());

  // A handle closed with nested takes gives every one of them back, while
  // another handle of this process keeps the lock file open.
  ASSERT_TRUE(a.TryLock());
  ASSERT_TRUE(a.TryLock());
  ASSERT_EQ(a.Lock(0), kSuccess);
  EXPECT_FALSE(otherProcessTakes());
  a.Close();
  EXPECT_TRUE(b.IsOpen());
  EXPECT_FALSE(b.IsOwned());
  EXPECT_TRUE(otherProcessTakes());
  EXPECT_TRUE(otherThreadTakes());
}

// A child made by fork (no exec) keeps its parent's open lock files: it must
// neither share the parent's take nor take the lock beside it.
TEST(NamedMutex, AForkedChildExcludesAndIsExcludedByItsParent) {
  const char* name = "Norvane.Forked";
  NamedMutex parent;
  ASSERT_EQ(parent.Open(name), kSuccess);
  ASSERT_TRUE(parent.TryLock());
  auto inChild = [&](auto body) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = -1;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // 0: the child could not take the lock its parent holds.
  EXPECT_EQ(inChild([&] {
              NamedMutex m;
              return m.Open(name) == kSuccess && !m.TryLock() && !parent.TryLock() ? 0 : 1;
            }),
            0);
  parent.Unlock();

  // The child takes it and holds it while the parent tries.
  int toParent[2], toChild[2];
  ASSERT_EQ(::pipe(toParent), 0);
  ASSERT_EQ(::pipe(toChild), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    NamedMutex m;
    char c = m.Open(name) == kSuccess && m.TryLock() ? 1 : 0;
    if (::write(toParent[1], &c, 1) != 1 || ::read(toChild[0], &c, 1) != 1) ::_exit(2);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(toParent[0], &c, 1), 1);
  EXPECT_EQ(c, 1);
  EXPECT_FALSE(parent.TryLock());
  ASSERT_EQ(::write(toChild[1], &c, 1), 1);
  ::waitpid(pid, nullptr, 0);
  EXPECT_TRUE(parent.TryLock());
  parent.Unlock();
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) ::close(fd);
}

TEST(NamedMutex, UnsafeNamesAreRefused) {
  for (const char* name : {"", "a/b", "..", "Global\\..", "Local\\.", "x/../y"}) {
    NamedMutex m;
    std::string error;
    EXPECT_EQ(m.Open(name, &error), kInvalidName) << name;
    EXPECT_FALSE(error.empty());
  }
  // A backslash is escaped, never a separator.
  NamedMutex m;
  ASSERT_EQ(m.Open("Local\\a\\b"), kSuccess);
  std::string run;
  ASSERT_EQ(Runtime::UserFolder(run), kSuccess);
  EXPECT_EQ(::access((run + "/lock/a%5Cb").c_str(), F_OK), 0);
}

TEST(Runtime, FolderIsPrivateAndALinkIsRefused) {
  std::string run;
  ASSERT_EQ(Runtime::UserFolder(run), kSuccess);
  EXPECT_EQ(run, nvtest::PlatRoot() + "/run");
  struct stat st {};
  ASSERT_EQ(::stat(run.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A planted link in place of a sub folder is not followed.
  std::string elsewhere = nvtest::MakeTempDir("elsewhere");
  ASSERT_EQ(::symlink(elsewhere.c_str(), (run + "/win").c_str()), 0);
  std::string path, error;
  EXPECT_EQ(Runtime::UserSubFolder("win", path, &error), kAccessDenied);
  EXPECT_NE(error.find("link"), std::string::npos);
  Window w;
  EXPECT_NE(w.Create("x"), kSuccess);
  ::unlink((run + "/win").c_str());  // the window tests of this program come next
}

TEST(Window, PostsReachTheWindowOfAnotherProcess) {
  std::string dir = nvtest::MakeTempDir("win");
  Process owner = plattest::StartHelper({"window", "MailAgent", dir + "/ready", dir + "/got"});
  ASSERT_TRUE(nvtest::WaitForFile(dir + "/ready"));
  std::vector<WindowInfo> list = Window::List();
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const WindowInfo& w) { return w.pid == owner.Pid(); });
  ASSERT_NE(it, list.end());
  EXPECT_EQ(it->title, "MailAgent");
  ASSERT_EQ(Window::Post(owner.Pid(), 3025, 7, -9), kSuccess);
  ASSERT_TRUE(nvtest::WaitForFile(dir + "/got"));
  EXPECT_EQ(nvtest::ReadFile(dir + "/got"), "3025 7 -9 " + std::to_string(::getpid()));
  ASSERT_EQ(owner.Wait(5000), kSuccess);
  // Its window is gone with it.
  EXPECT_EQ(Window::Post(owner.Pid(), 3025, 0, 0), kInvalidWindowHandle);
  EXPECT_EQ(Window::Post(0, 3025, 0, 0), kInvalidWindowHandle);
}

TEST(Window, OwnWindowReceivesAndTimesOut) {
  Window w;
  ASSERT_EQ(w.Create("Self"), kSuccess);
  WindowMessage m;
  EXPECT_EQ(w.Receive(m, 10), kWaitTimeout);
  ASSERT_EQ(plattest::RunHelper({"post", std::to_string(::getpid()), "16", "0", "0"}), 0);
  ASSERT_EQ(w.Receive(m, 5000), kSuccess);
  EXPECT_EQ(m.message, kWmClose);
}

TEST(Folders, MapUnderPlatRoot) {
  const std::string root = nvtest::PlatRoot();
  const std::string home = root + "/home/" + std::to_string(::getuid());
  struct {
    ShellFolder id;
    std::string path;
  } cases[] = {
      {ShellFolder::CommonAppData, root + "/ProgramData"},
      {ShellFolder::Windows, root + "/Windows"},
      {ShellFolder::ProgramFiles, root + "/Program Files"},
      {ShellFolder::Profile, home},
      {ShellFolder::Personal, home + "/Documents"},
      {ShellFolder::DesktopDirectory, home + "/Desktop"},
      {ShellFolder::MyPictures, home + "/Pictures"},
      {ShellFolder::AppData, home + "/AppData/Roaming"},
      {ShellFolder::LocalAppData, home + "/AppData/Local"},
      {ShellFolder::Cookies, home + "/AppData/Roaming/Cookies"},
  };
  for (const auto& c : cases) {
    std::string path;
    ASSERT_TRUE(Folders::ShellFolderPath(static_cast<int>(c.id), path));
    EXPECT_EQ(path, c.path);
  }
  std::string path;
  EXPECT_FALSE(Folders::ShellFolderPath(9999, path));
}

// A change of the read-only mark rewrites the mode from its permission bits
// alone: a set-uid or set-gid file (as root may meet one of another user's)
// never keeps either bit through it, by name or by descriptor.
TEST(FileAttributes, AReadOnlyChangeCarriesNoSetIdBit) {
  const std::string dir = nvtest::MakeTempDir("setid");
  const struct {
    const char* name;
    bool byDescriptor;
    uint32_t attributes;
    mode_t expected;
  } cases[] = {
      {"by name, made read-only", false, kAttrReadOnly, 0555},
      {"by name, made writable", false, 0, 0755},
      {"by descriptor, made read-only", true, kAttrReadOnly, 0555},
      {"by descriptor, made writable", true, 0, 0755},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string f = dir + "/" + c.name;
    ASSERT_TRUE(nvtest::WriteFile(f, "x"));
    // Writable cases start without the owner's write bit, so the mode changes.
    ASSERT_EQ(::chmod(f.c_str(), (c.attributes ? 0755 : 0555) | S_ISUID | S_ISGID), 0);
    if (c.byDescriptor) {
      const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(FileAttributes::SetOnFile(fd, c.attributes), kSuccess);
      ::close(fd);
    } else {
      EXPECT_EQ(FileAttributes::Set(f, c.attributes), kSuccess);
    }
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected);
  }
}

TEST(FileAttributes, ReadOnlyHiddenAndSystemRoundTrip) {
  std::string dir = nvtest::MakeTempDir("attr");
  std::string f = dir + "/file.txt";
  ASSERT_TRUE(nvtest::WriteFile(f, "x"));
  uint32_t a = 0;
  ASSERT_EQ(FileAttributes::Get(f, a), kSuccess);
  EXPECT_EQ(a, kAttrNormal);
  ASSERT_EQ(FileAttributes::Set(f, kAttrReadOnly | kAttrHidden | kAttrSystem), kSuccess);
  ASSERT_EQ(FileAttributes::Get(f, a), kSuccess);
  EXPECT_EQ(a, kAttrReadOnly | kAttrHidden | kAttrSystem);
  struct stat st {};
  ::stat(f.c_str(), &st);
  EXPECT_EQ(st.st_mode & S_IWUSR, 0u);
  ASSERT_EQ(FileAttributes::Set(f, 0), kSuccess);
  ASSERT_EQ(FileAttributes::Get(f, a), kSuccess);
  EXPECT_EQ(a, kAttrNormal);
  ASSERT_EQ(FileAttributes::Get(dir, a), kSuccess);
  EXPECT_TRUE(a & kAttrDirectory);
  ASSERT_TRUE(nvtest::WriteFile(dir + "/.dot", "x"));
  ASSERT_EQ(FileAttributes::Get(dir + "/.dot", a), kSuccess);
  EXPECT_TRUE(a & kAttrHidden);
  EXPECT_EQ(FileAttributes::Get(dir + "/missing", a), kFileNotFound);

  ASSERT_TRUE(nvtest::WriteFile(dir + "/other", "y"));
  EXPECT_EQ(FileAttributes::RenameNoReplace(f, dir + "/other"), kFileExists);
  EXPECT_EQ(nvtest::ReadFile(dir + "/other"), "y");
}

TEST(FileLock, ExclusiveExcludesAndSharedShares) {
  std::string f = nvtest::MakeTempDir("lock") + "/data";
  FileLock a, b, c;
  ASSERT_EQ(a.Lock(f, FileLock::Mode::Shared, false, true), kSuccess);
  EXPECT_EQ(b.Lock(f, FileLock::Mode::Shared, false), kSuccess);
  EXPECT_EQ(c.Lock(f, FileLock::Mode::Exclusive, false), kAccessDenied);
  a.Unlock();
  b.Unlock();
  EXPECT_EQ(c.Lock(f, FileLock::Mode::Exclusive, false), kSuccess);
}
