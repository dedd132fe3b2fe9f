#include "platform/HeldMark.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/Folders.h"

namespace plat {
namespace {

constexpr const char* kMachineFolder = "/run/norvane/";
constexpr const char* kMarkInfix = "%held.";

// A lock over the whole file, from its first byte on.
struct flock WholeFile(short type) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = 0;
  l.l_len = 0;
  return l;
}

bool SplitPath(const std::string& path, std::string& folder, std::string& file) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return false;
  folder = slash == 0 ? "/" : path.substr(0, slash);
  file = path.substr(slash + 1);
  return true;
}

// Calls `each` with the folder's descriptor and every name in it that is a
// mark of `file`; stops when it answers true. The folder is root's own, so
// what it lists is root's doing.
template <typename Each>
bool ForEachMark(int folderFd, const std::string& file, Each each) {
  const int list = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list < 0) return false;
  DIR* dir = ::fdopendir(list);
  if (!dir) {
    ::close(list);
    return false;
  }
  const std::string prefix = file + kMarkInfix;
  bool found = false;
  while (const dirent* e = ::readdir(dir)) {
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    if ((found = each(e->d_name))) break;
  }
  ::closedir(dir);
  return found;
}

}  // namespace

bool HeldMark::IsMachineObject(const std::string& path) {
  return Folders::Root().empty() && path.rfind(kMachineFolder, 0) == 0;
}

bool HeldMark::Take(const std::string& path) {
  Release();
  std::string folder, file;
  if (!SplitPath(path, folder, file)) {
    errno = EINVAL;
    return false;
  }
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folderFd < 0) return false;
  // Marks whose holders ended (killed before they removed theirs) go: one
  // nobody holds is held here while its name is removed, so that a holder
  // that made it a moment ago and locks it now sees it gone and makes another.
  ForEachMark(folderFd, file, [&](const char* name) {
    const int fd = ::openat(folderFd, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    struct flock l = WholeFile(F_WRLCK);
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        ::fcntl(fd, F_OFD_SETLK, &l) == 0)
      ::unlinkat(folderFd, name, 0);
    ::close(fd);
    return false;
  });
  static std::atomic<unsigned> counter{0};
  int err = EEXIST;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string name = file + kMarkInfix + std::to_string(::getpid()) + "." + std::to_string(counter++);
    // Made closed to all, locked, and only then opened to others' reading:
    // nobody else can hold it before the write lock is ours.
    const int fd = ::openat(folderFd, name.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
      err = errno;
      if (err == EEXIST) continue;
      break;
    }
    struct flock l = WholeFile(F_WRLCK);
    struct stat held {}, named {};
    if (::fcntl(fd, F_OFD_SETLK, &l) == 0 && ::fchmod(fd, 0644) == 0 && ::fstat(fd, &held) == 0 &&
        ::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      ::close(folderFd);
      fd_ = fd;
      mark_ = folder + "/" + name;
      return true;
    }
    err = errno ? errno : EAGAIN;
    ::close(fd);
  }
  ::close(folderFd);
  errno = err;
  return false;
}

void HeldMark::Release() {
  if (fd_ < 0) return;
  // Still held: nobody else removes it meanwhile.
  ::unlink(mark_.c_str());
  ::close(fd_);
  fd_ = -1;
  mark_.clear();
}

bool HeldMark::IsHeld(const std::string& path) {
  std::string folder, file;
  if (!SplitPath(path, folder, file)) return false;
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folderFd < 0) return false;
  struct stat dirSt {};
  bool held = false;
  // Only a folder nobody but its owner may write says anything of its owner.
  if (::fstat(folderFd, &dirSt) == 0 && (dirSt.st_mode & 022) == 0) {
    held = ForEachMark(folderFd, file, [&](const char* name) {
      const int fd = ::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) return false;
      struct stat st {};
      // A read lock's probe meets a write lock alone: a reader's lock, which
      // anyone who may read the mark can take, says nothing.
      struct flock probe = WholeFile(F_RDLCK);
      const bool marked = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == dirSt.st_uid &&
                          ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
      ::close(fd);
      return marked;
    });
  }
  ::close(folderFd);
  return held;
}

}  // namespace plat
