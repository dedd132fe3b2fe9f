#include "agent/records/C_KWFLU.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWText.h"

namespace {

std::atomic<int> g_defaultVersion{0};
// Tells caches apart for the whole run, also one made where another was.
std::atomic<uint64_t> g_nextCacheSerial{1};

// The entry a key was last found at in blocks of one shape, for this thread:
// blocks of a reply share their shapes, and a reader asks each the same keys.
struct FoundKey {
  uint64_t cache = 0;
  int shape = -1;
  const QChar* key = nullptr;
  qsizetype size = 0;
  qsizetype entry = -1;
};
constexpr size_t kFoundKeys = 32;
thread_local FoundKey t_found[kFoundKeys];

// Number of bytes the text takes in UTF-8, without building the bytes. A lone
// surrogate is written as U+FFFD by the encoder, three bytes.
qsizetype Utf8Length(const QString& text) {
  qsizetype total = 0;
  const QChar* p = text.constData();
  const qsizetype n = text.size();
  qsizetype i = 0;
  // Four units at a time while they are ASCII, one byte each.
  for (; i + 4 <= n; i += 4) {
    uint64_t units;
    std::memcpy(&units, p + i, sizeof units);
    if (units & 0xFF80FF80FF80FF80ULL) break;
    total += 4;
  }
  for (; i < n; ++i) {
    const char16_t c = p[i].unicode();
    if (c < 0x80) {
      total += 1;
    } else if (c < 0x800) {
      total += 2;
    } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(p[i + 1].unicode())) {
      total += 4;
      ++i;
    } else {
      total += 3;
    }
  }
  return total;
}

// The decimal digits of n >= 0, written at the end of buf; returns where they start.
char* Digits(qsizetype n, char* end) {
  char* at = end;
  do {
    *--at = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n);
  return at;
}

// Bytes decoded as UTF-8 up to the first zero byte, as the C-string readers did.
QString DecodeUpToZero(const char* data, qsizetype size) {
  const void* zero = std::memchr(data, 0, static_cast<size_t>(size));
  if (zero) size = static_cast<const char*>(zero) - data;
  return QString::fromUtf8(data, size);
}

// Bytes that hold neither a zero nor one above 0x7F, looked at a word at a time.
bool PlainAscii(const char* data, qsizetype size) {
  constexpr uint64_t kLow = 0x7F7F7F7F7F7F7F7FULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  // A byte's top bit after adding 0x7F to its low seven tells that they are not
  // all zero; the byte's own top bit must be clear.
  auto plain = [](uint64_t w) { return ((((w & kLow) + kLow) & ~w) & kHigh) == kHigh; };
  if (size < 8) {
    for (qsizetype i = 0; i < size; ++i)
      if (static_cast<unsigned char>(data[i]) - 1u >= 0x7Fu) return false;
    return true;
  }
  uint64_t w;
  qsizetype i = 0;
  for (; i + 8 <= size; i += 8) {
    std::memcpy(&w, data + i, 8);
    if (!plain(w)) return false;
  }
  // The last word again, over bytes partly looked at already.
  std::memcpy(&w, data + size - 8, 8);
  return plain(w);
}

// UTF-16 text against bytes of the same length, each byte a unit.
bool SameAscii(const QChar* text, const char* bytes, qsizetype size) {
#if defined(__SSE2__)
  if (size >= 8) {
    // Eight bytes widened to eight units at a time; the last eight again,
    // over units partly compared already.
    auto same8 = [&](qsizetype i) {
      const __m128i units = _mm_unpacklo_epi8(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + i)), _mm_setzero_si128());
      const __m128i theirs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
      return _mm_movemask_epi8(_mm_cmpeq_epi16(units, theirs)) == 0xFFFF;
    };
    for (qsizetype i = 0; i + 8 <= size; i += 8)
      if (!same8(i)) return false;
    return same8(size - 8);
  }
#endif
  for (qsizetype i = 0; i < size; ++i)
    if (text[i].unicode() != static_cast<unsigned char>(bytes[i])) return false;
  return true;
}

// Names are short: compared in words rather than through a call.
inline bool SameBytes(const char* a, const char* b, qsizetype n) {
  if (n >= 8) {
    uint64_t x, y;
    for (; n > 8; a += 8, b += 8, n -= 8) {
      std::memcpy(&x, a, 8);
      std::memcpy(&y, b, 8);
      if (x != y) return false;
    }
    // The last eight bytes, over some compared already.
    std::memcpy(&x, a + n - 8, 8);
    std::memcpy(&y, b + n - 8, 8);
    return x == y;
  }
  if (n >= 4) {
    uint32_t x, y, u, v;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    std::memcpy(&u, a + n - 4, 4);
    std::memcpy(&v, b + n - 4, 4);
    return x == y && u == v;
  }
  for (; n > 0; --n)
    if (*a++ != *b++) return false;
  return true;
}

// A length written as plain decimal digits, as every writer does, read without
// the general number reader; -1 for any other form (sign, spaces, too long),
// which goes to that reader.
qlonglong PlainLength(const char* data, qsizetype size) {
  if (size <= 0 || size > 18) return -1;
  qlonglong n = 0;
  for (qsizetype i = 0; i < size; ++i) {
    const unsigned d = static_cast<unsigned char>(data[i]) - unsigned{'0'};
    if (d > 9) return -1;
    n = n * 10 + d;
  }
  return n;
}

QLatin1String HeadMarker(bool command) { return command ? QLatin1String("command=") : QLatin1String("type="); }

// The command or type a block head names: what follows the marker, else the whole head.
QString NameInHead(const char* data, qsizetype size, bool command) {
  const QString head = DecodeUpToZero(data, size);
  const QLatin1String marker = HeadMarker(command);
  const qsizetype at = head.indexOf(marker);
  return at >= 0 ? head.mid(at + marker.size()) : head;
}

// Names a reply keeps shared; past this, a reply that keeps inventing new ones
// has them decoded each time instead of searched for.
constexpr qsizetype kMaxNames = 64;
// A lazily read block whose head is not read yet.
constexpr int kNoHead = INT_MIN;

// Shapes of recent blocks a new block's keys are compared with.
constexpr qsizetype kRecentShapes = 4;

}  // namespace

C_KWFLU::BlockKind C_KWFLU::KindOf(const QString& type) {
  if (type == QLatin1String("META")) return BlockKind::Meta;
  if (type == QLatin1String("READ")) return BlockKind::Read;
  if (type == QLatin1String("ERROR")) return BlockKind::Error;
  return BlockKind::Other;
}

C_KWFLU::NameCache::NameCache() : m_serial(g_nextCacheSerial.fetch_add(1, std::memory_order_relaxed)) {}
C_KWFLU::NameCache::~NameCache() = default;

int C_KWFLU::NameCache::Id(const char* data, qsizetype size, bool head) {
  const qsizetype count = m_entries.size();
  // Blocks name their keys in the same order, so the search starts after the last find.
  for (qsizetype k = 0; k < count; ++k) {
    qsizetype i = m_next + k;
    if (i >= count) i -= count;
    const Entry& e = m_entries[i];
    if (e.head == head && e.bytes.size() == size && SameBytes(e.bytes.constData(), data, size)) {
      m_next = i + 1 < count ? i + 1 : 0;
      return static_cast<int>(i);
    }
  }
  // Only block heads go through a cache, so a head's marker is "type=".
  QString text = head ? NameInHead(data, size, false) : DecodeUpToZero(data, size);
  if (count >= kMaxNames) {
    m_spilled.append(std::move(text));
    return -static_cast<int>(m_spilled.size());
  }
  const BlockKind kind = head ? KindOf(text) : BlockKind::Other;
  m_entries.append(Entry{head, QByteArray(data, size), std::move(text), kind});
  m_next = 0;
  return static_cast<int>(count);
}

int C_KWFLU::NameCache::TakeShape() {
  // Replies alternate few shapes: the last ones are looked at, newest first.
  const qsizetype shapes = static_cast<qsizetype>(m_shapes.size());
  for (qsizetype i = shapes - 1; i >= 0 && i >= shapes - kRecentShapes; --i) {
    const Shape& s = m_shapes[static_cast<size_t>(i)];
    if (s.keys.size() != m_keys.size() || s.ends.size() != m_ends.size()) continue;
    size_t k = 0;
    while (k < m_keys.size() && s.keys[k] == m_keys[k] && s.ends[k] == m_ends[k]) ++k;
    if (k == m_keys.size()) return static_cast<int>(i);
  }
  Shape shape{m_keys, m_ends, {}};
  if (std::all_of(m_keys.begin(), m_keys.end(), [](int id) { return id >= 0; })) {
    shape.keyBytes.reserve(m_keys.size());
    for (int id : m_keys) shape.keyBytes.push_back(m_entries[id].bytes);
  }
  m_shapes.push_back(std::move(shape));
  return static_cast<int>(shapes);
}

C_KWFLU::C_KWFLU() = default;

C_KWFLU::C_KWFLU(const C_KWFLU& other) : m_version(other.m_version) {
  if (other.m_owned) m_owned = std::make_unique<Owned>(*other.m_owned);
  if (other.IsLazy()) {
    m_names = other.m_names;
    m_firstSpan = other.m_firstSpan;
    m_shape = other.m_shape;
    m_head = other.m_head;
    Materialise();
  }
}

C_KWFLU& C_KWFLU::operator=(const C_KWFLU& other) {
  if (this != &other) {
    C_KWFLU copy(other);
    m_version = copy.m_version;
    m_owned = std::move(copy.m_owned);
    m_names = nullptr;
    m_shape = -1;
  }
  return *this;
}

C_KWFLU::~C_KWFLU() = default;

C_KWFLU::Owned& C_KWFLU::Own() {
  Materialise();
  if (!m_owned) m_owned = std::make_unique<Owned>();
  return *m_owned;
}

void C_KWFLU::Materialise() {
  if (!IsLazy()) return;
  const NameCache& names = *m_names;
  if (!m_owned) m_owned = std::make_unique<Owned>();
  Owned& o = *m_owned;
  o.command = names.Text(m_head);
  if (m_shape >= 0) {
    const NameCache::Shape& shape = names.m_shapes[static_cast<size_t>(m_shape)];
    const qsizetype count = static_cast<qsizetype>(shape.keys.size());
    const qsizetype values = count > 0 ? shape.ends.back() : 0;
    o.keys.reserve(o.keys.size() + count);
    o.ends.reserve(o.ends.size() + count);
    o.values.reserve(o.values.size() + values);
    const qsizetype base = o.values.size();
    for (qsizetype i = 0; i < count; ++i) {
      o.keys.append(names.Text(shape.keys[static_cast<size_t>(i)]));
      o.ends.append(base + shape.ends[static_cast<size_t>(i)]);
    }
    for (qsizetype v = 0; v < values; ++v) o.values.append(LazyValue(v));
  }
  m_names = nullptr;
  m_shape = -1;
}

void C_KWFLU::Clear() {
  m_version = 0;
  m_names = nullptr;
  m_shape = -1;
  if (m_owned) {
    m_owned->stored.clear();
    m_owned->command.clear();
    m_owned->keys.clear();
    m_owned->values.clear();
    m_owned->ends.clear();
  }
}

void C_KWFLU::SetCommand(const QString& command) { Own().command = command; }

QString C_KWFLU::GetCommand() const {
  if (IsLazy()) return m_names->Text(m_head);
  return m_owned ? m_owned->command : QString();
}

C_KWFLU::BlockKind C_KWFLU::Kind() const {
  if (IsLazy()) return m_head >= 0 ? m_names->m_entries[m_head].kind : KindOf(m_names->Text(m_head));
  return m_owned ? KindOf(m_owned->command) : BlockKind::Other;
}

void C_KWFLU::SetVersion(int version) { m_version = version; }

void C_KWFLU::AddValue(const QString& key, const QString& value) {
  Owned& o = Own();
  o.keys.append(key);
  o.values.append(value);
  o.ends.append(o.values.size());
}

void C_KWFLU::AddValues(const QString& key, const QStringList& values) {
  Owned& o = Own();
  o.keys.append(key);
  o.values.append(values);
  o.ends.append(o.values.size());
}

int C_KWFLU::GetCount() const {
  if (IsLazy()) return m_shape < 0 ? 0 : static_cast<int>(m_names->m_shapes[static_cast<size_t>(m_shape)].keys.size());
  return m_owned ? static_cast<int>(m_owned->keys.size()) : 0;
}

QString C_KWFLU::LazyValue(qsizetype value) const {
  const NameCache::Span& span = m_names->m_spans[static_cast<size_t>(m_firstSpan + value)];
  return DecodeUpToZero(m_names->m_bytes.constData() + span.at, span.size);
}

qsizetype C_KWFLU::IndexOf(const QString& key) const {
  if (!IsLazy()) return m_owned ? m_owned->keys.indexOf(key) : -1;
  if (m_shape < 0) return -1;
  const std::vector<int>& keys = m_names->m_shapes[static_cast<size_t>(m_shape)].keys;
  const qsizetype size = key.size();
  const char* data = reinterpret_cast<const char*>(key.constData());
  auto same = [&](size_t i) {
    const QString& name = m_names->Text(keys[i]);
    return name.size() == size && SameBytes(reinterpret_cast<const char*>(name.constData()), data, 2 * size);
  };
  // A key found before is checked where it was found: the entry holds the same
  // text, so it is also the first of that text (the shape has not changed).
  FoundKey& found =
      t_found[(reinterpret_cast<uintptr_t>(key.constData()) / sizeof(QChar) + static_cast<uintptr_t>(m_shape)) %
              kFoundKeys];
  if (found.cache == m_names->m_serial && found.shape == m_shape && found.key == key.constData() &&
      found.size == size && same(static_cast<size_t>(found.entry)))
    return found.entry;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (same(i)) {
      found = FoundKey{m_names->m_serial, m_shape, key.constData(), size, static_cast<qsizetype>(i)};
      return static_cast<qsizetype>(i);
    }
  }
  return -1;
}

void C_KWFLU::ValueRange(qsizetype entry, qsizetype& first, qsizetype& end) const {
  if (IsLazy()) {
    const std::vector<qsizetype>& ends = m_names->m_shapes[static_cast<size_t>(m_shape)].ends;
    first = entry > 0 ? ends[static_cast<size_t>(entry - 1)] : 0;
    end = ends[static_cast<size_t>(entry)];
  } else {
    first = entry > 0 ? m_owned->ends[entry - 1] : 0;
    end = m_owned->ends[entry];
  }
}

void C_KWFLU::GetEntry(int index, QString& key, QStringList& values) const {
  values.clear();
  if (index < 0 || index >= GetCount()) return;
  qsizetype first = 0, end = 0;
  ValueRange(index, first, end);
  if (IsLazy()) {
    key = m_names->Text(m_names->m_shapes[static_cast<size_t>(m_shape)].keys[static_cast<size_t>(index)]);
    values.reserve(end - first);
    for (qsizetype v = first; v < end; ++v) values.append(LazyValue(v));
    return;
  }
  key = m_owned->keys[index];
  values = m_owned->values.mid(first, end - first);
}

void C_KWFLU::GetValues(const QString& key, QStringList& values) const {
  values.clear();
  const qsizetype i = IndexOf(key);
  if (i < 0) return;
  qsizetype first = 0, end = 0;
  ValueRange(i, first, end);
  if (IsLazy()) {
    values.reserve(end - first);
    for (qsizetype v = first; v < end; ++v) values.append(LazyValue(v));
    return;
  }
  values = m_owned->values.mid(first, end - first);
}

QString C_KWFLU::GetValue(const QString& key) const {
  const qsizetype i = IndexOf(key);
  if (i < 0) return QString();
  qsizetype first = 0, end = 0;
  ValueRange(i, first, end);
  if (first >= end) return QString();
  return IsLazy() ? LazyValue(first) : m_owned->values[first];
}

QString C_KWFLU::GetValue(const QString& key, const QString& like) const {
  if (!IsLazy()) return GetValue(key);
  return GetValueAt(FirstValue(IndexOf(key)), like);
}

qsizetype C_KWFLU::FirstValue(qsizetype entry) const {
  if (entry < 0) return -1;
  qsizetype first = 0, end = 0;
  ValueRange(entry, first, end);
  return first < end ? first : -1;
}

QString C_KWFLU::GetValueAt(qsizetype place, const QString& like) const {
  if (place < 0) return QString();
  if (!IsLazy()) return m_owned->values[place];
  const NameCache::Span& span = m_names->m_spans[static_cast<size_t>(m_firstSpan + place)];
  const char* data = m_names->m_bytes.constData() + span.at;
  qsizetype size = span.size;
  // ASCII bytes without a zero are their own text, one unit each, as UTF-8
  // reads them.
  if (size > 0 && PlainAscii(data, size)) {
    if (like.size() == size && SameAscii(like.constData(), data, size)) return like;
    return QString::fromLatin1(data, size);
  }
  const void* zero = std::memchr(data, 0, static_cast<size_t>(size));
  if (zero) size = static_cast<const char*>(zero) - data;
  return QString::fromUtf8(data, size);
}

int64_t C_KWFLU::GetNumber(const QString& key) const {
  if (IsLazy()) return GetNumberAt(FirstValue(IndexOf(key)));
  return StringToInt64(GetValue(key));
}

int64_t C_KWFLU::GetNumberAt(qsizetype place) const {
  if (!IsLazy()) return StringToInt64(GetValueAt(place, QString()));
  if (place < 0) return 0;
  const NameCache::Span& span = m_names->m_spans[static_cast<size_t>(m_firstSpan + place)];
  const char* data = m_names->m_bytes.constData() + span.at;
  // Plain digits are the same text in both forms: StringToInt64 reads them so.
  // They hold no zero byte, where the text would end.
  qlonglong plain = PlainLength(data, span.size);
  if (plain >= 0) return plain;
  const void* zero = std::memchr(data, 0, static_cast<size_t>(span.size));
  const qsizetype size = zero ? static_cast<const char*>(zero) - data : span.size;
  plain = PlainLength(data, size);
  if (plain >= 0) return plain;
  if (size == 0) return 0;
  return StringToInt64(QString::fromUtf8(data, size));
}

C_KWFLU::KeyPlaces::KeyPlaces(const QString* keys, int count)
    : m_keys(keys), m_count(count), m_places(static_cast<size_t>(count) * kSlots, -1) {}

void C_KWFLU::KeyPlaces::Find(const C_KWFLU& block, qsizetype* places) {
  if (!block.IsLazy() || block.m_shape < 0) {
    for (int i = 0; i < m_count; ++i) places[i] = block.FirstValue(block.IndexOf(m_keys[i]));
    return;
  }
  // A shape of one cache names the same keys with as many values for the
  // cache's whole life, and no two caches share a serial.
  const int at = block.m_shape % kSlots;
  Slot& slot = m_slots[at];
  qsizetype* kept = m_places.data() + static_cast<size_t>(at) * static_cast<size_t>(m_count);
  if (slot.cache != block.m_names->m_serial || slot.shape != block.m_shape) {
    for (int i = 0; i < m_count; ++i) kept[i] = block.FirstValue(block.IndexOf(m_keys[i]));
    slot = Slot{block.m_names->m_serial, block.m_shape};
  }
  std::copy(kept, kept + m_count, places);
}

void C_KWFLU::SetDefaultVersion(int version) { g_defaultVersion.store(version); }
int C_KWFLU::GetDefaultVersion() { return g_defaultVersion.load(); }

QString C_KWFLU::GetFLUString() const {
  if (IsLazy()) return C_KWFLU(*this).GetFLUString();
  static const Owned kEmpty;
  const Owned& o = m_owned ? *m_owned : kEmpty;
  if (!o.stored.isEmpty()) return o.stored;
  // Two passes: the first measures, so that the text is allocated once at its
  // final size instead of growing (and being copied) as it is written.
  std::vector<qsizetype> lengths(static_cast<size_t>(o.values.size()), -1);
  qsizetype total = 2;  // "#;"
  if (!o.command.isEmpty()) total += 4 + 8 + o.command.size();
  char digits[24];
  for (qsizetype i = 0; i < o.keys.size(); ++i) {
    if (o.keys[i].isEmpty()) continue;
    bool any = false;
    for (qsizetype j = i > 0 ? o.ends[i - 1] : 0; j < o.ends[i]; ++j) {
      const QString& v = o.values[j];
      if (v.isEmpty()) continue;
      if (!any) total += o.keys[i].size() + 2;
      any = true;
      const qsizetype bytes = Utf8Length(v);
      lengths[static_cast<size_t>(j)] = bytes;
      total += (digits + sizeof digits - Digits(bytes, digits + sizeof digits)) + v.size() + 2;
    }
  }
  QString text;
  text.reserve(total);
  if (!o.command.isEmpty()) {
    int version = m_version != 0 ? m_version : GetDefaultVersion();
    if (version < 4) version = 4;
    // The version tag of a FLU text: the toolkit's two letters, kind 5, the version.
    text.append(QLatin1Char('K'));
    text.append(QLatin1Char('W'));
    text.append(QChar(5));
    text.append(QChar(static_cast<char16_t>(version & 0xFF)));
    text.append(QLatin1String("command="));
    text.append(o.command);
  }
  for (qsizetype i = 0; i < o.keys.size(); ++i) {
    if (o.keys[i].isEmpty()) {
      KWLogError(QStringLiteral("C_KWFLU::GetFLUString() > invalid key "));
      continue;
    }
    bool any = false;
    for (qsizetype j = i > 0 ? o.ends[i - 1] : 0; j < o.ends[i]; ++j) {
      const QString& v = o.values[j];
      if (v.isEmpty()) continue;
      if (!any) {
        text.append(QLatin1Char('#'));
        text.append(o.keys[i]);
        text.append(QLatin1Char('='));
        any = true;
      }
      const char* first = Digits(lengths[static_cast<size_t>(j)], digits + sizeof digits);
      text.append(QLatin1String(first, digits + sizeof digits - first));
      text.append(QLatin1Char('|'));
      text.append(v);
      text.append(QLatin1Char('|'));
    }
  }
  text.append(QLatin1String("#;"));
  return text;
}

namespace {

// The length written before a value's "|": plain digits directly, any other
// form through the general number reader, which gives 0 for what is no number.
qlonglong ReadLength(const char* data, qsizetype size) {
  qlonglong n = PlainLength(data, size);
  if (n < 0) {
    bool ok = false;
    n = QByteArray::fromRawData(data, size).toLongLong(&ok);
    if (!ok) n = 0;
  }
  return n;
}

const char* FindByte(const char* from, const char* end, char c) {
  return static_cast<const char*>(std::memchr(from, c, static_cast<size_t>(end - from)));
}

// The first "|" from pos and the length written before it. Plain digits, as
// every writer writes them, are read on the way to it; any other form goes to
// ReadLength. nullptr when no "|" follows.
inline const char* LengthAt(const char* from, const char* end, qlonglong& n) {
  const char* p = from;
  const char* digits = end - p > 18 ? p + 18 : end;
  n = 0;
  for (; p < digits && static_cast<unsigned>(*p - '0') <= 9; ++p) n = n * 10 + (*p - '0');
  if (p < end && *p == '|') return p;
  const char* bar = FindByte(p, end, '|');
  if (bar) n = ReadLength(from, bar - from);
  return bar;
}

// The name expected at p, followed by its delimiter `stop`: the same name a
// search for the delimiter would find, since a name never holds its delimiter.
inline bool NameAt(const char* p, const char* end, const QByteArray* name, char stop) {
  if (!name) return false;
  const qsizetype size = name->size();
  return end - p > size && p[size] == stop && SameBytes(p, name->constData(), size);
}

// Walks one block or document from pos: the head, then each entry's key and
// values, as `sink` takes them. 0 at the ";", else 14; *logLine tells whether
// the failure is of the kind the text reader logs. A length that runs past the
// end, or a negative one, can only come from a cut or forged text: the entry
// is dropped rather than read outside its value. A sink that expects a head
// or key (the one of the block before) has it checked in place first. With
// `partial`, more bytes may follow: a value list that ends for want of a
// further "|" may not end there, so the block is not read (14) until they come.
// With `empty`, a ";" right after the head ends a document without entries, as
// the writer writes one; a reply's blocks always hold an entry.
template <typename Sink>
int ScanBlock(const QByteArray& bytes, qsizetype& pos, bool* logLine, Sink& sink, bool partial = false,
              bool empty = false) {
  *logLine = false;
  const qsizetype size = bytes.size();
  const char* data = bytes.constData();
  const char* end = data + size;
  if (pos >= size) return 14;

  if (const QByteArray* head = sink.ExpectedHead(); NameAt(data + pos, end, head, '#')) {
    sink.HeadAsExpected();
    pos += head->size() + 1;
  } else {
    const char* hash = FindByte(data + pos, end, '#');
    if (!hash) {
      *logLine = true;
      return 14;
    }
    sink.Head(data + pos, hash - (data + pos));
    pos = hash - data + 1;
  }
  if (empty && pos < size && data[pos] == ';') {
    ++pos;
    return 0;
  }

  while (pos < size) {
    if (const QByteArray* key = sink.ExpectedKey(); NameAt(data + pos, end, key, '=')) {
      sink.KeyAsExpected();
      pos += key->size() + 1;
    } else {
      const char* eq = FindByte(data + pos, end, '=');
      if (!eq) {
        *logLine = true;
        return 14;
      }
      sink.Key(data + pos, eq - (data + pos));
      pos = eq - data + 1;
    }

    while (pos < size) {
      qlonglong n = 0;
      const char* bar = LengthAt(data + pos, end, n);
      if (!bar && partial) {
        sink.DropEntry();
        return 14;
      }
      // No "|", or none before it: the value list ends.
      if (!bar || bar == data + pos) break;
      pos = bar - data + 1;
      if (n < 0 || n > size - pos) {
        sink.DropEntry();
        return 14;
      }
      sink.Value(pos, static_cast<qsizetype>(n));
      // The value and the one byte after it, whatever it is.
      pos = std::min(pos + static_cast<qsizetype>(n) + 1, size);
      if (pos < size && data[pos] == '#') {
        ++pos;
        break;
      }
    }
    sink.EndEntry();

    if (pos < size && data[pos] == ';') {
      ++pos;
      return 0;
    }
  }
  return 14;
}

}  // namespace

int C_KWFLU::Parse(const QByteArray& bytes, qsizetype& pos, HeadKind kind, bool* logLine) {
  Owned& o = Own();
  struct Sink {
    Owned& o;
    const QByteArray& bytes;
    bool command;
    QString key;
    qsizetype firstValue = 0;
    const QByteArray* ExpectedHead() const { return nullptr; }
    const QByteArray* ExpectedKey() const { return nullptr; }
    void HeadAsExpected() {}
    void KeyAsExpected() {}
    void Head(const char* data, qsizetype size) { o.command = NameInHead(data, size, command); }
    void Key(const char* data, qsizetype size) {
      key = DecodeUpToZero(data, size);
      firstValue = o.values.size();
    }
    void Value(qsizetype at, qsizetype size) { o.values.append(DecodeUpToZero(bytes.constData() + at, size)); }
    void DropEntry() { o.values.resize(firstValue); }
    void EndEntry() {
      o.keys.append(key);
      o.ends.append(o.values.size());
    }
  } sink{o, bytes, kind == HeadKind::Command, QString()};
  return ScanBlock(bytes, pos, logLine, sink, false, kind == HeadKind::Command);
}

bool C_KWFLU::NameCache::ReadAsBefore(const char* data, qsizetype size, qsizetype& pos) {
  if (m_lastHead < 0 || m_lastShape < 0) return false;
  const Shape& shape = m_shapes[static_cast<size_t>(m_lastShape)];
  const size_t count = shape.keys.size();
  if (shape.keyBytes.size() != count) return false;
  const char* const end = data + size;
  const QByteArray& head = std::as_const(m_entries)[m_lastHead].bytes;
  if (!NameAt(data + pos, end, &head, '#')) return false;
  qsizetype at = pos + head.size() + 1;
  const size_t first = m_spans.size();
  qsizetype values = 0;
  for (size_t k = 0; k < count; ++k) {
    const QByteArray& key = shape.keyBytes[k];
    if (!NameAt(data + at, end, &key, '=')) break;
    at += key.size() + 1;
    // The entry's values, each of plain digits, "|", and as many bytes, up to
    // the "#" after one; anything else is left to ScanBlock.
    bool ended = false;
    while (at < size && values <= shape.ends[k]) {
      const char* from = data + at;
      const char* digits = end - from > 18 ? from + 18 : end;
      const char* p = from;
      qsizetype n = 0;
      for (; p < digits && static_cast<unsigned>(*p - '0') <= 9; ++p) n = n * 10 + (*p - '0');
      if (p == from || p == end || *p != '|') break;
      at = p - data + 1;
      if (n > size - at) break;
      m_spans.push_back(Span{static_cast<uint32_t>(at), static_cast<uint32_t>(n)});
      ++values;
      at = std::min(at + n + 1, size);
      if (at < size && data[at] == '#') {
        ++at;
        ended = true;
        break;
      }
    }
    if (!ended || values != shape.ends[k] || at >= size) break;
    // ScanBlock ends the block at a ";" after any entry.
    if (data[at] == ';') {
      if (k + 1 != count) break;
      pos = at + 1;
      return true;
    }
  }
  m_spans.Shrink(first);
  return false;
}

bool C_KWFLU::ParseLazy(const QByteArray& bytes, qsizetype& pos, NameCache* names) {
  m_names = names;
  m_firstSpan = static_cast<uint32_t>(names->m_spans.size());
  m_shape = -1;
  m_head = kNoHead;
  // The usual block: the head and shape of the one before, read in one pass.
  if (names->ReadAsBefore(bytes.constData(), bytes.size(), pos)) {
    m_head = names->m_lastHead;
    m_shape = names->m_lastShape;
    return true;
  }
  names->m_keys.clear();
  names->m_ends.clear();
  // A block is read as one of the shape of the block before for as long as
  // it names the same keys with as many values; only a block that differs has
  // its keys and ends gathered and its shape looked for.
  const NameCache::Shape* before =
      names->m_lastShape >= 0 ? &names->m_shapes[static_cast<size_t>(names->m_lastShape)] : nullptr;
  struct Sink {
    NameCache& names;
    int& head;
    const NameCache::Shape* like;
    qsizetype firstSpan;
    // Keys taken; while `like` is set, they and the ends of the entries ended
    // are the first of like's, and not gathered.
    size_t entries = 0;
    qsizetype entrySpan = 0;
    // Gathers what like held so far: `ended` of the entries taken have ended.
    void Differ(size_t ended) {
      names.m_keys.assign(like->keys.begin(), like->keys.begin() + static_cast<std::ptrdiff_t>(entries));
      names.m_ends.assign(like->ends.begin(), like->ends.begin() + static_cast<std::ptrdiff_t>(ended));
      like = nullptr;
    }
    const QByteArray* ExpectedHead() const {
      return names.m_lastHead >= 0 ? &names.m_entries[names.m_lastHead].bytes : nullptr;
    }
    // The key the block before named at this entry.
    const QByteArray* ExpectedKey() const {
      const NameCache::Shape* shape = like ? like : names.LastShape();
      if (!shape || entries >= shape->keys.size() || shape->keys[entries] < 0) return nullptr;
      return &names.m_entries[shape->keys[entries]].bytes;
    }
    void HeadAsExpected() { head = names.m_lastHead; }
    void KeyAsExpected() {
      if (like) {
        ++entries;
        entrySpan = static_cast<qsizetype>(names.m_spans.size());
        return;
      }
      TakeKey(names.LastShape()->keys[entries]);
    }
    void Head(const char* data, qsizetype size) { head = names.Id(data, size, true); }
    void Key(const char* data, qsizetype size) {
      if (like) Differ(entries);
      TakeKey(names.Id(data, size, false));
    }
    void TakeKey(int id) {
      names.m_keys.push_back(id);
      ++entries;
      entrySpan = static_cast<qsizetype>(names.m_spans.size());
    }
    void Value(qsizetype at, qsizetype size) {
      names.m_spans.push_back(NameCache::Span{static_cast<uint32_t>(at), static_cast<uint32_t>(size)});
    }
    void DropEntry() {
      --entries;
      if (!like) names.m_keys.pop_back();
      names.m_spans.Shrink(static_cast<size_t>(entrySpan));
    }
    void EndEntry() {
      const qsizetype end = static_cast<qsizetype>(names.m_spans.size()) - firstSpan;
      if (like) {
        if (like->ends[entries - 1] == end) return;
        Differ(entries - 1);
      }
      names.m_ends.push_back(end);
    }
  } sink{*names, m_head, before, static_cast<qsizetype>(m_firstSpan)};
  bool logLine = false;
  const int rc = ScanBlock(bytes, pos, &logLine, sink, names->m_partial);
  if (m_head == kNoHead) {
    // Nothing read: the document stays as it was.
    m_names = nullptr;
    return false;
  }
  // Entries read before a failure stay, as in every reader.
  if (sink.like && sink.entries == sink.like->keys.size()) {
    m_shape = names->m_lastShape;
  } else {
    if (sink.like) sink.Differ(sink.entries);
    if (!names->m_keys.empty()) m_shape = names->TakeShape();
  }
  names->m_lastHead = m_head;
  names->m_lastShape = m_shape;
  return rc == 0;
}

int C_KWFLU::SetFLUString(const QString& text) {
  Own().stored = text;
  const QByteArray bytes = text.toUtf8();
  if (bytes.isEmpty()) return 14;
  qsizetype pos = 0;
  bool logLine = false;
  const int rc = Parse(bytes, pos, HeadKind::Command, &logLine);
  if (rc != 0 && logLine) {
    // The text may be a login request: its size says enough, its content stays out of the log.
    KWLogError(QStringLiteral("C_KWFLU::SetFLUString() [%1 bytes] bad FLU").arg(bytes.size()));
  }
  return rc;
}

bool C_KWFLU::ParseBlock(const QByteArray& bytes, qsizetype& pos, NameCache* names) {
  if (names && !names->m_bound) {
    // The cache keeps a share of the bytes: its blocks read their values there.
    names->m_bytes = bytes;
    names->m_bound = true;
  }
  // Only an empty document reads through the cache, only the bytes it holds,
  // and only as far as its places reach; anything else is appended as texts.
  const bool empty = !IsLazy() && (!m_owned || (m_owned->keys.isEmpty() && m_owned->stored.isEmpty()));
  if (names && empty && names->m_bytes.constData() == bytes.constData() && names->m_bytes.size() == bytes.size() &&
      bytes.size() <= qsizetype{UINT32_MAX})
    return ParseLazy(bytes, pos, names);
  bool logLine = false;
  return Parse(bytes, pos, HeadKind::BlockType, &logLine) == 0;
}
