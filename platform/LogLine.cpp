#include "platform/LogLine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileSystem.h"
#include "platform/WholeFile.h"

namespace plat {

bool AppendLine(int fd, const char* data, size_t size) {
  FileSystem& files = Files();
  const int flags = ::fcntl(fd, F_GETFL);
  const bool append = flags >= 0 && (flags & O_APPEND) != 0;
  struct stat st {};
  off_t at = -1;
  if (append) {
    if (files.Stat(fd, &st) == 0 && S_ISREG(st.st_mode)) at = st.st_size;
  } else {
    at = ::lseek(fd, 0, SEEK_CUR);
  }
  if (at >= 0 && !FitsFileSizeLimit(static_cast<unsigned long long>(at) + size)) return false;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = files.Write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : ENOSPC;
      // A cut line is taken back (a file that cannot be cut, as a pipe, keeps it).
      if (done > 0 && at >= 0 && files.Truncate(fd, at) == 0 && !append) ::lseek(fd, at, SEEK_SET);
      errno = error;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace plat
