#include "platform/Runtime.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <iterator>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "PlainUser.h"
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

TEST(Runtime, WhetherAFileIsLockedIsAnsweredRightFromManyThreadsAtOnce) {
  // The lock table is read by every thread that asks; one thread's reading
  // must not move another's place in its line.
  const std::string dir = nvtest::MakeTempDir("locks");
  const std::string locked = dir + "/locked", free = dir + "/free";
  ASSERT_TRUE(nvtest::WriteFile(locked, "x"));
  ASSERT_TRUE(nvtest::WriteFile(free, "x"));
  int fd = ::open(locked.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  // More locks make longer tables to read.
  std::vector<int> others;
  for (int i = 0; i < 32; ++i) {
    const std::string path = dir + "/other" + std::to_string(i);
    ASSERT_TRUE(nvtest::WriteFile(path, "x"));
    int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_SH), 0);
    others.push_back(other);
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (t % 2 == 0 ? !Runtime::FileIsLocked(locked) : Runtime::FileIsLocked(free)) ++wrong;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  for (int other : others) ::close(other);
  ::close(fd);
}

// A removal looks at no more entries than its cap, however many another user
// keeps adding: a folder of exactly that many goes, one more stays.
TEST(Runtime, ARemovalLooksAtNoMoreEntriesThanItsCap) {
  const std::string dir = nvtest::MakeTempDir("cap");
  const int cap = Runtime::kMostEntriesRemoved;
  for (const auto& [name, count] : std::vector<std::pair<std::string, int>>{{"atCap", cap},
                                                                             {"pastCap", cap + 1}}) {
    const std::string folder = dir + "/" + name;
    // Open to all, so that root empties it as anyone could.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    for (int i = 0; i < count; ++i) {
      const int fd = ::open((folder + "/" + std::to_string(i)).c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0) << i;
      ::close(fd);
    }
  }
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(Runtime::RemoveEntry(fd, "atCap"));
  EXPECT_FALSE(Runtime::RemoveEntry(fd, "pastCap"));
  ::close(fd);
  struct stat st {};
  EXPECT_NE(::lstat((dir + "/atCap").c_str(), &st), 0);
  ASSERT_EQ(::lstat((dir + "/pastCap").c_str(), &st), 0);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir + "/pastCap"),
                          std::filesystem::directory_iterator()),
            1);
}
