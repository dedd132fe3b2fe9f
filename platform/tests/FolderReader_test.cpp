// A folder's entries with their facts and attribute bits, read from a real
// folder whose bits were stored by the attribute setter.
#include "platform/FolderReader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "TestSupport.h"
#include "platform/FileAttributes.h"
#include "platform/FileSystem.h"
#include "test/support/FullDisk.h"

namespace {

struct Seen {
  bool isFile, isDirectory, isLink;
  uint64_t size;
  uint32_t attributes;
};

std::map<std::string, Seen> Read(const std::string& folder, bool withStoredBits) {
  std::map<std::string, Seen> seen;
  int error = -1;
  EXPECT_TRUE(plat::ReadFolder(
      folder,
      [&](const plat::FolderEntry& e) {
        seen[e.name] = {e.isFile, e.isDirectory, e.isLink, e.size, e.attributes};
        return true;
      },
      error, withStoredBits));
  EXPECT_EQ(error, 0);
  return seen;
}

TEST(FolderReader, EntriesCarryTheirFactsAndStoredBitsOnlyWhenAsked) {
  const std::string dir = nvtest::MakeTempDir("folder-reader");
  ASSERT_TRUE(nvtest::WriteFile(dir + "/plain", "12345"));
  ASSERT_TRUE(nvtest::WriteFile(dir + "/sys", "1"));
  ASSERT_TRUE(nvtest::WriteFile(dir + "/.dot", ""));
  ASSERT_TRUE(nvtest::WriteFile(dir + "/ro", ""));
  ASSERT_EQ(::chmod((dir + "/ro").c_str(), 0444), 0);
  ASSERT_EQ(::mkdir((dir + "/hid").c_str(), 0755), 0);
  ASSERT_EQ(plat::FileAttributes::Set(dir + "/sys", plat::kAttrSystem), plat::kSuccess);
  ASSERT_EQ(plat::FileAttributes::Set(dir + "/hid", plat::kAttrHidden), plat::kSuccess);
  ASSERT_EQ(::symlink("sys", (dir + "/link").c_str()), 0);
  ASSERT_EQ(::symlink("hid", (dir + "/dirlink").c_str()), 0);
  ASSERT_EQ(::symlink("missing", (dir + "/dangling").c_str()), 0);

  using plat::kAttrDirectory;
  using plat::kAttrHidden;
  using plat::kAttrReadOnly;
  using plat::kAttrSystem;
  const struct {
    const char* name;
    bool isFile, isDirectory, isLink;
    uint64_t size;
    uint32_t stored, unstored;  // attributes with and without the stored bits
  } rows[] = {
      {"plain", true, false, false, 5, 0, 0},
      {"sys", true, false, false, 1, kAttrSystem, 0},
      {".dot", true, false, false, 0, kAttrHidden, kAttrHidden},
      {"ro", true, false, false, 0, kAttrReadOnly, kAttrReadOnly},
      {"hid", false, true, false, 0, kAttrDirectory | kAttrHidden, kAttrDirectory},
      // A link reports the facts and bits of what it leads to.
      {"link", true, false, true, 1, kAttrSystem, 0},
      {"dirlink", false, true, true, 0, kAttrDirectory | kAttrHidden, kAttrDirectory},
      {"dangling", false, false, true, 0, 0, 0},
  };
  for (bool withStoredBits : {true, false}) {
    const auto seen = Read(dir, withStoredBits);
    EXPECT_EQ(seen.size(), std::size(rows));
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (withStoredBits ? " with" : " without") + " stored bits");
      const auto it = seen.find(row.name);
      ASSERT_NE(it, seen.end());
      EXPECT_EQ(it->second.isFile, row.isFile);
      EXPECT_EQ(it->second.isDirectory, row.isDirectory);
      EXPECT_EQ(it->second.isLink, row.isLink);
      EXPECT_EQ(it->second.size, row.size);
      EXPECT_EQ(it->second.attributes, withStoredBits ? row.stored : row.unstored);
    }
  }
}

TEST(FolderReader, AMissingFolderGivesItsErrno) {
  int error = 0;
  EXPECT_FALSE(plat::ReadFolder(
      nvtest::MakeTempDir("folder-reader") + "/none", [](const plat::FolderEntry&) { return true; }, error));
  EXPECT_EQ(error, ENOENT);
}

// A file on another file system goes to the ".Trash-<uid>" folder at that
// file system's top, which is made when missing; one that another user
// planted there (a link, or a folder of theirs) or a link inside it is
// refused, and the file stays where it was.
TEST(Trash, TheTopTrashOfAnotherFileSystemIsUsedOnlyWhenItIsTheCallersOwn) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to mount a file system and act against a second user";
  const std::string top = nvtest::MakeTempDir("trash-top");
  // A file system of its own, open to all as a shared disk often is, seen by this process only.
  ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
  ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
  ASSERT_EQ(::mount("tmpfs", top.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777"), 0);
  // Unmounted however the test ends, so that its folder can be removed.
  struct Unmount {
    const std::string& at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{top};
  ASSERT_EQ(::mkdir((top + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((top + "/theirs").c_str(), 0777), 0);
  ASSERT_EQ(::chown((top + "/theirs").c_str(), 65534, 65534), 0);
  const std::string trash = top + "/.Trash-0";
  const int folder = ::open((top + "/sub").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  auto plantLink = [&](const std::string& at, const std::string& to) {
    ASSERT_EQ(::symlink(to.c_str(), at.c_str()), 0);
    ASSERT_EQ(::lchown(at.c_str(), 65534, 65534), 0);
  };
  const struct {
    const char* planted;
    std::function<void()> plant;
  } refusals[] = {
      {"a link in its place", [&] { plantLink(trash, top + "/theirs"); }},
      {"a folder of theirs",
       [&] {
         ASSERT_EQ(::mkdir(trash.c_str(), 0700), 0);
         ASSERT_EQ(::chown(trash.c_str(), 65534, 65534), 0);
       }},
      {"a link as its files folder",
       [&] {
         ASSERT_EQ(::mkdir(trash.c_str(), 0700), 0);
         plantLink(trash + "/files", top + "/theirs");
       }},
      {"a folder of the caller's own that its group may write",
       [&] {
         ASSERT_EQ(::mkdir(trash.c_str(), 0700), 0);
         ASSERT_EQ(::chmod(trash.c_str(), 0770), 0);
       }},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.planted);
    ASSERT_TRUE(nvtest::WriteFile(top + "/sub/doc", "doc"));
    refusal.plant();
    EXPECT_FALSE(plat::MoveToTrash(folder, "doc", top + "/sub/doc"));
    EXPECT_FALSE(plat::MoveToTrash(top + "/sub/doc"));
    EXPECT_EQ(nvtest::ReadFile(top + "/sub/doc"), "doc");
    EXPECT_EQ(::rmdir((top + "/theirs").c_str()), 0);  // still empty
    ASSERT_EQ(::mkdir((top + "/theirs").c_str(), 0777), 0);
    ASSERT_EQ(::chown((top + "/theirs").c_str(), 65534, 65534), 0);
    ::unlink((trash + "/files").c_str());
    ::unlink(trash.c_str());
    ::rmdir((trash + "/info").c_str());
    ::rmdir(trash.c_str());
  }
  // Nothing planted: the caller's own trash is made, closed to others.
  EXPECT_TRUE(plat::MoveToTrash(folder, "doc", top + "/sub/doc"));
  struct stat st {};
  ASSERT_EQ(::lstat(trash.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(nvtest::ReadFile(trash + "/files/doc"), "doc");
  EXPECT_NE(nvtest::ReadFile(trash + "/info/doc.trashinfo").find("Path=" + top + "/sub/doc\n"),
            std::string::npos);
  EXPECT_NE(::access((top + "/sub/doc").c_str(), F_OK), 0);
  // A second file of the same name takes the next free name.
  ASSERT_TRUE(nvtest::WriteFile(top + "/sub/doc", "second"));
  EXPECT_TRUE(plat::MoveToTrash(folder, "doc", top + "/sub/doc"));
  EXPECT_EQ(nvtest::ReadFile(trash + "/files/doc.2"), "second");
  EXPECT_NE(nvtest::ReadFile(trash + "/info/doc.2.trashinfo").find("[Trash Info]\n"),
            std::string::npos);
  ::close(folder);
}

// The home trash, or its "files" or "info" folder, that others may write
// (here its group) is not used: they could take the trashed file away or
// change what its information says. The file stays where it was.
TEST(Trash, AHomeTrashOthersMayWriteIsNotUsed) {
  const std::string dir = nvtest::MakeTempDir("trash-home");
  const std::string trash = plat::HomeTrashFolder();
  std::filesystem::create_directories(trash + "/files");
  std::filesystem::create_directories(trash + "/info");
  for (const char* folder : {"", "/files", "/info"}) ASSERT_EQ(::chmod((trash + folder).c_str(), 0700), 0);
  for (const char* open : {"", "/files", "/info"}) {
    SCOPED_TRACE(std::string("open: ") + (*open ? open : "the trash"));
    ASSERT_TRUE(nvtest::WriteFile(dir + "/doc", "doc"));
    ASSERT_EQ(::chmod((trash + open).c_str(), 0770), 0);
    EXPECT_FALSE(plat::MoveToTrash(dir + "/doc"));
    EXPECT_EQ(nvtest::ReadFile(dir + "/doc"), "doc");
    EXPECT_NE(::unlink((trash + "/files/doc").c_str()), 0);
    EXPECT_NE(::unlink((trash + "/info/doc.trashinfo").c_str()), 0);
    ASSERT_EQ(::chmod((trash + open).c_str(), 0700), 0);
  }
  EXPECT_TRUE(plat::MoveToTrash(dir + "/doc"));
  EXPECT_EQ(nvtest::ReadFile(trash + "/files/doc"), "doc");
}

// Information that would pass the limit on file sizes fails the move with
// EFBIG before any of it is written (never ended on the limit's signal, at
// its default as a shell leaves it, or ignored): the entry stays where it
// was and nothing is left in the trash.
TEST(Trash, InformationPastTheLimitOnFileSizesFailsTheMoveAndLeavesNothing) {
  const std::string dir = nvtest::MakeTempDir("trash-limit");
  const std::string trash = plat::HomeTrashFolder();
  std::filesystem::create_directories(trash + "/files");
  std::filesystem::create_directories(trash + "/info");
  for (const char* folder : {"", "/files", "/info"}) ASSERT_EQ(::chmod((trash + folder).c_str(), 0700), 0);
  ASSERT_TRUE(nvtest::WriteFile(dir + "/doc", "doc"));
  const auto before = nvtest::Snapshot(trash);
  for (const nvtest::SizeSignal signal : nvtest::kBothSizeSignals) {
    SCOPED_TRACE(nvtest::Describe(signal));
    const pid_t child = ::fork();
    if (child == 0) {
      // Below the information's few lines, above the entry's bytes.
      if (!nvtest::LimitFileSizes(16, signal)) ::_exit(121);
      errno = 0;
      if (plat::MoveToTrash(dir + "/doc")) ::_exit(1);
      ::_exit(errno == EFBIG ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), 0);
    EXPECT_EQ(nvtest::ReadFile(dir + "/doc"), "doc");
    EXPECT_EQ(nvtest::Differences(before, nvtest::Snapshot(trash)), "");
  }
  std::filesystem::remove_all(dir);
}

// Another deletion's file that takes the free name in "files" while the
// information is being written is never replaced: the entry moves on to the
// next free name and the information it had placed goes.
TEST(Trash, ANameTakenWhileTheInformationIsWrittenIsNeverReplaced) {
  const std::string dir = nvtest::MakeTempDir("trash-taken");
  const std::string trash = plat::HomeTrashFolder();
  ASSERT_TRUE(nvtest::WriteFile(dir + "/doc", "ours"));
  // Writes theirs into "files" just after the information got its name.
  struct Arrives : plat::PosixFileSystem {
    std::string at;
    bool done = false;
    int LinkAt(int fd, int folder, const std::string& name) override {
      return Arrive(name, PosixFileSystem::LinkAt(fd, folder, name));
    }
    // Where unnamed files are missing, the information is named by a rename.
    int RenameAt(int fromFolder, const std::string& from, int toFolder, const std::string& to,
                 unsigned flags) override {
      return Arrive(to, PosixFileSystem::RenameAt(fromFolder, from, toFolder, to, flags));
    }
    int Arrive(const std::string& name, int named) {
      if (!done && named == 0 && name == "doc.trashinfo") done = nvtest::WriteFile(at, "theirs");
      return named;
    }
  } arrives;
  arrives.at = trash + "/files/doc";
  plat::SetFileSystem(&arrives);
  const bool moved = plat::MoveToTrash(dir + "/doc");
  plat::SetFileSystem(nullptr);
  ASSERT_TRUE(arrives.done);
  EXPECT_TRUE(moved);
  EXPECT_EQ(nvtest::ReadFile(trash + "/files/doc"), "theirs");
  EXPECT_EQ(nvtest::ReadFile(trash + "/files/doc.2"), "ours");
  EXPECT_NE(::access((trash + "/info/doc.trashinfo").c_str(), F_OK), 0);
  EXPECT_NE(nvtest::ReadFile(trash + "/info/doc.2.trashinfo").find("Path=" + dir + "/doc\n"),
            std::string::npos);
  EXPECT_NE(::access((dir + "/doc").c_str(), F_OK), 0);
}

}  // namespace
