// Test entry: every test case runs in a fresh PLAT_ROOT folder, so tests never
// touch the machine's registry, folders or runtime sockets, can run in
// parallel, and a test program run by itself gives each case a clean machine.
//
// Everything a run makes lies in one folder of its own beneath $TMPDIR (else
// /tmp): the case roots, the temporary folder its code and children use
// (TMPDIR), and the runtime folder Qt asks for (XDG_RUNTIME_DIR, when the
// session has none). The folder goes when the program ends, so a run leaves
// nothing behind; a run that was killed or crashed cannot remove its own, so
// each run first removes the folders of runs that are gone.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

bool HasArgument(int argc, char** argv, const char* prefix) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0) return true;
  return false;
}

class FreshRootPerCase : public ::testing::EmptyTestEventListener {
 public:
  FreshRootPerCase(std::string folder, std::string prefix, bool keep)
      : folder_(std::move(folder)), prefix_(std::move(prefix)), keep_(keep) {}

  void OnTestStart(const ::testing::TestInfo&) override { NewRoot(); }

  // The folder goes only when every case has run: what runs at a case's end
  // (a centre saving its settings, a helper process leaving) still finds its own.
  void OnTestProgramEnd(const ::testing::UnitTest&) override {
    if (keep_) return;
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  void NewRoot() {
    const std::string root = folder_ + "/" + prefix_ + std::to_string(next_++);
    ::mkdir(root.c_str(), 0700);
    ::setenv("PLAT_ROOT", root.c_str(), 1);
  }

 private:
  std::string folder_;
  std::string prefix_;
  bool keep_;
  int next_ = 0;
};

// A run holds an exclusive lock on "owner.lock" in its folder for as long as
// it lives; the lock is taken before the file gets that name, so a folder
// whose named lock can be taken belongs to a run that is gone.
constexpr const char* kOwnerLock = "owner.lock";

bool HoldOwnerLock(const std::string& folder) {
  const std::string taking = folder + "/owner.taking";
  const int fd = ::open(taking.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(taking.c_str(), (folder + "/" + kOwnerLock).c_str()) != 0) {
    ::close(fd);
    return false;
  }
  return true;  // the descriptor stays open until the process ends
}

// Removes the folders of this user's runs that ended without removing them.
// Folders of other users, links, and folders without a named lock (a run just
// starting, or one of another kind) are left as they are.
void RemoveFoldersOfGoneRuns(const std::string& base) {
  DIR* dir = ::opendir(base.c_str());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strncmp(entry->d_name, "nvtest-", 7) != 0) continue;
    const std::string folder = base + "/" + entry->d_name;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    const int fd = ::open((folder + "/" + kOwnerLock).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    const bool gone = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (gone) {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    }
    ::close(fd);
  }
  ::closedir(dir);
}

}  // namespace

int main(int argc, char** argv) {
  // Listing the cases (at every build) makes nothing. A death test's child
  // gets fresh roots of its own inside its parent's folder, which the parent
  // removes: the child itself may end in any way.
  const bool listing = HasArgument(argc, argv, "--gtest_list_tests");
  const bool deathChild = HasArgument(argc, argv, "--gtest_internal_run_death_test");
  ::testing::InitGoogleTest(&argc, argv);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (listing) return RUN_ALL_TESTS();

  const char* parentFolder = std::getenv("NVTEST_RUN_FOLDER");
  std::string folder;
  std::string prefix;
  if (deathChild && parentFolder && *parentFolder) {
    folder = parentFolder;
    prefix = "death-" + std::to_string(::getpid()) + "-";
  } else {
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp && *tmp ? tmp : "/tmp";
    RemoveFoldersOfGoneRuns(base);
    std::string tmpl = base + "/nvtest-XXXXXX";
    if (!::mkdtemp(tmpl.data()) || !HoldOwnerLock(tmpl)) {
      std::fprintf(stderr, "Cannot make the test folder %s: %s\n", tmpl.c_str(), std::strerror(errno));
      return 1;
    }
    folder = tmpl;
    ::setenv("NVTEST_RUN_FOLDER", folder.c_str(), 1);
    // Another user's process (the access tests) may reach a root its test
    // opened, and use the temporary folder as it would /tmp.
    ::chmod(folder.c_str(), 0711);
    const std::string temp = folder + "/tmp";
    ::mkdir(temp.c_str(), 0700);
    ::chmod(temp.c_str(), 01777);
    ::setenv("TMPDIR", temp.c_str(), 1);
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (!xdg || !*xdg) {
      const std::string runtime = folder + "/xdg-runtime";
      ::mkdir(runtime.c_str(), 0700);
      ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
  }

  const bool keep = deathChild || std::getenv("NV_KEEP_PLAT_ROOT") != nullptr;
  auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
  auto* perCase = new FreshRootPerCase(folder, prefix, keep);
  perCase->NewRoot();  // for whatever runs before the first case
  listeners.Append(perCase);
  return RUN_ALL_TESTS();
}
