/*
 * Splits path texts into folder, name and extension, normalizes folder paths, and names the kind
 * of drive behind a mount point. The splitting works on the text alone, while DriveTypeName asks
 * the system about the mounted file system.
 */
#include "agent/foundation/KWPath.h"

#include <QDir>
#include <QStorageInfo>

#include "agent/foundation/KWText.h"

namespace {

qsizetype LastSeparator(const QString& path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  // The backslash counts only when there is no "/" at all: in "a/b\c" the separator is at 1 and
  // the name is "b\c".
  return slash >= 0 ? slash : path.lastIndexOf(QLatin1Char('\\'));
}

QString DropOneTrailingSeparator(const QString& path) {
  if (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\'))) return path.chopped(1);
  return path;
}

}  // namespace

QString DirectoryOfPath(const QString& path) {
  // Without this cut, "a/b/" would be its own folder; with it the result is "a/".
  const QString trimmed = DropOneTrailingSeparator(path);
  const qsizetype sep = LastSeparator(trimmed);
  return sep >= 0 ? trimmed.left(sep + 1) : QString();
}

QString FileNameOfPath(const QString& path) {
  const qsizetype sep = LastSeparator(path);
  return sep >= 0 ? path.mid(sep + 1) : path;
}

QString LastPathComponent(const QString& path) {
  // "a/b/" gives "b" here, while FileNameOfPath gives the empty text for it.
  return FileNameOfPath(DropOneTrailingSeparator(path));
}

QString FileExtension(const QString& path) {
  const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
  return dot >= 0 ? path.mid(dot + 1) : QString();
}

void CleanPath(QString& folder) {
  // A text that already ends with "/" is left exactly as it is. Otherwise "C:\a\..\b" becomes
  // "C:/b/", and an empty text becomes "/".
  if (folder.endsWith(QLatin1Char('/'))) return;
  QString slashed = folder;
  slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
  folder = QDir::cleanPath(slashed) + QLatin1Char('/');
}

QString ShortPathName(const QString& path) { return path; }

QString LongPathName(const QString& path) { return path; }

QString DriveTypeName(const QString& root) {
  if (root.isEmpty()) return QString();
  const QStorageInfo storage(root);
  if (!storage.isValid() || !storage.isReady()) return QString();
  // A drive is a mount point: a path inside one is no drive root.
  if (QDir::cleanPath(storage.rootPath()) != QDir::cleanPath(root)) return QString();
  const QByteArray fs = storage.fileSystemType();
  static const QByteArray kNetwork[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs",
                                        "fuse.sshfs"};
  for (const QByteArray& kind : kNetwork) {
    if (fs == kind) return Translate("Lecteur reseau");
  }
  // Optical media are neither of the three named kinds.
  if (fs == "iso9660" || fs == "udf") return QString();
  return Translate("Disque local");
}
