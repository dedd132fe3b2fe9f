#include "agent/foundation/KWFolderCopy.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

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

// Hidden and system travel with the file, as a copy on Windows keeps them.
void CopyAttributes(const QString& from, const QString& to) {
  uint32_t attributes = 0;
  if (plat::FileAttributes::Get(from.toStdString(), attributes) != plat::kSuccess) return;
  if (attributes & (plat::kAttrHidden | plat::kAttrSystem))
    plat::FileAttributes::Set(to.toStdString(), attributes);
}

// Where the file layer keeps the hidden and system marks: platform/FileAttributes.h.
constexpr char kAttributeName[] = "user.norvane.attrib";

// Copies what remains of `in` into `out`; false with errno on a failed read or write.
bool CopyContent(int in, int out) {
  bool kernel = true;
  std::vector<char> buffer;
  for (;;) {
    ssize_t n = -1;
    if (kernel) {
      n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        kernel = false;
        continue;
      }
    } else {
      if (buffer.empty()) buffer.resize(1 << 20);
      n = ::read(in, buffer.data(), buffer.size());
      if (n > 0 && !plat::WriteAll(out, buffer.data(), static_cast<size_t>(n))) return false;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
  }
}

// Copies one file's bytes, permission bits and attributes to `to`: written
// without a name in its folder, flushed to the disk, and only then named, so
// that a full disk, a limit on file sizes or a kill leaves neither part of a
// file under the name nor anything beside it. With `replace` what stands
// under the name is replaced (the old file whole until then), else a taken
// name fails the copy. False with errno telling why. The kernel copies the
// bytes where it can.
bool CopyBytes(const QString& from, const QString& to, bool replace) {
  const plat::UniqueFd in(::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!in.Valid() || ::fstat(in.Get(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return false;
  }
  const QFileInfo target(to);
  const plat::UniqueFd folder(
      ::open(QFile::encodeName(target.absolutePath()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.Valid()) return false;
  bool ok = false;
  int error = 0;
  {
    plat::UnnamedFile out(folder.Get(), st.st_mode & 0777, ".kwcopy-");
    ok = out.Opened() && CopyContent(in.Get(), out.Fd()) && ::fchmod(out.Fd(), st.st_mode & 0777) == 0;
    if (ok) {
      // Hidden and system travel with the file, as a copy on Windows keeps them.
      char attributes[64];
      const ssize_t size = ::fgetxattr(in.Get(), kAttributeName, attributes, sizeof attributes);
      // A target file system without extended attributes still gets the bytes.
      if (size > 0) ::fsetxattr(out.Fd(), kAttributeName, attributes, static_cast<size_t>(size), 0);
      ok = plat::Files().Fsync(out.Fd()) == 0 &&
           out.Place(QFile::encodeName(target.fileName()).toStdString(), replace);
    }
    error = errno;
  }
  // The reason outlives the removal of an unnamed file that was not placed.
  errno = error;
  return ok;
}

bool CopyFileEntry(const QString& from, const QString& to, bool overwrite) {
  // The old file stays whole until the new one is complete and flushed.
  if (CopyBytes(from, to, overwrite && FileExists(to))) return true;
  LogCopyError(QStringLiteral("Cannot copy ") + from + QStringLiteral(": ") +
               QString::fromLocal8Bit(std::strerror(errno)));
  return false;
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

bool CopyFolderTree(const QString& source, const QString& target, bool move, bool overwrite) {
  if (source == target) return true;
  if (target.startsWith(source, Qt::CaseSensitive)) return false;
  if (!QDir(target).exists()) QDir().mkpath(target);
  const QFileInfoList entries = QDir(source).entryInfoList(
      QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
      QDir::Name | QDir::DirsFirst);
  bool allWell = true;
  for (const QFileInfo& entry : entries) {
    const QString name = entry.fileName();
    const QString to = target + name;
    if (entry.isSymLink() && entry.isDir()) {
      // The link is copied, never what it points to: that may lie outside the
      // tree or lead back into it.
      const bool copied = CopyLink(entry, to, overwrite);
      if (!copied) LogCopyError(QStringLiteral("Cannot copy ") + entry.absoluteFilePath());
      allWell = allWell && copied;
      if (copied && move) allWell = DelFile(entry.absoluteFilePath()) && allWell;
      continue;
    }
    if (entry.isDir()) {
      if (!QDir(to).exists() && !QDir().mkpath(to)) {
        LogCopyError(QStringLiteral("Cannot create ") + to);
        allWell = false;
        continue;
      }
      CopyAttributes(entry.absoluteFilePath(), to);
      if (!CopyFolderTree(entry.absoluteFilePath(), to + QLatin1Char('/'), move, overwrite)) {
        LogCopyError(QStringLiteral("Cannot copy ") + entry.absoluteFilePath());
        allWell = false;
      } else if (move) {
        allWell = DeleteFolderTree(entry.absoluteFilePath()) && allWell;
      }
      continue;
    }
    const bool copied = CopyFileEntry(entry.absoluteFilePath(), to, overwrite);
    allWell = allWell && copied;
    // A file whose copy failed stays where it is: a move never loses it.
    if (copied && move) allWell = DelFile(entry.absoluteFilePath()) && allWell;
  }
  return allWell;
}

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
