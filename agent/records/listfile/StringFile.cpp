#include "agent/records/StringFile.h"


#include <QFileInfo>

#include "agent/foundation/KWFileHelpers.h"
#include "agent/foundation/KWLog.h"
#include "agent/records/listfile/ListFormat.h"
#include "agent/records/listfile/ListBeside.h"
#include "agent/records/listfile/ListOpen.h"
#include "platform/FileSystem.h"

using namespace listfile;

bool StringFile::IsMemory() const {
  if (m_fileBacked) return false;
  I_KWAppCenter* centre = Centre();
  return centre && centre->IsMemoryMode();
}

void StringFile::InitPath(const QString& path) {
  // Windows separators are identities here: the path keeps its "/".
  m_dataPath = path;
  m_indexPath = m_dataPath + ".idx";
}

StringFile::StringFile(bool temporary, bool fileBacked)
    : m_temporary(temporary), m_fileBacked(fileBacked) {
  if (IsMemory()) return;
  I_KWAppCenter* centre = Centre();
  QString tempDir = centre ? centre->GetTempDir() : QString();
  if (tempDir.isEmpty()) {
    // Without a temp dir there is no safe place for the files: the list stays unusable.
    _open(true, true);
    return;
  }
  if (!DirExists(tempDir)) MakePath(tempDir);
  InitPath(ClaimTemporaryName(tempDir));
  m_broken = !_open(true, true);
}

StringFile::StringFile(const QString& path, bool create, bool temporary, bool fileBacked)
    : m_temporary(temporary), m_fileBacked(fileBacked) {
  InitPath(path);
  if (IsMemory()) return;
  if (!path.isEmpty()) {
    QString dir = QFileInfo(path).path();
    if (!DirExists(dir)) MakePath(dir);
  }
  if (create) {
    m_broken = !_open(true, true);
    m_count = 0;
  } else if (path.isEmpty() || FileExists(m_dataPath)) {
    m_broken = !_open(true, false);
  } else {
    // Another process may make the list between the look above and the
    // open: whether it is new is decided once the lock is held.
    m_broken = !_openOrCreate(true);
  }
}

StringFile::~StringFile() {
  if (IsMemory()) return;
  if (m_temporary) {
    // The files go while the list's lock keeps other openers out; the lock
    // goes last.
    const std::unique_ptr<plat::WriterLock> lock = std::move(m_lock);
    _close();
    DelFile(m_dataPath);
    DelFile(m_indexPath);
    DelFile(JournalPath());
    return;
  }
  // The trailer goes after the last record, and the close makes the list
  // durable. A held trailer's end flushes both files after their last
  // write: they are not flushed twice.
  const bool flushedByTrailer = m_trailerHeld;
  if (m_data >= 0 && m_index >= 0 &&
      (!EndHeldTrailer() ||
       (!flushedByTrailer && (plat::Files().Fsync(m_data) != 0 || !FlushIndex()))))
    KWLogError("StringFile::~StringFile() " + m_indexPath + " this " + Address(this) + " " +
               ErrnoText());
  _close();
}

void StringFile::_close() {
  Trace("StringFile::_close() " + m_dataPath + " this " + Address(this));
  if (!m_temporary && m_data >= 0 && !EndHeldTrailer())
    KWLogError("StringFile::_close() " + m_indexPath + " " + ErrnoText());
  m_trailerHeld = false;
  // The journal is removed while the list's lock still keeps other openers out.
  if (m_journal >= 0) {
    // A list left unfinished keeps its mark for its readers and its next
    // writer; a change whose index could not be flushed keeps its journal.
    if (m_journalPending || m_mark == kHeld || (!m_temporary && !SettleJournal(false))) {
      plat::Files().Close(m_journal);
      m_journal = -1;
    } else {
      DropJournal();
    }
  }
  // A new list's names, the removal of a mark that would read the list as
  // never finished, and, where this open kept or cut the index's size
  // without a journal, the removal of any journal (an earlier writer's,
  // this open's), reach the disk with the folder: a power cut must not take
  // a list its Finish said was made, nor bring back a journal to be applied
  // over a later change.
  const bool madeList = m_madeData || m_madeIndex;
  if (!m_temporary && m_lock && (madeList || m_journalChanged || m_folderDue) && !m_broken &&
      plat::Files().SyncFolderAt(BesideList(m_lock.get(), m_dataPath, "").folder) != 0) {
    KWLogError("StringFile::_close() " + m_dataPath + " folder " + ErrnoText());
    m_closeUnflushed = true;
  }
  m_journalMade = m_journalChanged = m_folderDue = false;
  m_removalUnflushed = true;
  m_journalPending = false;
  m_mark = kNoMark;
  if (m_data >= 0) plat::Files().Close(m_data);
  if (m_index >= 0) plat::Files().Close(m_index);
  m_data = m_index = -1;
  m_lock.reset();
}

bool StringFile::IsOpen() const { return IsMemory() || (m_data >= 0 && m_index >= 0 && !m_broken); }

bool StringFile::Finish() {
  if (IsMemory()) return true;
  if (m_data < 0 || m_index < 0) return false;
  // A change left to its journal is written first: the list stands whole
  // only with every change in its index, and with both files on the disk.
  // A held trailer's end flushes them after their last write (a temporary
  // list's does not): they are not flushed twice.
  bool whole = FinishPendingChange();
  const bool flushedByTrailer = m_trailerHeld && !m_temporary;
  whole = whole && EndHeldTrailer() &&
          (flushedByTrailer ||
           (plat::Files().Fsync(m_data) == 0 && FlushIndex()));
  if (!whole)
    KWLogError("StringFile::~StringFile() " + m_indexPath + " this " + Address(this) + " " + ErrnoText());
  m_closeUnflushed = false;
  _close();
  // An entry or change refused for the journal's name left the list whole
  // on the disk, but not the list its caller asked for.
  return whole && !m_refused && !m_closeUnflushed;
}

void StringFile::CountReadError(const char* where) {
  ++m_readErrors;
  if (m_readErrors > 10 && m_count > 10000) {
    KWLogError(QString("Erreur StringFile.") + where +
               " huge count and 10 errors ! consider bad stringfile");
    m_count = 0;
  }
}

bool StringFile::ReadRecord(uint32_t i, Record& record) {
  // Records are read as the last change left them, never half done.
  if (!FinishPendingChange()) return false;
  unsigned char buf[6];
  if (!ReadAt(m_index, buf, 6, int64_t(i) * 6)) return false;
  record = DecodeRecord(buf);
  return true;
}

QString StringFile::Get(uint32_t i) {
  if (IsMemory()) {
    if (i < static_cast<uint32_t>(m_positions.size())) {
      Record r;
      r.offset = m_positions[i];
      return _Get(r);
    }
    return QString();
  }
  if (m_data < 0 || m_index < 0 || i >= m_count) return QString();
  Record r;
  if (!ReadRecord(i, r)) {
    CountReadError("Get()");
    return QString();
  }
  return _Get(r);
}

QString StringFile::_Get(const Record& record) {
  if (IsMemory()) {
    if (record.offset >= 0 && record.offset < m_strings.size()) return m_strings[record.offset];
    return QString();
  }
  if (m_data < 0) return QString();
  if (record.length == 0) return QString();
  char buf[65536];
  if (!ReadAt(m_data, buf, record.length, static_cast<uint32_t>(record.offset))) {
    CountReadError("_Get()");
    return QString();
  }
  return QString::fromUtf8(buf, static_cast<qsizetype>(strnlen(buf, record.length)));
}

void StringFile::Exchange(uint32_t a, uint32_t b) {
  if (a >= m_count || b >= m_count) return;
  if (IsMemory()) {
    std::swap(m_positions[a], m_positions[b]);
    return;
  }
  if (m_data < 0 || m_index < 0) return;
  if (a == b) return;
  Record ra, rb;
  // A change not made leaves the list unfinished (WriteRecords does so
  // itself): its writer is never told the list stands whole without it.
  const bool read = ReadRecord(a, ra) && ReadRecord(b, rb);
  if (!read) Unfinish();
  if (!read || !WriteRecords({MakeRun(b, ra), MakeRun(a, rb)}, m_count))
    KWLogError("Erreur StringFile.Exchange(" + QString::number(a) + "," + QString::number(b) +
               ") (" + ErrnoText() + ")");
}

StringFile::Run StringFile::MakeRun(uint32_t slot, const Record& record) {
  Run run{slot, std::vector<unsigned char>(6)};
  EncodeRecord(record, run.records.data());
  return run;
}

void StringFile::Remove(uint32_t i) {
  if (m_count == 0 || i >= m_count) return;
  if (IsMemory()) {
    m_positions.removeAt(i);
    --m_count;
    return;
  }
  const uint32_t last = m_count - 1;
  if (i < last && m_data >= 0 && m_index >= 0) {
    // The last entry takes the removed one's place, which moves past the
    // count: both records and the count change in one step.
    Record removed, moved;
    // Not made, the list is left unfinished (as WriteRecords leaves it).
    const bool read = ReadRecord(i, removed) && ReadRecord(last, moved);
    if (!read) Unfinish();
    if (!read || !WriteRecords({MakeRun(i, moved), MakeRun(last, removed)}, last)) {
      KWLogError("Erreur StringFile.Remove(" + QString::number(i) + ") (" + ErrnoText() + ")");
      return;
    }
    m_count = last;
    return;
  }
  // The count on disk follows at once: a kill from here on cannot bring the
  // removed entry back. A list written anew first gets the count of all its
  // records (and loses its mark), so that no kill finds a count below its
  // records while the mark says they are all the list. From then on the
  // count stays on disk. A list that lost an entry gets none, and is read
  // by its whole records: the removed one's goes from the index. A change
  // left to its journal goes into the index first: the count is never
  // written under it.
  if (m_index < 0) {
    --m_count;
    return;
  }
  if (!FinishPendingChange()) {
    KWLogError("Erreur StringFile.Remove(" + QString::number(i) + ") (" + ErrnoText() + ")");
    // The count cannot be written under the change: the list goes
    // unfinished, its count off once the change is in the index.
    --m_count;
    Unfinish();
    return;
  }
  if (!EndHeldTrailer()) {
    --m_count;
    Unfinish();
    return;
  }
  // No longer every record counted: the mark goes before the count does,
  // and a change's journal that would count it again.
  const bool unmarked = SettleJournal(true) && Unmark();
  --m_count;
  KeepsSize();
  if (!unmarked || !WriteTrailer()) {
    KWLogError("Erreur StringFile.Remove(" + QString::number(i) + ") (" + ErrnoText() + ")");
    // The count on the disk is not the list's.
    Unfinish();
  }
}

void StringFile::Clear() {
  if (IsMemory()) {
    m_strings.clear();
    m_positions.clear();
  } else {
    // Emptied under the held lock: no other process can slip in between.
    if (m_data >= 0 && m_index >= 0) {
      // Nothing of the entries that go may be counted again: the index is
      // cut first, then the journal's front is zeroed, and the data is cut
      // last. Each cut is on the disk before the next step (a temporary
      // list vanishes with its writer): a power cut never finds old
      // records over new bytes, nor new records over old bytes. A change
      // left to its journal goes into the index first. An index cut to
      // nothing has no count: a kill from there on leaves a list with no
      // record, unfinished, and no mark is needed for it (one over the
      // index as it was would have its whole records read, the removed
      // ones beyond the count among them). A name under the journal's that
      // the list cannot use keeps the list as it was, before the cut.
      const uint32_t count = m_count;
      m_count = 0;
      bool emptying = FinishPendingChange() && SettleJournal(false) && JournalMarkable();
      if (emptying && !Truncate(m_index, 0)) {
        // The count stands over the records as they were: the list goes
        // unfinished, without the removed ones beyond the count, as for any
        // change not made.
        m_count = count;
        Unfinish();
        emptying = false;
      }
      if (emptying) {
        // Whatever the journal held speaks for none of the new entries. A
        // chain this open wrote there is whole on the disk: its zeroing
        // reaches the disk before the index can grow back to the size it
        // was written for.
        m_journalPending = m_countStays = false;
        m_mark = kNoMark;
        emptying = m_journal < 0 ||
                   (ClearJournal() && (!m_chained || m_journal < 0 || m_temporary ||
                                       plat::Files().Fsync(m_journal) == 0));
      }
      // The index cut (and any journal taken away meanwhile): an earlier
      // journal whose removal may not be on the disk could be brought back
      // over the new entries once the index grows to its size.
      KeepsSize();
      if (!emptying || !(m_temporary || FlushIndex())) {
        KWLogError("Erreur StringFile.Clear() (" + ErrnoText() + ")");
        // Not emptied: the list takes no further entry.
        AbandonOpen();
      } else {
        m_records = 0;
        m_added.clear();
        m_addedMany = false;
        m_trailerHeld = true;
        const bool emptied =
            Truncate(m_data, 0) && (m_temporary || plat::Files().Fsync(m_data) == 0);
        m_dataEnd = std::max<int64_t>(SizeOf(m_data), 0);
        if (emptied && WriteTrailer() && Unmark()) {
          m_trailerHeld = false;
          m_broken = false;  // the entry that was lost went with the rest
        } else {
          KWLogError("Erreur StringFile.Clear() (" + ErrnoText() + ")");
          // The earlier bytes stay in the data, after which new entries go:
          // the list never stands whole.
          m_broken = true;
        }
      }
    } else {
      m_broken = !_open(true, true);
    }
  }
  m_count = 0;
}
