// Runs with a scripted folder lookup; the folder caches live for the process,
// so these cases sit in a program of their own.
#include <gtest/gtest.h>

#include "agent/foundation/KWSpecialFolders.h"

TEST(SpecialFoldersFallback, ProfilesAndFallbacksFromTheLookup) {
  SetSpecialFolderLookupForTest([](int id) -> QString {
    switch (id) {
      case 5:
        return "D:\\Docs";
      case 16:
        return "C:\\Users\\ann\\Desktop";
      case 40:
        return "C:\\Users\\ann";
      case 36:
        return "C:\\";
      default:
        return QString();  // pictures, music and videos are not found
    }
  });
  EXPECT_EQ(GetSpecialFolder(36), "C:");
  EXPECT_EQ(WindowsFolder(), "C:/");
  EXPECT_EQ(ProfilesRootFromProfile(), "C:/Users/");
  EXPECT_EQ(UserProfileFolder(), "C:/Users/ann/");
  EXPECT_EQ(ProfilesRoot(), "C:/Users/");
  EXPECT_EQ(PicturesFolder(), "D:/Docs/Images");
  EXPECT_EQ(MusicFolder(), "D:/Docs/Music");
  EXPECT_EQ(VideosFolder(), "D:/Docs/Videos");
  EXPECT_EQ(RecentFolder(), "/");  // no fallback for other folders
  // Cached: a changed lookup is not seen any more.
  SetSpecialFolderLookupForTest([](int) { return QString("E:\\Other"); });
  EXPECT_EQ(PicturesFolder(), "D:/Docs/Images");
  EXPECT_EQ(DocumentsFolder(), "D:/Docs/");
  EXPECT_EQ(CommonAppDataFolder(), "E:/Other/");  // not cached
  SetSpecialFolderLookupForTest(nullptr);
}
