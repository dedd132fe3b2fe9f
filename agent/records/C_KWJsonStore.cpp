#include "agent/records/C_KWJsonStore.h"

#include <QStringView>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numeric>

#include "agent/records/C_KWJsonReader.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Zero bytes after the copied text: the end reads as a NUL, and a scan may
// load 16 bytes from any position up to it.
constexpr size_t kPadding = 32;
// Names kept for sharing; past this, an object with ever new names (a table
// keyed by ids) has them made each time instead of searched for.
constexpr size_t kMaxNames = 64;
// Member orders kept, for objects that nest alike.
constexpr size_t kMaxShapes = 8;
// Blocks for runs and decoded texts; a larger run gets a block of its own.
constexpr size_t kBlockBytes = size_t{1} << 20;

enum : uint8_t { kSpace = 1, kLetter = 2, kDigit = 4 };

struct ByteClasses {
  uint8_t of[256] = {};
  constexpr ByteClasses() {
    for (int c = 9; c <= 13; ++c) of[c] = kSpace;
    of[static_cast<int>(' ')] = kSpace;
    for (int c = 'a'; c <= 'z'; ++c) of[c] = kLetter;
    for (int c = 'A'; c <= 'Z'; ++c) of[c] = kLetter;
    for (int c = '0'; c <= '9'; ++c) of[c] = kDigit;
  }
};
constexpr ByteClasses kClasses;

inline bool Is(unsigned char c, uint8_t classes) { return (kClasses.of[c] & classes) != 0; }

// The first byte from p that needs a look of its own inside a text: a quote,
// a backslash, a line feed, a NUL (perhaps the end) or a byte beyond ASCII.
inline const unsigned char* FindStop(const unsigned char* p) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lineFeed = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  for (;;) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, lineFeed), _mm_cmpeq_epi8(v, zero)));
    const int mask = _mm_movemask_epi8(_mm_or_si128(hit, v));
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#else
  for (;; ++p) {
    const unsigned char c = *p;
    if (c == '"' || c == '\\' || c == '\n' || c == 0 || c >= 0x80) return p;
  }
#endif
}

inline bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence at p (a byte beyond ASCII), 0 when
// it is not one: an overlong form, a surrogate, a code point past U+10FFFF or
// a missing continuation byte all read as replacement characters in the
// general reader's text, so they go to it.
inline int SequenceLength(const unsigned char* p) {
  const unsigned char c = p[0];
  if (c >= 0xC2 && c <= 0xDF) return Continuation(p[1]) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    return p[1] >= lo && p[1] <= hi && Continuation(p[2]) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    return p[1] >= lo && p[1] <= hi && Continuation(p[2]) && Continuation(p[3]) ? 4 : 0;
  }
  return 0;
}

// Appends the UTF-16 form of a well-formed sequence of n bytes.
inline void AppendDecoded(std::vector<char16_t>& out, const unsigned char* p, int n) {
  char32_t cp;
  if (n == 2) cp = (p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu);
  else if (n == 3) cp = (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
  else cp = (p[0] & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Two text nodes hold the same text the same way.
inline bool SameText(const C_KWJsonNode& a, const C_KWJsonNode& b) {
  if (a.kind != b.kind || a.size != b.size) return false;
  const size_t bytes = a.kind == C_KWJsonNode::Utf16 ? a.size * sizeof(char16_t) : a.size;
  return bytes == 0 || std::memcmp(a.utf8, b.utf8, bytes) == 0;
}

inline int HexValue(unsigned char h) {
  if (h >= '0' && h <= '9') return h - '0';
  if (h >= 'a' && h <= 'f') return h - 'a' + 10;
  if (h >= 'A' && h <= 'F') return h - 'A' + 10;
  return -1;
}

}  // namespace

class C_KWJsonUtf8Reader {
 public:
  C_KWJsonUtf8Reader(C_KWJsonStore& store, const unsigned char* text, size_t length)
      : m_store(store), m_p(text), m_end(text + length) {}

  bool ReadDocument();
  int Line() const { return m_line; }

 private:
  struct Frame {
    size_t base;  // where the container's nodes start on m_values
    bool object;
  };

  void SkipSpace() {
    while (Is(*m_p, kSpace)) {
      if (*m_p == '\n') ++m_line;
      ++m_p;
    }
  }
  bool ReadString(C_KWJsonNode& node);
  bool ReadEscaped(const unsigned char* start, C_KWJsonNode& node);
  bool ReadNumber(C_KWJsonNode& node);
  bool ReadWord(C_KWJsonNode& node);
  bool ReadScalar(C_KWJsonNode& node);
  void Close();
  bool TokenAfterValue();

  C_KWJsonStore& m_store;
  const unsigned char* m_p;
  const unsigned char* m_end;
  int m_line = 1;
  std::vector<C_KWJsonNode> m_values;
  std::vector<Frame> m_frames;
  std::vector<char16_t> m_units;
};

bool C_KWJsonUtf8Reader::ReadString(C_KWJsonNode& node) {
  const unsigned char* start = ++m_p;
  bool ascii = true;
  for (;;) {
    m_p = FindStop(m_p);
    const unsigned char c = *m_p;
    if (c == '"') {
      node.kind = ascii ? C_KWJsonNode::Ascii : C_KWJsonNode::Utf8;
      node.size = static_cast<uint32_t>(m_p - start);
      node.utf8 = reinterpret_cast<const char*>(start);
      ++m_p;
      return true;
    }
    if (c == '\n') {
      ++m_line;
      ++m_p;
    } else if (c == 0) {
      if (m_p >= m_end) return false;
      ++m_p;
    } else if (c >= 0x80) {
      const int n = SequenceLength(m_p);
      if (n == 0) return false;
      m_p += n;
      ascii = false;
    } else {
      return ReadEscaped(start, node);
    }
  }
}

// A text with an escape: decoded into UTF-16 from its start.
bool C_KWJsonUtf8Reader::ReadEscaped(const unsigned char* start, C_KWJsonNode& node) {
  m_units.clear();
  // The part before the escape was checked on the way.
  for (const unsigned char* q = start; q < m_p;) {
    if (*q < 0x80) {
      m_units.push_back(*q++);
    } else {
      const int n = SequenceLength(q);
      AppendDecoded(m_units, q, n);
      q += n;
    }
  }
  for (;;) {
    const unsigned char* run = m_p;
    m_p = FindStop(m_p);
    m_units.insert(m_units.end(), run, m_p);
    const unsigned char c = *m_p;
    if (c == '"') {
      ++m_p;
      break;
    }
    if (c == '\n') {
      ++m_line;
      m_units.push_back(c);
      ++m_p;
      continue;
    }
    if (c == 0) {
      if (m_p >= m_end) return false;
      m_units.push_back(0);
      ++m_p;
      continue;
    }
    if (c >= 0x80) {
      const int n = SequenceLength(m_p);
      if (n == 0) return false;
      AppendDecoded(m_units, m_p, n);
      m_p += n;
      continue;
    }
    // A backslash.
    const unsigned char e = *++m_p;
    if (m_p >= m_end || e >= 0x80) return false;
    switch (e) {
      case 'b': m_units.push_back(8); break;
      case 'f': m_units.push_back(12); break;
      case 'n': m_units.push_back(10); break;
      case 'r': m_units.push_back(13); break;
      case 't': m_units.push_back(9); break;
      case 'u': {
        // The padding after the text is no digit, so a short escape fails here.
        unsigned unit = 0;
        for (int i = 1; i <= 4; ++i) {
          const int v = HexValue(m_p[i]);
          if (v < 0) return false;
          unit = unit * 16 + static_cast<unsigned>(v);
        }
        m_units.push_back(static_cast<char16_t>(unit));
        m_p += 4;
        break;
      }
      default:
        if (e == '\n') ++m_line;
        m_units.push_back(e);
        break;
    }
    ++m_p;
  }
  char16_t* units = m_units.empty() ? nullptr : m_store.Allocate<char16_t>(m_units.size());
  if (units) std::memcpy(units, m_units.data(), m_units.size() * sizeof(char16_t));
  node.kind = C_KWJsonNode::Utf16;
  node.size = static_cast<uint32_t>(m_units.size());
  node.utf16 = units;
  return true;
}

// The token's extent as the general reader takes it; the common forms are
// converted here, the rest exactly as the general reader converts them.
bool C_KWJsonUtf8Reader::ReadNumber(C_KWJsonNode& node) {
  const unsigned char* start = m_p;
  const bool negative = *m_p == '-';
  if (negative) ++m_p;
  const unsigned char* digits = m_p;
  while (Is(*m_p, kDigit)) ++m_p;
  const size_t whole = static_cast<size_t>(m_p - digits);
  bool fraction = false, exponent = false;
  size_t fractionDigits = 0, exponentDigits = 0;
  if (*m_p == '.') {
    fraction = true;
    const unsigned char* from = ++m_p;
    while (Is(*m_p, kDigit)) ++m_p;
    fractionDigits = static_cast<size_t>(m_p - from);
  }
  if (*m_p == 'e' || *m_p == 'E') {
    exponent = true;
    ++m_p;
    if (*m_p == '+' || *m_p == '-') ++m_p;
    const unsigned char* from = m_p;
    while (Is(*m_p, kDigit)) ++m_p;
    exponentDigits = static_cast<size_t>(m_p - from);
  }
  // A digit beyond ASCII would belong to the token.
  if (*m_p >= 0x80) return false;
  const char* first = reinterpret_cast<const char*>(start);
  const char* last = reinterpret_cast<const char*>(m_p);
  if (!fraction && !exponent) {
    if (whole >= 1 && whole <= 18) {
      int64_t value = 0;
      for (const unsigned char* d = digits; d < m_p; ++d) value = value * 10 + (*d - '0');
      node.kind = C_KWJsonNode::Int;
      node.integer = negative ? -value : value;
      return true;
    }
  } else if (whole >= 1 && (!fraction || fractionDigits >= 1) && (!exponent || exponentDigits >= 1) &&
             last - first <= 64) {
    double value = 0;
    const auto res = std::from_chars(first, last, value);
    // Correctly rounded like the general conversion; results out of the
    // normal range are left to it, which judges them its own way.
    if (res.ec == std::errc() && res.ptr == last && std::fpclassify(value) == FP_NORMAL) {
      node.kind = C_KWJsonNode::Double;
      node.real = value;
      return true;
    }
  }
  const QString token = QString::fromLatin1(first, last - first);
  bool ok = false;
  const qlonglong n = QStringView(token).toLongLong(&ok, 10);
  if (ok) {
    node.kind = C_KWJsonNode::Int;
    node.integer = n;
    return true;
  }
  const double d = QStringView(token).toDouble(&ok);
  if (!ok) return false;
  node.kind = C_KWJsonNode::Double;
  node.real = d;
  return true;
}

bool C_KWJsonUtf8Reader::ReadWord(C_KWJsonNode& node) {
  const unsigned char* start = m_p;
  while (Is(*m_p, kLetter | kDigit)) ++m_p;
  if (*m_p >= 0x80) return false;
  const size_t length = static_cast<size_t>(m_p - start);
  if (length == 4 && std::memcmp(start, "true", 4) == 0) {
    node.kind = C_KWJsonNode::True;
  } else if (length == 5 && std::memcmp(start, "false", 5) == 0) {
    node.kind = C_KWJsonNode::False;
  } else if (length == 4 && std::memcmp(start, "null", 4) == 0) {
    node.kind = C_KWJsonNode::Null;
  } else {
    return false;
  }
  node.size = 0;
  node.integer = 0;
  return true;
}

bool C_KWJsonUtf8Reader::ReadScalar(C_KWJsonNode& node) {
  const unsigned char c = *m_p;
  if (c == '"') return ReadString(node);
  if (c == '-' || Is(c, kDigit)) return ReadNumber(node);
  if (Is(c, kLetter)) return ReadWord(node);
  return false;
}

// The innermost container is complete: its nodes move to a run of their own.
void C_KWJsonUtf8Reader::Close() {
  const Frame frame = m_frames.back();
  m_frames.pop_back();
  const size_t count = m_values.size() - frame.base;
  C_KWJsonNode* run = count ? m_store.Allocate<C_KWJsonNode>(count) : nullptr;
  if (count) std::memcpy(static_cast<void*>(run), m_values.data() + frame.base, count * sizeof(C_KWJsonNode));
  m_values.resize(frame.base);
  C_KWJsonNode node{};
  node.kind = frame.object ? C_KWJsonNode::Object : C_KWJsonNode::Array;
  node.size = static_cast<uint32_t>(count);
  node.children = run;
  m_values.push_back(node);
}

// The general reader reads one token after the top-level value, and fails
// when that token cannot be read.
bool C_KWJsonUtf8Reader::TokenAfterValue() {
  SkipSpace();
  if (m_p >= m_end) return true;
  const unsigned char c = *m_p;
  if (Is(c, kLetter | kDigit) || c == '-') return true;
  return std::strchr("{}[]:,#", c) != nullptr && c != 0;
}

bool C_KWJsonUtf8Reader::ReadDocument() {
  m_values.reserve(4096);
  SkipSpace();
  if (*m_p != '[' && *m_p != '{') return false;
  for (;;) {
    // A value is expected here.
    SkipSpace();
    const unsigned char c = *m_p;
    if (c == '[' || c == '{') {
      if (m_frames.size() >= static_cast<size_t>(C_KWJsonReader::kStackSlots)) return false;
      const bool object = c == '{';
      m_frames.push_back(Frame{m_values.size(), object});
      ++m_p;
      SkipSpace();
      if (*m_p == (object ? '}' : ']')) {
        ++m_p;
        Close();
      } else if (object) {
        goto member;
      } else {
        continue;
      }
    } else {
      C_KWJsonNode node{};
      if (!ReadScalar(node)) return false;
      m_values.push_back(node);
    }
    // After a value: a separator or the end of containers.
    for (;;) {
      if (m_frames.empty()) {
        m_store.m_root = m_values.back();
        return TokenAfterValue();
      }
      SkipSpace();
      const bool object = m_frames.back().object;
      if (*m_p == ',') {
        ++m_p;
        if (object) goto member;
        break;
      }
      if (*m_p != (object ? '}' : ']')) return false;
      ++m_p;
      Close();
    }
    continue;
  member:
    SkipSpace();
    if (*m_p != '"') return false;
    {
      C_KWJsonNode name{};
      if (!ReadString(name)) return false;
      m_values.push_back(name);
    }
    SkipSpace();
    if (*m_p != ':') return false;
    ++m_p;
  }
}

C_KWJsonStore* C_KWJsonStore::Read(const char* bytes, int length, int* line) {
  if (!bytes || length <= 0) return nullptr;
  struct Release {
    void operator()(C_KWJsonStore* store) const { store->Unref(); }
  };
  std::unique_ptr<C_KWJsonStore, Release> store(new C_KWJsonStore);
  const size_t size = static_cast<size_t>(length);
  store->m_text.reset(new char[size + kPadding]);
  std::memcpy(store->m_text.get(), bytes, size);
  std::memset(store->m_text.get() + size, 0, kPadding);
  C_KWJsonUtf8Reader reader(*store, reinterpret_cast<const unsigned char*>(store->m_text.get()), size);
  if (!reader.ReadDocument()) return nullptr;
  *line = reader.Line();
  return store.release();
}

void* C_KWJsonStore::AllocateBytes(size_t bytes) {
  bytes = (bytes + 7) & ~size_t{7};
  if (bytes > m_left) {
    if (bytes > kBlockBytes / 4) {
      // Kept apart so that the current block's room is not lost.
      m_blocks.emplace_back(new char[bytes]);
      return m_blocks.back().get();
    }
    m_blocks.emplace_back(new char[kBlockBytes]);
    m_free = m_blocks.back().get();
    m_left = kBlockBytes;
  }
  void* at = m_free;
  m_free += bytes;
  m_left -= bytes;
  return at;
}

QString C_KWJsonStore::Text(const C_KWJsonNode& node) {
  if (node.kind == C_KWJsonNode::Utf16) return QString(reinterpret_cast<const QChar*>(node.utf16), node.size);
  if (node.kind == C_KWJsonNode::Ascii) return QString::fromLatin1(node.utf8, node.size);
  // The UTF-8 decoder drops a byte order mark that starts its input; inside
  // the document it is a character like any other.
  const char* at = node.utf8;
  qsizetype left = node.size;
  qsizetype marks = 0;
  while (left >= 3 && std::memcmp(at, "\xEF\xBB\xBF", 3) == 0) {
    at += 3;
    left -= 3;
    ++marks;
  }
  QString text = QString::fromUtf8(at, left);
  if (marks) text.prepend(QString(marks, QChar(0xFEFF)));
  return text;
}

QString C_KWJsonStore::Name(const C_KWJsonNode& node) {
  auto same = [&node](const C_KWJsonNode& kept) { return SameText(kept, node); };
  const size_t count = m_names.size();
  // Searched from the one after the last found: members come in the same order.
  for (size_t k = 0; k < count; ++k) {
    size_t i = m_nextName + k;
    if (i >= count) i -= count;
    if (same(*m_names[i].node)) {
      m_nextName = i + 1 < count ? i + 1 : 0;
      return m_names[i].text;
    }
  }
  QString text = Text(node);
  if (count < kMaxNames) {
    m_names.push_back(KeptName{&node, text});
    m_nextName = 0;
  }
  return text;
}

C_KWJsonStore::~C_KWJsonStore() {
  for (Shape& shape : m_shapes) shape.names->Unref();
}

C_KWJsonStore::MemberOrder C_KWJsonStore::SortMembers(const C_KWJsonNode& object) {
  const uint32_t count = object.size / 2;
  const C_KWJsonNode* run = object.children;
  // Searched from the shape after the last found, as objects of a list nest
  // alike.
  const size_t shapes = m_shapes.size();
  for (size_t k = 0; k < shapes; ++k) {
    size_t i = m_nextShape + k;
    if (i >= shapes) i -= shapes;
    const Shape& shape = m_shapes[i];
    bool same = shape.size == object.size;
    for (uint32_t j = 0; same && j < count; ++j) same = SameText(shape.run[2 * j], run[2 * j]);
    if (same) {
      m_nextShape = i + 1 < shapes ? i + 1 : 0;
      return MemberOrder{&shape.order, shape.names};
    }
  }
  m_memberNames.clear();
  m_memberNames.reserve(count);
  for (uint32_t j = 0; j < count; ++j) m_memberNames.push_back(Name(run[2 * j]));
  std::vector<uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0u);
  const std::vector<QString>& text = m_memberNames;
  // Stable, so that of equal names the first in the text leads its run.
  std::stable_sort(order.begin(), order.end(), [&text](uint32_t a, uint32_t b) { return text[a] < text[b]; });
  order.erase(std::unique(order.begin(), order.end(), [&text](uint32_t a, uint32_t b) { return text[a] == text[b]; }),
              order.end());
  QStringList sorted;
  sorted.reserve(static_cast<qsizetype>(order.size()));
  for (uint32_t j : order) sorted.append(text[j]);
  auto* names = new C_KWJsonNames(std::move(sorted));
  // Past the limit, the shape after the last found makes room.
  size_t at = shapes;
  if (shapes < kMaxShapes) {
    m_shapes.push_back(Shape{run, object.size, {}, names});
  } else {
    at = m_nextShape;
    m_shapes[at].names->Unref();
    m_shapes[at].run = run;
    m_shapes[at].size = object.size;
    m_shapes[at].names = names;
  }
  m_shapes[at].order.swap(order);
  m_nextShape = at + 1 < m_shapes.size() ? at + 1 : 0;
  return MemberOrder{&m_shapes[at].order, names};
}
