#pragma once
// Internal to the platform layer: a registry hive's files under the process's
// limit on file sizes. A write past the soft limit raises SIGXFSZ, which ends
// a program that leaves the signal at its default (as a shell's `ulimit -f`
// does); the hive's writers are bounded so that SQLite answers SQLITE_FULL
// first, and the failure is said in words.
#include "platform/Result.h"

struct sqlite3;

namespace plat::detail {

// Inside a write transaction of `db` (a rollback journal, no cache spill, no
// statement journal on disk): holds the database to the pages that keep it
// and its journal under the limit (PRAGMA max_page_count), or answers
// kFileTooLarge when the database is already past what its journal may hold.
// Without a limit the bound is lifted. `bounded` tells which holds.
Result BoundToFileSizeLimitOf(sqlite3* db, bool& bounded);

// The result for a failed SQLite call on `db`: kFileTooLarge, kDiskFull,
// kAccessDenied for a read-only database, else kRegistryIoFailed. `bounded`
// as BoundToFileSizeLimitOf left it: the bound's SQLITE_FULL is the limit's.
Result SqliteFailure(sqlite3* db, int rc, bool bounded);

}  // namespace plat::detail
