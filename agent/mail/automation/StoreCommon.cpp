#include "agent/mail/automation/StoreCommon.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <algorithm>
#include <sys/stat.h>

#include "agent/mail/automation/MailStore.h"

namespace ax::store {
namespace {

struct Listing {
  uint64_t generation = 0;
  int64_t mtimeNs = -1;
  QStringList entries;
  QSet<QString> files;  // every file of the folder (item listings only)
};

struct ListingCache {
  QMutex lock;
  QHash<QString, Listing> folders;
  QHash<QString, Listing> items;
};

ListingCache& Cache() {
  static ListingCache cache;
  return cache;
}

// The folder's modification time: a change made beside the stand-in (a file
// copied in by hand) shows there even though the store generation did not move.
int64_t ModifiedNs(const QString& dir) {
  struct stat st {};
  if (::stat(QFile::encodeName(dir).constData(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

template <typename Read>
Listing Cached(QHash<QString, Listing>& table, const QString& dir, Read read) {
  const uint64_t generation = StoreGeneration();
  const int64_t mtime = ModifiedNs(dir);
  {
    QMutexLocker guard(&Cache().lock);
    auto it = table.constFind(dir);
    if (it != table.constEnd() && it->generation == generation && it->mtimeNs == mtime && mtime >= 0)
      return *it;
  }
  Listing fresh = read();
  fresh.generation = generation;
  fresh.mtimeNs = mtime;
  QMutexLocker guard(&Cache().lock);
  table.insert(dir, fresh);
  return fresh;
}

// The number an item's file name starts with, or -1.
qint64 ItemNumber(const QString& name) {
  bool ok = false;
  const qint64 n = name.section(QLatin1Char('.'), 0, 0).toLongLong(&ok);
  return ok && n >= 0 ? n : -1;
}

}  // namespace

QString ArgText(const QVariant& v) {
  // A narrow text argument is in the system's encoding, as the caller made it.
  if (v.metaType() == QMetaType::fromType<QByteArray>()) return QString::fromLocal8Bit(v.toByteArray());
  return v.toString();
}

int ArgInt(const QVariant& v, bool* ok) { return v.toInt(ok); }

QStringList SubFolders(const QString& dir) {
  return Cached(Cache().folders, dir, [&] {
           Listing l;
           l.entries = QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
           return l;
         }).entries;
}

bool IsItemFile(const QString& name) {
  return !name.startsWith(QLatin1Char('.')) &&
         (name.endsWith(QLatin1String(".eml")) || name.endsWith(QLatin1String(".contact")) ||
          name.endsWith(QLatin1String(".item")));
}

namespace {

Listing ItemListing(const QString& dir) {
  return Cached(Cache().items, dir, [&] {
    Listing l;
    QStringList& out = l.entries;
    for (const QString& n : QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::NoSort)) {
      l.files.insert(n);
      if (IsItemFile(n)) out.append(n);
    }
    // Numbered names first, by number: item 10000 comes after item 9999.
    std::sort(out.begin(), out.end(), [](const QString& a, const QString& b) {
      const qint64 na = ItemNumber(a), nb = ItemNumber(b);
      if ((na < 0) != (nb < 0)) return na >= 0;
      if (na != nb) return na < nb;
      return a < b;
    });
    return l;
  });
}

}  // namespace

QStringList ItemFiles(const QString& dir) { return ItemListing(dir).entries; }

bool FolderHasFile(const QString& dir, const QString& name) { return ItemListing(dir).files.contains(name); }

QString NewItemPath(const QString& dir, const QString& ext) {
  qint64 highest = 0;
  for (const QString& n : ItemFiles(dir)) highest = qMax(highest, ItemNumber(n));
  // The folder's counter keeps a number given to an item since deleted: ids
  // are never given twice.
  const qint64 next = ReadProps(dir + QLatin1Char('/') + QLatin1String(kFolderFile)).Get(QStringLiteral("NextItem")).toLongLong();
  for (qint64 i = qMax(highest + 1, next);; ++i) {
    const QString path = dir + QLatin1Char('/') + QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0')) + ext;
    if (!QFileInfo::exists(path)) return path;
  }
}

bool NoteItemAdded(const QString& dir, const QString& file) {
  const QString path = dir + QLatin1Char('/') + QLatin1String(kFolderFile);
  Props props = ReadProps(path);
  const qint64 number = ItemNumber(QFileInfo(file).fileName());
  if (number < 0 || props.Get(QStringLiteral("NextItem")).toLongLong() > number) return true;
  props.Set(QStringLiteral("NextItem"), QString::number(number + 1));
  return WriteFileAtomic(path, props.ToBytes());
}

QString FolderDisplayName(const QString& dir) {
  bool found = false;
  const QString name = ReadProps(dir + QLatin1Char('/') + QLatin1String(kFolderFile)).Get(QStringLiteral("Name"), &found);
  if (!found) return QFileInfo(dir).fileName();
  // The mail program's folder names end at a zero, as every list that names
  // the folder reads them: a stored name goes only as far.
  const qsizetype zero = name.indexOf(QChar(0));
  return zero < 0 ? name : name.left(zero);
}

int FolderItemType(const QString& dir) {
  return ReadProps(dir + QLatin1Char('/') + QLatin1String(kFolderFile)).Get(QStringLiteral("DefaultItemType")).toInt();
}

QString SafeDirName(const QString& name) {
  QString out = name;
  out.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_')).remove(QChar(0));
  if (out.isEmpty() || out.startsWith(QLatin1Char('.'))) out.prepend(QLatin1Char('_'));
  return out;
}

QString FindDefaultFolder(const QString& dir, int which, bool isRoot) {
  if (!isRoot &&
      ReadProps(dir + QLatin1Char('/') + QLatin1String(kFolderFile)).Get(QStringLiteral("DefaultFolder")) ==
          QString::number(which))
    return dir;
  for (const QString& sub : SubFolders(dir)) {
    const QString hit = FindDefaultFolder(dir + QLatin1Char('/') + sub, which, false);
    if (!hit.isEmpty()) return hit;
  }
  return QString();
}

}  // namespace ax::store
