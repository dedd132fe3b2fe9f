/*
 * Opens, reads and changes registry keys by turning each call into row operations on the Hive that
 * stores the root. A path is resolved once, to a row id; an open key then holds just its hive,
 * that id and the access granted, and later calls go by the id. Reads take the hive's lock, call
 * Refresh, then query. Writes take the lock, call BeginWrite, make the change, then Commit, or
 * Rollback when the change failed.
 */
#include "platform/Registry.h"

#include <utility>

#include "platform/RegistryHive.h"
#include "platform/Utf.h"

namespace plat {
namespace {

using detail::Hive;
using detail::HiveValue;

// kRegLink is not in the list, so its data crosses as raw bytes whatever RegText says.
bool IsTextType(uint32_t type) {
  return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz;
}

// Compared with name.size(), so it counts bytes of the name as passed in.
constexpr size_t kMaxValueName = 16383;

// The size is in bytes of the caller's form: "Hi" as Utf8 comes in as 2 bytes and is stored as 4
// (48 00 69 00).
std::vector<uint8_t> ToStored(uint32_t type, const void* data, size_t size, RegText text) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (text == RegText::Utf8 && IsTextType(type))
    return Utf8ToUtf16Le(std::string_view(reinterpret_cast<const char*>(bytes), size));
  return std::vector<uint8_t>(bytes, bytes + size);
}

// Takes the data by value so that callers can move it in; anything that needs no conversion goes
// back out without a copy.
std::vector<uint8_t> FromStored(uint32_t type, std::vector<uint8_t> data, RegText text) {
  if (text == RegText::Utf8 && IsTextType(type)) {
    std::string s = Utf16LeToUtf8(data.data(), data.size());
    return std::vector<uint8_t>(s.begin(), s.end());
  }
  return data;
}

// Finds the hive and the id of root\subKey (creating it when asked), under the hive's lock.
Result Locate(RegRoot root, std::string_view subKey, uint32_t view, bool create, Hive*& hive,
              int64_t& id, bool* created) {
  Result r = kSuccess;
  hive = Hive::ForRoot(root, r);
  // ForRoot has put the reason in r when it returns null, for instance kInvalidHandle for
  // PerformanceData, which has a name but no hive.
  if (!hive) return r;
  std::vector<std::string> parts;
  // With kKeyWow64_32Key, SOFTWARE\X under LocalMachine becomes the parts SOFTWARE, WOW6432Node,
  // X.
  if ((r = Hive::SplitPath(root, subKey, (view & kKeyWow64_32Key) != 0, parts)) != kSuccess)
    return r;
  int64_t rootId = 0;
  // On a writable hive this makes a missing root key even when create is false; create governs
  // just the parts below it.
  if ((r = hive->RootId(root, rootId)) != kSuccess) return r;
  // With no parts, Walk hands back rootId itself, which is how an empty sub key opens the root.
  return hive->Walk(rootId, parts, create, id, created);
}

}  // namespace

// Hive::RootId stores and looks up the root rows under these names, so changing one would cut
// existing hives off from their keys. It also takes the empty text as an invalid handle.
std::string RegRootName(RegRoot root) {
  switch (root) {
    case RegRoot::ClassesRoot:
      return "HKEY_CLASSES_ROOT";
    case RegRoot::CurrentUser:
      return "HKEY_CURRENT_USER";
    case RegRoot::LocalMachine:
      return "HKEY_LOCAL_MACHINE";
    case RegRoot::Users:
      return "HKEY_USERS";
    case RegRoot::CurrentConfig:
      return "HKEY_CURRENT_CONFIG";
    case RegRoot::PerformanceData:
      return "HKEY_PERFORMANCE_DATA";
    case RegRoot::None:
      break;
  }
  return std::string();
}

RegRoot RegRootFromName(std::string_view name) {
  for (RegRoot r : {RegRoot::ClassesRoot, RegRoot::CurrentUser, RegRoot::LocalMachine,
                    RegRoot::Users, RegRoot::PerformanceData, RegRoot::CurrentConfig})
    if (RegRootName(r) == name) return r;
  return RegRoot::None;
}

RegKey::~RegKey() { Close(); }

// Clearing the source's hive_ is enough to close it: the other methods test hive_ before they use
// id_ or access_.
RegKey::RegKey(RegKey&& other) noexcept
    : hive_(std::exchange(other.hive_, nullptr)), id_(other.id_), access_(other.access_) {}

RegKey& RegKey::operator=(RegKey&& other) noexcept {
  // Without this test a self-move would close the key and lose it.
  if (this != &other) {
    Close();
    hive_ = std::exchange(other.hive_, nullptr);
    id_ = other.id_;
    access_ = other.access_;
  }
  return *this;
}

Result RegKey::Close() {
  if (!hive_) return kInvalidHandle;
  // The hive is not freed: Hive::ForRoot owns it and shares it between keys.
  hive_ = nullptr;
  id_ = 0;
  access_ = 0;
  return kSuccess;
}

Result RegKey::Open(RegRoot root, std::string_view subKey, uint32_t access, RegKey& out) {
  out.Close();
  Result r = kSuccess;
  Hive* hive = Hive::ForRoot(root, r);
  if (!hive) return r;
  std::lock_guard<std::recursive_mutex> lock(hive->Lock());
  // Must come before the lookup: on a read-only hive it may switch to a newer copy of the
  // database.
  hive->Refresh();
  int64_t id = 0;
  if ((r = Locate(root, subKey, access, false, hive, id, nullptr)) != kSuccess) return r;
  // Tested after the lookup, so a missing key reports kFileNotFound first. kKeyWrite (0x20006)
  // holds both bits and is refused on a read-only hive; kKeyRead (0x20019) holds neither.
  if ((access & (kKeySetValue | kKeyCreateSubKey)) && !hive->Writable()) return kAccessDenied;
  out.hive_ = hive;
  out.id_ = id;
  out.access_ = access;
  return kSuccess;
}

// Lookup and inserts share one transaction, so missing parents are made together or not at all.
// The created flag is set before the commit and counts only when the result is kSuccess.
Result RegKey::Create(RegRoot root, std::string_view subKey, uint32_t access, RegKey& out,
                      bool* created) {
  out.Close();
  Result r = kSuccess;
  Hive* hive = Hive::ForRoot(root, r);
  if (!hive) return r;
  std::lock_guard<std::recursive_mutex> lock(hive->Lock());
  if ((r = hive->BeginWrite()) != kSuccess) return r;
  int64_t id = 0;
  r = Locate(root, subKey, access, true, hive, id, created);
  if (r == kSuccess)
    r = hive->Commit();
  else
    hive->Rollback();
  if (r != kSuccess) return r;
  out.hive_ = hive;
  out.id_ = id;
  out.access_ = access;
  return kSuccess;
}

static Result DeleteImpl(RegRoot root, std::string_view subKey, uint32_t view, bool tree) {
  Result r = kSuccess;
  Hive* hive = Hive::ForRoot(root, r);
  if (!hive) return r;
  std::vector<std::string> parts;
  // Locate splits the path again; splitting here first refuses a bad path or a root before any
  // transaction begins.
  if ((r = Hive::SplitPath(root, subKey, (view & kKeyWow64_32Key) != 0, parts)) != kSuccess)
    return r;
  if (parts.empty()) return kAccessDenied;  // a root key cannot be deleted
  std::lock_guard<std::recursive_mutex> lock(hive->Lock());
  if ((r = hive->BeginWrite()) != kSuccess) return r;
  int64_t id = 0;
  // Looked up inside the transaction, so no other process can remove or replace the key between
  // the lookup and the delete.
  r = Locate(root, subKey, view, false, hive, id, nullptr);
  if (r == kSuccess) r = hive->DeleteKey(id, tree);
  if (r == kSuccess) return hive->Commit();
  hive->Rollback();
  return r;
}

Result RegKey::DeleteKey(RegRoot root, std::string_view subKey, uint32_t view) {
  return DeleteImpl(root, subKey, view, false);
}

Result RegKey::DeleteTree(RegRoot root, std::string_view subKey, uint32_t view) {
  return DeleteImpl(root, subKey, view, true);
}

Result RegKey::QueryValue(std::string_view name, uint32_t* type, std::vector<uint8_t>* data,
                          RegText text) const {
  if (!hive_) return kInvalidHandle;
  if (!(access_ & kKeyQueryValue)) return kAccessDenied;
  std::lock_guard<std::recursive_mutex> lock(hive_->Lock());
  hive_->Refresh();
  HiveValue v;
  // GetValue tells a missing value (kFileNotFound) from a key deleted since it was opened
  // (kKeyDeleted).
  if (Result r = hive_->GetValue(id_, name, v); r != kSuccess) return r;
  if (type) *type = v.type;
  if (data) *data = FromStored(v.type, std::move(v.data), text);
  return kSuccess;
}

Result RegKey::SetValue(std::string_view name, uint32_t type, const void* data, size_t size,
                        RegText text) {
  if (!hive_) return kInvalidHandle;
  if (!(access_ & kKeySetValue)) return kAccessDenied;
  if (name.size() > kMaxValueName) return kInvalidParameter;
  std::lock_guard<std::recursive_mutex> lock(hive_->Lock());
  Result r = hive_->BeginWrite();
  if (r != kSuccess) return r;
  // With size 0 the caller's pointer may be null, so an empty literal stands in for it.
  r = hive_->SetValue(id_, name, type, ToStored(type, size ? data : "", size, text));
  if (r == kSuccess) return hive_->Commit();
  hive_->Rollback();
  return r;
}

Result RegKey::DeleteValue(std::string_view name) {
  if (!hive_) return kInvalidHandle;
  if (!(access_ & kKeySetValue)) return kAccessDenied;
  std::lock_guard<std::recursive_mutex> lock(hive_->Lock());
  // A transaction of its own, so that the limit on file sizes bounds it too.
  Result r = hive_->BeginWrite();
  if (r != kSuccess) return r;
  r = hive_->DeleteValue(id_, name);
  if (r == kSuccess) return hive_->Commit();
  hive_->Rollback();
  return r;
}

Result RegKey::QueryInfo(uint32_t* subKeys, uint32_t* values) const {
  if (!hive_) return kInvalidHandle;
  if (!(access_ & kKeyQueryValue)) return kAccessDenied;
  std::lock_guard<std::recursive_mutex> lock(hive_->Lock());
  hive_->Refresh();
  // Counting the rows of a deleted key would succeed with 0, so its existence is checked first.
  if (Result r = hive_->KeyExists(id_); r != kSuccess) return r;
  uint32_t k = 0, v = 0;
  if (Result r = hive_->CountChildren(id_, k); r != kSuccess) return r;
  if (Result r = hive_->CountValues(id_, v); r != kSuccess) return r;
  // Written after both counts succeeded, so a failure leaves the caller's variables untouched.
  if (subKeys) *subKeys = k;
  if (values) *values = v;
  return kSuccess;
}

Result RegKey::EnumKey(uint32_t index, std::string& name) const {
  if (!hive_) return kInvalidHandle;
  if (!(access_ & kKeyEnumerateSubKeys)) return kAccessDenied;
  std::lock_guard<std::recursive_mutex> lock(hive_->Lock());
  hive_->Refresh();
  Result r = hive_->ChildAt(id_, index, name, nullptr);
  // A deleted key has no rows either, so running out of items may mean that the key is gone. Each
  // call looks up its index afresh: deleting sub key 0 moves sub key 1 to index 0, and a loop that
  // counts up would skip it.
  if (r == kNoMoreItems && hive_->KeyExists(id_) != kSuccess) return kKeyDeleted;
  return r;
}

Result RegKey::EnumValue(uint32_t index, std::string& name, uint32_t* type,
                         std::vector<uint8_t>* data, RegText text) const {
  if (!hive_) return kInvalidHandle;
  if (!(access_ & kKeyQueryValue)) return kAccessDenied;
  std::lock_guard<std::recursive_mutex> lock(hive_->Lock());
  hive_->Refresh();
  HiveValue v;
  Result r = hive_->ValueAt(id_, index, v);
  // As in EnumKey, the end of the list is told apart from a deleted key.
  if (r == kNoMoreItems && hive_->KeyExists(id_) != kSuccess) return kKeyDeleted;
  if (r != kSuccess) return r;
  name = v.name;
  if (type) *type = v.type;
  if (data) *data = FromStored(v.type, std::move(v.data), text);
  return kSuccess;
}

}  // namespace plat
