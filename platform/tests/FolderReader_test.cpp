// A folder's entries with their facts and attribute bits, read from a real
// folder whose bits were stored by the attribute setter.
#include "platform/FolderReader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "TestSupport.h"
#include "platform/FileAttributes.h"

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

}  // namespace
