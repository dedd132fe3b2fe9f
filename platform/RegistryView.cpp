#include "platform/RegistryView.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/FileSystem.h"
#include "platform/RootedFolder.h"
#include "platform/UnnamedFile.h"
#include "platform/WholeFile.h"

namespace plat::detail {
namespace {

// Starts the hidden names the live database and the view pass through.
constexpr const char* kHiddenPrefix = ".plat-hive-";
// A database file's header: its change counter (offset 24) moves with every
// commit in rollback-journal mode, its page count (28) with every size.
constexpr size_t kHeaderSize = 100;
constexpr int kBusyTimeoutMs = 10000;

void Split(const std::string& path, std::string& folder, std::string& name) {
  const size_t slash = path.rfind('/');
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

sqlite3_file* FileOf(sqlite3* db) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
      !file->pMethods)
    return nullptr;
  return file;
}

// Reads `size` bytes at `offset` through SQLite's own descriptor of the
// database: a descriptor of our own, once closed, would drop the locks the
// process holds on the file.
bool ReadDatabase(sqlite3_file* file, char* out, sqlite3_int64 size, sqlite3_int64 offset) {
  constexpr sqlite3_int64 kChunk = 1 << 20;
  for (sqlite3_int64 done = 0; done < size;) {
    const int n = static_cast<int>(std::min(kChunk, size - done));
    if (file->pMethods->xRead(file, out + done, n, offset + done) != SQLITE_OK) return false;
    done += n;
  }
  return true;
}

// Writes `bytes` as the whole file `path` of mode `mode` (whatever the
// umask): written beside, flushed and then named, replacing what stands there
// or (without `replace`) only where nothing does. Root gives it `owner` and
// `group` when `owner` is set. 0, or errno.
int Place(const std::string& path, std::string_view bytes, mode_t mode, bool replace,
          uid_t owner = 0, gid_t group = 0) {
  std::string folder, name;
  Split(path, folder, name);
  if (!FitsFileSizeLimit(bytes.size())) return EFBIG;
  FileSystem& files = Files();
  const UniqueFd dir(files.Open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
  if (!dir.Valid()) return errno ? errno : EIO;
  UnnamedFile out(dir.Get(), mode, kHiddenPrefix);
  const bool ok = out.Opened() && files.Chmod(out.Fd(), mode) == 0 &&
                  (owner == 0 || files.Chown(out.Fd(), owner, group) == 0) &&
                  WriteAll(out.Fd(), bytes.data(), bytes.size()) && files.Fsync(out.Fd()) == 0 &&
                  out.Place(name, replace);
  return ok ? 0 : errno ? errno : EIO;
}

// The database at `path` as its pages are, read with its own journal or log
// (a hot journal is rolled back first): through a copy in memory, so that an
// error is an error and never a page of zeros. A rollback journal's header
// bytes even where the file kept a log. 0, or errno.
int CopyDatabase(const std::string& path, std::string& bytes) {
  sqlite3* source = nullptr;
  sqlite3* memory = nullptr;
  int rc =
      sqlite3_open_v2(path.c_str(), &source, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close(source);
    source = nullptr;
    rc =
        sqlite3_open_v2(path.c_str(), &source, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  }
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(source, kBusyTimeoutMs);
    rc = sqlite3_open_v2(":memory:", &memory, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  }
  if (rc == SQLITE_OK) {
    sqlite3_backup* backup = sqlite3_backup_init(memory, "main", source, "main");
    rc = backup ? sqlite3_backup_step(backup, -1) : SQLITE_ERROR;
    const int finished = sqlite3_backup_finish(backup);
    rc = rc == SQLITE_DONE ? finished : rc == SQLITE_OK ? SQLITE_ERROR : rc;
  }
  const int error = rc == SQLITE_OK                          ? 0
                    : source && sqlite3_system_errno(source) ? sqlite3_system_errno(source)
                                                             : EIO;
  if (rc == SQLITE_OK) {
    sqlite3_int64 size = 0;
    unsigned char* data = sqlite3_serialize(memory, "main", &size, 0);
    if (data || size == 0) {
      bytes.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
      if (bytes.size() >= kHeaderSize && bytes[18] == 2 && bytes[19] == 2)
        bytes[18] = bytes[19] = 1;
    } else {
      rc = SQLITE_NOMEM;
    }
    sqlite3_free(data);
  }
  sqlite3_close(memory);
  sqlite3_close(source);
  return rc == SQLITE_OK ? 0 : error ? error : ENOMEM;
}

// The path in a URI: every byte but the unreserved ones and "/" escaped.
std::string UriPath(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

int MakeLiveHive(const std::string& live, const std::string& view) {
  std::string bytes;
  struct stat old {};
  const bool hadOld = ::lstat(view.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  if (hadOld)
    if (const int err = CopyDatabase(view, bytes); err != 0) return err;
  // Under a PLAT_ROOT another user made, that user keeps writing the hive.
  uid_t owner = 0;
  gid_t group = 0;
  std::string folder, name;
  Split(live, folder, name);
  struct stat where {};
  if (hadOld && ::geteuid() == 0 && old.st_uid != 0 && ::stat(folder.c_str(), &where) == 0 &&
      where.st_uid == old.st_uid) {
    owner = old.st_uid;
    group = old.st_gid;
  }
  const int err = Place(live, bytes, 0600, false, owner, group);
  // Another writer placed one first: that one is the hive.
  return err == EEXIST ? 0 : err;
}

bool ViewIsCurrent(sqlite3* db, const std::string& view) {
  sqlite3_file* file = FileOf(db);
  sqlite3_int64 size = 0;
  char live[kHeaderSize] = {};
  if (!file || file->pMethods->xFileSize(file, &size) != SQLITE_OK ||
      (size > 0 && !ReadDatabase(file, live, std::min<sqlite3_int64>(size, kHeaderSize), 0)))
    return false;
  const UniqueFd fd(::open(view.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  char copy[kHeaderSize] = {};
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != size)
    return false;
  const size_t want = static_cast<size_t>(std::min<sqlite3_int64>(size, kHeaderSize));
  return ::pread(fd.Get(), copy, want, 0) == static_cast<ssize_t>(want) &&
         std::memcmp(live, copy, want) == 0;
}

int WriteView(sqlite3* db, const std::string& view) {
  sqlite3_file* file = FileOf(db);
  sqlite3_int64 size = 0;
  if (!file || file->pMethods->xFileSize(file, &size) != SQLITE_OK || size < 0) return EIO;
  std::string bytes(static_cast<size_t>(size), '\0');
  if (!ReadDatabase(file, bytes.data(), size, 0)) return EIO;
  return Place(view, bytes, 0644, true);
}

int OpenView(const std::string& view, sqlite3** db, dev_t& device, ino_t& inode) {
  // Looked at before the open: a view replaced in between is opened anew at
  // the next look, never missed.
  struct stat st {};
  if (::stat(view.c_str(), &st) != 0) return SQLITE_CANTOPEN;
  device = st.st_dev;
  inode = st.st_ino;
  // Immutable: no lock, no journal looked for; the file never changes.
  const std::string uri = "file:" + UriPath(view) + "?immutable=1";
  return sqlite3_open_v2(uri.c_str(), db,
                         SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
}

bool ViewReplaced(const std::string& view, dev_t device, ino_t inode) {
  struct stat st {};
  return ::stat(view.c_str(), &st) == 0 && (st.st_dev != device || st.st_ino != inode);
}

}  // namespace plat::detail
