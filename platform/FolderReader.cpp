#include "platform/FolderReader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "platform/FileAttributes.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/RootedFolder.h"
#include "platform/UnnamedFile.h"
#include "platform/WholeFile.h"

namespace plat {
namespace {

constexpr const char* kAttrName = "user.norvane.attrib";

// Kernels from 6.13 read an extended attribute relative to an open folder, so
// an entry's bits cost one name lookup instead of a walk of its whole path.
// Older headers do not name the call; its number is shared by these targets.
#if !defined(SYS_getxattrat) && (defined(__x86_64__) || defined(__aarch64__) || defined(__riscv))
#define SYS_getxattrat 464
#endif

#ifdef SYS_getxattrat
struct XattrArgs {
  uint64_t value;
  uint32_t size;
  uint32_t flags;
};
// Set once a kernel (or a sandbox filter) has refused the call.
std::atomic<bool> g_noGetxattrat{false};
#endif

// The stored attribute text of an entry of the open folder: its length, or -1
// with errno. `path` holds the folder's prefix and is used as scratch space
// for the by-path fallback.
ssize_t ReadStored(int folderFd, const char* name, std::string& path, size_t prefixLength, char* buf,
                   size_t size) {
#ifdef SYS_getxattrat
  if (!g_noGetxattrat.load(std::memory_order_relaxed)) {
    XattrArgs args{reinterpret_cast<uintptr_t>(buf), static_cast<uint32_t>(size), 0};
    const long n = ::syscall(SYS_getxattrat, folderFd, name, 0, kAttrName, &args, sizeof args);
    if (n >= 0) return static_cast<ssize_t>(n);
    if (errno != ENOSYS && errno != EPERM) return -1;
    const int refused = errno;
    path.resize(prefixLength);
    path += name;
    const ssize_t m = ::getxattr(path.c_str(), kAttrName, buf, size);
    // EPERM may be the file's own answer: the call is given up only when the
    // path form answers otherwise.
    if (refused == ENOSYS || m >= 0 || errno != EPERM) g_noGetxattrat.store(true, std::memory_order_relaxed);
    return m;
  }
#else
  (void)folderFd;
#endif
  path.resize(prefixLength);
  path += name;
  return ::getxattr(path.c_str(), kAttrName, buf, size);
}

uint32_t BitsOf(const char* text, ssize_t length) {
  if (length <= 0) return 0;
  return static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) & (kAttrHidden | kAttrSystem);
}

bool MakeFolder(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) == 0 || errno == EEXIST) return true;
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return false;
  return MakeFolder(path.substr(0, slash), mode) && (::mkdir(path.c_str(), mode) == 0 || errno == EEXIST);
}

std::string UrlEncode(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A trash folder is used only when it is a folder of the caller's own that no
// one else may write: another user's folder, or one open to all, could hand the
// trashed file or its information over to someone else.
bool IsOwnClosedFolder(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Opens the folder `name` of `parent`, made (0700) when missing, never through a link.
UniqueFd OwnFolderAt(int parent, const char* name) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    UniqueFd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Valid()) return IsOwnClosedFolder(fd.Get()) ? std::move(fd) : UniqueFd();
    if (errno != ENOENT || attempt > 0) break;
    if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) break;
  }
  return UniqueFd();
}

// The folder at the top of the file system that holds the open folder: the
// last one on the way up through ".." that is still on `device`.
UniqueFd TopOf(int folder, dev_t device) {
  UniqueFd top(::openat(folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  while (top.Valid()) {
    UniqueFd parent(::openat(top.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat here {
    }, above{};
    if (!parent.Valid() || ::fstat(top.Get(), &here) != 0 || ::fstat(parent.Get(), &above) != 0)
      return UniqueFd();
    if (above.st_dev != device || (above.st_ino == here.st_ino && above.st_dev == here.st_dev))
      break;
    top = std::move(parent);
  }
  return top;
}

// Moves the entry into the trash folder `trash`: its information file takes a
// free name first (written without a name, flushed and linked in, so that it
// is never seen half written), then the entry takes the same name in "files".
bool TrashInto(int trash, int folder, const std::string& name, const std::string& path) {
  const UniqueFd files = OwnFolderAt(trash, "files");
  const UniqueFd infos = OwnFolderAt(trash, "info");
  if (!files.Valid() || !infos.Valid()) return false;
  char date[32];
  std::time_t now = std::time(nullptr);
  std::tm local {};
  ::localtime_r(&now, &local);
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  const std::string info = "[Trash Info]\nPath=" + UrlEncode(path) + "\nDeletionDate=" + date + "\n";
  FileSystem& disk = Files();
  for (int n = 1; n < 10000; ++n) {
    const std::string trashed = n == 1 ? name : name + "." + std::to_string(n);
    const std::string infoName = trashed + ".trashinfo";
    // A name taken in either folder is passed over before anything is written.
    struct stat taken {};
    if (::fstatat(infos.Get(), infoName.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0 ||
        ::fstatat(files.Get(), trashed.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0)
      continue;
    {
      UnnamedFile out(infos.Get(), 0600, ".trashinfo-");
      // Information that would pass the limit on file sizes is refused
      // (EFBIG) before it is written, never ended on the limit's signal.
      if (!out.Opened() || !FitsFileSizeLimit(info.size()) || !WriteAll(out.Fd(), info.data(), info.size()) ||
          disk.Fsync(out.Fd()) != 0)
        return false;
      // Linking never replaces: a taken name belongs to another deletion.
      if (!out.Place(infoName, false)) {
        struct stat st {};
        if (::fstatat(infos.Get(), infoName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
        return false;
      }
    }
    ::fsync(infos.Get());
    if (::renameat2(folder, name.c_str(), files.Get(), trashed.c_str(), RENAME_NOREPLACE) == 0) {
      ::fsync(files.Get());
      return true;
    }
    const int error = errno;
    ::unlinkat(infos.Get(), infoName.c_str(), 0);
    if (error != EEXIST) return false;
  }
  return false;
}

}  // namespace

namespace {

// Reads the open folder `dir`, whose entries `folder` names as a path prefix, and closes it.
void ReadEntries(DIR* dir, const std::string& folder,
                 const std::function<bool(const FolderEntry&)>& visit, int& error,
                 bool withStoredBits) {
  const int fd = ::dirfd(dir);
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  const size_t prefixLength = path.size();
  // A file system without extended attributes answers the same for every
  // entry: after the first such answer its entries are not asked again.
  bool unsupportedKnown = false;
  dev_t unsupported = 0;
  FolderEntry entry;
  while (true) {
    errno = 0;
    dirent* d = ::readdir(dir);
    if (!d) {
      error = errno;
      break;
    }
    const char* name = d->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    struct stat st {};
    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entry.name.assign(name);
    entry.isLink = S_ISLNK(st.st_mode);
    if (entry.isLink && ::fstatat(fd, name, &st, 0) != 0) {
      // A dangling link is neither a file nor a folder.
      entry.isFile = entry.isDirectory = false;
      entry.size = 0;
      entry.modified = 0;
      entry.attributes = 0;
      if (!visit(entry)) break;
      continue;
    }
    entry.isFile = S_ISREG(st.st_mode);
    entry.isDirectory = S_ISDIR(st.st_mode);
    entry.size = entry.isFile ? static_cast<uint64_t>(st.st_size) : 0;
    entry.modified = static_cast<int64_t>(st.st_mtim.tv_sec);
    uint32_t a = 0;
    if (withStoredBits && !(unsupportedKnown && st.st_dev == unsupported)) {
      char text[16] = {};
      const ssize_t n = ReadStored(fd, name, path, prefixLength, text, sizeof text - 1);
      if (n < 0 && errno == ENOTSUP) {
        unsupportedKnown = true;
        unsupported = st.st_dev;
      }
      a = BitsOf(text, n);
    }
    if (!(st.st_mode & S_IWUSR)) a |= kAttrReadOnly;
    if (entry.isDirectory) a |= kAttrDirectory;
    if (name[0] == '.') a |= kAttrHidden;
    entry.attributes = a;
    if (!visit(entry)) break;
  }
  ::closedir(dir);
}

}  // namespace

bool ReadFolder(const std::string& folder, const std::function<bool(const FolderEntry&)>& visit,
                int& error, bool withStoredBits) {
  error = 0;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    error = errno;
    return false;
  }
  ReadEntries(dir, folder, visit, error, withStoredBits);
  return true;
}

bool ReadFolder(int folder, const std::function<bool(const FolderEntry&)>& visit, int& error,
                bool withStoredBits) {
  error = 0;
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!dir) {
    error = errno;
    if (fd >= 0) ::close(fd);
    return false;
  }
  // Names below the descriptor's own path stay in the folder that was opened.
  ReadEntries(dir, AtPath(fd), visit, error, withStoredBits);
  return true;
}

std::string LocalTimeText(int64_t secondsSinceEpoch) {
  std::time_t t = static_cast<std::time_t>(secondsSinceEpoch);
  std::tm local {};
  if (!::localtime_r(&t, &local)) return std::string();
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

bool IsSameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string HomeTrashFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (Folders::Root().empty() && data && data[0] == '/') return std::string(data) + "/Trash";
  return Folders::UserHome() + "/.local/share/Trash";
}

bool MoveToTrash(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  std::string clean = path;
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  const size_t slash = clean.rfind('/');
  const std::string folder = slash == 0 ? "/" : clean.substr(0, slash);
  const std::string name = clean.substr(slash + 1);
  if (name.empty()) return false;
  UniqueFd pinned(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return pinned.Valid() && MoveToTrash(pinned.Get(), name, clean);
}

bool MoveToTrash(int folder, const std::string& name, const std::string& path) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return false;
  struct stat item {};
  if (::fstatat(folder, name.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0) return false;
  // The home trash is found by the user's own settings, links in them followed.
  const std::string home = HomeTrashFolder();
  MakeFolder(home, 0700);
  UniqueFd trash(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (trash.Valid() && ::fstat(trash.Get(), &st) == 0 && st.st_dev == item.st_dev)
    return IsOwnClosedFolder(trash.Get()) && TrashInto(trash.Get(), folder, name, path);
  // Another file system: its own trash at its top, as the freedesktop rules say.
  const UniqueFd top = TopOf(folder, item.st_dev);
  if (!top.Valid()) return false;
  const UniqueFd own = OwnFolderAt(top.Get(), (".Trash-" + std::to_string(::geteuid())).c_str());
  return own.Valid() && TrashInto(own.Get(), folder, name, path);
}

}  // namespace plat
