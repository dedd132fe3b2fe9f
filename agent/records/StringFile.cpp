#include "agent/records/StringFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>

#include "agent/foundation/I_KWAppCenter.h"
#include "agent/foundation/KWFileHelpers.h"
#include "agent/foundation/KWLog.h"
#include "agent/records/ListFormat.h"
#include "agent/records/ListPlace.h"
#include "agent/records/ListBeside.h"
#include "agent/records/ListOpen.h"
#include "platform/FileSystem.h"
#include "platform/RootedFolder.h"
#include "platform/WriterLock.h"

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
      if (!held) m_madeData = missing && m_data >= 0;
      if (m_data >= 0) break;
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
    // Nothing of the earlier list's life stays for its readers to apply to
    // the new one: the mark that the index has no count of its own takes the
    // place of an earlier change or mark, before the index is cut. It stands
    // until the list is closed with its count.
    if (!MarkAnew()) {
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
    // The index is emptied before the data: a kill in between leaves an
    // empty list, never old records over new data.
    if (!Truncate(m_index, 0) || !Truncate(m_data, 0)) {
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
    if (!MarkAnew()) {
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
  _close();
  // An entry or change refused for the journal's name left the list whole
  // on the disk, but not the list its caller asked for.
  return whole && !m_refused;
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
    if (!Truncate(m_index, int64_t(m_count) * 6)) return fail("index cut " + ErrnoText());
    m_records = m_count;
    if (!FlushIndex()) return fail("index flush " + ErrnoText());
  }
  // An entry at the end of a list with its count writes its record over the
  // count: without the mark that every record is counted, a record cut
  // after 4 bytes would read as the count of a shorter list. An entry that
  // cannot have the mark is refused, before any of its bytes is written.
  if (m_count >= m_records && !m_trailerHeld && !Mark(kCounted)) {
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
  Record r;
  r.offset = static_cast<int32_t>(offset);
  r.length = static_cast<uint16_t>(bytes.size());
  unsigned char buf[10];
  EncodeRecord(r, buf);
  bool written;
  if (m_count < m_records) {
    // Over the one removed record beyond the count (more were cut above),
    // whose end is where the count stands: the record and the new count in
    // one write, so that no disk holds the count without the record it
    // covers. A list with no count on the disk (it lost an entry, and the
    // records beyond its count were spoilt) takes the record alone.
    EncodeCount(m_count + 1, buf + 6);
    written = WriteAt(m_index, buf, m_trailerHeld ? 6 : 10, int64_t(m_count) * 6);
  } else {
    // At the end: the record and the new trailer in one write over the old
    // trailer. Until it is whole the index has no trailer and its whole
    // records are read, which are the old ones; a cut that leaves 4 bytes
    // where the count was is told by the mark that every record is counted
    // (made above). A list written anew holds its trailer back until it is
    // closed.
    EncodeCount(m_count + 1, buf + 6);
    written = WriteAt(m_index, buf, m_trailerHeld ? 6 : 10, int64_t(m_records) * 6);
    if (written) {
      ++m_records;
    } else {
      const QString why = ErrnoText();
      errno = 0;
      return fail("index write " + why);
    }
  }
  if (!written) return fail("index write " + ErrnoText());
  if (flushed && (plat::Files().Fsync(m_data) != 0 || !FlushIndex()))
    return fail("flush " + ErrnoText());
  // An entry counts only once both its bytes and its record are written.
  ++m_count;
  return true;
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

void StringFile::Exchange(uint32_t a, uint32_t b) {
  if (a >= m_count || b >= m_count) return;
  if (IsMemory()) {
    std::swap(m_positions[a], m_positions[b]);
    return;
  }
  if (m_data < 0 || m_index < 0) return;
  if (a == b) return;
  Record ra, rb;
  if (!ReadRecord(a, ra) || !ReadRecord(b, rb) ||
      !WriteRecords({MakeRun(b, ra), MakeRun(a, rb)}, m_count))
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
    if (!ReadRecord(i, removed) || !ReadRecord(last, moved) ||
        !WriteRecords({MakeRun(i, moved), MakeRun(last, removed)}, last)) {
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
      // Nothing of the entries that go may be counted again: a change cut
      // short or a mark gives way to the mark that the index has no count,
      // and the index is cut before the data. Each cut is on the disk before
      // the next step (a temporary list vanishes with its writer): a power
      // cut never finds old records over new bytes, nor new records over
      // old bytes.
      m_count = 0;
      if (!MarkAnew() || !Truncate(m_index, 0) || !(m_temporary || FlushIndex())) {
        KWLogError("Erreur StringFile.Clear() (" + ErrnoText() + ")");
        // Not emptied: the list takes no further entry.
        AbandonOpen();
      } else {
        m_records = 0;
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

void StringFile::Compact() {
  if (IsMemory() || m_data < 0 || m_index < 0 || !m_lock) return;
  if (!EndHeldTrailer()) return;
  const Beside dataCopy = BesideList(m_lock.get(), m_dataPath, kDataCopy);
  const Beside indexCopy = BesideList(m_lock.get(), m_dataPath, kIndexCopy);
  const Beside committed = BesideList(m_lock.get(), m_dataPath, kCommitted);
  struct stat dataFile {
  }, indexFile{};
  if (::fstat(m_data, &dataFile) != 0 || ::fstat(m_index, &indexFile) != 0) return;
  int dataFd = -1, indexFd = -1;
  auto fail = [&](const QString& why) {
    KWLogError("Erreur lors du compactage ! (" + why + ")");
    // Only what this compaction made goes.
    RemoveMade(dataCopy, dataFd);
    RemoveMade(indexCopy, indexFd);
    for (const int fd : {dataFd, indexFd})
      if (fd >= 0) plat::Files().Close(fd);
  };
  QByteArray data;
  std::vector<unsigned char> index;
  index.reserve(size_t(m_count) * 6 + 4);
  for (uint32_t i = 0; i < m_count; ++i) {
    Record r;
    if (!ReadRecord(i, r)) return fail("lecture " + ErrnoText());
    QByteArray bytes = _Get(r).toUtf8();
    Record n;
    n.offset = static_cast<int32_t>(data.size());
    n.length = static_cast<uint16_t>(bytes.size());
    data += bytes;
    unsigned char buf[6];
    EncodeRecord(n, buf);
    index.insert(index.end(), buf, buf + 6);
  }
  unsigned char trailer[4];
  EncodeCount(m_count, trailer);
  index.insert(index.end(), trailer, trailer + 4);
  // Copies an earlier compaction of the list left go first; anything else
  // under their names keeps the copies from being made.
  const uid_t owner = dataFile.st_uid;
  for (const Beside* at : {&committed, &dataCopy, &indexCopy})
    if (!RemoveListsOwn(*at, owner)) return fail("copie " + at->path + " " + ErrnoText());
  // The copies are whole on the disk before anything is renamed.
  dataFd = MakeBeside(dataCopy, O_WRONLY, dataFile, dataFile.st_mode & 0777);
  if (dataFd < 0) return fail("copie " + dataCopy.path + " " + ErrnoText());
  indexFd = MakeBeside(indexCopy, O_WRONLY, indexFile, indexFile.st_mode & 0777);
  if (indexFd < 0) return fail("copie " + indexCopy.path + " " + ErrnoText());
  if (!plat::WriteAll(dataFd, data.constData(), static_cast<size_t>(data.size())) ||
      plat::Files().Fsync(dataFd) != 0 || !plat::WriteAll(indexFd, index.data(), index.size()) ||
      plat::Files().Fsync(indexFd) != 0)
    return fail("copie " + ErrnoText());
  // The commit never replaces what stands under its name.
  if (plat::Files().RenameAt(indexCopy.folder, indexCopy.name, committed.folder, committed.name,
                             RENAME_NOREPLACE) != 0)
    return fail("validation " + ErrnoText());
  for (const int fd : {dataFd, indexFd}) plat::Files().Close(fd);
  plat::Files().SyncFolderAt(committed.folder);
  // Committed, the new index is read without the journal, which was written
  // for the old one: it goes before the new index takes the index's name,
  // which a journal standing beside would be read over.
  m_journalGuards = false;
  m_guarded.clear();
  if (m_journal >= 0) DropJournal();
  // Committed: from here on the new list wins, now or at the next open. The
  // new files are put in place while the old ones are still held, and the
  // list's lock stays held until the new ones are open again; what could not
  // be put in place is, by the reopen or else by the next opener.
  if (!FinishCompaction()) KWLogError("Erreur lors du compactage ! (" + ErrnoText() + ")");
  plat::Files().Close(m_data);
  plat::Files().Close(m_index);
  m_data = m_index = -1;
  // Only a data file surely gone is lost; one whose look fails is reopened
  // (never written anew).
  struct stat standing {};
  if (LookAtPath(QFile::encodeName(m_dataPath).toStdString(), standing) == 0 || errno != ENOENT) {
    _open(true, false);
  } else {
    KWLogError("Erreur lors du compactage ! stringfile perdu");
    _open(true, true);
    m_count = 0;
  }
}

int StringFile::CompareTexts(const QString& a, const QString& b) const {
  return a.compare(b, m_caseMode == 1 ? Qt::CaseSensitive : Qt::CaseInsensitive);
}

int32_t StringFile::_Find(const QString& text, int32_t low, int32_t high) {
  while (high >= low) {
    int32_t m = low + (high - low) / 2;
    int c = CompareTexts(text, Get(static_cast<uint32_t>(m)));
    if (c == 0) return m;
    if (c < 0)
      high = m - 1;
    else
      low = m + 1;
  }
  return -1;
}

int32_t StringFile::IndexOf(const QString& text) {
  if (m_sorted) return _Find(text, 0, static_cast<int32_t>(m_count) - 1);
  if (!IsMemory()) {
    for (uint32_t i = 0; i < m_count; ++i)
      if (Get(i) == text) return static_cast<int32_t>(i);
    return -1;
  }
  qsizetype s = m_strings.indexOf(text);
  if (s < 0) return -1;
  qsizetype p = m_positions.indexOf(static_cast<int32_t>(s));
  return p < 0 ? -1 : static_cast<int32_t>(p);
}

int StringFile::CompareSlots(const Record& a, const Record& b) {
  if (!m_sortDataLoaded) return CompareTexts(_Get(a), _Get(b));
  auto bytes = [&](const Record& r, size_t& len) -> const char* {
    size_t off = static_cast<size_t>(static_cast<uint32_t>(r.offset));
    // A record pointing past the data reads as the empty text, as _Get answers.
    if (r.offset < 0 || off + r.length > m_sortData.size()) {
      len = 0;
      return "";
    }
    const char* p = m_sortData.data() + off;
    len = strnlen(p, r.length);
    return p;
  };
  size_t la = 0, lb = 0;
  const char* pa = bytes(a, la);
  const char* pb = bytes(b, lb);
  return CompareUtf8(pa, la, pb, lb, m_caseMode == 1);
}

void StringFile::MergeSort(uint32_t first, uint32_t last) {
  if (first >= last || last >= m_sortBuffer.size()) return;
  // A stable sort orders exactly as the top-down merge does: the right entry
  // goes first only when the left one is greater.
  if (!m_sortDataLoaded) {
    std::stable_sort(m_sortBuffer.begin() + first, m_sortBuffer.begin() + last + 1,
                     [this](const Record& a, const Record& b) { return CompareSlots(a, b) < 0; });
    return;
  }
  // With the data in memory, each entry carries its first 8 bytes as a number
  // (letters folded in case mode 0); two entries whose prefixes are plain ASCII
  // and differ are ordered by that number alone.
  struct Item {
    uint64_t key;
    Record record;
    bool ascii;
  };
  const bool folded = m_caseMode != 1;
  std::vector<Item> items(last - first + 1);
  for (size_t i = 0; i < items.size(); ++i) {
    const Record& r = m_sortBuffer[first + i];
    Item& it = items[i];
    it.record = r;
    it.key = 0;
    it.ascii = true;
    size_t off = static_cast<size_t>(static_cast<uint32_t>(r.offset));
    if (r.offset < 0 || off + r.length > m_sortData.size()) continue;  // reads as empty
    const unsigned char* p = reinterpret_cast<const unsigned char*>(m_sortData.data() + off);
    size_t n = std::min<size_t>(r.length, 8);
    for (size_t k = 0; k < n; ++k) {
      unsigned char c = p[k];
      if (c == 0) break;
      if (c >= 0x80) {
        it.ascii = false;
        break;
      }
      if (folded && c >= 'A' && c <= 'Z') c += 32;
      it.key |= uint64_t(c) << (8 * (7 - k));
    }
  }
  auto less = [this](const Item& a, const Item& b) {
    if (a.ascii && b.ascii && a.key != b.key) return a.key < b.key;
    return CompareSlots(a.record, b.record) < 0;
  };
  // Large lists are sorted in four runs at once, then merged; merging keeps
  // the left run first on ties, so the result is the stable order.
  const size_t n = items.size();
  const size_t parts = n >= 200000 ? 4 : 1;
  std::vector<size_t> bounds;
  for (size_t k = 0; k <= parts; ++k) bounds.push_back(n * k / parts);
  {
    std::vector<std::thread> workers;
    for (size_t k = 1; k < parts; ++k)
      workers.emplace_back([&, k] {
        std::stable_sort(items.begin() + bounds[k], items.begin() + bounds[k + 1], less);
      });
    std::stable_sort(items.begin() + bounds[0], items.begin() + bounds[1], less);
    for (auto& w : workers) w.join();
  }
  if (parts == 4) {
    std::vector<Item> merged(n);
    std::thread left([&] {
      std::merge(items.begin(), items.begin() + bounds[1], items.begin() + bounds[1],
                 items.begin() + bounds[2], merged.begin(), less);
    });
    std::merge(items.begin() + bounds[2], items.begin() + bounds[3], items.begin() + bounds[3],
               items.end(), merged.begin() + bounds[2], less);
    left.join();
    std::merge(merged.begin(), merged.begin() + bounds[2], merged.begin() + bounds[2], merged.end(),
               items.begin(), less);
  }
  for (size_t i = 0; i < n; ++i) m_sortBuffer[first + i] = items[i].record;
}

void StringFile::Sort(bool caseSensitive) {
  if (m_count == 0) return;
  bool memory = IsMemory();
  if (!memory && (m_data < 0 || m_index < 0)) return;
  m_sortBuffer.assign(m_count, Record());
  if (memory) {
    for (uint32_t i = 0; i < m_count && i < static_cast<uint32_t>(m_positions.size()); ++i)
      m_sortBuffer[i].offset = m_positions[i];
  } else {
    std::vector<unsigned char> raw(static_cast<size_t>(m_count) * 6);
    if (!FinishPendingChange() || !ReadAt(m_index, raw.data(), raw.size(), 0)) {
      KWLogError("Erreur Lecture des Indexs - Impossible de trier StringFile (" + ErrnoText() +
                 ")");
      m_sortBuffer.clear();
      return;
    }
    for (uint32_t i = 0; i < m_count; ++i) m_sortBuffer[i] = DecodeRecord(&raw[size_t(i) * 6]);
    // The whole data file is read once so that comparisons cost no I/O.
    const int64_t size = SizeOf(m_data);
    if (size >= 0) {
      m_sortData.resize(static_cast<size_t>(size));
      m_sortDataLoaded = ReadAt(m_data, m_sortData.data(), m_sortData.size(), 0);
    }
  }
  m_caseMode = caseSensitive ? 1 : 0;
  MergeSort(0, m_count - 1);
  m_sortDataLoaded = false;
  std::vector<char>().swap(m_sortData);
  bool ok = true;
  if (memory) {
    for (uint32_t i = 0; i < m_count && i < static_cast<uint32_t>(m_positions.size()); ++i)
      m_positions[i] = m_sortBuffer[i].offset;
  } else {
    // Written whole or not at all: a kill inside a long write would leave
    // some entries twice and others lost.
    std::vector<Run> order(1, Run{0, std::vector<unsigned char>(static_cast<size_t>(m_count) * 6)});
    std::vector<unsigned char>& raw = order[0].records;
    for (uint32_t i = 0; i < m_count; ++i) EncodeRecord(m_sortBuffer[i], &raw[size_t(i) * 6]);
    if (!WriteRecords(order, m_count)) {
      KWLogError("Erreur Ecriture des Indexs - Impossible de trier StringFile (" + ErrnoText() +
                 ")");
      ok = false;
    }
  }
  std::vector<Record>().swap(m_sortBuffer);
  if (ok) m_sorted = true;
}
