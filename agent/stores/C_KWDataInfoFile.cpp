/*
 * Keeps an ordered list of records, in memory or in files. On disk the serialised texts lie end to
 * end in the data file, the .idx file holds one fixed-size entry per record in list order, and
 * .count holds the totals. An operation such as Add or GetAt takes m_lock, opens and locks both
 * streams, lets Reconcile bring the counters in line with the index, works on entries, then
 * closes. Removing a record changes only the index, so its text stays until Compact rewrites the
 * pair. In memory, m_index maps positions to slots in m_records. Lookups bisect by id and need a
 * sorted list.
 */
#include "agent/stores/C_KWDataInfoFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QReadLocker>
#include <QThread>
#include <QWriteLocker>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "agent/foundation/CpuThrottle.h"
#include "agent/foundation/I_KWAppCenter.h"
#include "agent/foundation/KWFileHelpers.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWPath.h"
#include "agent/foundation/KWText.h"
#include "agent/records/C_KWDataFolderInfo.h"
#include "agent/records/C_KWDataInfo.h"
#include "agent/records/C_KWDataUtils.h"
#include "agent/records/C_KWVersionInfo.h"
#include "platform/FileAttributes.h"
#include "platform/FileSystem.h"
#include "platform/Result.h"
#include "platform/WholeFile.h"

namespace {

// An index entry is a 4-byte offset and a 2-byte length, so entry n starts at byte 6 * n and the
// index length alone tells the count.
constexpr int kEntrySize = 6;
constexpr int64_t kMaxDataOffset = INT32_MAX;
constexpr uint32_t kMaxTextBytes = 65535;
constexpr int64_t kPage = 4096;

// Guards the counter, which the temporary files of the whole process share for their names.
std::mutex g_tempMutex;
uint32_t g_tempCounter = 0;

std::string Native(const QString& path) { return QFile::encodeName(path).toStdString(); }

QString ErrnoText(int error) { return QString::number(error) + " / " + QString::number(error); }

bool ReadAt(int fd, void* buffer, size_t size, int64_t at) {
  return plat::ReadAllAt(fd, buffer, size, static_cast<off_t>(at));
}

// Writes go through the process's file operations, so a test can fail or
// interrupt them. Bytes that would pass the limit on file sizes are refused
// (EFBIG) before any is written, as a full disk refuses them: the limit's
// signal would otherwise end the program.
bool WriteAt(int fd, const void* data, size_t size, int64_t at) {
  if (at >= 0 && !plat::FitsFileSizeLimit(static_cast<unsigned long long>(at) + size)) return false;
  // Seek and write are two steps on the descriptor's own position, so two threads must not write
  // through one descriptor. The operations here each open their own Streams.
  if (::lseek(fd, static_cast<off_t>(at), SEEK_SET) != static_cast<off_t>(at)) return false;
  return plat::WriteAll(fd, data, size);
}

// Gives -1 when the size cannot be read; callers test for it or raise it to 0.
int64_t SizeOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

void Encode(const C_KWDataInfoFile::Entry& e, unsigned char* out) {
  // Low byte first, whatever the machine: offset 74565 (0x12345) with length 300 (0x12c) becomes
  // 45 23 01 00 2c 01 in hex.
  for (int k = 0; k < 4; ++k) out[k] = static_cast<unsigned char>((e.offset >> (8 * k)) & 0xff);
  out[4] = static_cast<unsigned char>(e.length & 0xff);
  out[5] = static_cast<unsigned char>((e.length >> 8) & 0xff);
}

C_KWDataInfoFile::Entry Decode(const unsigned char* in) {
  C_KWDataInfoFile::Entry e;
  // Each byte is widened to unsigned before the shift, since a top byte of 128 or more would
  // otherwise be shifted into the sign of an int.
  e.offset = uint32_t(in[0]) | (uint32_t(in[1]) << 8) | (uint32_t(in[2]) << 16) |
             (uint32_t(in[3]) << 24);
  e.length = static_cast<uint16_t>(in[4] | (in[5] << 8));
  return e;
}

// Opens a file and holds it as the sharing of the files asks: a writer alone,
// readers together. A lock held elsewhere is the sharing conflict (EACCES). A
// file renamed away while we waited is not ours any more: the lock is taken
// again on the one the path names now.
int OpenLocked(const QString& path, bool create, bool write, std::unique_ptr<plat::FileLock>& lock) {
  const std::string name = Native(path);
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto held = std::make_unique<plat::FileLock>();
    const plat::Result r = held->Lock(
        name, write ? plat::FileLock::Mode::Exclusive : plat::FileLock::Mode::Shared, false, create);
    if (r != plat::kSuccess) {
      if (r == plat::kAccessDenied) errno = EACCES;
      return -1;
    }
    struct stat byPath {}, byHandle {};
    if (::stat(name.c_str(), &byPath) != 0 || ::fstat(held->Descriptor(), &byHandle) != 0 ||
        byPath.st_ino != byHandle.st_ino || byPath.st_dev != byHandle.st_dev)
      continue;
    // The file is emptied only once its lock is held and the path still names it; truncating at
    // open would wipe a file that another process is using.
    if (create && ::ftruncate(held->Descriptor(), 0) != 0) return -1;
    lock = std::move(held);
    return lock->Descriptor();
  }
  errno = EACCES;
  return -1;
}

// Tries an open with growing pauses while the file is busy elsewhere.
bool OpenStream(const QString& path, bool write, bool create, int& fd,
                std::unique_ptr<plat::FileLock>& lock) {
  // The pauses double from 300 ms to 38400 ms, which makes eight tries and about 76 seconds of
  // waiting before the open is given up. The caller's thread sleeps all that time, with m_lock
  // held in the public operations.
  int pause = 300;
  int lastError = 0;
  bool retried = false;
  while (pause < 60000) {
    fd = OpenLocked(path, create, write, lock);
    if (fd >= 0) break;
    lastError = errno;
    // Waiting cannot bring back a file that is not there, so a plain open fails at once. With
    // create set, the loop goes on.
    if (!create && !IsFile(path)) {
      KWLogError("C_KWDataInfoFile::_open() " + path + " not exists");
      return false;
    }
    retried = true;
    QThread::msleep(static_cast<unsigned long>(pause));
    pause *= 2;
  }
  if (fd < 0) {
    KWLogError("C_KWDataInfoFile::_open() " + path + " " + ErrnoText(lastError));
    return false;
  }
  // A late success after another error than a sharing conflict is not trusted.
  if (retried && pause > 1200 && lastError != EACCES) {
    lock.reset();
    fd = -1;
    KWLogError("C_KWDataInfoFile::_open() " + path + " " + ErrnoText(lastError) + " during " +
               QString::number(pause / 2));
    return false;
  }
  return true;
}

// Ids compare without case: unit by unit after case folding, a prefix first.
int CompareIds(const QString& a, const QString& b) {
  // The bisections rely on this order, so a change here would make records in existing sorted
  // files impossible to find. "Report" against "report2" is equal over six units, and the shorter
  // one then sorts first, giving -1.
  const qsizetype n = std::min(a.size(), b.size());
  const QChar* pa = a.constData();
  const QChar* pb = b.constData();
  for (qsizetype i = 0; i < n; ++i) {
    char16_t x = pa[i].unicode();
    char16_t y = pb[i].unicode();
    if (x == y) continue;
    // ASCII letters are folded by hand and other units by Qt's table. Folding goes unit by unit,
    // so lengths never change while comparing.
    x = x < 128 ? (x >= 'A' && x <= 'Z' ? char16_t(x + 32) : x) : QChar(x).toCaseFolded().unicode();
    y = y < 128 ? (y >= 'A' && y <= 'Z' ? char16_t(y + 32) : y) : QChar(y).toCaseFolded().unicode();
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

I_KWDataInfo* BuildRecord(const QString& text) {
  I_KWSerialize* object = nullptr;
  if (!C_KWDataUtils::CreateFromSerialized(text, &object)) return nullptr;
  // The factory can make other serialisable objects, such as a container; one that is no record is
  // deleted here. The caller owns what is returned, and null means the text made no record.
  auto* record = dynamic_cast<I_KWDataInfo*>(object);
  if (!record) delete object;
  return record;
}

QString DecodeText(const QByteArray& bytes) {
  // A text ends at its first zero byte, even when the entry's length goes further.
  const qsizetype nul = bytes.indexOf('\0');
  return QString::fromUtf8(nul >= 0 ? bytes.left(nul) : bytes);
}

// The texts of many entries: one read of the part of the data file they span
// when it is not much more than the texts themselves, else one read per text.
class TextBatch {
 public:
  TextBatch(int fd, const std::vector<C_KWDataInfoFile::Entry>& entries) {
    if (entries.empty()) return;
    // Finds the lowest start and the highest end of the texts, and the sum of their lengths to
    // weigh the span against.
    int64_t begin = INT64_MAX, end = 0, wanted = 0;
    for (const auto& e : entries) {
      begin = std::min<int64_t>(begin, e.offset);
      end = std::max<int64_t>(end, int64_t(e.offset) + e.length);
      wanted += e.length;
    }
    const int64_t span = end - begin;
    // The span may hold dead texts of removed records. It is read whole up to 64 MiB and up to
    // twice the wanted bytes plus 1 MiB: 3 MiB of texts may lie spread over 7 MiB, but not over 8.
    if (span > (int64_t(64) << 20) || span > 2 * wanted + (int64_t(1) << 20)) return;
    m_span.resize(size_t(span));
    if (span > 0 && !ReadAt(fd, m_span.data(), size_t(span), begin)) {
      m_span.clear();
      return;
    }
    m_begin = begin;
    m_loaded = true;
  }
  // False when the span was not read: the caller reads the text itself.
  bool Text(const C_KWDataInfoFile::Entry& e, QString& out) const {
    if (!m_loaded) return false;
    // The entry must be one of those given to the constructor, since only their range was read;
    // nothing checks it here.
    const char* p = m_span.data() + (int64_t(e.offset) - m_begin);
    const char* nul = static_cast<const char*>(std::memchr(p, 0, e.length));
    out = QString::fromUtf8(p, nul ? nul - p : e.length);
    return true;
  }

 private:
  std::vector<char> m_span;
  int64_t m_begin = 0;
  bool m_loaded = false;
};

}  // namespace

C_KWDataInfoFile::Streams::Streams() = default;
C_KWDataInfoFile::Streams::~Streams() = default;

// Builds a new, empty list that goes away with the object. In file mode it claims a free name in
// the temporary folder, then creates the data and index files.
C_KWDataInfoFile::C_KWDataInfoFile(bool memory) : m_temporary(true), m_memory(memory) {
  I_KWAppCenter* centre = GetAppCenter();
  QString tempDir = centre ? centre->GetTempDir() : QString();
  if (tempDir.isEmpty()) tempDir = QDir::tempPath();
  if (!tempDir.endsWith('/')) tempDir += '/';
  {
    std::lock_guard<std::mutex> lock(g_tempMutex);
    for (;;) {
      m_path = tempDir + "di" + QString::number(g_tempCounter++);
      // A list in memory uses up a number but makes no file, so there is no name to claim.
      if (IsMemory()) break;
      // Another process of the installation may count from 0 as well: a name
      // whose data file exists belongs to someone else.
      MakePath(tempDir);
      // O_EXCL makes the test for the name and its creation one step, so two processes cannot both
      // take the same one. The empty file keeps the name claimed after the descriptor is closed.
      const int fd = ::open(Native(m_path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) {
        ::close(fd);
        break;
      }
      // Only a name already in use leads to the next number. Any other error, such as a folder
      // that cannot be written, would repeat for each number and keep the loop running.
      if (errno != EEXIST) break;
    }
  }
  m_indexPath = m_path + ".idx";
  m_countList.SetFileName(m_path + ".count");
  SaveCount();
  MakePath(DirectoryOfPath(m_path));
  if (!IsMemory()) {
    Streams s;
    if (_open(true, true, s)) _close(s);
  }
}

// Opens the list on a path in one of three ways: data and index both there are kept, a data file
// alone is set aside, and otherwise an empty list is created.
C_KWDataInfoFile::C_KWDataInfoFile(const QString& path) : m_path(path) {
  m_indexPath = m_path + ".idx";
  m_countList.SetFileName(m_path + ".count");
  if (IsMemory()) return;
  if (IsFile(m_path) && IsFile(m_indexPath)) {
    // An existing file is never emptied: a count file that is missing or
    // unreadable is rebuilt from the index when the streams open.
    // The files are opened only when the counters need checking against the
    // index: a file another process holds does not stall its opening.
    if (LoadCount() && QFileInfo(m_indexPath).size() == int64_t(m_count) * kEntrySize) return;
    Streams s;
    if (_open(true, false, s)) _close(s);
    return;
  }
  // Texts lie in the data file without separators, so without the index they cannot be told apart.
  // The file is renamed rather than emptied, replacing one set aside earlier.
  if (IsFile(m_path)) {
    const QString aside = m_path + ".noidx";
    DelFile(aside);
    plat::Files().Rename(Native(m_path), Native(aside));
    KWLogError("C_KWDataInfoFile::C_KWDataInfoFile() " + m_path + " has no index, set aside as " +
               aside);
  }
  if (!m_path.isEmpty()) MakePath(DirectoryOfPath(m_path));
  CreateEmpty();
}

C_KWDataInfoFile::~C_KWDataInfoFile() {
  if (IsMemory()) {
    // Slots of records taken or deleted earlier hold null, which delete ignores.
    for (I_KWDataInfo* record : m_records) delete record;
    if (FileExists(m_path + ".count")) DelFile(m_path + ".count");
    return;
  }
  if (m_temporary) {
    if (FileExists(m_path)) DelFile(m_path);
    if (FileExists(m_indexPath)) DelFile(m_indexPath);
    if (FileExists(m_path + ".count")) DelFile(m_path + ".count");
  }
}

bool C_KWDataInfoFile::IsMemory() const {
  // The methods ask this anew each time, while the records live either in m_records or in the
  // files. The answer therefore has to stay the same for as long as the object holds records.
  if (m_memory) return true;
  I_KWAppCenter* centre = GetAppCenter();
  return centre && centre->IsMemoryMode();
}

uint32_t C_KWDataInfoFile::GetCount() const {
  // In file mode this is the count as of this object's last open or change. Operations that need
  // the current one read it again after _open.
  return IsMemory() ? static_cast<uint32_t>(m_index.size()) : m_count;
}

void C_KWDataInfoFile::CreateEmpty() {
  // Sets the counters to zero and empties both files through an open with create. It takes no
  // m_lock and opens its own streams, so callers must hold the lock and have closed theirs.
  m_count = m_fileCount = 0;
  m_sizeTotal = 0;
  Streams s;
  if (_open(true, true, s)) _close(s);
  m_countKnown = true;
  SaveCount();
}

// ---- streams ----

bool C_KWDataInfoFile::_open(bool write, bool create, Streams& s) {
  if (IsMemory()) return true;
  if (m_path.isEmpty()) {
    KWLogError(QStringLiteral("C_KWDataInfoFile::_open() filename is empty"));
    return false;
  }
  // The data file is locked before the index, and its lock also covers the finishing of a
  // compaction. After that the descriptor still points to the replaced file, so it is closed and
  // the path opened again. The round limit stops the loop if the marker cannot be removed.
  for (int round = 0;; ++round) {
    if (!OpenStream(m_path, write, create, s.data, s.dataLock)) return false;
    if (create || round > 1 || !IsFile(m_indexPath + ".compacted")) break;
    FinishCompaction();
    _close(s);
  }
  if (!OpenStream(m_indexPath, write, create, s.index, s.indexLock)) {
    _close(s);
    return false;
  }
  // Files just created are empty and their counters are set by the caller, so only existing ones
  // are checked.
  if (!create) Reconcile(s, write);
  return true;
}

void C_KWDataInfoFile::_close(Streams& s) {
  if (IsMemory()) return;
  s.dataLock.reset();
  s.indexLock.reset();
  s.data = -1;
  s.index = -1;
}

bool C_KWDataInfoFile::FinishCompaction() {
  // The caller holds the data file, so no compaction runs now; the scratch
  // data file is held too before it takes the data file's name.
  const QString scratch = m_path + "tmp";
  plat::FileLock scratchLock;
  // With the scratch file gone, the interrupted run had already renamed the data file and only the
  // index is left to do. The index goes last because its name is the marker: a stop between the
  // two renames leads the next opener back here.
  if (IsFile(scratch)) {
    scratchLock.Lock(Native(scratch), plat::FileLock::Mode::Exclusive, false, false);
    if (plat::Files().Rename(Native(scratch), Native(m_path)) != 0) return false;
  }
  const bool ok =
      plat::Files().Rename(Native(m_indexPath + ".compacted"), Native(m_indexPath)) == 0;
  KWSyncFolder(DirectoryOfPath(m_path));
  return ok;
}

void C_KWDataInfoFile::Reconcile(Streams& s, bool write) {
  // Readers of one object may reach here together.
  QMutexLocker guard(&m_countMutex);
  const int64_t size = SizeOf(s.index);
  if (size < 0) return;
  // An index of 63 bytes gives 10 entries and is not whole, because 3 bytes of a cut entry remain.
  const auto entries = static_cast<uint32_t>(size / kEntrySize);
  const bool whole = size % kEntrySize == 0;
  if (whole && entries == m_count && m_countKnown) return;
  // Another process changed the file: its count file tells the new counters.
  if (LoadCount() && whole && m_count == entries) return;
  Rebuild(s, write);
}

void C_KWDataInfoFile::Rebuild(Streams& s, bool write) {
  // Takes the index as the truth and works the counters out again by building each record once,
  // which reads the texts one at a time and is slow on a long list.
  const auto entries = static_cast<uint32_t>(std::max<int64_t>(SizeOf(s.index), 0) / kEntrySize);
  const int64_t dataSize = std::max<int64_t>(SizeOf(s.data), 0);
  std::vector<Entry> all;
  if (!ReadEntries(s, 0, entries, all)) all.clear();
  std::vector<Entry> kept;
  kept.reserve(all.size());
  m_fileCount = 0;
  m_sizeTotal = 0;
  for (const Entry& e : all) {
    // An entry reaching past the end of the data file has no full text, so it is not read and
    // counts as making no record.
    const bool inside = int64_t(e.offset) + e.length <= dataSize;
    std::unique_ptr<I_KWDataInfo> record(inside ? BuildRecord(_Get(e, s)) : nullptr);
    if (record) AddContribution(record.get(), 1);
    // A reader keeps the index as it is; a writer drops what makes no record.
    if (record || !write) kept.push_back(e);
  }
  m_count = static_cast<uint32_t>(kept.size());
  KWLogError("C_KWDataInfoFile::_open() " + m_path + " count rebuilt from the index: " +
             QString::number(m_count) + " / " + QString::number(entries));
  // A reader shares the files with others, so it sets the counters in this object only and writes
  // nothing to disk.
  if (!write) return;
  if (kept.size() != all.size()) {
    WriteEntries(s, 0, kept, false);
    if (::ftruncate(s.index, static_cast<off_t>(int64_t(m_count) * kEntrySize)) != 0)
      KWLogError("C_KWDataInfoFile::_open() " + m_indexPath + " " + ErrnoText(errno));
  } else if (SizeOf(s.index) != int64_t(m_count) * kEntrySize) {
    // A cut entry at the end of the index.
    if (::ftruncate(s.index, static_cast<off_t>(int64_t(m_count) * kEntrySize)) != 0)
      KWLogError("C_KWDataInfoFile::_open() " + m_indexPath + " " + ErrnoText(errno));
  }
  m_countKnown = true;
  SaveCount();
}

bool C_KWDataInfoFile::ReadEntries(Streams& s, uint32_t first, uint32_t n, std::vector<Entry>& out) {
  // All or nothing: on failure out is left empty. The caller must ask for entries that exist,
  // since a range past the end of the index fails as a read error.
  out.clear();
  if (n == 0) return true;
  std::vector<unsigned char> raw(size_t(n) * kEntrySize);
  if (!ReadAt(s.index, raw.data(), raw.size(), int64_t(first) * kEntrySize)) {
    KWLogError("Erreur C_KWDataInfoFile.Get Lecture index " + QString::number(first) + "(" +
               ErrnoText(errno) + ")");
    return false;
  }
  out.resize(n);
  for (uint32_t i = 0; i < n; ++i) out[i] = Decode(&raw[size_t(i) * kEntrySize]);
  return true;
}

bool C_KWDataInfoFile::WriteEntries(Streams& s, uint32_t first, const std::vector<Entry>& entries,
                                    bool upwards) {
  if (entries.empty()) return true;
  std::vector<unsigned char> raw(entries.size() * kEntrySize);
  for (size_t i = 0; i < entries.size(); ++i) Encode(entries[i], &raw[i * kEntrySize]);
  const int64_t begin = int64_t(first) * kEntrySize;
  const int64_t end = begin + int64_t(raw.size());
  // One write per page: a process killed between two writes leaves whole
  // pages, and the direction keeps every entry in at least one slot.
  std::vector<std::pair<int64_t, int64_t>> pieces;
  // Pieces end at page borders of the file, not of the buffer. Ten entries from position 680 cover
  // bytes 4080 to 4140 and give two pieces, 4080 to 4096 and 4096 to 4140.
  for (int64_t at = begin; at < end;) {
    const int64_t next = std::min(end, (at / kPage + 1) * kPage);
    pieces.emplace_back(at, next);
    at = next;
  }
  // Entries moving to higher positions are written from the last page down, entries closing a gap
  // from the first page up.
  if (upwards) std::reverse(pieces.begin(), pieces.end());
  for (const auto& [from, to] : pieces) {
    if (!WriteAt(s.index, raw.data() + (from - begin), size_t(to - from), from)) {
      KWLogError("Erreur C_KWDataInfoFile.Insert() (" + ErrnoText(errno) + ")");
      return false;
    }
  }
  return true;
}

// ---- texts and records ----

QString C_KWDataInfoFile::_Get(const Entry& entry, Streams& s) {
  if (s.data < 0) return QString();
  QByteArray bytes(entry.length, '\0');
  if (entry.length > 0 && !ReadAt(s.data, bytes.data(), entry.length, entry.offset)) {
    KWLogError("Erreur C_KWDataInfoFile._Get (" + ErrnoText(errno) + ")");
    return QString();
  }
  return DecodeText(bytes);
}

QString C_KWDataInfoFile::Get(uint32_t position, Streams& s) {
  if (IsMemory()) {
    if (position >= uint32_t(m_index.size())) return QString();
    // m_index gives the slot, not the record itself. Removing a record sets its slot to null and
    // leaves the others in place, so the slot numbers in m_index stay valid until Clear.
    I_KWDataInfo* record = m_records[size_t(m_index.at(position))];
    return record ? record->Serialize() : QString();
  }
  if (s.data < 0 || s.index < 0 || position >= m_count) return QString();
  std::vector<Entry> one;
  if (!ReadEntries(s, position, 1, one)) return QString();
  return _Get(one.front(), s);
}

// Returns a new object in both modes, a clone in memory or one built from its text, and the caller
// owns it. Null stands for a position out of range or a text that makes no record.
I_KWDataInfo* C_KWDataInfoFile::RecordAt(uint32_t position, Streams& s) {
  if (IsMemory()) {
    if (position >= uint32_t(m_index.size())) return nullptr;
    I_KWDataInfo* record = m_records[size_t(m_index.at(position))];
    return record ? record->Clone() : nullptr;
  }
  return BuildRecord(Get(position, s));
}

// Writes the text at the end of the data file and fills in the entry, but leaves the index to the
// caller. Until the entry is written there, the text is only unused space.
bool C_KWDataInfoFile::AppendText(const QString& text, Streams& s, Entry& entry) {
  const QByteArray bytes = text.toUtf8();
  if (bytes.isEmpty() || s.data < 0 || s.index < 0) return false;
  const int64_t offset = SizeOf(s.data);
  // The index entry holds a 16-bit length and a 31-bit offset: a record that
  // does not fit is refused, never cut or wrapped.
  QString refusal;
  if (uint32_t(bytes.size()) > kMaxTextBytes)
    refusal = "record text of " + QString::number(bytes.size()) + " bytes over 65535";
  else if (offset < 0 || offset + bytes.size() > kMaxDataOffset)
    refusal = "data file full at " + QString::number(offset) + " bytes";
  if (refusal.isEmpty() && !WriteAt(s.data, bytes.constData(), size_t(bytes.size()), offset))
    refusal = ErrnoText(errno);
  if (!refusal.isEmpty()) {
    KWLogError("Erreur C_KWDataInfoFile.Add(" + text.left(256) + ") (" + refusal + ")");
    return false;
  }
  entry.offset = static_cast<uint32_t>(offset);
  entry.length = static_cast<uint16_t>(bytes.size());
  return true;
}

void C_KWDataInfoFile::AddContribution(const I_KWDataInfo* record, int sign) {
  if (!record || C_KWDataUtils::IsFolder(record)) return;
  // A record counts as one file plus its versions: size 100 with 3 versions of 400 bytes together
  // adds 4 files and 500 bytes, and sign -1 takes the same away. Folders add nothing.
  int64_t files = 1;
  auto size = static_cast<int64_t>(record->GetSize());
  if (const C_KWVersionInfo* version = record->GetVersionInfo()) {
    files += version->GetVersionCount();
    size += version->GetVersionsSize();
  }
  m_fileCount = static_cast<uint32_t>(int64_t(m_fileCount) + sign * files);
  m_sizeTotal += sign * size;
}

// Puts a record at a position without checking the order of ids, so for a sorted list the position
// must come from SortedPosition. The caller holds m_lock and has the streams open for writing.
bool C_KWDataInfoFile::Insert(uint32_t position, const I_KWDataInfo* record, Streams& s) {
  if (!record) return false;
  if (IsMemory()) {
    if (position > uint32_t(m_index.size())) return false;
    m_records.push_back(record->Clone());
    m_index.insert(position, int32_t(m_records.size() - 1));
    return true;
  }
  Entry entry;
  // The text is written before any entry, so no index entry can point at a text that is not there
  // yet.
  if (!AppendText(record->Serialize(), s, entry)) return false;
  // Inserting at 2 in a list of 5 rewrites entries 2, 3 and 4 at 3, 4 and 5, then puts the new one
  // at 2.
  if (position < m_count) {
    std::vector<Entry> moved;
    if (!ReadEntries(s, position, m_count - position, moved)) return false;
    // The entries move up first: until the new one lands, one is there twice.
    if (!WriteEntries(s, position + 1, moved, true)) return false;
  } else {
    position = m_count;
  }
  if (!WriteEntries(s, position, {entry}, true)) return false;
  ++m_count;
  AddContribution(record, 1);
  // Saved last: if the work stops earlier, the index length and the saved count differ, and the
  // next open rebuilds the counters.
  SaveCount();
  return true;
}

bool C_KWDataInfoFile::RemovePositions(uint32_t first, uint32_t n, Streams& s) {
  // Closes the gap in the index; the texts stay in the data file. Taking 2 entries from position 1
  // of 5 moves entries 3 and 4 to 1 and 2 and cuts the index to 18 bytes. first + n must not
  // exceed m_count, or the unsigned difference wraps. The totals and SaveCount are left to the
  // caller.
  if (n == 0) return true;
  std::vector<Entry> rest;
  if (!ReadEntries(s, first + n, m_count - first - n, rest)) return false;
  if (!WriteEntries(s, first, rest, false)) return false;
  // The index is cut to its valid entries: its length always tells the count.
  if (::ftruncate(s.index, static_cast<off_t>(int64_t(m_count - n) * kEntrySize)) != 0) {
    KWLogError("C_KWDataInfoFile::_close() error " + m_indexPath + " " + ErrnoText(errno));
    return false;
  }
  m_count -= n;
  return true;
}

void C_KWDataInfoFile::Exchange(uint32_t a, uint32_t b, Streams& s) {
  // Swaps two index entries and leaves the texts where they are. It takes no lock and opens
  // nothing, so the caller must have done both, and on a sorted list the swap breaks the order of
  // ids.
  const uint32_t count = GetCount();
  if (a == b || a >= count || b >= count) return;
  if (IsMemory()) {
    m_index.swapItemsAt(a, b);
    return;
  }
  std::vector<Entry> ea, eb;
  if (!ReadEntries(s, a, 1, ea) || !ReadEntries(s, b, 1, eb)) return;
  if (!WriteEntries(s, a, eb, false) || !WriteEntries(s, b, ea, false))
    KWLogError("Erreur StringFile.Exchange(" + QString::number(a) + "," + QString::number(b) +
               ") (" + ErrnoText(errno) + ")");
  else
    plat::Files().Fsync(s.index);
}

// ---- bisection ----

int32_t C_KWDataInfoFile::IndexOfID(const QString& id, int64_t low, int64_t high, Streams& s) {
  // An empty list comes in with high = -1 and gives -1 at once. For ids a, c, e, g, i and a search
  // for g, the middle is 2 (e), low becomes 3, and the middle 3 matches. Among equal ids it may
  // return any of them. A record that cannot be read ends the search with -1 too.
  while (high >= 0 && high >= low) {
    const int64_t middle = (low + high) / 2;
    // In memory the record is read in place: a copy per step made a long
    // sorted listing slow.
    QString middleId;
    if (IsMemory()) {
      if (uint32_t(middle) >= uint32_t(m_index.size())) return -1;
      const I_KWDataInfo* held = m_records[size_t(m_index.at(middle))];
      if (!held) return -1;
      middleId = held->GetID();
    } else {
      std::unique_ptr<I_KWDataInfo> record(RecordAt(uint32_t(middle), s));
      if (!record) return -1;
      middleId = record->GetID();
    }
    const int c = CompareIds(id, middleId);
    if (c == 0) return int32_t(middle);
    if (c < 0)
      high = middle - 1;
    else
      low = middle + 1;
  }
  return -1;
}

// Bisects as IndexOfID does, but hands over the record it built for the comparison, which saves
// reading it again. The caller owns it.
I_KWDataInfo* C_KWDataInfoFile::FindByID(const QString& id, int64_t low, int64_t high, Streams& s) {
  while (high >= 0 && high >= low) {
    const int64_t middle = (low + high) / 2;
    std::unique_ptr<I_KWDataInfo> record(RecordAt(uint32_t(middle), s));
    if (!record) return nullptr;
    const int c = CompareIds(id, record->GetID());
    if (c == 0) return record.release();
    if (c < 0)
      high = middle - 1;
    else
      low = middle + 1;
  }
  return nullptr;
}

int64_t C_KWDataInfoFile::InsertPosition(const QString& id, int64_t low, int64_t high,
                                         bool refuseDuplicates, Streams& s) {
  // Returns the position for a new id, -2 for a refused duplicate and -1 for a record that cannot
  // be read. For ids a, c, e, g and a new f, the middle goes 1, 2, 3 and the answer is 3, just
  // before g.
  if (high < 0 || GetCount() == 0) return 0;
  if (high < low) return -1;
  for (;;) {
    const int64_t middle = (low + high) / 2;
    // In memory the record is read in place: a copy per step made a long
    // sorted listing slow.
    QString middleId;
    if (IsMemory()) {
      if (uint32_t(middle) >= uint32_t(m_index.size())) return -1;
      const I_KWDataInfo* held = m_records[size_t(m_index.at(middle))];
      if (!held) return -1;
      middleId = held->GetID();
    } else {
      std::unique_ptr<I_KWDataInfo> record(RecordAt(uint32_t(middle), s));
      if (!record) return -1;
      middleId = record->GetID();
    }
    const int c = CompareIds(id, middleId);
    // Tested before the end of the range, so that a duplicate is also noticed when only one
    // candidate is left.
    if (c == 0 && refuseDuplicates) return -2;
    if (low == high) return c > 0 ? low + 1 : low;
    // A permitted duplicate goes in front of the equal record that was met.
    if (c == 0) return middle;
    if (c > 0) {
      if (high == middle) return high + 1;
      low = middle + 1;
    } else {
      // With two candidates left the middle is the lower one; an id below it belongs right there,
      // and lowering high would put it below low.
      if (low == middle) return low;
      high = middle - 1;
    }
  }
}

// ---- public operations ----

int64_t C_KWDataInfoFile::SortedPosition(const I_KWDataInfo* record, Streams& s) {
  const QString id = record->GetID();
  const uint32_t count = GetCount();
  // Records mostly come in order: one after the last one held goes at the end,
  // where the bisection would put it, without the bisection.
  if (count > 0 && IsMemory()) {
    const I_KWDataInfo* last = m_records[size_t(m_index.at(count - 1))];
    // Strictly greater: an id equal to the last one still goes through the bisection, so a folder
    // already listed is noticed there.
    if (last && CompareIds(id, last->GetID()) > 0) return count;
  }
  // Only folders are refused when their id is already held; other records may share an id.
  return InsertPosition(id, 0, int64_t(count) - 1, C_KWDataUtils::IsFolder(record), s);
}

bool C_KWDataInfoFile::Adopt(std::unique_ptr<I_KWDataInfo> record) {
  if (!record) return true;
  // Add takes m_lock itself, so it is called before the lock is taken here. It stores the text,
  // and the record is freed when this method returns.
  if (!IsMemory()) return Add(record.get());
  QWriteLocker lock(&m_lock);
  if (m_sorted) {
    Streams s;
    if (!_open(true, false, s)) return true;
    const int64_t position = SortedPosition(record.get(), s);
    _close(s);
    // A folder already listed (-2) counts as success: nothing is stored and the record is freed.
    // Only -1 is a failure.
    if (position < 0) return position != -1;
    if (position > m_index.size()) return false;
    m_records.push_back(record.release());
    m_index.insert(position, int32_t(m_records.size() - 1));
    return true;
  }
  m_records.push_back(record.release());
  m_index.append(int32_t(m_records.size() - 1));
  return true;
}

bool C_KWDataInfoFile::Add(const I_KWDataInfo* record) {
  QWriteLocker lock(&m_lock);
  if (!record) return true;
  Streams s;
  if (m_sorted) {
    if (!_open(true, false, s)) return true;
    const int64_t position = SortedPosition(record, s);
    // As in Adopt, a duplicate folder gives true without being stored again.
    bool ok = position != -1;
    if (position >= 0) ok = Insert(uint32_t(position), record, s);
    _close(s);
    return ok;
  }
  if (IsMemory()) {
    m_records.push_back(record->Clone());
    m_index.append(int32_t(m_records.size() - 1));
    return true;
  }
  if (!_open(true, false, s)) return true;
  Entry entry;
  // An unsorted list grows at its end. m_count is current here because _open has just compared it
  // with the index.
  bool ok = AppendText(record->Serialize(), s, entry) && WriteEntries(s, m_count, {entry}, true);
  _close(s);
  if (ok) {
    ++m_count;
    AddContribution(record, 1);
    SaveCount();
  }
  return ok;
}

bool C_KWDataInfoFile::InsertFirst(const I_KWDataInfo* record) {
  // A sorted list decides its own positions, so it refuses this call. In file mode every existing
  // entry moves up one place, which costs more the longer the list is.
  if (m_sorted || !record) return false;
  QWriteLocker lock(&m_lock);
  Streams s;
  if (!_open(true, false, s)) return true;
  const bool ok = Insert(0, record, s);
  _close(s);
  return ok;
}

I_KWDataInfo* C_KWDataInfoFile::GetAt(uint32_t position) {
  QReadLocker lock(&m_lock);
  Streams s;
  if (!_open(false, false, s)) return nullptr;
  // The position is checked after _open, which may have changed the count if another process wrote
  // to the file.
  I_KWDataInfo* record = position < GetCount() ? RecordAt(position, s) : nullptr;
  _close(s);
  return record;
}

QList<I_KWDataInfo*> C_KWDataInfoFile::GetAll(bool throttle) {
  // Returns copies that the caller must delete and leaves the list as it is. Entries that make no
  // record are skipped, so the result can be shorter than GetCount.
  QReadLocker lock(&m_lock);
  QList<I_KWDataInfo*> out;
  if (IsMemory()) {
    for (int32_t slot : m_index) {
      if (I_KWDataInfo* record = m_records[size_t(slot)]) out.append(record->Clone());
    }
    return out;
  }
  Streams s;
  if (!_open(false, false, s)) return out;
  std::vector<Entry> entries;
  if (ReadEntries(s, 0, m_count, entries)) {
    CpuThrottle throttler(50, 10);
    bool logged = false;
    out.reserve(qsizetype(entries.size()));
    const TextBatch batch(s.data, entries);
    QString text;
    for (const Entry& e : entries) {
      if (throttle) throttler.Tick();
      // The batch gives no text when the span was too wide or its read failed; each text is then
      // read by itself.
      if (!batch.Text(e, text)) text = _Get(e, s);
      if (I_KWDataInfo* record = BuildRecord(text)) {
        out.append(record);
      } else if (!logged) {
        logged = true;
        KWLogError("C_KWDataInfoFile::GetAll() > datainfo read error : " + text);
      }
    }
  }
  _close(s);
  return out;
}

QList<I_KWDataInfo*> C_KWDataInfoFile::GetAll(uint32_t n, bool throttle) {
  // Takes the first n records out of the list, unlike the overload without a number, and therefore
  // needs the write lock. The caller owns the records returned.
  QWriteLocker lock(&m_lock);
  QList<I_KWDataInfo*> out;
  if (IsMemory()) {
    n = std::min<uint32_t>(n, uint32_t(m_index.size()));
    for (uint32_t i = 0; i < n; ++i) {
      // The record itself is handed over, not a clone, so its slot must become null or the
      // destructor would delete it a second time.
      I_KWDataInfo*& slot = m_records[size_t(m_index.at(i))];
      if (slot) out.append(slot);
      slot = nullptr;
    }
    // The positions go with their records, as in file mode.
    m_index.remove(0, n);
    return out;
  }
  Streams s;
  if (!_open(true, false, s)) return out;
  n = std::min(n, m_count);
  std::vector<Entry> entries;
  if (ReadEntries(s, 0, n, entries)) {
    CpuThrottle throttler(5, 30);
    bool logged = false;
    const TextBatch batch(s.data, entries);
    QString text;
    for (const Entry& e : entries) {
      if (throttle) throttler.Tick();
      if (!batch.Text(e, text)) text = _Get(e, s);
      if (I_KWDataInfo* record = BuildRecord(text)) {
        out.append(record);
      } else if (!logged) {
        logged = true;
        KWLogError("C_KWDataInfoFile::GetAll() > datainfo read error : " + text);
      }
    }
    // Runs after the texts have been read, since the entries are needed to find them. Entries that
    // made no record are removed with the others.
    RemovePositions(0, n, s);
  }
  _close(s);
  SaveCount();
  return out;
}

I_KWDataInfo* C_KWDataInfoFile::TakeFirst() {
  QWriteLocker lock(&m_lock);
  if (GetCount() == 0) return nullptr;
  Streams s;
  if (!_open(true, false, s)) return nullptr;
  // Asked again because _open may have found that another process emptied the list; the test
  // before it only saves opening the files.
  if (GetCount() == 0) {
    _close(s);
    return nullptr;
  }
  I_KWDataInfo* record = RecordAt(0, s);
  if (IsMemory()) {
    // RecordAt returned a clone, so the held original is deleted here. In file mode an entry that
    // makes no record is removed as well, and the caller gets null.
    delete m_records[size_t(m_index.at(0))];
    m_records[size_t(m_index.at(0))] = nullptr;
    m_index.removeFirst();
  } else if (!RemovePositions(0, 1, s)) {
    _close(s);
    delete record;
    return nullptr;
  }
  AddContribution(record, -1);
  // Saved while the streams are still locked, so another process cannot open the files between the
  // shorter index and its new count.
  SaveCount();
  _close(s);
  return record;
}

int32_t C_KWDataInfoFile::IndexOf(const I_KWDataInfo* record) {
  QReadLocker lock(&m_lock);
  if (!record || GetCount() == 0) return -1;
  Streams s;
  if (!_open(false, false, s)) return -1;
  // Only the id of the given record is used, so any object with that id will do. The list must be
  // sorted.
  const int32_t position = IndexOfID(record->GetID(), 0, int64_t(GetCount()) - 1, s);
  _close(s);
  return position;
}

I_KWDataInfo* C_KWDataInfoFile::Find(const I_KWDataInfo* record) {
  QReadLocker lock(&m_lock);
  if (!record || GetCount() == 0) return nullptr;
  Streams s;
  if (!_open(false, false, s)) return nullptr;
  I_KWDataInfo* found = FindByID(record->GetID(), 0, int64_t(GetCount()) - 1, s);
  _close(s);
  return found;
}

int32_t C_KWDataInfoFile::IndexOfParent(const I_KWDataInfo* record) {
  if (!record) return -1;
  // No lock is taken here because IndexOf takes it. A record without a parent gives -1, as does a
  // parent that is not listed.
  const C_KWDataFolderInfo* parent = record->GetParent();
  return parent ? IndexOf(parent) : -1;
}

bool C_KWDataInfoFile::Delete(const I_KWDataInfo* record) {
  QWriteLocker lock(&m_lock);
  if (!record || GetCount() == 0) return false;
  Streams s;
  if (!_open(true, false, s)) {
    KWLogError(QStringLiteral("C_KWDataInfoFile::Delete() stream null"));
    return false;
  }
  // The bisection runs under the same write lock as the removal, so the position cannot shift in
  // between.
  const int32_t position = IndexOfID(record->GetID(), 0, int64_t(GetCount()) - 1, s);
  if (position < 0) {
    _close(s);
    return false;
  }
  if (IsMemory()) {
    delete m_records[size_t(m_index.at(position))];
    m_records[size_t(m_index.at(position))] = nullptr;
    m_index.removeAt(position);
  } else if (!RemovePositions(uint32_t(position), 1, s)) {
    _close(s);
    return false;
  }
  // The totals go down by what the given record reports, so it must carry the same size and
  // versions as the stored one.
  AddContribution(record, -1);
  SaveCount();
  _close(s);
  return true;
}

void C_KWDataInfoFile::Clear() {
  QWriteLocker lock(&m_lock);
  if (IsMemory()) {
    // No position refers to a slot any more after this, so the slots themselves can be dropped
    // too.
    for (I_KWDataInfo* record : m_records) delete record;
    m_records.clear();
    m_index.clear();
    return;
  }
  CreateEmpty();
}

void C_KWDataInfoFile::Compact() {
  QWriteLocker lock(&m_lock);
  if (IsMemory()) return;
  // Alone on the file: no reader holds the old files while they are replaced.
  Streams s;
  if (!_open(true, false, s)) return;
  const QString scratch = m_path + "tmp";
  const QString marker = m_indexPath + ".compacted";
  // An earlier run may have left scratch files behind; without the marker they are worthless and
  // are deleted.
  RemoveFiles(scratch);
  Streams t;
  bool ok = (t.data = OpenLocked(scratch, true, true, t.dataLock)) >= 0 &&
            (t.index = OpenLocked(scratch + ".idx", true, true, t.indexLock)) >= 0;
  // Texts are copied in index order, so afterwards they lie next to each other in list order and
  // GetAll can read them as one span.
  std::vector<Entry> entries;
  ok = ok && ReadEntries(s, 0, m_count, entries);
  QByteArray data;
  std::vector<Entry> moved;
  moved.reserve(entries.size());
  int64_t written = 0;
  for (size_t i = 0; ok && i < entries.size(); ++i) {
    QByteArray bytes(entries[i].length, '\0');
    if (bytes.size() > 0 && !ReadAt(s.data, bytes.data(), size_t(bytes.size()), entries[i].offset))
      bytes.clear();
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0) bytes.truncate(nul);
    // The new offset is what has been flushed plus what waits in the buffer, taken before this
    // text is added: 1048600 written and 200 buffered give 1048800.
    moved.push_back({static_cast<uint32_t>(written + data.size()), static_cast<uint16_t>(bytes.size())});
    data += bytes;
    // Flushing from 1 MiB on keeps memory use bounded however large the data file is.
    if (data.size() >= (1 << 20)) {
      ok = WriteAt(t.data, data.constData(), size_t(data.size()), written);
      written += data.size();
      data.clear();
    }
  }
  // Both files must be on disk before the rename that follows, because the marker's name promises
  // that they are complete.
  ok = ok && WriteAt(t.data, data.constData(), size_t(data.size()), written) &&
       WriteEntries(t, 0, moved, false) && plat::Files().Fsync(t.data) == 0 &&
       plat::Files().Fsync(t.index) == 0;
  // The committed index's name marks the new pair as whole: from here on an
  // interrupted compaction is finished by the next opener.
  ok = ok && plat::Files().Rename(Native(scratch + ".idx"), Native(marker)) == 0;
  // The old pair has not been touched up to this point, so a failure costs only the scratch files.
  if (!ok) {
    KWLogError("C_KWDataInfoFile::Compact() " + m_path + " " + ErrnoText(errno));
    t.dataLock.reset();
    t.indexLock.reset();
    RemoveFiles(scratch);
  } else {
    // The marker's name must reach the disk before the data file is replaced. Otherwise a power
    // cut could leave new data beside the old index with nothing to tell the next opener.
    KWSyncFolder(DirectoryOfPath(m_path));
    // Data first and index last, the order FinishCompaction expects. The count file stays valid
    // because every entry was carried over.
    plat::Files().Rename(Native(scratch), Native(m_path));
    plat::Files().Rename(Native(marker), Native(m_indexPath));
    KWSyncFolder(DirectoryOfPath(m_path));
    DelFile(scratch + ".count");
  }
  t.dataLock.reset();
  t.indexLock.reset();
  // Processes waiting for the old data file get its lock now, see that the path names another file
  // and lock that one instead.
  _close(s);
  if (!FileExists(m_path)) {
    KWLogError(QStringLiteral("Erreur lors du compactage ! C_KWDataInfoFile perdu"));
    CreateEmpty();
  }
}

bool C_KWDataInfoFile::LoadCount() {
  if (IsMemory()) return false;
  // Emptied first, so that values from an earlier load cannot remain. If the load fails, the
  // counters keep their present values.
  m_countList.Clear();
  if (!m_countList.Load(true, false)) return false;
  m_count = static_cast<uint32_t>(StringToInt64(m_countList.Get(QStringLiteral("count"))));
  m_fileCount = static_cast<uint32_t>(StringToInt64(m_countList.Get(QStringLiteral("fcount"))));
  m_sizeTotal = StringToInt64(m_countList.Get(QStringLiteral("size")));
  m_countKnown = true;
  return true;
}

void C_KWDataInfoFile::SaveCount() {
  if (IsMemory()) return;
  m_countList.Set(QStringLiteral("count"), QString::number(m_count));
  m_countList.Set(QStringLiteral("fcount"), QString::number(m_fileCount));
  m_countList.Set(QStringLiteral("size"), QString::number(m_sizeTotal));
  // Readers of the count file compare its count with the index length, so this has to follow each
  // change of the number of entries.
  m_countList.Save(true, 3);
}

bool C_KWDataInfoFile::CopyFiles(const QString& from, const QString& to) {
  const bool data = CopyOneFile(from, to);
  const bool index = CopyOneFile(from + ".idx", to + ".idx");
  // The result is not needed: without a usable count file, the next open works the counters out
  // from the index.
  CopyOneFile(from + ".count", to + ".count");
  return data && index;
}

bool C_KWDataInfoFile::RemoveFiles(const QString& path) {
  // All three deletions are tried, even if the first fails; only the data and index files decide
  // the result.
  const bool data = DelFile(path);
  const bool index = DelFile(path + ".idx");
  DelFile(path + ".count");
  return data && index;
}
