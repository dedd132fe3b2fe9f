#include "agent/foundation/KWFolderCopy.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "agent/foundation/C_KWRegistry.h"
#include "agent/foundation/C_KWReportManager.h"
#include "agent/foundation/KWFileHelpers.h"
#include "agent/foundation/KWList.h"
#include "agent/foundation/KWLog.h"
#include "platform/FileAttributes.h"
#include "platform/FileSystem.h"
#include "platform/RootedFolder.h"
#include "platform/UnnamedFile.h"

namespace {

void LogCopyError(const QString& text) {
  if (KWLogWanted(1)) KWLog(1, 2048, 0, QStringLiteral("   -Error-") + text);
}

void LogCopyError(const QString& what, const QString& path, int error) {
  LogCopyError(what + path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)));
}

// Hidden and system travel with the file, as a copy on Windows keeps them.
void CopyAttributes(const QString& from, const QString& to) {
  uint32_t attributes = 0;
  if (plat::FileAttributes::Get(from.toStdString(), attributes) != plat::kSuccess) return;
  if (attributes & (plat::kAttrHidden | plat::kAttrSystem))
    plat::FileAttributes::Set(to.toStdString(), attributes);
}

// Where the file layer keeps the hidden and system marks: platform/FileAttributes.h.
constexpr char kAttributeName[] = "user.norvane.attrib";

// The process's soft limit on file sizes, read once for the whole tree.
unsigned long long FileSizeLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return ~0ULL;
  return static_cast<unsigned long long>(limit.rlim_cur);
}

// Copies what remains of `in` into `out`, never past `limit` bytes: a source
// that grew beyond it since it was measured fails with EFBIG before the write
// that would raise the limit's signal. False with errno on a failed read or write.
bool CopyContent(int in, int out, unsigned long long limit) {
  bool kernel = true;
  std::vector<char> buffer;
  unsigned long long done = 0;
  for (;;) {
    const unsigned long long room = limit - done;
    if (room == 0) {
      // At the limit: one more byte in the source is one too many.
      char probe;
      const ssize_t more = ::read(in, &probe, 1);
      if (more < 0 && errno == EINTR) continue;
      if (more < 0) return false;
      if (more == 0) return true;
      errno = EFBIG;
      return false;
    }
    ssize_t n = -1;
    if (kernel) {
      n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(std::min(room, 1ULL << 30)), 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        kernel = false;
        continue;
      }
    } else {
      if (buffer.empty()) buffer.resize(1 << 20);
      n = ::read(in, buffer.data(), static_cast<size_t>(std::min<unsigned long long>(room, buffer.size())));
      if (n > 0 && !plat::WriteAll(out, buffer.data(), static_cast<size_t>(n))) return false;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    done += static_cast<unsigned long long>(n);
  }
}

// One call of CopyFolderTree: what it made (undone when the tree's flush
// fails) and, for a move, the sources to remove once the copies are on the disk.
struct TreeCopy {
  bool move = false;
  bool overwrite = false;
  unsigned long long limit = ~0ULL;
  // A move that copied bytes (between two file systems) flushes them before
  // it removes their sources.
  bool copiedForMove = false;
  std::vector<QString> madeFiles;
  std::vector<QString> madeFolders;
  std::vector<QString> movedFiles;
  std::vector<QString> movedFolders;
};

// One target folder, opened once for all the files copied into it, and
// for a move the source folder its files are renamed from.
struct TargetFolder {
  plat::UniqueFd fd;
  plat::UniqueFd source;
  bool staleRemoved = false;
};

// Moves a file within one file system by renaming it: nothing is written, so
// a full disk or a limit on file sizes cannot cut it, and a crash leaves it
// under one of its two names. False with EXDEV between two file systems.
bool RenameFile(TargetFolder& folder, const QString& source, const QString& name, bool replace) {
  if (!folder.source.Valid()) {
    folder.source = plat::UniqueFd(::open(QFile::encodeName(source).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.source.Valid()) return false;
  }
  const std::string leaf = QFile::encodeName(name).toStdString();
  return plat::Files().RenameAt(folder.source.Get(), leaf, folder.fd.Get(), leaf, replace ? 0 : RENAME_NOREPLACE) == 0;
}

// Copies one file's bytes, permission bits and attributes to `name` in the
// target folder: written without a name, and only then named, so that a full
// disk, a limit on file sizes or a kill leaves neither part of a file under
// the name nor anything beside it. With `replace` what stands under the name
// is replaced: the new file reaches the disk first, so that a crash never
// trades a whole old file for a part of the new one. A new name waits for
// the flush of the whole tree. False with errno telling why.
bool CopyBytes(TargetFolder& folder, const QString& from, const QString& name, bool replace,
               unsigned long long limit) {
  const plat::UniqueFd in(::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!in.Valid() || ::fstat(in.Get(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return false;
  }
  // Refused before a byte is written: past the limit a write would end the
  // program on its signal, unless the program ignores it.
  if (static_cast<unsigned long long>(st.st_size) > limit) {
    errno = EFBIG;
    return false;
  }
  bool ok = false;
  int error = 0;
  {
    plat::UnnamedFile out(folder.fd.Get(), st.st_mode & 0777, ".kwcopy-", !folder.staleRemoved);
    folder.staleRemoved = true;
    ok = out.Opened() && CopyContent(in.Get(), out.Fd(), limit) && ::fchmod(out.Fd(), st.st_mode & 0777) == 0;
    if (ok) {
      // Hidden and system travel with the file, as a copy on Windows keeps them.
      char attributes[64];
      const ssize_t size = ::fgetxattr(in.Get(), kAttributeName, attributes, sizeof attributes);
      // A target file system without extended attributes still gets the bytes.
      if (size > 0) ::fsetxattr(out.Fd(), kAttributeName, attributes, static_cast<size_t>(size), 0);
      ok = (!replace || plat::Files().Fsync(out.Fd()) == 0) &&
           out.Place(QFile::encodeName(name).toStdString(), replace, false);
    }
    error = errno;
  }
  // The reason outlives the removal of an unnamed file that was not placed.
  errno = error;
  return ok;
}

bool CopyLink(const QFileInfo& entry, const QString& to, bool overwrite) {
  const QByteArray link = QFile::encodeName(entry.absoluteFilePath());
  char buffer[4096];
  const ssize_t n = ::readlink(link.constData(), buffer, sizeof buffer - 1);
  if (n < 0) return false;
  buffer[n] = '\0';
  const QByteArray destination = QFile::encodeName(to);
  if (overwrite) ::unlink(destination.constData());
  return ::symlink(buffer, destination.constData()) == 0;
}

bool MakeFolder(const QString& path, TreeCopy& copy) {
  if (QDir(path).exists()) return true;
  if (!QDir().mkpath(path)) return false;
  copy.madeFolders.push_back(path);
  return true;
}

// Copies the entries of `source` into `target` (both ending with "/"); for a
// move, notes in `movedFiles` and `movedFolders` what goes once the copies
// are on the disk: the entries copied, or a folder itself when all of it was.
bool CopyEntries(const QString& source, const QString& target, TreeCopy& copy, std::vector<QString>& movedFiles,
                 std::vector<QString>& movedFolders) {
  const QFileInfoList entries = QDir(source).entryInfoList(
      QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name | QDir::DirsFirst);
  TargetFolder folder;
  bool allWell = true;
  for (const QFileInfo& entry : entries) {
    const QString from = entry.absoluteFilePath();
    const QString name = entry.fileName();
    const QString to = target + name;
    if (entry.isSymLink() && entry.isDir()) {
      // The link is copied, never what it points to: that may lie outside the
      // tree or lead back into it.
      const bool made = !FileExists(to) && !QFileInfo(to).isSymLink();
      const bool copied = CopyLink(entry, to, copy.overwrite);
      if (!copied) LogCopyError(QStringLiteral("Cannot copy ") + from);
      allWell = allWell && copied;
      if (copied && made) copy.madeFiles.push_back(to);
      if (copied && copy.move) movedFiles.push_back(from);
      continue;
    }
    if (entry.isDir()) {
      if (!MakeFolder(to, copy)) {
        LogCopyError(QStringLiteral("Cannot create ") + to);
        allWell = false;
        continue;
      }
      CopyAttributes(from, to);
      std::vector<QString> innerFiles, innerFolders;
      if (CopyEntries(from + QLatin1Char('/'), to + QLatin1Char('/'), copy, innerFiles, innerFolders)) {
        if (copy.move) movedFolders.push_back(from);
      } else {
        LogCopyError(QStringLiteral("Cannot copy ") + from);
        allWell = false;
        // What of it was copied still goes: a move never keeps both.
        movedFiles.insert(movedFiles.end(), innerFiles.begin(), innerFiles.end());
        movedFolders.insert(movedFolders.end(), innerFolders.begin(), innerFolders.end());
      }
      continue;
    }
    if (!folder.fd.Valid()) {
      folder.fd = plat::UniqueFd(::open(QFile::encodeName(target).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!folder.fd.Valid()) {
        LogCopyError(QStringLiteral("Cannot open "), target, errno);
        return false;
      }
    }
    // The old file stays whole until the new one is complete and on the disk.
    const bool replace = copy.overwrite && FileExists(to);
    if (copy.move && entry.isFile() && !entry.isSymLink()) {
      if (RenameFile(folder, source, name, replace)) continue;
      if (errno != EXDEV) {
        LogCopyError(QStringLiteral("Cannot move "), from, errno);
        allWell = false;
        continue;
      }
    }
    if (!CopyBytes(folder, from, name, replace, copy.limit)) {
      LogCopyError(QStringLiteral("Cannot copy "), from, errno);
      allWell = false;
      // A file whose copy failed stays where it is: a move never loses it.
      continue;
    }
    if (!replace) copy.madeFiles.push_back(to);
    if (copy.move) {
      movedFiles.push_back(from);
      copy.copiedForMove = true;
    }
  }
  return allWell;
}

// A move's one flush: all that the target's disk holds unflushed, the new
// files' bytes, names and folders among it; then the target folder itself
// through the file layer, whose failure the tests can bring about. syncfs
// tells a failed write-back only on newer kernels; the folder's own flush
// tells it on every kernel.
bool FlushTree(const QString& target) {
  const plat::UniqueFd fd(::open(QFile::encodeName(target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid() || ::syncfs(fd.Get()) != 0) return false;
  return plat::Files().Fsync(fd.Get()) == 0;
}

}  // namespace

bool CopyFolderTree(const QString& source, const QString& target, bool move, bool overwrite) {
  if (source == target) return true;
  if (target.startsWith(source, Qt::CaseSensitive)) return false;
  TreeCopy copy;
  copy.move = move;
  copy.overwrite = overwrite;
  copy.limit = FileSizeLimit();
  if (!MakeFolder(target, copy)) {
    LogCopyError(QStringLiteral("Cannot create ") + target);
    return false;
  }
  const QString from = source.endsWith(QLatin1Char('/')) ? source : source + QLatin1Char('/');
  const QString to = target.endsWith(QLatin1Char('/')) ? target : target + QLatin1Char('/');
  bool allWell = CopyEntries(from, to, copy, copy.movedFiles, copy.movedFolders);
  // New copies promise no more than their names, as an archive's extraction
  // does: a flush of each would make a tree of many small files many times
  // slower to copy. Only a move's copies must be on the disk before their
  // sources go.
  if (copy.copiedForMove && !FlushTree(to)) {
    // Copies that may not be on the disk are not answered as made: the new
    // names go again (a file that replaced another reached the disk before
    // it did, and stays), and a move keeps every source.
    LogCopyError(QStringLiteral("Cannot flush "), to, errno);
    const int error = errno;
    for (auto it = copy.madeFiles.rbegin(); it != copy.madeFiles.rend(); ++it)
      ::unlink(QFile::encodeName(*it).constData());
    for (auto it = copy.madeFolders.rbegin(); it != copy.madeFolders.rend(); ++it)
      ::rmdir(QFile::encodeName(*it).constData());
    errno = error;
    return false;
  }
  // A move's sources go only now, once their copies are on the disk.
  for (const QString& file : copy.movedFiles) allWell = DelFile(file) && allWell;
  for (const QString& folder : copy.movedFolders) allWell = DeleteFolderTree(folder) && allWell;
  return allWell;
}

namespace {

QString UnescapeMount(const QByteArray& field) {
  QByteArray out;
  for (int i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      bool ok = false;
      const int value = field.mid(i + 1, 3).toInt(&ok, 8);
      if (ok) {
        out += static_cast<char>(value);
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return QString::fromUtf8(out);
}

bool IsPseudoFileSystem(const QByteArray& type) {
  static const char* const pseudo[] = {
      "proc",     "sysfs",    "devtmpfs",  "devpts",     "tmpfs",      "cgroup",   "cgroup2",
      "securityfs", "pstore", "bpf",       "debugfs",    "tracefs",    "mqueue",   "hugetlbfs",
      "configfs", "fusectl",  "autofs",    "binfmt_misc", "rpc_pipefs", "nsfs",    "efivarfs",
      "ramfs",    "selinuxfs", "fuse.gvfsd-fuse", "fuse.portal"};
  for (const char* p : pseudo)
    if (type == p) return true;
  return false;
}

int DriveTypeOf(const QByteArray& type) {
  static const char* const network[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "fuse.sshfs"};
  for (const char* n : network)
    if (type == n) return 4;
  if (type == "iso9660" || type == "udf") return 5;
  return 3;
}

QStringList g_drives;

}  // namespace

QStringList DrivesFromMountInfo(const QByteArray& mountInfo, const QStringList& wantedTypes) {
  QStringList drives;
  for (const QByteArray& line : mountInfo.split('\n')) {
    const int dash = line.indexOf(" - ");
    if (dash < 0) continue;
    const QList<QByteArray> head = line.left(dash).split(' ');
    const QList<QByteArray> tail = line.mid(dash + 3).split(' ');
    if (head.size() < 5 || tail.isEmpty()) continue;
    const QByteArray type = tail[0];
    if (IsPseudoFileSystem(type)) continue;
    QString root = UnescapeMount(head[4]);
    if (!root.endsWith(QLatin1Char('/'))) root += QLatin1Char('/');
    const int kind = DriveTypeOf(type);
    if (KWLogWanted(2)) KWLog(2, 1, 0, QStringLiteral("GetDrives : ") + root + QLatin1Char(' ') + QString::number(kind));
    const QString fileSystem = kind == 3 ? QString::fromUtf8(type) : QString();
    if (!wantedTypes.contains(QString::number(kind))) continue;
    if (fileSystem == QLatin1String("DrovaFS") || fileSystem == QLatin1String("fuse.DrovaFS")) continue;
    // A mount point mounted over keeps one entry.
    if (!drives.contains(root)) drives << root;
  }
  return drives;
}

QStringList GetDrives(const QString& wantedTypes, bool refresh) {
  if (!refresh && !g_drives.isEmpty()) return g_drives;
  QStringList wanted = SplitList(wantedTypes, ',');
  wanted << QStringLiteral("3");
  QFile file(QStringLiteral("/proc/self/mountinfo"));
  const QByteArray text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  g_drives = DrivesFromMountInfo(text, wanted);
  return g_drives;
}

QStringList NetworkDriveList() {
  C_KWRegistry registry;
  registry.Open(RootKey::CurrentUser, QStringLiteral("Network"));
  if (!registry.IsOpen() && !registry.IsOpen32()) return {};
  QStringList names;
  if (registry.IsOpen()) names += registry.EnumSubKeysOrValues(true, 0);
  if (registry.IsOpen32()) names += registry.EnumSubKeysOrValues(true, 1);
  registry.Close();
  names.removeDuplicates();
  return names;
}
