#include "agent/records/listfile/ListPlace.h"

#include "agent/records/StringFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "platform/FileSystem.h"
#include "platform/RootedFolder.h"
#include "platform/Utf.h"
#include "platform/WriterLock.h"

using namespace listfile;

namespace {

// The names reached through a descriptor (StringFile::ReachThrough): the
// file reached, the folder the caller's rule found it in (or -1), and the
// owner of the link that was followed, as the caller's one look found it.
struct ReachedName {
  int file = -1;
  int folder = -1;
  uid_t linkOwner = 0;
  bool mixed = false;
  std::string linkPath;
};
std::mutex g_reachedMutex;
std::map<QString, ReachedName>& Reached() {
  static std::map<QString, ReachedName> reached;
  return reached;
}
ReachedName ReachedOf(const QString& path) {
  std::lock_guard<std::mutex> lock(g_reachedMutex);
  const auto found = Reached().find(path);
  return found == Reached().end() ? ReachedName{} : found->second;
}

}  // namespace

namespace listfile {

int ReachedFd(const QString& path) { return ReachedOf(path).file; }

// What a list opens for the name `path`: a name reached through a
// descriptor (StringFile::ReachThrough) opens that very file again.
std::string NameToOpen(const QString& path) {
  const int reached = ReachedFd(path);
  return reached >= 0 ? "/proc/self/fd/" + std::to_string(reached) : QFile::encodeName(path).toStdString();
}

// The name `suffix` beside the list whose data file is named `dataPath`, in
// the folder the list's lock holds: beside the data file where it stands,
// which for a name reached through a link is the file the link leads to.
// The files beside such a name are that file's (none of them is reached on
// its own); `path` is the name as the caller's errors and logs know it.
Beside BesideList(const plat::WriterLock* lock, const QString& dataPath, const char* suffix) {
  Beside at;
  at.path = dataPath + QLatin1String(suffix);
  const int reachedData = ReachedFd(dataPath);
  at.reached = *suffix == '\0' ? reachedData : reachedData >= 0 ? -1 : ReachedFd(at.path);
  const std::string whole = QFile::encodeName(at.path).toStdString();
  if (lock && lock->Folder() >= 0) {
    at.folder = lock->Folder();
    at.name = lock->FileName() + suffix;
  } else {
    at.name = whole;
  }
  return at;
}

// What stands under a name beside the list, not followed through a link
// there (a reached name: the file it was reached to): 0, or -1 with errno.
int Look(const Beside& at, struct stat& st) {
  return at.reached >= 0 ? plat::Files().Stat(at.reached, &st)
                         : plat::Files().StatAt(at.folder, at.name, &st, AT_SYMLINK_NOFOLLOW);
}

// What stands under the path `path`, not followed through a link there: 0,
// or -1 with errno. Through the process's file operations, as Look.
int LookAtPath(const std::string& path, struct stat& st) {
  return plat::Files().StatAt(AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace listfile

namespace {

// The path of the file open as `fd`, as the system names it now.
bool PathOfFd(int fd, std::string& path) {
  path.assign(PATH_MAX, '\0');
  const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path.data(), path.size());
  if (length <= 0 || static_cast<size_t>(length) >= path.size()) return false;
  path.resize(static_cast<size_t>(length));
  return path[0] == '/';
}

// The name under which the folder open as `folder` holds the file open as
// `file`: the last part of the file's path as the system names it now, when
// that name in that folder is this very file. False where it is not (the
// file renamed elsewhere, or removed, meanwhile).
bool NameIn(int folder, int file, std::string& leaf) {
  std::string path;
  if (!PathOfFd(file, path)) return false;
  leaf = path.substr(path.rfind('/') + 1);
  struct stat held {}, there {};
  return !leaf.empty() && ::fstat(file, &held) == 0 &&
         ::fstatat(folder, leaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(held, there);
}

}  // namespace

namespace listfile {

// Finds where the list named `path` stands (ListPlace): 0, or the error. A
// name reached through a descriptor (ReachThrough) is the file it was
// reached to, in the folder the caller's rule found it in (where none was
// given, the folder its path leads to now, walked by that rule); with
// `follow` (a reader) the path is walked by that rule (plat::OpenOwnedPath),
// a link at the name followed too, each link of a chain only as it allows,
// and that one walk alone says whether the name was a link and whose, and
// what it reached (`place.file`); any other name is itself, in its own
// folder. The link is resolved once: from then on the folder is used through
// its descriptor, and the file found there under its name must be the one
// the name led to. A reached name is never looked at again: whose link it
// was is what the look that followed it found, whatever its owner has put
// under the name since (taken away, a file, a link elsewhere), so that no
// later look lets a link root was refused beside its target pass for no
// link.
int FindPlace(const QString& path, bool follow, ListPlace& place, const std::string* name) {
  place = ListPlace{};
  const std::string whole = name ? *name : QFile::encodeName(path).toStdString();
  const size_t slash = whole.rfind('/');
  const std::string folderPath = slash == std::string::npos ? "." : slash == 0 ? "/" : whole.substr(0, slash);
  const std::string leaf = slash == std::string::npos ? whole : whole.substr(slash + 1);
  if (leaf.empty()) return EISDIR;
  const ReachedName reached = ReachedOf(path);
  plat::PathWalk how = plat::PathWalk::kMissing;
  if (reached.file < 0 && !follow) {
    place.folder = plat::UniqueFd(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!place.folder.Valid()) return errno;
    place.leaf = leaf;
    return 0;
  }
  if (reached.file < 0) {
    errno = 0;
    plat::LastLink last;
    place.file = plat::OpenOwnedPath(whole, true, how, &place.folder, &place.refusal, &last);
    if (!place.file.Valid()) return how == plat::PathWalk::kRefused ? EACCES : (errno ? errno : ENOENT);
    struct stat st {};
    if (!place.folder.Valid()) return ::fstat(place.file.Get(), &st) == 0 && S_ISDIR(st.st_mode) ? EISDIR : ESTALE;
    place.throughLink = last.followed;
    place.linkOwner = last.owner;
    place.mixedOwners = last.mixed;
    place.linkPath = last.path;
    if (!last.followed) {
      place.leaf = leaf;
      return 0;
    }
    // Renamed elsewhere since it was reached: no name here leads to it now.
    return NameIn(place.folder.Get(), place.file.Get(), place.leaf) ? 0 : ESTALE;
  }
  place.throughLink = true;
  place.linkOwner = reached.linkOwner;
  place.mixedOwners = reached.mixed;
  place.linkPath = reached.linkPath;
  int file = reached.file;
  if (follow) place.file = plat::UniqueFd(::fcntl(reached.file, F_DUPFD_CLOEXEC, 0));
  if (reached.folder >= 0) {
    place.folder = plat::UniqueFd(::fcntl(reached.folder, F_DUPFD_CLOEXEC, 0));
  } else {
    std::string filePath;
    if (!PathOfFd(reached.file, filePath)) return ESTALE;
    const size_t last = filePath.rfind('/');
    place.folder = plat::OpenOwnedPath(last == 0 ? "/" : filePath.substr(0, last), true, how);
  }
  if (!place.folder.Valid()) return how == plat::PathWalk::kRefused ? EACCES : ESTALE;
  // Renamed elsewhere since it was reached: no name here leads to it now.
  return NameIn(place.folder.Get(), file, place.leaf) ? 0 : ESTALE;
}

// The path of the list's data file where it stands, as the system names it.
QString PathOf(const ListPlace& place) {
  std::string folder;
  if (!PathOfFd(place.folder.Get(), folder)) return QFile::decodeName(QByteArray::fromStdString(place.leaf));
  return QFile::decodeName(QByteArray::fromStdString((folder == "/" ? "" : folder) + "/" + place.leaf));
}

// Whether the files beside a list may be made where its data file stands.
// Where the name is another user's link (neither ours nor root's), only in
// a folder that user could reach and make a file in, as the rule that
// followed the link asks of a new file there: their link must not make us
// put files where they could not. Elsewhere this process's own rights
// decide, as for any file it makes.
bool MayMakeBeside(const ListPlace& place) {
  if (!place.throughLink) return true;
  if (place.mixedOwners) return false;
  const uid_t me = ::geteuid();
  if (place.linkOwner == me || place.linkOwner == 0) return true;
  return plat::MayReachAndWrite(place.linkOwner, place.folder.Get(), place.folder.Get());
}

// Why the files beside the list may not be made where it stands (where
// MayMakeBeside says so), naming the other user's link that decides.
QString NotBeside(const ListPlace& place) {
  if (place.linkPath.empty()) return QString::fromLatin1(kNotBesideTheirLink);
  // The link's name as every line shows a name: a byte that is no UTF-8 as
  // "\xNN", never as U+FFFD.
  const std::string& link = place.linkPath;
  return QStringLiteral("cannot be made beside the file the link %1 leads to: the link's owner may not make "
                        "files in its folder")
      .arg(plat::InvalidUtf8At(link) == std::string::npos ? QFile::decodeName(QByteArray::fromStdString(link))
                                                          : QString::fromStdString(plat::Printable(link)));
}

bool IsNotBeside(const QString& words) {
  return words == QLatin1String(kNotBesideTheirLink) ||
         (words.startsWith(QLatin1String("cannot be made beside the file the link ")) &&
          words.endsWith(QLatin1String(" leads to: the link's owner may not make files in its folder")));
}

// The folder the name `path` stands in, open (O_PATH).
plat::UniqueFd NameFolder(const QString& path) {
  const std::string whole = QFile::encodeName(path).toStdString();
  const size_t slash = whole.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : whole.substr(0, slash);
  return plat::UniqueFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace listfile

void StringFile::ReachThrough(const QString& path, int fd, int folder, uid_t linkOwner) {
  std::lock_guard<std::mutex> lock(g_reachedMutex);
  Reached()[path] = ReachedName{fd, folder, linkOwner, false, {}};
}

void StringFile::ReachThrough(const QString& path, int fd, int folder, const plat::LastLink& links) {
  std::lock_guard<std::mutex> lock(g_reachedMutex);
  Reached()[path] = ReachedName{fd, folder, links.owner, links.mixed, links.path};
}

void StringFile::Unreach(const QString& path) {
  std::lock_guard<std::mutex> lock(g_reachedMutex);
  Reached().erase(path);
}

QString StringFile::FilesAt(const QString& path) {
  if (ReachedFd(path) < 0) return path;
  ListPlace place;
  return FindPlace(path, false, place) == 0 ? PathOf(place) : QString();
}
