#include "platform/RegistryHive.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/Folders.h"

namespace plat::detail {
namespace {

constexpr int kBusyTimeoutMs = 10000;
constexpr size_t kMaxKeyName = 255;
constexpr int64_t kTopParent = 0;

bool IEquals(std::string_view a, std::string_view b) { return FoldName(a) == FoldName(b); }

void MakeParents(const std::string& file, mode_t mode) {
  for (size_t i = 1; i < file.size(); ++i) {
    if (file[i] != '/') continue;
    ::mkdir(file.substr(0, i).c_str(), mode);
  }
}

struct ResetOnExit {
  sqlite3_stmt* st;
  ~ResetOnExit() {
    if (st) {
      sqlite3_reset(st);
      sqlite3_clear_bindings(st);
    }
  }
};

void BindText(sqlite3_stmt* st, int i, std::string_view s) {
  sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

std::string ColumnText(sqlite3_stmt* st, int i) {
  const unsigned char* t = sqlite3_column_text(st, i);
  return t ? std::string(reinterpret_cast<const char*>(t),
                         static_cast<size_t>(sqlite3_column_bytes(st, i)))
           : std::string();
}

// A row of (name, type, data) from the values table.
void ColumnValue(sqlite3_stmt* st, HiveValue& value) {
  value.name = ColumnText(st, 0);
  value.type = static_cast<uint32_t>(sqlite3_column_int64(st, 1));
  const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(st, 2));
  value.data.assign(blob, blob + sqlite3_column_bytes(st, 2));
}

}  // namespace

std::string FoldName(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

Hive* Hive::ForRoot(RegRoot root, Result& result) {
  static std::mutex mapMutex;
  static std::unordered_map<std::string, std::unique_ptr<Hive>> hives;
  bool user = false;
  switch (root) {
    case RegRoot::CurrentUser:
      user = true;
      break;
    case RegRoot::LocalMachine:
    case RegRoot::ClassesRoot:
    case RegRoot::Users:
    case RegRoot::CurrentConfig:
      break;
    default:
      result = kInvalidHandle;
      return nullptr;
  }
  std::string path = user ? Folders::UserRegistryPath() : Folders::MachineRegistryPath();
  std::lock_guard<std::mutex> lock(mapMutex);
  auto it = hives.find(path);
  if (it != hives.end()) {
    result = kSuccess;
    return it->second.get();
  }
  std::unique_ptr<Hive> hive(new Hive(path));
  bool writable = user || Folders::MachineUnderRoot() || ::geteuid() == 0;
  result = hive->OpenDb(writable);
  if (result != kSuccess) return nullptr;
  Hive* raw = hive.get();
  hives.emplace(path, std::move(hive));
  return raw;
}

Hive::~Hive() {
  for (auto& [sql, st] : statements_) sqlite3_finalize(st);
  if (db_) sqlite3_close(db_);
}

Result Hive::OpenDb(bool writable) {
  writable_ = writable;
  int flags = SQLITE_OPEN_NOMUTEX;
  if (writable) {
    bool userHive = path_ == Folders::UserRegistryPath();
    MakeParents(path_, userHive && !Folders::MachineUnderRoot() ? 0700 : 0755);
    // The database inherits this file's mode: the user's hive is private.
    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, userHive ? 0600 : 0644);
    if (fd < 0) return ResultFromErrno(errno);
    ::close(fd);
    flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  } else {
    if (::access(path_.c_str(), R_OK) != 0) return kFileNotFound;
    flags |= SQLITE_OPEN_READONLY;
  }
  if (sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr) != SQLITE_OK) return kRegistryIoFailed;
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  if (!writable) return kSuccess;
  // Switching to WAL needs a moment without readers; another process may be
  // doing the same, so retry while busy.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    int rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) break;
    if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || std::chrono::steady_clock::now() > deadline)
      return kRegistryIoFailed;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const char* schema =
      "PRAGMA synchronous=NORMAL;"
      "BEGIN IMMEDIATE;"
      "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL,"
      " name TEXT NOT NULL, fold TEXT NOT NULL, UNIQUE(parent, fold));"
      "CREATE TABLE IF NOT EXISTS vals(id INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL,"
      " name TEXT NOT NULL, fold TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
      " UNIQUE(key, fold));"
      "COMMIT;";
  if (sqlite3_exec(db_, schema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return kRegistryIoFailed;
  }
  return kSuccess;
}

sqlite3_stmt* Hive::Prepare(const char* sql) {
  auto it = statements_.find(sql);
  if (it != statements_.end()) return it->second;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) return nullptr;
  statements_.emplace(sql, st);
  return st;
}

Result Hive::Step(sqlite3_stmt* st, bool& row) {
  int rc = sqlite3_step(st);
  row = rc == SQLITE_ROW;
  if (rc == SQLITE_ROW || rc == SQLITE_DONE) return kSuccess;
  if (rc == SQLITE_READONLY) return kAccessDenied;
  return kRegistryIoFailed;
}

Result Hive::Begin() {
  if (!writable_) return kAccessDenied;
  return sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK
             ? kSuccess
             : kRegistryIoFailed;
}

Result Hive::Commit() {
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return kSuccess;
  Rollback();
  return kRegistryIoFailed;
}

void Hive::Rollback() {
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Result Hive::RootId(RegRoot root, int64_t& id) {
  std::string name = RegRootName(root);
  if (name.empty()) return kInvalidHandle;
  if (FindChild(kTopParent, name, id) == kSuccess) return kSuccess;
  if (!writable_) return kFileNotFound;
  bool created = false;
  return CreateChild(kTopParent, name, id, created);
}

Result Hive::SplitPath(RegRoot root, std::string_view subKey, bool view32,
                       std::vector<std::string>& parts) {
  parts.clear();
  if (!subKey.empty() && subKey.back() == '\\') subKey.remove_suffix(1);
  if (subKey.empty()) return kSuccess;
  size_t start = 0;
  for (;;) {
    size_t end = subKey.find('\\', start);
    std::string_view part =
        subKey.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || part.size() > kMaxKeyName) return kInvalidParameter;
    parts.emplace_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // The 32-bit view sees HKLM\SOFTWARE\X at HKLM\SOFTWARE\WOW6432Node\X.
  if (view32 && root == RegRoot::LocalMachine && parts.size() >= 2 &&
      IEquals(parts[0], "SOFTWARE") && !IEquals(parts[1], "WOW6432Node"))
    parts.insert(parts.begin() + 1, "WOW6432Node");
  return kSuccess;
}

Result Hive::KeyExists(int64_t id) {
  sqlite3_stmt* st = Prepare("SELECT 1 FROM keys WHERE id=?");
  if (!st) return kRegistryIoFailed;
  ResetOnExit guard{st};
  sqlite3_bind_int64(st, 1, id);
  bool row = false;
  if (Result r = Step(st, row); r != kSuccess) return r;
  return row ? kSuccess : kKeyDeleted;
}

Result Hive::FindChild(int64_t parent, std::string_view name, int64_t& id) {
  sqlite3_stmt* st = Prepare("SELECT id FROM keys WHERE parent=? AND fold=?");
  if (!st) return kRegistryIoFailed;
  ResetOnExit guard{st};
  sqlite3_bind_int64(st, 1, parent);
  BindText(st, 2, FoldName(name));
  bool row = false;
  if (Result r = Step(st, row); r != kSuccess) return r;
  if (!row) return kFileNotFound;
  id = sqlite3_column_int64(st, 0);
  return kSuccess;
}

Result Hive::CreateChild(int64_t parent, std::string_view name, int64_t& id, bool& created) {
  if (FindChild(parent, name, id) == kSuccess) {
    created = false;
    return kSuccess;
  }
  if (!writable_) return kAccessDenied;
  sqlite3_stmt* st = Prepare("INSERT INTO keys(parent, name, fold) VALUES(?,?,?)");
  if (!st) return kRegistryIoFailed;
  ResetOnExit guard{st};
  sqlite3_bind_int64(st, 1, parent);
  BindText(st, 2, name);
  BindText(st, 3, FoldName(name));
  bool row = false;
  if (Result r = Step(st, row); r != kSuccess) return r;
  id = sqlite3_last_insert_rowid(db_);
  created = true;
  return kSuccess;
}

Result Hive::Walk(int64_t from, const std::vector<std::string>& parts, bool create, int64_t& id,
                  bool* created) {
  id = from;
  bool any = false;
  for (const std::string& part : parts) {
    int64_t next = 0;
    Result r = kSuccess;
    if (create) {
      bool made = false;
      r = CreateChild(id, part, next, made);
      any = any || made;
    } else {
      r = FindChild(id, part, next);
    }
    if (r != kSuccess) return r;
    id = next;
  }
  if (created) *created = any;
  return kSuccess;
}

Result Hive::CountRows(const char* sql, int64_t id, uint32_t& count) {
  sqlite3_stmt* st = Prepare(sql);
  if (!st) return kRegistryIoFailed;
  ResetOnExit guard{st};
  sqlite3_bind_int64(st, 1, id);
  bool row = false;
  if (Result r = Step(st, row); r != kSuccess) return r;
  count = static_cast<uint32_t>(sqlite3_column_int64(st, 0));
  return kSuccess;
}

Result Hive::CountChildren(int64_t id, uint32_t& count) {
  return CountRows("SELECT COUNT(*) FROM keys WHERE parent=?", id, count);
}

Result Hive::CountValues(int64_t id, uint32_t& count) {
  return CountRows("SELECT COUNT(*) FROM vals WHERE key=?", id, count);
}

Result Hive::ChildAt(int64_t id, uint32_t index, std::string& name, int64_t* childId) {
  sqlite3_stmt* st =
      Prepare("SELECT name, id FROM keys WHERE parent=? ORDER BY fold LIMIT 1 OFFSET ?");
  if (!st) return kRegistryIoFailed;
  ResetOnExit guard{st};
  sqlite3_bind_int64(st, 1, id);
  sqlite3_bind_int64(st, 2, index);
  bool row = false;
  if (Result r = Step(st, row); r != kSuccess) return r;
  if (!row) return kNoMoreItems;
  name = ColumnText(st, 0);
  if (childId) *childId = sqlite3_column_int64(st, 1);
  return kSuccess;
}

Result Hive::ValueAt(int64_t id, uint32_t index, HiveValue& value) {
  sqlite3_stmt* st =
      Prepare("SELECT name, type, data FROM vals WHERE key=? ORDER BY id LIMIT 1 OFFSET ?");
  if (!st) return kRegistryIoFailed;
  ResetOnExit guard{st};
  sqlite3_bind_int64(st, 1, id);
  sqlite3_bind_int64(st, 2, index);
  bool row = false;
  if (Result r = Step(st, row); r != kSuccess) return r;
  if (!row) return kNoMoreItems;
  ColumnValue(st, value);
  return kSuccess;
}

Result Hive::GetValue(int64_t id, std::string_view name, HiveValue& value) {
  sqlite3_stmt* st = Prepare("SELECT name, type, data FROM vals WHERE key=? AND fold=?");
  if (!st) return kRegistryIoFailed;
  {
    ResetOnExit guard{st};
    sqlite3_bind_int64(st, 1, id);
    BindText(st, 2, FoldName(name));
    bool row = false;
    if (Result r = Step(st, row); r != kSuccess) return r;
    if (row) {
      ColumnValue(st, value);
      return kSuccess;
    }
  }
  Result exists = KeyExists(id);
  return exists == kSuccess ? kFileNotFound : exists;
}

Result Hive::SetValue(int64_t id, std::string_view name, uint32_t type,
                      const std::vector<uint8_t>& data) {
  if (!writable_) return kAccessDenied;
  if (Result r = KeyExists(id); r != kSuccess) return r;
  // An existing value keeps its name's case and its place in the enumeration.
  sqlite3_stmt* st = Prepare(
      "INSERT INTO vals(key, name, fold, type, data) VALUES(?,?,?,?,?)"
      " ON CONFLICT(key, fold) DO UPDATE SET type=excluded.type, data=excluded.data");
  if (!st) return kRegistryIoFailed;
  ResetOnExit guard{st};
  sqlite3_bind_int64(st, 1, id);
  BindText(st, 2, name);
  BindText(st, 3, FoldName(name));
  sqlite3_bind_int64(st, 4, type);
  sqlite3_bind_blob(st, 5, data.empty() ? "" : static_cast<const void*>(data.data()),
                    static_cast<int>(data.size()), SQLITE_TRANSIENT);
  bool row = false;
  return Step(st, row);
}

Result Hive::DeleteValue(int64_t id, std::string_view name) {
  if (!writable_) return kAccessDenied;
  sqlite3_stmt* st = Prepare("DELETE FROM vals WHERE key=? AND fold=?");
  if (!st) return kRegistryIoFailed;
  {
    ResetOnExit guard{st};
    sqlite3_bind_int64(st, 1, id);
    BindText(st, 2, FoldName(name));
    bool row = false;
    if (Result r = Step(st, row); r != kSuccess) return r;
    if (sqlite3_changes(db_) > 0) return kSuccess;
  }
  Result exists = KeyExists(id);
  return exists == kSuccess ? kFileNotFound : exists;
}

Result Hive::DeleteKey(int64_t id, bool tree) {
  if (!writable_) return kAccessDenied;
  uint32_t children = 0;
  if (Result r = CountChildren(id, children); r != kSuccess) return r;
  if (children > 0 && !tree) return kAccessDenied;
  const char* sqlVals =
      "WITH RECURSIVE sub(id) AS (SELECT ? UNION ALL SELECT k.id FROM keys k JOIN sub ON "
      "k.parent=sub.id)"
      " DELETE FROM vals WHERE key IN sub";
  const char* sqlKeys =
      "WITH RECURSIVE sub(id) AS (SELECT ? UNION ALL SELECT k.id FROM keys k JOIN sub ON "
      "k.parent=sub.id)"
      " DELETE FROM keys WHERE id IN sub";
  for (const char* sql : {sqlVals, sqlKeys}) {
    sqlite3_stmt* st = Prepare(sql);
    if (!st) return kRegistryIoFailed;
    ResetOnExit guard{st};
    sqlite3_bind_int64(st, 1, id);
    bool row = false;
    if (Result r = Step(st, row); r != kSuccess) return r;
  }
  return kSuccess;
}

}  // namespace plat::detail
