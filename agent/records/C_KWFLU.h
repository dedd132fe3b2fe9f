#pragma once
// One FLU document: an optional command, then keys in the order added, each with
// its own list of text values. Values are delimited by their UTF-8 byte length,
// never escaped, so any text travels unchanged. The same format is the body of
// service requests and replies and the metadata of several records.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

class FluReply;

class C_KWFLU {
 public:
  C_KWFLU();
  // A copy holds its own texts, also when the original refers to a reply's bytes.
  C_KWFLU(const C_KWFLU& other);
  C_KWFLU& operator=(const C_KWFLU& other);
  ~C_KWFLU();

  // Back to an empty document that keeps its room: one object can read block
  // after block of a reply without allocating its lists again.
  void Clear();

  void SetCommand(const QString& command);
  QString GetCommand() const;
  // Version written in the header; 0 means the process-wide default.
  void SetVersion(int version);

  void AddValue(const QString& key, const QString& value);
  void AddValues(const QString& key, const QStringList& values);

  int GetCount() const;
  void GetEntry(int index, QString& key, QStringList& values) const;
  void GetValues(const QString& key, QStringList& values) const;
  QString GetValue(const QString& key) const;
  // GetValue(key), given as `like` itself when that is the same text: texts
  // that repeat from block to block are then held once.
  QString GetValue(const QString& key, const QString& like) const;
  // StringToInt64 of GetValue(key); a value of plain digits in a reply's bytes
  // is read there without being made a text first.
  int64_t GetNumber(const QString& key) const;
  class KeyPlaces;
  // GetValue(key, like) and GetNumber(key) of the value at `place` among the
  // document's values, as KeyPlaces finds a key's first value (-1: none).
  QString GetValueAt(qsizetype place, const QString& like) const;
  int64_t GetNumberAt(qsizetype place) const;

  // The text last given to SetFLUString when there is one, else the encoding.
  QString GetFLUString() const;
  // 0, or 14 for a malformed text; entries read before a failure stay.
  int SetFLUString(const QString& text);
  class NameCache;
  // Reads one reply block starting at pos and moves pos past it. The buffer is
  // never shortened, so a reply of many blocks parses in one pass. With names
  // (see NameCache), an empty document keeps its values as places in the
  // cache's share of bytes and decodes them when they are read: it must then
  // not outlive the cache, and bytes must stay the buffer the cache was first
  // given.
  bool ParseBlock(const QByteArray& bytes, qsizetype& pos, NameCache* names = nullptr);

  // The process-wide default version of documents whose own version is 0.
  static void SetDefaultVersion(int version);
  static int GetDefaultVersion();

 private:
  friend class FluReply;
  enum class HeadKind { Command, BlockType };
  // The texts of a document that owns them.
  struct Owned {
    QString stored;
    QString command;
    QStringList keys;
    // The values of all entries back to back, entry i's ending at ends[i]: a
    // key with one value then costs no list of its own.
    QStringList values;
    QList<qsizetype> ends;
  };
  // Reader of SetFLUString and of ParseBlock without a cache: 0 done, 14
  // malformed; *logLine tells whether the failure is of the kind the text
  // reader logs.
  int Parse(const QByteArray& bytes, qsizetype& pos, HeadKind kind, bool* logLine);
  // ParseBlock into an empty document through a cache.
  bool ParseLazy(const QByteArray& bytes, qsizetype& pos, NameCache* names);
  Owned& Own();
  // A document reading a reply's bytes takes its texts as its own.
  void Materialise();
  bool IsLazy() const { return m_names != nullptr; }
  // Entry of the first key named `key`, or -1; [first, end) its values.
  qsizetype IndexOf(const QString& key) const;
  void ValueRange(qsizetype entry, qsizetype& first, qsizetype& end) const;
  // The place of the first value of that entry, -1 for none.
  qsizetype FirstValue(qsizetype entry) const;
  QString LazyValue(qsizetype value) const;
  // The list of a reply a block is filed in, by its type.
  enum class BlockKind { Other, Meta, Read, Error };
  BlockKind Kind() const;
  static BlockKind KindOf(const QString& type);

  // Small, as a reply holds one per block.
  int m_version = 0;
  int m_shape = -1;
  std::unique_ptr<Owned> m_owned;
  // Set while the document reads its values from a cache's bytes.
  const NameCache* m_names = nullptr;
  uint32_t m_firstSpan = 0;
  int m_head = 0;
};

// The entries of a set of keys, for a reader that asks block after block of a
// reply for the same keys: found once for each shape of block (blocks of one
// shape name the same keys in the same order, see NameCache) and then only
// read by place. The keys are the reader's and must outlive it.
class C_KWFLU::KeyPlaces {
 public:
  KeyPlaces(const QString* keys, int count);
  // The place of each key's first value in `block` into places[0, count): -1
  // for a key the block does not hold or holds without a value.
  void Find(const C_KWFLU& block, qsizetype* places);

 private:
  // Shapes remembered; a reply alternates few.
  static constexpr int kSlots = 4;
  struct Slot {
    uint64_t cache = 0;
    int shape = -1;
  };
  const QString* m_keys;
  int m_count;
  Slot m_slots[kSlots];
  std::vector<qsizetype> m_places;
};

// What the blocks of one reply read through it share: the reply's bytes, the
// keys and types they name (decoded once: they repeat from block to block), the
// key lists of the blocks (blocks with the same keys and value counts share
// one) and the places of the blocks' values in the bytes.
class C_KWFLU::NameCache {
 public:
  NameCache();
  ~NameCache();
  NameCache(const NameCache&) = delete;
  NameCache& operator=(const NameCache&) = delete;

 private:
  friend class C_KWFLU;
  friend class C_KWFLU::KeyPlaces;
  friend class FluReply;
  struct Entry {
    bool head;
    QByteArray bytes;
    QString text;
    BlockKind kind;
  };
  // Bytes read through a cache are at most 4 GiB (see ParseBlock).
  struct Span {
    uint32_t at;
    uint32_t size;
  };
  // The places of a reply's values, held in pieces of one size: a long reply adds
  // pieces rather than moving its places into ever larger blocks, so that its
  // memory is taken, touched and given back alike at every size of reply.
  class Spans {
   public:
    size_t size() const { return m_size; }
    const Span& operator[](size_t i) const { return m_pieces[i >> kShift][i & kMask]; }
    void push_back(const Span& span) {
      if (m_at == m_end) NextPiece();
      *m_at++ = span;
      ++m_size;
    }
    // Forgets the places from n on; the pieces stay for the next ones.
    void Shrink(size_t n) {
      if (n >= m_size) return;
      m_size = n;
      Span* piece = m_pieces[n >> kShift].get();
      m_at = piece + (n & kMask);
      m_end = piece + kPiece;
    }

   private:
    // 32 KiB a piece: small enough to come from the heap's reused memory.
    static constexpr size_t kShift = 12;
    static constexpr size_t kPiece = size_t{1} << kShift;
    static constexpr size_t kMask = kPiece - 1;
    void NextPiece() {
      const size_t piece = m_size >> kShift;
      if (piece == m_pieces.size()) m_pieces.push_back(std::make_unique_for_overwrite<Span[]>(kPiece));
      m_at = m_pieces[piece].get();
      m_end = m_at + kPiece;
    }
    std::vector<std::unique_ptr<Span[]>> m_pieces;
    size_t m_size = 0;
    // Where the next place goes, and the end of its piece.
    Span* m_at = nullptr;
    Span* m_end = nullptr;
  };
  struct Shape {
    std::vector<int> keys;
    // Value count up to and including entry i.
    std::vector<qsizetype> ends;
    // The keys' bytes, when every key is a cached name (see ReadAsBefore).
    std::vector<QByteArray> keyBytes;
  };
  // The name written as the bytes [data, data + size): a key, or a block head
  // and the type read from it. >= 0: an entry; < 0: a name past the cached ones.
  int Id(const char* data, qsizetype size, bool head);
  const QString& Text(int id) const { return id >= 0 ? m_entries[id].text : m_spilled[-id - 1]; }
  // The shape of the keys and ends just read, shared with a recent one when equal.
  int TakeShape();
  // Reads the block at pos when it has the head and shape of the block before,
  // as ScanBlock reads it, its values' places added; else adds nothing, leaves
  // pos and gives false. Lengths must be plain digits.
  bool ReadAsBefore(const char* data, qsizetype size, qsizetype& pos);

  const uint64_t m_serial;
  QByteArray m_bytes;
  bool m_bound = false;
  // More of the bytes may still come (see ScanBlock).
  bool m_partial = false;
  QList<Entry> m_entries;
  QStringList m_spilled;
  qsizetype m_next = 0;  // where the name after the last one found is likely to be
  Spans m_spans;
  std::vector<Shape> m_shapes;
  // The keys and ends of the block being read; the head and shape of the one before.
  std::vector<int> m_keys;
  std::vector<qsizetype> m_ends;
  int m_lastHead = -1;
  int m_lastShape = -1;
  const Shape* LastShape() const {
    return m_lastShape >= 0 ? &m_shapes[static_cast<size_t>(m_lastShape)] : nullptr;
  }
};
