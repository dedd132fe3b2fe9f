#pragma once
// The toolkit's own JSON value: a tree that owns its children, a reader that is
// more lenient than strict JSON (block comments, raw control characters in
// strings, anything after the token that follows the top-level value) and a
// writer with the toolkit's layout (a line break and tabs before each object,
// arrays on one line).
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <new>

class C_KWJsonStore;
class C_KWJsonNames;
struct C_KWJsonNode;

class C_KWJsonObject {
 public:
  enum Type { TypeNull = 0, TypeBool = 1, TypeInt = 2, TypeDouble = 3, TypeString = 4, TypeArray = 5, TypeObject = 6 };

  // Reader and writer error codes.
  enum Error {
    ErrNone = 0,
    ErrSyntax = 1,
    ErrUnexpectedEnd = 2,
    ErrBadSeparator = 3,
    ErrMissingBracket = 4,
    ErrMissingBrace = 5,
    ErrMissingColon = 6,
    ErrStringExpected = 7,
    ErrNumberExpected = 8,
    ErrBadNumber = 9,
    ErrBadEscape = 10,
    ErrBadType = 11,
    // More values pending at once, or deeper nesting, than the reader's stack holds.
    ErrTooDeep = 12,
    ErrUnknownFatal = 100,
    ErrCorrupted = 1000,
  };

  using List = QList<C_KWJsonObject*>;
  using Map = QMap<QString, C_KWJsonObject*>;

  C_KWJsonObject() = default;
  C_KWJsonObject(const C_KWJsonObject& other);
  C_KWJsonObject& operator=(const C_KWJsonObject& other);
  explicit C_KWJsonObject(bool value);
  explicit C_KWJsonObject(long long value);
  explicit C_KWJsonObject(long value);
  explicit C_KWJsonObject(int value);
  explicit C_KWJsonObject(short value);
  explicit C_KWJsonObject(unsigned long long value);
  explicit C_KWJsonObject(unsigned long value);
  explicit C_KWJsonObject(unsigned int value);
  explicit C_KWJsonObject(unsigned short value);
  explicit C_KWJsonObject(double value);
  explicit C_KWJsonObject(const char* latin1);
  explicit C_KWJsonObject(const QString& text);
  // 5 gives an empty array, 6 an empty object, any other code null.
  explicit C_KWJsonObject(Type type);
  // Takes over the very pointers given.
  explicit C_KWJsonObject(const List& elements);
  explicit C_KWJsonObject(const Map& members);
  ~C_KWJsonObject();
  // Values made from a document are made side by side, a container's
  // children in one block; each is still deleted on its own, and the block
  // goes with the last of them.
  static void operator delete(C_KWJsonObject* value, std::destroying_delete_t);

  static C_KWJsonObject* NewArray();
  static C_KWJsonObject* NewObject();
  // The value is returned whether or not the text parsed; test GetError.
  static C_KWJsonObject* FromText(const QString& text);
  static C_KWJsonObject* FromUtf8(const char* bytes, int length);

  int GetType() const { return m_type; }
  bool GetBool() const;
  qint64 GetInt() const;
  double GetDouble() const;
  QString GetString() const;
  qint64* GetBoolPtr();
  qint64* GetIntPtr();
  double* GetDoublePtr();
  QString* GetStringPtr();
  List* GetList() {
    Expand();
    return Elements();
  }
  const List* GetList() const {
    Expand();
    return Elements();
  }
  Map* GetMap() {
    Expand();
    return Members();
  }
  const Map* GetMap() const {
    Expand();
    return Members();
  }
  int Count() const;
  C_KWJsonObject* At(int index) const;
  C_KWJsonObject* Get(const QString& name) const;
  QStringList Keys() const;
  int GetError() const { return m_extra ? m_extra->error : ErrNone; }
  int GetLine() const { return m_extra ? m_extra->line : 1; }
  QString GetErrorText() const;

  bool SetBool(bool value);
  bool SetInt(qint64 value);
  bool SetDouble(double value);
  bool SetString(const QString& value);

  void Insert(const QString& name, C_KWJsonObject* value);
  void InsertBool(const QString& name, bool value);
  void InsertInt(const QString& name, long long value);
  void InsertInt(const QString& name, long value);
  void InsertInt(const QString& name, int value);
  void InsertInt(const QString& name, short value);
  void InsertInt(const QString& name, unsigned long long value);
  void InsertInt(const QString& name, unsigned long value);
  void InsertInt(const QString& name, unsigned int value);
  void InsertInt(const QString& name, unsigned short value);
  void InsertDouble(const QString& name, double value);
  void InsertString(const QString& name, const char* latin1);
  void InsertString(const QString& name, const QString& text);

  void Append(C_KWJsonObject* value);
  void AppendBool(bool value);
  void AppendInt(long long value);
  void AppendInt(long value);
  void AppendInt(int value);
  void AppendInt(short value);
  void AppendInt(unsigned long long value);
  void AppendInt(unsigned long value);
  void AppendInt(unsigned int value);
  void AppendInt(unsigned short value);
  void AppendDouble(double value);
  void AppendString(const char* latin1);
  void AppendString(const QString& text);
  void Prepend(C_KWJsonObject* value);

  bool RemoveAll();
  bool Remove(const QString& name);
  void Assign(const C_KWJsonObject* other);
  bool Parse(const QString& text);
  bool Parse(const char* utf8, int length);

  // Releases payload and children; the type stays (see Assign and Parse).
  void Clear();
  // Deep copy of type and payload; error code and line are not copied.
  void CopyFrom(const C_KWJsonObject& other);

  QString ToString();
  const char* ToUtf8();
  int Utf8Length();
  static QString EscapeString(const QString& text);
  static QString ErrorText(int code, int line);

 private:
  void InitInt(qint64 value);
  QString WriteValue(int depth);
  bool OpenValue(QString& out, int depth);
  // Takes over the other value's type and payload, leaving it null.
  void TakeFrom(C_KWJsonObject& other);
  // A container read from UTF-8 text keeps its children in the document's
  // store, in one block (a Group) made as the text was read, which also
  // holds an object's member names in map order. Until they are first asked
  // for (At, Get, Keys) the children's texts are still bytes of the store;
  // asking makes them texts of their own, one level at a time, and the
  // container's own list or map is made from the block when it is asked for
  // or changed. Const readers may do either from several threads at once, so
  // it happens under the store's lock and is published by the tree's lazy
  // state: the group (pending), the group with kMade set, or 0 once the list
  // or map is there.
  struct Group;
  static constexpr uintptr_t kMade = 1;
  struct Tree {
    // The List of an array or the Map of an object, once made.
    void* children;
    // Held from the moment the container is made pending on a store until
    // it is cleared or destroyed (not by the children of a pending group,
    // which hold nothing).
    C_KWJsonStore* store;
    std::atomic<uintptr_t> lazy;
  };
  // A text of a pending group: the bytes in the store, as the node had them.
  struct RawText {
    const void* data;
    uint32_t size;
    uint8_t kind;
  };
  union Scalar {
    qint64 integer;
    double real;
  };
  // The payload as the type has it: text for texts, scalar for booleans,
  // integers and reals, the tree for containers (and its zeroes for null).
  union Body {
    Body() : tree{} {}
    ~Body() {}
    Tree tree;
    Scalar scalar;
    QString text;
    RawText raw;
  };

  List* Elements() const { return m_type == TypeArray ? static_cast<List*>(m_body.tree.children) : nullptr; }
  Map* Members() const { return m_type == TypeObject ? static_cast<Map*>(m_body.tree.children) : nullptr; }
  void Expand() const {
    if (m_type >= TypeArray && m_body.tree.lazy.load(std::memory_order_acquire)) ExpandPending();
  }
  void ExpandPending() const;
  // The block of children of a container not yet expanded, made if need be;
  // null once the container holds its list or map.
  const Group* Children() const;
  // Children() for a container still pending.
  const Group* MakePending() const;
  // Under the store's lock: makes the children of a pending container and
  // returns the state published.
  uintptr_t MakeChildren(uintptr_t lazy) const;
  // Gives a value that holds nothing (new or cleared) the empty body of the
  // type.
  void Become(int type);
  // Makes this value the store's top-level container, pending on the store.
  void InitFromRoot(C_KWJsonStore* store, const C_KWJsonNode* root);
  // While reading: the pending block of a container's children, made of its
  // nodes (an object's pairs from the first value on, taken in the order
  // given, two nodes apart).
  friend class C_KWJsonUtf8Reader;
  static void* MakeGroup(C_KWJsonStore* store, const C_KWJsonNode* nodes, uint32_t count, const uint32_t* order,
                         C_KWJsonNames* names);
  void DropCache() {
    if (m_extra) m_extra->cache.clear();
  }
  // What few values carry: a written text, an error, a line other than 1.
  struct Extra {
    QByteArray cache;
    int error = ErrNone;
    int line = 1;
  };
  Extra& Extras();
  void SetError(int code, int line);

  // The block this value was made in; null for a value made on its own.
  Group* Home();

  // Made when first needed.
  Extra* m_extra = nullptr;
  int16_t m_type = TypeNull;
  // The payload is there (Clear releases it and keeps the type).
  bool m_hasPayload = false;
  // A pending container made in a block relies on the block's reference to
  // its store, as it lives no longer than the block does; any other holds a
  // reference of its own.
  bool m_borrowsStore = false;
  // 1 + the value's place in the block it was made in; 0 for a value made
  // on its own.
  uint32_t m_slot = 0;
  mutable Body m_body;
};
