#include "platform/RootedFolder.h"

#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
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

// Links a walk may follow in all, as the system allows before ELOOP.
constexpr int kMaxLinks = 40;

}  // namespace

// One walk's state, carried across every component and every link it follows.
struct OwnedWalk {
  uid_t self = ::geteuid();
  int links = 0;
  // Once another user's link was followed (the rule let it: that user owns
  // what it leads to), ".." may climb only into folders of that user: the
  // parent of the link's target can be any folder, one root's alone too.
  bool foreignLink = false;
  bool mixedOwners = false;  // links of two other users: no ".." at all
  uid_t linkOwner = 0;
  // The rule that refused the walk, when one did.
  Refusal why = Refusal::kNone;
  // The folder the last component of the latest walk was opened in: where
  // the file a link led to lies, for judging whether its owner reaches it.
  UniqueFd lastFolder;
  // How deep in links the walk is (0: the caller's own path), and, while it
  // follows the link at that path's last component, the links that way
  // passes (LastLink).
  int depth = 0;
  bool atName = false;
  LastLink last;
};

namespace {

UniqueFd Resolve(OwnedWalk& walk, int start, const std::string& path, bool followLast, PathWalk& how);

// The path of the link open as `link` (O_PATH), as the system names it now.
std::string LinkPath(int link) {
  std::string path(PATH_MAX, '\0');
  const ssize_t length =
      ::readlink(("/proc/self/fd/" + std::to_string(link)).c_str(), path.data(), path.size());
  if (length <= 0 || static_cast<size_t>(length) >= path.size()) return std::string();
  path.resize(static_cast<size_t>(length));
  return path;
}

// Whether `owner` is another user than the walk's and root.
bool Other(const OwnedWalk& walk, uid_t owner) { return owner != walk.self && owner != 0; }

// The walk reaches a link at its path's last name: whose name it is starts
// with that link.
void StartAtName(OwnedWalk& walk, int link, const struct stat& linkFacts) {
  walk.atName = true;
  walk.last = LastLink{true, linkFacts.st_uid, false, Other(walk, linkFacts.st_uid) ? LinkPath(link) : ""};
}

// Every link on the way from a path's last name to its file counts for
// whose that name is: another user's anywhere on it decides, whoever owns
// the first; a second other user's makes it mixed.
void CountLink(OwnedWalk& walk, int link, uid_t owner) {
  if (!walk.atName || !Other(walk, owner)) return;
  if (Other(walk, walk.last.owner) && walk.last.owner != owner) walk.last.mixed = true;
  walk.last.owner = owner;
  walk.last.path = LinkPath(link);
}

// The link `link` (an O_PATH descriptor of it, `linkFacts` what the look
// that opened it found) met in `folder`: what it leads to when the rule
// allows following it.
UniqueFd FollowLink(OwnedWalk& walk, int folder, int link, const struct stat& linkFacts, PathWalk& how) {
  const uid_t linkOwner = linkFacts.st_uid;
  if (++walk.links > kMaxLinks) {
    errno = ELOOP;
    how = PathWalk::kRefused;
    walk.why = Refusal::kTooManyLinks;
    return UniqueFd();
  }
  // A folder that cannot be looked at lets no link be followed.
  struct stat folderFacts {};
  const Refusal refusal =
      ::fstat(folder, &folderFacts) != 0 ? Refusal::kLinkInOpenFolder : LinkRefusal(folderFacts, linkFacts);
  if (refusal != Refusal::kNone) {
    errno = EACCES;
    how = PathWalk::kRefused;
    walk.why = refusal;
    return UniqueFd();
  }
  std::string target(PATH_MAX, '\0');
  const ssize_t length = ::readlinkat(link, "", target.data(), target.size());
  if (length <= 0 || static_cast<size_t>(length) >= target.size()) {
    how = PathWalk::kMissing;
    return UniqueFd();
  }
  target.resize(static_cast<size_t>(length));
  CountLink(walk, link, linkOwner);
  ++walk.depth;
  UniqueFd reached = Resolve(walk, folder, target, true, how);
  --walk.depth;
  if (!reached.Valid()) return reached;
  // Judged on what the walk reached, where it reached it: owning it is not
  // enough, since a file of theirs may lie where they cannot go.
  if (linkOwner != walk.self && !MayReachAndWrite(linkOwner, walk.lastFolder.Get(), reached.Get())) {
    errno = EACCES;
    how = PathWalk::kRefused;
    walk.why = Refusal::kOutOfReach;
    return UniqueFd();
  }
  // Root's links are root's choice, as trusted as our own.
  if (linkOwner != walk.self && linkOwner != 0) {
    if (walk.foreignLink && walk.linkOwner != linkOwner) walk.mixedOwners = true;
    walk.foreignLink = true;
    walk.linkOwner = linkOwner;
  }
  return reached;
}

UniqueFd Resolve(OwnedWalk& walk, int start, const std::string& path, bool followLast, PathWalk& how) {
  const bool absolute = !path.empty() && path[0] == '/';
  UniqueFd current(absolute || start == AT_FDCWD ? ::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                                 : ::fcntl(start, F_DUPFD_CLOEXEC, 0));
  how = current.Valid() ? PathWalk::kFound : PathWalk::kMissing;
  walk.lastFolder.Reset();
  const std::vector<std::string> parts = Components(path);
  for (size_t i = 0; i < parts.size() && current.Valid(); ++i) {
    const bool last = i + 1 == parts.size();
    // A folder's parent has no link to follow: ".." is taken where we are.
    // The one look at each name, through the process's file operations.
    UniqueFd next(Files().OpenAt(current.Get(), parts[i], O_PATH | O_NOFOLLOW | O_CLOEXEC, 0));
    struct stat st {};
    if (!next.Valid() || ::fstat(next.Get(), &st) != 0) {
      how = PathWalk::kMissing;
      return UniqueFd();
    }
    if (parts[i] == ".." && walk.foreignLink && (walk.mixedOwners || st.st_uid != walk.linkOwner)) {
      errno = EACCES;
      how = PathWalk::kRefused;
      walk.why = Refusal::kClimbsOut;
      return UniqueFd();
    }
    if (S_ISLNK(st.st_mode) && (!last || followLast)) {
      if (last && walk.depth == 0) StartAtName(walk, next.Get(), st);
      next = FollowLink(walk, current.Get(), next.Get(), st, how);
      if (!next.Valid()) return next;
      if (::fstat(next.Get(), &st) != 0) {
        how = PathWalk::kMissing;
        return UniqueFd();
      }
    } else if (last) {
      walk.lastFolder = UniqueFd(::fcntl(current.Get(), F_DUPFD_CLOEXEC, 0));
    }
    if (!last && !S_ISDIR(st.st_mode)) {
      errno = ENOTDIR;
      how = PathWalk::kMissing;
      return UniqueFd();
    }
    current = std::move(next);
  }
  return current;
}

// Splits `path` into its folder part and its last component, as text: the
// folder part is then walked, the leaf left to the caller.
void SplitLeaf(const std::string& path, std::string& folder, std::string& leaf) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.rfind('/');
  leaf = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : trimmed.substr(0, slash);
  if (leaf.empty() || leaf == "." || leaf == "..") {
    // Not a name in a folder: the path names a folder itself.
    folder = trimmed.empty() ? "." : trimmed;
    leaf.clear();
  }
}

// The folder holding `path`'s last component, walked with `walk`.
UniqueFd OwnedParent(OwnedWalk& walk, const std::string& path, std::string& leaf, PathWalk& how) {
  std::string folder;
  SplitLeaf(path, folder, leaf);
  UniqueFd fd = Resolve(walk, AT_FDCWD, folder, true, how);
  if (!fd.Valid()) {
    leaf.clear();
    return fd;
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    how = PathWalk::kMissing;
    leaf.clear();
    return UniqueFd();
  }
  return fd;
}

}  // namespace

UniqueFd OpenOwnedPath(const std::string& path, bool followLast, PathWalk& how, UniqueFd* folder, Refusal* why,
                       LastLink* last) {
  OwnedWalk walk;
  if (why) *why = Refusal::kNone;
  if (last) *last = LastLink{};
  if (path.empty()) {
    how = PathWalk::kMissing;
    return UniqueFd();
  }
  UniqueFd reached = Resolve(walk, AT_FDCWD, path, followLast, how);
  if (folder) *folder = reached.Valid() ? std::move(walk.lastFolder) : UniqueFd();
  if (why && how == PathWalk::kRefused) *why = walk.why;
  if (last && reached.Valid()) *last = walk.last;
  return reached;
}

UniqueFd FollowNameLink(int folder, int link, const struct stat& linkFacts, PathWalk& how, UniqueFd* reachedIn,
                        Refusal* why, LastLink* last, const WalkBounds& bounds) {
  OwnedWalk walk;
  walk.links = bounds.links;
  walk.foreignLink = bounds.foreignLink;
  walk.mixedOwners = bounds.mixedOwners;
  walk.linkOwner = bounds.linkOwner;
  if (why) *why = Refusal::kNone;
  if (last) *last = LastLink{};
  // As Resolve meets a link at a path's last name.
  StartAtName(walk, link, linkFacts);
  UniqueFd reached = FollowLink(walk, folder, link, linkFacts, how);
  if (reachedIn) *reachedIn = reached.Valid() ? std::move(walk.lastFolder) : UniqueFd();
  if (why && how == PathWalk::kRefused) *why = walk.why;
  if (last && reached.Valid()) *last = walk.last;
  return reached;
}

UniqueFd OpenOwnedParent(const std::string& path, std::string& leaf, PathWalk& how, Refusal* why,
                         WalkBounds* bounds) {
  OwnedWalk walk;
  UniqueFd folder = OwnedParent(walk, path, leaf, how);
  if (why) *why = how == PathWalk::kRefused ? walk.why : Refusal::kNone;
  if (bounds) *bounds = WalkBounds{walk.links, walk.foreignLink, walk.mixedOwners, walk.linkOwner};
  return folder;
}

UniqueFd Reopen(int pathFd, int flags) {
  // The descriptor's entry under /proc leads to the very file it holds, never
  // to whatever now stands at its old name.
  return UniqueFd(::open(("/proc/self/fd/" + std::to_string(pathFd)).c_str(), flags | O_CLOEXEC));
}

namespace {

// OpenOwnedFile with `walk`: one walk from the first component to the file,
// so that a link followed on the way to the folder still bounds a ".." in the
// target of a link at the leaf.
UniqueFd OwnedFile(OwnedWalk& walk, const std::string& path, int flags, mode_t mode, PathWalk& how) {
  std::string leaf;
  const UniqueFd folder = OwnedParent(walk, path, leaf, how);
  if (!folder.Valid()) return UniqueFd();
  if (leaf.empty()) {
    errno = EISDIR;
    how = PathWalk::kMissing;
    return UniqueFd();
  }
  // A file is emptied only once it may be written.
  const bool truncate = (flags & O_TRUNC) != 0;
  flags &= ~O_TRUNC;
  UniqueFd fd(::openat(folder.Get(), leaf.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode));
  if (!fd.Valid()) {
    // O_NOFOLLOW met a link (with O_EXCL a link is only ever a taken name).
    if (errno != ELOOP || (flags & O_EXCL)) {
      how = PathWalk::kMissing;
      return fd;
    }
    const UniqueFd target = Resolve(walk, folder.Get(), leaf, true, how);
    if (!target.Valid()) return UniqueFd();
    // Only a file is reopened: a FIFO or a device reached is never opened.
    struct stat reached {};
    if (::fstat(target.Get(), &reached) != 0 || !S_ISREG(reached.st_mode)) {
      errno = EINVAL;
      how = PathWalk::kMissing;
      return UniqueFd();
    }
    fd = Reopen(target.Get(), (flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW)) | O_NONBLOCK | O_NOCTTY);
    if (!fd.Valid()) {
      how = PathWalk::kMissing;
      return fd;
    }
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    errno = EINVAL;
    how = PathWalk::kMissing;
    return UniqueFd();
  }
  // Judged on what was opened: a hard link put under the name after any
  // look at it is seen here.
  if ((flags & O_ACCMODE) != O_RDONLY) {
    struct stat folderFacts {};
    if (::fstat(folder.Get(), &folderFacts) != 0) {
      how = PathWalk::kMissing;
      return UniqueFd();
    }
    walk.why = WriteRefusal(folderFacts, st);
    if (walk.why != Refusal::kNone) {
      errno = EACCES;
      how = PathWalk::kRefused;
      return UniqueFd();
    }
  }
  if (truncate && ::ftruncate(fd.Get(), 0) != 0) {
    how = PathWalk::kMissing;
    return UniqueFd();
  }
  how = PathWalk::kFound;
  return fd;
}

}  // namespace

UniqueFd OpenOwnedFile(const std::string& path, int flags, mode_t mode, PathWalk& how, Refusal* why) {
  OwnedWalk walk;
  UniqueFd fd = OwnedFile(walk, path, flags, mode, how);
  if (why) *why = how == PathWalk::kRefused ? walk.why : Refusal::kNone;
  return fd;
}

bool SteadyPath(const std::string& path, int fd) {
  struct stat target {};
  if (path.empty() || path[0] != '/' || ::fstat(fd, &target) != 0) return false;
  const uid_t self = ::geteuid();
  const auto trusted = [self](uid_t uid) { return uid == 0 || uid == self; };
  UniqueFd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat folderFacts {};
  if (!folder.Valid() || ::fstat(folder.Get(), &folderFacts) != 0) return false;
  const std::vector<std::string> parts = Components(path);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == ".." || !S_ISDIR(folderFacts.st_mode) || !trusted(folderFacts.st_uid)) return false;
    UniqueFd entry(::openat(folder.Get(), parts[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat facts {};
    if (!entry.Valid() || ::fstat(entry.Get(), &facts) != 0 || S_ISLNK(facts.st_mode)) return false;
    // Group bits count as others: they also carry what an access list grants.
    const bool othersWrite = (folderFacts.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (othersWrite && !((folderFacts.st_mode & S_ISVTX) && trusted(facts.st_uid))) return false;
    if (i + 1 == parts.size()) return facts.st_dev == target.st_dev && facts.st_ino == target.st_ino;
    folder = std::move(entry);
    folderFacts = facts;
  }
  return false;
}

RootedFolder::RootedFolder(std::string root) : m_root(std::move(root)), m_confined(!m_root.empty()) {}

RootedFolder::RootedFolder(int rootFd)
    : m_confined(true), m_pinned(std::make_shared<const UniqueFd>(::fcntl(rootFd, F_DUPFD_CLOEXEC, 0))) {}

// Opens the folder `name` inside `folder`, one level only, so that a link met
// on the way is seen as a link; makes it first when asked and missing.
UniqueFd RootedFolder::Step(int folder, const std::string& name, bool create, Walk& how,
                            OwnedWalk& walk) const {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!m_confined) {
      UniqueFd fd = Resolve(walk, folder, name, true, how);
      struct stat st {};
      if (fd.Valid() && ::fstat(fd.Get(), &st) == 0 && S_ISDIR(st.st_mode)) return fd;
      if (how == Walk::kRefused) return UniqueFd();
      if (fd.Valid()) {
        how = Walk::kMissing;
        return UniqueFd();
      }
    } else if (const int fd = ::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW); fd >= 0) {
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
  if (how == Walk::kRefused) walk.why = Refusal::kLeavesRoot;
  return UniqueFd();
}

UniqueFd RootedFolder::OpenFolder(const std::string& relative, bool create, Walk& how, Refusal* why) const {
  std::string leaf;
  OwnedWalk walk;
  UniqueFd folder = Parent(relative, create, leaf, how, walk);
  if (folder.Valid() && !leaf.empty()) folder = Step(folder.Get(), leaf, create, how, walk);
  if (why) *why = how == Walk::kRefused ? walk.why : Refusal::kNone;
  return folder;
}

UniqueFd RootedFolder::OpenParent(const std::string& relative, bool create, std::string& leaf, Walk& how,
                                  Refusal* why) const {
  OwnedWalk walk;
  UniqueFd folder = Parent(relative, create, leaf, how, walk);
  if (why) *why = how == Walk::kRefused ? walk.why : Refusal::kNone;
  return folder;
}

UniqueFd RootedFolder::Parent(const std::string& relative, bool create, std::string& leaf, Walk& how,
                              OwnedWalk& walk) const {
  std::vector<std::string> parts = Components(relative);
  leaf.clear();
  // Beneath a root, ".." would leave it. On the whole machine it steps to the
  // parent of the folder the walk reached, as the system takes it, never to
  // what the text before it names.
  for (const std::string& part : parts)
    if (part == ".." && m_confined) {
      how = Walk::kRefused;
      walk.why = Refusal::kLeavesRoot;
      return UniqueFd();
    }
  UniqueFd fd = m_pinned     ? UniqueFd(::fcntl(m_pinned->Get(), F_DUPFD_CLOEXEC, 0))
                : m_confined ? OpenOwnedPath(m_root, true, how, nullptr, &walk.why)
                             : Resolve(walk, AT_FDCWD, "/", true, how);
  if (m_pinned) how = fd.Valid() ? Walk::kFound : Walk::kMissing;
  struct stat st {};
  if (fd.Valid() && (::fstat(fd.Get(), &st) != 0 || !S_ISDIR(st.st_mode))) {
    how = Walk::kMissing;
    fd.Reset();
  }
  if (!fd.Valid()) return fd;
  if (parts.empty()) return fd;
  leaf = parts.back();
  parts.pop_back();
  for (const std::string& part : parts) {
    UniqueFd next = Step(fd.Get(), part, create, how, walk);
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
