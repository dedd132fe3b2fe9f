#pragma once
// The Windows special folders in the agent's "/"-separated form, most of them
// computed once per process, and the shell's display names of items and paths.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

// The folder of a shell folder id without a final "/" (a drive root "C:\"
// gives "C:"); the empty text when the id has no folder.
QString GetSpecialFolder(int folderId);

QString WindowsFolder();
QString ProgramFilesFolder();
QString CommonProgramsFolder();
QString CachedCommonAppDataFolder();
QString CommonAppDataFolder();
QString UserDataRoot();
QString DocumentsFolder();
QString DesktopFolder();
QString FavoritesFolder();
QString PicturesFolder();
QString MusicFolder();
QString VideosFolder();
QString RecentFolder();
QString CookiesFolder();
QString InternetCacheFolder();
QString ProfilesRootFromProfile();
QString UserProfileFolder();
QString ProfilesRoot();

// Each makes a copy of `path` the process-wide cached folder it names, as if
// the first lookup had found it; the folder functions answer it from then on.
void SetSpecialFolderOverrideDocuments(const QString& path);
void SetSpecialFolderOverrideDesktop(const QString& path);
void SetSpecialFolderOverrideFavorites(const QString& path);
void SetSpecialFolderOverrideCookies(const QString& path);
void SetSpecialFolderOverridePictures(const QString& path);
void SetSpecialFolderOverrideMusic(const QString& path);
void SetSpecialFolderOverrideVideos(const QString& path);

bool IsSystemPath(const QString& path);
QString ExpandFolderToken(const QString& text);

// A shell item id list: the names of the items from the shell root down.
class KWItemIdList {
 public:
  // The id list of an existing file-system path; false when the shell cannot resolve it.
  static bool FromPath(const QString& path, KWItemIdList& out);
  QStringList ids;
};

// Status codes of the shell calls (negative = failure).
inline constexpr int32_t kShellOk = 0;
inline constexpr int32_t kShellFail = static_cast<int32_t>(0x80004005u);
inline constexpr int32_t kShellOutOfMemory = static_cast<int32_t>(0x8007000Eu);

int32_t GetDisplayNameFromPidl(const KWItemIdList* idList, char16_t* buffer, int bufferSize);
int32_t DisplayPathOfPidl(const KWItemIdList* idList, char16_t* buffer, int bufferSize);
QString DisplayNameOfPath(const QString& path);

// For tests: replaces the folder lookup of GetSpecialFolder (an empty
// function restores the platform's). The caches are not reset.
void SetSpecialFolderLookupForTest(std::function<QString(int folderId)> lookup);
