#include "agent/records/listfile/ListBeside.h"

#include "agent/records/StringFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "agent/foundation/KWLog.h"
#include "agent/records/listfile/ListFormat.h"
#include "agent/records/listfile/ListPlace.h"
#include "agent/records/listfile/ListOpen.h"
#include "platform/FileSystem.h"
#include "platform/OwnersFile.h"
#include "platform/WriterLock.h"

using namespace listfile;

namespace listfile {

// Why a file found under one of the names beside a list (its index, its
// journal, a compaction's files) is none of the list's, or null when it is:
// the list's own is a regular file with one name, of the list's owner
// (`owner`: the data file's owner for the index and a compaction's files,
// the index's for the journal). A process that is neither root nor the owner
// makes the list's files as its own, so its own count too. Root makes the
// files beside another user's list for that user from the start (MakeBeside):
// a file of root's there came from elsewhere (renamed there, or a second
// name left when its first went), and taking it for the list's would write
// into it, read it as the list or leave it to the owner. The one rule of the
// list's writers and readers alike: what it refuses is neither read,
// written, given nor removed.
const char* NotListsFile(const struct stat& st, uid_t owner) {
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  if (st.st_nlink != 1) return "has more than one name";
  // The caller's identity is asked only of a file that is not the owner's.
  if (st.st_uid != owner) {
    const uid_t me = ::geteuid();
    if (me == 0 || st.st_uid != me) return "belongs to another user than the list's owner";
  }
  return nullptr;
}

bool ListsJournal(const struct stat& st, uid_t indexOwner) {
  return NotListsFile(st, indexOwner) == nullptr;
}

// Makes the file under the name `at` new for the list whose file `like`
// stands for (its owner, its group), with `mode`: a process makes it as its
// own; root makes it for the list's owner through plat::MakeOwnersFile, so
// that it is the owner's before it has its name, and a kill at any call
// leaves the owner nothing of root's to be refused. Never over a name that
// stands (EEXIST). The descriptor, or -1 with errno.
int MakeBeside(const Beside& at, int access, const struct stat& like, mode_t mode) {
  if (like.st_uid != 0 && ::geteuid() == 0)
    return plat::MakeOwnersFile(at.folder, at.name, access, like.st_uid, like.st_gid, mode);
  return plat::Files().OpenAt(
      at.folder, at.name,
      access | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
}

// Opens the file under a name beside the list (its index, its journal, a
// compaction's file): the one that stands there only when it is the list's
// own (NotListsFile, against `like`'s owner), opened without O_CREAT,
// never through a link at the name and never waiting (on a FIFO); with
// `create` a missing one is made new (MakeBeside), so that what is handed
// to the list's owner is only ever what this call made; a process making its
// own file tries to make it first where it is `likelyMissing` (a journal, the
// index of a new list), which saves a call. The descriptor, with
// `made` saying whether it is new, or -1 with errno: EACCES with why in
// `refused` for a name that holds none of the list's (a link, a FIFO, a file
// of another user or with a second name), EWOULDBLOCK for a file another
// process holds a lease on.
int OpenBeside(const Beside& at, int access, bool create, bool likelyMissing,
               const struct stat& like, mode_t mode, const char*& refused, bool& made) {
  refused = nullptr;
  made = false;
  const bool ownMaking = create && likelyMissing && at.reached < 0 && (like.st_uid == 0 || ::geteuid() != 0);
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = -1;
    if (ownMaking && attempt == 0) {
      fd = MakeBeside(at, access, like, mode);
      if (fd >= 0) {
        made = true;
        return fd;
      }
      if (errno != EEXIST) return -1;
    }
    const int flags =
        access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (at.reached >= 0 ? 0 : O_NOFOLLOW);
    fd = at.reached >= 0
             ? plat::Files().Open("/proc/self/fd/" + std::to_string(at.reached), flags, 0)
             : plat::Files().OpenAt(at.folder, at.name, flags, 0);
    if (fd < 0) {
      const int error = errno;
      struct stat st {};
      if (error == ENOENT && create && at.reached < 0) {
        fd = MakeBeside(at, access, like, mode);
        if (fd >= 0) {
          made = true;
          return fd;
        }
        // Made by another process meanwhile: that one is judged.
        if (errno == EEXIST) continue;
        return -1;
      }
      // A link, or a socket, under the name; or a file this process may
      // not open that is none of the list's.
      if (error == ELOOP || error == ENXIO ||
          (error != ENOENT && error != EWOULDBLOCK && Look(at, st) == 0 &&
           (refused = NotListsFile(st, like.st_uid)) != nullptr)) {
        if (!refused) refused = error == ELOOP ? "is a link" : "is not a regular file";
        errno = EACCES;
        return -1;
      }
      errno = error;
      return -1;
    }
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) != 0 || (refused = NotListsFile(held, like.st_uid)) != nullptr) {
      const int error = refused ? EACCES : errno;
      plat::Files().Close(fd);
      errno = error;
      return -1;
    }
    // Another user who may write the folder may have renamed something over
    // the name since the open: the list's files are those under its names.
    if (Look(at, named) == 0 && SameFile(named, held)) return fd;
    plat::Files().Close(fd);
  }
  errno = EWOULDBLOCK;
  return -1;
}

// The owner of the file open as `fd`: false, with errno, when the look
// fails. Which files beside the list are its own is judged against it, so a
// look that fails is never taken for some user.
bool OwnerOf(int fd, uid_t& owner) {
  struct stat st {};
  if (fd < 0) {
    errno = EBADF;
    return false;
  }
  if (plat::Files().Stat(fd, &st) != 0) return false;
  owner = st.st_uid;
  return true;
}

}  // namespace listfile

namespace {

// What the log says after why a name beside a list holds none of its files.
QString PassedOver() {
  return QStringLiteral(
      ", none of the list's: it is left as it is, and the list goes on without it");
}

}  // namespace

namespace listfile {

// What the log says after why the journal's name holds none of the list's,
// where a write needs the journal: without its mark or its change a kill
// could leave an index that reads as a list its writer never meant.
QString RefusedForJournal() {
  return QStringLiteral(
      ", none of the list's: it is left as it is, and what needs the journal is not written "
      "while it stands there; removing it clears it");
}

}  // namespace listfile

namespace {

// Removes the file under the name `at` where `ours` judges it one our own
// writers left wrong, through the name while it still names the file judged
// (opened without following a link, looked at, then removed): what another
// process put there meanwhile stays. `cleared` goes to the log. errno is
// kept. True when it went.
bool RemoveJudged(const Beside& at, const std::function<bool(const struct stat&)>& ours, const QString& cleared) {
  const int error = errno;
  const int fd = plat::Files().OpenAt(at.folder, at.name, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
  bool removed = false;
  if (fd >= 0) {
    struct stat held {}, named{};
    removed = plat::Files().Stat(fd, &held) == 0 && ours(held) && Look(at, named) == 0 && SameFile(held, named) &&
              plat::Files().RemoveAt(at.folder, at.name, 0) == 0;
    plat::Files().Close(fd);
  }
  if (removed) Trace(cleared);
  errno = error;
  return removed;
}

}  // namespace

namespace listfile {

// Whether the file `st` under the journal's name is an empty journal our own
// writers could have left wrong, which this process may clear: root's beside
// another user's list (where the file system has no unnamed files, root's
// writer killed before the file was given to the owner leaves it so), or
// this process's own that its owner may not open (made without rights, and
// killed before it had them). Only root, or the file's owner, clears it; a
// file with content, another user's, one with other names or anything but
// a file is never ours to remove.
bool LeftEmptyJournal(const struct stat& st, uid_t indexOwner) {
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_size != 0) return false;
  const uid_t me = ::geteuid();
  if (st.st_uid != me) return false;
  return me == 0 ? indexOwner != 0 : (st.st_mode & 0600) != 0600;
}

// Clears such a journal (LeftEmptyJournal) through its name while the name
// still names the file judged; the caller holds the list's lock
// exclusively, as the list's writers do while they touch the journal. True
// when it went.
bool ClearLeftJournal(const Beside& at, uid_t indexOwner) {
  return at.reached < 0 &&
         RemoveJudged(at, [indexOwner](const struct stat& st) { return LeftEmptyJournal(st, indexOwner); },
                      "StringFile journal " + at.path + " was left empty by a writer of ours: made anew");
}

// Whether the file `st` under the name of a list's index or of one of its
// compaction's files is one root's own way of making it left empty
// (plat::MakeOwnersFile in a folder the list's owner may not write: made
// as root's, killed before it was given to the owner). It is none of the
// list's: readers take it for none, and only root's writer clears it. A
// file with content, another user's, one with other names or anything but
// a file is never ours to remove.
bool LeftEmptyByRoot(const struct stat& st, uid_t listOwner) {
  return listOwner != 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_size == 0 && st.st_uid == 0;
}

// Clears such a file (LeftEmptyByRoot) through its name while the name
// still names the file judged, when this process is root; the caller holds
// the list's lock exclusively. True when it went.
bool ClearLeftByRoot(const Beside& at, uid_t listOwner) {
  return at.reached < 0 && ::geteuid() == 0 &&
         RemoveJudged(at, [listOwner](const struct stat& st) { return LeftEmptyByRoot(st, listOwner); },
                      "StringFile " + at.path + " was left empty by a writer of ours: cleared");
}

// Says in the log why the file `st` under the journal's name `path` is none
// of the list's, whose index is `owner`'s.
void PassOver(const QString& path, const struct stat& st, uid_t owner) {
  const char* why = NotListsFile(st, owner);
  KWLogError("StringFile journal " + path + " " +
             QString::fromLatin1(why ? why : "cannot be looked at") + PassedOver());
}

// Removes the file under a name beside the list when it is the list's own
// (a compaction's leftover): anything else there is left as it is. True when
// nothing of the list's stands there any more.
bool RemoveListsOwn(const Beside& at, uid_t owner) {
  struct stat st {};
  if (Look(at, st) != 0) return errno == ENOENT;
  // Its callers are the list's writers, holding its lock exclusively: an
  // empty file root's own way of making it left goes too.
  if (NotListsFile(st, owner)) {
    ClearLeftByRoot(at, owner);
    return true;
  }
  return plat::Files().RemoveAt(at.folder, at.name, 0) == 0 || errno == ENOENT;
}

// Whether a name beside the list holds a file of the list's own, in
// `holds`: false, with errno, when the look fails (what stands there is not
// known, so neither its being there nor its absence may decide anything).
bool HoldsListsOwn(const Beside& at, uid_t owner, bool& holds) {
  struct stat st {};
  holds = false;
  if (Look(at, st) != 0) return errno == ENOENT;
  holds = NotListsFile(st, owner) == nullptr;
  return true;
}

// Whether a compaction of the list whose data file is open as `data` left
// any of its files beside it (only the list's own count), in `left`: false,
// with errno, when a look fails. A writer holding the list's lock
// exclusively (`exclusive`) first clears what root's own way of making
// those files left empty (ClearLeftByRoot), which nothing else would.
bool CompactionLeft(const plat::WriterLock* lock, const QString& dataPath, int data, bool exclusive, bool& left) {
  // A failed look fails the open: OpenError names the file looked at.
  left = false;
  uid_t owner = 0;
  if (!OwnerOf(data, owner)) {
    NoteOpen(dataPath, errno);
    return false;
  }
  // One look at each name, which is missing most of the time: only what
  // stands there is judged further (an open, the caller's identity).
  for (const char* suffix : {kCommitted, kDataCopy, kIndexCopy}) {
    const Beside at = BesideList(lock, dataPath, suffix);
    struct stat st {};
    if (Look(at, st) != 0) {
      if (errno == ENOENT) continue;
      NoteOpen(at.path, errno);
      return false;
    }
    if (exclusive && LeftEmptyByRoot(st, owner) && ClearLeftByRoot(at, owner)) continue;
    left = NotListsFile(st, owner) == nullptr;
    if (left) return true;
  }
  return true;
}

// Removes a file this call made under a name beside the list, while the
// name still names it.
void RemoveMade(const Beside& at, int fd) {
  struct stat made {
  }, named{};
  if (fd >= 0 && plat::Files().Stat(fd, &made) == 0 && Look(at, named) == 0 && SameFile(made, named))
    plat::Files().RemoveAt(at.folder, at.name, 0);
}

}  // namespace listfile
