#include "agent/vaults/C_KWVaultFile.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "agent/foundation/KWFileHelpers.h"
#include "agent/foundation/KWList.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWText.h"
#include "platform/WholeFile.h"

namespace {

void PutRecord(std::vector<unsigned char>& out, uint32_t offset, uint16_t length) {
  const unsigned char bytes[6] = {static_cast<unsigned char>(offset & 0xff),
                                  static_cast<unsigned char>((offset >> 8) & 0xff),
                                  static_cast<unsigned char>((offset >> 16) & 0xff),
                                  static_cast<unsigned char>((offset >> 24) & 0xff),
                                  static_cast<unsigned char>(length & 0xff),
                                  static_cast<unsigned char>((length >> 8) & 0xff)};
  out.insert(out.end(), bytes, bytes + 6);
}

}  // namespace

C_KWVaultFile::C_KWVaultFile(const QString& path, bool existing) : StringFile(true, false) {
  if (!IsMemory()) {
    // The base made a temporary pair of its own; the listing replaces it.
    const QString own = m_dataPath;
    _close();
    if (!own.isEmpty()) {
      KWLog(5, 1, 0, QStringLiteral("NV > C_KWVaultFile::C_KWVaultFile DelFile : ") + own);
      DelFile(own);
      DelFile(own + QStringLiteral(".idx"));
    }
  }
  m_temporary = false;
  m_count = 0;
  m_dataPath = path;
  m_indexPath = path + QStringLiteral(".idx");
  if (existing) {
    if (IsMemory() || !_open(true, false))
      KWLogError(QStringLiteral("Impossible de lire l'index du ListVault ") + m_indexPath);
    return;
  }
  BuildIndex(path);
}

C_KWVaultFile::~C_KWVaultFile() = default;

bool C_KWVaultFile::BuildIndex(const QString& path) {
  QFile data(path);
  if (!data.open(QIODevice::ReadOnly)) {
    KWLogError(QStringLiteral("Erreur durant l'indexation du ListVault (") + path + QStringLiteral(" cannot be opened)"));
    return false;
  }
  const bool memory = IsMemory();
  std::vector<unsigned char> index;
  QByteArray chunk;
  QByteArray carry;  // the bytes of a line cut by the end of a chunk
  int64_t position = 4;
  int64_t lineStart = 4;
  bool beyond = false;
  data.seek(4);
  auto takeLine = [&](const char* bytes, int64_t length) {
    // The index holds a line's place in 31 bits: a line that starts past them
    // cannot be located, and a listing without it would be served as if whole.
    if (!memory && lineStart > kMaxLineOffset) {
      beyond = true;
      return;
    }
    // A line longer than the index's 16-bit length cannot be served: it is
    // left out whole rather than cut into records that are no items.
    if (length > kMaxLineBytes) {
      KWLogError(QStringLiteral("Erreur durant l'indexation du ListVault (line of ") + QString::number(length) +
                 QStringLiteral(" bytes at ") + QString::number(lineStart) + QStringLiteral(" left out)"));
      return;
    }
    if (memory) {
      m_strings.append(QString::fromUtf8(bytes, static_cast<qsizetype>(length)));
      m_positions.append(static_cast<int32_t>(m_strings.size() - 1));
    } else {
      PutRecord(index, static_cast<uint32_t>(lineStart), static_cast<uint16_t>(length));
    }
    ++m_count;
  };
  while (!beyond) {
    chunk = data.read(1 << 20);
    if (chunk.isEmpty()) break;
    const char* p = chunk.constData();
    const char* end = p + chunk.size();
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (!nl) {
        if (carry.size() <= kMaxLineBytes) carry.append(p, static_cast<qsizetype>(end - p));
        position += end - p;
        break;
      }
      const int64_t piece = nl + 1 - p;
      position += piece;
      const int64_t length = position - lineStart;
      if (carry.isEmpty()) {
        takeLine(p, length);
      } else {
        if (carry.size() <= kMaxLineBytes) carry.append(p, static_cast<qsizetype>(piece));
        takeLine(carry.constData(), length);
        carry.clear();
      }
      lineStart = position;
      p = nl + 1;
      if (beyond) break;
    }
  }
  if (!beyond && position > lineStart) takeLine(carry.constData(), position - lineStart);
  data.close();
  if (beyond) {
    KWLogError(QStringLiteral("Erreur durant l'indexation du ListVault (") + path +
               QStringLiteral(" has lines past ") + QString::number(kMaxLineOffset) + QStringLiteral(" bytes)"));
    m_count = 0;
    m_whole = false;
    return false;
  }
  if (memory) {
    KWLog(5, 1, 0, QStringLiteral(" NV > C_KWVaultFile::C_KWVaultFile DelFile : ") + path);
    DelFile(path);
    return true;
  }
  const unsigned char trailer[4] = {static_cast<unsigned char>(m_count & 0xff),
                                    static_cast<unsigned char>((m_count >> 8) & 0xff),
                                    static_cast<unsigned char>((m_count >> 16) & 0xff),
                                    static_cast<unsigned char>((m_count >> 24) & 0xff)};
  index.insert(index.end(), trailer, trailer + 4);
  // The new index replaces the old one whole or not at all: on a full disk
  // or past a limit on file sizes the old index stays as it was.
  plat::WholeFileOptions whole;
  whole.keepMode = false;  // made afresh, as the index always was
  if (!plat::WriteWholeFile(QFile::encodeName(m_indexPath).toStdString(),
                            std::string_view(reinterpret_cast<const char*>(index.data()), index.size()), whole)) {
    const int error = errno;
    KWLogError(QStringLiteral("Erreur durant l'indexation du ListVault (") + m_indexPath +
               QStringLiteral(" cannot be written: ") + QString::fromLocal8Bit(std::strerror(error)) +
               QLatin1Char(')'));
    errno = error;
    return false;
  }
  const uint32_t counted = m_count;
  if (!_open(true, false)) {
    KWLogError(QStringLiteral("Erreur durant l'indexation du ListVault (") + m_indexPath +
               QStringLiteral(" cannot be written)"));
    return false;
  }
  m_count = counted;
  return true;
}

namespace {

// The marker that wraps an empty or separator-edged item, as UTF-8.
constexpr char kMarkerUtf8[] = "\xC2\xB5?\xC2\xA3\xC3\x9E\xC2\xA4$";
constexpr size_t kMarkerBytes = sizeof(kMarkerUtf8) - 1;

// Where the next '|' of the line stands at or after `from`, else its end.
size_t NextSeparator(const char* line, size_t n, size_t from) {
  if (from >= n) return n;
  const void* at = std::memchr(line + from, '|', n - from);
  return at ? static_cast<size_t>(static_cast<const char*>(at) - line) : n;
}

// The end of the item starting at `start`, read as SplitList reads items: a
// separator followed at once by another is one literal separator.
size_t ItemEnd(const char* line, size_t n, size_t start, bool& paired) {
  size_t at = NextSeparator(line, n, start);
  paired = false;
  while (at + 1 < n && line[at + 1] == '|') {
    paired = true;
    at = NextSeparator(line, n, at + 2);
  }
  return at;
}

// Item 1 of a listing line (without its line ends) as SplitList gives it, in
// the line's own bytes: false when the line holds a single item. A name with
// doubled separators is written unescaped into `spare`.
bool NameField(const char* line, size_t n, std::string& spare, const char*& name, size_t& length) {
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
  bool paired = false;
  const size_t first = ItemEnd(line, n, 0, paired);
  if (first >= n) return false;
  const size_t start = first + 1;
  const size_t end = ItemEnd(line, n, start, paired);
  name = line + start;
  length = end - start;
  if (paired) {
    spare.clear();
    for (size_t i = start; i < end; ++i) {
      spare.push_back(line[i]);
      if (line[i] == '|') ++i;  // the second of the pair
    }
    name = spare.data();
    length = spare.size();
  }
  if (length >= kMarkerBytes && std::memcmp(name, kMarkerUtf8, kMarkerBytes) == 0) {
    name += kMarkerBytes;
    length -= kMarkerBytes;
  }
  if (length >= kMarkerBytes && std::memcmp(name + length - kMarkerBytes, kMarkerUtf8, kMarkerBytes) == 0)
    length -= kMarkerBytes;
  return true;
}

// Orders UTF-8 texts as QString::compare orders their UTF-16 forms: ASCII
// here, the rest from the first non-ASCII difference on by Qt.
int CompareNames(const char* a, size_t la, const char* b, size_t lb, bool caseSensitive) {
  const size_t n = std::min(la, lb);
  for (size_t i = 0; i < n; ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[i]);
    if (ca == cb && ca < 0x80) continue;
    if ((ca | cb) & 0x80) {
      // Back to the start of the character (a shared non-ASCII one ends where
      // both texts agree).
      while (i > 0 && (static_cast<unsigned char>(a[i]) & 0xC0) == 0x80) --i;
      return QString::fromUtf8(a + i, static_cast<qsizetype>(la - i))
          .compare(QString::fromUtf8(b + i, static_cast<qsizetype>(lb - i)),
                   caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive);
    }
    if (!caseSensitive) {
      if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca + 32);
      if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb + 32);
    }
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return la < lb ? -1 : (la > lb ? 1 : 0);
}

}  // namespace

void C_KWVaultFile::MergeSort(uint32_t first, uint32_t last) {
  if (first >= last || last >= m_sortBuffer.size()) return;
  // Each line's name (field 1) is found once in the line's bytes, without
  // splitting the rest of it; the merge then moves only positions. Names point
  // into the listing's bytes read for the sort, or into `copies` for lines read
  // one by one and for names that had to be unescaped. A line of fewer than two
  // fields has no name: next to it the left record goes first, as the
  // listing's own order.
  const uint32_t n = last - first + 1;
  struct Name {
    uint64_t key;     // the first 8 bytes, letters folded when the case is ignored
    uint64_t at;      // offset into the sort data, or into copies when copied
    uint32_t length;
    bool named;
    bool copied;
    bool ascii;       // the key's bytes are all ASCII
  };
  const bool caseSensitive = m_caseMode == 1;
  const std::vector<char>* data = SortData();
  std::vector<Name> names(n);
  std::string copies;
  std::string spare;
  QByteArray read;
  for (uint32_t i = 0; i < n; ++i) {
    const Record& r = m_sortBuffer[first + i];
    const char* line = "";
    size_t size = 0;
    bool inData = false;
    if (data) {
      // As _Get reads it: up to the first zero; past the data it is empty.
      const size_t off = static_cast<size_t>(static_cast<uint32_t>(r.offset));
      if (r.offset >= 0 && r.length != 0 && off + r.length <= data->size()) {
        line = data->data() + off;
        size = strnlen(line, r.length);
        inData = true;
      }
    } else {
      read = _Get(r).toUtf8();
      line = read.constData();
      size = static_cast<size_t>(read.size());
    }
    Name& name = names[i];
    name = Name{};
    const char* text = nullptr;
    size_t length = 0;
    if (!NameField(line, size, spare, text, length)) continue;
    name.named = true;
    name.length = static_cast<uint32_t>(length);
    if (inData && text >= line && text < line + size) {
      name.at = static_cast<uint64_t>(text - data->data());
    } else {
      name.copied = true;
      name.at = copies.size();
      copies.append(text, length);
    }
    name.ascii = true;
    for (size_t k = 0; k < std::min<size_t>(length, 8); ++k) {
      unsigned char c = static_cast<unsigned char>(text[k]);
      if (c >= 0x80) {
        name.ascii = false;
        break;
      }
      if (!caseSensitive && c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
      name.key |= uint64_t(c) << (8 * (7 - k));
    }
  }
  auto bytesOf = [&](const Name& name) {
    return name.copied ? copies.data() + name.at : data->data() + name.at;
  };
  std::vector<uint32_t> order(n), scratch(n);
  for (uint32_t i = 0; i < n; ++i) order[i] = i;
  auto rightFirst = [&](uint32_t left, uint32_t right) {
    const Name& a = names[left];
    const Name& b = names[right];
    if (!a.named || !b.named) return false;
    // Differing all-ASCII prefixes decide alone: the padding of a short name
    // orders it before any longer one that agrees with it so far.
    if (a.ascii && b.ascii && a.key != b.key) return a.key > b.key;
    return CompareNames(bytesOf(a), a.length, bytesOf(b), b.length, caseSensitive) > 0;
  };
  // A top-down merge: stable, and safe with the nameless lines' rule, which
  // is no strict order.
  auto sortRange = [&](auto&& self, uint32_t lo, uint32_t hi) -> void {
    if (lo >= hi) return;
    const uint32_t mid = lo + (hi - lo) / 2;
    self(self, lo, mid);
    self(self, mid + 1, hi);
    uint32_t a = lo, b = mid + 1, k = lo;
    while (a <= mid && b <= hi) scratch[k++] = rightFirst(order[a], order[b]) ? order[b++] : order[a++];
    while (a <= mid) scratch[k++] = order[a++];
    while (b <= hi) scratch[k++] = order[b++];
    std::copy(scratch.begin() + lo, scratch.begin() + hi + 1, order.begin() + lo);
  };
  sortRange(sortRange, 0, n - 1);
  std::vector<Record> sorted(n);
  for (uint32_t i = 0; i < n; ++i) sorted[i] = m_sortBuffer[first + order[i]];
  std::copy(sorted.begin(), sorted.end(), m_sortBuffer.begin() + first);
}
