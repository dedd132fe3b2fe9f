#include "platform/WholeFile.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileSystem.h"
#include "platform/OwnerIdentity.h"
#include "platform/RootedFolder.h"
#include "platform/UnnamedFile.h"

namespace plat {

bool FitsFileSizeLimit(unsigned long long size) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  if (size <= static_cast<unsigned long long>(limit.rlim_cur)) return true;
  errno = EFBIG;
  return false;
}

bool WriteWholeFileAt(int folder, const std::string& name, std::string_view bytes, const WholeFileOptions& options) {
  if (options.afterName) *options.afterName = AfterName{};
  if (name.empty() || name.find('/') != std::string::npos) {
    errno = EINVAL;
    return false;
  }
  if (!FitsFileSizeLimit(bytes.size())) return false;
  FileSystem& files = Files();
  mode_t mode = options.mode;
  bool keep = false;
  bool giveAway = false;
  struct stat old {};
  if (options.keepMode) {
    struct stat where {};
    if (files.StatAt(folder, name, &old, AT_SYMLINK_NOFOLLOW) == 0) {
      if (files.Stat(folder, &where) != 0) return false;
      // The writer is the user this thread touches files as.
      const uid_t self = FileSystemUid();
      // Only a file of the writer's own or of the folder's owner says what
      // the new one may be: in a shared folder another user's file could
      // otherwise open the writer's bytes to everyone.
      keep = S_ISREG(old.st_mode) && (old.st_uid == self || old.st_uid == where.st_uid);
      // Its permissions only: no set-id bit passes to bytes of another writer.
      if (keep) mode = old.st_mode & 0777;
      giveAway = keep && self == 0 && old.st_uid != self;
    } else if (errno != ENOENT) {
      return false;
    }
  }
  int error = 0;
  {
    UnnamedFile file(folder, mode, options.hiddenPrefix);
    // The umask took its part of the mode at the open; the file replaced
    // keeps all of its own, and its owner before it has the name.
    const bool ok = file.Opened() && (!giveAway || files.Chown(file.Fd(), old.st_uid, old.st_gid) == 0) &&
                    (!(keep || options.exactMode) || files.Chmod(file.Fd(), mode) == 0) &&
                    WriteAll(file.Fd(), bytes.data(), bytes.size()) && files.Fsync(file.Fd()) == 0 &&
                    file.Place(name, options.replace, true, options.afterName);
    if (!ok) error = errno ? errno : EIO;
  }
  if (error == 0) return true;
  // Kept past the hidden name's removal and the close, which may set their own.
  errno = error;
  return false;
}

bool WriteWholeFile(const std::string& path, std::string_view bytes, const WholeFileOptions& options) {
  const size_t slash = path.find_last_of('/');
  const std::string folderPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (options.afterName) *options.afterName = AfterName{};
  const UniqueFd folder(Files().Open(folderPath, O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
  if (!folder.Valid()) return false;
  return WriteWholeFileAt(folder.Get(), name, bytes, options);
}

}  // namespace plat
