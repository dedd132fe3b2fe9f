#pragma once
// Internal to the platform layer: one registry hive, a SQLite database shared
// by every process that may write it (rollback journal and a busy time-out).
// The machine hive's other readers read its view (see RegistryView.h). Callers
// hold Lock() around every call and around a whole transaction.
#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/Registry.h"

struct sqlite3;
struct sqlite3_stmt;

namespace plat::detail {

struct HiveValue {
  std::string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
};

class Hive {
 public:
  // The hive that holds a root, opened once per process; null with a result
  // when the root is not stored (performance data, unknown) or cannot be opened.
  static Hive* ForRoot(RegRoot root, Result& result);
  // The file that holds a root's hive; empty for a root that is not stored.
  static std::string PathForRoot(RegRoot root);

  std::recursive_mutex& Lock() { return mutex_; }
  bool Writable() const { return writable_; }
  // The file this process reads and writes: the machine hive's live database
  // for its writers, its view for its other readers.
  const std::string& Path() const { return file_; }

  // A reader of the view moves on to the newest one, so that it reads the
  // last commit; nothing for a writer. Between calls, not inside a snapshot.
  void Refresh();

  // The key id of a root's top key.
  Result RootId(RegRoot root, int64_t& id);

  // Splits a sub key path into names, applying the 32-bit view's redirection.
  // kInvalidParameter for empty or over-long names.
  static Result SplitPath(RegRoot root, std::string_view subKey, bool view32,
                          std::vector<std::string>& parts);

  // A transaction that only reads, or one that may write: a writing one is
  // bounded by the process's limit on file sizes (see BoundToFileSizeLimit).
  Result Begin();
  Result BeginWrite();
  Result Commit();
  void Rollback();

  Result KeyExists(int64_t id);
  Result FindChild(int64_t parent, std::string_view name, int64_t& id);
  Result CreateChild(int64_t parent, std::string_view name, int64_t& id, bool& created);
  Result Walk(int64_t from, const std::vector<std::string>& parts, bool create, int64_t& id,
              bool* created);
  Result CountChildren(int64_t id, uint32_t& count);
  Result CountValues(int64_t id, uint32_t& count);
  Result ChildAt(int64_t id, uint32_t index, std::string& name, int64_t* childId);
  Result ValueAt(int64_t id, uint32_t index, HiveValue& value);
  // Every sub key (name, id) in enumeration order; every value in creation order.
  Result ChildrenOf(int64_t id, std::vector<std::pair<std::string, int64_t>>& children);
  Result ValuesOf(int64_t id, std::vector<HiveValue>& values);
  Result GetValue(int64_t id, std::string_view name, HiveValue& value);
  Result SetValue(int64_t id, std::string_view name, uint32_t type,
                  const std::vector<uint8_t>& data);
  Result DeleteValue(int64_t id, std::string_view name);
  Result DeleteKey(int64_t id, bool tree);

  ~Hive();

 private:
  explicit Hive(std::string path) : path_(std::move(path)) {}
  Result OpenDb(bool writable);
  // Opens the newest view, in place of the one open; the one open stays on a failure.
  Result OpenReader();
  // Inside a writer's lock, writes the view anew where it is not the copy of
  // the last commit (or always). A view that cannot be written is said on
  // standard error: the commit stands, and readers read the view as it was.
  void Publish(bool always);
  void CloseDb();
  // Brings a hive written by an earlier version up to date, inside a transaction.
  Result UpgradeSchema();
  // The fold stored for a name in this hive.
  std::string Fold(std::string_view name) const;
  // Keeps the database and its rollback journal under the process's soft
  // limit on file sizes, so that a write past it is refused in words
  // (kFileTooLarge) and never raises SIGXFSZ; inside a write transaction.
  Result BoundToFileSizeLimit();
  // The result for a failed SQLite call: why the system refused, where known.
  Result Failure(int rc) const;
  sqlite3_stmt* Prepare(const char* sql);
  Result Step(sqlite3_stmt* st, bool& row);
  // Runs a "SELECT COUNT(*) ... WHERE <column>=?" statement for one id.
  Result CountRows(const char* sql, int64_t id, uint32_t& count);

  std::string path_;  // the hive's name: what its readers open
  std::string file_;  // what this process opened
  sqlite3* db_ = nullptr;
  bool writable_ = false;
  bool published_ = false;  // a hive with a view for others (the machine hive)
  bool view_ = false;       // this process reads the view
  dev_t viewDevice_ = 0;
  ino_t viewInode_ = 0;
  bool legacyFold_ = false;
  bool bounded_ = false;  // max_page_count set from the limit on file sizes
  std::recursive_mutex mutex_;
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

// Upper-case fold of a UTF-8 name for case-insensitive comparison, as Windows
// compares registry names (ASCII, Latin-1 and the other common letters).
std::string FoldName(std::string_view name);

}  // namespace plat::detail
