#include "agent/records/listfile/ListSpool.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "agent/records/listfile/ListFormat.h"
#include "platform/FileSystem.h"

namespace listfile {

namespace {

std::string FolderName() {
  const char* dir = ::getenv("TMPDIR");
  return dir && *dir ? std::string(dir) : std::string("/tmp");
}

}  // namespace

ListSpool::~ListSpool() {
  if (m_fd >= 0) plat::Files().Close(m_fd);
}

QString ListSpool::Folder() { return QFile::decodeName(QByteArray::fromStdString(FolderName())); }

bool ListSpool::Make() {
  const std::string folder = FolderName();
  m_fd = plat::Files().Open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (m_fd >= 0) return true;
  // A file system that makes no unnamed file: one made under a name of its
  // own, and the name taken away at once.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
  std::string name = folder + "/kw-list-XXXXXX";
  std::vector<char> at(name.begin(), name.end());
  at.push_back('\0');
  m_fd = ::mkostemp(at.data(), O_CLOEXEC);
  if (m_fd < 0) return false;
  if (::unlink(at.data()) != 0) {
    const int error = errno;
    ::close(m_fd);
    m_fd = -1;
    errno = error;
    return false;
  }
  return true;
}

bool ListSpool::Keep(const char* bytes, size_t size, int64_t at) {
  errno = 0;
  // Bytes that are all NUL (a data file's hole, which its owner makes at no
  // cost) stay a hole here too: the file only grows to reach past them.
  const bool nuls = size > 0 && bytes[0] == 0 && std::memcmp(bytes, bytes + 1, size - 1) == 0;
  const int64_t end = at + static_cast<int64_t>(size);
  const bool kept = nuls ? end <= m_size || Truncate(m_fd, end) : WriteAt(m_fd, bytes, size, at);
  if (kept) {
    m_size = std::max(m_size, end);
    return true;
  }
  if (errno == 0) errno = EIO;
  return false;
}

}  // namespace listfile
