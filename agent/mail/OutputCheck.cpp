#include "agent/mail/OutputCheck.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agent/records/StringFile.h"
#include "platform/FileSystem.h"
#include "platform/RootedFolder.h"
#include "platform/UnnamedFile.h"
#include "platform/Utf.h"
#include "platform/WriterLock.h"

namespace mailverbs {

namespace {

// The suffixes of the files an output consists of, and of a list's lock file.
constexpr const char* kListFiles[] = {"", ".idx"};
constexpr char kLockFile[] = ".lck";
// A list's journal, which a name there that is none of the list's refuses.
constexpr char kJournal[] = ".idx.jnl";

int FileCount(bool list) { return list ? 2 : 1; }

// Whether this process may make and write files in the folder, as its
// effective user: 0, or the error that says why not.
int FolderRefuses(const QByteArray& folder) {
  return ::faccessat(AT_FDCWD, folder.constData(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// Whether the folder takes a new file: 0, or the error that says why not. A
// folder this process may write can still take none (/proc takes none even
// from root); the file tried is unnamed, or hidden under the prefix the saves
// use, and goes at once.
int FolderTakesNoFile(const QByteArray& folder) {
  const plat::UniqueFd at(
      plat::Files().Open(folder.toStdString(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
  if (!at.Valid()) return errno;
  errno = 0;
  const plat::UnnamedFile tried(at.Get(), 0600, ".kwsaved-", false);
  return tried.Opened() ? 0 : (errno != 0 ? errno : EIO);
}

// Whether `why` is the words of a lock file's own refusal (a name there
// that is none, or a folder that takes none); else the lock file was not to
// be made beside the file another user's link leads to.
bool LockFileRefused(const QString& why) {
  using plat::WriterLock;
  for (const WriterLock::Refusal r :
       {WriterLock::Refusal::kLink, WriterLock::Refusal::kNotRegular, WriterLock::Refusal::kSecondName,
        WriterLock::Refusal::kOwner, WriterLock::Refusal::kTooOpen, WriterLock::Refusal::kFolder})
    if (why == QLatin1String(WriterLock::RefusalWords(r))) return true;
  return false;
}

// A list's lock file that keeps its writers out, named where it stands
// (`at`: ListFilesAt), with why and with what clears it: the name there
// removed; where none could be made in the folder, a user who may write it;
// and where another user's link at `caller` keeps it from being made beside
// the file the link leads to (only where that user could make it), that
// file's own name, by which this user's own rights decide (root's too).
QString LockInTheWay(const QString& caller, const QString& at, const QString& why) {
  const QString clears =
      !LockFileRefused(why)
          ? QStringLiteral("name the file itself, %1, to write it with this user's own rights").arg(at)
      : why == QLatin1String(plat::WriterLock::RefusalWords(plat::WriterLock::Refusal::kFolder))
          ? QStringLiteral("a user who may write the folder can write the list")
          : QStringLiteral("remove it to write the list");
  return QStringLiteral("cannot write %1: its lock file %2 %3 (%4)")
      .arg(caller, at + QLatin1String(kLockFile), why, clears);
}

// A file under the index's name that is none of the list's: the list is
// written once it is gone.
QString IndexInTheWay(const QString& file, const QString& why) {
  return QStringLiteral("cannot write %1: it %2 (remove it to write the list)").arg(file, why);
}

// A name under the journal's that is none of the list's: the list is
// written anew, or added to, once it is gone.
QString JournalInTheWay(const QString& caller, const QString& at, const QString& why) {
  return QStringLiteral("cannot write %1: its journal %2 %3 (remove it to write the list)")
      .arg(caller, at + QLatin1String(kJournal), why);
}

// The last result file this thread could not make.
thread_local QString t_notMade;
thread_local int t_notMadeError = 0;

}  // namespace

QString ListFilesAt(const QByteArray& work, const QString& caller) {
  const QString data = QFile::decodeName(work);
  const QString at = StringFile::FilesAt(data);
  return at.isEmpty() || at == data ? caller : at;
}

QString Shown(const QString& name) {
  return QString::fromStdString(plat::Printable(name.toLocal8Bit().toStdString()));
}

void NoteNotMade(const QString& work, int error) {
  t_notMade = work;
  t_notMadeError = error;
}

QString InWords(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return QStringLiteral("permission denied");
    case ENOENT:
      return QStringLiteral("no such file or folder");
    case ENOTDIR:
      return QStringLiteral("a part of the path is not a folder");
    case EISDIR:
      return QStringLiteral("it is a folder");
    case EROFS:
      return QStringLiteral("the file system is read-only");
    case ELOOP:
      return QStringLiteral("it is a link");
    case EWOULDBLOCK:
      return QStringLiteral("another process of this user or root holds it (end that process, or try again)");
    case StringFile::kHeldByAnotherUser:
      return QStringLiteral("another user's process holds it");
    case StringFile::kSecondName:
      return QStringLiteral("it ") + QLatin1String(StringFile::kSecondNameWords);
    case ENAMETOOLONG:
      return QStringLiteral("the name is too long");
    case ENXIO:
    case EINVAL:
    case ESPIPE:
      return QStringLiteral("it is not a regular file");
    default:
      break;
  }
  // The system's own words, never its number.
  const QString text = QString::fromLocal8Bit(std::strerror(error));
  for (const QChar c : text)
    if (c.isDigit()) return QStringLiteral("the system refused it");
  return text.isEmpty() ? QStringLiteral("the system refused it") : text.left(1).toLower() + text.mid(1);
}

QString NotAFile(const QByteArray& work, const QString& caller, bool list) {
  // The index stands beside the file the list is: for a name reached
  // through a link, the file it leads to.
  const QString files = list ? ListFilesAt(work, caller) : caller;
  const bool beside = files != caller;
  for (int i = 0; i < FileCount(list); ++i) {
    const bool there = i > 0 && beside;
    const QByteArray at = (there ? QFile::encodeName(files) : work) + kListFiles[i];
    struct stat st {};
    if (::lstat(at.constData(), &st) != 0) continue;
    // A link under the name is there only when the caller's rule followed it
    // to a file: the list goes into that file. A link beside that file is
    // none of the list's, which its writers refuse and name as such.
    if (S_ISLNK(st.st_mode) && (there || ::stat(at.constData(), &st) != 0)) continue;
    if (!S_ISREG(st.st_mode)) return (there ? files : caller) + QLatin1String(kListFiles[i]);
  }
  return QString();
}

bool ListNotOpened(const QByteArray& work) {
  if (!StringFile::LockRefusal(QFile::decodeName(work + kLockFile)).isEmpty()) return true;
  // A list refused for its journal's name is refused before any byte.
  if (!StringFile::LockRefusal(QFile::decodeName(work + kJournal)).isEmpty()) return true;
  for (const char* suffix : kListFiles)
    if (StringFile::OpenError(QFile::decodeName(work + suffix)) != 0) return true;
  return false;
}

QString WhyNotWritten(const QByteArray& work, const QString& caller, bool list, bool folderFound) {
  const QString name = NotAFile(work, caller, list);
  if (!name.isEmpty()) return name + QStringLiteral(" is not a regular file");
  if (!folderFound) {
    // The nearest folder that is there says why the rest could not be made.
    QFileInfo above(QFileInfo(caller).absolutePath());
    while (!above.exists() && !above.isRoot()) above = QFileInfo(above.absolutePath());
    if (!above.isDir())
      return QStringLiteral("cannot make the folder of %1: %2 is not a folder").arg(caller, above.filePath());
    const int refused = FolderRefuses(QFile::encodeName(above.filePath()));
    return QStringLiteral("cannot make the folder of %1%2")
        .arg(caller, refused ? QStringLiteral(": ") + InWords(refused) : QString());
  }
  // A list's lock file that is none is refused with its reason, and with
  // what clears it: the name there removed, or a folder that may be written.
  // They are named where they stand (for a list reached through a link,
  // beside the file it leads to), as the list's writers met them.
  const QString at = list ? ListFilesAt(work, caller) : caller;
  if (list) {
    const QString lockFile = QFile::decodeName(work + kLockFile);
    const QString refused = StringFile::LockRefusal(lockFile);
    if (!refused.isEmpty()) return LockInTheWay(caller, at, refused);
    const QString journal = StringFile::LockRefusal(QFile::decodeName(work + kJournal));
    if (!journal.isEmpty()) return JournalInTheWay(caller, at, journal);
  }
  for (int i = 0; i < FileCount(list); ++i) {
    const int error = StringFile::OpenError(QFile::decodeName(work + kListFiles[i]));
    if (error == 0) continue;
    const QString file = (i == 0 ? caller : at) + QLatin1String(kListFiles[i]);
    // A file there that is none of the list's is named with why.
    const QString refused = StringFile::LockRefusal(QFile::decodeName(work + kListFiles[i]));
    if (!refused.isEmpty()) return IndexInTheWay(file, refused);
    // A folder that is there and refuses a new name without a rights issue
    // (as /proc does) is said as such, not as a missing file.
    if (error == ENOENT) return QStringLiteral("cannot write %1: its folder takes no new files").arg(file);
    return QStringLiteral("cannot write %1: %2").arg(file, InWords(error));
  }
  // What this thread's opens did not see (another process wrote, or was to
  // write, the list): a look now at the names beside it, as its writers
  // judge them.
  if (list) {
    const QString data = QFile::decodeName(work);
    QString name, why;
    if (StringFile::NameInTheWay(data, name, why)) {
      const QString suffix = name.mid(data.size());
      if (suffix.isEmpty()) return QStringLiteral("cannot write %1: it %2").arg(caller, why);
      if (suffix == QLatin1String(kLockFile))
        return LockInTheWay(caller, at, why);
      if (suffix == QLatin1String(kJournal)) return JournalInTheWay(caller, at, why);
      return IndexInTheWay(at + suffix, why);
    }
  }
  if (!list && t_notMadeError != 0 && t_notMade == QFile::decodeName(work)) {
    if (t_notMadeError == ENOENT)
      return QStringLiteral("cannot write %1: its folder takes no new files").arg(caller);
    return QStringLiteral("cannot write %1: %2").arg(caller, InWords(t_notMadeError));
  }
  const qsizetype slash = work.lastIndexOf('/');
  int refused = slash < 0 ? 0 : FolderRefuses(work.left(slash + 1));
  // A single file that another program was to make (a message, a contact)
  // and is not there: the folder says why, when it takes no file at all.
  if (!refused && !list && slash >= 0 && !QFileInfo::exists(QFile::decodeName(work)))
    refused = FolderTakesNoFile(work.left(slash + 1));
  if (refused == ENOENT)
    return QStringLiteral("cannot write %1: its folder takes no new files").arg(caller);
  if (refused) return QStringLiteral("cannot write %1: %2").arg(caller, InWords(refused));
  return QString();
}

}  // namespace mailverbs
