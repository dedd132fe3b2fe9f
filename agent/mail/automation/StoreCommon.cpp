#include "agent/mail/automation/StoreCommon.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace ax::store {
namespace {

struct Listing {
  uint64_t generation = 0;
  int64_t mtimeNs = -1;
  bool ok = false;  // the folder was listed whole
  QStringList folders;
  QStringList items;
  QSet<QString> files;  // every name of the folder that is no folder
};

// A folder's own ".folder" as last read, with the look that tells whether
// it changed since.
struct KeptProps {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;
  Props props;
};

// What the kept ".folder" files may hold in all: past it the cache starts
// anew, so that a store of large files never costs more than this.
constexpr qint64 kKeptPropsBytes = 32LL * 1024 * 1024;

struct ListingCache {
  QMutex lock;
  QHash<QString, Listing> listings;
  QHash<QString, KeptProps> props;
  qint64 propsBytes = 0;
};

ListingCache& Cache() {
  static ListingCache cache;
  return cache;
}

// A listing is kept for the folder itself, not for its path: another folder
// put under the same path is listed anew.
QString CacheKey(const Dir& dir) {
  struct stat st {};
  if (!dir.IsOpen() || ::fstat(dir.Fd(), &st) != 0) return QString();
  return dir.Path() + QStringLiteral("\n%1:%2").arg(st.st_dev).arg(st.st_ino);
}

// The number an item's file name starts with, or -1.
qint64 ItemNumber(const QString& name) {
  bool ok = false;
  const qint64 n = name.section(QLatin1Char('.'), 0, 0).toLongLong(&ok);
  return ok && n >= 0 ? n : -1;
}

bool IsItemName(const QString& name) {
  return !name.startsWith(QLatin1Char('.')) &&
         (name.endsWith(QLatin1String(".eml")) || name.endsWith(QLatin1String(".contact")) ||
          name.endsWith(QLatin1String(".item")));
}

// The folder's names, read once until the store or the folder changes. The
// folder's modification time shows a change made beside the stand-in (a
// file copied in by hand) even though the store generation did not move.
// A folder that could not be listed is not kept: it is tried again.
Listing FolderListing(const Dir& dir) {
  if (!dir.IsOpen()) {
    NoteStoreRefusal(dir.Refusal());
    return Listing();
  }
  const uint64_t generation = StoreGeneration();
  const int64_t mtime = ModifiedNs(dir);
  const QString key = CacheKey(dir);
  if (key.isEmpty()) {
    NoteStoreRefusal(dir.Path() + QStringLiteral(" cannot be looked at: ") + QString::fromLocal8Bit(std::strerror(errno)));
    return Listing();
  }
  {
    QMutexLocker guard(&Cache().lock);
    auto it = Cache().listings.constFind(key);
    if (it != Cache().listings.constEnd() && it->generation == generation && it->mtimeNs == mtime && mtime >= 0)
      return *it;
  }
  Listing fresh;
  QList<FolderEntry> entries;
  if (!FolderEntries(dir, &entries)) return fresh;
  for (const FolderEntry& e : entries) {
    // A name that is an item's is an item, whatever stands there: a folder
    // or a link there is refused when the item is read, never taken for a
    // sub-folder.
    if (e.folder && !IsItemName(e.name)) {
      fresh.folders.append(e.name);
      continue;
    }
    fresh.files.insert(e.name);
    if (IsItemName(e.name)) fresh.items.append(e.name);
  }
  std::sort(fresh.folders.begin(), fresh.folders.end());
  // Numbered names first, by number: item 10000 comes after item 9999.
  std::sort(fresh.items.begin(), fresh.items.end(), [](const QString& a, const QString& b) {
    const qint64 na = ItemNumber(a), nb = ItemNumber(b);
    if ((na < 0) != (nb < 0)) return na >= 0;
    if (na != nb) return na < nb;
    return a < b;
  });
  fresh.ok = true;
  fresh.generation = generation;
  fresh.mtimeNs = mtime;
  QMutexLocker guard(&Cache().lock);
  Cache().listings.insert(key, fresh);
  return fresh;
}

// The keys a folder's ".folder" holds (MailStore.h).
bool IsFolderKey(const QString& key) {
  static const QStringList keys = {QStringLiteral("Name"),          QStringLiteral("DefaultItemType"),
                                   QStringLiteral("DefaultFolder"), QStringLiteral("SpecialFolder"),
                                   QStringLiteral("Id"),            QStringLiteral("NextItem"),
                                   QStringLiteral("NextFolderId")};
  return keys.contains(key, Qt::CaseInsensitive);
}

}  // namespace

QString ArgText(const QVariant& v) {
  // A narrow text argument is in the system's encoding, as the caller made it.
  if (v.metaType() == QMetaType::fromType<QByteArray>()) return QString::fromLocal8Bit(v.toByteArray());
  return v.toString();
}

int ArgInt(const QVariant& v, bool* ok) { return v.toInt(ok); }

QStringList SubFolders(const Dir& dir, bool* ok) {
  const Listing l = FolderListing(dir);
  if (ok) *ok = l.ok;
  return l.folders;
}

bool IsItemFile(const QString& name) { return IsItemName(name); }

QStringList ItemFiles(const Dir& dir, bool* ok) {
  const Listing l = FolderListing(dir);
  if (ok) *ok = l.ok;
  return l.items;
}

bool FolderHasFile(const Dir& dir, const QString& name) { return FolderListing(dir).files.contains(name); }

bool ReadPropsFile(const Dir& dir, const QString& name, Props* props) {
  QByteArray bytes;
  const ReadEnd end = ReadStoreFile(dir, name, &bytes);
  *props = end == ReadEnd::kRead ? Props::FromBytes(bytes) : Props();
  return end != ReadEnd::kRefused;
}

bool ReadFolderProps(const Dir& dir, Props* props) {
  *props = Props();
  const QString name = QLatin1String(kFolderFile);
  // A ".folder" is read once while it stays the same file, unchanged: its
  // folder's name, type, id and default mark are asked for many times in
  // one walk.
  struct stat st {};
  const int look = LookAtName(dir, name, &st);
  if (look == ENOENT) return true;
  const QString key = look == 0 && S_ISREG(st.st_mode) ? CacheKey(dir) : QString();
  const auto nanos = [](const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
  if (!key.isEmpty()) {
    QMutexLocker guard(&Cache().lock);
    const auto it = Cache().props.constFind(key);
    if (it != Cache().props.constEnd() && it->dev == st.st_dev && it->ino == st.st_ino && it->size == st.st_size &&
        it->mtimeNs == nanos(st.st_mtim) && it->ctimeNs == nanos(st.st_ctim)) {
      *props = it->props;
      return true;
    }
  }
  // Kept under the look at the very file read, never the look before it:
  // a file put under the name in between is kept as itself.
  QByteArray bytes;
  struct stat opened {};
  const ReadEnd end = ReadStoreFile(dir, name, &bytes, &opened);
  if (end == ReadEnd::kRefused) return false;
  if (end == ReadEnd::kMissing) return true;
  *props = Props::FromBytes(bytes);
  if (key.isEmpty() || opened.st_ino == 0) return true;
  QMutexLocker guard(&Cache().lock);
  ListingCache& cache = Cache();
  if (cache.propsBytes + opened.st_size > kKeptPropsBytes) {
    cache.props.clear();
    cache.propsBytes = 0;
  }
  cache.props.insert(key, KeptProps{opened.st_dev, opened.st_ino, opened.st_size, nanos(opened.st_mtim),
                                    nanos(opened.st_ctim), *props});
  cache.propsBytes += opened.st_size;
  return true;
}

bool WriteFolderProps(const Dir& dir, const Props& props, FileId* written) {
  Props own;
  for (const QString& key : props.Keys())
    if (IsFolderKey(key)) own.Set(key, props.Get(key));
  return WriteStoreFile(dir, QLatin1String(kFolderFile), own.ToBytes(), written);
}

QString NewItemName(const Dir& dir, const QString& ext) {
  qint64 highest = 0;
  for (const QString& n : ItemFiles(dir)) highest = qMax(highest, ItemNumber(n));
  // The folder's counter keeps a number given to an item since deleted: ids
  // are never given twice.
  Props props;
  if (!ReadFolderProps(dir, &props)) return QString();
  const qint64 next = props.Get(QStringLiteral("NextItem")).toLongLong();
  for (qint64 i = qMax(highest + 1, next);; ++i) {
    const QString name = QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0')) + ext;
    struct stat st {};
    const int look = LookAtName(dir, name, &st);
    if (look == ENOENT) return name;
    // A name that cannot be looked at is neither free nor taken: no number.
    if (look != 0) return QString();
  }
}

bool NoteItemAdded(const Dir& dir, const QString& name, CounterChange* change) {
  if (change) *change = CounterChange();
  QByteArray before;
  const ReadEnd end = ReadStoreFile(dir, QLatin1String(kFolderFile), &before);
  if (end == ReadEnd::kRefused) return false;
  Props props = Props::FromBytes(before);
  const qint64 number = ItemNumber(name);
  if (number < 0 || props.Get(QStringLiteral("NextItem")).toLongLong() > number) return true;
  props.Set(QStringLiteral("NextItem"), QString::number(number + 1));
  FileId written;
  if (!WriteFolderProps(dir, props, &written)) return false;
  if (change) *change = CounterChange{true, end == ReadEnd::kRead, before, written};
  return true;
}

bool UndoCounter(const Dir& dir, const CounterChange& change) {
  if (!change.written) return true;
  if (!change.existed) return TakeBackStoreFile(dir, QLatin1String(kFolderFile), change.file);
  // Only the counter this change wrote is put back: a later change stays.
  struct stat st {};
  if (LookAtName(dir, QLatin1String(kFolderFile), &st) != 0 || st.st_dev != change.file.dev ||
      st.st_ino != change.file.ino)
    return false;
  return WriteStoreFile(dir, QLatin1String(kFolderFile), change.before);
}

bool StoreFolderId(FolderTable& table, const Dir& dir, uint32_t* id) {
  if (dir.Path() == table.Root()) {
    *id = 0;
    return true;
  }
  Props props;
  if (!dir.IsOpen() || !ReadFolderProps(dir, &props)) return false;
  bool found = false;
  const uint32_t kept = props.Get(QStringLiteral("Id"), &found).toUInt();
  if (found && kept != 0) {
    *id = kept;
    return true;
  }
  // The counter is raised first: an id once handed out is never handed out again,
  // even when keeping it in the folder fails.
  const Dir root = table.Open(table.Root());
  Props rootProps;
  if (!root.IsOpen() || !ReadFolderProps(root, &rootProps)) return false;
  const uint32_t next = qMax<uint32_t>(1, rootProps.Get(QStringLiteral("NextFolderId")).toUInt());
  rootProps.Set(QStringLiteral("NextFolderId"), QString::number(next + 1));
  if (!WriteFolderProps(root, rootProps)) return false;
  props.Set(QStringLiteral("Id"), QString::number(next));
  if (!WriteFolderProps(dir, props)) return false;
  *id = next;
  return true;
}

QString FolderDisplayName(const Dir& dir) {
  Props props;
  ReadFolderProps(dir, &props);
  bool found = false;
  const QString name = props.Get(QStringLiteral("Name"), &found);
  if (!found) return dir.Path().section(QLatin1Char('/'), -1);
  // The mail program's folder names end at a zero, as every list that names
  // the folder reads them: a stored name goes only as far.
  const qsizetype zero = name.indexOf(QChar(0));
  return zero < 0 ? name : name.left(zero);
}

int FolderItemType(const Dir& dir) {
  Props props;
  ReadFolderProps(dir, &props);
  return props.Get(QStringLiteral("DefaultItemType")).toInt();
}

QString SafeDirName(const QString& name) {
  QString out = name;
  out.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_')).remove(QChar(0));
  if (out.isEmpty() || out.startsWith(QLatin1Char('.'))) out.prepend(QLatin1Char('_'));
  return out;
}

Dir FindDefaultFolder(const SessionPtr& s, const Dir& dir, int which, bool isRoot) {
  Props props;
  if (!isRoot && ReadFolderProps(dir, &props) &&
      props.Get(QStringLiteral("DefaultFolder")) == QString::number(which))
    return dir;
  for (const QString& sub : SubFolders(dir)) {
    const Dir hit = FindDefaultFolder(s, s->Open(dir.FilePath(sub)), which, false);
    if (hit.IsOpen()) return hit;
  }
  return Dir();
}

}  // namespace ax::store
