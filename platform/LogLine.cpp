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
      // A cut line is taken back (a file that cannot be cut, as a pipe, keeps
      // it). Its bytes end where the file's position now stands; it is cut
      // only while they end the file, so that no other writer's line that
      // came after them is ever taken with them.
      const off_t end = done > 0 ? ::lseek(fd, 0, SEEK_CUR) : -1;
      struct stat now {};
      const off_t start = end - static_cast<off_t>(done);
      if (end >= 0 && start >= 0 && files.Stat(fd, &now) == 0 && now.st_size == end &&
          files.Truncate(fd, start) == 0)
        ::lseek(fd, start, SEEK_SET);
      errno = error;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace plat
