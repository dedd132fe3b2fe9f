// The local vault's operations on single items: put, copy, move, get, rename,
// delete, create, exist, size and the child statistics.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/commands/C_KWVaultResult.h"
#include "agent/foundation/C_KWReportManager.h"
#include "agent/foundation/I_KWAppCenter.h"
#include "agent/foundation/KWFileHelpers.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWPath.h"
#include "agent/foundation/KWSpecialFolders.h"
#include "agent/foundation/KWText.h"
#include "agent/records/C_KWDataFolderInfo.h"
#include "agent/selection/C_KWChildInfo.h"
#include "agent/vaults/C_KWVaultLocal.h"
#include "agent/vaults/C_KWVaultLocalSupport.h"
#include "platform/FileAttributes.h"
#include "platform/FileSystem.h"
#include "platform/FolderReader.h"
#include "platform/RootedFolder.h"
#include "platform/UnnamedFile.h"
#include "platform/WholeFile.h"

using namespace kwlocal;

namespace {

using Walk = plat::RootedFolder::Walk;

std::string Native(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The pinned folder of a descriptor as a path prefix ending with "/".
QString At(const plat::UniqueFd& folder) { return QString::fromStdString(plat::AtPath(folder.Get())); }

// The marks a put gives the file it writes, as the record carries them.
struct Marks {
  bool hidden = false;
  bool system = false;
  bool readOnly = false;
  QString date;
};

// A file's last modification as a record's date.
QString DateOf(const struct stat& st) {
  return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(st.st_mtim.tv_sec))
      .toLocalTime()
      .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// Gives a file that has no name yet the record's attributes and date, added to
// the attributes it has (read-only from its mode, hidden for a dot name), as
// the file helpers give them to a named file.
void MarkUnnamed(int fd, const QString& name, const Marks& marks) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  uint32_t attributes = 0;
  if (!(st.st_mode & S_IWUSR)) attributes |= plat::kAttrReadOnly;
  if (name.size() > 1 && name.startsWith(QLatin1Char('.')) && name != QLatin1String(".."))
    attributes |= plat::kAttrHidden;
  if (marks.hidden) attributes |= plat::kAttrHidden;
  if (marks.system) attributes |= plat::kAttrSystem;
  if (marks.readOnly) attributes |= plat::kAttrReadOnly;
  plat::FileAttributes::SetOnFile(fd, attributes);
  const QDateTime date = QDateTime::fromString(marks.date, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
  if (date.isValid()) plat::FileAttributes::SetModifiedTimeOnFile(fd, date.toSecsSinceEpoch());
}

// Copies what remains of the open file `in` into `out`. Bytes that would
// pass the limit on file sizes are refused (EFBIG) before they are written,
// so that the limit's signal never ends the program.
bool CopyBytes(int in, int out) {
  std::vector<char> buffer(1 << 20);
  unsigned long long done = 0;
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got == 0;
    done += static_cast<unsigned long long>(got);
    if (!plat::FitsFileSizeLimit(done) || !plat::WriteAll(out, buffer.data(), static_cast<size_t>(got))) return false;
  }
}

// Copies the open file `in` into the pinned folder under `name`, so that the
// target is never seen half written and a kill at any point leaves nothing
// behind: the bytes go to an unnamed file of the folder, which gets its mode
// (the permission bits only: never set-user or set-group id), the `marks` when
// given, and is flushed to the disk; only then it is given its name, and the
// folder is flushed after. Nothing is done by that name afterwards: `placed`
// receives the facts of the file as it was named. With `replace` an existing
// target (a link too: it is replaced, not followed) is replaced, otherwise the
// copy fails when the name is taken.
bool CopyInto(int in, const plat::UniqueFd& folder, const QString& name, bool replace,
              const Marks* marks, struct stat& placed) {
  plat::FileSystem& files = plat::Files();
  bool ok = false;
  int error = 0;
  {
    plat::UnnamedFile out(folder.Get(), 0600, ".kwcopy-");
    ok = out.Opened() && CopyBytes(in, out.Fd());
    struct stat source {};
    if (ok && ::fstat(in, &source) == 0) ::fchmod(out.Fd(), source.st_mode & 0777);
    if (ok && marks) MarkUnnamed(out.Fd(), name, *marks);
    ok = ok && files.Fsync(out.Fd()) == 0 && ::fstat(out.Fd(), &placed) == 0;
    // Placing flushes the folder too.
    ok = ok && out.Place(Native(name), replace);
    error = errno;
  }
  // The reason outlives the removal of an unnamed file that was not placed.
  errno = error;
  return ok;
}

// A name or path that holds a zero byte: cut at it, it would name another file.
bool HoldsZero(const QString& text) { return text.contains(QChar(0)); }

// Opens a file of a pinned folder for reading, never through a link; a FIFO
// or another kind of file is refused without waiting on it. `link` tells
// whether a link stood under the name.
plat::UniqueFd OpenToRead(const plat::UniqueFd& folder, const QString& name, bool* link = nullptr) {
  if (link) *link = false;
  if (HoldsZero(name)) return plat::UniqueFd();
  plat::UniqueFd fd(::openat(folder.Get(), QFile::encodeName(name).constData(),
                             O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid() && link && errno == ELOOP) *link = true;
  struct stat st {};
  if (fd.Valid() && (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))) fd.Reset();
  return fd;
}

// Opens the local file a put copies: a regular file only, never a FIFO or a
// device. The path is the caller's: a link on it is followed only where root
// owns it or its owner owns what it leads to (`how` kRefused otherwise), and
// the file is read through what that walk opened.
plat::UniqueFd OpenSource(const QString& path, Walk& how, plat::Refusal& why) {
  how = Walk::kMissing;
  if (HoldsZero(path)) return plat::UniqueFd();
  const plat::UniqueFd walked = plat::OpenOwnedPath(Native(path), true, how, nullptr, &why);
  struct stat st {};
  if (!walked.Valid() || ::fstat(walked.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return plat::UniqueFd();
  plat::UniqueFd fd = plat::Reopen(walked.Get(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd.Valid() && (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))) fd.Reset();
  return fd;
}

// Whether the open file `file` is the one `name` of the pinned folder leads to.
bool SameFile(const plat::UniqueFd& file, const plat::UniqueFd& folder, const QString& name) {
  struct stat a {};
  struct stat b {};
  return !HoldsZero(name) && ::fstat(file.Get(), &a) == 0 &&
         ::fstatat(folder.Get(), QFile::encodeName(name).constData(), &b, 0) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// Whether an open file or folder carries the system mark.
bool SystemMarked(const plat::UniqueFd& fd) {
  uint32_t attributes = 0;
  return fd.Valid() && plat::FileAttributes::GetOfFile(fd.Get(), attributes) == plat::kSuccess &&
         (attributes & plat::kAttrSystem);
}

}  // namespace

int C_KWVaultLocal::Req_PUT(uint64_t, const QString& localPath, I_KWDataInfo* destination,
                            bool overwrite, int32_t) {
  if (localPath.isEmpty() || !destination) {
    LogError(QStringLiteral("C_KWVaultLocal::Req_PUT() : I_KWDataInfo == NULL"));
    return 21;
  }
  if (!IsFileRecord(destination)) {
    LogError(QStringLiteral("C_KWVaultLocal::Req_PUT() : I_KWDataInfo not a file"));
    return 21;
  }
  if (RefuseRecordPath(destination, "Req_PUT", true)) return 21;
  // The source is opened before anything is made: a source refused leaves the vault untouched.
  Walk how = Walk::kFound;
  plat::Refusal why = plat::Refusal::kNone;
  const plat::UniqueFd in = OpenSource(localPath, how, why);
  if (how == Walk::kRefused) {
    LogError(QStringLiteral("C_KWVaultLocal::Req_PUT() > refused path : ") + localPath + RefusedBy(why));
    return 21;
  }
  QString folder = SanitizeFolderPath(ToLocalPath(destination->GetPath()));
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  QString name = SanitizeName(NameOf(destination));
  const plat::UniqueFd pinned = OpenLocalFolder(folder, true, how, &why);
  if (how == Walk::kRefused) {
    LogError(QStringLiteral("C_KWVaultLocal::Req_PUT() > refused path : ") + folder + name + RefusedBy(why));
    return 21;
  }
  if (localPath == folder) return 0;
  // Putting a file onto itself must neither delete nor copy it.
  const QString target = folder + name;
  if (localPath == target) return 0;
  if (!pinned.Valid()) {
    LogError(QStringLiteral("C_KWVaultLocal::Req_PUT() > ") + target + QStringLiteral(" does not exists"));
    return 22;
  }
  const QString at = At(pinned);
  if (in.Valid() && SameFile(in, pinned, name)) return 0;

  const bool replace = overwrite && FileExists(at + name);
  if (!replace && PathTaken(at + name)) {
    name = FreeName(at, name);
    RenameRecord(destination, name);
  }
  Marks marks;
  marks.hidden = destination->GetAttributes() & kHidden;
  marks.system = destination->GetAttributes() & kSystem;
  marks.readOnly = destination->GetAttributes() & kReadOnly;
  marks.date = destination->GetDate();
  struct stat placed {};
  if (in.Valid() && CopyInto(in.Get(), pinned, name, replace, &marks, placed)) {
    if (name.compare(QLatin1String("desktop.ini"), Qt::CaseInsensitive) == 0) {
      // The folder's system mark makes the shell read its desktop.ini.
      uint32_t attributes = 0;
      plat::Result marked = plat::FileAttributes::Get(Native(at), attributes);
      if (marked == plat::kSuccess)
        marked = plat::FileAttributes::Set(Native(at), attributes | plat::kAttrSystem);
      if (marked != plat::kSuccess)
        Trace(2, 1, QStringLiteral("C_KWVaultLocal::Req_PUT() desktop.ini error : ") + QString::number(marked));
    }
    destination->SetDate(DateOf(placed));
    destination->SetSize(static_cast<uint64_t>(placed.st_size));
    return 0;
  }
  LogError(QStringLiteral("C_KWVaultLocal::Req_PUT() > cannot write ") + folder + name + QStringLiteral(" : ") +
           QString::fromLocal8Bit(std::strerror(errno)));
  // What stands under the name now is read where it stands, never through a link.
  struct stat st {};
  if (HoldsZero(name) ||
      ::fstatat(pinned.Get(), QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode)) {
    LogError(QStringLiteral("C_KWVaultLocal::Req_PUT() > ") + folder + name + QStringLiteral(" does not exists"));
    return 22;
  }
  destination->SetDate(DateOf(st));
  destination->SetSize(static_cast<uint64_t>(st.st_size));
  return 1;
}

namespace {

// The destination lies inside the source, component by component.
bool LiesInside(const QString& destination, const QString& source) {
  const QStringList outer = source.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  const QStringList inner = destination.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (inner.size() <= outer.size()) return false;
  for (qsizetype i = 0; i < outer.size(); ++i)
    if (inner[i] != outer[i]) return false;
  return true;
}

}  // namespace

int C_KWVaultLocal::Req_COPY(uint64_t, I_KWDataInfo* source, I_KWDataInfo* destination, bool move) {
  if (!source || !destination) {
    LogError(QStringLiteral("C_KWVaultLocal::Req_COPY() : I_KWDataInfo == NULL"));
    return 21;
  }
  if (!IsFileRecord(source) || !IsFileRecord(destination)) {
    LogError(QStringLiteral("C_KWVaultLocal::Req_COPY() : I_KWDataInfo not a file"));
    return 21;
  }
  const QString sourcePath = FullPathOf(source);
  const QString destinationPath = FullPathOf(destination);
  if (LiesInside(destinationPath, sourcePath)) {
    LogError(QStringLiteral("C_KWVaultLocal::Req_COPY() : recursive copy"));
    return 21;
  }
  if (RefuseRecordPath(source, "Req_COPY") || RefuseRecordPath(destination, "Req_COPY", true)) return 21;
  const QString from = ToLocalPath(sourcePath);
  QString folder = ToLocalPath(destination->GetPath());
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  QString name = NameOf(destination);
  if (IsSystemPath(from)) return 20;
  Walk how = Walk::kFound;
  QString sourceFolder = ToLocalPath(source->GetPath());
  if (!sourceFolder.endsWith(QLatin1Char('/'))) sourceFolder += QLatin1Char('/');
  const plat::UniqueFd sourcePinned = OpenLocalFolder(sourceFolder, false, how);
  if (how == Walk::kRefused) return 21;
  const plat::UniqueFd pinned = OpenLocalFolder(folder, false, how);
  if (how == Walk::kRefused) return 21;
  if (!sourcePinned.Valid() || !pinned.Valid()) return 41;
  const QString at = At(pinned);
  if (PathTaken(at + name)) {
    name = FreeName(at, name);
    RenameRecord(destination, name);
  }
  const QString sourceName = NameOf(source);
  const plat::UniqueFd in = OpenToRead(sourcePinned, sourceName);
  struct stat placed {};
  if (!in.Valid() || !CopyInto(in.Get(), pinned, name, false, nullptr, placed)) return 41;
  if (move) {
    Trace(5, 0x40, QStringLiteral(" NV > C_KWVaultLocal::Req_COPY DelFile : ") + from);
    ::unlinkat(sourcePinned.Get(), QFile::encodeName(sourceName).constData(), 0);
  }
  destination->SetDate(DateOf(placed));
  destination->SetFlag(int32_t(kWrite), true);
  destination->SetFlag(int32_t(kRead), false);
  return 0;
}

int C_KWVaultLocal::Req_MOVE(uint64_t requestId, I_KWDataInfo* source, I_KWDataInfo* destination) {
  if (!IsFileRecord(source)) {
    LogError(QStringLiteral("C_KWMetaVault::Req_MOVE() : I_KWDataInfo == NULL or not a file"));
    return 21;
  }
  if (source->GetAttributes() & kRead) return 49;
  return Req_COPY(requestId, source, destination, true);
}

int C_KWVaultLocal::Req_GET(uint64_t, I_KWDataInfo* record, QString& destination, int32_t) {
  if (!record) {
    LogError(QStringLiteral("C_KWVaultLocal::Req_GET() > I_KWDataInfo NULL"));
    return 21;
  }
  if (!IsFileRecord(record)) {
    LogError(QStringLiteral("C_KWMetaVault::Req_GET() : I_KWDataInfo not a file"));
    return 21;
  }
  if (RefuseRecordPath(record, "Req_GET")) return 21;
  // Nothing is copied: the answer is a path to the file the walk opened.
  QString folder = ToLocalPath(record->GetPath());
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  Walk how = Walk::kFound;
  const plat::UniqueFd pinned = OpenLocalFolder(folder, false, how);
  if (how == Walk::kRefused) return 21;
  if (!pinned.Valid()) return 22;
  bool link = false;
  plat::UniqueFd file = OpenToRead(pinned, NameOf(record), &link);
  if (!file.Valid()) return link ? 21 : 22;
  if (!m_oldCopiesCleared.exchange(true)) ClearOldCopies();
  destination = AnswerFor(ToLocalPath(FullPathOf(record)), std::move(file));
  return 0;
}

QString C_KWVaultLocal::AnswerFor(const QString& localPath, plat::UniqueFd file) {
  // Where only root or our own user could change the way to the file, its
  // own path leads to it for good, and nothing needs to be held.
  if (plat::SteadyPath(Native(localPath), file.Get())) return localPath;
  // Another user could put something else in its place: the answer is the
  // name of a descriptor of the file itself. The last answers keep theirs;
  // an older answer's number is reused for a newer one, so that it can only
  // ever lead to a file a walk of this vault checked, never to a file the
  // process opens for itself.
  struct stat st {};
  ::fstat(file.Get(), &st);
  std::lock_guard<std::mutex> lock(m_heldLock);
  int number = -1;
  const auto same = std::find_if(m_held.begin(), m_held.end(), [&st](const HeldAnswer& held) {
    return held.device == st.st_dev && held.inode == st.st_ino;
  });
  if (same != m_held.end()) {
    number = same->file.Get();
    std::rotate(same, same + 1, m_held.end());
  } else if (m_held.size() < kHeldAnswers) {
    number = file.Get();
    m_held.push_back(HeldAnswer{std::move(file), st.st_dev, st.st_ino});
  } else {
    HeldAnswer oldest = std::move(m_held.front());
    m_held.erase(m_held.begin());
    if (::dup3(file.Get(), oldest.file.Get(), O_CLOEXEC) < 0) oldest.file = std::move(file);
    oldest.device = st.st_dev;
    oldest.inode = st.st_ino;
    number = oldest.file.Get();
    m_held.push_back(std::move(oldest));
  }
  return QStringLiteral("/proc/self/fd/") + QString::number(number);
}

void C_KWVaultLocal::ClearOldCopies() {
  // Earlier agents answered with copies in "LocalVault-<uid>" of the
  // temporary folder: those a process now gone left there go, and the
  // folder with them once it is empty. Only where no other user could have
  // put or renamed anything under those names: the folder is ours and
  // nobody else may write in it, and in the temporary folder nobody but us
  // (or root) may rename it (it is ours or root's, and sticky or closed to
  // others; a folder of ours moves into another folder only with our right
  // to write in it).
  I_KWAppCenter* centre = GetAppCenter();
  QString base = centre ? centre->GetTempDir() : QString();
  if (base.isEmpty()) base = QDir::tempPath();
  const plat::UniqueFd parent(::open(Native(base).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat above {};
  if (!parent.Valid() || ::fstat(parent.Get(), &above) != 0 ||
      (above.st_uid != ::geteuid() && above.st_uid != 0) ||
      ((above.st_mode & 022) != 0 && (above.st_mode & S_ISVTX) == 0))
    return;
  const std::string name = "LocalVault-" + std::to_string(::geteuid());
  const plat::UniqueFd old(::openat(parent.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!old.Valid() || ::fstat(old.Get(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)
    return;
  plat::UnnamedFile::RemoveStale(old.Get(), "kwget-");
  ::unlinkat(parent.Get(), name.c_str(), AT_REMOVEDIR);
}

int C_KWVaultLocal::Req_RENAME(uint64_t, I_KWDataInfo* item, I_KWDataInfo* newName) {
  if (!IsFileRecord(item) || !IsFileRecord(newName)) {
    LogError(QStringLiteral("C_KWVaultLocal::Req_RENAME() : I_KWDataInfo == NULL or not a file"));
    return 21;
  }
  const QString name = NameOf(newName);
  if (RefuseRecordPath(item, "Req_RENAME", true) || !IsSafeName(name)) return 21;
  QString folder = ToLocalPath(item->GetPath());
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  const QString old = NameOf(item);
  if (IsSystemPath(folder + old)) return 37;
  Walk how = Walk::kFound;
  const plat::UniqueFd pinned = OpenLocalFolder(folder, false, how);
  if (how == Walk::kRefused) return 21;
  if (!pinned.Valid()) return 22;
  // Like Windows, a rename never replaces an existing item.
  const QString at = At(pinned);
  if (plat::FileAttributes::RenameNoReplace(Native(at + old), Native(at + name)) != plat::kSuccess) return 35;
  RenameRecord(newName, name);
  return 0;
}

int C_KWVaultLocal::Req_DELETE(uint64_t, const QList<I_KWDataInfo*>& items, bool toTrash,
                               I_KWVaultResult* result) {
  if (!result) {
    LogError(QStringLiteral("C_KWVaultLocal::Req_DELETE() : par_result == NULL"));
    return 1;
  }
  const int first = result->GetCount();
  result->AddItems(items);
  for (int i = 0; i < items.size(); ++i) {
    I_KWDataInfo* record = items[i];
    const int index = first + i;
    if (!record) continue;
    if (!IsFileRecord(record)) {
      LogError(QStringLiteral("C_KWVaultLocal::Req_DELETE() > invalid data info"));
      result->SetStatus(index, 21);
      continue;
    }
    // Cut at a zero byte the name would be another file's: it is not there to delete.
    if (HoldsZero(NameOf(record)) || HoldsZero(record->GetPath())) {
      result->SetStatus(index, 39);
      continue;
    }
    // A link as the item itself is removed, never followed.
    if (RefuseRecordPath(record, "Req_DELETE", true)) {
      result->SetStatus(index, 21);
      continue;
    }
    QString folder = ToLocalPath(record->GetPath());
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    const QString name = NameOf(record);
    if (IsSystemPath(folder + name)) {
      LogError(QStringLiteral("C_KWVaultLocal::Req_DELETE() > system path : ") + folder);
      result->SetStatus(index, 49);
      continue;
    }
    Walk how = Walk::kFound;
    plat::Refusal why = plat::Refusal::kNone;
    const plat::UniqueFd pinned = OpenLocalFolder(folder, false, how, &why);
    if (how == Walk::kRefused) {
      LogError(QStringLiteral("C_KWVaultLocal::Req_DELETE() > refused path : ") + folder + name + RefusedBy(why));
      result->SetStatus(index, 21);
      continue;
    }
    if (!pinned.Valid()) return 22;
    bool done;
    const QByteArray leaf = QFile::encodeName(name);
    if (toTrash) {
      // Moved from the folder the walk opened; the trash records the item's own path.
      done = plat::MoveToTrash(pinned.Get(), leaf.toStdString(), Native(folder + name));
    } else {
      struct stat st {};
      done = ::fstatat(pinned.Get(), leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode) &&
             ::unlinkat(pinned.Get(), leaf.constData(), 0) == 0;
    }
    result->SetStatus(index, done ? 0 : 39);
  }
  return result->GetResult();
}

int C_KWVaultLocal::Req_CREATE(uint64_t, I_KWDataInfo* folderRecord) {
  if (!IsFolder(folderRecord)) {
    LogError(QStringLiteral("C_KWVaultLocal::Req_CREATE() : I_KWDataInfo == NULL or not a folder"));
    return 21;
  }
  if (RefuseRecordPath(folderRecord, "Req_CREATE", true)) return 21;
  const QString vaultFolder = folderRecord->GetPath();
  QString parent = ToLocalPath(vaultFolder);
  if (parent == QLatin1String("/") && m_root.isEmpty()) return 20;
  if (!parent.endsWith(QLatin1Char('/'))) parent += QLatin1Char('/');
  Walk how = Walk::kFound;
  const plat::UniqueFd pinned = OpenLocalFolder(parent, false, how);
  if (how == Walk::kRefused) return 21;
  if (!pinned.Valid()) return 22;
  const QString at = At(pinned);
  QString name = NameOf(folderRecord);
  if (PathTaken(at + name)) name = FreeName(at, name);
  if (::mkdirat(pinned.Get(), QFile::encodeName(name).constData(), 0777) != 0) return 40;
  const QString created = parent + name;
  RenameRecord(folderRecord, name);
  // The new folder's facts are read from the folder itself, never through what
  // may stand under its name by now.
  const plat::UniqueFd made(::openat(pinned.Get(), QFile::encodeName(name).constData(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  const bool madeThere = made.Valid() && ::fstat(made.Get(), &st) == 0;
  folderRecord->SetDate(madeThere ? DateOf(st) : QString());
  folderRecord->SetSize(0);  // a folder has no file size
  folderRecord->SetPath(vaultFolder);
  folderRecord->SetVaultID(folderRecord->GetVaultID());
  folderRecord->SetApp(folderRecord->GetApp());
  const QString path = created + QLatin1Char('/');
  const QString profiles = ProfilesRoot();
  const bool isProtected =
      SystemMarked(made) || path.contains(WindowsFolder()) || path.contains(ProgramFilesFolder()) ||
      (profiles.size() > 1 && path.contains(profiles) && !path.contains(QLatin1String("Bureau")) &&
       !path.contains(QLatin1String("Mes documents")));
  folderRecord->SetFlag(int32_t(kRead), true);
  folderRecord->SetFlag(int32_t(kWrite), !isProtected);
  return 0;
}

int C_KWVaultLocal::Req_EXIST(uint64_t, I_KWDataInfo* record, I_KWDataInfo** out) {
  if (!record || !out) {
    LogError(QStringLiteral("C_KWVaultLocal::Req_EXIST() > param NULL"));
    return 21;
  }
  if (!IsFileRecord(record) && !IsFolder(record)) {
    LogError(QStringLiteral("C_KWVaultLocal::Req_EXIST() > not a file or a folder"));
    return 21;
  }
  *out = nullptr;
  if (RefuseRecordPath(record, "Req_EXIST")) return 21;
  const QString path = SanitizeFolderPath(ToLocalPath(FullPathOf(record)));
  struct stat st {};
  if (!StatLocal(path, st) || (IsFolder(record) ? !S_ISDIR(st.st_mode) : S_ISDIR(st.st_mode)))
    return 0;
  I_KWDataInfo* copy = record->Clone();
  copy->SetDate(DateOf(st));
  copy->SetSize(IsFolder(record) ? 0 : static_cast<uint64_t>(st.st_size));
  *out = copy;
  return 0;
}

int C_KWVaultLocal::Req_GETSIZE(uint64_t, const QString& folderPath, const QString& name,
                                uint64_t* size, bool) {
  if (!size || !IsSafeVaultPath(folderPath) || !IsSafeName(name)) return 21;
  const QString path = ToLocalPath(folderPath + name);
  if (!IsInsideRoot(path)) return 21;
  struct stat st {};
  if (!StatLocal(path, st)) return 47;
  *size = static_cast<uint64_t>(st.st_size);
  return 0;
}

bool C_KWVaultLocal::StatLocal(const QString& localPath, struct stat& st) const {
  QString target = localPath;
  while (target.size() > 1 && target.endsWith(QLatin1Char('/'))) target.chop(1);
  Walk how = Walk::kFound;
  if (target + QLatin1Char('/') == m_root || (m_root.isEmpty() && target == QLatin1String("/"))) {
    const plat::UniqueFd self =
        OpenLocalFolder(m_root.isEmpty() ? QStringLiteral("/") : m_root, false, how);
    return self.Valid() && ::fstat(self.Get(), &st) == 0;
  }
  const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) return false;
  const plat::UniqueFd parent = OpenLocalFolder(target.left(slash + 1), false, how);
  const QByteArray leaf = QFile::encodeName(target.mid(slash + 1));
  return parent.Valid() && !leaf.isEmpty() &&
         ::fstatat(parent.Get(), leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         !S_ISLNK(st.st_mode);
}

int C_KWVaultLocal::Req_GETCHILDINFO(uint64_t requestId, I_KWDataInfo* folder, C_KWChildInfo** out,
                                     bool withHidden, bool withSystem) {
  if (!folder) {
    LogError(QStringLiteral("C_KWVaultLocal::Req_GETCHILDINFO() > data info is NULL"));
    return 21;
  }
  if (!out) {
    LogError(QStringLiteral("C_KWVaultLocal::Req_GETCHILDINFO() > par_childInfo is NULL"));
    return 21;
  }
  if (!IsFolder(folder)) {
    LogError(QStringLiteral("C_KWVaultLocal::Req_GETCHILDINFO() > cannot calculate a non folder data"));
    return 21;
  }
  int result = RefuseRecordPath(folder, "Req_GETCHILDINFO")
                   ? 21
                   : ChildInfoStep(requestId, folder, out, withHidden, withSystem);
  m_childInfoStop = false;
  return result;
}

namespace {

// What every level of one child-statistics request shares, worked out once for
// the request instead of once per folder (the FilesNotToBackup list alone is a
// registry read).
struct ChildInfoRules {
  ChildInfoRules(const C_KWVaultLocal* vault, bool hidden, bool system)
      : owner(vault), withHidden(hidden), withSystem(system), excluded(hidden, system) {
    I_KWAppCenter* centre = GetAppCenter();
    plainFolders = centre && centre->IsPlainFolderMode();
  }
  const C_KWVaultLocal* owner;
  bool withHidden;
  bool withSystem;
  ExclusionTest excluded;
  SpecialFolders special;
  bool plainFolders = false;
};

// The rules of the request running on this thread; each thread walks its own.
thread_local const ChildInfoRules* t_childRules = nullptr;

// Puts the rules in place for the deeper levels and takes them away when the
// level that made them returns.
class RulesInPlace {
 public:
  explicit RulesInPlace(const ChildInfoRules* rules) : m_saved(t_childRules) { t_childRules = rules; }
  ~RulesInPlace() { t_childRules = m_saved; }
  RulesInPlace(const RulesInPlace&) = delete;
  RulesInPlace& operator=(const RulesInPlace&) = delete;

 private:
  const ChildInfoRules* m_saved;
};

// Appends a name read from the disk; most names are plain ASCII and need no decoding.
void AppendName(QString& to, const std::string& name) {
  for (unsigned char c : name) {
    if (c >= 0x80) {
      to += QString::fromStdString(name);
      return;
    }
  }
  to += QLatin1StringView(name.data(), static_cast<qsizetype>(name.size()));
}

}  // namespace

int C_KWVaultLocal::ChildInfoStep(uint64_t requestId, I_KWDataInfo* folder, C_KWChildInfo** out,
                                  bool withHidden, bool withSystem) {
  if (m_childInfoStop) return 6;
  const QString vaultPath = FullPathOf(folder);
  if (m_root.isEmpty() && vaultPath == QLatin1String("/")) {
    LogError(QStringLiteral("C_KWVaultLocal::Req_GETCHILDINFO() > cannot calculate / of workstation"));
    return 21;
  }
  QString local = ToLocalPath(vaultPath);
  if (local.isEmpty()) {
    LogError(QStringLiteral("C_KWVaultLocal::Req_GETCHILDINFO() > cannot calculate / of workstation"));
    return 21;
  }
  if (!local.endsWith(QLatin1Char('/'))) local += QLatin1Char('/');
  std::optional<ChildInfoRules> own;
  const ChildInfoRules* rules = t_childRules;
  if (!rules || rules->owner != this || rules->withHidden != withHidden || rules->withSystem != withSystem)
    rules = &own.emplace(this, withHidden, withSystem);
  const RulesInPlace inPlace(rules);

  uint32_t count = 0;
  uint64_t size = 0;
  QStringList subfolders;
  // One buffer holds each entry's full path in turn.
  QString full = local;
  const qsizetype base = full.size();
  full.reserve(base + 256);

  auto visit = [&](const plat::FolderEntry& entry) -> bool {
    // Only files are counted and only folders descended; a link to a folder
    // may lead back to an ancestor, so the walk never follows one.
    if (entry.isDirectory ? entry.isLink : !entry.isFile) return true;
    full.truncate(base);
    AppendName(full, entry.name);
    if (rules->excluded(full)) return true;
    const bool system = !withSystem && (entry.attributes & plat::kAttrSystem);
    const bool hidden = !withHidden && (entry.attributes & plat::kAttrHidden);
    if ((system || hidden) &&
        QStringView(full).mid(base).compare(QLatin1String("desktop.ini"), Qt::CaseInsensitive) != 0)
      return true;
    if (entry.isDirectory) {
      if (rules->plainFolders || !rules->special.IsUserFolder(full + QLatin1Char('/')))
        subfolders << full.mid(base);
      return true;
    }
    ++count;
    size += entry.size;
    return true;
  };
  // The folder is read where the walk opened it: a folder exchanged for a link
  // after the check is never counted.
  Walk how = Walk::kFound;
  const plat::UniqueFd pinned = OpenLocalFolder(local, false, how);
  if (how == Walk::kRefused) return 21;
  int error = 0;
  // With both kinds wanted the hidden and system bits decide nothing.
  if (!pinned.Valid() ||
      !plat::ReadFolder(pinned.Get(), visit, error, !(withHidden && withSystem))) {
    LogError(QStringLiteral("C_KWVaultLocal::Req_GETCHILDINFO() > Impossible d'ouvrir le repertoire ") + local);
    return 22;
  }
  if (error != 0) {
    LogError(QStringLiteral("C_KWVaultLocal::Req_GETCHILDINFO() > ERROR ") + QString::number(error));
    return 1;
  }
  const QString folderBase = vaultPath.endsWith(QLatin1Char('/')) ? vaultPath : vaultPath + QLatin1Char('/');
  for (const QString& name : subfolders) {
    C_KWDataFolderInfo sub;
    sub.SetFullPath(folderBase + name);
    sub.SetVaultID(folder->GetVaultID());
    C_KWChildInfo* part = nullptr;
    const int result = ChildInfoStep(requestId, &sub, &part, withHidden, withSystem);
    if (result != 0) return result;
    count += part->GetCount();
    size += part->GetSize();
    delete part;
  }
  *out = new C_KWChildInfo(count, size);
  return 0;
}
