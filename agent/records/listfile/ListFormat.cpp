#include "agent/records/listfile/ListFormat.h"

#include "agent/records/StringFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "agent/foundation/I_KWAppCenter.h"
#include "agent/foundation/KWCrc32.h"
#include "agent/foundation/KWLog.h"
#include "platform/FileSystem.h"
#include "platform/WholeFile.h"

using namespace listfile;

namespace listfile {

I_KWAppCenter* Centre() { return GetAppCenter(); }

QString Address(const void* p) { return QString::number(reinterpret_cast<quintptr>(p)); }

QString ErrnoText() { return QString::number(errno) + " / " + QString::number(errno); }

void Trace(const QString& text) { KWLog(5, 1, 0, text); }

QString MostEntriesWords() {
  QString most = QString::number(StringFile::kMaxCount);
  for (qsizetype at = most.size() - 3; at > 0; at -= 3) most.insert(at, QLatin1Char(','));
  return QStringLiteral("a list holds at most %1 entries").arg(most);
}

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

bool ReadAt(int fd, void* buffer, size_t size, int64_t at) {
  return plat::ReadAllAt(fd, buffer, size, static_cast<off_t>(at));
}

// Writes and truncates through the process's file operations, so that the
// tests' faults (a full disk, a short write, a kill) reach the list.
// Bytes that would pass the limit on file sizes are refused (EFBIG) before
// any is written: the limit's signal would otherwise end the program, unless
// it ignores it, and leave the list's files as no failed write leaves them.
bool WriteAt(int fd, const void* data, size_t size, int64_t at) {
  if (at >= 0 && !plat::FitsFileSizeLimit(static_cast<unsigned long long>(at) + size)) return false;
  return plat::WriteAllAt(fd, data, size, static_cast<off_t>(at));
}

bool Truncate(int fd, int64_t size) { return plat::Files().Truncate(fd, static_cast<off_t>(size)) == 0; }

// The size of an open file, looked at through the process's file operations
// (a test's failed look reaches the list): -1, with errno, when the look fails.
int64_t SizeOf(int fd) {
  struct stat st {};
  return plat::Files().Stat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

void EncodeCount(uint32_t count, unsigned char out[4]) {
  for (int k = 0; k < 4; ++k) out[k] = static_cast<unsigned char>((count >> (8 * k)) & 0xff);
}

}  // namespace listfile

namespace {

uint32_t DecodeCount(const unsigned char in[4]) {
  return uint32_t(in[0]) | (uint32_t(in[1]) << 8) | (uint32_t(in[2]) << 16) |
         (uint32_t(in[3]) << 24);
}

}  // namespace

namespace listfile {

void AppendCount(std::vector<unsigned char>& out, uint32_t value) {
  unsigned char bytes[4];
  EncodeCount(value, bytes);
  out.insert(out.end(), bytes, bytes + 4);
}

int MarkOf(const std::vector<unsigned char>& journal) {
  if (journal.size() < 4) return kNoMark;
  if (std::memcmp(journal.data(), kHeldMark, 4) == 0) return kHeld;
  if (std::memcmp(journal.data(), kCountedMark, 4) == 0) return kCounted;
  if (std::memcmp(journal.data(), kAppendingMark, 4) == 0) return kAppending;
  return kNoMark;
}

// An index's bytes as a mark says they are to be read: a tail that is no
// count of the list is dropped with any bytes of a record cut short,
// whatever it looks like.
void ApplyMark(int mark, std::vector<unsigned char>& raw) {
  const size_t records = raw.size() / 6;
  const bool counted = mark == kCounted || mark == kAppending;
  if (mark == kHeld || (counted && raw.size() % 6 == 4 && DecodeCount(&raw[records * 6]) != records))
    raw.resize(records * 6);
  else if (mark == kAppending && raw.size() % 6 == 0 && records > 0)
    raw.resize((records - 1) * 6);
}

uint32_t JournalCrc(const unsigned char* data, size_t size, uint32_t follows) {
  return CrcFold(follows, data, size) ^ 0xFFFFFFFFu;
}

namespace {

// One change's journal at `at` whose CRC follows `follows`, for an index of
// `indexSize` bytes: false when it is not whole there. `mark` is its kind
// (kJournalMark, whose header holds the chain's value, which must be
// `chain` unless `first`; or kUnchainedMark). `end` and `crc` say where it
// ends and its CRC.
bool ReadOneJournal(const std::vector<unsigned char>& raw, size_t from, const unsigned char* mark,
                    bool first, uint32_t& chain, uint32_t follows, int64_t indexSize,
                    JournalChange& change, size_t& end, uint32_t& crc) {
  const size_t header = mark == kJournalMark ? 20 : 16;
  if (raw.size() < from || raw.size() - from < header + 4 || std::memcmp(&raw[from], mark, 4) != 0)
    return false;
  size_t at = from + 4;
  if (mark == kJournalMark) {
    const uint32_t value = DecodeCount(&raw[at]);
    if (!first && value != chain) return false;
    chain = value;
    at += 4;
  }
  const uint32_t records = DecodeCount(&raw[at]);
  // Written for an index of `records` records and a count. One shorter
  // lost writes that the journal holds again (an entry added since the
  // index's last flush, whose record and count a power cut took while the
  // change's own writes were kept): the journal is the change only where it
  // holds every record from the index's whole ones on.
  if (indexSize > int64_t(records) * 6 + 4) return false;
  const size_t countAt = at + 4;
  std::vector<JournalChange::Run> runs;
  uint32_t run = DecodeCount(&raw[at + 8]);
  at += 12;
  for (; run > 0; --run) {
    if (raw.size() - at < 12) return false;
    const uint32_t firstSlot = DecodeCount(&raw[at]);
    const uint32_t n = DecodeCount(&raw[at + 4]);
    if (firstSlot > records || n > records - firstSlot || raw.size() - at - 12 < size_t(n) * 6)
      return false;
    runs.push_back({firstSlot, &raw[at + 8], size_t(n) * 6});
    at += 8 + size_t(n) * 6;
  }
  if (raw.size() - at < 4) return false;
  crc = JournalCrc(&raw[from], at - from, follows);
  if (DecodeCount(&raw[at]) != crc) return false;
  if (indexSize < int64_t(records) * 6 + 4) {
    const uint32_t whole = static_cast<uint32_t>(indexSize / 6);
    std::vector<bool> held(records - std::min(whole, records), false);
    for (const JournalChange::Run& r : runs)
      for (uint32_t slot = r.first; slot < r.first + r.size / 6; ++slot)
        if (slot >= whole) held[slot - whole] = true;
    if (std::find(held.begin(), held.end(), false) != held.end()) return false;
  }
  change.records = records;
  change.count = &raw[countAt];
  change.runs = std::move(runs);
  end = at + 4;
  return true;
}

}  // namespace

// Reads a journal's bytes: false when they are not one whole change written
// for an index of `indexSize` bytes (cut short by a kill, cleared, or older
// than the index), or for a longer one whose records past the index's whole
// ones it all holds (the index lost them). A change written while the one
// before it may not be in the index yet follows it in the file, holding it
// too, its CRC chained to
// that one's (and its chain's value the same): the last whole one of the
// chain is the change (one torn or lost never had any of its index writes
// started). An earlier writer's unchained journal is read by its own rule.
bool ReadJournal(const std::vector<unsigned char>& raw, int64_t indexSize, JournalChange& change) {
  size_t end = 0;
  uint32_t crc = 0, chain = 0;
  const unsigned char* mark = raw.size() >= 4 && std::memcmp(raw.data(), kUnchainedMark, 4) == 0
                                  ? kUnchainedMark
                                  : kJournalMark;
  if (!ReadOneJournal(raw, 0, mark, true, chain, kJournalStart, indexSize, change, end, crc)) return false;
  JournalChange next;
  while (ReadOneJournal(raw, end, mark, false, chain, crc, indexSize, next, end, crc)) change = std::move(next);
  return true;
}

uint32_t NewChain(bool known, uint32_t previous) {
  if (known) return previous + 1;
  uint32_t value = 0;
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
    // No randomness to be had yet: the time and the process will do, as
    // the file holds no chain's link to tell apart from.
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    value = CrcFold(uint32_t(now.tv_nsec) ^ uint32_t(now.tv_sec) ^ uint32_t(::getpid()),
                    reinterpret_cast<const unsigned char*>(&now), sizeof now);
  }
  return value;
}

// The records are taken in the order of their first bytes, and a scan
// stops at the first NUL it meets: that NUL is then the first at or after
// the start of every record taken until one starts past it (the record
// holds a NUL when it ends past it). A scan starts where the one before
// stopped, or at its record's start past that: no byte is read twice.
bool FindNuls(int fd, const std::vector<unsigned char>& raw, uint32_t records, int64_t dataEnd,
              LostRecords& lost) {
  const uint32_t n = static_cast<uint32_t>(std::min<size_t>(records, raw.size() / 6));
  lost.assign(n, false);
  // The bytes record `i` addresses inside the data: [first, end).
  auto span = [&](uint32_t i) {
    const StringFile::Record r = DecodeRecord(&raw[size_t(i) * 6]);
    const int64_t first = int64_t(static_cast<uint32_t>(r.offset));
    return std::pair<int64_t, int64_t>(first, std::min<int64_t>(first + r.length, dataEnd));
  };
  std::vector<uint32_t> order;
  for (uint32_t i = 0; i < n; ++i)
    if (const auto [first, end] = span(i); first < end) order.push_back(i);
  if (order.empty()) return true;
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return span(a).first < span(b).first; });
  // The window holds [from, to) of the data; it is read forward, over no
  // byte past the run of bytes the records address from where it starts.
  std::vector<char> window(std::min<int64_t>(int64_t(kNulWindow), dataEnd));
  int64_t from = 0, to = 0;
  // Records before `ahead` in the order address, with the one being read,
  // every byte from its first up to `reach`.
  size_t ahead = 0;
  int64_t reach = 0;
  auto fill = [&](int64_t at, size_t k) {
    if (ahead <= k) {
      ahead = k + 1;
      reach = span(order[k]).second;
    }
    for (; ahead < order.size() && reach - at < int64_t(window.size()); ++ahead) {
      const auto [first, end] = span(order[ahead]);
      if (first > reach) break;
      reach = std::max(reach, end);
    }
    const size_t size = static_cast<size_t>(std::min<int64_t>(reach - at, int64_t(window.size())));
    errno = 0;
    if (!ReadAt(fd, window.data(), size, at)) {
      if (errno == 0) errno = EIO;
      return false;
    }
    from = at;
    to = at + int64_t(size);
    return true;
  };
  // Where the last scan stopped, and the NUL it stopped at (-1: none).
  int64_t scanned = 0, nul = -1;
  for (size_t k = 0; k < order.size(); ++k) {
    const auto [first, end] = span(order[k]);
    if (nul < first) {
      // No NUL lies in [first, scanned): the scan goes on past it.
      nul = -1;
      for (int64_t at = std::max(first, scanned); at < end;) {
        if (at >= to && !fill(at, k)) return false;
        const int64_t stop = std::min(end, to);
        const char* p = static_cast<const char*>(
            std::memchr(window.data() + (at - from), 0, static_cast<size_t>(stop - at)));
        if (p) {
          nul = from + (p - window.data());
          at = nul + 1;
          scanned = at;
          break;
        }
        at = stop;
        scanned = std::max(scanned, at);
      }
    }
    lost[order[k]] = nul >= first && nul < end;
  }
  return true;
}

namespace {

// Where the bytes of the record at `record` end, as InData weighs them for
// every record of an index.
inline int64_t EndOf(const unsigned char* record) {
  const StringFile::Record r = DecodeRecord(record);
  return int64_t(static_cast<uint32_t>(r.offset)) + r.length;
}

}  // namespace

bool LooksForLostBytes(bool journalFound, int mark, const IndexReading& weighed, int64_t dataEnd) {
  return journalFound || mark != kNoMark || !weighed.trusted || weighed.furthest < dataEnd;
}

bool InData(const std::vector<unsigned char>& raw, size_t i, int64_t dataEnd) {
  return EndOf(&raw[i * 6]) <= dataEnd;
}

IndexReading WeighIndex(const std::vector<unsigned char>& raw, int64_t dataEnd) {
  IndexReading weighed;
  const bool counted = raw.size() % 6 == 4;
  weighed.records = static_cast<uint32_t>(raw.size() / 6);
  if (counted) weighed.count = DecodeCount(&raw[raw.size() - 4]);
  bool inside = true;
  for (uint32_t i = 0; i < weighed.records; ++i) {
    const int64_t end = EndOf(&raw[size_t(i) * 6]);
    weighed.furthest = std::max(weighed.furthest, end);
    if (i < weighed.count && end > dataEnd) inside = false;
  }
  weighed.trusted = counted && weighed.count <= weighed.records && inside;
  return weighed;
}

// Reads an index as it was left. A trailer is trusted only when its count fits
// the records before it and every counted record lies inside the data file;
// otherwise the whole records that are there, and whose bytes reached the
// data file, are the list: `raw` is left holding just those. A trusted
// count whose records include one whose bytes never reached the file (they
// read as NUL) still bounds the list: its other counted records are the
// list, unfinished (the removed ones beyond the count stay none of it).
IndexReading ReadIndex(std::vector<unsigned char>& raw, const IndexReading& weighed,
                       int64_t dataEnd, const LostRecords& lost, const QString& indexPath,
                       bool& moved) {
  auto inData = [&](size_t i) { return InData(raw, i, dataEnd); };
  auto written = [&](size_t i) { return i >= lost.size() || !lost[i]; };
  moved = false;
  bool trusted = weighed.trusted;
  uint32_t count = weighed.count;
  uint32_t records = weighed.records;
  if (raw.size() % 6 == 4) {
    if (count > StringFile::kMaxCount) KWLogError("StringFile is too big ! must be an error");
    if (!trusted)
      Trace("StringFile::_open() " + indexPath + " count " + QString::number(count) +
            " does not fit, read by its records");
  }
  bool nulFound = false;
  for (uint32_t i = 0; trusted && !nulFound && !lost.empty() && i < count; ++i)
    nulFound = !written(i);
  if (nulFound) {
    Trace("StringFile::_open() " + indexPath + " an entry's bytes read as NUL, read by its counted records");
    trusted = false;
    records = count;
  } else if (!trusted && raw.size() % 6 != 4 && !raw.empty()) {
    Trace("StringFile::_open() " + indexPath + " has no count, " + QString::number(records) + " records");
  }
  if (!trusted) {
    // Records whose data never reached the file are dropped; the others
    // move up over them, in order.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < records; ++i) {
      if (!inData(i) || !written(i)) continue;
      if (kept != i) {
        std::memmove(&raw[size_t(kept) * 6], &raw[size_t(i) * 6], 6);
        moved = true;
      }
      ++kept;
    }
    count = records = kept;
    raw.resize(size_t(kept) * 6);
  } else {
    raw.resize(size_t(records) * 6);
  }
  if (count > StringFile::kMaxCount) {
    KWLogError("StringFile is too big ! must be an error");
    count = 0;
  }
  return {count, records, trusted};
}

namespace {

// Past the furthest byte a record can address (offsets end at 2^31 - 1).
constexpr off_t kWritingByte = off_t(1) << 62;

struct flock WritingByte(short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = kWritingByte;
  range.l_len = 1;
  return range;
}

}  // namespace

void MarkWriting(int data) {
  struct flock mark = WritingByte(F_WRLCK);
  ::fcntl(data, F_OFD_SETLK, &mark);
}

bool WritingMarked(int data) {
  struct flock probe = WritingByte(F_RDLCK);
  if (::fcntl(data, F_OFD_GETLK, &probe) != 0) return true;
  return probe.l_type != F_UNLCK;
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

}  // namespace listfile
