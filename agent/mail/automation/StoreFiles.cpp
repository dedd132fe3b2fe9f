#include "agent/mail/automation/StoreFiles.h"

#include <QFile>
#include <QMutexLocker>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "agent/mail/automation/MailStore.h"
#include "platform/FileSystem.h"
#include "platform/WholeFile.h"

namespace ax {
namespace {
// As COM keeps a thread's error info: the reason of this thread's last
// change of a store that could not be made, and of its last refusal.
thread_local int t_lastStoreError = 0;
thread_local QString t_lastRefusal;
}  // namespace

int LastStoreError() { return t_lastStoreError; }
void ClearStoreError() {
  t_lastStoreError = 0;
  t_lastRefusal.clear();
}
void SetStoreError(int error) { t_lastStoreError = error; }

}  // namespace ax

namespace ax::store {
namespace {

// How many folders a table keeps open past their use.
constexpr int kRecentFolders = 16;
constexpr qint64 kMessageBound = 256LL * 1024 * 1024;
constexpr qint64 kSmallFileBound = 1024LL * 1024;

std::string Name(const QString& name) { return QFile::encodeName(name).toStdString(); }

QString SystemWords(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString SizeWords(qint64 bytes) {
  return bytes >= 1024 * 1024 ? QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024))
                              : QStringLiteral("%1 KiB").arg(bytes / 1024);
}

// What stands under a name, in the words of a refusal.
QString KindWords(mode_t mode) {
  if (S_ISLNK(mode)) return QStringLiteral("a link");
  if (S_ISFIFO(mode)) return QStringLiteral("a FIFO");
  if (S_ISDIR(mode)) return QStringLiteral("a folder");
  if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("a device");
  if (S_ISSOCK(mode)) return QStringLiteral("a socket");
  return QStringLiteral("not a regular file");
}

// Notes why a folder that is not open cannot be used, and answers false.
bool Unusable(const Dir& dir) {
  // A folder never named (an item not stored yet has none) has nothing to say.
  if (!dir.Refusal().isEmpty() || !dir.Path().isEmpty())
    NoteStoreRefusal(!dir.Refusal().isEmpty() ? dir.Refusal()
                                              : dir.Path() + QStringLiteral(" cannot be read: the folder is not open"));
  return false;
}

FileId Look(const Dir& dir, const QString& name) {
  FileId id;
  struct stat st {};
  const plat::ActingAs as(dir.Owner());
  if (as.Ok() && plat::Files().StatAt(dir.Fd(), Name(name), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.found = true;
  }
  return id;
}

bool Same(const FileId& a, const FileId& b) { return a.found && b.found && a.dev == b.dev && a.ino == b.ino; }

// Raises the store generation once the change is over, whatever its end.
struct Bump {
  ~Bump() { BumpStoreGeneration(); }
};

}  // namespace

QString LastStoreRefusal() { return t_lastRefusal; }
void NoteStoreRefusal(const QString& words) {
  // An empty text is no refusal: it never hides one noted before.
  if (!words.isEmpty()) t_lastRefusal = words;
}

FolderTable::FolderTable(QString root) : m_root(std::move(root)) {
  while (m_root.size() > 1 && m_root.endsWith(QLatin1Char('/'))) m_root.chop(1);
}

Dir FolderTable::Open(const QString& given) {
  QString path = given;
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  {
    QMutexLocker guard(&m_lock);
    if (path == m_root && m_rootFd) return Dir(path, m_rootFd, m_owner);
    const auto it = m_known.constFind(path);
    if (it != m_known.constEnd())
      if (auto fd = it->fd.lock()) return Dir(path, fd, m_owner);
  }
  return OpenAnew(path);
}

Dir FolderTable::OpenAnew(const QString& path) {
  plat::PathWalk how = plat::PathWalk::kMissing;
  plat::Refusal why = plat::Refusal::kNone;
  plat::UniqueFd fd;
  int error = ENOENT;
  Owner owner;
  {
    QMutexLocker guard(&m_lock);
    owner = m_owner;
  }
  if (path == m_root) {
    // The root is a caller's path: links on it are judged by the platform's rule.
    fd = plat::OpenOwnedPath(Name(path), true, how, nullptr, &why);
    error = errno;
  } else if (path.startsWith(m_root + QLatin1Char('/'))) {
    // A folder below is a name in its folder, itself reached from the root.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const Dir parent = Open(path.left(slash));
    const std::string name = Name(path.mid(slash + 1));
    if (!parent.IsOpen()) {
      // The parent's refusal, noted by its opening, says it all.
      return Dir(path, nullptr, parent.OwnerPtr(), parent.Refusal());
    }
    owner = parent.OwnerPtr();
    if (!name.empty() && name != "." && name != "..") {
      const plat::ActingAs as(parent.Owner());
      plat::UniqueFd at(as.Ok() ? plat::Files().OpenAt(parent.Fd(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0) : -1);
      error = errno;
      struct stat st {};
      if (at.Valid() && ::fstat(at.Get(), &st) == 0) {
        how = plat::PathWalk::kFound;
        fd = S_ISLNK(st.st_mode) ? plat::FollowNameLink(parent.Fd(), at.Get(), st, how, nullptr, &why) : std::move(at);
        error = errno;
      } else if (at.Valid()) {
        error = errno;
      }
    }
  }
  struct stat st {};
  QString refusal;
  if (fd.Valid() && ::fstat(fd.Get(), &st) != 0) {
    refusal = path + QStringLiteral(" cannot be looked at: ") + SystemWords(errno);
    fd.Reset();
  } else if (fd.Valid() && !S_ISDIR(st.st_mode)) {
    refusal = path + QStringLiteral(" is ") + KindWords(st.st_mode) + QStringLiteral(", not a folder of the store");
    fd.Reset();
  } else if (!fd.Valid()) {
    refusal = how == plat::PathWalk::kRefused ? path + QString::fromStdString(" " + plat::WalkRefusedWords(why))
                                              : path + QStringLiteral(" cannot be read: ") + SystemWords(error);
  }
  if (!fd.Valid()) {
    NoteStoreRefusal(refusal);
    return Dir(path, nullptr, owner, refusal);
  }
  auto shared = std::make_shared<const plat::UniqueFd>(std::move(fd));
  QMutexLocker guard(&m_lock);
  if (path == m_root) {
    // Root works in the store with its owner's rights alone.
    if (!m_rootFd) {
      m_owner = plat::IdentityForOwner(st.st_uid, st.st_gid);
      m_rootFd = shared;
    }
    return Dir(path, m_rootFd, m_owner);
  }
  Known& known = m_known[path];
  if (auto open = known.fd.lock()) return Dir(path, open, owner);
  if (known.dev != 0 || known.ino != 0) {
    // Named again, a folder must be the one opened the first time.
    if (known.dev != st.st_dev || known.ino != st.st_ino) {
      refusal = path + QStringLiteral(" was replaced while the store was in use: it is not read");
      guard.unlock();
      NoteStoreRefusal(refusal);
      return Dir(path, nullptr, owner, refusal);
    }
  }
  known.fd = shared;
  known.dev = st.st_dev;
  known.ino = st.st_ino;
  KeepRecent(shared);
  return Dir(path, shared, owner);
}

void FolderTable::KeepRecent(const std::shared_ptr<const plat::UniqueFd>& fd) {
  m_recent.append(fd);
  if (m_recent.size() > kRecentFolders) m_recent.removeFirst();
}

void FolderTable::Forget(const QString& path) {
  QMutexLocker guard(&m_lock);
  for (auto it = m_known.begin(); it != m_known.end();) {
    if (it.key() == path || it.key().startsWith(path + QLatin1Char('/')))
      it = m_known.erase(it);
    else
      ++it;
  }
}

Dir OpenFolderAlone(const QString& path) {
  FolderTable alone(path);
  return alone.Open(path);
}

qint64 StoreFileBound(const QString& name) {
  return name.endsWith(QLatin1String(".eml")) ? kMessageBound : kSmallFileBound;
}

bool FolderEntries(const Dir& dir, QList<FolderEntry>* entries) {
  entries->clear();
  if (!dir.IsOpen()) return Unusable(dir);
  const plat::ActingAs as(dir.Owner());
  plat::UniqueFd listed = as.Ok() ? plat::Reopen(dir.Fd(), O_RDONLY | O_DIRECTORY) : plat::UniqueFd();
  DIR* stream = listed.Valid() ? ::fdopendir(listed.Get()) : nullptr;
  if (!stream) {
    NoteStoreRefusal(dir.Path() + QStringLiteral(" cannot be read: ") + SystemWords(errno));
    return false;
  }
  listed.Release();
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (!entry) break;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    bool isFolder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      // A link that leads to a folder is listed as one; opening it judges it.
      // So is one whose end could not be looked at: a failed look is no
      // "not a folder", and the opening then says why in words. The store's
      // own hidden files (".folder") are never folders.
      struct stat st {};
      isFolder = ::fstatat(::dirfd(stream), entry->d_name, &st, 0) == 0
                     ? S_ISDIR(st.st_mode)
                     : errno != ENOENT && errno != ENOTDIR && entry->d_name[0] != '.';
    }
    entries->append(FolderEntry{QFile::decodeName(entry->d_name), isFolder});
  }
  const int error = errno;
  ::closedir(stream);
  if (error != 0) {
    // A listing cut short is no listing: nothing is taken for missing.
    NoteStoreRefusal(dir.Path() + QStringLiteral(" cannot be read: ") + SystemWords(error));
    entries->clear();
    return false;
  }
  return true;
}

int64_t ModifiedNs(const Dir& dir) {
  struct stat st {};
  if (!dir.IsOpen() || ::fstat(dir.Fd(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

plat::UniqueFd OpenStoreFile(const Dir& dir, const QString& name, ReadEnd* end) {
  *end = ReadEnd::kRefused;
  if (!dir.IsOpen()) {
    Unusable(dir);
    return plat::UniqueFd();
  }
  const plat::ActingAs as(dir.Owner());
  if (!as.Ok()) {
    NoteStoreRefusal(dir.FilePath(name) + QStringLiteral(" cannot be read: ") + SystemWords(EPERM));
    return plat::UniqueFd();
  }
  // Looked at without opening it: a device is never opened, a FIFO never
  // waited on, a link never followed.
  const plat::UniqueFd at(plat::Files().OpenAt(dir.Fd(), Name(name), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0));
  struct stat st {};
  if (!at.Valid() && errno == ENOENT) {
    *end = ReadEnd::kMissing;
    return plat::UniqueFd();
  }
  if (!at.Valid()) {
    NoteStoreRefusal(dir.FilePath(name) + QStringLiteral(" cannot be read: ") + SystemWords(errno));
    return plat::UniqueFd();
  }
  if (::fstat(at.Get(), &st) != 0) {
    // A look that failed tells nothing of what stands there: not read.
    NoteStoreRefusal(dir.FilePath(name) + QStringLiteral(" cannot be looked at: ") + SystemWords(errno));
    return plat::UniqueFd();
  }
  if (!S_ISREG(st.st_mode)) {
    NoteStoreRefusal(dir.FilePath(name) + QStringLiteral(" is ") + KindWords(st.st_mode) +
                     QStringLiteral(", not a file of the store: it is not read"));
    return plat::UniqueFd();
  }
  const qint64 bound = StoreFileBound(name);
  if (st.st_size > bound) {
    NoteStoreRefusal(dir.FilePath(name) + QStringLiteral(" is larger than the store reads (%1 at most): it is not read")
                                              .arg(SizeWords(bound)));
    return plat::UniqueFd();
  }
  // The very file looked at, never what stands under the name by now.
  plat::UniqueFd file = plat::Reopen(at.Get(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!file.Valid()) {
    NoteStoreRefusal(dir.FilePath(name) + QStringLiteral(" cannot be read: ") + SystemWords(errno));
    return file;
  }
  *end = ReadEnd::kRead;
  return file;
}

ReadEnd ReadStoreFile(const Dir& dir, const QString& name, QByteArray* bytes, struct stat* facts) {
  bytes->clear();
  if (facts) *facts = {};
  ReadEnd end = ReadEnd::kRefused;
  const plat::UniqueFd file = OpenStoreFile(dir, name, &end);
  if (!file.Valid()) return end;
  const qint64 bound = StoreFileBound(name);
  struct stat st {};
  const bool looked = ::fstat(file.Get(), &st) == 0;
  if (looked && st.st_size > 0) bytes->reserve(static_cast<qsizetype>(st.st_size));
  // What was read is of the very file opened: its look is the one it keeps.
  if (facts && looked) *facts = st;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.Get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      NoteStoreRefusal(dir.FilePath(name) + QStringLiteral(" cannot be read: ") + SystemWords(errno));
      bytes->clear();
      return ReadEnd::kRefused;
    }
    // A file that grows while it is read is held to the same bound.
    if (bytes->size() + n > bound) {
      NoteStoreRefusal(dir.FilePath(name) +
                       QStringLiteral(" is larger than the store reads (%1 at most): it is not read").arg(SizeWords(bound)));
      bytes->clear();
      bytes->squeeze();
      return ReadEnd::kRefused;
    }
    bytes->append(buffer, n);
  }
  return ReadEnd::kRead;
}

int LookAtName(const Dir& dir, const QString& name, struct stat* st) {
  if (!dir.IsOpen()) {
    Unusable(dir);
    return EBADF;
  }
  const plat::ActingAs as(dir.Owner());
  if (!as.Ok()) return EPERM;
  if (::fstatat(dir.Fd(), Name(name).c_str(), st, AT_SYMLINK_NOFOLLOW) == 0) return 0;
  const int error = errno;
  if (error != ENOENT)
    NoteStoreRefusal(dir.FilePath(name) + QStringLiteral(" cannot be looked at: ") + SystemWords(error));
  return error;
}

bool StoreFileFacts(const Dir& dir, const QString& name, qint64* size, int64_t* modifiedMs) {
  struct stat st {};
  if (!dir.IsOpen() || LookAtName(dir, name, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (size) *size = st.st_size;
  if (modifiedMs) *modifiedMs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  return true;
}

bool StoreNameTaken(const Dir& dir, const QString& name) {
  struct stat st {};
  return dir.IsOpen() && LookAtName(dir, name, &st) != ENOENT;
}

bool WriteStoreFile(const Dir& dir, const QString& name, const QByteArray& bytes, FileId* written) {
  const Bump bump;
  if (written) *written = FileId{};
  if (!dir.IsOpen()) {
    Unusable(dir);
    SetStoreError(ENOENT);
    return false;
  }
  plat::WholeFileOptions options;
  struct stat folder {};
  if (dir.Owner() && ::fstat(dir.Fd(), &folder) == 0) {
    // Made for the store's owner: the folder's modes, never root's umask,
    // and no write for anyone but the owner.
    options.mode = folder.st_mode & 0644;
    options.exactMode = true;
  }
  const plat::ActingAs as(dir.Owner());
  // A file that took its name is written, whatever failed after the naming
  // (its close, the folder's flush): the writer answers true then.
  const bool ok = as.Ok() && plat::WriteWholeFileAt(dir.Fd(), Name(name),
                                                    std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())),
                                                    options);
  const int error = ok ? 0 : (errno != 0 ? errno : EIO);
  SetStoreError(error);
  if (written && ok) *written = Look(dir, name);
  return ok;
}

bool MakeStoreFolder(const Dir& dir, const QString& name) {
  const Bump bump;
  if (!dir.IsOpen()) {
    Unusable(dir);
    SetStoreError(ENOENT);
    return false;
  }
  const plat::ActingAs as(dir.Owner());
  struct stat parent {};
  const bool forOwner = dir.Owner() && ::fstat(dir.Fd(), &parent) == 0;
  const std::string leaf = Name(name);
  bool ok = as.Ok() && ::mkdirat(dir.Fd(), leaf.c_str(), forOwner ? 0700 : 0777) == 0;
  int error = ok ? 0 : (errno != 0 ? errno : EIO);
  if (ok && forOwner) {
    // The owner's folder gets its parent's modes, never root's umask.
    const plat::UniqueFd made(plat::Files().OpenAt(dir.Fd(), leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
    if (!made.Valid() || ::fchmod(made.Get(), parent.st_mode & 0755) != 0) {
      error = errno != 0 ? errno : EIO;
      ::unlinkat(dir.Fd(), leaf.c_str(), AT_REMOVEDIR);
      ok = false;
    }
  }
  SetStoreError(error);
  return ok;
}

bool RenameStoreFile(const Dir& fromDir, const QString& from, const Dir& toDir, const QString& to) {
  const Bump bump;
  if (!fromDir.IsOpen() || !toDir.IsOpen()) return false;
  const plat::ActingAs as(toDir.Owner());
  return as.Ok() && plat::Files().RenameAt(fromDir.Fd(), Name(from), toDir.Fd(), Name(to), 0) == 0;
}

bool TakeBackStoreFile(const Dir& dir, const QString& name, const FileId& file) {
  const Bump bump;
  if (!dir.IsOpen() || !Same(Look(dir, name), file)) return false;
  const plat::ActingAs as(dir.Owner());
  return as.Ok() && plat::Files().RemoveAt(dir.Fd(), Name(name), 0) == 0;
}

bool RemoveStoreFileAt(const Dir& dir, const QString& name) {
  const Bump bump;
  const plat::ActingAs as(dir.Owner());
  return dir.IsOpen() && as.Ok() && plat::Files().RemoveAt(dir.Fd(), Name(name), 0) == 0;
}

bool RemoveStoreFolder(const Dir& dir, const QString& name, const Dir& sub) {
  const Bump bump;
  struct stat own {};
  if (!dir.IsOpen() || !sub.IsOpen() || ::fstat(sub.Fd(), &own) != 0) return false;
  if (!Same(Look(dir, name), FileId{own.st_dev, own.st_ino, true})) return false;
  const plat::ActingAs as(dir.Owner());
  return as.Ok() && plat::Files().RemoveAt(dir.Fd(), Name(name), AT_REMOVEDIR) == 0;
}

}  // namespace ax::store
