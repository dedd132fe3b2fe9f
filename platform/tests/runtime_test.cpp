#include "platform/Runtime.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

using plat::Runtime;

TEST(Runtime, GlobalObjectFoldersAreSharedWhateverTheUmask) {
  ::umask(022);
  std::string path;
  ASSERT_EQ(Runtime::ObjectPath("lock", "Global\\Norvane.Shared", path), plat::kSuccess);
  std::string folder = path.substr(0, path.rfind('/'));
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 01777u) << folder;
  // A user's own objects stay private.
  ASSERT_EQ(Runtime::ObjectPath("lock", "Norvane.Private", path), plat::kSuccess);
  folder = path.substr(0, path.rfind('/'));
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
}
