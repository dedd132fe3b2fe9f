#include "agent/records/StringFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <thread>

#include "agent/foundation/I_KWAppCenter.h"
#include "agent/foundation/KWFileHelpers.h"
#include "agent/foundation/KWLog.h"
#include "platform/FileAttributes.h"
#include "platform/Result.h"

namespace {

std::atomic<uint32_t> g_tempCounter{0};

I_KWAppCenter* Centre() { return GetAppCenter(); }

QString Address(const void* p) { return QString::number(reinterpret_cast<quintptr>(p)); }

QString ErrnoText() { return QString::number(errno) + " / " + QString::number(errno); }

void Trace(const QString& text) { KWLog(5, 1, 0, text); }

void EncodeRecord(const StringFile::Record& r, unsigned char out[6]) {
  uint32_t off = static_cast<uint32_t>(r.offset);
  out[0] = off & 0xff;
  out[1] = (off >> 8) & 0xff;
  out[2] = (off >> 16) & 0xff;
  out[3] = (off >> 24) & 0xff;
  out[4] = r.length & 0xff;
  out[5] = (r.length >> 8) & 0xff;
}

StringFile::Record DecodeRecord(const unsigned char in[6]) {
  StringFile::Record r;
  uint32_t off =
      uint32_t(in[0]) | (uint32_t(in[1]) << 8) | (uint32_t(in[2]) << 16) | (uint32_t(in[3]) << 24);
  r.offset = static_cast<int32_t>(off);
  r.length = static_cast<uint16_t>(in[4] | (in[5] << 8));
  return r;
}

// Opens a file of the list and holds it against other openers, as the sharing
// flags of the original open did: exclusive denies everyone, shared denies writers.
FILE* OpenLocked(const QString& path, const char* mode, bool exclusive,
                 std::unique_ptr<plat::FileLock>& lock) {
  auto held = std::make_unique<plat::FileLock>();
  bool create = mode[0] == 'w' || mode[0] == 'a';
  if (held->Lock(QFile::encodeName(path).toStdString(),
                 exclusive ? plat::FileLock::Mode::Exclusive : plat::FileLock::Mode::Shared, false,
                 create) != plat::kSuccess) {
    errno = EWOULDBLOCK;
    return nullptr;
  }
  // "e": the list's handles never leak into programs the agent starts.
  std::string m = std::string(mode) + "e";
  FILE* f = std::fopen(QFile::encodeName(path).constData(), m.c_str());
  if (f) lock = std::move(held);
  return f;
}

// Byte comparison of two UTF-8 texts that answers as QString::compare does;
// only a difference between two non-ASCII characters is decoded and compared by Qt.
int CompareUtf8(const char* a, size_t la, const char* b, size_t lb, bool caseSensitive) {
  size_t n = std::min(la, lb);
  size_t i = 0;
  if (caseSensitive) {
    i = static_cast<size_t>(std::mismatch(a, a + n, b).first - a);
    if (i < n) {
      unsigned char ca = static_cast<unsigned char>(a[i]);
      unsigned char cb = static_cast<unsigned char>(b[i]);
      if (ca < 0x80 || cb < 0x80) return ca < cb ? -1 : 1;
      while (i > 0 && (static_cast<unsigned char>(a[i]) & 0xC0) == 0x80) --i;
      return QString::fromUtf8(a + i, la - i)
          .compare(QString::fromUtf8(b + i, lb - i), Qt::CaseSensitive);
    }
  } else {
    for (; i < n; ++i) {
      unsigned char ca = static_cast<unsigned char>(a[i]);
      unsigned char cb = static_cast<unsigned char>(b[i]);
      if (ca == cb && ca < 0x80) continue;
      if ((ca | cb) & 0x80) {
        // Some non-ASCII characters fold onto ASCII letters: let Qt decide.
        return QString::fromUtf8(a + i, la - i)
            .compare(QString::fromUtf8(b + i, lb - i), Qt::CaseInsensitive);
      }
      if (ca >= 'A' && ca <= 'Z') ca += 32;
      if (cb >= 'A' && cb <= 'Z') cb += 32;
      if (ca != cb) return ca < cb ? -1 : 1;
    }
  }
  return la < lb ? -1 : (la > lb ? 1 : 0);
}

}  // namespace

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
  InitPath(tempDir + "S" + QString::number(g_tempCounter++));
  if (!DirExists(tempDir)) MakePath(tempDir);
  _open(true, true);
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
    _open(true, true);
    m_count = 0;
  } else if (path.isEmpty() || FileExists(m_dataPath)) {
    _open(true, false);
  } else {
    _open(true, true);
    m_count = 0;
  }
}

StringFile::~StringFile() {
  if (IsMemory()) return;
  if (m_temporary) {
    _close();
    DelFile(m_dataPath);
    DelFile(m_indexPath);
    return;
  }
  if (m_index) {
    m_indexPos = -1;
    unsigned char trailer[4] = {static_cast<unsigned char>(m_count & 0xff),
                                static_cast<unsigned char>((m_count >> 8) & 0xff),
                                static_cast<unsigned char>((m_count >> 16) & 0xff),
                                static_cast<unsigned char>((m_count >> 24) & 0xff)};
    // The trailer goes after the last counted record; records left beyond the
    // count by Remove stay between them and the trailer, as readers expect.
    if (std::fseek(m_index, 0, SEEK_END) != 0 || std::fwrite(trailer, 1, 4, m_index) != 4)
      KWLogError("StringFile::~StringFile() " + m_indexPath + " this " + Address(this) + " " +
                 ErrnoText());
  }
  _close();
}

bool StringFile::_openFile(bool exclusive, const char* mode) {
  if (m_data) return true;
  int failures = 0;
  int w = 100;
  for (;;) {
    m_data = OpenLocked(m_dataPath, mode, exclusive, m_dataLock);
    if (m_data) break;
    ++failures;
    if (w >= 60000) {
      KWLogError("StringFile::_openFile() " + m_dataPath + " this " + Address(this) + " " +
                 ErrnoText());
      return false;
    }
    QThread::msleep(w);
    w *= 2;
  }
  if (failures >= 4)
    KWLogError("StringFile::_openFile() " + m_dataPath + " this " + Address(this) + " " +
               ErrnoText() + " during " + QString::number(w / 2));
  return true;
}

bool StringFile::_tryOpenFile(bool exclusive, const char* mode) {
  int failures = 0;
  int w = 100;
  for (;;) {
    m_index = OpenLocked(m_indexPath, mode, exclusive, m_indexLock);
    if (m_index) break;
    ++failures;
    if (w >= 60000) {
      KWLogError("StringFile::_tryOpenFile() " + m_indexPath + " this " + Address(this) + " " +
                 ErrnoText());
      if (m_data) std::fclose(m_data);
      m_data = nullptr;
      m_index = nullptr;
      m_dataLock.reset();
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

bool StringFile::_open(bool exclusive, bool create) {
  if (m_dataPath.isEmpty()) {
    KWLogError("StringFile::_open() filename is empty");
    return false;
  }
  Trace("StringFile::_open() " + m_dataPath + " this " + Address(this));
  m_dataPos = m_indexPos = -1;
  if (create) {
    DelFile(m_dataPath);
    DelFile(m_indexPath);
    if (!_openFile(exclusive, "wb+")) return false;
    if (!m_index && !_tryOpenFile(exclusive, "wb+")) return false;
    m_count = 0;
    return true;
  }
  if (!_openFile(exclusive, "rb+")) return false;
  if (!m_index && !_tryOpenFile(exclusive, "rb+")) return false;

  std::fseek(m_index, 0, SEEK_END);
  long size = std::ftell(m_index);
  if (size < 0) size = 0;
  // A closed list ends with its 4-byte count after whole 6-byte records. An
  // index without the trailer (its writer never closed it) is all records: its
  // size tells them apart, so such a list keeps its entries instead of losing
  // its last record to a misread count.
  long cut = size;
  if (size % 6 == 4) {
    cut = size - 4;
    unsigned char buf[4] = {0, 0, 0, 0};
    std::fseek(m_index, cut, SEEK_SET);
    if (std::fread(buf, 1, 4, m_index) == 4)
      m_count = uint32_t(buf[0]) | (uint32_t(buf[1]) << 8) | (uint32_t(buf[2]) << 16) |
                (uint32_t(buf[3]) << 24);
    else
      m_count = 0;
  } else {
    cut = size - size % 6;
    m_count = static_cast<uint32_t>(cut / 6);
    if (cut != size || size != 0)
      Trace("StringFile::_open() " + m_indexPath + " has no count, " + QString::number(m_count) +
            " records");
  }
  if (m_count > kMaxCount) {
    KWLogError("StringFile is too big ! must be an error");
    m_count = 0;
  }
  if (cut == size) return true;
  std::fclose(m_index);
  m_index = nullptr;
  m_indexLock.reset();
  QFile::resize(m_indexPath, cut);
  return _tryOpenFile(exclusive, "rb+");
}

void StringFile::_close() {
  m_dataPos = m_indexPos = -1;
  Trace("StringFile::_close() " + m_dataPath + " this " + Address(this));
  for (FILE** stream : {&m_data, &m_index}) {
    if (!*stream) continue;
    // A failed close cannot be retried here: the handle is gone either way.
    if (std::fclose(*stream) != 0)
      KWLogError("StringFile::_close() " + m_dataPath + " this " + Address(this) + " " +
                 ErrnoText());
    *stream = nullptr;
  }
  m_dataLock.reset();
  m_indexLock.reset();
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
  m_indexPos = -1;
  unsigned char buf[6];
  if (std::fseek(m_index, static_cast<long>(i) * 6, SEEK_SET) != 0 ||
      std::fread(buf, 1, 6, m_index) != 6)
    return false;
  record = DecodeRecord(buf);
  return true;
}

bool StringFile::WriteRecord(uint32_t i, const Record& record) {
  unsigned char buf[6];
  EncodeRecord(record, buf);
  long at = static_cast<long>(i) * 6;
  bool placed = m_indexPos == at || std::fseek(m_index, at, SEEK_SET) == 0;
  m_indexPos = -1;
  if (!placed || std::fwrite(buf, 1, 6, m_index) != 6) return false;
  m_indexPos = at + 6;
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
  if (!m_data || !m_index || i >= m_count) return QString();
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
  if (!m_data) return QString();
  if (record.length == 0) return QString();
  m_dataPos = -1;
  char buf[65536];
  size_t got = 0;
  if (std::fseek(m_data, record.offset, SEEK_SET) == 0)
    got = std::fread(buf, 1, record.length, m_data);
  if (got < record.length) {
    CountReadError("_Get()");
    return QString();
  }
  return QString::fromUtf8(buf, static_cast<qsizetype>(strnlen(buf, got)));
}

bool StringFile::AppendBytes(const QString& text, bool flushed) {
  QByteArray bytes = text.toUtf8();
  int nul = bytes.indexOf('\0');
  if (nul >= 0) bytes.truncate(nul);
  auto fail = [&](const QString& why) {
    KWLogError("Erreur StringFile.Add(" + text.left(256) + ") (" + why + ")");
    return false;
  };
  // An entry's length field holds 16 bits: a longer entry would be stored cut
  // (or as empty), so it is refused whole.
  if (static_cast<uint32_t>(bytes.size()) > kMaxEntryBytes)
    return fail("entry of " + QString::number(bytes.size()) + " bytes is longer than " +
                QString::number(kMaxEntryBytes));
  long offset = m_dataPos;
  m_dataPos = -1;
  if (offset < 0) {
    if (std::fseek(m_data, 0, SEEK_END) != 0) return fail("seek " + ErrnoText());
    offset = std::ftell(m_data);
  }
  if (offset < 0 || offset + bytes.size() > INT32_MAX)
    return fail("data file full at offset " + QString::number(offset));
  if (!bytes.isEmpty() && std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()),
                                      m_data) != static_cast<size_t>(bytes.size()))
    return fail("write " + ErrnoText());
  m_dataPos = offset + bytes.size();
  Record r;
  r.offset = static_cast<int32_t>(offset);
  r.length = static_cast<uint16_t>(bytes.size());
  if (!WriteRecord(m_count, r)) return fail("index write " + ErrnoText());
  if (flushed && (std::fflush(m_data) != 0 || std::fflush(m_index) != 0))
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
  if (!m_data || !m_index) return;
  AppendBytes(text, false);
}

void StringFile::AddFlushed(const QString& text) {
  if (IsMemory()) {
    Add(text);
    return;
  }
  if (!m_data || !m_index) return;
  AppendBytes(text, true);
}

void StringFile::AddAt(uint32_t i, const QString& text) {
  Add(text);
  if (m_count > 0) Exchange(i, m_count - 1);
}

void StringFile::Exchange(uint32_t a, uint32_t b) {
  if (a >= m_count || b >= m_count) return;
  if (IsMemory()) {
    std::swap(m_positions[a], m_positions[b]);
    return;
  }
  if (!m_data || !m_index) return;
  Record ra, rb;
  if (!ReadRecord(a, ra) || !ReadRecord(b, rb) || !WriteRecord(b, ra) || std::fflush(m_index) ||
      !WriteRecord(a, rb) || std::fflush(m_index))
    KWLogError("Erreur StringFile.Exchange(" + QString::number(a) + "," + QString::number(b) +
               ") (" + ErrnoText() + ")");
}

void StringFile::Remove(uint32_t i) {
  if (m_count == 0 || i >= m_count) return;
  if (IsMemory()) {
    m_positions.removeAt(i);
  } else if (i < m_count - 1) {
    Exchange(i, m_count - 1);
  }
  --m_count;
}

void StringFile::Clear() {
  if (IsMemory()) {
    m_strings.clear();
    m_positions.clear();
  } else {
    _close();
    DelFile(m_dataPath);
    DelFile(m_dataPath + ".idx");
    _open(true, true);
  }
  m_count = 0;
}

void StringFile::Compact() {
  if (IsMemory()) return;
  QString newData;
  uint32_t copied = 0;
  {
    StringFile fresh(false, true);
    for (uint32_t i = 0; i < m_count; ++i) fresh.Add(Get(i));
    newData = fresh.GetFileName();
    copied = fresh.Count();
  }
  // The old files go only once the copy holds every entry: a copy that could not
  // be made must not cost the list.
  if (newData.isEmpty() || copied != m_count || !FileExists(newData)) {
    KWLogError("Erreur lors du compactage ! (" + QString::number(copied) + " / " +
               QString::number(m_count) + ")");
    DelFile(newData);
    DelFile(newData + ".idx");
    return;
  }
  // The copies go beside the list first and then replace it by renames, so a
  // failed copy or a crash never leaves the list without its files.
  const QString dataCopy = m_dataPath + ".compact";
  const QString indexCopy = m_indexPath + ".compact";
  DelFile(dataCopy);
  DelFile(indexCopy);
  const bool copiedBoth =
      QFile::copy(newData, dataCopy) && QFile::copy(newData + ".idx", indexCopy);
  DelFile(newData);
  DelFile(newData + ".idx");
  if (!copiedBoth) {
    KWLogError("Erreur lors du compactage ! (copie)");
    DelFile(dataCopy);
    DelFile(indexCopy);
    return;
  }
  _close();
  const bool replaced =
      std::rename(QFile::encodeName(dataCopy).constData(),
                  QFile::encodeName(m_dataPath).constData()) == 0 &&
      std::rename(QFile::encodeName(indexCopy).constData(),
                  QFile::encodeName(m_indexPath).constData()) == 0;
  if (!replaced) KWLogError("Erreur lors du compactage ! (remplacement)");
  if (FileExists(m_dataPath)) {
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
  if (!memory && (!m_data || !m_index)) return;
  m_sortBuffer.assign(m_count, Record());
  m_dataPos = m_indexPos = -1;
  if (memory) {
    for (uint32_t i = 0; i < m_count && i < static_cast<uint32_t>(m_positions.size()); ++i)
      m_sortBuffer[i].offset = m_positions[i];
  } else {
    std::vector<unsigned char> raw(static_cast<size_t>(m_count) * 6);
    if (std::fseek(m_index, 0, SEEK_SET) != 0 ||
        std::fread(raw.data(), 1, raw.size(), m_index) != raw.size()) {
      KWLogError("Erreur Lecture des Indexs - Impossible de trier StringFile (" + ErrnoText() +
                 ")");
      m_sortBuffer.clear();
      return;
    }
    for (uint32_t i = 0; i < m_count; ++i) m_sortBuffer[i] = DecodeRecord(&raw[size_t(i) * 6]);
    // The whole data file is read once so that comparisons cost no I/O.
    if (std::fseek(m_data, 0, SEEK_END) == 0) {
      long size = std::ftell(m_data);
      if (size >= 0) {
        m_sortData.resize(static_cast<size_t>(size));
        m_sortDataLoaded =
            std::fseek(m_data, 0, SEEK_SET) == 0 &&
            std::fread(m_sortData.data(), 1, m_sortData.size(), m_data) == m_sortData.size();
      }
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
    std::vector<unsigned char> raw(static_cast<size_t>(m_count) * 6);
    for (uint32_t i = 0; i < m_count; ++i) EncodeRecord(m_sortBuffer[i], &raw[size_t(i) * 6]);
    if (std::fseek(m_index, 0, SEEK_SET) != 0 ||
        std::fwrite(raw.data(), 1, raw.size(), m_index) != raw.size() || std::fflush(m_index)) {
      KWLogError("Erreur Ecriture des Indexs - Impossible de trier StringFile (" + ErrnoText() +
                 ")");
      ok = false;
    }
  }
  std::vector<Record>().swap(m_sortBuffer);
  if (ok) m_sorted = true;
}
