#include "platform/RegistryHive.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/Folders.h"
#include "platform/RegistryLimit.h"
#include "platform/RegistryView.h"

namespace plat::detail {
namespace {

constexpr int kBusyTimeoutMs = 10000;
constexpr size_t kMaxKeyName = 255;
constexpr int64_t kTopParent = 0;

bool IEquals(std::string_view a, std::string_view b) { return FoldName(a) == FoldName(b); }

// Folders and files made here get their mode whatever the umask: a root whose
// umask is 077 must not make the machine hive private to itself.
// Makes the folders above `file` that are missing: 0, or the error of the
// first that could not be made (its file then cannot be made either).
int MakeParents(const std::string& file, mode_t mode) {
  int failed = 0;
  for (size_t i = 1; i < file.size(); ++i) {
    if (file[i] != '/') continue;
    std::string folder = file.substr(0, i);
    if (::mkdir(folder.c_str(), mode) == 0)
      ::chmod(folder.c_str(), mode);
    else if (errno != EEXIST && failed == 0)
      failed = errno;
  }
  return failed;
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

namespace {

// The upper case of a character as the registry compares names: ASCII,
// Latin-1, Latin Extended-A, Greek and Cyrillic letters; others stay.
uint32_t Upper(uint32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 0x20 : c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : c - 1;
    return (c & 1) ? c - 1 : c;
  }
  if (c == 0x3C2) return 0x3A3;
  if (c >= 0x3B1 && c <= 0x3CB) return c - 0x20;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

// Decodes one well-formed UTF-8 sequence at s[i]; 0 when there is none.
size_t DecodeUtf8(std::string_view s, size_t i, uint32_t& cp) {
  uint8_t c = static_cast<uint8_t>(s[i]);
  size_t len = c < 0x80                  ? 1
               : (c >= 0xC2 && c < 0xE0) ? 2
               : (c >= 0xE0 && c < 0xF0) ? 3
               : (c >= 0xF0 && c < 0xF5) ? 4
                                         : 0;
  if (len == 0 || i + len > s.size()) return 0;
  cp = len == 1 ? c : c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    uint8_t cc = static_cast<uint8_t>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  return len;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {  // every letter Upper changes lies below U+10000
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The fold of hives written before names folded beyond ASCII.
std::string AsciiFold(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

void SqlFold(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  size_t size = t ? static_cast<size_t>(sqlite3_value_bytes(argv[0])) : 0;
  std::string folded = FoldName(t ? std::string_view(t, size) : std::string_view());
  sqlite3_result_text(ctx, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

// The schema's version in "PRAGMA user_version": 1 has key ids that are never
// reused and names folded beyond ASCII.
constexpr int kSchemaVersion = 1;

}  // namespace

std::string FoldName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    uint32_t cp = 0;
    size_t len = DecodeUtf8(name, i, cp);
    if (len == 0) {  // bytes that are no UTF-8 compare as they are
      out += name[i++];
      continue;
    }
    if (len == 1) {
      out += static_cast<char>(Upper(cp));
    } else if (uint32_t up = Upper(cp); up == cp) {
      out.append(name.substr(i, len));
    } else {
      AppendUtf8(out, up);
    }
    i += len;
  }
  return out;
}

std::string Hive::Fold(std::string_view name) const {
  return legacyFold_ ? AsciiFold(name) : FoldName(name);
}

std::string Hive::PathForRoot(RegRoot root) {
  switch (root) {
    case RegRoot::CurrentUser:
      return Folders::UserRegistryPath();
    case RegRoot::LocalMachine:
    case RegRoot::ClassesRoot:
    case RegRoot::Users:
    case RegRoot::CurrentConfig:
      return Folders::MachineRegistryPath();
    default:
      return std::string();
  }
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

Hive::~Hive() { CloseDb(); }

void Hive::CloseDb() {
  for (auto& [sql, st] : statements_) sqlite3_finalize(st);
  statements_.clear();
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
}

namespace {

// The result for an errno of opening or making a hive's file.
Result OpenFailure(int err) {
  if (err == EFBIG) return kFileTooLarge;
  if (err == ENOSPC) return kDiskFull;
  return ResultFromErrno(err);
}

// Makes the user's hive when it is missing, private to the user: its mode is
// set on the descriptor, whatever the process's mask, and its journal takes
// that mode. Then opens it to write: 0, or errno.
int OpenUserHive(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0)
    ::fchmod(fd, 0600);
  else if (errno == EEXIST)
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

// Opens the machine hive's live database to write, making it first where it
// is missing: 0, or errno. `made` tells that it was missing.
int OpenLiveHive(const std::string& live, const std::string& view, bool& made) {
  int fd = ::open(live.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    if (const int err = MakeLiveHive(live, view); err != 0) return err;
    made = true;
    fd = ::open(live.c_str(), O_RDWR | O_CLOEXEC);
  }
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

}  // namespace

Result Hive::OpenDb(bool writable) {
  const bool userHive = path_ == Folders::UserRegistryPath();
  published_ = !userHive;
  file_ = userHive ? path_ : Folders::MachineRegistryLivePath();
  writable_ = writable;
  bool made = false;
  if (writable) {
    const int parentsFailed =
        MakeParents(file_, userHive && !Folders::MachineUnderRoot() ? 0700 : 0755);
    int err = userHive ? OpenUserHive(file_) : OpenLiveHive(file_, path_, made);
    if (err != 0) {
      // A file that is missing because its folder could not be made is
      // missing for the folder's reason (permission denied, most often).
      if (err == ENOENT && parentsFailed != 0) err = parentsFailed;
      // A machine hive under PLAT_ROOT that another user made is read like
      // the real one by a normal user.
      if (userHive || (err != EACCES && err != EPERM && err != EROFS) ||
          ::access(path_.c_str(), R_OK) != 0)
        return OpenFailure(err);
      writable_ = writable = false;
    }
  }
  if (!writable) {
    if (::access(path_.c_str(), R_OK) != 0) return kFileNotFound;
    view_ = true;
    return OpenReader();
  }
  if (sqlite3_open_v2(file_.c_str(), &db_, SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_READWRITE, nullptr) !=
      SQLITE_OK)
    return kRegistryIoFailed;
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  sqlite3_create_function(db_, "nv_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, SqlFold,
                          nullptr, nullptr);
  // A rollback journal, never a write-ahead log: the log's side files vanish
  // with the last writer, and the log's readers take read locks in its
  // shared-memory file, which a writer waits on. Leaving a log needs a moment
  // without other connections; another process may be doing the same, so
  // retry while busy.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    sqlite3_stmt* st = nullptr;
    std::string mode;
    int rc = sqlite3_prepare_v2(db_, "PRAGMA journal_mode=DELETE", -1, &st, nullptr);
    if (rc == SQLITE_OK) {
      rc = sqlite3_step(st);
      if (rc == SQLITE_ROW) {
        mode = ColumnText(st, 0);
        rc = SQLITE_OK;
      }
    }
    sqlite3_finalize(st);
    if (rc == SQLITE_OK && mode == "delete") break;
    if ((rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED) ||
        std::chrono::steady_clock::now() > deadline)
      return kRegistryIoFailed;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // No cache spill and no statement journal on disk: a transaction's journal
  // then holds one header and each page it changes once, which is what
  // BoundToFileSizeLimit counts on, and no temporary file can pass the limit.
  if (sqlite3_exec(db_, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_exec(db_, "PRAGMA cache_spill=OFF", nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_exec(db_, "PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
    return kRegistryIoFailed;
  Result r = UpgradeSchema();
  if (r == kSuccess) {
    const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) r = Failure(rc);
  }
  if (r != kSuccess) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return r;
  }
  // A view missing, left behind by a writer killed before it published, or
  // of a hive an earlier version kept under the view's name (which other
  // users may hold open) is written anew.
  Publish(made);
  return kSuccess;
}

Result Hive::OpenReader() {
  sqlite3* db = nullptr;
  dev_t device = 0;
  ino_t inode = 0;
  if (OpenView(path_, &db, device, inode) != SQLITE_OK) {
    sqlite3_close(db);
    return db_ ? kSuccess : kRegistryIoFailed;
  }
  CloseDb();
  db_ = db;
  file_ = path_;
  viewDevice_ = device;
  viewInode_ = inode;
  sqlite3_create_function(db_, "nv_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, SqlFold,
                          nullptr, nullptr);
  // A hive no writer has brought up to date yet is read with its own fold.
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    legacyFold_ = sqlite3_column_int(st, 0) < kSchemaVersion;
  sqlite3_finalize(st);
  return kSuccess;
}

void Hive::Refresh() {
  if (view_ && ViewReplaced(path_, viewDevice_, viewInode_)) OpenReader();
}

void Hive::Publish(bool always) {
  if (!published_ || !writable_) return;
  // The writer's lock keeps the copy whole and the views in the order of
  // their commits: a later commit's view is never replaced by an earlier one.
  std::string why;
  const int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    why = ResultText(Failure(rc));
  } else {
    if (always || !ViewIsCurrent(db_, path_))
      if (const int err = WriteView(db_, path_); err != 0) why = std::strerror(err);
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  }
  if (why.empty()) return;
  std::fprintf(stderr,
               "%s: the copy of the registry that other users read (%s) was not brought up to "
               "date: %s; they read an earlier state until the next change\n",
               program_invocation_short_name, path_.c_str(), why.c_str());
  std::fflush(stderr);
}

Result Hive::UpgradeSchema() {
  int version = 0;
  bool hasKeys = false;
  {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      version = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    st = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='keys'",
                           -1, &st, nullptr) == SQLITE_OK)
      hasKeys = sqlite3_step(st) == SQLITE_ROW;
    sqlite3_finalize(st);
  }
  if (version >= kSchemaVersion) return kSuccess;
  // A hive that is up to date is opened without a write, under any limit.
  if (Result r = BoundToFileSizeLimit(); r != kSuccess) return r;
  // AUTOINCREMENT: a deleted key's id is never given to a new key, so a handle
  // to the deleted key can never write into another one.
  const char* create =
      "CREATE TABLE keys1(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
      " name TEXT NOT NULL, fold TEXT NOT NULL, UNIQUE(parent, fold));"
      "CREATE TABLE IF NOT EXISTS vals(id INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL,"
      " name TEXT NOT NULL, fold TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
      " UNIQUE(key, fold));";
  if (sqlite3_exec(db_, create, nullptr, nullptr, nullptr) != SQLITE_OK) return kRegistryIoFailed;
  if (hasKeys) {
    // Names stored before folded ASCII only. Two names that now fold alike
    // under one parent keep their old fold, so no stored key is lost.
    const char* move =
        "INSERT INTO keys1(id, parent, name, fold) SELECT id, parent, name, fold FROM keys;"
        "DROP TABLE keys;"
        "UPDATE OR IGNORE keys1 SET fold=nv_fold(name) WHERE fold<>nv_fold(name);"
        "UPDATE OR IGNORE vals SET fold=nv_fold(name) WHERE fold<>nv_fold(name);";
    if (sqlite3_exec(db_, move, nullptr, nullptr, nullptr) != SQLITE_OK) return kRegistryIoFailed;
  }
  const char* finish =
      "ALTER TABLE keys1 RENAME TO keys;"
      "PRAGMA user_version=1;";
  if (sqlite3_exec(db_, finish, nullptr, nullptr, nullptr) != SQLITE_OK) return kRegistryIoFailed;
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

Result Hive::Failure(int rc) const { return SqliteFailure(db_, rc, bounded_); }

Result Hive::Step(sqlite3_stmt* st, bool& row) {
  int rc = sqlite3_step(st);
  row = rc == SQLITE_ROW;
  if (rc == SQLITE_ROW || rc == SQLITE_DONE) return kSuccess;
  return Failure(rc);
}

Result Hive::BoundToFileSizeLimit() { return BoundToFileSizeLimitOf(db_, bounded_); }

Result Hive::Begin() {
  if (!writable_) return kAccessDenied;
  const int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? kSuccess : Failure(rc);
}

Result Hive::BeginWrite() {
  if (Result r = Begin(); r != kSuccess) return r;
  if (Result r = BoundToFileSizeLimit(); r != kSuccess) {
    Rollback();
    return r;
  }
  return kSuccess;
}

Result Hive::Commit() {
  const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) {
    Publish(false);
    return kSuccess;
  }
  const Result r = Failure(rc);
  Rollback();
  return r;
}

void Hive::Rollback() {
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Result Hive::RootId(RegRoot root, int64_t& id) {
  std::string name = RegRootName(root);
  if (name.empty()) return kInvalidHandle;
  if (FindChild(kTopParent, name, id) == kSuccess) return kSuccess;
  if (!writable_) return kFileNotFound;
  // A root key is made at its first open, outside any change of the caller's:
  // held under the limit on file sizes as every write is.
  if (Result r = BoundToFileSizeLimit(); r != kSuccess) return r;
  bool created = false;
  const Result r = CreateChild(kTopParent, name, id, created);
  // Made outside a transaction of the caller's: committed already.
  if (r == kSuccess && created && sqlite3_get_autocommit(db_)) Publish(false);
  return r;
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
  // The 32-bit view sees HKLM\SOFTWARE\X at HKLM\SOFTWARE\WOW6432Node\X, and
  // HKLM\SOFTWARE itself is the redirected key (its sub keys are the 32-bit ones).
  if (view32 && root == RegRoot::LocalMachine && !parts.empty() && IEquals(parts[0], "SOFTWARE") &&
      (parts.size() == 1 || !IEquals(parts[1], "WOW6432Node")))
    parts.insert(parts.begin() + 1, "WOW6432Node");
  if (parts.size() > kMaxKeyDepth) return kInvalidParameter;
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
  BindText(st, 2, Fold(name));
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
  BindText(st, 3, Fold(name));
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

Result Hive::ChildrenOf(int64_t id, std::vector<std::pair<std::string, int64_t>>& children) {
  children.clear();
  sqlite3_stmt* st = Prepare("SELECT name, id FROM keys WHERE parent=? ORDER BY fold");
  if (!st) return kRegistryIoFailed;
  ResetOnExit guard{st};
  sqlite3_bind_int64(st, 1, id);
  for (bool row = true;;) {
    if (Result r = Step(st, row); r != kSuccess) return r;
    if (!row) return kSuccess;
    children.emplace_back(ColumnText(st, 0), sqlite3_column_int64(st, 1));
  }
}

Result Hive::ValuesOf(int64_t id, std::vector<HiveValue>& values) {
  values.clear();
  sqlite3_stmt* st = Prepare("SELECT name, type, data FROM vals WHERE key=? ORDER BY id");
  if (!st) return kRegistryIoFailed;
  ResetOnExit guard{st};
  sqlite3_bind_int64(st, 1, id);
  for (bool row = true;;) {
    if (Result r = Step(st, row); r != kSuccess) return r;
    if (!row) return kSuccess;
    values.emplace_back();
    ColumnValue(st, values.back());
  }
}

Result Hive::GetValue(int64_t id, std::string_view name, HiveValue& value) {
  sqlite3_stmt* st = Prepare("SELECT name, type, data FROM vals WHERE key=? AND fold=?");
  if (!st) return kRegistryIoFailed;
  {
    ResetOnExit guard{st};
    sqlite3_bind_int64(st, 1, id);
    BindText(st, 2, Fold(name));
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
  BindText(st, 3, Fold(name));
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
    BindText(st, 2, Fold(name));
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
