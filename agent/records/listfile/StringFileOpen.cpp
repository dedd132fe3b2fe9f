// How a list is opened: its lock taken and waited for, its data file and
// index held, a list written anew emptied, an existing one finished (a
// compaction, a journal, an index whose count is not its own) before it
// takes entries, and an open that cannot make the list whole given up.
#include "agent/records/StringFile.h"


#include <QThread>

#include "agent/foundation/KWLog.h"
#include "agent/records/listfile/ListFormat.h"
#include "agent/records/listfile/ListBeside.h"
#include "agent/records/listfile/ListOpen.h"
#include "platform/FileSystem.h"

using namespace listfile;

namespace {

// Whether the file open as `fd` stands under the list's name `at`, not
// followed through a link: false with errno (ESTALE where another file does).
bool StandsAsList(const Beside& at, int fd) {
  struct stat open {}, standing {};
  if (plat::Files().Stat(fd, &open) != 0 ||
      plat::Files().StatAt(at.folder, at.name, &standing, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  if (SameFile(open, standing)) return true;
  errno = ESTALE;
  return false;
}

}  // namespace

bool StringFile::_openFile(bool exclusive, const char* mode) {
  if (m_data >= 0) return true;
  // "w" makes or empties the file, "a" makes it when missing, "r" opens it.
  const bool create = mode[0] == 'w' || mode[0] == 'a';
  const bool truncate = mode[0] == 'w';
  int failures = 0;
  bool anotherUser = false;
  bool noticed = false;
  std::unique_ptr<plat::WriterLock> taker;
  QElapsedTimer waited;
  const int bound = g_waitBoundMs.load();
  for (;;) {
    // The list's lock first: a list another process holds is never emptied.
    // A compaction's reopen finds it held already.
    const bool held = m_lock != nullptr;
    QString refused;
    int error = held ? 0 : TakeListLock(m_lock, taker, m_dataPath, exclusive, anotherUser, refused);
    if (error == 0) {
      // Whether this open makes the data file: only the list's writers, who
      // hold its lock, make it.
      struct stat before {};
      const Beside at = BesideList(m_lock.get(), m_dataPath, "");
      const bool missing = create && !held && at.reached < 0 && Look(at, before) != 0 && errno == ENOENT;
      // A file reached through a link is written by the rule of the folder
      // the link stands in, as its caller's rule judged it.
      const plat::UniqueFd linkFolder = at.reached >= 0 ? NameFolder(m_dataPath) : plat::UniqueFd();
      m_data = OpenListFile(m_dataPath, create, exclusive, truncate,
                            linkFolder.Valid() ? linkFolder.Get() : m_lock->Folder(), anotherUser);
      // Reopened with the lock held (a compaction's files put in place), a
      // name reached through a link still opens the file it was reached to,
      // which the new data file has replaced: entries taken into it would
      // be lost with it, so the list is not reopened on it.
      if (held && at.reached >= 0 && m_data >= 0 && !StandsAsList(at, m_data)) {
        const int error = errno;
        plat::Files().Close(m_data);
        m_data = -1;
        errno = error;
      }
      if (!held) m_madeData = missing && m_data >= 0;
      if (m_data >= 0) {
        MarkWriting(m_data);
        break;
      }
      error = errno;
      // No lock is held across the wait.
      if (!held) m_lock.reset();
    }
    ++failures;
    if (!refused.isEmpty()) {
      // A name there that is no lock file of the list's is never used.
      const QString lockPath = m_dataPath + ".lck";
      NoteOpen(lockPath, EACCES, refused);
      KWLogError("StringFile::_openFile() " + lockPath + " this " + Address(this) + " " + refused);
      return false;
    }
    errno = error;
    if (failures == 1) waited.start();  // measured from the first refusal
    const qint64 spent = waited.elapsed();
    if (error == EMLINK) {
      NoteOpen(m_dataPath, kSecondName);
      KWLogError("StringFile::_openFile() " + m_dataPath + " this " + Address(this) + " " +
                 QString::fromLatin1(kSecondNameWords));
      return false;
    }
    if (spent >= bound || !MayWait(error) || anotherUser) {
      NoteOpen(m_dataPath, anotherUser ? kHeldByAnotherUser : error);
      KWLogError("StringFile::_openFile() " + m_dataPath + " this " + Address(this) + " " +
                 ErrnoText() + (anotherUser ? " held by another user's process" : ""));
      return false;
    }
    if (!noticed && spent >= kWaitNoticeMs) {
      noticed = true;
      std::function<void(const QString&)> notice;
      {
        std::lock_guard<std::mutex> lock(g_waitNoticeMutex);
        notice = g_waitNotice;
      }
      if (notice) notice(m_dataPath);
    }
    QThread::msleep(static_cast<unsigned long>(std::min<qint64>(kWaitTryMs, bound - spent)));
  }
  if (failures >= 4)
    KWLogError("StringFile::_openFile() " + m_dataPath + " this " + Address(this) + " " +
               ErrnoText() + " during " + QString::number(waited.elapsed()));
  return true;
}

bool StringFile::_tryOpenFile(bool exclusive, const char* mode) {
  // The index is created beside an existing data file when it is missing.
  const bool truncate = mode[0] == 'w';
  int failures = 0;
  int w = 100;
  bool anotherUser = false;
  for (;;) {
    // Opened under the list's lock, which the data file's open took.
    const char* refused = nullptr;
    errno = EBADF;
    m_index =
        !m_lock || m_lock->Folder() < 0 || m_data < 0
            ? -1
            : OpenIndex(*m_lock, m_dataPath, m_data, exclusive, truncate, anotherUser, refused, m_madeIndex);
    if (m_index >= 0) break;
    ++failures;
    if (w >= 60000 || !MayWait(errno) || anotherUser || refused) {
      NoteOpen(m_indexPath, anotherUser ? kHeldByAnotherUser : errno,
               refused ? QString::fromLatin1(refused) : QString());
      KWLogError("StringFile::_tryOpenFile() " + m_indexPath + " this " + Address(this) + " " +
                 (refused
                      ? QString::fromLatin1(refused) + ", none of the list's: it is left as it is"
                      : ErrnoText()) +
                 (anotherUser ? " held by another user's process" : ""));
      if (m_data >= 0) plat::Files().Close(m_data);
      m_data = -1;
      m_index = -1;
      m_lock.reset();
      return false;
    }
    QThread::msleep(w);
    w *= 2;
  }
  if (failures >= 4)
    KWLogError("StringFile::_tryOpenFile() " + m_indexPath + " this " + Address(this) + " " +
               ErrnoText() + " during " + QString::number(w / 2));
  return true;
}

void StringFile::RemoveWhatItMade() {
  // While the lock still keeps the list's other writers out, and only files
  // still empty under their names: the index first, so that no index stands
  // without its data file.
  const int error = errno;
  for (const bool index : {true, false}) {
    const int fd = index ? m_index : m_data;
    if (!(index ? m_madeIndex : m_madeData) || fd < 0 || SizeOf(fd) != 0) continue;
    RemoveMade(BesideList(m_lock.get(), m_dataPath, index ? ".idx" : ""), fd);
  }
  m_madeData = m_madeIndex = false;
  errno = error;
}

void StringFile::AbandonOpen() {
  // What the failed step left stays as it is for the next opener: a mark
  // found or made stands, and no count is written.
  if (m_journal >= 0) {
    plat::Files().Close(m_journal);
    m_journal = -1;
  }
  m_mark = m_markFound = kNoMark;
  m_journalPending = m_countStays = false;
  m_trailerHeld = false;
  m_broken = false;
  _close();
  m_broken = true;
  m_count = m_records = 0;
  m_dataEnd = 0;
}

bool StringFile::_open(bool exclusive, bool create) {
  if (m_dataPath.isEmpty()) {
    KWLogError("StringFile::_open() filename is empty");
    return false;
  }
  Trace("StringFile::_open() " + m_dataPath + " this " + Address(this));
  if (create) {
    // Both files are held before anything changes; neither is emptied by
    // its open.
    if (!_openFile(exclusive, "ab+")) return false;
    if (m_index < 0 && !_tryOpenFile(exclusive, "ab+")) return false;
    m_count = m_records = 0;
    m_trailerHeld = true;
    // A journal's name that the mark cannot take (none of the list's, or
    // the list's own that may be neither opened nor removed) keeps the
    // list from being written anew, before anything of it changes.
    if (!JournalMarkable()) {
      KWLogError("StringFile::_open() " + JournalPath() + " this " + Address(this) + " " + ErrnoText());
      RemoveWhatItMade();
      AbandonOpen();
      return false;
    }
    // The index is emptied before anything else, and on the disk before the
    // mark: the mark that the index has no count of its own has its whole
    // records read as the list, and over the old index those would be the
    // records a removal left past the count too (a removed entry back). A
    // kill or a cut after the index's cut leaves a list with no record,
    // unfinished; an earlier writer's journal left there is passed over, or,
    // where it holds every record (a sort), gives the list as that writer
    // left it.
    const bool flushCuts = !m_temporary;
    const int64_t indexHeld = SizeOf(m_index);
    // An earlier journal whose removal may not be on the disk could come
    // back over this index once it grows to the size it was written for.
    // An index this open made has no name on the disk before the folder's
    // next flush, which takes that removal with it: a power cut that brings
    // the journal back takes the new index away too.
    if (!m_madeIndex) KeepsSize();
    if (indexHeld < 0 || !Truncate(m_index, 0) || (flushCuts && indexHeld != 0 && !FlushIndex())) {
      KWLogError("StringFile::_open() " + m_dataPath + " this " + Address(this) + " " + ErrnoText());
      AbandonOpen();
      return false;
    }
    // Nothing of the earlier list's life stays for its readers to apply to
    // the new one: the mark takes the place of an earlier change or mark.
    // It stands until the list is closed with its count.
    if (!MarkAnew(true)) {
      KWLogError("StringFile::_open() " + JournalPath() + " this " + Address(this) + " " + ErrnoText());
      RemoveWhatItMade();
      AbandonOpen();
      return false;
    }
    // A compaction an earlier life left (committed or not) is no part of
    // the new list: its readers and its next writer would take it for the
    // list. Only the list's own files there go.
    uid_t owner = 0;
    const bool ownerKnown = OwnerOf(m_data, owner);
    for (const char* suffix : {kCommitted, kDataCopy, kIndexCopy})
      if (!ownerKnown || !RemoveListsOwn(BesideList(m_lock.get(), m_dataPath, suffix), owner)) {
        KWLogError("StringFile::_open() " + m_dataPath + suffix + " this " + Address(this) + " " + ErrnoText());
        AbandonOpen();
        return false;
      }
    // The index was emptied before the data: a kill in between leaves an
    // empty list, never old records over new data. Each cut of a file that
    // held bytes is on the disk before the next step (a temporary list
    // vanishes with its writer): a power cut never finds old records over
    // new bytes, nor new records over old bytes.
    const int64_t dataHeld = SizeOf(m_data);
    if (dataHeld < 0 || !Truncate(m_data, 0) || (flushCuts && dataHeld != 0 && plat::Files().Fsync(m_data) != 0)) {
      KWLogError("StringFile::_open() " + m_dataPath + " this " + Address(this) + " " + ErrnoText());
      AbandonOpen();
      return false;
    }
    m_dataEnd = 0;
    return true;
  }
  if (!_openFile(exclusive, "rb+")) return false;
  if (m_index < 0 && !_tryOpenFile(exclusive, "rb+")) return false;
  return _openHeld(exclusive);
}

bool StringFile::_openOrCreate(bool exclusive) {
  if (m_dataPath.isEmpty()) {
    KWLogError("StringFile::_open() filename is empty");
    return false;
  }
  Trace("StringFile::_open() " + m_dataPath + " this " + Address(this));
  if (!_openFile(exclusive, "ab+")) return false;
  if (m_index < 0 && !_tryOpenFile(exclusive, "ab+")) return false;
  // Nothing in either file, and no change of a compaction waiting: a new
  // list. A file whose size cannot be read may hold another process's list.
  int64_t dataSize = 0, indexSize = 0;
  if (!SizeForOpen(m_data, m_dataPath, dataSize) ||
      (dataSize == 0 && !SizeForOpen(m_index, m_indexPath, indexSize))) {
    AbandonOpen();
    return false;
  }
  // A compaction's files that cannot be looked at may hold the list.
  bool compacted = false;
  if (dataSize == 0 && indexSize == 0 && !CompactionLeft(m_lock.get(), m_dataPath, m_data, exclusive, compacted)) {
    KWLogError("StringFile::_open() " + m_dataPath + " this " + Address(this) + " " + ErrnoText());
    AbandonOpen();
    return false;
  }
  if (dataSize == 0 && indexSize == 0 && !compacted) {
    m_count = m_records = 0;
    m_dataEnd = 0;
    m_trailerHeld = true;
    // A journal of an earlier life of the list may still stand beside it.
    if (!MarkAnew(true)) {
      KWLogError("StringFile::_open() " + JournalPath() + " this " + Address(this) + " " + ErrnoText());
      RemoveWhatItMade();
      AbandonOpen();
      return false;
    }
    return true;
  }
  // Made by another process first: its records stay, and this list adds to them.
  return _openHeld(exclusive);
}

bool StringFile::_openHeld(bool exclusive) {
  bool compacted = false;
  if (!CompactionLeft(m_lock.get(), m_dataPath, m_data, exclusive, compacted) || (compacted && !FinishCompaction())) {
    // What the compaction left stays for the next opener, who finishes it
    // (its readers read it meanwhile).
    KWLogError("StringFile::_open() " + m_dataPath + " compaction this " + Address(this) + " " + ErrnoText());
    AbandonOpen();
    return false;
  }
  if (compacted) {
    // Finished with the old files still held, then opened anew on the new
    // ones, the list's lock held all along.
    std::unique_ptr<plat::WriterLock> lock = std::move(m_lock);
    _close();
    m_lock = std::move(lock);
    if (!_openFile(exclusive, "rb+")) return false;
    if (m_index < 0 && !_tryOpenFile(exclusive, "rb+")) return false;
  }
  if (!ReplayJournal() || !Recover()) {
    KWLogError("StringFile::_open() " + m_indexPath + " this " + Address(this) + " " + ErrnoText());
    // The list is not open: it takes no entry, and what the next opener
    // finds holds every whole record this one found.
    AbandonOpen();
    return false;
  }
  return true;
}
