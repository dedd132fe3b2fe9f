#include "platform/OwnersFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/FileSystem.h"

namespace plat {

int MakeOwnersFile(int folder, const std::string& name, int access, uid_t owner, gid_t group, mode_t mode) {
  FileSystem& files = Files();
  bool unnamed = true;
  int fd = files.OpenAt(folder, ".", O_TMPFILE | access | O_CLOEXEC, 0);
  if (fd < 0) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
    unnamed = false;
    fd = files.OpenAt(folder, name, O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | access | O_CLOEXEC, 0);
    if (fd < 0) return -1;
  }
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
  struct stat made {};
  if (files.Stat(fd, &made) != 0) return fail(errno);
  const uid_t newOwner = owner == made.st_uid ? static_cast<uid_t>(-1) : owner;
  const gid_t newGroup = group == static_cast<gid_t>(-1) || group == made.st_gid ? static_cast<gid_t>(-1) : group;
  if (newOwner != static_cast<uid_t>(-1)) {
    if (files.Chown(fd, newOwner, newGroup) != 0) return fail(errno);
  } else if (newGroup != static_cast<gid_t>(-1) && files.Chown(fd, newOwner, newGroup) != 0) {
    mode &= ~static_cast<mode_t>(S_IRWXG);
  }
  if (files.Chmod(fd, mode) != 0) return fail(errno);
  if (unnamed && files.LinkAt(fd, folder, name) != 0) return fail(errno);
  return fd;
}

}  // namespace plat
