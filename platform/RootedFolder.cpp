#include "platform/RootedFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace plat {

void UniqueFd::Reset(int fd) {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = fd;
}

std::string AtPath(int folderFd) { return "/proc/self/fd/" + std::to_string(folderFd) + "/"; }

namespace {

std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

}  // namespace

RootedFolder::RootedFolder(std::string root) : m_root(std::move(root)), m_confined(!m_root.empty()) {}

// Opens the folder `name` inside `folder`, one level only, so that a link met
// on the way is seen as a link; makes it first when asked and missing.
UniqueFd RootedFolder::Step(int folder, const std::string& name, bool create, Walk& how) const {
  const int follow = m_confined ? O_NOFOLLOW : 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | follow);
    if (fd >= 0) {
      how = Walk::kFound;
      return UniqueFd(fd);
    }
    if (errno != ENOENT || !create || attempt > 0) break;
    // A dangling link of that name fails here with EEXIST and is refused below.
    if (::mkdirat(folder, name.c_str(), 0777) != 0 && errno != EEXIST) break;
  }
  struct stat st {};
  how = m_confined && ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)
            ? Walk::kRefused
            : Walk::kMissing;
  return UniqueFd();
}

UniqueFd RootedFolder::OpenFolder(const std::string& relative, bool create, Walk& how) const {
  std::string leaf;
  UniqueFd parent = OpenParent(relative, create, leaf, how);
  if (!parent.Valid() || leaf.empty()) return parent;
  return Step(parent.Get(), leaf, create, how);
}

UniqueFd RootedFolder::OpenParent(const std::string& relative, bool create, std::string& leaf, Walk& how) const {
  std::vector<std::string> parts = Components(relative);
  leaf.clear();
  for (const std::string& part : parts)
    if (part == "..") {
      how = Walk::kRefused;
      return UniqueFd();
    }
  UniqueFd fd(::open(m_confined ? m_root.c_str() : "/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) {
    how = Walk::kMissing;
    return fd;
  }
  how = Walk::kFound;
  if (parts.empty()) return fd;
  leaf = parts.back();
  parts.pop_back();
  for (const std::string& part : parts) {
    UniqueFd next = Step(fd.Get(), part, create, how);
    if (!next.Valid()) {
      leaf.clear();
      return next;
    }
    fd = std::move(next);
  }
  return fd;
}

RootedFolder::Walk RootedFolder::Check(const std::string& relative, bool lastMayBeLink) const {
  std::string leaf;
  Walk how = Walk::kFound;
  UniqueFd parent = OpenParent(relative, false, leaf, how);
  if (!parent.Valid()) return how;
  if (leaf.empty()) return Walk::kFound;
  struct stat st {};
  if (::fstatat(parent.Get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Walk::kMissing;
  if (m_confined && S_ISLNK(st.st_mode) && !lastMayBeLink) return Walk::kRefused;
  return Walk::kFound;
}

}  // namespace plat
