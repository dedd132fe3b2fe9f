#include "platform/Runtime.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iterator>
#include <memory>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "PlainUser.h"
#include "platform/FileSystem.h"
#include "platform/HeldMark.h"
#include "TestSupport.h"

using plat::Runtime;

namespace {

mode_t FolderMode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.substr(0, path.rfind('/')).c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

}  // namespace

TEST(Runtime, ObjectFoldersHaveTheirModesWhateverTheUmask) {
  ::umask(077);
  // A user's objects, "Global\" ones included, are its own.
  std::string path;
  ASSERT_EQ(Runtime::ObjectPath("lock", "Global\\Norvane.Shared", path), plat::kSuccess);
  EXPECT_EQ(FolderMode(path), 0700u) << path;
  ASSERT_EQ(Runtime::ObjectPath("lock", "Norvane.Private", path), plat::kSuccess);
  EXPECT_EQ(FolderMode(path), 0700u) << path;

  // Root's "Global\" objects live in the machine folder, which others may
  // look in and only root writes.
  if (::geteuid() != 0) return;
  nvtest::PrivateMachine machine(nvtest::MakeTempDir("home"));
  if (!machine.Entered()) return;
  ASSERT_EQ(Runtime::ObjectPath("lock", "Global\\Norvane.Shared", path), plat::kSuccess);
  EXPECT_EQ(path, "/run/norvane/lock/Norvane.Shared");
  EXPECT_EQ(FolderMode(path), 0755u);
  EXPECT_EQ(FolderMode("/run/norvane/x"), 0755u);
}

TEST(Runtime, WhetherAnObjectIsHeldIsAnsweredRightFromManyThreadsAtOnce) {
  // Each object's marks are asked of its own folder: a mark of another
  // object, held or not, answers nothing for it, nor does one whose holder
  // let go, nor one that a holder ended without removing.
  const std::string dir = nvtest::MakeTempDir("marks");
  ::chmod(dir.c_str(), 0755);
  const std::string held = dir + "/held", free = dir + "/free", ended = dir + "/ended";
  plat::HeldMark mark;
  ASSERT_TRUE(mark.Take(held));
  std::vector<std::unique_ptr<plat::HeldMark>> others;
  for (int i = 0; i < 32; ++i) {
    others.push_back(std::make_unique<plat::HeldMark>());
    ASSERT_TRUE(others.back()->Take(dir + "/other" + std::to_string(i)));
  }
  {
    plat::HeldMark released;
    ASSERT_TRUE(released.Take(free));
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    plat::HeldMark kept;
    ::_exit(kept.Take(ended) ? 0 : 1);  // ends without releasing it
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (t % 3 == 0 ? !plat::HeldMark::IsHeld(held)
                       : plat::HeldMark::IsHeld(t % 3 == 1 ? free : ended))
          ++wrong;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // The next holder clears what the ended one left.
  plat::HeldMark next;
  ASSERT_TRUE(next.Take(ended));
  next.Release();
  others.clear();
  mark.Release();
  EXPECT_FALSE(plat::HeldMark::IsHeld(held));
  EXPECT_EQ(::rmdir(dir.c_str()), 0) << "marks were left behind";
}

// A second holder of an object clears only the marks nobody holds: the first
// holder's live mark stays, so the object still reads held once the second
// lets go, and not once the first does too.
TEST(Runtime, ASecondHolderLeavesTheFirstHoldersMark) {
  const std::string dir = nvtest::MakeTempDir("marks");
  ::chmod(dir.c_str(), 0755);
  const std::string object = dir + "/object";
  plat::HeldMark first;
  ASSERT_TRUE(first.Take(object));
  const auto marks = [&dir] {
    return std::distance(std::filesystem::directory_iterator(dir),
                         std::filesystem::directory_iterator());
  };
  ASSERT_EQ(marks(), 1);
  // The second holder is another process, which takes the object and lets go.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    plat::HeldMark second;
    const bool took = second.Take(object);
    const bool both = marks() == 2;
    second.Release();
    ::_exit(took && both ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0) << "the second holder did not find both marks";
  EXPECT_TRUE(plat::HeldMark::IsHeld(object));
  EXPECT_EQ(marks(), 1);
  first.Release();
  EXPECT_FALSE(plat::HeldMark::IsHeld(object));
  EXPECT_EQ(::rmdir(dir.c_str()), 0) << "marks were left behind";
}

namespace {

// The descriptors the process holds (the one that reads them included).
size_t Descriptors() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator()));
}

// Counts the descriptors the process holds at each removal, keeping the most.
struct CountsDescriptors : plat::PosixFileSystem {
  size_t most = 0;
  int RemoveAt(int folder, const std::string& name, int flags) override {
    most = std::max(most, Descriptors());
    return PosixFileSystem::RemoveAt(folder, name, flags);
  }
};

}  // namespace

// A removal looks at no more entries than it is given, however many another
// user keeps adding: a folder of exactly that many entries (files, or folders
// within folders) goes; one more stays, with what was not looked at, and the
// removal says that the limit stopped it. However deep the folders go, it
// removes them all while holding only a few open, and what may not go stays.
TEST(Runtime, ARemovalStopsAtTheEntriesItIsGivenAndGoesAsDeepAsTheFolders) {
  const std::string dir = nvtest::MakeTempDir("cap");
  constexpr long kMost = 50;
  constexpr int kDeep = 200;
  struct Case {
    const char* name;
    long most;
    int files;     // files in the folder
    int nesting;   // folders one in the other below it, one file in the last
    bool keeps;    // the last folder is root's alone, with its file
    int error;     // 0: removed
    long left;     // the entries that stay below it (-1: not counted)
  } cases[] = {
      {"at the limit", kMost, kMost, 0, false, 0, 0},
      {"past the limit", kMost, kMost + 1, 0, false, E2BIG, 1},
      {"nested past the limit", 10, 0, 11, false, E2BIG, 12},
      {"deeper than the folders held open", 10 * kDeep, 0, kDeep, false, 0, 0},
      {"deep, with what may not go at the bottom", 10 * kDeep, 0, kDeep, true, EACCES, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir + "/" + c.name;
    // Open to all, so that root empties it as anyone could.
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    for (int i = 0; i < c.files; ++i)
      ASSERT_TRUE(nvtest::WriteFile(folder + "/" + std::to_string(i), "x")) << i;
    std::string inner = folder;
    for (int i = 0; i < c.nesting; ++i) {
      inner += "/d";
      ASSERT_EQ(::mkdir(inner.c_str(), 0777), 0);
      ASSERT_EQ(::chmod(inner.c_str(), c.keeps && i + 1 == c.nesting ? 0755 : 0777), 0);
    }
    if (c.nesting > 0) {
      ASSERT_TRUE(nvtest::WriteFile(inner + "/last", "kept"));
    }
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    CountsDescriptors counts;
    const size_t before = Descriptors();
    plat::SetFileSystem(&counts);
    errno = 0;
    const bool removed = Runtime::RemoveEntry(fd, c.name, c.most);
    const int error = removed ? 0 : errno;
    plat::SetFileSystem(nullptr);
    ::close(fd);
    EXPECT_EQ(removed, c.error == 0);
    EXPECT_EQ(error, c.error);
    // The folders held open, the one read to count them and a spare.
    EXPECT_LE(counts.most, before + Runtime::kFoldersHeldOpen + 2);
    struct stat st {};
    EXPECT_EQ(::lstat(folder.c_str(), &st) != 0, c.error == 0);
    if (c.error == 0) continue;
    // The entries looked at went; the rest stays, as does what may not go.
    long left = 0;
    int kept = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      ++left;
      if (entry.path().filename() == "last" && nvtest::ReadFile(entry.path()) == "kept") ++kept;
    }
    if (c.left >= 0) {
      EXPECT_EQ(left, c.left);
    }
    EXPECT_EQ(kept, c.nesting > 0 ? 1 : 0);
  }
}

// The one who left a tree may swap a folder of root's it may not move for one
// of its own, within the same folder, while root moves that folder up out of
// the folders it holds open: what root moved is put back, never left where
// that user could not have moved it.
TEST(Runtime, AFolderSwappedInWhileMovedUpGoesBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own what others may not move";
  const std::string dir = nvtest::MakeTempDir("swap");
  std::string deepest = dir + "/tree";
  for (int i = 0; i < Runtime::kFoldersHeldOpen; ++i) {
    ASSERT_EQ(::mkdir(deepest.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(deepest.c_str(), 0777), 0);
    if (i + 1 < Runtime::kFoldersHeldOpen) deepest += "/d";
  }
  // Below the folders held open: one anyone may empty, and one of root's alone.
  for (const auto& [name, mode] : {std::pair{"/moved", 0777}, std::pair{"/roots", 0755}}) {
    ASSERT_EQ(::mkdir((deepest + name).c_str(), 0700), 0);
    ASSERT_EQ(::chmod((deepest + name).c_str(), mode), 0);
    ASSERT_TRUE(nvtest::WriteFile(deepest + name + "/file", name));
  }
  struct SwapsFirst : plat::PosixFileSystem {
    std::string folder;
    bool swapped = false;
    int RenameAt(int fromFolder, const std::string& from, int toFolder, const std::string& to,
                 unsigned flags) override {
      if (!swapped && from == "moved") {
        swapped = ::rename((folder + "/moved").c_str(), (folder + "/aside").c_str()) == 0 &&
                  ::rename((folder + "/roots").c_str(), (folder + "/moved").c_str()) == 0;
      }
      return PosixFileSystem::RenameAt(fromFolder, from, toFolder, to, flags);
    }
  } swaps;
  swaps.folder = deepest;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  plat::SetFileSystem(&swaps);
  errno = 0;
  const bool removed = Runtime::RemoveEntry(fd, "tree");
  const int error = errno;
  plat::SetFileSystem(nullptr);
  ::close(fd);
  ASSERT_TRUE(swaps.swapped);
  EXPECT_FALSE(removed);
  EXPECT_EQ(error, EACCES);
  // Root's folder stays where it was swapped to, in the folder it was in.
  EXPECT_EQ(nvtest::ReadFile(deepest + "/moved/file"), "/roots");
  struct stat st {};
  EXPECT_NE(::lstat((deepest + "/aside").c_str(), &st), 0);
}
