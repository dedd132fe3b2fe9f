#include "agent/records/listfile/ListOpen.h"

#include "agent/records/StringFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

#include "agent/foundation/KWLog.h"
#include "agent/records/listfile/ListFormat.h"
#include "agent/records/listfile/ListPlace.h"
#include "agent/records/listfile/ListBeside.h"
#include "platform/FileSystem.h"
#include "platform/Result.h"
#include "platform/WriterLock.h"

using namespace listfile;

namespace {

std::atomic<uint32_t> g_tempCounter{0};

}  // namespace

namespace listfile {

std::atomic<int> g_waitBoundMs{kWaitBoundMs};
std::mutex g_waitNoticeMutex;
std::function<void(const QString&)> g_waitNotice;

}  // namespace listfile

namespace {

// The last failed open of a list file on this thread: its path, its error,
// and for a refused lock file why in words.
thread_local QString t_failedOpenPath;
thread_local int t_failedOpenError = 0;
thread_local QString t_failedOpenWords;
thread_local QStringList t_failedOpenAlso;

}  // namespace

namespace listfile {

void NoteOpen(const QString& path, int error, const QString& words, const QStringList& also) {
  const int saved = errno;
  t_failedOpenPath = path;
  t_failedOpenError = error;
  t_failedOpenWords = words;
  t_failedOpenAlso = also;
  errno = saved;
}

// The size of the list's file `path`, open as `fd`, for its writer's open. A
// look that fails is a failed open, with its reason as OpenError says it: a
// file whose size is not known is never taken for empty (an empty data file
// would leave no record of the list inside it, and a rebuild would drop them).
bool SizeForOpen(int fd, const QString& path, int64_t& size) {
  errno = 0;
  size = SizeOf(fd);
  if (size >= 0) return true;
  const int error = errno ? errno : EIO;
  NoteOpen(path, error);
  errno = error;
  KWLogError("StringFile::_open() " + path + " size unknown " + ErrnoText());
  errno = error;
  return false;
}

// Whether a failed open may succeed later: only a file another process holds
// (or renames again and again) is waited for; a refusal, a missing folder or
// a name that is no file stays what it is.
bool MayWait(int error) { return error == EWOULDBLOCK; }

// Opens the list's data file while the list's lock is held; `folder` is the
// folder of its name, open. One with a second name fails (EMLINK). A name reached through a
// descriptor opens that very file again; any other is opened without
// following a link under it. With `create` a missing file is made; it is
// emptied only with `truncate`. The open never waits: a FIFO under the name
// must not hold the list (or the agent behind it), and is refused as no file.
// A lease on the file fails it at once (EWOULDBLOCK): `anotherUser` then says
// whether the file is not our user's, so that its holder cannot be one of
// our own (only a file's owner takes a lease).
int OpenListFile(const QString& path, bool create, bool exclusive, bool truncate, int folder, bool& anotherUser) {
  anotherUser = false;
  const int reached = ReachedFd(path);
  const std::string name = reached >= 0 ? "/proc/self/fd/" + std::to_string(reached)
                                        : QFile::encodeName(path).toStdString();
  const int flags = (exclusive ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                    (reached >= 0 ? 0 : O_NOFOLLOW) | (create && reached < 0 ? O_CREAT : 0);
  auto failed = [](int fd, int error) {
    if (fd >= 0) plat::Files().Close(fd);
    errno = error;
    return -1;
  };
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = plat::Files().Open(name, flags, 0600);
    if (fd < 0) {
      const int error = errno;
      // The name is judged as the open took it: not through a link it refused.
      struct stat st {};
      if (error == EWOULDBLOCK)
        anotherUser = (reached >= 0 ? ::stat(name.c_str(), &st) : ::lstat(name.c_str(), &st)) != 0 ||
                      st.st_uid != ::geteuid();
      return failed(-1, error);
    }
    struct stat byPath {}, byHandle {};
    if (::fstat(fd, &byHandle) != 0) return failed(fd, errno);
    if (!S_ISREG(byHandle.st_mode)) return failed(fd, EINVAL);
    // A data file with a second name is no list's, judged on the file held
    // as its readers judge it: by the other name its writers and readers
    // would meet at another lock and read another index.
    if (byHandle.st_nlink > 1) return failed(fd, EMLINK);
    // A writer writes only what the folder's rule lets it write in place,
    // judged on the file it holds: a hard link put under the name after any
    // look is caught here, before a byte changes. A name reached through a
    // link is judged by the folder the link stands in, which the name is in too.
    if (exclusive && !plat::MayWriteFile(folder, fd)) return failed(fd, EACCES);
    // Another user who may write the folder may have renamed something over
    // the name since the open.
    const int named = reached >= 0 ? ::stat(name.c_str(), &byPath) : ::lstat(name.c_str(), &byPath);
    if (named != 0 || byPath.st_ino != byHandle.st_ino || byPath.st_dev != byHandle.st_dev) {
      plat::Files().Close(fd);
      continue;
    }
    if (truncate && !Truncate(fd, 0)) return failed(fd, errno);
    return fd;
  }
  errno = EWOULDBLOCK;
  return -1;
}

// Opens the list's index beside its data file, open as `data`, while the
// list's lock is held: the one under its name when it is the list's own (the
// data file's owner's), else made new for that owner (OpenBeside). A lease
// on it fails the open at once (EWOULDBLOCK), `anotherUser` then saying
// whether it is not our user's file; a name that holds none of the list's
// fails it with EACCES, saying why in `refused`. `made` says whether the
// index is new.
int OpenIndex(const plat::WriterLock& lock, const QString& dataPath, int data, bool exclusive,
              bool truncate, bool& anotherUser, const char*& refused, bool& made) {
  anotherUser = false;
  refused = nullptr;
  made = false;
  struct stat list {};
  if (::fstat(data, &list) != 0) return -1;
  const Beside at = BesideList(&lock, dataPath, ".idx");
  // A list with no data yet most likely has no index either.
  int fd = OpenBeside(at, exclusive ? O_RDWR : O_RDONLY, true, list.st_size == 0, list, 0600, refused, made);
  // An empty index root's own way of making it left is made anew by root's
  // writer, which alone holds the list here: as none, never as the list's.
  if (fd < 0 && errno == EACCES && refused && exclusive && ClearLeftByRoot(at, list.st_uid))
    fd = OpenBeside(at, exclusive ? O_RDWR : O_RDONLY, true, list.st_size == 0, list, 0600, refused, made);
  if (fd < 0) {
    const int error = errno;
    struct stat st {};
    if (error == EWOULDBLOCK) anotherUser = Look(at, st) != 0 || st.st_uid != ::geteuid();
    errno = error;
    return -1;
  }
  auto failed = [fd](int error) {
    plat::Files().Close(fd);
    errno = error;
    return -1;
  };
  // A writer writes in place only what the folder's rule lets it write,
  // judged on the file it holds (a name reached through a link by the
  // folder the link stands in).
  if (!made && exclusive && !plat::MayWriteFile(lock.Folder(), fd)) return failed(EACCES);
  if (truncate && !Truncate(fd, 0)) return failed(errno);
  return fd;
}

// Takes the lock of the list whose data file is `dataPath`, never waiting:
// 0, or the error (EWOULDBLOCK while another holder's lock conflicts, with
// `anotherUser` set when that holder may be another user's process); a lock
// file refused says why in `refused`. A data file's name reached through a
// descriptor is judged by the file it was reached to. `taker` is the one
// that tries, kept by a writer across its tries so that its mark that it
// waits stays; it becomes `lock` once it holds.
int TakeListLock(std::unique_ptr<plat::WriterLock>& lock, std::unique_ptr<plat::WriterLock>& taker,
                 const QString& dataPath, bool exclusive, bool& anotherUser, QString& refused) {
  anotherUser = false;
  if (!taker) taker = std::make_unique<plat::WriterLock>();
  // A writer follows no link of its own: only a name its caller reached
  // through one is the file it leads to.
  ListPlace place;
  if (const int error = FindPlace(dataPath, false, place); error != 0) return error;
  if (!MayMakeBeside(place)) {
    refused = NotBeside(place);
    return EACCES;
  }
  const int reached = ReachedFd(dataPath);
  if (taker->Lock(place.folder.Get(), place.leaf,
                  exclusive ? plat::WriterLock::Mode::Exclusive : plat::WriterLock::Mode::Shared, anotherUser,
                  reached) != plat::kSuccess) {
    const int error = errno;
    if (taker->Refused() != plat::WriterLock::Refusal::kNone)
      refused = QString::fromLatin1(plat::WriterLock::RefusalWords(taker->Refused()));
    return error;
  }
  // Held, the name stays: it must still be the file reached (renamed
  // meanwhile, it is found anew at the next try).
  struct stat held {}, there {};
  if (reached >= 0 && (::fstat(reached, &held) != 0 ||
                       ::fstatat(taker->Folder(), place.leaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
                       !SameFile(held, there))) {
    taker->Unlock();
    return EWOULDBLOCK;
  }
  lock = std::move(taker);
  return 0;
}

// A name for a temporary list that no other process uses: the data file is
// created exclusively, and a name already taken moves the counter on.
QString ClaimTemporaryName(const QString& tempDir) {
  for (int tries = 0; tries < 100000; ++tries) {
    const QString candidate = tempDir + "S" + QString::number(g_tempCounter++);
    const int fd = ::open(QFile::encodeName(candidate).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    if (errno != EEXIST) return candidate;
  }
  return tempDir + "S" + QString::number(g_tempCounter++);
}

}  // namespace listfile

void StringFile::SetWaitNotice(std::function<void(const QString& path)> notice) {
  std::lock_guard<std::mutex> lock(g_waitNoticeMutex);
  g_waitNotice = std::move(notice);
}

void StringFile::SetWaitBound(int ms) { g_waitBoundMs = ms > 0 ? ms : kWaitBoundMs; }

int StringFile::WaitBound() { return g_waitBoundMs.load(); }
int StringFile::WaitBoundSeconds() { return (WaitBound() + 999) / 1000; }

int StringFile::OpenError(const QString& path) {
  return t_failedOpenPath == path || t_failedOpenAlso.contains(path) ? t_failedOpenError : 0;
}

bool StringFile::NameInTheWay(const QString& path, QString& name, QString& why) {
  // Beside the file the list is: for a name reached through a link, the
  // file it leads to.
  ListPlace place;
  if (FindPlace(path, false, place) != 0) return false;
  const int folder = place.folder.Get();
  const std::string data = place.leaf;
  if (!MayMakeBeside(place)) {
    name = path + ".lck";
    why = NotBeside(place);
    return true;
  }
  // The data file itself, with a second name, is no list's to any name.
  struct stat named {};
  if (::fstatat(folder, data.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(named.st_mode) &&
      named.st_nlink > 1) {
    name = path;
    why = QString::fromLatin1(kSecondNameWords);
    return true;
  }
  const plat::WriterLock::Refusal refusal = plat::WriterLock::RefusalAt(folder, data);
  if (refusal != plat::WriterLock::Refusal::kNone) {
    name = path + ".lck";
    why = QString::fromLatin1(plat::WriterLock::RefusalWords(refusal));
    return true;
  }
  struct stat list {}, index {};
  const uid_t owner =
      ::fstatat(folder, data.c_str(), &list, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(list.st_mode) ? list.st_uid : ::geteuid();
  const char* notLists = nullptr;
  if (::fstatat(folder, (data + ".idx").c_str(), &index, AT_SYMLINK_NOFOLLOW) == 0) {
    notLists = S_ISLNK(index.st_mode) ? "is a link" : NotListsFile(index, owner);
    // What root's writer would clear keeps root out of nothing: it is none.
    if (notLists && ::geteuid() == 0 && LeftEmptyByRoot(index, owner)) {
      notLists = nullptr;
      index.st_uid = owner;
    }
    if (notLists) {
      name = path + ".idx";
      why = QString::fromLatin1(notLists);
      return true;
    }
  } else {
    // A new list's index would be the list's owner's.
    index.st_uid = owner;
  }
  // The journal's name, judged against the index's owner: what its writers
  // would clear keeps no one out.
  struct stat journal {};
  if (::fstatat(folder, (data + ".idx.jnl").c_str(), &journal, AT_SYMLINK_NOFOLLOW) != 0) return false;
  notLists = S_ISLNK(journal.st_mode) ? "is a link" : NotListsFile(journal, index.st_uid);
  if (!notLists || LeftEmptyJournal(journal, index.st_uid)) return false;
  name = path + ".idx.jnl";
  why = QString::fromLatin1(notLists);
  return true;
}

QString StringFile::LockRefusal(const QString& path) {
  return t_failedOpenPath == path ? t_failedOpenWords : QString();
}

bool StringFile::LockNotMade(const QString& path) {
  return t_failedOpenPath == path &&
         (t_failedOpenWords == QLatin1String(plat::WriterLock::RefusalWords(plat::WriterLock::Refusal::kFolder)) ||
          IsNotBeside(t_failedOpenWords));
}
