#include "platform/UnnamedFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/FileAttributes.h"
#include "platform/FileSystem.h"
#include "platform/RootedFolder.h"

namespace plat {

UnnamedFile::UnnamedFile(int folder, mode_t mode, const std::string& hiddenPrefix)
    : m_folder(folder), m_at(AtPath(folder)), m_prefix(hiddenPrefix) {
  FileSystem& files = Files();
  m_fd = files.Open(m_at, O_TMPFILE | O_WRONLY, mode);
  if (m_fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    m_hidden = NewHiddenName();
    m_fd = files.Open(m_at + m_hidden, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (m_fd < 0) m_hidden.clear();
  }
}

UnnamedFile::~UnnamedFile() {
  if (m_fd >= 0) Files().Close(m_fd);
  if (!m_hidden.empty()) ::unlinkat(m_folder, m_hidden.c_str(), 0);
}

std::string UnnamedFile::NewHiddenName() const {
  static std::atomic<unsigned long long> counter{0};
  return m_prefix + std::to_string(::getpid()) + '-' + std::to_string(counter.fetch_add(1) + 1);
}

bool UnnamedFile::Place(const std::string& name, bool replace) {
  if (m_fd < 0) return false;
  FileSystem& files = Files();
  const std::string target = m_at + name;
  bool ok;
  if (m_hidden.empty()) {
    const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
    // Linking fails when the name is taken: it never replaces.
    ok = ::linkat(AT_FDCWD, self.c_str(), m_folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    if (!ok && errno == EEXIST && replace) {
      // A taken name is replaced through a hidden name, renamed at once with
      // no other step in between.
      m_hidden = NewHiddenName();
      ok = ::linkat(AT_FDCWD, self.c_str(), m_folder, m_hidden.c_str(), AT_SYMLINK_FOLLOW) == 0;
      if (!ok) m_hidden.clear();
      else ok = ::renameat(m_folder, m_hidden.c_str(), m_folder, name.c_str()) == 0;
    }
  } else {
    ok = replace ? files.Rename(m_at + m_hidden, target) == 0
                 : FileAttributes::RenameNoReplace(m_at + m_hidden, target) == kSuccess;
  }
  if (ok) m_hidden.clear();
  const int fd = m_fd;
  m_fd = -1;
  if (files.Close(fd) != 0) ok = false;
  return ok;
}

}  // namespace plat
