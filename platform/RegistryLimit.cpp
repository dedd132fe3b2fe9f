#include "platform/RegistryLimit.h"

#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

namespace plat::detail {
namespace {

bool Number(sqlite3* db, const char* sql, int64_t& value) {
  sqlite3_stmt* st = nullptr;
  const bool ok = sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW;
  if (ok) value = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return ok;
}

}  // namespace

Result BoundToFileSizeLimitOf(sqlite3* db, bool& bounded) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    if (bounded && sqlite3_exec(db, "PRAGMA max_page_count=4294967294", nullptr, nullptr, nullptr) != SQLITE_OK)
      return kRegistryIoFailed;
    bounded = false;
    return kSuccess;
  }
  int64_t pageSize = 0, pages = 0;
  if (!Number(db, "PRAGMA page_size", pageSize) || !Number(db, "PRAGMA page_count", pages) || pageSize <= 0)
    return kRegistryIoFailed;
  // The rollback journal holds a header of one sector (512 bytes where the
  // device overwrites a sector whole, else the device's sector, at most 64
  // KiB) and, for each page the database had when the transaction began, at
  // most one record of the page and 8 bytes; pages added are not journaled.
  // With the database held to `room` pages, both files stay under the limit.
  uint64_t header = 512;
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK && file && file->pMethods &&
      file->pMethods->xSectorSize)
    header = std::clamp<uint64_t>(static_cast<uint64_t>(file->pMethods->xSectorSize(file)), 512, 65536);
  const uint64_t cap = static_cast<uint64_t>(limit.rlim_cur);
  const uint64_t room = std::min<uint64_t>(
      cap > header ? (cap - header) / (static_cast<uint64_t>(pageSize) + 8) : 0, 4294967294u);
  // A database already past what a transaction may journal is refused before
  // any write: a page written past the limit would raise the signal.
  if (room == 0 || static_cast<uint64_t>(pages) > room) return kFileTooLarge;
  const std::string sql = "PRAGMA max_page_count=" + std::to_string(room);
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return kRegistryIoFailed;
  bounded = true;
  return kSuccess;
}

Result SqliteFailure(sqlite3* db, int rc, bool bounded) {
  const int primary = rc & 0xFF;
  if (primary == SQLITE_READONLY) return kAccessDenied;
  if (primary != SQLITE_FULL && primary != SQLITE_IOERR) return kRegistryIoFailed;
  const int error = sqlite3_system_errno(db);
  if (error == EFBIG) return kFileTooLarge;
  // SQLITE_FULL is a full disk (ENOSPC) or the bound's page count reached.
  if (primary == SQLITE_FULL) return bounded && error != ENOSPC ? kFileTooLarge : kDiskFull;
  return error == ENOSPC ? kDiskFull : kRegistryIoFailed;
}

}  // namespace plat::detail
