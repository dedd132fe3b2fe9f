/*
 * Finds the user's and the system's special folders, and turns item lists and paths into display
 * names. The folder getters go through GetSpecialFolder, which normalizes separators, and
 * FolderWithSlash, which adds the final "/"; most keep their first answer for the life of the
 * process. The override functions replace some of those kept answers. Display names come from a
 * KWItemIdList, the list of a path's components from the root down.
 */
#include "agent/foundation/KWSpecialFolders.h"

#include <QFileInfo>
#include <mutex>

#include "agent/foundation/KWLog.h"
#include "platform/Folders.h"

namespace {

// One mutex serves every Cached object, so no code may call a cached getter while holding it.
std::mutex g_cacheMutex;
std::function<QString(int)> g_lookupForTest;

constexpr int kPersonal = 5, kFavorites = 6, kRecent = 8, kMyMusic = 13, kMyVideo = 14,
              kDesktopDirectory = 16, kCommonPrograms = 23, kLocalAppData = 28, kInternetCache = 32,
              kCookies = 33, kCommonAppData = 35, kWindows = 36, kProgramFiles = 38,
              kMyPictures = 39, kProfile = 40;

constexpr int kNameChars = 261;

// A process-wide text filled by the first call and never recomputed.
struct Cached {
  bool filled = false;
  QString value;
  // Computes without the lock, because a computation may read another cache, as ProfilesRoot does
  // through UserProfileFolder. Two threads may therefore compute at once; the first stored value
  // wins and both return it. An override set meanwhile wins too.
  QString Get(const std::function<QString()>& compute) {
    {
      std::lock_guard<std::mutex> lock(g_cacheMutex);
      if (filled) return value;
    }
    QString v = compute();
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    if (!filled) {
      value = v;
      filled = true;
    }
    return value;
  }
  // Unlike Get, this replaces a value that is already filled, and it stops a later Get from
  // computing.
  void Set(const QString& v) {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    value = v;
    filled = true;
  }
};

// The caches the override family can replace.
Cached g_documents, g_desktop, g_favorites, g_cookies, g_pictures, g_music, g_videos;

// GetSpecialFolder returns the empty text for an unknown folder, so the result is then a bare "/".
// WithFallback relies on that to see that a folder is missing.
QString FolderWithSlash(int id) { return GetSpecialFolder(id) + QLatin1Char('/'); }

// Pictures, music and videos fall back once to a folder of the documents.
QString WithFallback(Cached& cache, int id, const char* documentsChild) {
  QString v = cache.Get([id] { return FolderWithSlash(id); });
  if (v != QLatin1String("/")) return v;
  // Must stay outside the lock below, since DocumentsFolder takes the same mutex.
  QString fallback = DocumentsFolder() + QLatin1String(documentsChild);
  std::lock_guard<std::mutex> lock(g_cacheMutex);
  // Tested again under the lock: another thread or an override may have replaced the "/" in the
  // meantime, and that value is kept.
  if (cache.value == QLatin1String("/")) cache.value = fallback;
  return cache.value;
}

// A name that is too long is cut to bufferSize - 1 characters and still counts as success; only a
// missing or zero-sized buffer fails. The text always ends with a zero on success.
int32_t CopyName(const QString& name, char16_t* buffer, int bufferSize) {
  if (!buffer || bufferSize <= 0) return kShellFail;
  int n = std::min<int>(static_cast<int>(name.size()), bufferSize - 1);
  for (int i = 0; i < n; ++i) buffer[i] = name.at(i).unicode();
  buffer[n] = 0;
  return kShellOk;
}

QString FromBuffer(const char16_t* buffer) { return QString::fromUtf16(buffer); }

// The capacity includes the terminating zero, so 261 allows 260 characters. What does not fit is
// dropped without notice.
void AppendBounded(std::u16string& target, const QString& text, int capacity) {
  for (QChar c : text) {
    if (static_cast<int>(target.size()) >= capacity - 1) break;
    target.push_back(c.unicode());
  }
}

}  // namespace

// Set the lookup before the getters are first used: a cache that is already filled does not ask it
// again.
void SetSpecialFolderLookupForTest(std::function<QString(int)> lookup) {
  g_lookupForTest = std::move(lookup);
}

QString GetSpecialFolder(int folderId) {
  QString path;
  if (g_lookupForTest) {
    path = g_lookupForTest(folderId);
  } else {
    std::string p;
    // An unknown folder gives the empty text, which callers must expect.
    if (!plat::Folders::ShellFolderPath(folderId, p)) return QString();
    path = QString::fromStdString(p);
  }
  path.replace(QLatin1Char('\\'), QLatin1Char('/'));
  // Removes one final "/", so that FolderWithSlash does not double it: "C:\Users\" becomes
  // "C:/Users".
  if (path.endsWith(QLatin1Char('/'))) path.chop(1);
  return path;
}

QString WindowsFolder() {
  static Cached c;
  return c.Get([] { return FolderWithSlash(kWindows); });
}
QString ProgramFilesFolder() {
  static Cached c;
  return c.Get([] { return FolderWithSlash(kProgramFiles); });
}
QString CommonProgramsFolder() { return FolderWithSlash(kCommonPrograms); }
QString CachedCommonAppDataFolder() {
  static Cached c;
  return c.Get([] { return FolderWithSlash(kCommonAppData); });
}
// Asks the system on each call, where CachedCommonAppDataFolder keeps its first answer.
QString CommonAppDataFolder() { return FolderWithSlash(kCommonAppData); }
QString UserDataRoot() {
  // The documents folder is the data root only on Windows NT 4 and older; the
  // system reports a current Windows version here, so it is the local
  // application-data folder.
  static Cached c;
  return c.Get([] { return FolderWithSlash(kLocalAppData); });
}
QString DocumentsFolder() {
  return g_documents.Get([] { return FolderWithSlash(kPersonal); });
}
QString DesktopFolder() {
  return g_desktop.Get([] { return FolderWithSlash(kDesktopDirectory); });
}
QString FavoritesFolder() {
  return g_favorites.Get([] { return FolderWithSlash(kFavorites); });
}
QString PicturesFolder() {
  return WithFallback(g_pictures, kMyPictures, "Images");
}
QString MusicFolder() {
  return WithFallback(g_music, kMyMusic, "Music");
}
QString VideosFolder() {
  return WithFallback(g_videos, kMyVideo, "Videos");
}
QString RecentFolder() {
  static Cached c;
  return c.Get([] { return FolderWithSlash(kRecent); });
}
QString CookiesFolder() {
  return g_cookies.Get([] { return FolderWithSlash(kCookies); });
}
QString InternetCacheFolder() {
  static Cached c;
  return c.Get([] { return FolderWithSlash(kInternetCache); });
}

QString ProfilesRootFromProfile() {
  static Cached c;
  return c.Get([] {
    // "/home/u" splits into "", "home" and "u", and the first two give "/home/". A profile
    // directly under the root, such as "/root", has only two parts and gives the empty text.
    QStringList parts = GetSpecialFolder(kProfile).split(QLatin1Char('/'));
    if (parts.size() < 3) return QString();
    return parts[0] + QLatin1Char('/') + parts[1] + QLatin1Char('/');
  });
}

QString UserProfileFolder() {
  static Cached c;
  return c.Get([] {
    // Takes the parent of the desktop folder: "/home/u/Desktop" gives "/home/u/". It asks
    // GetSpecialFolder and not DesktopFolder, so an overridden desktop does not move the profile.
    QStringList parts = GetSpecialFolder(kDesktopDirectory).split(QLatin1Char('/'));
    QString out;
    for (int i = 0; i + 1 < parts.size(); ++i) out += parts[i] + QLatin1Char('/');
    return out;
  });
}

QString ProfilesRoot() {
  static Cached c;
  return c.Get([] {
    QString p = UserProfileFolder();
    // The first cut only takes off the final "/" and the second removes the user's own folder:
    // "/home/u/" becomes "/home/u", then "/home", and the result is "/home/".
    int cut = p.lastIndexOf(QLatin1Char('/'));
    if (cut >= 0) p.truncate(cut);
    cut = p.lastIndexOf(QLatin1Char('/'));
    if (cut >= 0) p.truncate(cut);
    return p + QLatin1Char('/');
  });
}

// Both prefixes end with "/", so with "C:/Windows/" neither "C:/Windows2/a" nor the bare
// "C:/Windows" matches. The path must be written with "/".
bool IsSystemPath(const QString& path) {
  return path.startsWith(WindowsFolder(), Qt::CaseSensitive) ||
         path.startsWith(ProgramFilesFolder(), Qt::CaseSensitive);
}

// Replaces a leading folder token by its folder: "0|2|a.txt" becomes the desktop folder followed
// by "a.txt". A text without a known token gives the empty text, not the text itself.
QString ExpandFolderToken(const QString& text) {
  static const char* kTokens[] = {"0|0|", "0|2|", "0|3|", "0|4|", "0|5|", "0|6|", "0|7|", "0|8|"};
  for (int i = 0; i < 8; ++i) {
    QString token = QLatin1String(kTokens[i]);
    if (!text.startsWith(token)) continue;
    QString folder;
    // The case is the index in kTokens, not the number in the token: there is no "0|1|", so case 1
    // stands for "0|2|".
    switch (i) {
      case 1:
        folder = DesktopFolder();
        break;
      case 2:
        folder = FavoritesFolder();
        break;
      case 3:
        folder = DocumentsFolder();
        break;
      case 4:
        folder = CookiesFolder();
        break;
      case 5:
        folder = PicturesFolder();
        break;
      case 6:
        folder = MusicFolder();
        break;
      case 7:
        folder = VideosFolder();
        break;
      // Index 0, "0|0|", keeps an empty folder, so the token is simply removed.
      default:
        break;
    }
    QString out = text;
    out.replace(token, folder, Qt::CaseSensitive);
    return out;
  }
  return QString();
}

// ------------------------------------------------------------------ shell names

bool KWItemIdList::FromPath(const QString& path, KWItemIdList& out) {
  QFileInfo info(path);
  // On failure the output list is left untouched.
  if (path.isEmpty() || !info.exists()) return false;
  // A relative path is first completed from the current directory. The root "/" gives an empty
  // list, which the functions below read as the shell root.
  out.ids = info.absoluteFilePath().split(QLatin1Char('/'), Qt::SkipEmptyParts);
  return true;
}

int32_t GetDisplayNameFromPidl(const KWItemIdList* idList, char16_t* buffer, int bufferSize) {
  if (!idList) {
    KWLogError(QStringLiteral("GetDisplayNameFromPidl > SHBindToParent failed"));
    return kShellFail;
  }
  // The shell root's own name is the file-system root.
  QString name = idList->ids.isEmpty() ? QStringLiteral("/") : idList->ids.last();
  int32_t status = CopyName(name, buffer, bufferSize);
  if (status != kShellOk) KWLogError(QStringLiteral("GetDisplayNameFromPidl > StrRetToBuf failed"));
  return status;
}

int32_t DisplayPathOfPidl(const KWItemIdList* idList, char16_t* buffer, int bufferSize) {
  if (!buffer || bufferSize <= 0) return kShellFail;
  // Leaves a valid empty text in the buffer when the list is null.
  buffer[0] = 0;
  if (!idList) return kShellOutOfMemory;
  // The walk removes names as it goes, so it works on a copy and the caller's list stays whole.
  KWItemIdList clone = *idList;
  std::u16string work;
  int32_t status = kShellOk;
  for (;;) {
    char16_t name[kNameChars];
    status = GetDisplayNameFromPidl(&clone, name, kNameChars);
    if (status != kShellOk) break;
    AppendBounded(work, QLatin1Char('\\') + FromBuffer(name), kNameChars);
    // Tested after the name was taken, so the root is named once and removeLast never meets an
    // empty list.
    if (clone.ids.isEmpty()) break;  // the shell root was the last one asked
    clone.ids.removeLast();
  }
  // The work path lists the names from the item up; turn it root-down.
  std::u16string out;
  for (;;) {
    size_t slash = work.rfind(u'\\');
    if (slash == std::u16string::npos) break;
    std::u16string part = work.substr(slash + 1);
    work.resize(slash);
    // Bounded by the caller's buffer, so the final CopyName has nothing left to cut.
    AppendBounded(out, QLatin1Char('\\') + QString::fromStdU16String(part), bufferSize);
  }
  CopyName(QString::fromStdU16String(out), buffer, bufferSize);
  return status;
}

QString DisplayNameOfPath(const QString& path) {
  // Reduces the path to names joined by single backslashes: "//srv//a.txt/" becomes "srv\a.txt".
  // An existing path is then named through its item list, and any other by its last component.
  QString p = path;
  p.replace(QLatin1Char('/'), QLatin1Char('\\'));
  while (p.startsWith(QLatin1Char('\\'))) p.remove(0, 1);
  while (p.endsWith(QLatin1Char('\\'))) p.chop(1);
  while (p.contains(QLatin1String("\\\\"))) p.replace(QLatin1String("\\\\"), QLatin1String("\\"));
  KWItemIdList ids;
  // The path is looked up from the root even if it came without a leading separator. The
  // replacement works on a temporary copy because p is split at its backslashes below.
  QString fsPath = QLatin1Char('/') + QString(p).replace(QLatin1Char('\\'), QLatin1Char('/'));
  if (!p.isEmpty() && KWItemIdList::FromPath(fsPath, ids)) {
    char16_t name[kNameChars];
    if (GetDisplayNameFromPidl(&ids, name, kNameChars) == kShellOk) return FromBuffer(name);
  }
  QStringList parts = p.split(QLatin1Char('\\'));
  // An empty path or one of separators only ends here and gives the empty text, not the "/" of the
  // shell root.
  return parts.isEmpty() ? QString() : parts.last();
}

// The overrides take effect at once and last until the next one. The text is stored as given, so
// it should end with "/" like the computed folders: ExpandFolderToken puts the rest of the name
// directly after it.
void SetSpecialFolderOverrideDocuments(const QString& path) { g_documents.Set(path); }
void SetSpecialFolderOverrideDesktop(const QString& path) { g_desktop.Set(path); }
void SetSpecialFolderOverrideFavorites(const QString& path) { g_favorites.Set(path); }
void SetSpecialFolderOverrideCookies(const QString& path) { g_cookies.Set(path); }
void SetSpecialFolderOverridePictures(const QString& path) { g_pictures.Set(path); }
void SetSpecialFolderOverrideMusic(const QString& path) { g_music.Set(path); }
void SetSpecialFolderOverrideVideos(const QString& path) { g_videos.Set(path); }
