#pragma once
// Links the second user "nobody" makes itself, for the rule root keeps on a
// path a caller gives: another user's link is followed only to what that user
// owns, root's own links and a user's links to its own folders always. The
// test must run as root (it becomes nobody in a child process).
#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestSupport.h"

namespace nvtest {

inline constexpr uid_t kNobodyUid = 65534;
inline constexpr gid_t kNobodyGid = 65534;

// Runs `act` in a child process that has become nobody (setresuid from root
// leaves no capability); true when the child got there and `act` answered true.
template <typename Act>
bool AsNobody(Act act) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const bool ok = ::setgroups(0, nullptr) == 0 && ::setresgid(kNobodyGid, kNobodyGid, kNobodyGid) == 0 &&
                    ::setresuid(kNobodyUid, kNobodyUid, kNobodyUid) == 0 && act();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The folder "theirs" made in `dir` (which nobody's processes must be able
// to reach), nobody's and 0755; empty when it could not be made.
inline std::string NobodysFolderIn(const std::string& dir) {
  const std::string theirs = dir + "/theirs";
  if (::mkdir(theirs.c_str(), 0755) != 0 || ::chown(theirs.c_str(), kNobodyUid, kNobodyGid) != 0)
    return std::string();
  return theirs;
}

// Nobody's folder "theirs" in a fresh temporary folder that nobody's
// processes may pass through (the machine's folder opened to them for it);
// empty when it could not be made.
inline std::string NobodysTempFolder(const std::string& hint) {
  ::chmod(PlatRoot().c_str(), 0711);
  const std::string dir = MakeTempDir(hint);
  if (::chmod(dir.c_str(), 0755) != 0) return std::string();
  return NobodysFolderIn(dir);
}

// The link `at` -> `target`, made by nobody in a folder nobody may write.
inline bool LinkAsNobody(const std::string& target, const std::string& at) {
  return AsNobody([&] { return ::symlink(target.c_str(), at.c_str()) == 0; });
}

// A folder of nobody's, made by nobody.
inline bool FolderAsNobody(const std::string& at) {
  return AsNobody([&] { return ::mkdir(at.c_str(), 0755) == 0; });
}

// The places of such a test, in a fresh folder (no trailing "/"):
//   rootOnly        root's folder, mode 0700, where nothing may be written or read for nobody
//   home            nobody's folder, home/own nobody's own folder
//   sticky          a folder all may write, sticky (as /tmp)
//   planted         home/docs -> rootOnly, nobody's link: refused
//   plantedSticky   sticky/docs -> rootOnly, nobody's link: refused
//   theirOwn        home/mine -> home/own, nobody's link to its own folder: followed
//   rootsLink       base/rootsLink -> rootOnly, root's own link: followed
struct TheirLinks {
  TheirLinks() {
    // The case's folder is root's alone: nobody needs to pass through it.
    ::chmod(PlatRoot().c_str(), 0711);
    base = MakeTempDir("their-links");
    ::chmod(base.c_str(), 0755);
    rootOnly = base + "/rootOnly";
    home = base + "/home";
    own = home + "/own";
    sticky = base + "/sticky";
    planted = home + "/docs";
    plantedSticky = sticky + "/docs";
    theirOwn = home + "/mine";
    rootsLink = base + "/rootsLink";
    ok = ::mkdir(rootOnly.c_str(), 0700) == 0 && ::chmod(rootOnly.c_str(), 0700) == 0 &&
         ::mkdir(home.c_str(), 0755) == 0 && ::chown(home.c_str(), kNobodyUid, kNobodyGid) == 0 &&
         ::mkdir(sticky.c_str(), 0777) == 0 && ::chmod(sticky.c_str(), 01777) == 0 && FolderAsNobody(own) &&
         LinkAsNobody(rootOnly, planted) && LinkAsNobody(rootOnly, plantedSticky) &&
         LinkAsNobody(own, theirOwn) && ::symlink(rootOnly.c_str(), rootsLink.c_str()) == 0;
    struct stat st {};
    ok = ok && ::lstat(planted.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && st.st_uid == kNobodyUid;
  }

  // Each link a test walks, with whether root may follow it.
  struct Case {
    std::string link;
    bool followed;
  };
  std::vector<Case> Cases() const {
    return {{planted, false}, {plantedSticky, false}, {theirOwn, true}, {rootsLink, true}};
  }

  // Every name below rootOnly ("sub/", "sub/file"), in no set order: empty
  // when nothing was ever written there.
  std::vector<std::string> RootOnlyContent() const { return Below(rootOnly, ""); }
  // Every name below a folder, the same way.
  static std::vector<std::string> Below(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (::lstat((folder + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        names.push_back(prefix + name + "/");
        for (const std::string& below : Below(folder + "/" + name, prefix + name + "/")) names.push_back(below);
      } else {
        names.push_back(prefix + name);
      }
    }
    ::closedir(dir);
    return names;
  }

  bool ok = false;
  std::string base, rootOnly, home, own, sticky, planted, plantedSticky, theirOwn, rootsLink;
};

}  // namespace nvtest

// Needs root: the second user is made real.
#define NVTEST_NEEDS_ROOT()                                                           \
  do {                                                                                \
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act against a second user"; \
  } while (0)
