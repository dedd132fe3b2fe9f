// A list writer's journal (StringFile members): the journal file, its marks,
// the records a change writes under it, and the settling and clearing of the
// journal once the index holds the change.

#include "agent/records/StringFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agent/foundation/KWCrc32.h"
#include "agent/foundation/KWLog.h"
#include "agent/records/listfile/ListFormat.h"
#include "agent/records/listfile/ListPlace.h"
#include "agent/records/listfile/ListBeside.h"
#include "agent/records/listfile/ListOpen.h"
#include "platform/FileSystem.h"

using namespace listfile;

bool StringFile::WriteTrailer() {
  unsigned char trailer[4];
  EncodeCount(m_count, trailer);
  return WriteAt(m_index, trailer, 4, int64_t(m_records) * 6);
}

bool StringFile::EndHeldTrailer() {
  // A list that lost an entry is never closed as whole.
  if (m_broken) return false;
  if (!m_trailerHeld || m_index < 0) return true;
  m_trailerHeld = false;
  if (!WriteTrailer()) {
    // Some of the count may be there: it counts for nothing.
    Unfinish();
    return false;
  }
  // The records and the count reach the disk before the mark goes: a power
  // cut never leaves the mark gone and the count not there. (A temporary
  // list vanishes with its writer.)
  if (!m_temporary && (!SyncData() || !FlushIndex())) {
    Unfinish();
    return false;
  }
  // The count stands after the records: from here on it is the list's.
  if (!Unmark()) {
    // The mark stays beside the list: it never reads as whole.
    m_broken = true;
    return false;
  }
  return true;
}

bool StringFile::IsListsJournal(const struct stat& st, bool& lists) const {
  // While the list's files are let go of (a compaction putting its new
  // files in place), the index's owner is the one its name stands for. A
  // look that fails judges nothing: the list's journal taken for none would
  // be left to be applied again, or passed over and written over.
  struct stat index {};
  lists = false;
  if (m_index >= 0 ? plat::Files().Stat(m_index, &index) != 0
                   : Look(BesideList(m_lock.get(), m_dataPath, ".idx"), index) != 0)
    return false;
  lists = ListsJournal(st, index.st_uid);
  return true;
}

bool StringFile::OpenJournal() {
  m_journalRefused = nullptr;
  if (m_journal >= 0) return true;
  struct stat index {};
  if (m_index < 0 || ::fstat(m_index, &index) != 0) {
    errno = EBADF;
    return false;
  }
  // Made new for the index's owner when missing; what stands under the
  // name is used only when it is the list's own, and never given to anyone.
  const Beside at = BesideList(m_lock.get(), m_dataPath, ".idx.jnl");
  const char* refused = nullptr;
  bool made = false;
  // A journal is missing most of the time: it goes when its list is closed.
  m_journal = OpenBeside(at, O_RDWR, true, true, index, 0600, refused, made);
  // An empty journal our own writer left wrong is made anew.
  if (m_journal < 0 && errno == EACCES && ClearLeftJournal(at, index.st_uid))
    m_journal = OpenBeside(at, O_RDWR, true, true, index, 0600, refused, made);
  m_journalMade = m_journalMade || (m_journal >= 0 && made);
  // Anything else there refuses what needs the journal, before any byte of it.
  m_journalRefused = refused;
  if (refused) {
    NoteOpen(at.path, EACCES, QString::fromLatin1(refused));
    KWLogError("StringFile journal " + at.path + " " + QString::fromLatin1(refused) + RefusedForJournal());
    errno = EACCES;
  }
  return m_journal >= 0;
}

bool StringFile::Mark(int mark) {
  if (m_mark == mark) return true;
  // A mark takes the place of a change the journal guards.
  if (!SettleJournal(false)) {
    m_mark = kNoMark;
    return false;
  }
  const unsigned char* bytes = mark == kHeld ? kHeldMark : mark == kCounted ? kCountedMark : kAppendingMark;
  const bool marked = OpenJournal() && WriteFront(m_journal, bytes);
  m_mark = marked ? mark : kNoMark;
  // A change cut short that the mark replaced is given up with the list (it
  // lost an entry, or is emptied).
  if (marked) m_journalPending = false;
  // The mark that the index has no count, once on the disk, would read as a
  // list never finished if a power cut brought back the journal its close
  // removed: that removal reaches the disk with the folder.
  if (marked && mark == kHeld) m_journalChanged = true;
  if (!marked) {
    // Without the mark (no room, or the name is not the list's to use) the
    // index alone tells: a record cut after 4 bytes would read as a count.
    // This is no error of its own: a full disk is said by the entry it
    // refuses.
    const int error = errno;
    Trace("StringFile journal " + JournalPath() + " unmarked (" + ErrnoText() + ")");
    if (m_journal >= 0) ClearJournal();
    errno = error;
  }
  return marked;
}

bool StringFile::MarkHeld() { return Mark(kHeld); }

bool StringFile::Unmark() {
  if (m_mark == kNoMark) return true;
  m_mark = kNoMark;
  return ClearJournal();
}

bool StringFile::JournalMarkable() {
  if (OpenJournal()) return true;
  // A name there that is none of the list's is left as it is; the list's
  // own that cannot be opened goes, or has its mark zeroed, where it may.
  return !m_journalRefused && VoidJournal();
}

bool StringFile::MarkAnew(bool durable) {
  m_journalPending = m_countStays = false;
  m_added.clear();
  m_addedMany = false;
  // The mark reaches the disk before the writes it guards where they are
  // many (a list written anew, whose count waits for its close): a power cut
  // must never find the new data or a record's first 4 bytes under an index
  // without it (an old index over new data read whole, "a b c" written anew
  // as "n1 n2" read "n 1 n").
  // Its name too, where this open made the journal beside a list that
  // stood (a new list's files have no names on the disk before its close).
  // Its removal at the close is then flushed with the folder: the mark
  // brought back by a power cut would leave the list unfinished.
  auto flushed = [&]() {
    if (!durable || m_temporary) return true;
    m_journalChanged = true;
    return plat::Files().Fsync(m_journal) == 0 && (m_madeData || JournalNamed());
  };
  if (MarkHeld()) return flushed();
  // A name there that is none of the list's keeps the list from being
  // written anew: without the mark, a kill in a record's write could leave
  // 4 bytes of it that read as the count of a list its writer never
  // finished (the first record's as a whole empty list).
  if (m_journalRefused) return false;
  // The mark could not be written (no room): a journal that could be opened
  // was cleared by the failed mark (or let go of, below).
  if (m_journal >= 0) return true;
  if (!VoidJournal()) return false;
  // The name is free now: the list's own mark may be made there.
  if (MarkHeld()) return flushed();
  return !m_journalRefused;
}

bool StringFile::VoidJournal() {
  m_mark = kNoMark;
  if (m_journal >= 0) {
    plat::Files().Close(m_journal);
    m_journal = -1;
  }
  const Beside at = BesideList(m_lock.get(), m_dataPath, ".idx.jnl");
  struct stat st {};
  if (Look(at, st) != 0) return errno == ENOENT;
  // What readers pass over may stay.
  bool lists = false;
  if (!IsListsJournal(st, lists)) return false;
  if (!lists) return true;
  // In a sticky folder a name of ours cannot be replaced meanwhile by anyone
  // but the folder's owner; elsewhere only by those who may remove it
  // themselves.
  // Either way, a power cut may bring it back until the folder is flushed.
  m_removalUnflushed = true;
  if (plat::Files().RemoveAt(at.folder, at.name, 0) == 0 || errno == ENOENT) return true;
  const int removeError = errno;
  // A folder that keeps the name from us: its mark is zeroed instead, where
  // we may write it.
  const int fd = plat::Files().OpenAt(at.folder, at.name,
                                      O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  bool voided = false;
  if (fd >= 0) {
    const unsigned char cleared[4] = {0, 0, 0, 0};
    struct stat held {};
    voided = plat::Files().Stat(fd, &held) == 0 && IsListsJournal(held, lists) && lists &&
             (WriteFront(fd, cleared) || Truncate(fd, 0));
    plat::Files().Close(fd);
  }
  if (!voided) errno = removeError;
  return voided;
}

QString StringFile::JournalPath() const { return m_indexPath + ".jnl"; }

// A change of several records (a removal from the middle, an exchange, a
// sort) must not be seen half done: a kill between its writes would leave an
// entry twice and another lost. The change is written whole to the journal
// first, then to the index, then the journal is cleared; an open finds a
// whole journal only when the index may hold part of its change, and writes
// it again. Answers false when the change did not reach the index whole:
// the list is then left unfinished (or was refused whole, m_refused), so that
// its writer is never told it stands whole without the change.
bool StringFile::WriteRecords(const std::vector<Run>& runs, uint32_t count) {
  // A journal speaks for an index with its trailer (whose end leaves the
  // list unfinished itself when it fails).
  if (!EndHeldTrailer()) return false;
  auto unmade = [this]() {
    Unfinish();
    return false;
  };
  if (!FinishPendingChange()) return unmade();
  // The records of entries added since the index's last flush are written
  // again in the journal: replayed over a disk that lost them, the change
  // would count what stood in their places before (a removed entry). Many
  // reach the index on the disk first instead.
  if (m_addedMany && !FlushIndex()) return unmade();
  size_t addedBytes = 0;
  for (const Run& run : m_added) addedBytes += run.records.size();
  // A change the journal still guards (its index writes may not be on the
  // disk yet) is written again in this change's journal, which takes its
  // place: a power cut then finds one of the two whole on the disk. A large
  // one reaches the index on the disk first instead.
  std::vector<Run> guarded;
  size_t guardedBytes = addedBytes;
  for (const std::vector<Run>* some : {static_cast<const std::vector<Run>*>(&m_guarded), &runs})
    for (const Run& run : *some) guardedBytes += run.records.size();
  // That journal follows the one it takes the place of, never over it: a
  // power cut in its write (torn at a sector) leaves the earlier one whole.
  const bool follows = m_journalGuards && guardedBytes <= kGuardedBytes && m_journalEnd < kJournalSpan;
  if (follows)
    guarded = m_guarded;
  else if (!SettleJournal(false))
    return unmade();
  const int64_t at = follows ? m_journalEnd : 0;
  const uint32_t seed = follows ? m_journalCrc : kJournalStart;
  // A new chain's value is none of an earlier chain's, whose links may
  // still follow in the file: none of them is ever taken for this one's.
  // Each chain starts at the file's front, so the value there is the last
  // chain's, and every earlier one's came before it; this open's first
  // chain takes the next.
  uint32_t previous = m_journalChain;
  bool known = m_chained;
  bool opened = true;
  if (!follows && !known && (opened = OpenJournal())) {
    unsigned char value[4];
    known = ReadAt(m_journal, value, 4, 4);
    if (known)
      previous = uint32_t(value[0]) | uint32_t(value[1]) << 8 | uint32_t(value[2]) << 16 | uint32_t(value[3]) << 24;
  }
  const uint32_t chain = follows ? m_journalChain : NewChain(known, previous);
  // In the order they were made: the earlier changes, the adds since, this one.
  guarded.insert(guarded.end(), m_added.begin(), m_added.end());
  guarded.insert(guarded.end(), runs.begin(), runs.end());
  // A journal never moves a record whose bytes may not be on the disk: a
  // power cut that kept the journal and lost them would have the record
  // replayed past the data's end, and the list read by its whole records,
  // the one this change moved past its count among them. Their bytes (an
  // entry added since the data's last flush) reach the disk first.
  bool fresh = false;
  for (const Run& run : guarded)
    for (size_t k = 0; !fresh && k + 6 <= run.records.size(); k += 6) {
      const Record r = DecodeRecord(&run.records[k]);
      fresh = r.length > 0 && int64_t(static_cast<uint32_t>(r.offset)) + r.length > m_dataUnsynced;
    }
  if (fresh && !m_temporary && !SyncData()) {
    KWLogError("StringFile " + m_dataPath + " (" + ErrnoText() + ")");
    return unmade();
  }
  std::vector<unsigned char> journal(kJournalMark, kJournalMark + 4);
  AppendCount(journal, chain);
  AppendCount(journal, m_records);
  AppendCount(journal, count);
  AppendCount(journal, static_cast<uint32_t>(guarded.size()));
  for (const Run& run : guarded) {
    AppendCount(journal, run.first);
    AppendCount(journal, static_cast<uint32_t>(run.records.size() / 6));
    journal.insert(journal.end(), run.records.begin(), run.records.end());
  }
  const uint32_t crc = JournalCrc(journal.data(), journal.size(), seed);
  AppendCount(journal, crc);
  // The change's journal takes the place of any mark: its count may be below its records.
  m_mark = kNoMark;
  const bool journaled = opened && OpenJournal() && WriteAt(m_journal, journal.data(), journal.size(), at);
  if (journaled) {
    m_journalEnd = at + static_cast<int64_t>(journal.size());
    m_journalCrc = crc;
    m_journalChain = chain;
    m_chained = true;
    // The journal holds them now, and each that follows it.
    m_added.clear();
  }
  if (!journaled && m_journalRefused) {
    // A name there that is none of the list's: the change is refused before
    // any byte of the index, which stays whole as it was (a kill in the
    // change's writes could leave an entry twice and another lost).
    m_refused = true;
    errno = EACCES;
    return false;
  }
  // Without a journal, the records the change writes over are kept, so that
  // a failed write puts them back before the list is left unfinished: it
  // then holds no entry twice and another lost.
  std::vector<Run> before;
  if (!journaled) {
    // A full disk may have no room for the journal: the change is still
    // made, only without its guard against a kill in its middle. A change
    // the journal guarded before reaches the index on the disk first, and
    // the journal is cleared on the disk before the index takes writes it
    // does not hold: a power cut would otherwise find it whole, and write
    // it again over them.
    KWLogError("StringFile journal " + JournalPath() + " (" + ErrnoText() + ")");
    if (!SettleJournal(false) || (!m_added.empty() && !FlushIndex())) return unmade();
    if (m_journal >= 0 && (!ClearJournal() || (m_journal >= 0 && plat::Files().Fsync(m_journal) != 0))) {
      KWLogError("StringFile journal " + JournalPath() + " (" + ErrnoText() + ")");
      return unmade();
    }
    KeepsSize();
    for (const Run& run : runs) {
      before.push_back({run.first, std::vector<unsigned char>(run.records.size())});
      if (!ReadAt(m_index, before.back().records.data(), run.records.size(), int64_t(run.first) * 6))
        return unmade();
    }
  } else if (plat::Files().Fsync(m_journal) != 0 || !JournalNamed()) {
    // The journal reaches the disk before the index's writes it guards: a
    // power cut must never find part of the change there without it (its
    // name too, where this open made it). One that cannot be flushed guards
    // nothing: the change is not made, and the list is not the one its
    // writer meant.
    KWLogError("StringFile journal " + JournalPath() + " (" + ErrnoText() + ")");
    Unfinish();
    return false;
  }
  bool written = true;
  for (const Run& run : runs)
    written = written && WriteAt(m_index, run.records.data(), run.records.size(),
                                 int64_t(run.first) * 6);
  unsigned char trailer[4];
  EncodeCount(count, trailer);
  written = written && WriteAt(m_index, trailer, 4, int64_t(m_records) * 6);
  if (!written) {
    KWLogError("StringFile index " + m_indexPath + " (" + ErrnoText() + ")");
    // A whole journal on the disk finishes the change at the next open, so
    // it counts as made. Without one the index may hold part of it: the
    // list is not the one its writer meant.
    m_journalGuards = false;
    m_guarded.clear();
    m_journalPending = journaled;
    if (journaled) return true;
    // The records as they were go back over whatever of the change reached
    // the index (the count goes with Unfinish).
    bool putBack = true;
    for (const Run& run : before)
      putBack = WriteAt(m_index, run.records.data(), run.records.size(), int64_t(run.first) * 6) && putBack;
    if (!putBack) KWLogError("StringFile index " + m_indexPath + " (" + ErrnoText() + ")");
    return unmade();
  }
  // The journal stays whole until the index is flushed (SettleJournal): a
  // power cut may yet take any of the index's writes.
  m_journalGuards = journaled;
  m_guarded = journaled ? std::move(guarded) : std::vector<Run>();
  return true;
}

bool StringFile::JournalNamed() {
  // A file system may keep a name made or removed only with its folder's
  // flush: a journal made here, lost to a power cut while the index's writes
  // it guards were kept, would leave part of a change there without it. The
  // flush also keeps the removal of an earlier writer's journal.
  if (!m_journalMade || m_temporary) return true;
  if (plat::Files().SyncFolderAt(BesideList(m_lock.get(), m_dataPath, ".idx.jnl").folder) != 0) return false;
  m_journalMade = false;
  m_removalUnflushed = m_folderDue = false;
  return true;
}

void StringFile::KeepsSize() {
  if (m_removalUnflushed && !m_temporary) m_folderDue = true;
}

bool StringFile::FlushFolder() {
  if (plat::Files().SyncFolderAt(BesideList(m_lock.get(), m_dataPath, "").folder) != 0) return false;
  m_journalMade = m_removalUnflushed = m_folderDue = false;
  return true;
}

bool StringFile::FlushIndex() {
  // A journal whose removal may not be on the disk was written for an index
  // of some size: its removal reaches the disk before the index does at a
  // size this open kept or cut it to (KeepsSize), or grew it back to.
  if (m_folderDue && !m_temporary && !FlushFolder()) return false;
  if (plat::Files().Fsync(m_index) != 0) return false;
  m_overRemoved = false;
  m_journalGuards = false;
  m_guarded.clear();
  m_added.clear();
  m_addedMany = false;
  return true;
}

void StringFile::NoteAdded(uint32_t slot, const Record& record) {
  if (m_addedMany) return;
  size_t bytes = 6;
  for (const Run& run : m_added) bytes += run.records.size();
  if (bytes > kGuardedBytes) {
    m_addedMany = true;
    m_added.clear();
    return;
  }
  // Entries added one after another fill the slots one after another.
  Run* last = m_added.empty() ? nullptr : &m_added.back();
  if (last && last->first + last->records.size() / 6 == slot) {
    unsigned char encoded[6];
    EncodeRecord(record, encoded);
    last->records.insert(last->records.end(), encoded, encoded + 6);
  } else {
    m_added.push_back(MakeRun(slot, record));
  }
}

bool StringFile::SyncData() {
  if (plat::Files().Fsync(m_data) != 0) return false;
  m_dataUnsynced = INT64_MAX;
  return true;
}

bool StringFile::SettleJournal(bool drop) {
  if (!m_journalGuards) return true;
  if (!FlushIndex()) {
    KWLogError("StringFile index " + m_indexPath + " (" + ErrnoText() + ")");
    return false;
  }
  // Left whole, it would be written again over later changes (a removal of
  // the last entry keeps the index's size). Its mark is zeroed on the disk
  // rather than its name taken away: a removal a power cut can take (a name
  // is kept only with its folder's flush) would bring the whole journal back
  // over the writes that follow.
  if (!drop) return true;
  if (!ClearJournal()) return false;
  return m_journal < 0 || m_temporary || plat::Files().Fsync(m_journal) == 0;
}

// A change that reached its journal but not the whole index is finished
// before any other, so that a journal never speaks for an older index.
bool StringFile::FinishPendingChange() {
  if (!m_journalPending) return true;
  m_journalPending = !ReplayJournal();
  if (m_journalPending) return false;
  // A list that lost an entry while the change stood in its journal loses
  // its count now that the change is in the index.
  if (m_countStays) Unfinish();
  return true;
}

bool StringFile::WriteFront(int fd, const unsigned char mark[4]) {
  // Behind the mark stand the value of the chain last written at the front
  // and that chain's first link, whole but for its mark. A new chain's
  // first link cut after its own mark (a short write and a kill, a write
  // torn at its first bytes) would make it whole again, to be written over
  // a later index: the value goes past it with the mark, so that no chain
  // in the file has it, and the next chain's follows it.
  uint32_t value = m_journalChain;
  bool known = m_chained && fd == m_journal;
  if (!known) {
    unsigned char held[4];
    known = ReadAt(fd, held, 4, 4);
    value = uint32_t(held[0]) | uint32_t(held[1]) << 8 | uint32_t(held[2]) << 16 | uint32_t(held[3]) << 24;
  }
  // A file too short for a value holds no chain's link.
  if (!known) return WriteAt(fd, mark, 4, 0);
  unsigned char front[8];
  std::memcpy(front, mark, 4);
  EncodeCount(value + 1, front + 4);
  if (!WriteAt(fd, front, 8, 0)) return false;
  if (fd == m_journal) {
    m_journalChain = value + 1;
    m_chained = true;
  }
  return true;
}

bool StringFile::ClearJournal() {
  const unsigned char cleared[4] = {0, 0, 0, 0};
  if (!WriteFront(m_journal, cleared) && !Truncate(m_journal, 0)) {
    // A stale journal must never be written again over later changes; the
    // next change or mark makes a new one under the name.
    KWLogError("StringFile journal " + JournalPath() + " (" + ErrnoText() + ")");
    return DropJournal();
  }
  return true;
}

bool StringFile::DropJournal() {
  if (VoidJournal()) return true;
  KWLogError("StringFile journal " + JournalPath() + " (" + ErrnoText() + ")");
  return false;
}
