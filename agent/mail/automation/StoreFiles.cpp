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

std::string Name(const QString& name) { return QFile::encodeName(name).toStdString(); }

// What stands under a name, in the words of a refusal.
QString KindWords(mode_t mode) {
  if (S_ISLNK(mode)) return QStringLiteral("a link");
  if (S_ISFIFO(mode)) return QStringLiteral("a FIFO");
  if (S_ISDIR(mode)) return QStringLiteral("a folder");
  if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("a device");
  if (S_ISSOCK(mode)) return QStringLiteral("a socket");
  return QStringLiteral("not a regular file");
}

FileId Look(const Dir& dir, const QString& name) {
  FileId id;
  struct stat st {};
  if (plat::Files().StatAt(dir.Fd(), Name(name), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.found = true;
  }
  return id;
}

bool Same(const FileId& a, const FileId& b) { return a.found && b.found && a.dev == b.dev && a.ino == b.ino; }

}  // namespace

QString LastStoreRefusal() { return t_lastRefusal; }
void NoteStoreRefusal(const QString& words) { t_lastRefusal = words; }

FolderTable::FolderTable(QString root) : m_root(std::move(root)) {
  while (m_root.size() > 1 && m_root.endsWith(QLatin1Char('/'))) m_root.chop(1);
}

Dir FolderTable::Open(const QString& given) {
  QString path = given;
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  {
    QMutexLocker guard(&m_lock);
    const auto it = m_open.constFind(path);
    if (it != m_open.constEnd()) return *it;
  }
  plat::PathWalk how = plat::PathWalk::kMissing;
  plat::Refusal why = plat::Refusal::kNone;
  plat::UniqueFd fd;
  if (path == m_root) {
    // The root is a caller's path: links on it are judged by the platform's rule.
    fd = plat::OpenOwnedPath(Name(path), true, how, nullptr, &why);
  } else if (path.startsWith(m_root + QLatin1Char('/'))) {
    // A folder below is a name in its folder, itself opened once from the root.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const Dir parent = Open(path.left(slash));
    const std::string name = Name(path.mid(slash + 1));
    if (parent.IsOpen() && !name.empty() && name != "." && name != "..") {
      plat::UniqueFd at(plat::Files().OpenAt(parent.Fd(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0));
      struct stat st {};
      if (at.Valid() && ::fstat(at.Get(), &st) == 0) {
        how = plat::PathWalk::kFound;
        fd = S_ISLNK(st.st_mode) ? plat::FollowNameLink(parent.Fd(), at.Get(), st, how, nullptr, &why) : std::move(at);
      }
    }
  }
  struct stat st {};
  if (fd.Valid() && (::fstat(fd.Get(), &st) != 0 || !S_ISDIR(st.st_mode))) fd.Reset();
  if (how == plat::PathWalk::kRefused)
    NoteStoreRefusal(path + QString::fromStdString(" " + plat::WalkRefusedWords(why)));
  Dir dir(path, fd.Valid() ? std::make_shared<const plat::UniqueFd>(std::move(fd)) : nullptr);
  QMutexLocker guard(&m_lock);
  return *m_open.insert(path, dir);
}

void FolderTable::Forget(const QString& path) {
  QMutexLocker guard(&m_lock);
  for (auto it = m_open.begin(); it != m_open.end();) {
    if (it.key() == path || it.key().startsWith(path + QLatin1Char('/')))
      it = m_open.erase(it);
    else
      ++it;
  }
}

Dir OpenFolderAlone(const QString& path) {
  FolderTable alone(path);
  return alone.Open(path);
}

QStringList FolderEntries(const Dir& dir, bool folders) {
  QStringList names;
  if (!dir.IsOpen()) return names;
  plat::UniqueFd listed = plat::Reopen(dir.Fd(), O_RDONLY | O_DIRECTORY);
  DIR* stream = listed.Valid() ? ::fdopendir(listed.Get()) : nullptr;
  if (!stream) return names;
  listed.Release();
  while (const dirent* entry = ::readdir(stream)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    bool isFolder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      // A link that leads to a folder is listed as one; opening it judges it.
      struct stat st {};
      isFolder = ::fstatat(::dirfd(stream), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    if (isFolder == folders) names.append(QFile::decodeName(entry->d_name));
  }
  ::closedir(stream);
  return names;
}

int64_t ModifiedNs(const Dir& dir) {
  struct stat st {};
  if (!dir.IsOpen() || ::fstat(dir.Fd(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

plat::UniqueFd OpenStoreFile(const Dir& dir, const QString& name, ReadEnd* end) {
  *end = ReadEnd::kRefused;
  if (!dir.IsOpen()) return plat::UniqueFd();
  // Looked at without opening it: a device is never opened, a FIFO never
  // waited on, a link never followed.
  const plat::UniqueFd at(plat::Files().OpenAt(dir.Fd(), Name(name), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0));
  struct stat st {};
  if (!at.Valid() && errno == ENOENT) {
    *end = ReadEnd::kMissing;
    return plat::UniqueFd();
  }
  if (at.Valid() && ::fstat(at.Get(), &st) != 0) {
    // A look that failed tells nothing of what stands there: not read.
    NoteStoreRefusal(dir.FilePath(name) + QStringLiteral(" cannot be looked at: ") +
                     QString::fromLocal8Bit(std::strerror(errno)));
    return plat::UniqueFd();
  }
  if (at.Valid() && !S_ISREG(st.st_mode)) {
    NoteStoreRefusal(dir.FilePath(name) + QStringLiteral(" is ") + KindWords(st.st_mode) +
                     QStringLiteral(", not a file of the store: it is not read"));
    return plat::UniqueFd();
  }
  // The very file looked at, never what stands under the name by now.
  plat::UniqueFd file = at.Valid() ? plat::Reopen(at.Get(), O_RDONLY | O_NONBLOCK | O_NOCTTY) : plat::UniqueFd();
  if (!file.Valid()) {
    NoteStoreRefusal(dir.FilePath(name) + QStringLiteral(" cannot be read: ") +
                     QString::fromLocal8Bit(std::strerror(errno)));
    return file;
  }
  *end = ReadEnd::kRead;
  return file;
}

ReadEnd ReadStoreFile(const Dir& dir, const QString& name, QByteArray* bytes) {
  bytes->clear();
  ReadEnd end = ReadEnd::kRefused;
  const plat::UniqueFd file = OpenStoreFile(dir, name, &end);
  if (!file.Valid()) return end;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.Get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      NoteStoreRefusal(dir.FilePath(name) + QStringLiteral(" cannot be read: ") +
                       QString::fromLocal8Bit(std::strerror(errno)));
      bytes->clear();
      return ReadEnd::kRefused;
    }
    bytes->append(buffer, n);
  }
  return ReadEnd::kRead;
}

bool StoreFileFacts(const Dir& dir, const QString& name, qint64* size, int64_t* modifiedMs) {
  struct stat st {};
  if (!dir.IsOpen() || ::fstatat(dir.Fd(), Name(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode))
    return false;
  if (size) *size = st.st_size;
  if (modifiedMs) *modifiedMs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  return true;
}

bool StoreNameTaken(const Dir& dir, const QString& name) {
  struct stat st {};
  return dir.IsOpen() && (::fstatat(dir.Fd(), Name(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT);
}

bool WriteStoreFile(const Dir& dir, const QString& name, const QByteArray& bytes, FileId* written) {
  struct Bump {
    ~Bump() { BumpStoreGeneration(); }
  } bump;
  if (!dir.IsOpen()) {
    SetStoreError(ENOENT);
    return false;
  }
  // A file that took its name is written, whatever failed after the naming
  // (its close, the folder's flush): the writer answers true then.
  const bool ok = plat::WriteWholeFileAt(dir.Fd(), Name(name),
                                         std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
  const int error = ok ? 0 : (errno != 0 ? errno : EIO);
  const FileId after = Look(dir, name);
  SetStoreError(ok ? 0 : error);
  if (written) *written = ok ? after : FileId{};
  return ok;
}

bool TakeBackStoreFile(const Dir& dir, const QString& name, const FileId& file) {
  struct Bump {
    ~Bump() { BumpStoreGeneration(); }
  } bump;
  if (!dir.IsOpen() || !Same(Look(dir, name), file)) return false;
  return plat::Files().RemoveAt(dir.Fd(), Name(name), 0) == 0;
}

bool RemoveStoreFileAt(const Dir& dir, const QString& name) {
  struct Bump {
    ~Bump() { BumpStoreGeneration(); }
  } bump;
  return dir.IsOpen() && plat::Files().RemoveAt(dir.Fd(), Name(name), 0) == 0;
}

bool RemoveStoreFolder(const Dir& dir, const QString& name, const Dir& sub) {
  struct Bump {
    ~Bump() { BumpStoreGeneration(); }
  } bump;
  struct stat own {};
  if (!dir.IsOpen() || !sub.IsOpen() || ::fstat(sub.Fd(), &own) != 0) return false;
  if (!Same(Look(dir, name), FileId{own.st_dev, own.st_ino, true})) return false;
  return plat::Files().RemoveAt(dir.Fd(), Name(name), AT_REMOVEDIR) == 0;
}

}  // namespace ax::store
