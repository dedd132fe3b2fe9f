#include "agent/foundation/KWFileHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>
#include <thread>

#include "agent/foundation/KWLog.h"
#include "platform/FileAttributes.h"
#include "platform/FileSystem.h"
#include "platform/LogLine.h"
#include "platform/Folders.h"
#include "platform/RootedFolder.h"
#include "platform/WholeFile.h"

namespace {

const char* kTimeFormat = "yyyy-MM-dd hh:mm:ss";

std::string Native(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The attribute bits of an entry that exists as a file or as a folder.
bool Attributes(const QString& path, uint32_t& attributes) {
  if (!FileExists(path) && (path.isEmpty() || !QDir(path).exists())) return false;
  return plat::FileAttributes::Get(Native(path), attributes) == plat::kSuccess;
}

bool HasAttribute(const QString& path, uint32_t bit) {
  uint32_t a = 0;
  return Attributes(path, a) && (a & bit) != 0;
}

bool TimeText(const QDateTime& time, QString& text) {
  text = time.isValid() ? time.toLocalTime().toString(QLatin1String(kTimeFormat)) : QString();
  return text.size() == 19;
}

// Whether a folder is one where only we (or root) could have put or renamed
// anything: ours or root's, and nobody else may write in it. Only there is a
// name of ours a leftover of ours, and cleared.
bool ClosedToOthers(const struct stat& folder) {
  return S_ISDIR(folder.st_mode) && (folder.st_uid == ::geteuid() || folder.st_uid == 0) &&
         (folder.st_mode & 022) == 0;
}

// Folder paths end with "/"; any other is cleaned and given one.
QString CleanFolder(const QString& folder) {
  if (folder.endsWith(QLatin1Char('/'))) return folder;
  return QDir::cleanPath(folder) + QLatin1Char('/');
}

// Removes one file, clearing its read-only protection for a second attempt.
// A failure of the bytes themselves, past the open: the disk, a limit, the device.
bool WriteFailure(int error) { return error == ENOSPC || error == EFBIG || error == EIO || error == EDQUOT; }

bool RemoveFile(const QString& path) {
  KWLog(5, 64, 1, QStringLiteral("NV > DelFile ") + path);
  if (QFile::remove(path)) return true;
  // Only the owner gets the write right back: nobody else may change the file
  // should the second attempt fail too.
  QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner);
  return QFile::remove(path);
}

}  // namespace

bool GetFileModifiedText(const QString& path, QString& text) {
  QFileInfo info(path);
  info.setCaching(false);
  return TimeText(info.exists() ? info.lastModified() : QDateTime(), text);
}

bool GetFileCreatedText(const QString& path, QString& text) {
  QFileInfo info(path);
  info.setCaching(false);
  if (!info.exists()) return TimeText(QDateTime(), text);
  // File systems without a birth time give the last change of the content.
  QDateTime born = info.birthTime();
  return TimeText(born.isValid() ? born : info.lastModified(), text);
}

bool FileExists(const QString& path) {
  QString p = path;
  while (p.contains(QLatin1String("//"))) p.replace(QLatin1String("//"), QLatin1String("/"));
  return IsFile(p);
}

bool IsFile(const QString& path) {
  uint32_t a = 0;
  return !path.isEmpty() && plat::FileAttributes::Get(Native(path), a) == plat::kSuccess &&
         !(a & plat::kAttrDirectory);
}

bool DirExists(const QString& path) { return !path.isEmpty() && QDir(path).exists(); }

bool IsDirectory(const QString& path) {
  if (!DirExists(path)) return false;
  uint32_t a = 0;
  return plat::FileAttributes::Get(Native(path), a) == plat::kSuccess && (a & plat::kAttrDirectory);
}

bool HasSystemAttribute(const QString& path) { return HasAttribute(path, plat::kAttrSystem); }
bool HasReadOnlyAttribute(const QString& path) { return HasAttribute(path, plat::kAttrReadOnly); }
bool HasHiddenAttribute(const QString& path) { return HasAttribute(path, plat::kAttrHidden); }

bool IsWritableFile(const QString& path) {
  if (!FileExists(path) && (path.isEmpty() || !QDir(path).exists())) return false;
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
  f.close();
  uint32_t a = 0;
  if (plat::FileAttributes::Get(Native(path), a) != plat::kSuccess) return true;
  return !(a & plat::kAttrReadOnly);
}

bool MakePath(const QString& path) { return QDir().exists(path) || QDir().mkpath(path); }

QString FileVersionString(const QString& executablePath) {
  // Linux executables carry no Windows version block.
  Q_UNUSED(executablePath);
  return QString();
}

bool SetFileTimeFromDate(const QString& path, const QDateTime& date) {
  if (!date.isValid()) return false;
  // The last-write time is kept in whole seconds of UTC.
  return plat::FileAttributes::SetModifiedTime(Native(path), date.toSecsSinceEpoch()) ==
         plat::kSuccess;
}

bool SetFileTimeFromText(const QString& path, const QString& text) {
  return SetFileTimeFromDate(path, QDateTime::fromString(text, QLatin1String(kTimeFormat)));
}

bool SetFileAttributesHidden(const QString& path, bool hidden, bool system, bool readOnly) {
  if (!QFile::exists(path)) return false;
  uint32_t a = 0;
  if (plat::FileAttributes::Get(Native(path), a) != plat::kSuccess) return false;
  if (hidden) a |= plat::kAttrHidden;
  if (system) a |= plat::kAttrSystem;
  if (readOnly) a |= plat::kAttrReadOnly;
  return plat::FileAttributes::Set(Native(path), a) == plat::kSuccess;
}

bool FileSize(const QString& path, uint64_t& size) {
  size = 0;
  if (!FileExists(path)) return false;
  QFileInfo info(path);
  info.setCaching(false);
  size = static_cast<uint64_t>(info.size());
  return true;
}

bool IsFolderWritable(const QString& folder) {
  // A disc is never written to, not even probed.
  if (folder.size() > 2 && plat::FileAttributes::KindOf(Native(folder)) == plat::DriveKind::CdRom)
    return false;
  QFile probe(folder + QLatin1String("/kwtest.#test#.kw#test"));
  if (!probe.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  probe.close();
  probe.remove();
  return true;
}

void AppendDebugTrace(const QString& text) {
  // The root of the system drive becomes the machine's data folder.
  std::string dataFolder;
  plat::Folders::ShellFolderPath(35, dataFolder);
  // A trace that cannot be written is lost alone: what it traces goes on.
  KWAppendWhole(QString::fromStdString(dataFolder) + QLatin1String("/kwdebug.txt"), text.toLatin1() + "\n\r");
}

bool RenameFile(const QString& oldPath, const QString& newPath) {
  return QFile::rename(oldPath, newPath);
}

bool CopyOneFile(const QString& source, const QString& target) {
  return QFile::copy(source, target);
}

bool DelFile(const QString& path) { return RemoveFile(path); }

bool DeleteFolderFiles(const QString& folder) {
  if (folder.isEmpty()) return true;
  QDir dir(CleanFolder(folder));
  if (!dir.exists()) return true;
  const QFileInfoList entries = dir.entryInfoList(
      QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
  for (const QFileInfo& e : entries)
    if (!RemoveFile(e.absoluteFilePath())) return false;
  return true;
}

bool DeleteFolderTree(const QString& folder) {
  if (folder.isEmpty()) return true;
  QString clean = CleanFolder(folder);
  QDir dir(clean);
  if (!dir.exists()) return true;
  const QFileInfoList entries = dir.entryInfoList(
      QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
  for (const QFileInfo& e : entries) {
    // A link to a folder is removed as a link: what it points to is not ours.
    if (e.isDir() && !e.isSymLink())
      DeleteFolderTree(e.absoluteFilePath());
    else
      RemoveFile(e.absoluteFilePath());
  }
  // Windows resolves "." and ".." in a path; rmdir does not take them.
  return QDir().rmdir(QDir::cleanPath(clean));
}

bool WriteTextFile(const QString& text, const QString& path) {
  const QString folder = QFileInfo(path).absolutePath();
  if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) return false;
  QByteArray bytes = text.toLatin1();
  bytes.replace("\n", "\r\n");  // text mode on the system this file format comes from
  return plat::WriteWholeFile(Native(path), std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

bool KWWriteWholeFile(const QString& path, const QByteArray& bytes, bool ownerOnly, int openAttempts,
                      bool* opened) {
  plat::WholeFileOptions options;
  // An owner-only file stays so whatever the file it replaces allowed.
  options.mode = ownerOnly ? 0600 : 0666;
  options.keepMode = !ownerOnly;
  const std::string_view whole(bytes.constData(), static_cast<size_t>(bytes.size()));
  bool ok = false;
  for (int attempt = 1; attempt <= openAttempts && !ok; ++attempt) {
    ok = plat::WriteWholeFile(Native(path), whole, options);
    if (ok || WriteFailure(errno)) break;
    if (attempt < openAttempts) {
      const int error = errno;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      errno = error;
    }
  }
  if (opened) *opened = ok || WriteFailure(errno);
  return ok;
}

bool KWAppendWhole(const QString& path, const QByteArray& bytes, qint64* size) {
  if (size) *size = -1;
  plat::FileSystem& files = plat::Files();
  const int fd = files.Open(Native(path), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // Whole or not at all: a line the disk or the limit on file sizes refuses is taken back.
  const bool ok = plat::AppendLine(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
  const int error = errno;
  struct stat now {};
  if (size && files.Stat(fd, &now) == 0) *size = now.st_size;
  if (files.Close(fd) != 0 && ok) return false;
  errno = error;
  return ok;
}

bool KWRenameFile(const QString& from, const QString& to) {
  return plat::Files().Rename(QFile::encodeName(from).toStdString(), QFile::encodeName(to).toStdString()) == 0;
}

bool KWSyncFolder(const QString& folder) {
  return plat::Files().SyncFolder(Native(folder.isEmpty() ? QStringLiteral(".") : folder)) == 0;
}

bool KWReplaceFile(const QString& path, const QByteArray& bytes, bool ownerOnly, int openAttempts,
                   bool* opened) {
  if (QFileInfo(path).isDir()) {
    if (opened) *opened = false;
    return false;
  }
  plat::FileSystem& files = plat::Files();
  const QString beside = path + QStringLiteral(".new");
  const std::string name = Native(beside);
  int fd = -1;
  // The side file is always made afresh: whatever stands under its name (a
  // torn one from a killed run, or a link planted to make us write through
  // it) is never opened. It is removed only where no other user could have
  // put it there; elsewhere a taken name fails the write, the file unchanged.
  struct stat folder {};
  const bool clear = ::stat(Native(QFileInfo(path).absolutePath()).c_str(), &folder) == 0 &&
                     ClosedToOthers(folder);
  for (int attempt = 1; attempt <= openAttempts && fd < 0; ++attempt) {
    if (clear) ::unlink(name.c_str());
    fd = files.Open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, ownerOnly ? 0600 : 0666);
    if (fd < 0 && attempt < openAttempts) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (opened) *opened = fd >= 0;
  if (fd < 0) return false;
  if (ownerOnly) ::fchmod(fd, 0600);
  struct stat made {};
  ::fstat(fd, &made);
  // Bytes past the limit on file sizes are refused before any is written:
  // the limit's signal would otherwise end the program.
  bool ok = plat::FitsFileSizeLimit(static_cast<unsigned long long>(bytes.size())) &&
            plat::WriteAll(fd, bytes.constData(), static_cast<size_t>(bytes.size())) && files.Fsync(fd) == 0;
  if (files.Close(fd) != 0) ok = false;
  ok = ok && KWRenameFile(beside, path);
  if (!ok) {
    // Our own side file, while its name still leads to it.
    struct stat named {};
    if (::lstat(name.c_str(), &named) == 0 && named.st_dev == made.st_dev && named.st_ino == made.st_ino)
      ::unlink(name.c_str());
    return false;
  }
  KWSyncFolder(QFileInfo(path).absolutePath());
  return true;
}

bool KWWriteWithinLimit(int fd, const void* data, qint64 size) {
  if (fd < 0 || size < 0) return false;
  // Only a file has an offset; a pipe or a device has no size to pass.
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at >= 0 && !plat::FitsFileSizeLimit(static_cast<unsigned long long>(at) + static_cast<unsigned long long>(size)))
    return false;
  return plat::WriteAll(fd, data, static_cast<size_t>(size));
}

KWOutFile::~KWOutFile() { Close(); }

bool KWOutFile::Open(const QString& path, bool ownerOnly) {
  Close();
  plat::FileSystem& files = plat::Files();
  // Never through a link, and never into a FIFO or a device (whose open may
  // wait for a peer for ever): only a plain file is written, and only it is
  // emptied and made owner-only.
  const int fd = files.Open(QFile::encodeName(path).toStdString(),
                            O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, ownerOnly ? 0600 : 0666);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || files.Truncate(fd, 0) != 0 ||
      (ownerOnly && ::fchmod(fd, 0600) != 0)) {
    files.Close(fd);
    return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  m_fd = fd;
  return true;
}

bool KWOutFile::Write(const void* data, qint64 size) { return KWWriteWithinLimit(m_fd, data, size); }

bool KWOutFile::Close() {
  if (m_fd < 0) return false;
  const int fd = m_fd;
  m_fd = -1;
  return plat::Files().Close(fd) == 0;
}

// ---------------------------------------------------------------- a file beside a destination

namespace {

bool Same(const struct stat& st, dev_t dev, ino_t ino) { return st.st_dev == dev && st.st_ino == ino; }

// The part names of a destination are tried in this range; those of earlier
// restores are looked for up to this many free names past the last one found.
constexpr int kPartNames = 10000;
constexpr int kPartNameGap = 8;

QString PartName(const QString& name, int n) { return name + QStringLiteral(".part") + QString::number(n); }

// The name a part file has while it is made on a file system without unnamed
// files, before it is locked and renamed to its part name: hidden, and empty
// as long as it bears that name.
QString MakingName(const QString& name, int n) { return QLatin1Char('.') + PartName(name, n); }

// Removes the part name `part` of `folder` when it holds what a restore now
// gone left there: a plain file of ours, of one name, that only its owner may
// read, and that no live restore holds locked (a killed one lets go of its
// lock); with `emptyOnly`, only an empty one. A link there is never followed,
// another user's file never touched. Answers whether the name held anything.
bool ClearLeftover(int folder, const std::string& part, bool emptyOnly = false) {
  struct stat seen {};
  if (::fstatat(folder, part.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(seen.st_mode) || seen.st_uid != ::geteuid() || (seen.st_mode & 07077) != 0 || seen.st_nlink != 1 ||
      (emptyOnly && seen.st_size != 0))
    return true;
  const int fd = ::openat(folder, part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return true;
  struct stat opened {};
  struct stat now {};
  // The lock is held until the name is gone: a restore cannot take the file
  // back in between, and one that holds it makes the try fail at once.
  if (::fstat(fd, &opened) == 0 && Same(opened, seen.st_dev, seen.st_ino) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::fstatat(folder, part.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && Same(now, seen.st_dev, seen.st_ino))
    ::unlinkat(folder, part.c_str(), 0);
  ::close(fd);
  return true;
}

}  // namespace

KWBesideFile::~KWBesideFile() {
  Remove();
  if (m_fd >= 0) plat::Files().Close(m_fd);
  if (m_folder >= 0) ::close(m_folder);
}

bool KWBesideFile::Pin(const QString& destination) {
  if (m_folder >= 0) return true;
  const qsizetype slash = destination.lastIndexOf(QLatin1Char('/'));
  const QString folder = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : destination.left(slash);
  const QString name = destination.mid(slash + 1);
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
  // The destination comes from a caller who may be another user: a link of
  // theirs on its path may only lead where they could write themselves.
  plat::PathWalk how = plat::PathWalk::kFound;
  plat::UniqueFd fd = plat::OpenOwnedPath(Native(folder), true, how);
  struct stat st {};
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  m_folder = fd.Release();
  m_folderDev = st.st_dev;
  m_folderIno = st.st_ino;
  m_folderPath = folder;
  m_name = name;
  // Part files of this destination that killed restores left would stay for
  // good: a restore of the name clears them (a live restore's stay locked).
  // A restore killed while it made its part file leaves it under its making
  // name. Where another user may write, that user could have put a file of
  // ours under such a name: there nothing is cleared.
  if (!ClosedToOthers(st)) return true;
  for (int n = 0, missing = 0; n < kPartNames && missing < kPartNameGap; ++n) {
    const bool part = ClearLeftover(m_folder, Native(PartName(m_name, n)));
    const bool making = ClearLeftover(m_folder, Native(MakingName(m_name, n)), true);
    missing = part || making ? 0 : missing + 1;
  }
  return true;
}

namespace {

// Makes a file under the making name `making` of `folder` and gives it the
// part name `part` once it is locked, so that a restore looking for leftovers
// never finds it unlocked under its part name. The making name is the file's
// only while the file is locked and the name still leads to it: a restore
// that took it for a leftover in the moment before the lock leaves this one
// to the next name. -1 when the name is taken (or lost), -2 on another failure.
int MakeLockedPart(int folder, const std::string& making, const std::string& part) {
  plat::FileSystem& files = plat::Files();
  struct stat st {};
  if (::fstatat(folder, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return -1;
  const int fd = files.Open(plat::AtPath(folder) + making, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (fd < 0) return errno == EEXIST ? -1 : -2;
  struct stat opened {};
  struct stat named {};
  const bool ours = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
                    ::fstatat(folder, making.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                    Same(named, opened.st_dev, opened.st_ino);
  if (ours && files.RenameAt(folder, making, folder, part, RENAME_NOREPLACE) == 0) return fd;
  const int error = errno;
  // Still under the making name (the part name was taken meanwhile): it goes.
  if (ours && ::fstatat(folder, making.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      Same(named, opened.st_dev, opened.st_ino))
    ::unlinkat(folder, making.c_str(), 0);
  files.Close(fd);
  return !ours || error == EEXIST ? -1 : -2;
}

}  // namespace

bool KWBesideFile::Create(const QString& destination) {
  if (m_fd >= 0 || !Pin(destination)) return false;
  plat::FileSystem& files = plat::Files();
  // Made without a name and locked first, then linked under the first free
  // part name (a link fails on a taken name, a dangling link too): a restore
  // that looks for leftovers never finds this one unlocked. A file system
  // without unnamed files gets it made and locked under a hidden making name
  // first, then renamed to its part name.
  int fd = files.Open(plat::AtPath(m_folder), O_TMPFILE | O_RDWR, 0600);
  const bool unnamed = fd >= 0;
  if (!unnamed && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
  if (unnamed) ::flock(fd, LOCK_EX | LOCK_NB);
  for (int n = 0; n < kPartNames; ++n) {
    const QString candidate = PartName(m_name, n);
    const std::string part = Native(candidate);
    if (unnamed) {
      if (files.LinkAt(fd, m_folder, part) != 0) {
        if (errno == EEXIST) continue;
        break;
      }
    } else {
      fd = MakeLockedPart(m_folder, Native(MakingName(m_name, n)), part);
      if (fd == -1) continue;
      if (fd < 0) return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      ::unlinkat(m_folder, part.c_str(), 0);
      break;
    }
    m_fd = fd;
    m_dev = st.st_dev;
    m_ino = st.st_ino;
    m_partName = candidate;
    return true;
  }
  if (fd >= 0) files.Close(fd);
  return false;
}

QString KWBesideFile::Path() const {
  const QString folder = m_folderPath.endsWith(QLatin1Char('/')) ? m_folderPath : m_folderPath + QLatin1Char('/');
  return folder + (m_partName.isEmpty() ? m_name : m_partName);
}

bool KWBesideFile::AtItsName() const {
  if (m_fd < 0 || m_partName.isEmpty()) return false;
  struct stat st {};
  return ::fstatat(m_folder, Native(m_partName).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
         Same(st, m_dev, m_ino);
}

bool KWBesideFile::FolderStillResolves() const {
  // The folder pinned is still the one its path names, walked by the same
  // rule: a folder swapped since for another (or for a link) would get a file
  // nobody asked for there.
  plat::PathWalk how = plat::PathWalk::kFound;
  const plat::UniqueFd fd = plat::OpenOwnedPath(Native(m_folderPath), true, how);
  struct stat st {};
  return fd.Valid() && ::fstat(fd.Get(), &st) == 0 && Same(st, m_folderDev, m_folderIno);
}

bool KWBesideFile::Commit(bool replace) {
  if (m_fd < 0 || plat::Files().Fsync(m_fd) != 0) return false;
  if (!FolderStillResolves() || !AtItsName()) return false;
  plat::FileSystem& files = plat::Files();
  const std::string part = Native(m_partName), name = Native(m_name);
  if (files.RenameAt(m_folder, part, m_folder, name, replace ? 0u : unsigned{RENAME_NOREPLACE}) != 0) return false;
  m_partName.clear();
  // The name is only as lasting as the folder's flush: a failed one is a
  // failed restore, though the new file already stands under the name.
  const bool flushed = files.SyncFolderAt(m_folder) == 0;
  // A swap between the look and the rename named what stood there instead:
  // that is no file of ours at the destination.
  struct stat st {};
  return flushed && ::fstatat(m_folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && Same(st, m_dev, m_ino);
}

bool KWBesideFile::MoveInto(const QString& from) {
  if (m_folder < 0) return false;
  if (!FolderStillResolves()) {
    errno = ENOENT;
    return false;
  }
  plat::FileSystem& files = plat::Files();
  if (files.RenameAt(AT_FDCWD, Native(from), m_folder, Native(m_name), RENAME_NOREPLACE) != 0) return false;
  return files.SyncFolderAt(m_folder) == 0;
}

void KWBesideFile::Remove() {
  // A name that leads elsewhere now is someone else's: it stays.
  if (!AtItsName()) return;
  ::unlinkat(m_folder, Native(m_partName).c_str(), 0);
  m_partName.clear();
}
