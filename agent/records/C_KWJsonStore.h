#pragma once
// A document read from UTF-8 text, held compactly: the children of each
// container side by side in one block of the store, made as values but with
// their texts still as bytes of the store; an object's members already in
// map order, their names shared by the objects named alike. C_KWJsonObject
// turns a block into values of their own (texts made) only when it is asked
// for, one level at a time.
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// One value as the reader holds it while its container is open.
struct C_KWJsonNode {
  enum Kind : uint8_t { Null, False, True, Int, Double, Ascii, Utf8, Utf16, Array, Object };
  Kind kind;
  // Texts: bytes (Ascii, Utf8) or code units (Utf16).
  uint32_t size;
  union {
    int64_t integer;
    double real;
    const char* utf8;
    const char16_t* utf16;
    // Containers: the block of their children.
    void* group;
  };
};
static_assert(sizeof(C_KWJsonNode) == 16, "a node is two words");

// The member names of objects that share them, sorted as an object's map
// sorts them, shared by reference between the store and the values made.
class C_KWJsonNames {
 public:
  explicit C_KWJsonNames(QStringList names) : m_names(std::move(names)) {}
  C_KWJsonNames(const C_KWJsonNames&) = delete;
  C_KWJsonNames& operator=(const C_KWJsonNames&) = delete;
  void Ref() { m_refs.fetch_add(1, std::memory_order_relaxed); }
  void Unref() {
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  const QStringList& Names() const { return m_names; }

 private:
  ~C_KWJsonNames() = default;
  std::atomic<int> m_refs{1};
  const QStringList m_names;
};

class C_KWJsonStore {
 public:
  // Reads the text when it is of the kind this reader is sure of: plain
  // JSON in ASCII outside its texts, valid UTF-8 inside them. Returns null for
  // anything else (every error, a comment, a "#", a letter, digit or space
  // beyond ASCII, text after the value that ends oddly); the general reader
  // then reads the text and decides. The bytes are not kept: the store holds
  // what it needs of them. The store comes with one reference.
  static C_KWJsonStore* Read(const char* bytes, int length, int* line);

  // The top-level container: its kind and its block.
  const C_KWJsonNode* Root() const { return &m_root; }
  void Ref(int count = 1) { m_refs.fetch_add(count, std::memory_order_relaxed); }
  void Unref() {
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  // Serialises the making of values from pending containers of this store.
  std::mutex& Lock() { return m_lock; }
  // The text of an Ascii, Utf8 or Utf16 node.
  static QString Text(const C_KWJsonNode& node);
  // The same, for a text of the store's made under Lock(): short texts that
  // repeat (flags, kinds, user names) share one string, as copies of a
  // QString do.
  QString SharedText(const C_KWJsonNode& node);

  // Room for count objects of T in the store's blocks, uninitialised, kept
  // until the store goes. While reading, or under Lock().
  template <typename T>
  T* Allocate(size_t count) {
    return static_cast<T*>(AllocateBytes(count * sizeof(T)));
  }

 private:
  C_KWJsonStore() = default;
  ~C_KWJsonStore();
  void* AllocateBytes(size_t bytes);
  // A copy of the bytes of a text in the store, short ones met before
  // shared. While reading.
  const char* Keep(const unsigned char* bytes, size_t size);

  // The names of an object, matched as the reader closes it: the members in
  // map order (the index of each one's name and value pair, a repeated name
  // keeping its first value) and their names in that order.
  struct Shape {
    std::vector<C_KWJsonNode> keys;  // the names as read, in text order
    std::vector<uint32_t> order;
    C_KWJsonNames* names;
  };
  // The shape of the object whose name and value pairs these are (count
  // pairs): one met lately, or a new one. While reading.
  const Shape* ShapeOf(const C_KWJsonNode* pairs, uint32_t count);
  QString Name(const C_KWJsonNode& node);

  std::atomic<int> m_refs{1};
  std::mutex m_lock;
  // Blocks of the shared size, from and back to the pool of kept blocks.
  std::vector<char*> m_blocks;
  std::vector<std::unique_ptr<char[]>> m_large;
  char* m_free = nullptr;
  size_t m_left = 0;
  C_KWJsonNode m_root{};
  struct KeptName {
    C_KWJsonNode node;
    QString text;
  };
  std::vector<KeptName> m_names;
  size_t m_nextName = 0;
  // Every shape made, for the document's life; the last few are searched.
  std::vector<std::unique_ptr<Shape>> m_shapes;
  std::vector<const Shape*> m_recent;
  size_t m_nextShape = 0;
  std::vector<QString> m_memberNames;
  // Short texts kept by Keep, by a hash of their bytes.
  struct KeptBytes {
    const char* bytes;
    uint32_t size;
  };
  // In the store's blocks, while reading.
  KeptBytes* m_keptBytes = nullptr;
  // Texts made of short kept bytes, by where the bytes are.
  struct MadeText {
    const void* bytes;
    QString text;
  };
  // In the store's blocks, made when first needed.
  MadeText* m_madeTexts = nullptr;

  friend class C_KWJsonUtf8Reader;
};
