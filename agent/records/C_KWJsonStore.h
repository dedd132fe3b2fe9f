#pragma once
// A document read from UTF-8 text, held compactly: one node of 16 bytes a
// value, the children of a container in one contiguous run, texts as spans
// of the document's own copy of the bytes. C_KWJsonObject makes values of its
// nodes only when they are asked for, one level at a time.
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct C_KWJsonNode {
  enum Kind : uint8_t { Null, False, True, Int, Double, Ascii, Utf8, Utf16, Array, Object };
  Kind kind;
  // Texts: bytes (Ascii, Utf8) or code units (Utf16). Containers: nodes in the run;
  // an object's run holds each member's name, then its value, in text order.
  uint32_t size;
  union {
    int64_t integer;
    double real;
    const char* utf8;
    const char16_t* utf16;
    const C_KWJsonNode* children;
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
  // then reads the text and decides. The store comes with one reference.
  static C_KWJsonStore* Read(const char* bytes, int length, int* line);

  const C_KWJsonNode* Root() const { return &m_root; }
  void Ref() { m_refs.fetch_add(1, std::memory_order_relaxed); }
  void Unref() {
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  // Serialises the making of values from pending containers of this store.
  std::mutex& Lock() { return m_lock; }
  // The text of an Ascii, Utf8 or Utf16 node.
  static QString Text(const C_KWJsonNode& node);
  // The same for a member name: objects of a list name their members alike,
  // so names met lately are kept and shared. Only under Lock().
  QString Name(const C_KWJsonNode& node);
  // The members of an object node in map order: the index of each one's
  // name and value pair in the run, a repeated name keeping its first value,
  // and their names in that order. Objects of a list name their members
  // alike, so the orders found lately are kept for the next objects with the
  // same names. Only under Lock(); valid until the next call.
  struct MemberOrder {
    const std::vector<uint32_t>* order;
    C_KWJsonNames* names;
  };
  MemberOrder SortMembers(const C_KWJsonNode& object);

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

  std::atomic<int> m_refs{1};
  std::mutex m_lock;
  std::unique_ptr<char[]> m_text;
  std::vector<std::unique_ptr<char[]>> m_blocks;
  char* m_free = nullptr;
  size_t m_left = 0;
  C_KWJsonNode m_root{};
  struct KeptName {
    const C_KWJsonNode* node;
    QString text;
  };
  std::vector<KeptName> m_names;
  size_t m_nextName = 0;
  struct Shape {
    // The run of the object whose names these are.
    const C_KWJsonNode* run;
    uint32_t size;
    std::vector<uint32_t> order;
    C_KWJsonNames* names;
  };
  std::vector<QString> m_memberNames;
  std::vector<Shape> m_shapes;
  size_t m_nextShape = 0;

  friend class C_KWJsonUtf8Reader;
};
