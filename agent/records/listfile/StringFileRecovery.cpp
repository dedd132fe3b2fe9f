// A list writer's mending (StringFile members): a journal replayed and a list
// recovered at its open, a list left unfinished and its records spoilt when a
// change was not made, and the end of a compaction.

#include "agent/records/StringFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "agent/foundation/KWLog.h"
#include "agent/records/listfile/ListFormat.h"
#include "agent/records/listfile/ListPlace.h"
#include "agent/records/listfile/ListBeside.h"
#include "agent/records/listfile/ListOpen.h"
#include "platform/FileSystem.h"
#include "platform/WriterLock.h"

using namespace listfile;

namespace {

// Refuses an open for the list's `file` ("index", "journal") at `path`, of
// `size` bytes, more than any list's holds (`most`): said in the log, and
// by OpenError (EFBIG; for the files `also` too) and LockRefusal. False,
// with errno.
bool TooLarge(const QString& path, int64_t size, int64_t most, const char* file,
              const QStringList& also = {}) {
  const QString words =
      QStringLiteral("holds more bytes than any list's %1").arg(QLatin1String(file));
  NoteOpen(path, EFBIG, words, also);
  KWLogError("StringFile::_open() " + path + " " + words + " (" + QString::number(size) +
             " bytes, at most " + QString::number(most) + "): the list is left as it is");
  errno = EFBIG;
  return false;
}

}  // namespace

// Reads the list's journal and finishes what it says: a mark is kept until
// the index is made whole by it (Recover); the change of a whole journal,
// which may have reached the index in part, is written again; anything else
// of the list's there (cleared, cut short by a kill, written for an earlier
// index) is taken away, so that it never speaks for a later index. False,
// with errno, when the list's journal cannot be read, its change cannot be
// written, or a stale one cannot be taken away: readers would misread the
// index.
bool StringFile::ReplayJournal() {
  if (m_journal >= 0) {
    plat::Files().Close(m_journal);
    m_journal = -1;
  }
  m_markFound = kNoMark;
  m_journalFound = false;
  const Beside at = BesideList(m_lock.get(), m_dataPath, ".idx.jnl");
  const int fd = plat::Files().OpenAt(at.folder, at.name,
                                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  // What stands under the name is judged only by looks that answered: one
  // that fails fails the replay, and the journal stays for the next.
  // (As an open's failure, OpenError names the file looked at.)
  struct stat st {};
  uid_t owner = 0;
  bool lists = false;
  auto lookFailed = [](const QString& path) {
    NoteOpen(path, errno);
    return false;
  };
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return true;
    if (Look(at, st) != 0) return errno == ENOENT || lookFailed(at.path);
    if (!OwnerOf(m_index, owner)) return lookFailed(m_indexPath);
    // An empty journal our own writer left wrong says nothing: it goes.
    if (error == EACCES && ClearLeftJournal(at, owner)) return m_journalFound = true;
    if (!IsListsJournal(st, lists)) return lookFailed(m_indexPath);
    if (!lists) {
      PassOver(at.path, st, owner);
      return true;
    }
    errno = error;
    return false;
  }
  const bool looked = plat::Files().Stat(fd, &st) == 0 || lookFailed(at.path);
  if (!looked || !IsListsJournal(st, lists) || !OwnerOf(m_index, owner)) {
    const int error = errno;
    if (looked) NoteOpen(m_indexPath, error);
    plat::Files().Close(fd);
    errno = error;
    return false;
  }
  if (!lists) {
    plat::Files().Close(fd);
    if (ClearLeftJournal(at, owner)) return true;
    PassOver(at.path, st, owner);
    return true;
  }
  m_journalFound = true;
  // No writer makes a journal larger: one is read whole only up to that.
  // The list is refused for it: OpenError says so of its data file and its
  // index too, the files its callers ask about.
  if (st.st_size > kMostJournalBytes) {
    plat::Files().Close(fd);
    return TooLarge(at.path, st.st_size, kMostJournalBytes, "journal", {m_dataPath, m_indexPath});
  }
  std::vector<unsigned char> raw(static_cast<size_t>(std::max<int64_t>(st.st_size, 0)));
  errno = 0;
  const bool read = raw.empty() || ReadAt(fd, raw.data(), raw.size(), 0);
  const int error = errno;
  m_journalGuards = false;
  m_guarded.clear();
  if (!read) {
    plat::Files().Close(fd);
    errno = error ? error : EIO;
    return false;
  }
  if (MarkOf(raw) != kNoMark) {
    plat::Files().Close(fd);
    m_markFound = MarkOf(raw);
    return true;
  }
  // A journal is weighed against the index's size: one that cannot be read
  // fails the open, and the journal stays for the next.
  int64_t indexSize = 0;
  if (!raw.empty() && !SizeForOpen(m_index, m_indexPath, indexSize)) {
    plat::Files().Close(fd);
    return false;
  }
  JournalChange change;
  const bool whole = ReadJournal(raw, indexSize, change);
  // A killed writer may have left it unflushed: the journal reaches the
  // disk before the index's writes it guards, its name too (the killed
  // writer may have made it and died before its folder's flush).
  const bool flushed = !whole || (plat::Files().Fsync(fd) == 0 && plat::Files().SyncFolderAt(at.folder) == 0);
  plat::Files().Close(fd);
  if (!flushed) return false;
  if (whole) {
    // The flush took every journal's removal before it to the disk.
    m_removalUnflushed = m_folderDue = false;
    Trace("StringFile::_open() " + m_indexPath + " finishes a change left half done");
    bool written = true;
    for (const JournalChange::Run& run : change.runs)
      written = written && WriteAt(m_index, run.records, run.size, int64_t(run.first) * 6);
    written = written && WriteAt(m_index, change.count, 4, int64_t(change.records) * 6);
    // Kept for the next open when the index could not take it, or could
    // not be flushed: the journal goes only once the change is on the disk,
    // so a power cut never leaves part of it there without its journal.
    if (!written || plat::Files().Fsync(m_index) != 0) return false;
  }
  return VoidJournal();
}

// Makes an index whole again when its trailer was not the list's, without a
// moment where a record it held is lost: the mark that the index has no
// count of its own stands first; any tail that could pass for a count goes;
// the kept records are written over the front only where they differ; the
// file is cut after them and the count written; both files reach the disk;
// only then does the mark go. A kill or a failed call anywhere leaves at
// least the whole records there were (a record moved to the front may read
// twice until the cut).
bool StringFile::Recover() {
  // Sizes that cannot be read fail the open: taken for 0, the records would
  // all lie past the data and go, and the list would start again empty.
  int64_t dataEnd = 0, size = 0;
  if (!SizeForOpen(m_data, m_dataPath, dataEnd) || !SizeForOpen(m_index, m_indexPath, size))
    return false;
  m_dataEnd = dataEnd;
  // No list's index is larger: one is read whole only up to that.
  if (size > kMostIndexBytes) return TooLarge(m_indexPath, size, kMostIndexBytes, "index");
  std::vector<unsigned char> raw(static_cast<size_t>(size));
  errno = 0;
  if (size > 0 && !ReadAt(m_index, raw.data(), raw.size(), 0)) {
    if (errno == 0) errno = EIO;
    return false;
  }
  // A list its writer left marked has no count but the one its mark lets stand.
  ApplyMark(m_markFound, raw);
  // Bytes of an entry that read as NUL never reached the disk: they are
  // looked for only where a writer may have been stopped while its entries'
  // bytes were not all on the disk (LooksForLostBytes, the rule its readers
  // follow too), and only in the bytes the records that count address.
  // Where a power cut lost an earlier entry's bytes and kept a later one's
  // with its record, and lost the name of the journal its writer made (its
  // folder not yet flushed), nothing is left to tell without reading the
  // data: this writer and every reader take the lost entry for an empty one,
  // and the list for whole.
  const IndexReading weighed = WeighIndex(raw, m_dataEnd);
  LostRecords lost;
  if (LooksForLostBytes(m_journalFound, m_markFound, weighed, m_dataEnd) &&
      !FindNuls(m_data, raw, weighed.trusted ? weighed.count : weighed.records, m_dataEnd, lost))
    return false;
  // The kept records are written over the front only where one moved.
  bool moved = false;
  const IndexReading index = ReadIndex(raw, weighed, m_dataEnd, lost, m_indexPath, moved);
  m_count = index.count;
  m_records = index.records;
  if (!index.trusted) {
    // No step below leaves a count that is not the list's: the tail that
    // could pass for a count goes first, and only the last write puts a
    // count after the records. The mark that the index has no count of its
    // own stands until both files reached the disk: a rebuild whose flush
    // failed leaves a list that reads unfinished, as its open says.
    // Brought back by a power cut, the mark found (or a journal an earlier
    // writer removed) would take the count from the index made whole.
    if (m_markFound != kHeld) MarkHeld();
    KeepsSize();
    const int64_t whole = size / 6 * 6;
    const int64_t kept = int64_t(m_records) * 6;
    unsigned char trailer[4];
    EncodeCount(m_count, trailer);
    if ((whole != size && !Truncate(m_index, whole)) ||
        (kept > 0 && moved && !WriteAt(m_index, raw.data(), static_cast<size_t>(kept), 0)) ||
        (kept != whole && !Truncate(m_index, kept)) || !WriteAt(m_index, trailer, 4, kept) ||
        plat::Files().Fsync(m_data) != 0 || plat::Files().Fsync(m_index) != 0)
      return false;
  }
  // Whole again: the mark goes only now, so that a kill before leaves it.
  if (m_markFound != kNoMark || m_mark != kNoMark) {
    m_markFound = kNoMark;
    if (!VoidJournal()) return false;
  }
  return true;
}

// An entry that could not be written leaves a list that is not the one its
// writer meant: its count goes from the disk at once, and no later change or
// close writes it again, so every reader (and a writer killed from here on)
// says it was never finished. The entries that were written stay.
void StringFile::Unfinish() {
  m_broken = true;
  if (m_index < 0) {
    m_trailerHeld = true;
    return;
  }
  // A change left to its journal counts as made: the journal is never
  // written over (by the mark below) while the index lacks its change. The
  // change goes into the index first; while it cannot, the journal stays,
  // every reader reads the list as that change left it, and the count comes
  // off once the change is written (FinishPendingChange).
  if (m_journalPending) {
    m_countStays = false;
    if (!FinishPendingChange()) {
      m_countStays = true;
      KWLogError("StringFile " + m_indexPath + " this " + Address(this) + " " + ErrnoText());
      return;
    }
  }
  m_countStays = false;
  m_trailerHeld = true;
  // Records beyond the count (a removal leaves the removed one's there) are
  // none of the list's: an unfinished list is read by its whole records,
  // and its next writer keeps them, so they go with the count, in one cut
  // that leaves the counted records and no count.
  bool cut = false;
  if (m_count < m_records) {
    if (Truncate(m_index, int64_t(m_count) * 6)) {
      m_records = m_count;
      cut = true;
    } else if (!SpoilRecords(m_count, m_records)) {
      // The count stays, and with it the list as it stood before the
      // entry it lost: better than the removed ones back.
      KWLogError("StringFile " + m_indexPath + " this " + Address(this) + " " + ErrnoText());
      return;
    }
  }
  // The mark first: should the count not come off below, it still counts for nothing.
  MarkHeld();
  if (!cut && !Truncate(m_index, int64_t(m_records) * 6))
    KWLogError("StringFile " + m_indexPath + " this " + Address(this) + " " + ErrnoText());
}

bool StringFile::SpoilRecords(uint32_t first, uint32_t end) {
  // Each record's offset made 0xFFFFFFFF: past any data file (whose offsets
  // end at 2^31 - 1), so no reader and no rebuild takes it for whole.
  const std::vector<unsigned char> spoilt(size_t(end - first) * 6, 0xff);
  return spoilt.empty() || WriteAt(m_index, spoilt.data(), spoilt.size(), int64_t(first) * 6);
}

// A compaction writes the new files beside the list (".compact"), flushes
// them, and commits by one rename of the new index to ".compacted"; the data
// then replaces the list's, and the index follows. Whoever opens the list
// next finishes a committed compaction and throws an uncommitted one away,
// so the list is the old one or the new one, never the new data with the old
// index. The new files are made for the list's owner (MakeBeside), with the
// modes of the files they replace: root compacting another user's list
// leaves that user's list. Only the list's own files under those names count
// (NotListsFile); anything else there is neither used nor removed.
bool StringFile::FinishCompaction() {
  const plat::WriterLock* lock = m_lock.get();
  const Beside data = BesideList(lock, m_dataPath, "");
  const Beside index = BesideList(lock, m_dataPath, ".idx");
  const Beside dataCopy = BesideList(lock, m_dataPath, kDataCopy);
  const Beside indexCopy = BesideList(lock, m_dataPath, kIndexCopy);
  const Beside committed = BesideList(lock, m_dataPath, kCommitted);
  // Every look here decides which index stands over which data: one that
  // fails leaves everything as it is (taken for "not there", the committed
  // index would go over the old data, or the data copy would go while the
  // committed index stays).
  struct stat list {};
  uid_t owner = 0;
  if (m_data >= 0 ? !OwnerOf(m_data, owner) : Look(data, list) != 0) return false;
  if (m_data < 0) owner = list.st_uid;
  plat::FileSystem& files = plat::Files();
  bool isCommitted = false, dataCopied = false;
  if (!HoldsListsOwn(committed, owner, isCommitted)) return false;
  if (isCommitted) {
    if (!HoldsListsOwn(dataCopy, owner, dataCopied)) return false;
    if (dataCopied && files.RenameAt(dataCopy.folder, dataCopy.name, data.folder, data.name, 0) != 0)
      return false;
    if (files.RenameAt(committed.folder, committed.name, index.folder, index.name, 0) != 0) return false;
    if (files.SyncFolderAt(index.folder) == 0) m_removalUnflushed = m_folderDue = false;
    // A journal left beside names records of the index just replaced.
    DropJournal();
  }
  RemoveListsOwn(dataCopy, owner);
  RemoveListsOwn(indexCopy, owner);
  return true;
}
