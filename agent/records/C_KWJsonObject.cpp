#include "agent/records/C_KWJsonObject.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <vector>

#include "agent/records/C_KWJsonReader.h"
#include "agent/records/C_KWJsonStore.h"

namespace {
// The typed Insert and Append forms make their value only where it can be
// stored: on any other type the value would be left to no owner. The plain
// call still runs, for its effect on the cached text.
template <typename T>
void InsertMade(C_KWJsonObject& object, const QString& name, T x) {
  object.Insert(name, object.GetMap() ? new C_KWJsonObject(x) : nullptr);
}
template <typename T>
void AppendMade(C_KWJsonObject& array, T x) {
  array.Append(array.GetList() ? new C_KWJsonObject(x) : nullptr);
}
}  // namespace

// The children of one container read from a document: the header, then the
// values. An object's values are in the order of its member names, which the
// group shares with the objects named alike (the store keeps the names). The
// block is carved from the document's store. Made, its values go with their
// container, all at once, and the container's reference to the store (or
// its own block's) keeps the store for them; once they are handed out in a
// list or map, each may go on its own, so the group then holds a reference to
// the store until its last value is gone.
struct C_KWJsonObject::Group {
  // Made: the values not yet deleted (counted once they are handed out).
  // Pending: 0, or kShared once a copy of a container shares the group,
  // which is then never made in place.
  std::atomic<uint32_t> live;
  uint32_t count;
  C_KWJsonNames* names;
  C_KWJsonStore* store;

  static constexpr uint32_t kShared = UINT32_MAX;

  C_KWJsonObject* Values() { return reinterpret_cast<C_KWJsonObject*>(this + 1); }
  const C_KWJsonObject* Values() const { return reinterpret_cast<const C_KWJsonObject*>(this + 1); }
  static size_t Bytes(uint32_t count) { return sizeof(Group) + count * sizeof(C_KWJsonObject); }

  // After the last value of the block is gone; the store may go with it.
  static void Free(Group* group) { group->store->Unref(); }
};

C_KWJsonObject::Group* C_KWJsonObject::Home() {
  if (!m_slot) return nullptr;
  return reinterpret_cast<Group*>(reinterpret_cast<char*>(this - (m_slot - 1)) - sizeof(Group));
}

void C_KWJsonObject::operator delete(C_KWJsonObject* value, std::destroying_delete_t) {
  if (!value) return;
  Group* home = value->Home();
  value->~C_KWJsonObject();
  if (!home) {
    ::operator delete(value);
  } else if (home->live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    Group::Free(home);
  }
}

void C_KWJsonObject::Become(int type) {
  if (m_type == TypeString) m_body.text.~QString();
  m_type = static_cast<int16_t>(type);
  if (type == TypeString) ::new (&m_body.text) QString();
  else ::new (&m_body.tree) Tree{};
  m_hasPayload = false;
  m_borrowsStore = false;
}


C_KWJsonObject::C_KWJsonObject(const C_KWJsonObject& other) { CopyFrom(other); }

C_KWJsonObject& C_KWJsonObject::operator=(const C_KWJsonObject& other) {
  if (this != &other) Assign(&other);
  return *this;
}

void C_KWJsonObject::InitInt(qint64 value) {
  m_type = TypeInt;
  m_hasPayload = true;
  m_body.scalar.integer = value;
}

C_KWJsonObject::C_KWJsonObject(bool value) : m_type(TypeBool), m_hasPayload(true) {
  m_body.scalar.integer = value ? 1 : 0;
}
C_KWJsonObject::C_KWJsonObject(long long value) { InitInt(value); }
C_KWJsonObject::C_KWJsonObject(long value) { InitInt(value); }
C_KWJsonObject::C_KWJsonObject(int value) { InitInt(value); }
C_KWJsonObject::C_KWJsonObject(short value) { InitInt(value); }
C_KWJsonObject::C_KWJsonObject(unsigned long long value) { InitInt(static_cast<qint64>(value)); }
C_KWJsonObject::C_KWJsonObject(unsigned long value) { InitInt(static_cast<qint64>(value)); }
C_KWJsonObject::C_KWJsonObject(unsigned int value) { InitInt(static_cast<qint64>(value)); }
C_KWJsonObject::C_KWJsonObject(unsigned short value) { InitInt(static_cast<qint64>(value)); }
C_KWJsonObject::C_KWJsonObject(double value) : m_type(TypeDouble), m_hasPayload(true) { m_body.scalar.real = value; }
C_KWJsonObject::C_KWJsonObject(const char* latin1) : C_KWJsonObject(QString::fromLatin1(latin1 ? latin1 : "")) {}
C_KWJsonObject::C_KWJsonObject(const QString& text) {
  Become(TypeString);
  m_body.text = text;
  m_hasPayload = true;
}

C_KWJsonObject::C_KWJsonObject(Type type) {
  if (type == TypeArray) {
    Become(TypeArray);
    m_body.tree.children = new List;
  } else if (type == TypeObject) {
    Become(TypeObject);
    m_body.tree.children = new Map;
  }
}

C_KWJsonObject::C_KWJsonObject(const List& elements) {
  Become(TypeArray);
  m_body.tree.children = new List(elements);
}
C_KWJsonObject::C_KWJsonObject(const Map& members) {
  Become(TypeObject);
  m_body.tree.children = new Map(members);
}

C_KWJsonObject::~C_KWJsonObject() {
  Clear();
  if (m_type == TypeString) m_body.text.~QString();
  delete m_extra;
}

C_KWJsonObject::Extra& C_KWJsonObject::Extras() {
  if (!m_extra) m_extra = new Extra;
  return *m_extra;
}

void C_KWJsonObject::SetError(int code, int line) {
  if (m_extra || code != ErrNone || line != 1) {
    Extras().error = code;
    m_extra->line = line;
  }
}

C_KWJsonObject* C_KWJsonObject::NewArray() { return new C_KWJsonObject(TypeArray); }
C_KWJsonObject* C_KWJsonObject::NewObject() { return new C_KWJsonObject(TypeObject); }

C_KWJsonObject* C_KWJsonObject::FromText(const QString& text) {
  auto* value = new C_KWJsonObject;
  value->Parse(text);
  return value;
}

C_KWJsonObject* C_KWJsonObject::FromUtf8(const char* bytes, int length) {
  auto* value = new C_KWJsonObject;
  value->Parse(bytes, length);
  return value;
}

bool C_KWJsonObject::GetBool() const { return m_type == TypeBool && m_hasPayload && m_body.scalar.integer == 1; }
qint64 C_KWJsonObject::GetInt() const { return m_type == TypeInt && m_hasPayload ? m_body.scalar.integer : 0; }
double C_KWJsonObject::GetDouble() const { return m_type == TypeDouble && m_hasPayload ? m_body.scalar.real : 0.0; }
QString C_KWJsonObject::GetString() const { return m_type == TypeString && m_hasPayload ? m_body.text : QString(); }
qint64* C_KWJsonObject::GetBoolPtr() { return m_type == TypeBool && m_hasPayload ? &m_body.scalar.integer : nullptr; }
qint64* C_KWJsonObject::GetIntPtr() { return m_type == TypeInt && m_hasPayload ? &m_body.scalar.integer : nullptr; }
double* C_KWJsonObject::GetDoublePtr() { return m_type == TypeDouble && m_hasPayload ? &m_body.scalar.real : nullptr; }
QString* C_KWJsonObject::GetStringPtr() { return m_type == TypeString && m_hasPayload ? &m_body.text : nullptr; }

inline const C_KWJsonObject::Group* C_KWJsonObject::Children() const {
  const uintptr_t lazy = m_body.tree.lazy.load(std::memory_order_acquire);
  if (lazy & kMade) return reinterpret_cast<const Group*>(lazy & ~kMade);
  return lazy ? MakePending() : nullptr;
}

const C_KWJsonObject::Group* C_KWJsonObject::MakePending() const {
  std::lock_guard<std::mutex> lock(m_body.tree.store->Lock());
  const uintptr_t lazy = MakeChildren(m_body.tree.lazy.load(std::memory_order_relaxed));
  return reinterpret_cast<const Group*>(lazy & ~kMade);
}

int C_KWJsonObject::Count() const {
  if (m_type != TypeArray) return 0;
  const uintptr_t lazy = m_body.tree.lazy.load(std::memory_order_acquire);
  if (lazy) return static_cast<int>(reinterpret_cast<const Group*>(lazy & ~kMade)->count);
  const List* elements = Elements();
  return elements ? static_cast<int>(elements->size()) : 0;
}

C_KWJsonObject* C_KWJsonObject::At(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  if (const Group* children = Children()) return const_cast<C_KWJsonObject*>(&children->Values()[index]);
  return Elements()->at(index);
}

C_KWJsonObject* C_KWJsonObject::Get(const QString& name) const {
  if (m_type != TypeObject) return nullptr;
  if (const Group* children = Children()) {
    const QString* names = children->names->Names().constData();
    const uint32_t count = children->count;
    // A name taken from Keys() is the member's own text.
    if (count <= 16) {
      for (uint32_t k = 0; k < count; ++k)
        if (names[k].constData() == name.constData() && names[k].size() == name.size())
          return const_cast<C_KWJsonObject*>(&children->Values()[k]);
    }
    const QString* at = std::lower_bound(names, names + count, name);
    if (at == names + count || *at != name) return nullptr;
    return const_cast<C_KWJsonObject*>(&children->Values()[at - names]);
  }
  const Map* members = Members();
  return members ? members->value(name, nullptr) : nullptr;
}

QStringList C_KWJsonObject::Keys() const {
  if (m_type != TypeObject) return {};
  // The list the objects named alike share: a const use of the result costs
  // no copy, and a non-const one copies it then, as a list of its own would
  // have cost here.
  if (const Group* children = Children()) return children->names->Names();
  const Map* members = Members();
  return members ? members->keys() : QStringList();
}

QString C_KWJsonObject::GetErrorText() const { return ErrorText(GetError(), GetLine()); }

bool C_KWJsonObject::SetBool(bool value) {
  if (m_type != TypeBool || !m_hasPayload) return false;
  m_body.scalar.integer = value ? 1 : 0;
  return true;
}

bool C_KWJsonObject::SetInt(qint64 value) {
  if (m_type != TypeInt || !m_hasPayload) return false;
  m_body.scalar.integer = value;
  return true;
}

bool C_KWJsonObject::SetDouble(double value) {
  if (m_type != TypeDouble || !m_hasPayload) return false;
  m_body.scalar.real = value;
  return true;
}

bool C_KWJsonObject::SetString(const QString& value) {
  if (m_type != TypeString || !m_hasPayload) return false;
  m_body.text = value;
  return true;
}

void C_KWJsonObject::Insert(const QString& name, C_KWJsonObject* value) {
  DropCache();
  Map* members = GetMap();
  if (!members) return;
  auto it = members->find(name);
  if (it != members->end()) {
    // The replaced value belongs to this object, so it goes with the replacement.
    if (it.value() != value) delete it.value();
    it.value() = value;
  } else {
    members->insert(name, value);
  }
}

void C_KWJsonObject::InsertBool(const QString& name, bool value) { InsertMade(*this, name, value); }
void C_KWJsonObject::InsertInt(const QString& name, long long value) { InsertMade(*this, name, value); }
void C_KWJsonObject::InsertInt(const QString& name, long value) { InsertMade(*this, name, value); }
void C_KWJsonObject::InsertInt(const QString& name, int value) { InsertMade(*this, name, value); }
void C_KWJsonObject::InsertInt(const QString& name, short value) { InsertMade(*this, name, value); }
void C_KWJsonObject::InsertInt(const QString& name, unsigned long long value) {
  InsertMade(*this, name, value);
}
void C_KWJsonObject::InsertInt(const QString& name, unsigned long value) { InsertMade(*this, name, value); }
void C_KWJsonObject::InsertInt(const QString& name, unsigned int value) { InsertMade(*this, name, value); }
void C_KWJsonObject::InsertInt(const QString& name, unsigned short value) {
  InsertMade(*this, name, value);
}
void C_KWJsonObject::InsertDouble(const QString& name, double value) { InsertMade(*this, name, value); }
void C_KWJsonObject::InsertString(const QString& name, const char* latin1) {
  InsertMade(*this, name, latin1);
}
void C_KWJsonObject::InsertString(const QString& name, const QString& text) {
  InsertMade(*this, name, text);
}

void C_KWJsonObject::Append(C_KWJsonObject* value) {
  DropCache();
  if (List* elements = GetList()) elements->append(value);
}

void C_KWJsonObject::AppendBool(bool value) { AppendMade(*this, value); }
void C_KWJsonObject::AppendInt(long long value) { AppendMade(*this, value); }
void C_KWJsonObject::AppendInt(long value) { AppendMade(*this, value); }
void C_KWJsonObject::AppendInt(int value) { AppendMade(*this, value); }
void C_KWJsonObject::AppendInt(short value) { AppendMade(*this, value); }
void C_KWJsonObject::AppendInt(unsigned long long value) { AppendMade(*this, value); }
void C_KWJsonObject::AppendInt(unsigned long value) { AppendMade(*this, value); }
void C_KWJsonObject::AppendInt(unsigned int value) { AppendMade(*this, value); }
void C_KWJsonObject::AppendInt(unsigned short value) { AppendMade(*this, value); }
void C_KWJsonObject::AppendDouble(double value) { AppendMade(*this, value); }
void C_KWJsonObject::AppendString(const char* latin1) { AppendMade(*this, latin1); }
void C_KWJsonObject::AppendString(const QString& text) { AppendMade(*this, text); }

void C_KWJsonObject::Prepend(C_KWJsonObject* value) {
  DropCache();
  if (List* elements = GetList()) elements->prepend(value);
}

bool C_KWJsonObject::RemoveAll() {
  List* elements = GetList();
  if (!elements) return false;
  for (C_KWJsonObject* element : *elements) delete element;
  elements->clear();
  return true;
}

bool C_KWJsonObject::Remove(const QString& name) {
  Map* members = GetMap();
  if (!members) return false;
  auto it = members->find(name);
  if (it == members->end()) return false;
  delete it.value();
  members->erase(it);
  return true;
}

void C_KWJsonObject::Assign(const C_KWJsonObject* other) {
  if (other == this) return;
  Clear();
  Become(TypeNull);
  if (other) CopyFrom(*other);
}

void C_KWJsonObject::Clear() {
  switch (m_type) {
    case TypeArray:
    case TypeObject: {
      Tree& tree = m_body.tree;
      // No other thread may use a value that is being changed, so the state
      // needs no atomic exchange. Children still in the store go with it;
      // children made but not yet in a list or map go from their block
      // (none can have been handed out of it), and the block with them.
      const uintptr_t lazy = tree.lazy.load(std::memory_order_relaxed);
      tree.lazy.store(0, std::memory_order_relaxed);
      if (lazy & kMade) {
        Group* children = reinterpret_cast<Group*>(lazy & ~kMade);
        const uint32_t count = children->count;
        C_KWJsonObject* values = children->Values();
        for (uint32_t k = 0; k < count; ++k) {
          // As the destructor does, without its work for what a value read
          // seldom holds.
          C_KWJsonObject& value = values[k];
          if (value.m_extra) value.~C_KWJsonObject();
          else if (value.m_type == TypeString) value.m_body.text.~QString();
          else if (value.m_type >= TypeArray) value.Clear();
        }
        // A group not yet handed out in a list or map holds no reference
        // to the store, and its values go all at once.
      }
      if (tree.store) {
        if (!m_borrowsStore) tree.store->Unref();
        tree.store = nullptr;
        m_borrowsStore = false;
      }
      if (m_type == TypeArray) {
        if (List* elements = Elements()) {
          for (C_KWJsonObject* element : *elements) delete element;
          delete elements;
        }
      } else if (Map* members = Members()) {
        for (C_KWJsonObject* member : *members) delete member;
        delete members;
      }
      tree.children = nullptr;
      break;
    }
    case TypeString:
      m_body.text = QString();
      break;
    case TypeNull:
      break;
    default:
      m_body.scalar.integer = 0;
      break;
  }
  m_hasPayload = false;
}

void C_KWJsonObject::CopyFrom(const C_KWJsonObject& other) {
  Become(other.m_type);
  switch (other.m_type) {
    case TypeBool:
    case TypeInt:
    case TypeDouble:
      m_body.scalar = other.m_body.scalar;
      m_hasPayload = other.m_hasPayload;
      break;
    case TypeString:
      m_body.text = other.m_body.text;
      m_hasPayload = other.m_hasPayload;
      break;
    case TypeArray:
    case TypeObject:
      // A container whose children are still pending shares them: the
      // group is marked so that no one makes it in place. Children already
      // made may have been changed since, so they are copied as values.
      if (other.m_body.tree.lazy.load(std::memory_order_acquire)) {
        C_KWJsonStore* store = other.m_body.tree.store;
        {
          std::lock_guard<std::mutex> lock(store->Lock());
          const uintptr_t lazy = other.m_body.tree.lazy.load(std::memory_order_relaxed);
          if (lazy && !(lazy & kMade)) {
            reinterpret_cast<Group*>(lazy)->live.store(Group::kShared, std::memory_order_relaxed);
            store->Ref();
            m_body.tree.store = store;
            m_body.tree.lazy.store(lazy, std::memory_order_relaxed);
            return;
          }
        }
        other.Expand();
      }
      if (const List* elements = other.Elements()) {
        auto* copy = new List;
        copy->reserve(elements->size());
        for (const C_KWJsonObject* element : *elements) copy->append(element ? new C_KWJsonObject(*element) : nullptr);
        m_body.tree.children = copy;
      } else if (const Map* members = other.Members()) {
        auto* copy = new Map;
        for (auto it = members->cbegin(); it != members->cend(); ++it)
          copy->insert(it.key(), it.value() ? new C_KWJsonObject(*it.value()) : nullptr);
        m_body.tree.children = copy;
      }
      break;
    default:
      break;
  }
}

void C_KWJsonObject::TakeFrom(C_KWJsonObject& other) {
  Become(other.m_type);
  m_hasPayload = other.m_hasPayload;
  switch (other.m_type) {
    case TypeString:
      m_body.text.swap(other.m_body.text);
      break;
    case TypeArray:
    case TypeObject: {
      Tree& from = other.m_body.tree;
      m_body.tree.children = from.children;
      m_body.tree.store = from.store;
      if (other.m_borrowsStore) from.store->Ref();
      other.m_borrowsStore = false;
      m_body.tree.lazy.store(from.lazy.load(std::memory_order_relaxed), std::memory_order_relaxed);
      from.children = nullptr;
      from.store = nullptr;
      from.lazy.store(0, std::memory_order_relaxed);
      break;
    }
    default:
      m_body.scalar = other.m_body.scalar;
      break;
  }
  other.Become(TypeNull);
}

void C_KWJsonObject::InitFromRoot(C_KWJsonStore* store, const C_KWJsonNode* root) {
  Become(root->kind == C_KWJsonNode::Array ? TypeArray : TypeObject);
  store->Ref();
  m_body.tree.store = store;
  m_body.tree.lazy.store(reinterpret_cast<uintptr_t>(root->group), std::memory_order_relaxed);
}

void* C_KWJsonObject::MakeGroup(C_KWJsonStore* store, const C_KWJsonNode* nodes, uint32_t count,
                                const uint32_t* order, C_KWJsonNames* names) {
  static_assert(sizeof(Group) % alignof(C_KWJsonObject) == 0 && alignof(C_KWJsonObject) <= 8);
  static_assert(sizeof(C_KWJsonObject) == 40, "a value is five words");
  void* at = store->Allocate<char>(Group::Bytes(count));
  auto* group = ::new (at) Group{{0}, count, names, store};
  C_KWJsonObject* values = group->Values();
  for (uint32_t k = 0; k < count; ++k) {
    const C_KWJsonNode& node = order ? nodes[2 * order[k]] : nodes[k];
    // Nothing of a pending child is owned: texts and containers are taken
    // up when the group is made.
    C_KWJsonObject* child = ::new (&values[k]) C_KWJsonObject;
    child->m_slot = k + 1;
    switch (node.kind) {
      case C_KWJsonNode::Null:
        break;
      case C_KWJsonNode::False:
      case C_KWJsonNode::True:
        child->m_type = TypeBool;
        child->m_hasPayload = true;
        child->m_body.scalar.integer = node.kind == C_KWJsonNode::True ? 1 : 0;
        break;
      case C_KWJsonNode::Int:
        child->m_type = TypeInt;
        child->m_hasPayload = true;
        child->m_body.scalar.integer = node.integer;
        break;
      case C_KWJsonNode::Double:
        child->m_type = TypeDouble;
        child->m_hasPayload = true;
        child->m_body.scalar.real = node.real;
        break;
      case C_KWJsonNode::Ascii:
      case C_KWJsonNode::Utf8:
      case C_KWJsonNode::Utf16:
        child->m_type = TypeString;
        child->m_hasPayload = true;
        child->m_body.raw = RawText{node.utf8, node.size, static_cast<uint8_t>(node.kind)};
        break;
      case C_KWJsonNode::Array:
      case C_KWJsonNode::Object:
        child->m_type = node.kind == C_KWJsonNode::Array ? TypeArray : TypeObject;
        child->m_body.tree.store = store;
        child->m_body.tree.lazy.store(reinterpret_cast<uintptr_t>(node.group), std::memory_order_relaxed);
        break;
    }
  }
  return group;
}

uintptr_t C_KWJsonObject::MakeChildren(uintptr_t lazy) const {
  if (!lazy || (lazy & kMade)) return lazy;
  Tree& tree = m_body.tree;
  C_KWJsonStore* store = tree.store;
  Group* group = reinterpret_cast<Group*>(lazy);
  const uint32_t count = group->count;
  if (count == 0) {
    if (m_type == TypeArray) tree.children = new List;
    else tree.children = new Map;
    tree.lazy.store(0, std::memory_order_release);
    return 0;
  }
  if (group->live.load(std::memory_order_relaxed) == Group::kShared) {
    // Another container reads the same pending group: this one makes a
    // copy, whose pending children are then shared in turn.
    auto* copy = static_cast<Group*>(std::memcpy(store->Allocate<char>(Group::Bytes(count)), group, Group::Bytes(count)));
    copy->live.store(0, std::memory_order_relaxed);
    C_KWJsonObject* values = copy->Values();
    for (uint32_t k = 0; k < count; ++k)
      if (values[k].m_type >= TypeArray)
        reinterpret_cast<Group*>(values[k].m_body.tree.lazy.load(std::memory_order_relaxed))
            ->live.store(Group::kShared, std::memory_order_relaxed);
    group = copy;
  }
  // The values take up what they own: each text its string; the pending
  // containers rely on the group's reference to the store.
  C_KWJsonObject* values = group->Values();
  for (uint32_t k = 0; k < count; ++k) {
    C_KWJsonObject& child = values[k];
    if (child.m_type == TypeString) {
      const RawText raw = child.m_body.raw;
      C_KWJsonNode node{};
      node.kind = static_cast<C_KWJsonNode::Kind>(raw.kind);
      node.size = raw.size;
      node.utf8 = static_cast<const char*>(raw.data);
      ::new (&child.m_body.text) QString(store->SharedText(node));
    } else if (child.m_type >= TypeArray) {
      child.m_borrowsStore = true;
    }
  }
  group->live.store(count, std::memory_order_relaxed);
  lazy = reinterpret_cast<uintptr_t>(group) | kMade;
  tree.lazy.store(lazy, std::memory_order_release);
  return lazy;
}

void C_KWJsonObject::ExpandPending() const {
  Tree& tree = m_body.tree;
  std::lock_guard<std::mutex> lock(tree.store->Lock());
  const uintptr_t lazy = MakeChildren(tree.lazy.load(std::memory_order_relaxed));
  if (!lazy) return;
  Group* group = reinterpret_cast<Group*>(lazy & ~kMade);
  // From here each value may go on its own, and the last takes the store's
  // reference with it.
  tree.store->Ref();
  C_KWJsonObject* values = group->Values();
  if (m_type == TypeArray) {
    auto* elements = new List;
    elements->reserve(group->count);
    for (uint32_t i = 0; i < group->count; ++i) elements->append(&values[i]);
    tree.children = elements;
  } else {
    // The names are in order already: each goes at the end.
    std::map<QString, C_KWJsonObject*> members;
    const QString* names = group->names->Names().constData();
    for (uint32_t k = 0; k < group->count; ++k) members.emplace_hint(members.end(), names[k], &values[k]);
    tree.children = new Map(std::move(members));
  }
  // A reader that took the block before this still finds the same values in
  // it: the block lives as long as they do.
  tree.lazy.store(0, std::memory_order_release);
}

bool C_KWJsonObject::Parse(const QString& text) {
  DropCache();
  auto reader = std::make_unique<C_KWJsonReader>(text);
  const bool ok = reader->ParseDocument();
  C_KWJsonObject* result = ok ? reader->Result() : nullptr;
  if (result) {
    Clear();
    TakeFrom(*result);
  }
  SetError(reader->GetError(), reader->GetLine());
  return result != nullptr;
}

bool C_KWJsonObject::Parse(const char* utf8, int length) {
  int line = 1;
  if (C_KWJsonStore* store = C_KWJsonStore::Read(utf8, length, &line)) {
    DropCache();
    Clear();
    InitFromRoot(store, store->Root());
    store->Unref();
    SetError(ErrNone, line);
    return true;
  }
  // Everything the compact reader is not sure of, errors included.
  return Parse(utf8 && length > 0 ? QString::fromUtf8(utf8, length) : QString());
}

QString C_KWJsonObject::ToString() {
  if (m_extra) m_extra->error = ErrNone;
  return WriteValue(0);
}

const char* C_KWJsonObject::ToUtf8() {
  QByteArray& cache = Extras().cache;
  if (cache.isEmpty()) cache = ToString().toUtf8();
  return cache.constData();
}

int C_KWJsonObject::Utf8Length() {
  ToUtf8();
  return static_cast<int>(m_extra->cache.size());
}

QString C_KWJsonObject::EscapeString(const QString& text) {
  QString out;
  out.reserve(text.size() + 8);
  for (QChar ch : text) {
    const char16_t c = ch.unicode();
    switch (c) {
      case u'"': out += QLatin1String("\\\""); break;
      case u'\\': out += QLatin1String("\\\\"); break;
      case 8: out += QLatin1String("\\b"); break;
      case 12: out += QLatin1String("\\f"); break;
      case 10: out += QLatin1String("\\n"); break;
      case 13: out += QLatin1String("\\r"); break;
      case 9: out += QLatin1String("\\t"); break;
      default:
        if (c < 32) out += QStringLiteral("\\u%1").arg(static_cast<int>(c), 4, 16, QLatin1Char('0'));
        else out += ch;
        break;
    }
  }
  return out;
}

QString C_KWJsonObject::ErrorText(int code, int line) {
  const char* message;
  switch (code) {
    case ErrNone: return QString();
    case ErrSyntax: message = "Syntax error"; break;
    case ErrUnexpectedEnd: message = "Unexpected end"; break;
    case ErrBadSeparator: message = "Bad separator"; break;
    case ErrMissingBracket: message = "Missing closing bracket or separator"; break;
    case ErrMissingBrace: message = "Missing closing brace or separator"; break;
    case ErrMissingColon: message = "Missing ':' in object"; break;
    case ErrStringExpected: message = "String expected"; break;
    case ErrNumberExpected: message = "Number expected"; break;
    case ErrBadNumber: message = "Bad number"; break;
    case ErrBadType: message = "bad type in object"; break;
    case ErrUnknownFatal: message = "Unknown fatal error"; break;
    case ErrCorrupted: message = "Corrupted json object"; break;
    default: message = "Undefined error"; break;
  }
  return QLatin1String(message) + QLatin1String(" line ") + QString::number(line);
}

namespace {
void AppendTabs(QString& out, int count) {
  if (count > 0) out.append(QString(count, QLatin1Char('\t')));
}

// printf's "%g" without depending on the process locale.
QString FormatReal(double value) {
  char buffer[64];
  auto res = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
  return QString::fromLatin1(buffer, static_cast<int>(res.ptr - buffer));
}
}  // namespace

// Appends one value; a container is only opened (true) and its content
// written by WriteValue's loop, so that the depth of a tree never becomes the
// depth of the call stack.
bool C_KWJsonObject::OpenValue(QString& out, int depth) {
  if (GetError() != ErrNone) return false;
  Expand();
  auto corrupted = [this] {
    Extras().error = ErrCorrupted;
    return false;
  };
  switch (m_type) {
    case TypeNull:
      out += QLatin1String("null");
      return false;
    case TypeBool:
      if (!m_hasPayload) return corrupted();
      out += m_body.scalar.integer ? QLatin1String("true") : QLatin1String("false");
      return false;
    case TypeInt:
      if (!m_hasPayload) return corrupted();
      out += QString::number(m_body.scalar.integer);
      return false;
    case TypeDouble:
      if (!m_hasPayload) return corrupted();
      out += FormatReal(m_body.scalar.real);
      return false;
    case TypeString:
      if (!m_hasPayload) return corrupted();
      out += QLatin1Char('"');
      out += EscapeString(m_body.text);
      out += QLatin1Char('"');
      return false;
    case TypeArray:
      if (!Elements()) return corrupted();
      out += QLatin1Char('[');
      return true;
    case TypeObject:
      if (!Members()) return corrupted();
      out += QLatin1Char('\n');
      AppendTabs(out, depth - 1);
      out += QLatin1Char('{');
      if (!Members()->isEmpty()) out += QLatin1Char('\n');
      return true;
    default:
      return false;
  }
}

// Writes into one buffer with a stack of open containers on the heap: the
// time is linear in the text's size and no nesting can exhaust the thread's
// stack (a tree built in code has no reader's limit).
QString C_KWJsonObject::WriteValue(int depth) {
  struct Open {
    C_KWJsonObject* node;
    int depth;
    qsizetype next;            // array: index of the next element
    Map::const_iterator member;  // object: the next member
    bool pending;              // object: a member was written, its separator not yet
  };
  QString out;
  if (!OpenValue(out, depth)) return GetError() != ErrNone ? QString() : out;
  std::vector<Open> stack;
  auto push = [&stack](C_KWJsonObject* node, int at) {
    Open o{node, at, 0, {}, false};
    if (node->m_type == TypeObject) o.member = node->Members()->cbegin();
    stack.push_back(o);
  };
  push(this, depth);
  while (!stack.empty()) {
    Open& top = stack.back();
    C_KWJsonObject* child = nullptr;
    int childDepth = top.depth + 1;
    if (top.node->m_type == TypeArray) {
      if (top.next >= top.node->Elements()->size()) {
        out += QLatin1Char(']');
        stack.pop_back();
        continue;
      }
      if (top.next > 0) out += QLatin1String(", ");
      child = top.node->Elements()->at(top.next++);
    } else {
      const Map& members = *top.node->Members();
      if (top.pending) {
        if (top.member != members.cend()) out += QLatin1Char(',');
        out += QLatin1Char('\n');
        top.pending = false;
      }
      if (top.member == members.cend()) {
        if (!members.isEmpty()) AppendTabs(out, top.depth - 1);
        out += QLatin1Char('}');
        stack.pop_back();
        continue;
      }
      AppendTabs(out, top.depth);
      out += QLatin1Char('"');
      // Names are escaped like texts: a quote or backslash in a name read
      // from outside would otherwise end the name early and forge members.
      out += EscapeString(top.member.key());
      out += QLatin1String("\" : ");
      child = top.member.value();
      ++top.member;
      top.pending = true;
    }
    if (child && child->OpenValue(out, childDepth)) push(child, childDepth);  // top is stale from here
  }
  return out;
}
