#include "platform/OwnersFile.h"

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileSystem.h"

namespace plat {
namespace {

constexpr uid_t kNoOwner = static_cast<uid_t>(-1);
constexpr gid_t kNoGroup = static_cast<gid_t>(-1);

// This thread's file-system identity (its own: the process's other threads
// keep theirs) lent to another user and group while the object lives; the
// thread's own comes back, uid and group both, when it goes, on every path,
// whatever the calls made meanwhile did. Taken() says whether that user and
// group are the thread's now.
class BorrowedIdentity {
 public:
  BorrowedIdentity(uid_t owner, gid_t group)
      : myUid_(static_cast<uid_t>(::setfsuid(kNoOwner))), myGid_(static_cast<gid_t>(::setfsgid(kNoGroup))) {
    if (group != kNoGroup) ::setfsgid(group);
    ::setfsuid(owner);
    taken_ = static_cast<uid_t>(::setfsuid(kNoOwner)) == owner &&
             (group == kNoGroup || static_cast<gid_t>(::setfsgid(kNoGroup)) == group);
  }
  ~BorrowedIdentity() {
    const int error = errno;
    ::setfsuid(myUid_);
    ::setfsgid(myGid_);
    errno = error;
  }
  BorrowedIdentity(const BorrowedIdentity&) = delete;
  BorrowedIdentity& operator=(const BorrowedIdentity&) = delete;
  bool Taken() const { return taken_; }

 private:
  const uid_t myUid_;
  const gid_t myGid_;
  bool taken_ = false;
};

// Makes `name` in `folder` under its name at once (O_EXCL: never what stood
// there), as the user `owner` and group `group` would make it, so that the
// file is theirs from its first moment: no kill leaves its owner a file of
// another's. -1 with errno where that user may not make it there (EACCES),
// or EPERM where this process cannot take that identity.
int MakeAs(int folder, const std::string& name, int flags, mode_t mode, uid_t owner, gid_t group) {
  const BorrowedIdentity as(owner, group);
  if (!as.Taken()) {
    errno = EPERM;
    return -1;
  }
  return Files().OpenAt(folder, name, flags, mode);
}

}  // namespace

int MakeOwnersFile(int folder, const std::string& name, int access, uid_t owner, gid_t group, mode_t mode) {
  FileSystem& files = Files();
  const uid_t me = ::geteuid();
  bool unnamed = true;
  int fd = -1;
  auto fail = [&](int error) {
    // A file that already has its name goes again while the name still names it.
    struct stat made {}, named {};
    if (!unnamed && ::fstat(fd, &made) == 0 && ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        made.st_dev == named.st_dev && made.st_ino == named.st_ino)
      files.RemoveAt(folder, name, 0);
    files.Close(fd);
    errno = error;
    return -1;
  };
  fd = files.OpenAt(folder, ".", O_TMPFILE | access | O_CLOEXEC, 0);
  if (fd < 0) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
    unnamed = false;
    // Named from its first moment: it grants nothing its final mode does
    // not, nor anything to a group it is not given yet; and it is its
    // owner's from the start wherever that user may make it there.
    const int flags = O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | access | O_CLOEXEC;
    const mode_t first = group == kNoGroup ? mode : mode & ~static_cast<mode_t>(S_IRWXG);
    fd = owner == me ? files.OpenAt(folder, name, flags, first) : MakeAs(folder, name, flags, first, owner, group);
    if (fd < 0 && (errno == EACCES || errno == EPERM) && owner != me) {
      // A folder that user may not write takes it from root alone: made
      // with no rights and given its mode before its owner, so that a stop
      // at any call leaves a file of root's that root clears, or the
      // owner's whole.
      fd = files.OpenAt(folder, name, flags, 0);
      if (fd >= 0 && files.Chmod(fd, first) != 0) return fail(errno);
    }
    if (fd < 0) return -1;
  }
  struct stat made {};
  if (files.Stat(fd, &made) != 0) return fail(errno);
  const uid_t newOwner = owner == made.st_uid ? kNoOwner : owner;
  const gid_t newGroup = group == kNoGroup || group == made.st_gid ? kNoGroup : group;
  if (newOwner != kNoOwner) {
    if (files.Chown(fd, newOwner, newGroup) != 0) return fail(errno);
  } else if (newGroup != kNoGroup && files.Chown(fd, newOwner, newGroup) != 0) {
    mode &= ~static_cast<mode_t>(S_IRWXG);
  }
  if (files.Chmod(fd, mode) != 0) return fail(errno);
  if (unnamed && files.LinkAt(fd, folder, name) != 0) return fail(errno);
  return fd;
}

}  // namespace plat
