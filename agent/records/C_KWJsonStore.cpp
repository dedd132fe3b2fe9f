#include "agent/records/C_KWJsonStore.h"

#include <QStringView>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numeric>

#include "agent/records/C_KWJsonObject.h"
#include "agent/records/C_KWJsonReader.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Texts up to this many bytes are looked for among those met before: short
// texts repeat (flags, kinds, user names), and are then kept and made once.
constexpr size_t kShortText = 16;
// Room for that many short texts each way (a power of two).
constexpr size_t kSharedTexts = 1024;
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
// a backslash, a line feed, a NUL or a byte beyond ASCII; end when there is
// none before it. Nothing at or past end is read.
inline const unsigned char* FindStop(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lineFeed = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, lineFeed), _mm_cmpeq_epi8(v, zero)));
    const int mask = _mm_movemask_epi8(_mm_or_si128(hit, v));
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    const unsigned char c = *p;
    if (c == '"' || c == '\\' || c == '\n' || c == 0 || c >= 0x80) return p;
  }
  return end;
}

inline bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence at p (a byte beyond ASCII), 0 when
// it is not one: an overlong form, a surrogate, a code point past U+10FFFF or
// a missing continuation byte all read as replacement characters in the
// general reader's text, so they go to it. Nothing at or past end is read.
inline int SequenceLength(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  const ptrdiff_t left = end - p;
  if (left < 4) {
    // Read as if NULs followed the text: no continuation byte.
    unsigned char q[4] = {c, 0, 0, 0};
    for (ptrdiff_t i = 1; i < left; ++i) q[i] = p[i];
    return left == 0 ? 0 : SequenceLength(q, q + 4);
  }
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

inline uint64_t Load64(const void* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Names and the texts looked for are short: compared here rather than by a
// call.
inline bool SameBytes(const char* a, const char* b, size_t bytes) {
  if (bytes >= 8 && bytes <= 16) return Load64(a) == Load64(b) && Load64(a + bytes - 8) == Load64(b + bytes - 8);
  if (bytes < 8) {
    for (size_t i = 0; i < bytes; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  return std::memcmp(a, b, bytes) == 0;
}

// Two text nodes hold the same text the same way.
inline bool SameText(const C_KWJsonNode& a, const C_KWJsonNode& b) {
  if (a.kind != b.kind || a.size != b.size) return false;
  return SameBytes(a.utf8, b.utf8, a.kind == C_KWJsonNode::Utf16 ? a.size * sizeof(char16_t) : a.size);
}

// Of a short text (at most 16 bytes).
inline size_t HashBytes(const unsigned char* p, size_t n) {
  uint64_t h = n;
  if (n >= 8) {
    h ^= Load64(p) * 0x9E3779B97F4A7C15u;
    h ^= Load64(p + n - 8) * 0xC2B2AE3D27D4EB4Fu;
  } else {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
    h ^= v * 0x9E3779B97F4A7C15u;
  }
  return static_cast<size_t>(h ^ (h >> 32));
}

inline int HexValue(unsigned char h) {
  if (h >= '0' && h <= '9') return h - '0';
  if (h >= 'a' && h <= 'f') return h - 'a' + 10;
  if (h >= 'A' && h <= 'F') return h - 'A' + 10;
  return -1;
}

// Blocks of stores gone, kept for the next document: fresh memory costs a
// page fault for every page first written, which for a large document costs
// more than reading it. What is kept follows what documents lately needed:
// at most the blocks of the largest of the last kRecentStores stores gone,
// and never more than kKeptBlocks (128 MiB). A process that read one large
// document keeps its blocks until it has read as many smaller ones.
constexpr size_t kKeptBlocks = 128;
constexpr size_t kRecentStores = 4;
// The reader's stack is kept up to 4 MiB.
constexpr size_t kKeptStackNodes = (size_t{4} << 20) / sizeof(C_KWJsonNode);

class BlockPool {
 public:
  char* Take() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (!m_free.empty()) {
        char* block = m_free.back();
        m_free.pop_back();
        return block;
      }
    }
    return new char[kBlockBytes];
  }
  void Give(std::vector<char*>& blocks) {
    std::vector<char*> surplus;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_recent[m_nextRecent] = blocks.size();
      m_nextRecent = (m_nextRecent + 1) % kRecentStores;
      const size_t keep = std::min(kKeptBlocks, *std::max_element(std::begin(m_recent), std::end(m_recent)));
      m_free.insert(m_free.end(), blocks.begin(), blocks.end());
      if (m_free.size() > keep) {
        surplus.assign(m_free.begin() + static_cast<ptrdiff_t>(keep), m_free.end());
        m_free.resize(keep);
      }
    }
    for (char* block : surplus) delete[] block;
    blocks.clear();
  }
  // The reader's stack of values, kept as the blocks are: it grows to the
  // width of the widest container read.
  std::vector<C_KWJsonNode> TakeStack() {
    std::lock_guard<std::mutex> lock(m_lock);
    return std::move(m_stack);
  }
  void GiveStack(std::vector<C_KWJsonNode>& stack) {
    if (stack.capacity() > kKeptStackNodes) return;
    stack.clear();
    std::lock_guard<std::mutex> lock(m_lock);
    if (stack.capacity() > m_stack.capacity()) m_stack.swap(stack);
  }

 private:
  std::mutex m_lock;
  std::vector<char*> m_free;
  // The blocks each of the last stores gone had.
  size_t m_recent[kRecentStores] = {};
  size_t m_nextRecent = 0;
  std::vector<C_KWJsonNode> m_stack;
};

BlockPool& Pool() {
  // Never destroyed: stores may go after static destructors have run.
  static BlockPool* pool = new BlockPool;
  return *pool;
}

}  // namespace

class C_KWJsonUtf8Reader {
 public:
  C_KWJsonUtf8Reader(C_KWJsonStore& store, const unsigned char* text, size_t length)
      : m_store(store), m_p(text), m_end(text + length), m_values(Pool().TakeStack()) {}
  ~C_KWJsonUtf8Reader() { Pool().GiveStack(m_values); }
  C_KWJsonUtf8Reader(const C_KWJsonUtf8Reader&) = delete;
  C_KWJsonUtf8Reader& operator=(const C_KWJsonUtf8Reader&) = delete;

  bool ReadDocument();
  int Line() const { return m_line; }

 private:
  struct Frame {
    size_t base;  // where the container's nodes start on m_values
    bool object;
  };

  // The byte at the position; the end reads as a NUL.
  unsigned char Peek() const { return m_p < m_end ? *m_p : 0; }
  void SkipSpace() {
    while (m_p < m_end && Is(*m_p, kSpace)) {
      if (*m_p == '\n') ++m_line;
      ++m_p;
    }
  }
  void Skip(uint8_t classes) {
    while (m_p < m_end && Is(*m_p, classes)) ++m_p;
  }
  // A member name stays a span of the text, which lives until the object is
  // closed; a value's text is kept in the store.
  bool ReadString(C_KWJsonNode& node, bool keep);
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

bool C_KWJsonUtf8Reader::ReadString(C_KWJsonNode& node, bool keep) {
  const unsigned char* start = ++m_p;
  bool ascii = true;
  for (;;) {
    m_p = FindStop(m_p, m_end);
    if (m_p >= m_end) return false;
    const unsigned char c = *m_p;
    if (c == '"') {
      const size_t size = static_cast<size_t>(m_p - start);
      node.kind = ascii ? C_KWJsonNode::Ascii : C_KWJsonNode::Utf8;
      node.size = static_cast<uint32_t>(size);
      node.utf8 = keep ? m_store.Keep(start, size) : reinterpret_cast<const char*>(start);
      ++m_p;
      return true;
    }
    if (c == '\n') {
      ++m_line;
      ++m_p;
    } else if (c == 0) {
      ++m_p;
    } else if (c >= 0x80) {
      const int n = SequenceLength(m_p, m_end);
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
      const int n = SequenceLength(q, m_end);
      AppendDecoded(m_units, q, n);
      q += n;
    }
  }
  for (;;) {
    const unsigned char* run = m_p;
    m_p = FindStop(m_p, m_end);
    m_units.insert(m_units.end(), run, m_p);
    if (m_p >= m_end) return false;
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
      m_units.push_back(0);
      ++m_p;
      continue;
    }
    if (c >= 0x80) {
      const int n = SequenceLength(m_p, m_end);
      if (n == 0) return false;
      AppendDecoded(m_units, m_p, n);
      m_p += n;
      continue;
    }
    // A backslash.
    if (++m_p >= m_end) return false;
    const unsigned char e = *m_p;
    if (e >= 0x80) return false;
    switch (e) {
      case 'b': m_units.push_back(8); break;
      case 'f': m_units.push_back(12); break;
      case 'n': m_units.push_back(10); break;
      case 'r': m_units.push_back(13); break;
      case 't': m_units.push_back(9); break;
      case 'u': {
        if (m_end - m_p <= 4) return false;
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
  // The whole part, converted on the way: it fits while it has at most 18
  // digits.
  uint64_t wholeValue = 0;
  {
    const unsigned char* p = m_p;
    while (p < m_end && Is(*p, kDigit)) wholeValue = wholeValue * 10 + (*p++ - '0');
    m_p = p;
  }
  const size_t whole = static_cast<size_t>(m_p - digits);
  bool fraction = false, exponent = false;
  size_t fractionDigits = 0, exponentDigits = 0;
  if (Peek() == '.') {
    fraction = true;
    const unsigned char* from = ++m_p;
    Skip(kDigit);
    fractionDigits = static_cast<size_t>(m_p - from);
  }
  if (Peek() == 'e' || Peek() == 'E') {
    exponent = true;
    ++m_p;
    if (Peek() == '+' || Peek() == '-') ++m_p;
    const unsigned char* from = m_p;
    Skip(kDigit);
    exponentDigits = static_cast<size_t>(m_p - from);
  }
  // A digit beyond ASCII would belong to the token.
  if (Peek() >= 0x80) return false;
  const char* first = reinterpret_cast<const char*>(start);
  const char* last = reinterpret_cast<const char*>(m_p);
  if (!fraction && !exponent) {
    if (whole >= 1 && whole <= 18) {
      const auto value = static_cast<int64_t>(wholeValue);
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
  Skip(kLetter | kDigit);
  if (Peek() >= 0x80) return false;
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
  const unsigned char c = Peek();
  if (c == '"') return ReadString(node, true);
  if (c == '-' || Is(c, kDigit)) return ReadNumber(node);
  if (Is(c, kLetter)) return ReadWord(node);
  return false;
}

// The innermost container is complete: its values become a block of their
// own, an object's in map order.
void C_KWJsonUtf8Reader::Close() {
  const Frame frame = m_frames.back();
  m_frames.pop_back();
  const size_t count = m_values.size() - frame.base;
  const C_KWJsonNode* nodes = m_values.data() + frame.base;
  C_KWJsonNode::Kind kind;
  uint32_t size;
  void* group;
  if (frame.object) {
    kind = C_KWJsonNode::Object;
    const C_KWJsonStore::Shape* shape = m_store.ShapeOf(nodes, static_cast<uint32_t>(count / 2));
    size = static_cast<uint32_t>(shape->order.size());
    group = C_KWJsonObject::MakeGroup(&m_store, nodes + 1, size, shape->order.data(), shape->names);
  } else {
    kind = C_KWJsonNode::Array;
    size = static_cast<uint32_t>(count);
    group = C_KWJsonObject::MakeGroup(&m_store, nodes, size, nullptr, nullptr);
  }
  // Written in place, field by field, as the values are (see ReadDocument).
  m_values.resize(frame.base + 1);
  C_KWJsonNode& node = m_values.back();
  node.kind = kind;
  node.size = size;
  node.group = group;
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
  if (m_values.capacity() < 4096) m_values.reserve(4096);
  SkipSpace();
  if (Peek() != '[' && Peek() != '{') return false;
  for (;;) {
    // A value is expected here.
    SkipSpace();
    const unsigned char c = Peek();
    if (c == '[' || c == '{') {
      if (m_frames.size() >= static_cast<size_t>(C_KWJsonReader::kStackSlots)) return false;
      const bool object = c == '{';
      m_frames.push_back(Frame{m_values.size(), object});
      ++m_p;
      SkipSpace();
      if (Peek() == (object ? '}' : ']')) {
        ++m_p;
        Close();
      } else if (object) {
        goto member;
      } else {
        continue;
      }
    } else {
      // Read into its place: a node written field by field and then copied
      // whole would wait on the stores of its fields.
      if (!ReadScalar(m_values.emplace_back())) return false;
    }
    // After a value: a separator or the end of containers.
    for (;;) {
      if (m_frames.empty()) {
        m_store.m_root = m_values.back();
        return TokenAfterValue();
      }
      SkipSpace();
      const bool object = m_frames.back().object;
      const unsigned char next = Peek();
      if (next == ',') {
        ++m_p;
        if (object) goto member;
        break;
      }
      if (next != (object ? '}' : ']')) return false;
      ++m_p;
      Close();
    }
    continue;
  member:
    SkipSpace();
    if (Peek() != '"') return false;
    if (!ReadString(m_values.emplace_back(), false)) return false;
    SkipSpace();
    if (Peek() != ':') return false;
    ++m_p;
  }
}

C_KWJsonStore* C_KWJsonStore::Read(const char* bytes, int length, int* line) {
  if (!bytes || length <= 0) return nullptr;
  struct Release {
    void operator()(C_KWJsonStore* store) const { store->Unref(); }
  };
  std::unique_ptr<C_KWJsonStore, Release> store(new C_KWJsonStore);
  C_KWJsonUtf8Reader reader(*store, reinterpret_cast<const unsigned char*>(bytes), static_cast<size_t>(length));
  if (!reader.ReadDocument()) return nullptr;
  *line = reader.Line();
  // What only reading needed.
  store->m_keptBytes = nullptr;
  return store.release();
}

void* C_KWJsonStore::AllocateBytes(size_t bytes) {
  bytes = (bytes + 7) & ~size_t{7};
  // Texts kept leave the room unaligned.
  const size_t skip = (8 - (reinterpret_cast<uintptr_t>(m_free) & 7)) & 7;
  if (skip <= m_left) {
    m_free += skip;
    m_left -= skip;
  } else {
    m_left = 0;
  }
  if (bytes > m_left) {
    if (bytes > kBlockBytes / 4) {
      // Kept apart so that the current block's room is not lost.
      m_large.emplace_back(new char[bytes]);
      return m_large.back().get();
    }
    m_blocks.push_back(Pool().Take());
    m_free = m_blocks.back();
    m_left = kBlockBytes;
  }
  void* at = m_free;
  m_free += bytes;
  m_left -= bytes;
  return at;
}

const char* C_KWJsonStore::Keep(const unsigned char* bytes, size_t size) {
  static const char kEmpty[1] = {0};
  if (size == 0) return kEmpty;
  KeptBytes* slot = nullptr;
  if (size <= kShortText) {
    if (!m_keptBytes) {
      m_keptBytes = Allocate<KeptBytes>(kSharedTexts);
      std::memset(static_cast<void*>(m_keptBytes), 0, kSharedTexts * sizeof(KeptBytes));
    }
    slot = &m_keptBytes[HashBytes(bytes, size) & (kSharedTexts - 1)];
    if (slot->size == size && SameBytes(slot->bytes, reinterpret_cast<const char*>(bytes), size)) return slot->bytes;
  }
  // Not aligned: texts are read byte by byte.
  if (size > m_left && size <= kBlockBytes / 4) {
    m_blocks.push_back(Pool().Take());
    m_free = m_blocks.back();
    m_left = kBlockBytes;
  }
  char* copy;
  if (size <= m_left) {
    copy = m_free;
    m_free += size;
    m_left -= size;
  } else {
    copy = static_cast<char*>(AllocateBytes(size));
  }
  std::memcpy(copy, bytes, size);
  if (slot) *slot = KeptBytes{copy, static_cast<uint32_t>(size)};
  return copy;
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

QString C_KWJsonStore::SharedText(const C_KWJsonNode& node) {
  // Short byte texts were kept once each (as far as the table held them),
  // so the same bytes are the same text.
  if (node.kind == C_KWJsonNode::Utf16 || node.size == 0 || node.size > kShortText) return Text(node);
  if (!m_madeTexts) {
    m_madeTexts = Allocate<MadeText>(kSharedTexts);
    for (size_t i = 0; i < kSharedTexts; ++i) ::new (&m_madeTexts[i]) MadeText{};
  }
  const uintptr_t at = reinterpret_cast<uintptr_t>(node.utf8);
  MadeText& slot = m_madeTexts[(at ^ (at >> 10)) & (kSharedTexts - 1)];
  if (slot.bytes != node.utf8) {
    slot.bytes = node.utf8;
    slot.text = Text(node);
  }
  return slot.text;
}

QString C_KWJsonStore::Name(const C_KWJsonNode& node) {
  auto same = [&node](const KeptName& kept) { return SameText(kept.node, node); };
  const size_t count = m_names.size();
  // Searched from the one after the last found: members come in the same order.
  for (size_t k = 0; k < count; ++k) {
    size_t i = m_nextName + k;
    if (i >= count) i -= count;
    if (same(m_names[i])) {
      m_nextName = i + 1 < count ? i + 1 : 0;
      return m_names[i].text;
    }
  }
  QString text = Text(node);
  if (count < kMaxNames) {
    C_KWJsonNode kept = node;
    if (kept.kind != C_KWJsonNode::Utf16)
      kept.utf8 = Keep(reinterpret_cast<const unsigned char*>(node.utf8), node.size);
    m_names.push_back(KeptName{kept, text});
    m_nextName = 0;
  }
  return text;
}

C_KWJsonStore::~C_KWJsonStore() {
  if (m_madeTexts)
    for (size_t i = 0; i < kSharedTexts; ++i) m_madeTexts[i].~MadeText();
  for (const auto& shape : m_shapes) shape->names->Unref();
  Pool().Give(m_blocks);
}

const C_KWJsonStore::Shape* C_KWJsonStore::ShapeOf(const C_KWJsonNode* pairs, uint32_t count) {
  // Searched from the shape after the last found, as objects of a list nest
  // alike.
  const size_t shapes = m_recent.size();
  for (size_t k = 0; k < shapes; ++k) {
    size_t i = m_nextShape + k;
    if (i >= shapes) i -= shapes;
    const Shape& shape = *m_recent[i];
    bool same = shape.keys.size() == count;
    for (uint32_t j = 0; same && j < count; ++j) same = SameText(shape.keys[j], pairs[2 * j]);
    if (same) {
      m_nextShape = i + 1 < shapes ? i + 1 : 0;
      return &shape;
    }
  }
  auto shape = std::make_unique<Shape>();
  shape->keys.reserve(count);
  m_memberNames.clear();
  m_memberNames.reserve(count);
  for (uint32_t j = 0; j < count; ++j) {
    C_KWJsonNode key = pairs[2 * j];
    // The text read lives only while its object is open.
    if (key.kind != C_KWJsonNode::Utf16) key.utf8 = Keep(reinterpret_cast<const unsigned char*>(key.utf8), key.size);
    shape->keys.push_back(key);
    m_memberNames.push_back(Name(pairs[2 * j]));
  }
  std::vector<uint32_t>& order = shape->order;
  order.resize(count);
  std::iota(order.begin(), order.end(), 0u);
  const std::vector<QString>& text = m_memberNames;
  // Stable, so that of equal names the first in the text leads its run.
  std::stable_sort(order.begin(), order.end(), [&text](uint32_t a, uint32_t b) { return text[a] < text[b]; });
  order.erase(std::unique(order.begin(), order.end(), [&text](uint32_t a, uint32_t b) { return text[a] == text[b]; }),
              order.end());
  QStringList sorted;
  sorted.reserve(static_cast<qsizetype>(order.size()));
  for (uint32_t j : order) sorted.append(text[j]);
  shape->names = new C_KWJsonNames(std::move(sorted));
  const Shape* made = shape.get();
  m_shapes.push_back(std::move(shape));
  // Past the limit, the shape after the last found makes room among those
  // searched.
  size_t at = shapes;
  if (shapes < kMaxShapes) {
    m_recent.push_back(made);
  } else {
    at = m_nextShape;
    m_recent[at] = made;
  }
  m_nextShape = at + 1 < m_recent.size() ? at + 1 : 0;
  return made;
}
