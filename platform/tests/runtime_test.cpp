#include "platform/Runtime.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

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
