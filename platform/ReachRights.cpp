// Who may reach, follow and write what a walk reached: the rights of a user
// read from the mode bits and access lists as the kernel reads them, and the
// rules kept in folders others may write (RootedFolder.h declares them).
#include "platform/RootedFolder.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

namespace {

// The groups a user's processes run in, as far as they can be known: its
// primary group and every group the group database lists it in. A user
// without an entry runs with whatever groups the one who starts its
// processes gives them, so none is known (`known` false).
struct Groups {
  bool known = false;
  std::vector<gid_t> ids;
  bool Has(gid_t group) const { return std::find(ids.begin(), ids.end(), group) != ids.end(); }
};

Groups GroupsOf(uid_t user) {
  std::vector<char> buffer(16384);
  passwd entry {};
  passwd* found = nullptr;
  while (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (!found) return {};
  std::vector<gid_t> groups(64);
  for (int attempt = 0; attempt < 8; ++attempt) {
    int count = static_cast<int>(groups.size());
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) >= 0) {
      groups.resize(static_cast<size_t>(count));
      return {true, groups};
    }
    groups.resize(static_cast<size_t>(std::max(count, static_cast<int>(groups.size()) * 2)));
  }
  return {true, {found->pw_gid}};
}

// The most an extended attribute holds: an access list read into this many
// bytes is read whole, however many entries it has.
constexpr size_t kMaxAccessList = 65536;

// Whether `user`, in `groups`, is granted every bit of `want` (4 read, 2
// write, 1 search) on what `fd` is, `facts` its status. Its owner may change
// its mode, and so counts as granted. An access list is read whole into `list`
// and judged as the kernel judges it; one that cannot be read whole, or is not
// as the kernel keeps one, grants nothing. Where the user's groups are not
// known, it is granted only what it would be in any groups: what every group's
// entry or bits and the others' grant.
bool Granted(uid_t user, const Groups& groups, int fd, const struct stat& facts, unsigned want,
             std::vector<unsigned char>& list) {
  if (user == 0 || facts.st_uid == user) return true;
  const auto grants = [want](unsigned perm) { return (perm & want) == want; };
  // The mode alone: the owning group's bits for its members, the others' for
  // the rest.
  const auto byMode = [&] {
    const unsigned group = (facts.st_mode >> 3) & 7, other = facts.st_mode & 7;
    if (!groups.known) return grants(group) && grants(other);
    return grants(groups.Has(facts.st_gid) ? group : other);
  };
  // The kernel looks at an access list only while the mode's group bits (the
  // list's mask) grant something: with a mask of nothing it goes by the mode.
  if ((facts.st_mode & S_IRWXG) == 0) return byMode();
  list.resize(kMaxAccessList);
  const ssize_t size =
      ::getxattr(("/proc/self/fd/" + std::to_string(fd)).c_str(), "system.posix_acl_access", list.data(), list.size());
  if (size < 0) {
    // No list (or none on this file system): the mode bits say it all.
    if (errno != ENODATA && errno != EOPNOTSUPP) return false;
    return byMode();
  }
  // Little-endian entries after a version word: tag, permissions, id.
  const auto u16 = [&list](size_t at) { return static_cast<unsigned>(list[at] | (list[at + 1] << 8)); };
  const auto u32 = [&list](size_t at) {
    return static_cast<uint32_t>(list[at]) | static_cast<uint32_t>(list[at + 1]) << 8 |
           static_cast<uint32_t>(list[at + 2]) << 16 | static_cast<uint32_t>(list[at + 3]) << 24;
  };
  if (size < 4 || (size - 4) % 8 != 0 || u32(0) != 2) return false;
  const size_t end = static_cast<size_t>(size);
  constexpr unsigned kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20;
  // The mask limits every named entry and the owning group's; without one
  // (a list of the three classes only) nothing is limited.
  unsigned mask = 7, other = 0;
  for (size_t at = 4; at < end; at += 8) {
    if (u16(at) == kMask) mask = u16(at + 2);
    if (u16(at) == kOther) other = u16(at + 2);
  }
  // A named user's entry decides alone.
  for (size_t at = 4; at < end; at += 8)
    if (u16(at) == kUser && u32(at + 4) == user) return grants(u16(at + 2) & mask);
  // Then the groups: one entry of a group the user is in that grants is
  // enough; a user matched by some and granted by none is refused, whatever
  // others get. Not knowing its groups, every group's entry must grant, and
  // so must what others get (it may be in none of them).
  bool matched = false;
  for (size_t at = 4; at < end; at += 8) {
    const unsigned tag = u16(at);
    if (tag != kGroupObj && tag != kGroup) continue;
    const bool granted = grants(u16(at + 2) & mask);
    if (!groups.known) {
      if (!granted) return false;
    } else if (groups.Has(tag == kGroupObj ? facts.st_gid : u32(at + 4))) {
      if (granted) return true;
      matched = true;
    }
  }
  if (matched) return false;
  // A user no entry names: what others get, never limited by the mask.
  return grants(other);
}

// Folders a reach is judged through at most: far more than a path can hold.
constexpr int kMaxDepth = PATH_MAX / 2;

}  // namespace

bool MayReachAndWrite(uid_t user, int folder, int entry) {
  if (user == 0) return true;
  struct stat facts {};
  if (::fstat(entry, &facts) != 0) return false;
  const Groups groups = GroupsOf(user);
  std::vector<unsigned char> list;
  // A file they may write, or a folder they may make and remove names in.
  const bool isFolder = S_ISDIR(facts.st_mode);
  if (!Granted(user, groups, entry, facts, isFolder ? 3 : 2, list)) return false;
  // Then every folder from the one it lies in (a folder from itself) up to
  // the top, as they are now: its parents by "..", never by a name.
  UniqueFd current(::fcntl(isFolder ? entry : folder, F_DUPFD_CLOEXEC, 0));
  struct stat top {};
  if (!current.Valid() || ::stat("/", &top) != 0) return false;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    if (::fstat(current.Get(), &facts) != 0 || !S_ISDIR(facts.st_mode) ||
        !Granted(user, groups, current.Get(), facts, 1, list))
      return false;
    if (facts.st_dev == top.st_dev && facts.st_ino == top.st_ino) return true;
    UniqueFd parent(::openat(current.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat parentFacts {};
    if (!parent.Valid() || ::fstat(parent.Get(), &parentFacts) != 0) return false;
    // The top of what this process sees, where ".." stays.
    if (parentFacts.st_dev == facts.st_dev && parentFacts.st_ino == facts.st_ino) return true;
    current = std::move(parent);
  }
  return false;
}

bool OthersMayWrite(const struct stat& folder) {
  // Group bits count as others: they also carry what an access list grants.
  return folder.st_uid != ::geteuid() || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool MayFollowLinkIn(const struct stat& folder, const struct stat& link) {
  return LinkRefusal(folder, link) == Refusal::kNone;
}

Refusal LinkRefusal(const struct stat& folder, const struct stat& link) {
  if (!OthersMayWrite(folder)) return Refusal::kNone;
  if (link.st_uid != ::geteuid() && link.st_uid != folder.st_uid) return Refusal::kLinkInOpenFolder;
  return link.st_nlink == 1 ? Refusal::kNone : Refusal::kLinkSecondName;
}

bool MayWriteIn(const struct stat& folder, const struct stat& file) {
  return WriteRefusal(folder, file) == Refusal::kNone;
}

Refusal WriteRefusal(const struct stat& folder, const struct stat& file) {
  if (!OthersMayWrite(folder)) return Refusal::kNone;
  if (file.st_uid != ::geteuid() && file.st_uid != folder.st_uid) return Refusal::kTheirFile;
  return file.st_nlink == 1 ? Refusal::kNone : Refusal::kSecondName;
}

const char* RefusalWords(Refusal why) {
  switch (why) {
    case Refusal::kNone:
      break;
    case Refusal::kLinkInOpenFolder:
      return "another user's link in a folder others may write";
    case Refusal::kOutOfReach:
      return "another user's link to a place that user could not reach and write";
    case Refusal::kClimbsOut:
      return "\"..\" after another user's link, into a folder not that user's";
    case Refusal::kTooManyLinks:
      return "more links on the way than the system follows";
    case Refusal::kLeavesRoot:
      return "a link or \"..\" that would leave the folder the path stays beneath";
    case Refusal::kTheirFile:
      return "a file of another user's in a folder others may write";
    case Refusal::kSecondName:
      return "a file with a second name in a folder others may write";
    case Refusal::kLinkSecondName:
      return "a link with a second name in a folder others may write";
  }
  return "";
}

std::string WalkRefusedWords(Refusal why) {
  const std::string words = RefusalWords(why);
  if (why == Refusal::kClimbsOut) return "is reached through " + words;
  return "is reached through a link that may not be followed (" + words + ")";
}

std::string WalkRefusedLine(Refusal why) {
  return WalkRefusedWords(why) + ": name the file itself, by a path through no such link";
}

bool MayWriteFile(int folder, int file) {
  struct stat folderFacts {}, fileFacts {};
  return ::fstat(folder, &folderFacts) == 0 && ::fstat(file, &fileFacts) == 0 && MayWriteIn(folderFacts, fileFacts);
}

}  // namespace plat
