// The folders of a store are opened from its root and kept open only while
// used: a folder named again after its descriptor went must be the folder
// opened the first time, and a walk of many folders holds few descriptors.
#include <gtest/gtest.h>

#include <QString>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "TestSupport.h"
#include "agent/mail/automation/MailStore.h"
#include "agent/mail/automation/StoreFiles.h"

namespace {

int OpenDescriptors() {
  int count = 0;
  DIR* fds = ::opendir("/proc/self/fd");
  while (fds && ::readdir(fds)) ++count;
  if (fds) ::closedir(fds);
  return count;
}

TEST(FolderTable, AFolderPutInThePlaceOfOneOpenedBeforeIsRefused) {
  const std::string root = nvtest::MakeTempDir("table");
  ASSERT_EQ(::mkdir((root + "/a").c_str(), 0755), 0);
  ax::store::FolderTable table(QString::fromStdString(root));
  const QString a = QString::fromStdString(root + "/a");
  {
    const ax::store::Dir first = table.Open(a);
    ASSERT_TRUE(first.IsOpen());
  }
  // Others opened since let the first one's descriptor go.
  for (int i = 0; i < 64; ++i) {
    const std::string other = root + "/o" + std::to_string(i);
    ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
    ASSERT_TRUE(table.Open(QString::fromStdString(other)).IsOpen());
  }
  ASSERT_EQ(::rename((root + "/a").c_str(), (root + "/moved").c_str()), 0);
  ASSERT_EQ(::mkdir((root + "/a").c_str(), 0755), 0);
  ax::ClearStoreError();
  const ax::store::Dir again = table.Open(a);
  EXPECT_FALSE(again.IsOpen());
  EXPECT_NE(ax::store::LastStoreRefusal().toStdString().find("/a was replaced"), std::string::npos)
      << ax::store::LastStoreRefusal().toStdString();
  // Nothing is read from a folder that is not open: its listing fails in words.
  QList<ax::store::FolderEntry> entries;
  EXPECT_FALSE(ax::store::FolderEntries(again, &entries));
}

TEST(FolderTable, AWalkOfManyFoldersHoldsFewDescriptors) {
  const std::string root = nvtest::MakeTempDir("many");
  ax::store::FolderTable table(QString::fromStdString(root));
  const int before = OpenDescriptors();
  int most = 0;
  for (int i = 0; i < 300; ++i) {
    const std::string folder = root + "/f" + std::to_string(i);
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((folder + "/sub").c_str(), 0755), 0);
    ASSERT_TRUE(table.Open(QString::fromStdString(folder + "/sub")).IsOpen());
    most = std::max(most, OpenDescriptors() - before);
  }
  // The root, the last few folders kept, and the walk's own: not one a folder.
  EXPECT_LT(most, 40);
}

}  // namespace
