// A list writer's adds (StringFile members): an entry's bytes and its
// record, written at the end of the list or over a removed one's place, and
// the count after them.

#include "agent/records/StringFile.h"

#include "agent/foundation/KWLog.h"
#include "agent/records/listfile/ListFormat.h"
#include "platform/FileSystem.h"

using namespace listfile;

bool StringFile::AppendBytes(const QString& text, bool flushed) {
  QByteArray bytes = text.toUtf8();
  int nul = bytes.indexOf('\0');
  if (nul >= 0) bytes.truncate(nul);
  auto fail = [&](const QString& why) {
    KWLogError("Erreur StringFile.Add(" + text.left(256) + ") (" + why + ")");
    Unfinish();
    return false;
  };
  // An entry's length field holds 16 bits: a longer entry would be stored cut
  // (or as empty), so it is refused whole.
  if (static_cast<uint32_t>(bytes.size()) > kMaxEntryBytes)
    return fail("entry of " + QString::number(bytes.size()) + " bytes is longer than " +
                QString::number(kMaxEntryBytes));
  // Nor does a list take more entries than its readers and next writer
  // read: they refuse an index larger than that.
  if (m_count >= kMaxCount) return fail(MostEntriesWords());
  if (!FinishPendingChange()) return fail("index write " + ErrnoText());
  // An entry over a removed one's place writes no journal: the journal of
  // the change before it goes first, or it would put the removed record back.
  if (!SettleJournal(m_count < m_records)) return fail("index flush " + ErrnoText());
  // A name under the journal's that is none of the list's: nothing of the
  // list's is cut, and it stays whole as it was; the entry is not in it,
  // which its Finish says.
  auto refused = [&]() {
    m_refused = true;
    KWLogError("Erreur StringFile.Add(" + text.left(256) + ") (journal " + JournalPath() + " " +
               QString::fromLatin1(m_journalRefused) + ")");
    return false;
  };
  // Removed records beyond the count, more than one: the count stands after
  // them all, so the entry's record over the first and its count cannot go
  // in one write, and a disk that kept one without the other would count a
  // removed record, or hold it among the whole records of a list read
  // unfinished. They go with the count, in one cut that leaves the counted
  // records, and the cut is on the disk before the entry goes at the end:
  // the count the removals left is then on the disk or cut, and the mark
  // that every record is counted (below) never stands beside a count below
  // its records. The journal the mark needs is opened first, so that a name
  // there that is none of the list's refuses the entry before the cut.
  if (m_count + 1 < m_records && !m_trailerHeld) {
    if (!OpenJournal()) return m_journalRefused ? refused() : fail("journal " + JournalPath() + " " + ErrnoText());
    KeepsSize();
    if (!Truncate(m_index, int64_t(m_count) * 6)) return fail("index cut " + ErrnoText());
    m_records = m_count;
    if (!FlushIndex()) return fail("index flush " + ErrnoText());
  }
  // An entry at the end of a list with its count writes its record over the
  // count: without the mark that every record is counted, a record cut
  // after 4 bytes would read as the count of a shorter list. An entry that
  // cannot have the mark is refused, before any of its bytes is written.
  // An entry over a removed one's place since the index's last flush goes
  // to the disk first: under that mark a count below the records is none,
  // and a disk that kept the mark and lost that entry's record and count
  // would read the removed record beyond the count as one of the list's.
  // The journal that mark goes in is made first, and its name reaches the
  // disk with that flush (the folder's goes with it, or follows): a later
  // entry's bytes kept where an earlier one's were lost are then never
  // without the journal that tells its next writer to look for them.
  if (m_count >= m_records && !m_trailerHeld && m_mark != kAppending && m_overRemoved && !m_temporary) {
    if (!OpenJournal() && m_journalRefused) return refused();
    if (!FlushIndex() || !JournalNamed()) return fail("index flush " + ErrnoText());
  }
  if (m_count >= m_records && !m_trailerHeld && m_mark != kAppending && !Mark(kCounted)) {
    if (!m_journalRefused) return fail("journal " + JournalPath() + " " + ErrnoText());
    return refused();
  }
  const int64_t offset = m_dataEnd;
  if (offset + bytes.size() > INT32_MAX)
    return fail("data file full at offset " + QString::number(offset));
  // The bytes first, then the record: a record never points at bytes that
  // are not there. A failed write is taken back and not counted.
  if (!bytes.isEmpty() && !WriteAt(m_data, bytes.constData(), size_t(bytes.size()), offset)) {
    const QString why = "write " + ErrnoText();
    if (!Truncate(m_data, offset)) m_dataEnd = SizeOf(m_data);
    return fail(why);
  }
  m_dataEnd = offset + bytes.size();
  if (!bytes.isEmpty()) m_dataUnsynced = std::min(m_dataUnsynced, offset);
  Record r;
  r.offset = static_cast<int32_t>(offset);
  r.length = static_cast<uint16_t>(bytes.size());
  unsigned char buf[10];
  EncodeRecord(r, buf);
  bool written;
  const uint32_t slot = m_count < m_records ? m_count : m_records;
  if (m_count < m_records) {
    // Over the one removed record beyond the count (more were cut above),
    // whose end is where the count stands: the record and the new count in
    // one write, so that no disk holds the count without the record it
    // covers. A list with no count on the disk (it lost an entry, and the
    // records beyond its count were spoilt) takes the record alone.
    EncodeCount(m_count + 1, buf + 6);
    KeepsSize();
    written = WriteRecordAndCount(buf, int64_t(m_count) * 6);
    m_overRemoved = m_overRemoved || written;
  } else {
    // At the end: the record and the new trailer in one write over the old
    // trailer. Until it is whole the index has no trailer and its whole
    // records are read, which are the old ones; a cut that leaves 4 bytes
    // where the count was is told by the mark that every record is counted
    // (made above). A list written anew holds its trailer back until it is
    // closed.
    EncodeCount(m_count + 1, buf + 6);
    written = WriteRecordAndCount(buf, int64_t(m_records) * 6);
    if (written) {
      ++m_records;
    } else {
      const QString why = ErrnoText();
      errno = 0;
      return fail("index write " + why);
    }
  }
  if (!written) return fail("index write " + ErrnoText());
  NoteAdded(slot, r);
  // An entry added flushed is on the disk when its add answers, with the
  // removal of a journal that could come back over it.
  if (flushed && (!SyncData() || !FlushIndex()))
    return fail("flush " + ErrnoText());
  // An entry counts only once both its bytes and its record are written.
  ++m_count;
  return true;
}

bool StringFile::WriteRecordAndCount(const unsigned char buf[10], int64_t at) {
  if (m_trailerHeld) return WriteAt(m_index, buf, 6, at);
  // Within one 512-byte sector the write is whole or not there. One that
  // straddles a sector (or a page) may be torn, and a power cut keep its
  // later part alone: the new count over a record made partly of the bytes
  // before it (the old count's, a removed record's). There the record goes
  // first and reaches the disk, and the count follows: a record torn before
  // it lies past the count on the disk (a removal's, flushed first), or, at
  // the end, under the mark that an index with no count holds such a record
  // (flushed first, with its name where this open made the journal), which
  // goes (read as the list before the add, unfinished).
  if (at / kSector == (at + 9) / kSector) return WriteAt(m_index, buf, 10, at);
  const bool atEnd = m_mark == kCounted || m_mark == kAppending;
  const bool before =
      m_temporary ||
      (atEnd ? Mark(kAppending) && plat::Files().Fsync(m_journal) == 0 && JournalNamed() : FlushIndex());
  return before && WriteAt(m_index, buf, 6, at) && (m_temporary || FlushIndex()) &&
         WriteAt(m_index, buf + 6, 4, at + 6);
}

void StringFile::Add(const QString& text) {
  if (IsMemory()) {
    m_strings.append(text);
    m_positions.append(static_cast<int32_t>(m_strings.size() - 1));
    ++m_count;
    return;
  }
  if (m_data < 0 || m_index < 0) return;
  AppendBytes(text, false);
}

void StringFile::AddFlushed(const QString& text) {
  if (IsMemory()) {
    Add(text);
    return;
  }
  if (m_data < 0 || m_index < 0) return;
  AppendBytes(text, true);
}

void StringFile::AddAt(uint32_t i, const QString& text) {
  const uint32_t count = m_count;
  Add(text);
  // An entry that was not added moves no other.
  if (m_count > count) Exchange(i, m_count - 1);
}
