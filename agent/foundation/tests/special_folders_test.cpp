/*
 * Checks the folder lookups against a scratch root: first the default places, then the shell's
 * display names, then overrides. The getters' results are cached for the whole process and nothing
 * here restores them, so the override cases must stay last. Run earlier in the same process, they
 * would make the default paths fail.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "TestSupport.h"
#include "agent/foundation/KWSpecialFolders.h"

namespace {
// The home folder is named by the numeric user id, so the expected paths follow whoever runs the
// tests.
QString Home() {
  return QString::fromStdString(nvtest::PlatRoot()) + "/home/" + QString::number(::getuid());
}
}  // namespace

TEST(SpecialFolders, ResolveUnderPlatRoot) {
  const QString root = QString::fromStdString(nvtest::PlatRoot());
  EXPECT_EQ(WindowsFolder(), root + "/Windows/");
  EXPECT_EQ(ProgramFilesFolder(), root + "/Program Files/");
  EXPECT_EQ(CommonAppDataFolder(), root + "/ProgramData/");
  EXPECT_EQ(CachedCommonAppDataFolder(), root + "/ProgramData/");
  EXPECT_EQ(UserDataRoot(), Home() + "/AppData/Local/");
  EXPECT_EQ(DocumentsFolder(), Home() + "/Documents/");
  EXPECT_EQ(DesktopFolder(), Home() + "/Desktop/");
  EXPECT_EQ(PicturesFolder(), Home() + "/Pictures/");
  EXPECT_EQ(MusicFolder(), Home() + "/Music/");
  EXPECT_EQ(VideosFolder(), Home() + "/Videos/");
  EXPECT_EQ(CookiesFolder(), Home() + "/AppData/Roaming/Cookies/");
  EXPECT_EQ(UserProfileFolder(), Home() + "/");
  EXPECT_EQ(ProfilesRoot(), root + "/home/");
  EXPECT_EQ(GetSpecialFolder(12345), "");

  EXPECT_TRUE(IsSystemPath(WindowsFolder() + "system32"));
  // The prefix match is case-sensitive: lowering "Windows" is enough to fail it.
  EXPECT_FALSE(IsSystemPath(WindowsFolder().toLower() + "system32"));
  // The second field picks the folder and the third is appended: 4 gives the documents folder, 0
  // adds no folder. A first field such as "x0" makes the whole result empty.
  EXPECT_EQ(ExpandFolderToken("0|4|notes.txt"), DocumentsFolder() + "notes.txt");
  EXPECT_EQ(ExpandFolderToken("0|0|plain"), "plain");
  EXPECT_EQ(ExpandFolderToken("x0|4|notes.txt"), "");
}

TEST(SpecialFolders, ShellDisplayNames) {
  QString dir = QString::fromStdString(nvtest::MakeTempDir("shell"));
  EXPECT_EQ(DisplayNameOfPath(dir + "/"), dir.section('/', -1));
  // Doubled separators and a trailing one do not yield an empty last name.
  EXPECT_EQ(DisplayNameOfPath("C:\\\\Nowhere\\\\file.txt\\"), "file.txt");
  EXPECT_EQ(DisplayNameOfPath(""), "");

  KWItemIdList ids;
  ASSERT_TRUE(KWItemIdList::FromPath(dir, ids));
  char16_t buffer[261];
  ASSERT_EQ(DisplayPathOfPidl(&ids, buffer, 261), kShellOk);
  EXPECT_EQ(QString::fromUtf16(buffer), "\\/\\" + ids.ids.join('\\'));
  ASSERT_EQ(DisplayPathOfPidl(&ids, buffer, 6), kShellOk);  // bounded by the caller's size
  // Six units hold the three of the "\/\" prefix, two of the first id and the terminator.
  EXPECT_EQ(QString::fromUtf16(buffer), "\\/\\" + ids.ids[0].left(2));
  EXPECT_LT(GetDisplayNameFromPidl(nullptr, buffer, 261), 0);
}

TEST(SpecialFolders, OverridesReplaceTheCachedFolders) {
  const struct {
    void (*set)(const QString&);
    QString (*get)();
    const char* path;
  } kCases[] = {
      {SetSpecialFolderOverrideDocuments, DocumentsFolder, "D:/Docs/"},
      {SetSpecialFolderOverrideDesktop, DesktopFolder, "D:/Desk/"},
      {SetSpecialFolderOverrideFavorites, FavoritesFolder, "D:/Fav/"},
      {SetSpecialFolderOverrideCookies, CookiesFolder, "D:/Cookies/"},
      {SetSpecialFolderOverridePictures, PicturesFolder, "D:/Pics/"},
      {SetSpecialFolderOverrideMusic, MusicFolder, "D:/Music/"},
      {SetSpecialFolderOverrideVideos, VideosFolder, "D:/Videos/"},
  };
  for (const auto& c : kCases) {
    (void)c.get();  // filled first: the override replaces a filled cache too
    QString path = QString::fromUtf8(c.path);
    c.set(path);
    path = "changed";  // the cache holds its own copy
    EXPECT_EQ(c.get(), QString::fromUtf8(c.path));
  }
  // Tokens resolve through the same caches, so they see the overrides set above.
  EXPECT_EQ(ExpandFolderToken("0|4|a.txt"), "D:/Docs/a.txt");
  EXPECT_EQ(ExpandFolderToken("0|6|b"), "D:/Pics/b");
}
