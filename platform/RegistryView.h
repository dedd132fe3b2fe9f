#pragma once
// Internal to the platform layer: the machine hive as the users who may not
// write it read it. Any lock on a SQLite database that a reader may take (a
// read transaction, or a read lock on any byte of the file, which a read-only
// descriptor allows) is one a writer waits on to commit. So the hive's own
// database, the live one, is open to its writers alone (mode 0600, its
// journal takes that mode), and after each commit a writer publishes the
// view: a copy of the database, readable by all, written beside its name and
// renamed over it, never changed in place. Readers open the view without any
// lock (immutable), and a lock taken on it holds no writer up.
#include <sys/types.h>

#include <string>

struct sqlite3;

namespace plat::detail {

// Makes the live database `live` when it is missing, as a whole file of mode
// 0600 placed under its name only if no other writer placed one first. It
// holds what `view` holds, when that is a database an earlier version kept
// there (readable by all, and perhaps held open by another user): read with
// its own journal or log, never locked beyond a read. A copy root makes of
// the file of the user who owns the folder stays that user's. 0, or errno
// (EFBIG past the limit on file sizes).
int MakeLiveHive(const std::string& live, const std::string& view);

// Inside a transaction of `db` that holds its writer's lock: whether `view`
// is the copy of the commit the database holds now.
bool ViewIsCurrent(sqlite3* db, const std::string& view);

// Inside the same lock: writes `view` anew as a copy of `db`, readable by
// all whatever the umask, through plat::Files(). 0, or errno: then the view
// stands as it was, whole. Bytes past the limit on file sizes are refused
// (EFBIG) before any is written.
int WriteView(sqlite3* db, const std::string& view);

// Opens `view` to read, without locks; `device` and `inode` tell the file
// opened, for ViewReplaced. A SQLite result code.
int OpenView(const std::string& view, sqlite3** db, dev_t& device, ino_t& inode);

// Whether a newer view stands under the name than the file opened.
bool ViewReplaced(const std::string& view, dev_t device, ino_t inode);

}  // namespace plat::detail
