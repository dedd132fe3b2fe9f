#pragma once
// The one lock of a file's writers, found from the file itself: a lock file
// beside it, named after it with ".lck" appended, in the folder the file
// stands in (where its writers reach it through a link, the folder of the
// file the link leads to, which they give as a descriptor). Every writer of the file meets the same one, whatever its
// environment (home, session, PLAT_ROOT), and nothing outside that folder is
// used.
//
// Only those who may write the file can open its lock file: it belongs to the
// file's owner and grants its group and others nothing the file's own mode
// does not let them write (0600 for a file only its owner writes). It is
// made whole before it has a name (plat::MakeOwnersFile), so no kill leaves
// it half given. Another user who may only read the file cannot open it, so
// cannot stall or fail its writers. What stands under the name is looked at
// once, through a descriptor that opens nothing (no FIFO or device is
// opened, no lease broken), and judged by what that look reached, which is
// then opened through that descriptor. A name there that is not such a file
// is refused, never used; one that our own writers could have left so
// (empty, and not yet given to the owner; or the owner's, with a mode made
// for the file's earlier mode or group, whatever bytes those that mode let
// open it wrote into it) is removed by the next holder that may, once no one
// holds it, and made anew. Our writers never write into a lock file, but
// any writer of the file may: a lock file found holding bytes (one a mark
// kept for a waiting writer, written into then; or another program's, with
// its process id) is not surely ours, so it is never removed, and it keeps
// no one out either: where it is such a file, it is the lock as it is.
//
// The lock is held with flock(2), never waiting: exclusive for a writer,
// shared for a reader. Two marks on the lock file, byte-range locks of their
// own (open file description locks, which flock does not see), let holders
// pass each other: a writer that found the lock busy and will try again
// marks that it waits, so that no new reader takes the lock and no reader
// removes it before the writer had its turn; a holder letting go marks that
// while it briefly holds the lock alone to remove it, so that a taker
// meeting it tries again rather than failing.
//
// The last holder removes the name through the folder's descriptor while it
// holds the file alone and the name still names it (save one found holding
// bytes when it was taken, which stays), whatever the file took
// while held (bytes from anyone who could open it, a user who may only read
// the file since its mode changed among them: the file was ours); a taker
// that finds its file no longer under the name (or with no name at all)
// takes the name anew. A file a writer marked that it waits for stays for
// that writer, unless it no longer fits the file (it took bytes, or the
// file's owner, group or mode changed so that others than its writers may
// have opened it): then a mark on it may be of a process that may not write
// the file, and it goes all the same; a waiting writer takes the name anew. A killed holder's file goes with the next holder of the file's lock;
// one beside a file that was removed meanwhile stays (nothing reads the
// folder for it).
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/Result.h"

namespace plat {

class WriterLock {
 public:
  enum class Mode { Shared, Exclusive };
  // Why the name of the lock file was refused.
  enum class Refusal {
    kNone,
    kLink,        // a symbolic link
    kNotRegular,  // a folder, a FIFO, a device...
    kSecondName,  // a file with more than one name
    kOwner,       // not the file's owner's (ours, while the file is missing)
    kTooOpen,     // it may be opened by users the file's mode does not let write
    kFolder,      // missing, and its folder may not be written
  };

  // Tries to take a name, finds it gone, made by another taker, or being let
  // go of, and tries again, at most so many times: twice at once, then after
  // a millisecond, doubling up to 32 ms (about a second in all).
  static constexpr int kAttempts = 40;

  WriterLock() = default;
  ~WriterLock();
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

  // The lock file's name for the file named `path`.
  static std::string LockPath(const std::string& path) { return path + ".lck"; }

  // What a writer of the file named `path` would refuse at its lock file's
  // name, as a look sees it now, opening nothing and never following a link:
  // kNone when the name is free (and its folder may take it), or holds a
  // lock file the writer may use or would clear.
  static Refusal RefusalAt(const std::string& path);
  // The same for the file named `leaf` in the folder open as `folder`.
  static Refusal RefusalAt(int folder, const std::string& leaf);

  // Whether a writer of the file named `path` waits its turn at the lock
  // file, which says that another process holds the file: the lock file is
  // opened for reading only, never through a link nor waiting, and its marks
  // are only looked at, never taken. kSuccess with `waits` false where no
  // lock file stands; a lock file that cannot be opened or looked at is an
  // error.
  static Result WriterWaits(const std::string& path, bool& waits);

  // Takes the lock of the file named `path`; never waits. `file` is a
  // descriptor of the file itself when the caller holds one (an O_PATH one
  // will do: a name whose link the caller followed), else -1: the file is
  // then the one under the name, not followed through a link. The lock file
  // is made when missing, for the file's owner.
  // kSuccess. Otherwise nothing is held, errno says why and the result is
  // its code: EWOULDBLOCK while another holder's lock conflicts (or, for a
  // reader, while a writer waits for it), with `anotherUser` set when that
  // holder may be a process of another user than ours or root's (the lock
  // file is not ours, or others may open it; a lease on it, which only its
  // owner takes, is another user's when the file is neither ours nor
  // root's); EACCES when this process may
  // not open the lock file or make it (also for a refused name: Refused()
  // then says why); any other error of the folder or of the lock file's
  // making (EROFS, ENOSPC, EPERM when root may not give it to the file's
  // owner...).
  // An exclusive taker that found the lock busy and may wait for it (not
  // another user's) keeps the mark that it waits until its next Lock that
  // succeeds, StopWaiting, or its end: it is meant to try again soon.
  Result Lock(const std::string& path, Mode mode, bool& anotherUser, int file = -1);
  // The same for the file named `leaf` in the folder open as `folder` (an
  // O_PATH descriptor will do; the lock keeps a copy of it): the lock file
  // is `leaf` + ".lck" in that very folder, never looked up by a name.
  Result Lock(int folder, const std::string& leaf, Mode mode, bool& anotherUser, int file = -1);
  // Lets go; the last holder removes the lock file, save one that still
  // fits the file and that a writer marked that it waits for. The mark of a
  // waiting writer stays.
  void Unlock();
  // Gives up the wait: the mark that this writer waits goes.
  void StopWaiting();

  bool IsLocked() const { return fd_ >= 0; }
  // The folder of the file's name, open while the lock is held (O_PATH).
  int Folder() const { return folder_; }
  // The file's name in that folder while the lock is held (empty otherwise).
  const std::string& FileName() const { return leaf_; }
  // Whether the last Lock failed because the file itself could not be
  // looked at (errno says why).
  bool LookFailed() const { return lookFailed_; }
  // Why the last Lock refused the name it found, or kNone.
  Refusal Refused() const { return refused_; }
  // The refusal in words, after the lock file's name ("is a link").
  static const char* RefusalWords(Refusal refusal);

 private:
  // Whether the held lock file still fits the file it locks: empty, and
  // opened by no one the file's owner, group and mode do not let write it.
  bool StillFits() const;
  // Lock in the folder `folder`, which this call owns from then on.
  Result LockIn(int folder, const std::string& leaf, Mode mode, bool& anotherUser, int file);

  int folder_ = -1;
  int fd_ = -1;
  // The lock file on which this writer marked that it waits, or -1.
  int waiting_ = -1;
  std::string name_;
  std::string leaf_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  Refusal refused_ = Refusal::kNone;
  bool lookFailed_ = false;
  // The lock file held was found holding bytes: it is never removed.
  bool kept_ = false;
};

}  // namespace plat
