// Whole-folder copies and moves on real trees, and the drive lists.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "agent/foundation/C_KWRegistry.h"
#include "agent/foundation/KWFileHelpers.h"
#include "agent/foundation/KWFolderCopy.h"
#include "test/support/TestSupport.h"

namespace {

QString Root() { return QString::fromStdString(nvtest::MakeTempDir("copy")); }

// Creates the parent folders first, because opening a QFile makes no directories. An existing file
// is truncated. A failed ASSERT_TRUE leaves only this helper, so the calling test runs on without
// the file.
void Write(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// A file that cannot be opened reads as "<missing>", which keeps it apart from an empty one in a
// comparison.
QByteArray Read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every entry below the folder with its content ("/" for folders; links are not followed).
QStringList Tree(const QString& folder, const QString& prefix = QString()) {
  QStringList out;
  // Hidden brings in names such as .hidden, and System brings in links whose target is gone.
  // Sorting by name makes the lists of two folders comparable.
  const QFileInfoList entries = QDir(folder).entryInfoList(
      QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QFileInfo& e : entries) {
    const QString name = prefix + e.fileName();
    // The link test has to come first: isDir() follows links, so a link to a parent folder would
    // otherwise be walked without end. Only the word "(link)" is listed, so a link's target needs
    // a check of its own.
    if (e.isSymLink())
      out << name + " (link)";
    else if (e.isDir())
      out << name + "/" << Tree(e.absoluteFilePath(), name + "/");
    else
      out << name + "=" + QString::fromUtf8(Read(e.absoluteFilePath()));
  }
  return out;
}

void MakeSource(const QString& src) {
  Write(src + "/a.txt", "A");
  Write(src + "/.hidden", "H");
  Write(src + "/sub/b.txt", "B");
  Write(src + "/sub/deep/c.txt", "C");
  // These attributes do not show in Tree(), so the test that copies them asks for them on the
  // target by name.
  SetFileAttributesHidden(src + "/sub/b.txt", true, true, false);
}

TEST(CopyFolderTree, RefusesItselfAndWhatLiesInsideByText) {
  const QString root = Root();
  MakeSource(root + "/data");
  // The listing starts at the root, above the source, so a refused call that had already created
  // data/B or database would show up as well.
  const QStringList before = Tree(root);
  // A folder copied onto itself answers true even with overwriting off, and nothing changes.
  EXPECT_TRUE(CopyFolderTree(root + "/data/", root + "/data/", false, false));
  EXPECT_FALSE(CopyFolderTree(root + "/data/", root + "/data/B/", false, false));
  // A plain text-prefix test: a sibling whose name continues the source's is refused too.
  EXPECT_FALSE(CopyFolderTree(root + "/data", root + "/database/", false, false));
  EXPECT_EQ(Tree(root), before);
}

TEST(CopyFolderTree, CopiesHiddenEntriesAndKeepsAttributes) {
  const QString root = Root();
  MakeSource(root + "/src");
  EXPECT_TRUE(CopyFolderTree(root + "/src/", root + "/dst/", false, false));
  EXPECT_EQ(Tree(root + "/dst"), Tree(root + "/src"));
  EXPECT_TRUE(HasHiddenAttribute(root + "/dst/sub/b.txt"));
  EXPECT_TRUE(HasSystemAttribute(root + "/dst/sub/b.txt"));
}

TEST(CopyFolderTree, AnExistingTargetFileFailsUnlessOverwritten) {
  const QString root = Root();
  MakeSource(root + "/src");
  Write(root + "/dst/sub/b.txt", "old");
  // One refused file makes the whole call answer false, but it does not undo the others: c.txt is
  // in the target afterwards.
  EXPECT_FALSE(CopyFolderTree(root + "/src/", root + "/dst/", false, false));
  EXPECT_EQ(Read(root + "/dst/sub/b.txt"), "old");
  EXPECT_EQ(Read(root + "/dst/sub/deep/c.txt"), "C");
  // With overwriting on, the same call also gets past the files that the first attempt left there.
  EXPECT_TRUE(CopyFolderTree(root + "/src/", root + "/dst/", false, true));
  EXPECT_EQ(Tree(root + "/dst"), Tree(root + "/src"));
}

TEST(CopyFolderTree, AnOverwriteThatCannotCopyKeepsTheOldFile) {
  const QString root = Root();
  QDir().mkpath(root + "/src");
  // The link's target does not exist, so the entry is listed in the source but has no bytes to
  // read.
  ASSERT_EQ(::symlink("/nonexistent/target", (root + "/src/gone.txt").toLocal8Bit().constData()), 0);
  Write(root + "/dst/gone.txt", "old");
  EXPECT_FALSE(CopyFolderTree(root + "/src/", root + "/dst/", false, true));
  EXPECT_EQ(Read(root + "/dst/gone.txt"), "old");
  // Hidden files are listed too, so a partial or temporary file left beside the old one would fail
  // this.
  EXPECT_EQ(QDir(root + "/dst").entryList(QDir::Files | QDir::Hidden), QStringList{"gone.txt"});
}

TEST(CopyFolderTree, MovingEmptiesTheSourceAndAFailedMoveLosesNothing) {
  const QString root = Root();
  MakeSource(root + "/src");
  // Taken before the move, since afterwards the source has nothing left to compare with.
  const QStringList source = Tree(root + "/src");
  EXPECT_TRUE(CopyFolderTree(root + "/src/", root + "/dst/", true, false));
  EXPECT_EQ(Tree(root + "/dst"), source);
  // Only the content moves; the source folder itself stays. Tree() is also empty for a folder that
  // does not exist, so this line is what tells the two apart.
  EXPECT_TRUE(QDir(root + "/src").exists());
  EXPECT_TRUE(Tree(root + "/src").isEmpty());

  // A file whose copy is refused stays in the source.
  MakeSource(root + "/src2");
  Write(root + "/dst2/sub/b.txt", "taken");
  EXPECT_FALSE(CopyFolderTree(root + "/src2/", root + "/dst2/", true, false));
  EXPECT_EQ(Read(root + "/src2/sub/b.txt"), "B");
  EXPECT_EQ(Read(root + "/dst2/sub/b.txt"), "taken");
  EXPECT_EQ(Read(root + "/dst2/a.txt"), "A");
  // A failed move is a partial one: a.txt has already gone over while b.txt stayed, so after false
  // the files are spread over both places.
  EXPECT_FALSE(QFile::exists(root + "/src2/a.txt"));
}

TEST(CopyFolderTree, AFolderLinkIsRecreatedNotFollowed) {
  const QString root = Root();
  MakeSource(root + "/src");
  // A link back up the tree: following it would copy without end.
  ASSERT_EQ(::symlink("..", (root + "/src/sub/up").toLocal8Bit().constData()), 0);
  EXPECT_TRUE(CopyFolderTree(root + "/src/", root + "/dst/", false, false));
  const QFileInfo link(root + "/dst/sub/up");
  EXPECT_TRUE(link.isSymLink());
  // The link keeps its relative text "..": seen from dst/sub it leads to dst. Had the resolved
  // path been copied, it would lead back to src.
  EXPECT_EQ(QFile::symLinkTarget(root + "/dst/sub/up"), QFileInfo(root + "/dst").absoluteFilePath());
  EXPECT_EQ(Tree(root + "/dst"), Tree(root + "/src"));
}

// Root copying another user's set-user-id program must not make a root one
// of it: the copy keeps the permission bits only, overwritten or new.
TEST(CopyFolderTree, AnotherUsersSetIdFileIsCopiedWithThePermissionBitsOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to copy a second user's file";
  const QString root = Root();
  Write(root + "/src/tool", "#!/bin/sh\n");
  const QByteArray tool = QFile::encodeName(root + "/src/tool");
  ASSERT_EQ(::chown(tool.constData(), 65534, 65534), 0);  // nobody's
  // Set after chown, because Linux clears the set-id bits of an executable when its owner changes.
  // 06755 is 04000 and 02000 on top of 0755.
  ASSERT_EQ(::chmod(tool.constData(), 06755), 0);
  Write(root + "/over/tool", "old");
  // "/new/" has no tool yet and "/over/" holds an old one, so both ways of creating the copy are
  // covered.
  for (const char* target : {"/new/", "/over/"}) {
    EXPECT_TRUE(CopyFolderTree(root + "/src/", root + target, false, true)) << target;
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(root + target + "tool").constData(), &st), 0) << target;
    // The mask 07777 keeps the set-id bits in the comparison; with 0777 a copy of mode 06755 would
    // pass unnoticed.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << target;
    EXPECT_EQ(st.st_uid, 0u) << target;
    EXPECT_EQ(Read(root + target + "tool"), "#!/bin/sh\n") << target;
  }
}

TEST(GetDrives, MountPointsOfTheWantedKinds) {
  const QByteArray mounts =
      "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "23 22 0:5 / /proc rw - proc proc rw\n"
      "24 22 0:40 / /mnt/share rw - nfs4 srv:/x rw\n"
      "25 22 11:0 / /media/cd ro - iso9660 /dev/sr0 ro\n"
      "26 22 0:41 / /mnt/drova rw - DrovaFS drova rw\n"
      "27 22 8:2 / /mnt/with\\040space rw - ext4 /dev/sda2 rw\n"
      "28 22 0:42 / /run/user/0 rw - tmpfs tmpfs rw\n";
  // The ext4 mounts answer to "3". The \040 of the mount table becomes a blank, and each path ends
  // in exactly one slash, so "/" stays as it is.
  EXPECT_EQ(DrivesFromMountInfo(mounts, {"3"}), (QStringList{"/", "/mnt/with space/"}));
  // The order of the kinds does not matter: "4" comes first, yet "/" still leads the list.
  EXPECT_EQ(DrivesFromMountInfo(mounts, {"4", "3"}), (QStringList{"/", "/mnt/share/", "/mnt/with space/"}));
  EXPECT_EQ(DrivesFromMountInfo(mounts, {"5"}), (QStringList{"/media/cd/"}));

  // The list is kept: a call without refresh answers the earlier selection.
  const QStringList first = GetDrives("5", true);
  EXPECT_TRUE(first.contains("/"));
  EXPECT_EQ(GetDrives("4,5,6", false), first);
}

TEST(NetworkDriveList, SubKeysOfTheUsersNetworkKey) {
  EXPECT_TRUE(NetworkDriveList().isEmpty());
  C_KWRegistry registry;
  ASSERT_TRUE(registry.CreateKey("HKEY_CURRENT_USER", "Network\\Z", false));
  registry.Close();
  C_KWRegistry other;
  ASSERT_TRUE(other.CreateKey("HKEY_CURRENT_USER", "Network\\S", false));
  other.Close();
  // Z was created before S, but the answer is in name order.
  EXPECT_EQ(NetworkDriveList(), (QStringList{"S", "Z"}));
}

}  // namespace
