#include "agent/records/listfile/ListSpool.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "agent/records/listfile/ListFormat.h"
#include "agent/records/listfile/ListReadFiles.h"
#include "platform/FileSystem.h"

namespace listfile {

namespace {

std::string FolderName() {
  const char* dir = ::getenv("TMPDIR");
  return dir && *dir ? std::string(dir) : std::string("/tmp");
}

// Makes the file in `folder`: a descriptor, or -1 with errno.
int MakeIn(const std::string& folder) {
  const int fd = plat::Files().Open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // A file system that makes no unnamed file: one made under a name of its
  // own, and the name taken away at once.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
  std::string name = folder + "/kw-list-XXXXXX";
  std::vector<char> at(name.begin(), name.end());
  at.push_back('\0');
  const int made = ::mkostemp(at.data(), O_CLOEXEC);
  if (made < 0) return -1;
  if (::unlink(at.data()) != 0) {
    const int error = errno;
    ::close(made);
    errno = error;
    return -1;
  }
  return made;
}

// This process's limit on the size of the files it writes (its soft
// limit): -1 where there is none.
int64_t SizeLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<int64_t>(limit.rlim_cur);
}

// Whether all of `size` bytes (at least one) are NUL.
bool AllNul(const char* bytes, size_t size) {
  return bytes[0] == 0 && std::memcmp(bytes, bytes + 1, size - 1) == 0;
}

}  // namespace

ListSpool::~ListSpool() {
  if (m_fd >= 0) plat::Files().Close(m_fd);
}

bool ListSpool::Make() {
  m_fd = MakeIn(FolderName());
  if (m_fd < 0) return false;
  struct stat st {};
  errno = 0;
  if (plat::Files().Stat(m_fd, &st) == 0 && st.st_blksize > 0) {
    m_block = st.st_blksize;
    return true;
  }
  const int error = errno ? errno : EIO;
  plat::Files().Close(m_fd);
  m_fd = -1;
  errno = error;
  return false;
}

// A write or growth past the limit on file sizes ends the process on
// SIGXFSZ unless the program ignores it, which is the program's to choose:
// it is refused here first.
bool ListSpool::MayReach(int64_t end) {
  const int64_t limit = SizeLimit();
  if (limit < 0 || end <= limit) return true;
  m_refusedBy = limit;
  errno = EFBIG;
  return false;
}

bool ListSpool::Write(const char* bytes, int64_t from, int64_t at, int64_t end) {
  if (!MayReach(end) || !WriteAt(m_fd, bytes + (at - from), static_cast<size_t>(end - at), at))
    return false;
  m_size = std::max(m_size, end);
  return true;
}

bool ListSpool::Keep(const char* bytes, size_t size, int64_t at) {
  errno = 0;
  auto failed = [] {
    if (errno == 0) errno = EIO;
    return false;
  };
  // The bytes are walked a block of the file at a time (the first and the
  // last only as far as the bytes go). A block of them that is all NUL (a
  // data file's hole, which its owner makes at no cost) is left a hole, and
  // each run of the others is written at once. A block passed over below
  // the file's length keeps what it holds: bytes at one offset are the
  // data file's same bytes unless that file changed, which the reader's
  // watch tells (it then reads again, with a new spool).
  const int64_t end = at + static_cast<int64_t>(size);
  int64_t run = -1;
  for (int64_t from = at; from < end;) {
    const int64_t to = std::min(end, (from / m_block + 1) * m_block);
    if (!AllNul(bytes + (from - at), static_cast<size_t>(to - from))) {
      if (run < 0) run = from;
    } else if (run >= 0) {
      if (!Write(bytes, at, run, from)) return failed();
      run = -1;
    }
    from = to;
  }
  if (run >= 0 && !Write(bytes, at, run, end)) return failed();
  // The file grows to reach past NULs at its end, and is never cut: records
  // come in any order, and its length is the furthest any of them reached.
  if (end > m_size) {
    if (!MayReach(end) || !Truncate(m_fd, end)) return failed();
    m_size = end;
  }
  return true;
}

QString ListSpool::Failure(int error) const {
  const std::string folder = FolderName();
  const QString in = ", in " + QFile::decodeName(QByteArray::fromStdString(folder));
  const QString why = " (" + ErrorText(error) + ")";
  // Another folder helps where this one is the cause.
  const QString elsewhere =
      QStringLiteral(": set TMPDIR to a folder this user may write, with room for the list");
  switch (error) {
    case ENOENT:
    case ENOTDIR: {
      // The same errors come of a name that stands for nothing, of a file,
      // and of a folder whose file system makes no file in it (as /proc's):
      // a look at the name tells which. A look that fails for another reason
      // tells nothing, and the line says no more than the error.
      struct stat st {};
      QString what;
      if (plat::Files().StatAt(AT_FDCWD, folder, &st, 0) == 0)
        what = S_ISDIR(st.st_mode) ? QStringLiteral(", where no file can be made")
                                   : QStringLiteral(", which is not a folder");
      else if (errno == ENOENT || errno == ENOTDIR)
        what = QStringLiteral(", which does not exist");
      else
        break;
      return "cannot hold the list while it is read" + in + what + why + elsewhere;
    }
    case EACCES:
    case EPERM:
    case EROFS:
      return "cannot hold the list while it is read" + in + ", which this user may not write" +
             why + elsewhere;
    case ENOSPC:
    case EDQUOT:
      return "no room to hold the list while it is read" + in + why + elsewhere;
    case EFBIG:
      // The limit holds for any file, wherever it is made; a file system's
      // own bound on a file's size holds in that folder alone.
      if (m_refusedBy >= 0)
        return "cannot hold the list while it is read: its bytes reach past this process's limit "
               "on file sizes, " +
               QString::number(m_refusedBy) + " bytes" + why +
               ": raise the limit on file sizes past the list's size";
      return "cannot hold the list while it is read" + in +
             ", whose file system takes no file that large" + why + elsewhere;
    default:
      break;
  }
  return "cannot hold the list while it is read" + in + why;
}

}  // namespace listfile
