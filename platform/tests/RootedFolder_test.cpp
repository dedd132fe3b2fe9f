// A path a caller gives, walked the way root must take it: another user's link
// is followed only where that user could reach and write what it leads to.
#include "platform/RootedFolder.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "PlatTestUtil.h"
#include "TestSupport.h"

namespace {

// A third user, for links of two other users on one way.
constexpr uid_t kSecondUid = 1;  // daemon

uid_t NobodyUid() {
  const passwd* pw = ::getpwnam("nobody");
  return pw ? pw->pw_uid : 65534;
}

// Another user's link, as that user would have made it.
void TheirLink(const std::string& target, const std::string& at) {
  ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
  ASSERT_EQ(::lchown(at.c_str(), NobodyUid(), static_cast<gid_t>(-1)), 0) << at;
}

void TheirFolder(const std::string& at) {
  ASSERT_EQ(::mkdir(at.c_str(), 0755), 0) << at;
  ASSERT_EQ(::chown(at.c_str(), NobodyUid(), static_cast<gid_t>(-1)), 0) << at;
}

// A case's folder that other users may pass through, as they pass through
// the temporary folder: what lies below is theirs to reach where its own
// modes let them.
std::string PassableTempDir(const std::string& hint) {
  ::chmod(nvtest::PlatRoot().c_str(), 0711);
  const std::string t = nvtest::MakeTempDir(hint);
  ::chmod(t.c_str(), 0755);
  return t;
}

ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(OwnedPath, AnotherUsersLinkIsFollowedOnlyWhereThatUserCouldGo) {
  PLATTEST_NEEDS_ROOT();
  const std::string t = PassableTempDir("owned-path");
  // Root's private folder, and the other user's home beside it.
  ASSERT_EQ(::mkdir((t + "/private").c_str(), 0700), 0);
  ASSERT_TRUE(nvtest::WriteFile(t + "/private/secret", "root's"));
  TheirFolder(t + "/private/theirs");
  TheirFolder(t + "/home");
  TheirFolder(t + "/home/own");
  TheirFolder(t + "/home/own/sub");
  ASSERT_TRUE(nvtest::WriteFile(t + "/home/own/file", "theirs"));
  TheirLink(t + "/home/own", t + "/home/toOwn");
  TheirLink("own/sub/..", t + "/home/relative");
  TheirLink(t + "/private", t + "/home/toPrivate");
  TheirLink("own/../../private", t + "/home/dotdotToPrivate");
  TheirLink("toPrivate", t + "/home/chain");
  TheirLink(t + "/private/theirs", t + "/home/toTheirsInPrivate");
  TheirLink(t + "/private/secret", t + "/home/toSecret");
  TheirLink("loopB", t + "/home/loopA");
  TheirLink("loopA", t + "/home/loopB");
  ASSERT_EQ(::symlink((t + "/private").c_str(), (t + "/home/rootsLink").c_str()), 0);

  const struct {
    std::string path;
    plat::PathWalk how;
    std::string reaches;  // the path the walk must end on, when found
    plat::Refusal why = plat::Refusal::kNone;  // the one rule that refused it
  } cases[] = {
      {t + "/home/toOwn", plat::PathWalk::kFound, t + "/home/own"},
      {t + "/home/toOwn/file", plat::PathWalk::kFound, t + "/home/own/file"},
      {t + "/home/relative", plat::PathWalk::kFound, t + "/home/own"},
      {t + "/home/toOwn/../toOwn", plat::PathWalk::kFound, t + "/home/own"},
      // Their own folder, but in one they cannot search: owning it is not
      // enough.
      {t + "/home/toTheirsInPrivate", plat::PathWalk::kRefused, "", plat::Refusal::kOutOfReach},
      {t + "/home/rootsLink/secret", plat::PathWalk::kFound, t + "/private/secret"},
      {t + "/home/toPrivate", plat::PathWalk::kRefused, "", plat::Refusal::kOutOfReach},
      {t + "/home/toPrivate/secret", plat::PathWalk::kRefused, "", plat::Refusal::kOutOfReach},
      {t + "/home/dotdotToPrivate", plat::PathWalk::kRefused, "", plat::Refusal::kOutOfReach},
      {t + "/home/chain/secret", plat::PathWalk::kRefused, "", plat::Refusal::kOutOfReach},
      {t + "/home/toSecret", plat::PathWalk::kRefused, "", plat::Refusal::kOutOfReach},
      // ".." is taken on what the walk reached: own's parent is home, never
      // the folder the text before it names.
      {t + "/home/toOwn/sub/../../toPrivate", plat::PathWalk::kRefused, "", plat::Refusal::kOutOfReach},
      {t + "/home/loopA", plat::PathWalk::kRefused, "", plat::Refusal::kTooManyLinks},
      {t + "/home/missing/file", plat::PathWalk::kMissing, ""},
      {t + "/home/own/file/below", plat::PathWalk::kMissing, ""},
  };
  for (const auto& c : cases) {
    plat::PathWalk how = plat::PathWalk::kFound;
    plat::Refusal why = plat::Refusal::kLeavesRoot;
    const plat::UniqueFd fd = plat::OpenOwnedPath(c.path, true, how, nullptr, &why);
    EXPECT_EQ(how, c.how) << c.path;
    EXPECT_EQ(why, c.why) << c.path;
    EXPECT_EQ(fd.Valid(), c.how == plat::PathWalk::kFound) << c.path;
    if (!fd.Valid() || c.reaches.empty()) continue;
    struct stat st {};
    ASSERT_EQ(::fstat(fd.Get(), &st), 0);
    EXPECT_EQ(st.st_ino, InodeOf(c.reaches)) << c.path;
  }

  // Unfollowed, the last link is what is opened, whoever owns it.
  plat::PathWalk how = plat::PathWalk::kFound;
  const plat::UniqueFd link = plat::OpenOwnedPath(t + "/home/toPrivate", false, how);
  struct stat st {};
  ASSERT_TRUE(link.Valid());
  ASSERT_EQ(::fstat(link.Get(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // The folder holding a leaf is walked by the same rule; the leaf itself is
  // left alone, even when it is such a link.
  std::string leaf;
  EXPECT_FALSE(plat::OpenOwnedParent(t + "/home/toPrivate/new", leaf, how).Valid());
  EXPECT_EQ(how, plat::PathWalk::kRefused);
  const plat::UniqueFd home = plat::OpenOwnedParent(t + "/home/toPrivate", leaf, how);
  ASSERT_TRUE(home.Valid());
  EXPECT_EQ(leaf, "toPrivate");
  const plat::UniqueFd own = plat::OpenOwnedParent(t + "/home/toOwn/new", leaf, how);
  ASSERT_TRUE(own.Valid());
  EXPECT_EQ(leaf, "new");

  // A rooted folder's own root is taken by the rule too.
  plat::RootedFolder through(t + "/home/toPrivate");
  plat::Refusal why = plat::Refusal::kNone;
  EXPECT_FALSE(through.OpenFolder("", false, how, &why).Valid());
  EXPECT_EQ(how, plat::PathWalk::kRefused);
  EXPECT_EQ(why, plat::Refusal::kOutOfReach);
  plat::RootedFolder machine("");
  EXPECT_FALSE(machine.OpenFolder((t + "/home/chain").substr(1), false, how).Valid());
  EXPECT_EQ(how, plat::PathWalk::kRefused);
  EXPECT_TRUE(machine.OpenFolder((t + "/home/toOwn/sub").substr(1), false, how).Valid());
  // On the whole machine ".." steps back from what the walk reached, never
  // to what the text before it names: back from their own folder to home.
  const plat::UniqueFd back = machine.OpenFolder((t + "/home/toOwn/sub/../..").substr(1), false, how);
  ASSERT_TRUE(back.Valid());
  struct stat backFacts {};
  ASSERT_EQ(::fstat(back.Get(), &backFacts), 0);
  EXPECT_EQ(backFacts.st_ino, InodeOf(t + "/home"));
  EXPECT_FALSE(through.OpenFolder("../home", false, how, &why).Valid());
  EXPECT_EQ(how, plat::PathWalk::kRefused);
  EXPECT_EQ(why, plat::Refusal::kLeavesRoot);
  // Beneath a root, a link on the way is refused as leaving it.
  plat::RootedFolder beneathHome(t + "/home");
  EXPECT_FALSE(beneathHome.OpenParent("toOwn/file", false, leaf, how, &why).Valid());
  EXPECT_EQ(how, plat::PathWalk::kRefused);
  EXPECT_EQ(why, plat::Refusal::kLeavesRoot);
}

// A user listed in the group database as a member of a group other than its
// primary one, for a supplementary group row: none where no such user exists.
bool SupplementaryMember(uid_t& user, gid_t& groupId) {
  ::setgrent();
  bool found = false;
  while (const struct group* entry = ::getgrent()) {
    for (char** member = entry->gr_mem; member && *member && !found; ++member) {
      const passwd* pw = ::getpwnam(*member);
      if (!pw || pw->pw_uid == 0 || pw->pw_gid == entry->gr_gid) continue;
      user = pw->pw_uid;
      groupId = entry->gr_gid;
      found = true;
    }
    if (found) break;
  }
  ::endgrent();
  return found;
}

// An access list as the kernel stores it: (tag, permissions, id) entries
// after a version word, in the kernel's order.
bool SetAccessList(const std::string& path, const std::vector<std::array<uint32_t, 3>>& entries) {
  std::vector<unsigned char> bytes{2, 0, 0, 0};
  for (const auto& [tag, perm, id] : entries) {
    for (const uint32_t value : {tag, perm}) {
      bytes.push_back(static_cast<unsigned char>(value));
      bytes.push_back(static_cast<unsigned char>(value >> 8));
    }
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<unsigned char>(id >> shift));
  }
  return ::setxattr(path.c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0) == 0;
}

// A user the user database does not know, from `from` up: its processes run
// with whatever group they are started with. 0 where every one tried is known.
uid_t UnlistedUser(uid_t from) {
  for (uid_t uid = from; uid < from + 100; ++uid)
    if (!::getpwuid(uid)) return uid;
  return 0;
}

// Whether a process of `user` (with its groups from the user database, or
// for a user without an entry the group `group` alone) may open `path` for
// writing, making it when missing: what the kernel itself says.
bool KernelLetsWrite(uid_t user, const std::string& path, gid_t group = 0) {
  const passwd* pw = ::getpwuid(user);
  std::vector<std::string> args{"--reuid=" + std::to_string(user)};
  if (pw) {
    args.insert(args.end(), {"--regid=" + std::to_string(pw->pw_gid), "--init-groups"});
  } else {
    args.insert(args.end(), {"--regid=" + std::to_string(group), "--clear-groups"});
  }
  args.insert(args.end(), {"/bin/sh", "-c", ": >> \"$1\"", "sh", path});
  return nvtest::RunProgram("/usr/bin/setpriv", args) == 0;
}

// Whether another user could go where their link leads is judged on the
// folders the walk reached, each by that user's own rights: the folder's
// owner, its group (the user's primary group and those the group database
// lists it in) or others, and an access list where a folder has one, read
// whole and as the kernel reads it; then the file must be one they may write,
// or for a new file its folder one they may write in. Each row's answer is
// the kernel's own for a process of that user. A user without an entry may
// run with any group, so its row's answer is the kernel's for a process with
// the group of its own number and for one with another group both.
TEST(OwnedPath, AnotherUsersLinkIsJudgedByWhatThatUserMayReachAndWrite) {
  PLATTEST_NEEDS_ROOT();
  const std::string t = PassableTempDir("owned-reach");
  const uid_t nobody = NobodyUid();
  const gid_t nogroup = 65534, daemonGroup = 1;
  const uid_t daemonUser = kSecondUid;
  uid_t member = 0;
  gid_t memberGroup = 0;
  const bool haveMember = SupplementaryMember(member, memberGroup);
  const uid_t unlisted = UnlistedUser(4242);
  const gid_t unlistedGroup = static_cast<gid_t>(unlisted);
  const gid_t usersGroup = 100;  // another group a process of that user may run with
  constexpr uint32_t kUserObj = 1, kUser = 2, kGroupObj = 4, kGroup = 8, kMask = 0x10, kOther = 0x20;
  constexpr uint32_t kNone = 0xffffffff;
  using AccessList = std::vector<std::array<uint32_t, 3>>;
  // More entries than a small read would take: 69 named users of no one
  // here, with `last` (rights for nobody, or none) after them.
  const auto longList = [&](int last) {
    AccessList list{{kUserObj, 7, kNone}};
    for (uint32_t i = 0; i < 69; ++i) list.push_back({kUser, 7, 20000 + i});
    if (last >= 0) list.push_back({kUser, static_cast<uint32_t>(last), nobody});
    list.insert(list.end(), {{kGroupObj, 0, kNone}, {kMask, 7, kNone}, {kOther, 0, kNone}});
    return list;
  };
  // What the link leads to, below the row's folder: a file of the link's
  // owner in a folder of theirs, a new file in that folder, root's file
  // there, a new file in the row's folder itself, or one in the row's folder
  // reached by ".." from a folder inside it only root may search.
  enum Target { kTheirFile, kNewInTheirs, kRootsFile, kNewInFolder, kNewThroughClosed };
  const struct {
    const char* what;
    mode_t mode;
    gid_t group;
    std::vector<std::array<uint32_t, 3>> acl;  // with the mode it leaves
    bool closedAbove;                          // the row's folder inside a folder only root may search
    Target target;
    mode_t fileMode;
    bool supplementary;  // the link's owner reaches the folder by a supplementary group
    bool followed;
    bool byUnlisted = false;  // the link's owner has no entry in the user database
  } rows[] = {
      {"a folder only root may search", 0700, 0, {}, false, kTheirFile, 0644, false, false},
      {"a new file there", 0700, 0, {}, false, kNewInTheirs, 0644, false, false},
      {"a folder others may search", 0711, 0, {}, false, kTheirFile, 0644, false, true},
      {"a new file there", 0711, 0, {}, false, kNewInTheirs, 0644, false, true},
      {"a folder others may search in one they may not", 0755, 0, {}, true, kTheirFile, 0644, false, false},
      {"searchable by the user's primary group", 0710, nogroup, {}, false, kTheirFile, 0644, false, true},
      {"searchable by a group the user is not in", 0710, daemonGroup, {}, false, kTheirFile, 0644, false, false},
      {"searchable by others, not by the user's group", 0701, nogroup, {}, false, kTheirFile, 0644, false, false},
      {"searchable by a supplementary group", 0710, kNone, {}, false, kTheirFile, 0644, true, true},
      {"an access list lets the user search",
       0,
       0,
       {{kUserObj, 7, kNone}, {kUser, 1, nobody}, {kGroupObj, 0, kNone}, {kMask, 1, kNone}, {kOther, 0, kNone}},
       false,
       kTheirFile,
       0644,
       false,
       true},
      {"an access list lets the user's group search",
       0,
       0,
       {{kUserObj, 7, kNone}, {kGroupObj, 0, kNone}, {kGroup, 1, nogroup}, {kMask, 1, kNone}, {kOther, 0, kNone}},
       false,
       kTheirFile,
       0644,
       false,
       true},
      {"an access list keeps the user out",
       0,
       0,
       {{kUserObj, 7, kNone}, {kUser, 0, nobody}, {kGroupObj, 5, kNone}, {kMask, 5, kNone}, {kOther, 5, kNone}},
       false,
       kTheirFile,
       0644,
       false,
       false},
      {"root's file others may write", 0755, 0, {}, false, kRootsFile, 0666, false, true},
      {"root's file others may only read", 0755, 0, {}, false, kRootsFile, 0644, false, false},
      {"root's file the user's group may write", 0755, nogroup, {}, false, kRootsFile, 0664, false, true},
      {"root's file others, not the user's group, may write", 0755, nogroup, {}, false, kRootsFile, 0646, false,
       false},
      {"a new file in root's folder all may write", 0777, 0, {}, false, kNewInFolder, 0644, false, true},
      {"a new file in root's folder the user's group may write", 0775, nogroup, {}, false, kNewInFolder, 0644,
       false, true},
      {"a new file in root's folder others may search", 0755, 0, {}, false, kNewInFolder, 0644, false, false},
      // The walk for a folder starts at that folder: the one closed inside
      // it, which the link passes, is not on the way to it.
      {"a new file in root's folder all may write, by way of one closed inside", 0777, 0, {}, false,
       kNewThroughClosed, 0644, false, true},
      // A named entry, and the owning group's, give only what the mask leaves.
      {"the mask limits a named user's entry",
       0,
       0,
       {{kUserObj, 7, kNone}, {kUser, 7, nobody}, {kGroupObj, 0, kNone}, {kMask, 5, kNone}, {kOther, 0, kNone}},
       false,
       kNewInFolder,
       0644,
       false,
       false},
      {"the mask limits a named group's entry",
       0,
       0,
       {{kUserObj, 7, kNone}, {kGroupObj, 0, kNone}, {kGroup, 7, nogroup}, {kMask, 5, kNone}, {kOther, 0, kNone}},
       false,
       kNewInFolder,
       0644,
       false,
       false},
      {"the mask limits the owning group's entry",
       0,
       nogroup,
       {{kUserObj, 7, kNone}, {kUser, 7, daemonUser}, {kGroupObj, 7, kNone}, {kMask, 5, kNone}, {kOther, 7, kNone}},
       false,
       kNewInFolder,
       0644,
       false,
       false},
      // The owning group's entry counts for the users in that group only.
      {"an access list lets the owning group search",
       0,
       nogroup,
       {{kUserObj, 7, kNone}, {kUser, 0, daemonUser}, {kGroupObj, 1, kNone}, {kMask, 1, kNone}, {kOther, 0, kNone}},
       false,
       kTheirFile,
       0644,
       false,
       true},
      {"an access list lets an owning group the user is not in search",
       0,
       daemonGroup,
       {{kUserObj, 7, kNone}, {kUser, 0, daemonUser}, {kGroupObj, 1, kNone}, {kMask, 1, kNone}, {kOther, 0, kNone}},
       false,
       kTheirFile,
       0644,
       false,
       false},
      // A user no entry names gets what others get, never limited by the mask.
      {"an access list names neither the user nor its groups",
       0,
       daemonGroup,
       {{kUserObj, 7, kNone}, {kUser, 7, daemonUser}, {kGroupObj, 7, kNone}, {kMask, 7, kNone}, {kOther, 0, kNone}},
       false,
       kTheirFile,
       0644,
       false,
       false},
      {"an access list lets others search past a mask of nothing",
       0,
       daemonGroup,
       {{kUserObj, 7, kNone}, {kUser, 7, daemonUser}, {kGroupObj, 7, kNone}, {kMask, 0, kNone}, {kOther, 1, kNone}},
       false,
       kTheirFile,
       0644,
       false,
       true},
      // A group of the user's named, granting nothing, refuses: others are
      // not asked.
      {"an access list's entry for the user's group grants less than others",
       0,
       0,
       {{kUserObj, 7, kNone}, {kGroupObj, 0, kNone}, {kGroup, 0, nogroup}, {kMask, 7, kNone}, {kOther, 1, kNone}},
       false,
       kTheirFile,
       0644,
       false,
       false},
      // A long list is read whole: the entry that names the user is far in,
      // and where none does, the owning group's refuses though the mode's
      // group bits (the mask's) would let the user in.
      {"a long access list names the user last", 0, nogroup, longList(1), false, kTheirFile, 0644, false, true},
      {"a long access list names the user nowhere", 0, nogroup, longList(-1), false, kTheirFile, 0644, false,
       false},
      // A named group's entry counts for its members only.
      {"an access list lets a group the user is not in write",
       0,
       0,
       {{kUserObj, 7, kNone}, {kGroupObj, 5, kNone}, {kGroup, 7, daemonGroup}, {kMask, 7, kNone}, {kOther, 5, kNone}},
       false,
       kNewInFolder,
       0644,
       false,
       false},
      // A mask of nothing leaves the mode's group bits empty, and the kernel
      // then passes the list over for the mode bits: a named entry neither
      // limits nor grants, the owning group gets the group bits, the rest the
      // others' bits.
      {"a mask of nothing passes over a named user's entry",
       0,
       daemonGroup,
       {{kUserObj, 7, kNone}, {kUser, 7, nobody}, {kGroupObj, 7, kNone}, {kMask, 0, kNone}, {kOther, 1, kNone}},
       false,
       kTheirFile,
       0644,
       false,
       true},
      {"a mask of nothing passes over a named group's entry granting nothing",
       0,
       daemonGroup,
       {{kUserObj, 7, kNone}, {kGroupObj, 7, kNone}, {kGroup, 0, nogroup}, {kMask, 0, kNone}, {kOther, 1, kNone}},
       false,
       kTheirFile,
       0644,
       false,
       true},
      {"a mask of nothing leaves the owning group the mode's group bits",
       0,
       nogroup,
       {{kUserObj, 7, kNone}, {kGroupObj, 7, kNone}, {kMask, 0, kNone}, {kOther, 1, kNone}},
       false,
       kTheirFile,
       0644,
       false,
       false},
      // A user without an entry may run with any group: only what every
      // group and others are granted lets it pass.
      {"a user without an entry, searchable by others, not by its own group", 0701, unlistedGroup, {}, false,
       kTheirFile, 0644, false, false, true},
      {"a user without an entry, searchable by its own group, not by others", 0710, unlistedGroup, {}, false,
       kTheirFile, 0644, false, false, true},
      {"a user without an entry, searchable by others, not by another group", 0701, usersGroup, {}, false,
       kTheirFile, 0644, false, false, true},
      {"a user without an entry, searchable by a group and others", 0711, usersGroup, {}, false, kTheirFile, 0644,
       false, true, true},
      {"a user without an entry, an access list lets every group and others search",
       0,
       0,
       {{kUserObj, 7, kNone}, {kGroupObj, 1, kNone}, {kGroup, 1, usersGroup}, {kMask, 1, kNone}, {kOther, 1, kNone}},
       false,
       kTheirFile,
       0644,
       false,
       true,
       true},
      {"a user without an entry, an access list keeps another group out",
       0,
       0,
       {{kUserObj, 7, kNone}, {kGroupObj, 1, kNone}, {kGroup, 0, usersGroup}, {kMask, 1, kNone}, {kOther, 1, kNone}},
       false,
       kTheirFile,
       0644,
       false,
       false,
       true},
  };
  int index = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string at = t + "/" + std::to_string(index++);
    if (row.supplementary && !haveMember) continue;  // no such user on this machine
    if (row.byUnlisted && unlisted == 0) continue;
    const uid_t owner = row.supplementary ? member : row.byUnlisted ? unlisted : nobody;
    ASSERT_EQ(::mkdir(at.c_str(), 0755), 0);
    const std::string folder = row.closedAbove ? at + "/closed/folder" : at + "/folder";
    if (row.closedAbove) {
      ASSERT_EQ(::mkdir((at + "/closed").c_str(), 0700), 0);
    }
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((folder + "/closed").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((folder + "/theirs").c_str(), 0755), 0);
    ASSERT_EQ(::chown((folder + "/theirs").c_str(), owner, static_cast<gid_t>(-1)), 0);
    ASSERT_TRUE(nvtest::WriteFile(folder + "/theirs/file", "theirs"));
    ASSERT_EQ(::chown((folder + "/theirs/file").c_str(), owner, static_cast<gid_t>(-1)), 0);
    ASSERT_TRUE(nvtest::WriteFile(folder + "/file", "root's"));
    ASSERT_EQ(::chown((folder + "/file").c_str(), 0, row.group == kNone ? memberGroup : row.group), 0);
    ASSERT_EQ(::chmod((folder + "/file").c_str(), row.fileMode), 0);
    ASSERT_EQ(::chown(folder.c_str(), 0, row.group == kNone ? memberGroup : row.group), 0);
    ASSERT_EQ(::chmod(folder.c_str(), row.mode), 0);
    if (!row.acl.empty() && !SetAccessList(folder, row.acl)) {
      ASSERT_EQ(errno, EOPNOTSUPP);
      continue;  // a file system without access lists
    }
    // Their link, in a folder of theirs.
    ASSERT_EQ(::mkdir((at + "/links").c_str(), 0755), 0);
    ASSERT_EQ(::chown((at + "/links").c_str(), owner, static_cast<gid_t>(-1)), 0);
    const std::string target = row.target == kTheirFile         ? folder + "/theirs/file"
                               : row.target == kNewInTheirs      ? folder + "/theirs"
                               : row.target == kRootsFile        ? folder + "/file"
                               : row.target == kNewThroughClosed ? folder + "/closed/.."
                                                                 : folder;
    ASSERT_EQ(::symlink(target.c_str(), (at + "/links/l").c_str()), 0);
    ASSERT_EQ(::lchown((at + "/links/l").c_str(), owner, static_cast<gid_t>(-1)), 0);
    const bool made = row.target == kNewInTheirs || row.target == kNewInFolder || row.target == kNewThroughClosed;
    const std::string written = row.target == kNewThroughClosed ? folder + "/new" : made ? target + "/new" : target;
    const std::string before = nvtest::ReadFile(written);

    plat::PathWalk how = plat::PathWalk::kMissing;
    errno = 0;
    const plat::UniqueFd fd =
        plat::OpenOwnedFile(at + "/links/l" + (made ? "/new" : ""), O_WRONLY | O_CREAT | O_APPEND, 0644, how);
    EXPECT_EQ(how, row.followed ? plat::PathWalk::kFound : plat::PathWalk::kRefused);
    if (fd.Valid() != row.followed) {
      ADD_FAILURE() << (fd.Valid() ? "followed" : "not followed");
      continue;
    }
    if (!fd.Valid()) {
      EXPECT_EQ(errno, EACCES);
      EXPECT_EQ(nvtest::ReadFile(written), before);
      EXPECT_NE(::access(written.c_str(), F_OK) == 0, made);
    } else {
      ASSERT_EQ(::write(fd.Get(), "+", 1), 1);
      EXPECT_EQ(nvtest::ReadFile(written), before + "+");
    }
    // The row says what the kernel says to a process of that user writing
    // there by its own way (a new file beside the one made above).
    const std::string theirs = made ? written.substr(0, written.rfind('/')) + "/byThem" : written;
    if (!row.byUnlisted) {
      EXPECT_EQ(KernelLetsWrite(owner, theirs), row.followed) << "the kernel disagrees";
      continue;
    }
    bool always = true;
    for (const gid_t group : {unlistedGroup, usersGroup})
      always = KernelLetsWrite(owner, made ? theirs + std::to_string(group) : theirs, group) && always;
    EXPECT_EQ(always, row.followed) << "the kernel disagrees for some group";
  }
}

// ".." after another user's link climbs only into what that user owns: the
// parent of their folder inside root's (one they may pass through, but not
// write) is root's, and is refused as it is under a root, by every way a path
// is walked; our own links and root's keep stepping back as the system takes
// "..".
TEST(OwnedPath, DotDotAfterAnotherUsersLinkStaysInWhatThatUserOwns) {
  PLATTEST_NEEDS_ROOT();
  const std::string t = PassableTempDir("owned-dotdot");
  ASSERT_EQ(::mkdir((t + "/private").c_str(), 0755), 0);
  ASSERT_TRUE(nvtest::WriteFile(t + "/private/secret", "root's"));
  TheirFolder(t + "/private/theirs");
  TheirFolder(t + "/private/theirs/sub");
  TheirFolder(t + "/home");
  TheirLink(t + "/private/theirs", t + "/home/l");
  TheirLink(t + "/private/theirs/sub", t + "/home/toSub");
  ASSERT_EQ(::symlink((t + "/private/theirs").c_str(), (t + "/home/rootsLink").c_str()), 0);
  // A file of theirs in root's folder, named by ".." in the target of their
  // link at a file's own name, reached after their link on the way.
  ASSERT_TRUE(nvtest::WriteFile(t + "/private/theirFile", "theirs"));
  ASSERT_EQ(::chown((t + "/private/theirFile").c_str(), NobodyUid(), static_cast<gid_t>(-1)), 0);
  TheirLink("../theirFile", t + "/private/theirs/up");
  // Links of two other users one after the other: nobody's into their
  // folder, then, from a folder of the second user's there, that user's
  // link into a folder of theirs whose parent is theirs too.
  TheirFolder(t + "/private/theirs/second");
  ASSERT_EQ(::chown((t + "/private/theirs/second").c_str(), kSecondUid, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(::mkdir((t + "/private/secondsOwn").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((t + "/private/secondsOwn/sub").c_str(), 0755), 0);
  ASSERT_EQ(::chown((t + "/private/secondsOwn").c_str(), kSecondUid, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(::chown((t + "/private/secondsOwn/sub").c_str(), kSecondUid, static_cast<gid_t>(-1)), 0);
  ASSERT_TRUE(nvtest::WriteFile(t + "/private/secondsOwn/file", "second's"));
  ASSERT_EQ(::chown((t + "/private/secondsOwn/file").c_str(), kSecondUid, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(::symlink((t + "/private/secondsOwn/sub").c_str(), (t + "/private/theirs/second/l2").c_str()), 0);
  ASSERT_EQ(::lchown((t + "/private/theirs/second/l2").c_str(), kSecondUid, static_cast<gid_t>(-1)), 0);

  const int append = O_WRONLY | O_CREAT | O_APPEND;
  const struct {
    std::string path;
    plat::PathWalk how;
    std::string written;  // where the bytes land, when found
  } cases[] = {
      {t + "/home/l/../secret", plat::PathWalk::kRefused, ""},
      {t + "/home/l/../made", plat::PathWalk::kRefused, ""},
      {t + "/home/l/sub/../../made", plat::PathWalk::kRefused, ""},
      {t + "/home/toSub/../../made", plat::PathWalk::kRefused, ""},
      // Their link at the file's name is walked on from where the way to
      // its folder left off, their link on that way included.
      {t + "/home/l/up", plat::PathWalk::kRefused, ""},
      // After links of two other users, ".." is refused even into a folder
      // of the last one's.
      {t + "/home/l/second/l2/../file", plat::PathWalk::kRefused, ""},
      // Within what they own, ".." goes on as before.
      {t + "/home/toSub/../file", plat::PathWalk::kFound, t + "/private/theirs/file"},
      {t + "/home/rootsLink/../secret", plat::PathWalk::kFound, t + "/private/secret"},
  };
  plat::RootedFolder machine("");
  for (const auto& c : cases) {
    plat::PathWalk how = plat::PathWalk::kFound;
    errno = 0;
    plat::Refusal why = plat::Refusal::kLeavesRoot;
    const plat::UniqueFd fd = plat::OpenOwnedFile(c.path, append, 0644, how, &why);
    const int error = errno;
    EXPECT_EQ(how, c.how) << c.path;
    ASSERT_EQ(fd.Valid(), c.how == plat::PathWalk::kFound) << c.path;
    // Every refusal here is the one rule for "..".
    const plat::Refusal refused = fd.Valid() ? plat::Refusal::kNone : plat::Refusal::kClimbsOut;
    EXPECT_EQ(why, refused) << c.path;
    // The folder part by the other ways in: OpenOwnedParent, OpenOwnedPath
    // and a whole-machine rooted folder (a link at the leaf is not theirs).
    std::string leaf;
    const std::string folder = c.path.substr(0, c.path.rfind('/'));
    if (c.path.ends_with("/up")) continue;
    EXPECT_EQ(plat::OpenOwnedParent(c.path, leaf, how, &why).Valid(), fd.Valid()) << c.path;
    EXPECT_EQ(how, c.how) << c.path;
    EXPECT_EQ(why, refused) << c.path;
    EXPECT_EQ(plat::OpenOwnedPath(folder, true, how, nullptr, &why).Valid(), fd.Valid()) << folder;
    EXPECT_EQ(how, c.how) << folder;
    EXPECT_EQ(why, refused) << folder;
    EXPECT_EQ(machine.OpenFolder(folder.substr(1), false, how, &why).Valid(), fd.Valid()) << folder;
    EXPECT_EQ(how, c.how) << folder;
    EXPECT_EQ(why, refused) << folder;
    EXPECT_EQ(machine.OpenParent(c.path.substr(1), false, leaf, how).Valid(), fd.Valid()) << c.path;
    if (!fd.Valid()) {
      EXPECT_EQ(error, EACCES) << c.path;
      continue;
    }
    const std::string before = nvtest::ReadFile(c.written);
    ASSERT_EQ(::write(fd.Get(), "+", 1), 1) << c.path;
    EXPECT_EQ(nvtest::ReadFile(c.written), before + "+") << c.path;
  }
  plat::PathWalk how = plat::PathWalk::kFound;
  EXPECT_FALSE(machine.OpenFolder((t + "/home/l/../made").substr(1), true, how).Valid());
  EXPECT_EQ(how, plat::PathWalk::kRefused);
  EXPECT_EQ(nvtest::ReadFile(t + "/private/secret"), "root's+");  // root's own link only
  EXPECT_EQ(nvtest::ReadFile(t + "/private/theirFile"), "theirs");
  EXPECT_EQ(nvtest::ReadFile(t + "/private/secondsOwn/file"), "second's");
  struct stat st {};
  EXPECT_NE(::lstat((t + "/private/made").c_str(), &st), 0);
}

// In a folder another user may write, the kernel's own guards hold whether
// they are on or not: a link there is followed only when it is ours or the
// folder owner's with one name (root's own link, which another user may
// hard-link into their folder where the kernel lets them, is not), a file
// there is written only when it is ours or the folder owner's with one name
// (a hard link to root's private file is not), and no open waits on a FIFO
// or takes a device for a file.
TEST(OwnedPath, AFolderOthersMayWriteKeepsTheKernelsGuardsOnItsNames) {
  PLATTEST_NEEDS_ROOT();
  const std::string t = PassableTempDir("owned-guards");
  ASSERT_EQ(::mkdir((t + "/private").c_str(), 0700), 0);
  ASSERT_TRUE(nvtest::WriteFile(t + "/private/secret", "root's"));
  ASSERT_EQ(::chmod((t + "/private/secret").c_str(), 0600), 0);
  TheirFolder(t + "/home");
  TheirFolder(t + "/home/own");
  ASSERT_EQ(::mkdir((t + "/sticky").c_str(), 0777), 0);
  ASSERT_EQ(::chmod((t + "/sticky").c_str(), 01777), 0);
  ASSERT_EQ(::mkdir((t + "/open").c_str(), 0777), 0);
  ASSERT_EQ(::chmod((t + "/open").c_str(), 0777), 0);
  auto theirFile = [](const std::string& at) {
    ASSERT_TRUE(nvtest::WriteFile(at, "theirs"));
    ASSERT_EQ(::chmod(at.c_str(), 0666), 0);
    ASSERT_EQ(::chown(at.c_str(), NobodyUid(), static_cast<gid_t>(-1)), 0);
  };
  theirFile(t + "/home/own/file");
  theirFile(t + "/sticky/theirs");
  theirFile(t + "/open/theirs");
  ASSERT_EQ(::link((t + "/private/secret").c_str(), (t + "/home/hard").c_str()), 0);
  // Root's own folder that its group may write: a name there is as good as
  // one in a folder all may write.
  ASSERT_EQ(::mkdir((t + "/group").c_str(), 0775), 0);
  ASSERT_EQ(::chmod((t + "/group").c_str(), 0775), 0);
  ASSERT_EQ(::link((t + "/private/secret").c_str(), (t + "/group/hard").c_str()), 0);
  TheirLink(t + "/home/own/file", t + "/sticky/toOwn");
  TheirLink(t + "/home/own", t + "/sticky/toOwnFolder");
  TheirLink(t + "/home/own/file", t + "/home/toOwn");
  ASSERT_EQ(::mkfifo((t + "/home/fifo").c_str(), 0666), 0);
  ASSERT_EQ(::chown((t + "/home/fifo").c_str(), NobodyUid(), static_cast<gid_t>(-1)), 0);
  TheirLink(t + "/home/fifo", t + "/home/toFifo");
  ASSERT_EQ(::symlink("/dev/zero", (t + "/private/zero").c_str()), 0);
  ASSERT_TRUE(nvtest::WriteFile(t + "/sticky/roots", "root's"));
  // Root's own links to its file and its folder, given second names in
  // their folder, in root's folder its group may write, and in its own
  // private one (as root may link anything, and others may where the
  // kernel's guard is off); and one of root's with one name in theirs.
  ASSERT_EQ(::symlink((t + "/private/secret").c_str(), (t + "/private/toSecret").c_str()), 0);
  ASSERT_EQ(::symlink((t + "/private").c_str(), (t + "/private/toPrivate").c_str()), 0);
  for (const char* at : {"/home/rootsTwice", "/group/rootsTwice", "/private/rootsTwice"})
    ASSERT_EQ(::linkat(AT_FDCWD, (t + "/private/toSecret").c_str(), AT_FDCWD, (t + at).c_str(), 0), 0) << at;
  ASSERT_EQ(::linkat(AT_FDCWD, (t + "/private/toPrivate").c_str(), AT_FDCWD, (t + "/home/rootsFolder").c_str(), 0), 0);
  ASSERT_EQ(::symlink((t + "/private/secret").c_str(), (t + "/home/rootsOnce").c_str()), 0);

  const int append = O_WRONLY | O_CREAT | O_APPEND;
  const struct {
    std::string path;
    int flags;
    plat::PathWalk how;
    int error;
    plat::Refusal why = plat::Refusal::kNone;  // the one rule that refused it
  } cases[] = {
      {t + "/home/hard", append, plat::PathWalk::kRefused, EACCES, plat::Refusal::kSecondName},
      {t + "/home/hard", O_RDWR | O_TRUNC, plat::PathWalk::kRefused, EACCES, plat::Refusal::kSecondName},
      {t + "/group/hard", append, plat::PathWalk::kRefused, EACCES, plat::Refusal::kSecondName},
      {t + "/sticky/theirs", append, plat::PathWalk::kRefused, EACCES, plat::Refusal::kTheirFile},
      {t + "/open/theirs", append, plat::PathWalk::kRefused, EACCES, plat::Refusal::kTheirFile},
      // (Without O_CREAT: some kernels refuse that one themselves.)
      {t + "/sticky/toOwn", O_WRONLY | O_APPEND, plat::PathWalk::kRefused, EACCES, plat::Refusal::kLinkInOpenFolder},
      {t + "/sticky/toOwn", O_RDONLY, plat::PathWalk::kRefused, EACCES, plat::Refusal::kLinkInOpenFolder},
      {t + "/sticky/toOwnFolder/file", O_RDONLY, plat::PathWalk::kRefused, EACCES,
       plat::Refusal::kLinkInOpenFolder},
      {t + "/home/rootsTwice", O_RDONLY, plat::PathWalk::kRefused, EACCES, plat::Refusal::kLinkSecondName},
      {t + "/home/rootsTwice", append, plat::PathWalk::kRefused, EACCES, plat::Refusal::kLinkSecondName},
      {t + "/group/rootsTwice", O_RDONLY, plat::PathWalk::kRefused, EACCES, plat::Refusal::kLinkSecondName},
      {t + "/home/rootsFolder/secret", O_RDONLY, plat::PathWalk::kRefused, EACCES, plat::Refusal::kLinkSecondName},
      {t + "/home/fifo", O_RDONLY, plat::PathWalk::kMissing, EINVAL},
      {t + "/home/fifo", O_RDWR, plat::PathWalk::kMissing, EINVAL},
      {t + "/home/toFifo", O_RDONLY, plat::PathWalk::kMissing, EINVAL},
      {t + "/private/zero", O_RDONLY, plat::PathWalk::kMissing, EINVAL},
      // Read, or written where the rule lets it.
      {t + "/sticky/theirs", O_RDONLY, plat::PathWalk::kFound, 0},
      {t + "/home/own/file", append, plat::PathWalk::kFound, 0},
      {t + "/home/toOwn", append, plat::PathWalk::kFound, 0},
      {t + "/sticky/roots", append, plat::PathWalk::kFound, 0},
      {t + "/home/rootsOnce", O_RDONLY, plat::PathWalk::kFound, 0},
      {t + "/private/rootsTwice", O_RDONLY, plat::PathWalk::kFound, 0},
      {t + "/sticky/new", append, plat::PathWalk::kFound, 0},
  };
  for (const auto& c : cases) {
    plat::PathWalk how = plat::PathWalk::kFound;
    errno = 0;
    plat::Refusal why = plat::Refusal::kLeavesRoot;
    const plat::UniqueFd fd = plat::OpenOwnedFile(c.path, c.flags, 0644, how, &why);
    const int error = errno;
    EXPECT_EQ(how, c.how) << c.path;
    EXPECT_EQ(why, c.why) << c.path;
    EXPECT_EQ(fd.Valid(), c.how == plat::PathWalk::kFound) << c.path;
    if (!fd.Valid()) {
      EXPECT_EQ(error, c.error) << c.path;
    }
  }
  EXPECT_EQ(nvtest::ReadFile(t + "/private/secret"), "root's");
  EXPECT_EQ(nvtest::ReadFile(t + "/sticky/theirs"), "theirs");
  EXPECT_EQ(nvtest::ReadFile(t + "/open/theirs"), "theirs");
}

TEST(OwnedPath, AReopenedDescriptorIsTheFileWalkedNotTheNameNow) {
  const std::string t = nvtest::MakeTempDir("owned-reopen");
  ASSERT_TRUE(nvtest::WriteFile(t + "/a", "first"));
  plat::PathWalk how = plat::PathWalk::kFound;
  const plat::UniqueFd walked = plat::OpenOwnedPath(t + "/a", true, how);
  ASSERT_TRUE(walked.Valid());
  ASSERT_EQ(::rename((t + "/a").c_str(), (t + "/b").c_str()), 0);
  ASSERT_TRUE(nvtest::WriteFile(t + "/a", "second"));
  const plat::UniqueFd file = plat::Reopen(walked.Get(), O_RDONLY);
  ASSERT_TRUE(file.Valid());
  char bytes[16] = {};
  EXPECT_EQ(::read(file.Get(), bytes, sizeof bytes), 5);
  EXPECT_STREQ(bytes, "first");
}

// The walk says whether the last name of a path was a link it followed and
// whose: another user's link anywhere on the way from that name to its file
// decides over root's, and links of two other users are said to be mixed.
TEST(OwnedPath, TheWalkSaysWhoseLinkItsLastNameWas) {
  PLATTEST_NEEDS_ROOT();
  const std::string t = PassableTempDir("owned-last");
  TheirFolder(t + "/home");
  ASSERT_TRUE(nvtest::WriteFile(t + "/home/file", "theirs"));
  ASSERT_EQ(::chmod((t + "/home/file").c_str(), 0666), 0);
  ASSERT_EQ(::symlink((t + "/home/file").c_str(), (t + "/roots").c_str()), 0);
  TheirLink(t + "/home/file", t + "/home/theirs");
  ASSERT_EQ(::symlink((t + "/home/theirs").c_str(), (t + "/rootsToTheirs").c_str()), 0);
  TheirLink(t + "/roots", t + "/home/theirsToRoots");
  ASSERT_EQ(::symlink((t + "/home/theirs").c_str(), (t + "/second").c_str()), 0);
  ASSERT_EQ(::lchown((t + "/second").c_str(), kSecondUid, static_cast<gid_t>(-1)), 0);
  const uid_t nobody = NobodyUid();
  char real[PATH_MAX] = {};
  ASSERT_NE(::realpath(t.c_str(), real), nullptr);
  const std::string theirs = std::string(real) + "/home/theirs";
  const struct {
    std::string path;
    bool followed;
    uid_t owner;
    bool mixed;
    std::string deciding;  // the other user's link that decides
  } kCases[] = {
      {t + "/home/file", false, 0, false, ""},
      {t + "/roots", true, 0, false, ""},
      {t + "/home/theirs", true, nobody, false, theirs},
      {t + "/rootsToTheirs", true, nobody, false, theirs},
      {t + "/home/theirsToRoots", true, nobody, false, theirs + "ToRoots"},
      {t + "/second", true, nobody, true, theirs},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    plat::PathWalk how = plat::PathWalk::kMissing;
    plat::LastLink last{true, 12345, true, "stale"};
    const plat::UniqueFd walked = plat::OpenOwnedPath(c.path, true, how, nullptr, nullptr, &last);
    ASSERT_TRUE(walked.Valid());
    EXPECT_EQ(InodeOf(c.path), InodeOf(t + "/home/file"));
    EXPECT_EQ(last.followed, c.followed);
    EXPECT_EQ(last.owner, c.owner);
    EXPECT_EQ(last.mixed, c.mixed);
    EXPECT_EQ(last.path, c.deciding);
    // A writer that looked at the link at the name once in its folder, then
    // follows it, counts the same links.
    std::string leaf;
    plat::WalkBounds bounds;
    const plat::UniqueFd folder = plat::OpenOwnedParent(c.path, leaf, how, nullptr, &bounds);
    ASSERT_TRUE(folder.Valid());
    const plat::UniqueFd link(::openat(folder.Get(), leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat facts {};
    ASSERT_TRUE(link.Valid() && ::fstat(link.Get(), &facts) == 0);
    if (!S_ISLNK(facts.st_mode)) continue;
    plat::LastLink chain;
    const plat::UniqueFd reached =
        plat::FollowNameLink(folder.Get(), link.Get(), facts, how, nullptr, nullptr, &chain, bounds);
    ASSERT_TRUE(reached.Valid());
    EXPECT_EQ(InodeOf(c.path), InodeOf(t + "/home/file"));
    EXPECT_EQ(chain.followed, c.followed);
    EXPECT_EQ(chain.owner, c.owner);
    EXPECT_EQ(chain.mixed, c.mixed);
    EXPECT_EQ(chain.path, c.deciding);
  }
}

// A file a caller names is opened by the same rule, its own name too, and is
// never made through a link.
TEST(OwnedPath, AFileIsOpenedByTheRuleAndNeverMadeThroughALink) {
  PLATTEST_NEEDS_ROOT();
  const std::string t = PassableTempDir("owned-file");
  ASSERT_EQ(::mkdir((t + "/private").c_str(), 0700), 0);
  ASSERT_TRUE(nvtest::WriteFile(t + "/private/secret", "root's"));
  TheirFolder(t + "/home");
  TheirFolder(t + "/home/own");
  ASSERT_TRUE(nvtest::WriteFile(t + "/home/own/file", "theirs"));
  ASSERT_EQ(::chown((t + "/home/own/file").c_str(), NobodyUid(), static_cast<gid_t>(-1)), 0);
  TheirLink(t + "/home/own", t + "/home/toOwn");
  TheirLink(t + "/home/own/file", t + "/home/toOwnFile");
  TheirLink(t + "/private", t + "/home/toPrivate");
  TheirLink(t + "/private/secret", t + "/home/toSecret");
  TheirLink(t + "/private/made", t + "/home/dangling");
  ASSERT_EQ(::symlink((t + "/private").c_str(), (t + "/home/rootsLink").c_str()), 0);
  ASSERT_EQ(::symlink((t + "/private/madeToo").c_str(), (t + "/home/rootsDangling").c_str()), 0);

  const int append = O_WRONLY | O_CREAT | O_APPEND;
  const struct {
    std::string path;
    int flags;
    plat::PathWalk how;
    int error;            // errno of a failure
    std::string written;  // where the bytes must land, when found
  } cases[] = {
      {t + "/home/own/file", append, plat::PathWalk::kFound, 0, t + "/home/own/file"},
      {t + "/home/toOwn/new", append, plat::PathWalk::kFound, 0, t + "/home/own/new"},
      {t + "/home/toOwnFile", append, plat::PathWalk::kFound, 0, t + "/home/own/file"},
      {t + "/home/rootsLink/secret", append, plat::PathWalk::kFound, 0, t + "/private/secret"},
      {t + "/home/toPrivate/new", append, plat::PathWalk::kRefused, EACCES, ""},
      {t + "/home/toSecret", append, plat::PathWalk::kRefused, EACCES, ""},
      {t + "/home/toSecret", O_RDONLY, plat::PathWalk::kRefused, EACCES, ""},
      {t + "/home/dangling", append, plat::PathWalk::kMissing, ENOENT, ""},
      {t + "/home/rootsDangling", append, plat::PathWalk::kMissing, ENOENT, ""},
      {t + "/home/toOwnFile", append | O_EXCL, plat::PathWalk::kMissing, EEXIST, ""},
      {t + "/home/", append, plat::PathWalk::kMissing, EISDIR, ""},
  };
  for (const auto& c : cases) {
    plat::PathWalk how = plat::PathWalk::kFound;
    errno = 0;
    const plat::UniqueFd fd = plat::OpenOwnedFile(c.path, c.flags, 0644, how);
    const int error = errno;
    EXPECT_EQ(how, c.how) << c.path;
    ASSERT_EQ(fd.Valid(), c.how == plat::PathWalk::kFound) << c.path;
    if (!fd.Valid()) {
      EXPECT_EQ(error, c.error) << c.path;
      continue;
    }
    const std::string before = nvtest::ReadFile(c.written);
    ASSERT_EQ(::write(fd.Get(), "+", 1), 1) << c.path;
    EXPECT_EQ(nvtest::ReadFile(c.written), before + "+") << c.path;
  }
  EXPECT_EQ(nvtest::ReadFile(t + "/private/secret"), "root's+");  // root's own link only
  EXPECT_NE(::access((t + "/private/new").c_str(), F_OK), 0);
  EXPECT_NE(::access((t + "/private/made").c_str(), F_OK), 0);
  EXPECT_NE(::access((t + "/private/madeToo").c_str(), F_OK), 0);
}

// A rooted folder given as a descriptor stays on that folder, whatever its
// name leads to later.
TEST(RootedFolder, AGivenDescriptorIsTheRootWhateverItsNameBecomes) {
  const std::string t = nvtest::MakeTempDir("pinned-root");
  ASSERT_EQ(::mkdir((t + "/a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((t + "/elsewhere").c_str(), 0755), 0);
  plat::PathWalk how = plat::PathWalk::kFound;
  const plat::UniqueFd fd = plat::OpenOwnedPath(t + "/a", true, how);
  ASSERT_TRUE(fd.Valid());
  const plat::RootedFolder root(fd.Get());
  ASSERT_EQ(::rename((t + "/a").c_str(), (t + "/b").c_str()), 0);
  ASSERT_EQ(::symlink((t + "/elsewhere").c_str(), (t + "/a").c_str()), 0);
  EXPECT_TRUE(root.OpenFolder("sub/deeper", true, how).Valid());
  EXPECT_EQ(how, plat::PathWalk::kFound);
  struct stat st {};
  EXPECT_EQ(::stat((t + "/b/sub/deeper").c_str(), &st), 0);
  EXPECT_NE(::stat((t + "/elsewhere/sub").c_str(), &st), 0);
  std::string leaf;
  const plat::UniqueFd parent = root.OpenParent("sub/file", false, leaf, how);
  ASSERT_TRUE(parent.Valid());
  EXPECT_EQ(leaf, "file");
  EXPECT_EQ(root.Check("sub/../x", false), plat::PathWalk::kRefused);
}

}  // namespace
