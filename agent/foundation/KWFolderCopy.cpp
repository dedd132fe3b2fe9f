#include "agent/foundation/KWFolderCopy.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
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

// Copies one file's bytes, permission bits and attributes into a new file; an existing
// target is refused. The kernel copies the bytes where it can.
bool CopyBytes(const QString& from, const QString& to) {
  const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return false;
  }
  const QByteArray target = QFile::encodeName(to);
  const int out =
      ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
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
      for (ssize_t done = 0; n > 0 && done < n;) {
        const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          n = -1;
          break;
        }
        done += w;
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
  }
  if (::fchmod(out, st.st_mode & 0777) != 0) ok = false;
  // Hidden and system travel with the file, as a copy on Windows keeps them.
  char attributes[64];
  const ssize_t size = ::fgetxattr(in, kAttributeName, attributes, sizeof attributes);
  // A target file system without extended attributes still gets the bytes.
  if (size > 0) ::fsetxattr(out, kAttributeName, attributes, static_cast<size_t>(size), 0);
  if (::close(out) != 0) ok = false;
  ::close(in);
  // A partial copy is never left under the target's name.
  if (!ok) ::unlink(target.constData());
  return ok;
}

bool CopyFileEntry(const QString& from, const QString& to, bool overwrite) {
  if (overwrite && FileExists(to)) {
    // The old file stays whole until the new one is complete beside it.
    const QString beside = to + QStringLiteral(".kwcopy");
    QFile::remove(beside);
    if (!CopyBytes(from, beside)) return false;
    if (::rename(QFile::encodeName(beside).constData(), QFile::encodeName(to).constData()) != 0) {
      QFile::remove(beside);
      return false;
    }
    return true;
  }
  return CopyBytes(from, to);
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
