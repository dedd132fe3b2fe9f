#include "platform/Runtime.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/MakeFolder.h"

namespace plat {
namespace {

bool RemoveWithin(int folder, const char* name, long& budget);

// Empties a folder of root's machine objects of every entry that is not
// root's (left from when the folder was open to all), as far as the user who
// left each could have removed it. Every preparation does so, not only the
// one that closes the folder: one killed in between leaves those entries to
// the next. Nobody else can add to the folder any more; the entries it reads,
// and those in them, count against the one budget of `most`. False with errno
// E2BIG when that ran out, with `stoppedAt` the entry being removed then
// (empty when the folder itself had more). What may not be removed stays
// without failing here: it keeps nothing of root's from working (what does,
// an object folder or file, is refused where it is used), and the next
// preparation looks at it again.
bool DropForeignEntries(int folder, long most, std::string& stoppedAt) {
  int list = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list < 0) return true;
  DIR* dir = ::fdopendir(list);
  if (!dir) {
    ::close(list);
    return true;
  }
  long budget = most;
  bool stopped = false;
  while (const dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (--budget < 0) {
      stopped = true;
      break;
    }
    struct stat st {};
    if (::fstatat(folder, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid == ::geteuid())
      continue;
    if (!RemoveWithin(folder, e->d_name, budget) && errno == E2BIG) {
      stoppedAt = e->d_name;
      stopped = true;
      break;
    }
  }
  ::closedir(dir);
  if (stopped) errno = E2BIG;
  return !stopped;
}

// The owner of a file, by name when it has one: "nobody (uid 65534)".
std::string OwnerText(uid_t uid) {
  passwd entry {};
  passwd* found = nullptr;
  std::vector<char> buffer(4096);
  const std::string number = "uid " + std::to_string(uid);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_name && found->pw_name[0])
    return std::string(found->pw_name) + " (" + number + ")";
  return number;
}

// What keeps root from an entry of the machine folder it could not remove,
// and what a person can do about it: a user left it while the folder was open
// to all, with what that user could not remove in it (errno EACCES or EPERM),
// with more in it than a removal looks at (E2BIG), or keeps adding to it
// faster than root removes (ENOTEMPTY), or keeps renaming, exchanging or
// replacing what is in it between root's look and the removal (EAGAIN).
// Empty for any other errno, which is kept.
//
// The advice is about the entry it names, and only what clears it: removing
// it always does. Making it root's does where a preparation takes a folder of
// root's under that name as it is (`takesRoots`: an entry of the machine folder
// or of an object folder as a preparation looks at them); under an object's own
// name only a file of root's would do, so there it does not. The folder the
// entry is in is named too only when others may still write it: that user
// would put the entry back.
std::string MachineEntryText(int folder, const std::string& folderPath, const char* name, long most,
                             bool takesRoots) {
  const int err = errno;
  const std::string path = folderPath + "/" + name;
  struct stat entry {};
  const bool known = ::fstatat(folder, name, &entry, AT_SYMLINK_NOFOLLOW) == 0;
  const std::string owner = known ? OwnerText(entry.st_uid) : std::string("an unknown user");
  const std::string makeRoots =
      takesRoots && (!known || entry.st_uid != 0) ? "make " + path + " root's" : std::string();
  const std::string orMakeRoots = makeRoots.empty() ? std::string() : ", or " + makeRoots;
  std::string text;
  if (err == E2BIG) {
    text = "more than " + std::to_string(most) + " entries under " + path + "; remove them" +
           orMakeRoots;
  } else if (err == ENOTEMPTY) {
    text = "the machine runtime folder's entry " + path + ", of " + owner +
           ", gets new entries while root removes them: stop that user's programs that write "
           "there and try again" +
           orMakeRoots;
  } else if (err == EAGAIN) {
    text = "the machine runtime folder's entry " + path + ", of " + owner +
           ", keeps changing while root removes what is in it: stop that user's programs that "
           "write there and try again" +
           orMakeRoots;
  } else if (err == EACCES || err == EPERM) {
    text = "the machine runtime folder's entry " + path + ", of " + owner +
           ", holds what root may not remove: " +
           (makeRoots.empty() ? std::string("remove it") : makeRoots + ", or remove it");
  }
  struct stat in {};
  if (!text.empty() && (::fstat(folder, &in) != 0 || in.st_uid != 0 || (in.st_mode & 022) != 0))
    text += "; make " + folderPath + " root's alone too, or that user can put it back";
  errno = err;
  return text;
}

// Whether a removal failed on what it found there: what it may not remove,
// more than it looks at, more coming in or changing as it goes. Such a
// failure is a refusal to use the folder.
bool Blocked(int err) {
  return err == EACCES || err == EPERM || err == E2BIG || err == ENOTEMPTY || err == EAGAIN;
}

// A folder of root's machine-wide objects: others may look in, only root
// writes. mkdir's mode is cut by the umask, so it is set explicitly. A folder
// left open to all by an older installation is closed again and loses what
// others left in it: their files would fake, hold or stall root's objects. An
// object folder (`kind`) that is not root's own folder is removed and made
// anew (refused when it holds what its owner could not have removed); a
// machine folder that is not is left for CheckMachineFolder to refuse.
bool MakeMachineFolder(const std::string& path, bool kind, std::string* error, long most) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) {
    errno = EINVAL;
    return false;
  }
  const std::string parentPath = slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = path.substr(slash + 1);
  int parent = ::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return false;
  bool ok = false;
  int err = 0;
  for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
    if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) {
      err = errno;
      break;
    }
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) != 0) {
      err = errno;
      ::close(fd);
      break;
    }
    const bool rootsFolder = fd >= 0 && st.st_uid == 0;
    if (!rootsFolder) {
      err = fd >= 0 ? EACCES : errno;
      if (fd >= 0) ::close(fd);
      if (!kind) {
        ok = fd >= 0 || err == ENOTDIR || err == ELOOP;  // refused by the check that follows
        break;
      }
      if (fd < 0 && err != ENOTDIR && err != ELOOP) break;
      // Another user's object folder, a link or a file under its name.
      if (!Runtime::RemoveEntry(parent, name.c_str(), most)) {
        err = errno;
        if (error && Blocked(err))
          *error = MachineEntryText(parent, parentPath, name.c_str(), most, true);
        if (Blocked(err)) err = EACCES;
        break;
      }
      continue;
    }
    // Exactly 0755: a set-id or sticky bit left on the folder goes too.
    if (((st.st_mode & 0777) != 0755 || (st.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) != 0) &&
        ::fchmod(fd, 0755) != 0) {
      err = errno;
      ::close(fd);
      break;
    }
    std::string stoppedAt;
    if (!DropForeignEntries(fd, most, stoppedAt)) {
      if (error)
        *error = stoppedAt.empty() ? MachineEntryText(parent, parentPath, name.c_str(), most, true)
                                   : MachineEntryText(fd, path, stoppedAt.c_str(), most, true);
      err = EACCES;
      ::close(fd);
      break;
    }
    ::close(fd);
    ok = true;
  }
  ::close(parent);
  if (!ok) errno = err ? err : EACCES;
  return ok;
}

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// Creates (when missing) and checks one private folder.
Result EnsurePrivateFolder(const std::string& path, std::string* error) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    int err = errno;
    // Under PLAT_ROOT (a file, or a folder this user may not write) the
    // folder to make is the caller's choice.
    const std::string root = Folders::Root();
    const bool underRoot = !root.empty() && path.rfind(root + "/", 0) == 0;
    SetError(error, "cannot create runtime folder " + path + ": " + ErrnoWords(err) +
                        (underRoot ? " (set PLAT_ROOT to a folder this user may write)" : ""));
    return ResultFromErrno(err);
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    int err = errno;
    SetError(error, "cannot inspect runtime folder " + path + ": " + std::strerror(err));
    return ResultFromErrno(err);
  }
  if (!S_ISDIR(st.st_mode)) {
    SetError(error, "runtime folder " + path + " is not a folder (or is a link)");
    return kAccessDenied;
  }
  if (st.st_uid != ::geteuid()) {
    SetError(error, "runtime folder " + path + " belongs to another user");
    return kAccessDenied;
  }
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
    SetError(error, "runtime folder " + path + " is open to other users");
    return kAccessDenied;
  }
  return kSuccess;
}

// Makes the folders above `path` that are missing; on a failure `error` names
// the folder that could not be made and why, in words.
Result EnsureParents(const std::string& path, std::string* error) {
  // Parents above the private folder (PLAT_ROOT, /run) are ordinary folders.
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      const int err = errno;
      // Under PLAT_ROOT the folder to make is the caller's choice.
      SetError(
          error,
          "cannot create the parents of " + path + ": cannot make " + part + ": " +
              ErrnoWords(err) +
              (Folders::Root().empty() ? "" : " (set PLAT_ROOT to a folder this user may write)"));
      return ResultFromErrno(err);
    }
  }
  return kSuccess;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

}  // namespace

namespace {

constexpr const char* kMachineFolder = "/run/norvane";
// The kinds of "Global\" objects; their folders are made with the machine folder.
constexpr const char* kMachineKinds[] = {"lock", "event", "status"};

// $XDG_RUNTIME_DIR when it is what the session manager makes: an absolute
// path to a folder of ours that nobody else may write.
bool UsableXdgRuntimeDir(std::string& dir) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (!xdg || xdg[0] != '/') return false;
  struct stat st {};
  if (::lstat(xdg, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 022) != 0)
    return false;
  dir = xdg;
  return true;
}

// The user's home, when no other user may write in it.
Result UsableHome(std::string& home, std::string* error) {
  const char* env = std::getenv("HOME");
  if (env && env[0] == '/') {
    home = env;
  } else if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir[0] == '/') {
    home = pw->pw_dir;
  } else {
    SetError(error, "no home folder to hold the runtime folder");
    return kPathNotFound;
  }
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  struct stat st {};
  if (::stat(home.c_str(), &st) != 0) {
    int err = errno;
    SetError(error, "cannot inspect home folder " + home + ": " + std::strerror(err));
    return ResultFromErrno(err);
  }
  if (!S_ISDIR(st.st_mode) || (st.st_uid != ::geteuid() && st.st_uid != 0) ||
      (st.st_mode & 022) != 0) {
    SetError(error, "home folder " + home + " is open to other users");
    return kAccessDenied;
  }
  return kSuccess;
}

}  // namespace

Result Runtime::UserFolder(std::string& path, std::string* error) {
  std::string root = Folders::Root();
  std::string xdg;
  if (!root.empty() || UsableXdgRuntimeDir(xdg)) {
    path = root.empty() ? xdg + "/norvane" : root + "/run";
    if (Result r = EnsureParents(path, error); r != kSuccess) return r;
    return EnsurePrivateFolder(path, error);
  }
  // Never a fixed name in a shared folder such as /tmp, which another user
  // could make first: the fallback lies in our own home.
  std::string home;
  if (Result r = UsableHome(home, error); r != kSuccess) return r;
  path = home + "/.norvane-run";
  return EnsurePrivateFolder(path, error);
}

Result Runtime::CheckMachineFolder(const std::string& path, std::string* error) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    int err = errno;
    SetError(error, err == ENOENT ? "machine runtime folder " + path +
                                        " is missing: the installation or the service, running as "
                                        "root, makes it"
                                  : "cannot inspect machine runtime folder " + path + ": " +
                                        std::strerror(err));
    return err == ENOENT ? kPathNotFound : ResultFromErrno(err);
  }
  if (!S_ISDIR(st.st_mode)) {
    SetError(error, "machine runtime folder " + path + " is not a folder (or is a link)");
    return kAccessDenied;
  }
  if (st.st_uid != 0) {
    SetError(error, "machine runtime folder " + path + " is not owned by root");
    return kAccessDenied;
  }
  if ((st.st_mode & 0022) != 0) {
    SetError(error,
             "machine runtime folder " + path + " lets other users create or remove what is in it");
    return kAccessDenied;
  }
  return kSuccess;
}

Result Runtime::PrepareMachineFolder(std::string* error, long most) {
  if (::geteuid() != 0) {
    SetError(error, std::string("only root makes the machine runtime folder ") + kMachineFolder);
    return kAccessDenied;
  }
  std::vector<std::string> folders{kMachineFolder};
  for (const char* kind : kMachineKinds)
    folders.push_back(std::string(kMachineFolder) + "/" + kind);
  for (const std::string& folder : folders) {
    std::string blocked;
    if (!MakeMachineFolder(folder, folder != kMachineFolder, &blocked, most)) {
      int err = errno;
      SetError(error, blocked.empty() ? "cannot create machine runtime folder " + folder + ": " +
                                            std::strerror(err)
                                      : blocked);
      return ResultFromErrno(err);
    }
    if (Result r = CheckMachineFolder(folder, error); r != kSuccess) return r;
  }
  return kSuccess;
}

Result Runtime::CheckGlobalObjects(std::string* error) {
  std::string path;
  return GlobalFolder(path, error);
}

Result Runtime::GlobalFolder(std::string& path, std::string* error) {
  if (Folders::Root().empty() && ::geteuid() == 0) {
    path = kMachineFolder;
    return PrepareMachineFolder(error);
  }
  std::string user;
  if (Result r = UserFolder(user, error); r != kSuccess) return r;
  path = user + "/global";
  return EnsurePrivateFolder(path, error);
}

Result Runtime::MachineObjectPath(std::string_view kind, std::string_view name, std::string& path,
                                  std::string* error) {
  if (!StartsWithNoCase(name, "Global\\") || !Folders::Root().empty() || ::geteuid() == 0) {
    SetError(error, "no machine object of another owner to look for");
    return kPathNotFound;
  }
  std::string file;
  if (!FileNameOf(name.substr(7), file, error)) return kInvalidName;
  std::string folder = std::string(kMachineFolder) + "/" + std::string(kind);
  if (Result r = CheckMachineFolder(kMachineFolder, error); r != kSuccess) return r;
  if (Result r = CheckMachineFolder(folder, error); r != kSuccess) return r;
  path = folder + "/" + file;
  return kSuccess;
}

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether a call on the name `name` of `folder`, which failed with `err`,
// met something else than what `looked` describes. Whoever may write the
// folder renames, exchanges and replaces its entries at any time, so a
// removal or an opening that failed on the kind of file it met has met a
// change, not a refusal: a folder where a file was looked at (EISDIR), a
// file or a link where a folder was (ENOTDIR, ELOOP). That is so even when
// the name leads to what was looked at again by now (changed back), so the
// error is believed first; else the name is looked at again: it leads
// nowhere, or to another file. errno is not kept.
bool ChangedSince(int folder, const char* name, const struct stat& looked, int err) {
  if (S_ISDIR(looked.st_mode) ? err == ENOTDIR || err == ELOOP : err == EISDIR) return true;
  struct stat now {};
  if (::fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  return !SameFile(now, looked) || (now.st_mode & S_IFMT) != (looked.st_mode & S_IFMT);
}

// The user on whose behalf a folder is emptied: the one who left it, its
// owner. Root's own code never leaves a folder where one is removed, so a
// folder of root's found there was moved in by another user (a folder open
// to all, in a folder open to all, can be), and is emptied only as far as
// any user could.
struct Remover {
  uid_t uid = 0;
  bool someone = false;  // else no user in particular
  bool Owns(const struct stat& st) const { return someone && st.st_uid == uid; }
};

// Whether the remover may take names out of a folder. Its owner may: it can
// give itself the rights. Anyone else needs the rights to write and to pass
// through, as a member of the folder's group and as any other user both: which
// groups the one who left the folder was in is not known.
bool MayEmpty(const struct stat& folder, const Remover& who) {
  return who.Owns(folder) || (folder.st_mode & 0033) == 0033;
}

// Whether the remover may remove `entry` from `folder`: in a sticky folder,
// only what it owns or what lies in a folder it owns.
bool MayRemove(const struct stat& folder, const struct stat& entry, const Remover& who) {
  return MayEmpty(folder, who) &&
         ((folder.st_mode & S_ISVTX) == 0 || who.Owns(folder) || who.Owns(entry));
}

// One folder of a removal's walk, read as its entries go.
struct Level {
  DIR* dir = nullptr;  // its own descriptor
  std::string name;    // in the folder above
  struct stat st {};
  bool keeps = false;
};

// What one walk from the top of a removal found.
struct Walked {
  bool keeps = false;    // something stays that may not be removed
  bool moved = false;    // folders below those held open were moved up
  bool again = false;    // something was added to a folder since it was read
  bool changed = false;  // an entry was moved, exchanged or replaced between
                         // the look at it and its removal
  int stopped = 0;       // E2BIG once the budget ran out
};

// How a folder below those a walk holds open fared.
enum class MovedUp { kMoved, kChanged, kKept };

// Moves the folder `entry` of `current`, described by `st` when it was
// opened, up into the walk's top folder under a name of its own, for a later
// walk to empty: a walk holds no more than Runtime::kFoldersHeldOpen folders
// open, however deep the tree goes. The one who left the tree could have
// moved it so (it may write the folder, the one it is in and the top one).
// The names begin with "%", which no object's file name does; one taken
// already costs an entry of the budget. Whatever else was put under `entry`
// meanwhile goes back.
MovedUp MoveUp(int current, const char* entry, const struct stat& st, int top, long& budget,
               unsigned& fresh) {
  FileSystem& disk = Files();
  for (;;) {
    const std::string name = "%deeper" + std::to_string(++fresh);
    if (disk.RenameAt(current, entry, top, name, RENAME_NOREPLACE) == 0) {
      struct stat moved {};
      if (::fstatat(top, name.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(moved, st))
        return MovedUp::kMoved;
      (void)disk.RenameAt(top, name, current, entry, RENAME_NOREPLACE);
      return MovedUp::kChanged;
    }
    if (errno == ENOENT) return MovedUp::kChanged;
    if (errno != EEXIST || --budget < 0) return MovedUp::kKept;
  }
}

// One walk down the folder `top` (described by `topSt`), removing what `who`
// could have removed as it reads, the budget counted down. Each level is
// read from its own descriptor while its entries go, the folders above it
// kept open: the way back up is the way down, whoever moves the folders
// meanwhile.
Walked WalkFrom(int top, const struct stat& topSt, const Remover& who, long& budget,
                unsigned& fresh) {
  FileSystem& disk = Files();
  Walked walked;
  std::vector<Level> path;
  path.reserve(Runtime::kFoldersHeldOpen);
  // Takes over `fd`, the folder `entry` described by `st`, as the level below.
  auto enter = [&path](int fd, const std::string& entry, const struct stat& st) {
    // Without root's rights a folder of our own may need its rights back.
    if (::geteuid() != 0 && st.st_uid == ::geteuid()) (void)::fchmod(fd, 0700);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      return false;
    }
    path.push_back(Level{dir, entry, st, false});
    return true;
  };
  const int first = ::openat(top, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (first < 0 || !enter(first, ".", topSt)) {
    walked.keeps = true;
    return walked;
  }
  for (;;) {
    Level& level = path.back();
    const int current = ::dirfd(level.dir);
    errno = 0;
    const dirent* e = walked.stopped ? nullptr : ::readdir(level.dir);
    if (e) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      if (--budget < 0) {
        walked.stopped = E2BIG;
        level.keeps = true;
        continue;
      }
      struct stat st {};
      if (::fstatat(current, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) level.keeps = true;
        continue;
      }
      if (!MayRemove(level.st, st, who)) {
        level.keeps = true;
        continue;
      }
      const bool isFolder = S_ISDIR(st.st_mode);
      if (disk.RemoveAt(current, e->d_name, isFolder ? AT_REMOVEDIR : 0) == 0 || errno == ENOENT)
        continue;
      if (!isFolder || (errno != ENOTEMPTY && errno != EEXIST)) {
        // A file that is a folder now, a folder that is a file: looked at
        // again; anything else stays.
        if (ChangedSince(current, e->d_name, st, errno))
          walked.changed = true;
        else
          level.keeps = true;
        continue;
      }
      // A folder with something in it, gone down into only when the one who
      // left it could have emptied it, and only the one looked at: another
      // one under its name, or a file, is looked at again.
      const int sub =
          ::openat(current, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      struct stat opened {};
      const bool read = sub >= 0 && ::fstat(sub, &opened) == 0;
      const bool other =
          read ? !SameFile(opened, st) : sub < 0 && ChangedSince(current, e->d_name, st, errno);
      if (!read || other || !MayEmpty(opened, who)) {
        if (sub >= 0) ::close(sub);
        if (other)
          walked.changed = true;
        else
          level.keeps = true;
        continue;
      }
      if (path.size() < static_cast<size_t>(Runtime::kFoldersHeldOpen)) {
        if (!enter(sub, e->d_name, opened)) level.keeps = true;
        continue;
      }
      ::close(sub);
      switch (MoveUp(current, e->d_name, opened, ::dirfd(path.front().dir), budget, fresh)) {
        case MovedUp::kMoved:
          walked.moved = true;
          break;
        case MovedUp::kChanged:
          walked.changed = true;
          break;
        case MovedUp::kKept:
          if (budget < 0) walked.stopped = E2BIG;
          level.keeps = true;
          break;
      }
      continue;
    }
    // Every entry of the level was looked at (or the budget ran out).
    if (errno != 0 && !walked.stopped) level.keeps = true;
    const Level done = std::move(level);
    path.pop_back();
    ::closedir(done.dir);
    if (path.empty()) {
      walked.keeps = done.keeps;
      return walked;
    }
    // Only while its name still leads to it; a folder moved or replaced, or
    // with something added since it was read, is looked at again.
    Level& up = path.back();
    if (done.keeps) {
      up.keeps = true;
      continue;
    }
    struct stat named {};
    const int above = ::dirfd(up.dir);
    if (::fstatat(above, done.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT)
        walked.changed = true;
      else
        up.keeps = true;
    } else if (!SameFile(named, done.st)) {
      walked.changed = true;
    } else if (disk.RemoveAt(above, done.name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
      const int err = errno;
      if (ChangedSince(above, done.name.c_str(), done.st, err))
        walked.changed = true;
      else if (err == ENOTEMPTY || err == EEXIST)
        walked.again = true;
      else
        up.keeps = true;
    }
  }
}

// Removes `name` of `folder`, looking at no more entries than `budget`, which
// it counts down. See Runtime::RemoveEntry.
bool RemoveWithin(int folder, const char* name, long& budget) {
  FileSystem& disk = Files();
  if (disk.RemoveAt(folder, name, 0) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR && errno != EPERM) return false;
  if (disk.RemoveAt(folder, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
  if (errno != ENOTEMPTY && errno != EEXIST) return false;
  // A folder with something in it: what the one who left it could have
  // removed itself goes, the rest stays, and so does every folder that keeps
  // something.
  const int top = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (top < 0) return false;
  struct stat topSt {};
  if (::fstat(top, &topSt) != 0) {
    ::close(top);
    return false;
  }
  Remover who;
  who.uid = topSt.st_uid;
  who.someone = who.uid != 0;
  if (!MayEmpty(topSt, who)) {
    ::close(top);
    errno = EACCES;
    return false;
  }
  unsigned fresh = 0;  // the last name a folder was moved up under
  int looksAgain = 0;
  int err = 0;
  for (;;) {
    const Walked walked = WalkFrom(top, topSt, who, budget, fresh);
    if (walked.stopped) {
      err = walked.stopped;
      break;
    }
    // Each walk that moves folders up costs at least their entries: the
    // budget bounds these walks.
    if (walked.moved) continue;
    if (walked.keeps) {
      err = EACCES;
      break;
    }
    // What this look met, when it must look again: entries that changed
    // between its look and their removal, or ones added since.
    int met = walked.changed ? EAGAIN : walked.again ? ENOTEMPTY : 0;
    if (met == 0) {
      if (disk.RemoveAt(folder, name, AT_REMOVEDIR) == 0 || errno == ENOENT) break;
      if (errno != ENOTEMPTY && errno != EEXIST) {
        err = errno;
        break;
      }
      met = ENOTEMPTY;
    }
    // Someone keeps adding to it or changing it: after a few more looks, it
    // is theirs to stop.
    if (++looksAgain > Runtime::kLooksWhileAdded) {
      err = met;
      break;
    }
  }
  ::close(top);
  if (err != 0) errno = err;
  return err == 0;
}

}  // namespace

bool Runtime::RemoveEntry(int folder, const char* name, long most) {
  long budget = most;
  return RemoveWithin(folder, name, budget);
}

int Runtime::OpenObjectFile(const std::string& path, int flags, unsigned mode, bool create,
                            std::string* error) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) {
    errno = EINVAL;
    return -1;
  }
  const std::string folderPath = slash == 0 ? "/" : path.substr(0, slash);
  const char* name = path.c_str() + slash + 1;
  int folder = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return -1;
  const int how = (flags & O_ACCMODE) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = -1, err = 0;
  // Only the folder's owner can put something under the name again, so a
  // few rounds are enough. What is no object file of ours is not even opened.
  for (int round = 0; round < 4; ++round) {
    struct stat st {};
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
        fd = ::openat(folder, name, how);
        if (fd >= 0) {
          if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) break;
          ::close(fd);
          fd = -1;
        } else if (errno == ENOENT) {
          continue;
        } else if (errno != ELOOP && errno != EISDIR && errno != ENXIO && errno != EACCES) {
          err = errno;
          break;
        }
      }
    } else if (errno == ENOENT) {
      if (!create) {
        err = ENOENT;
        break;
      }
      fd = ::openat(folder, name, how | O_CREAT | O_EXCL, mode & 0777);
      if (fd >= 0) {
        // The mode given, whatever the umask.
        ::fchmod(fd, mode & 0777);
        break;
      }
      err = errno;
      if (err == EEXIST) continue;
      break;
    } else {
      err = errno;
      break;
    }
    // No object file of ours: a link, a FIFO, a socket, a folder or a file
    // another user left when such folders were open to all.
    if (!RemoveEntry(folder, name)) {
      err = errno;
      if (error && Blocked(err) && folderPath.rfind(std::string(kMachineFolder) + "/", 0) == 0)
        *error = MachineEntryText(folder, folderPath, name, kMostEntriesRemoved, false);
      if (Blocked(err)) err = EACCES;
      break;
    }
    err = ENOENT;
    if (!create) break;
  }
  ::close(folder);
  if (fd < 0) errno = err ? err : EEXIST;
  return fd;
}

Result Runtime::UserSubFolder(std::string_view kind, std::string& path, std::string* error) {
  std::string base;
  if (Result r = UserFolder(base, error); r != kSuccess) return r;
  path = base + "/" + std::string(kind);
  return EnsurePrivateFolder(path, error);
}

bool Runtime::FileNameOf(std::string_view name, std::string& fileName, std::string* error) {
  if (name.empty() || name == "." || name == ".." || name.size() > 200) {
    SetError(error, "invalid object name \"" + std::string(name) + "\"");
    return false;
  }
  fileName.clear();
  for (char c : name) {
    if (c == '/' || c == '\0') {
      SetError(error, "invalid object name \"" + std::string(name) +
                          "\": it holds a \"/\" or a zero byte");
      return false;
    }
    if (c == '\\')
      fileName += "%5C";
    else if (c == '%')
      fileName += "%25";
    else
      fileName += c;
  }
  return true;
}

Result Runtime::ObjectPath(std::string_view kind, std::string_view name, std::string& path,
                           std::string* error) {
  bool global = false;
  if (StartsWithNoCase(name, "Global\\")) {
    global = true;
    name.remove_prefix(7);
  } else if (StartsWithNoCase(name, "Local\\")) {
    name.remove_prefix(6);
  }
  std::string file;
  if (!FileNameOf(name, file, error)) return kInvalidName;
  std::string base;
  Result r = global ? GlobalFolder(base, error) : UserFolder(base, error);
  if (r != kSuccess) return r;
  std::string folder = base + "/" + std::string(kind);
  if (base == kMachineFolder) {
    // Only root makes the folders of the machine's objects and writes in
    // them: another user who could would fake, hold or remove root's objects.
    std::string blocked;
    if (!MakeMachineFolder(folder, true, &blocked, Runtime::kMostEntriesRemoved)) {
      const int err = errno;
      SetError(error, blocked.empty() ? "cannot create machine runtime folder " + folder + ": " +
                                            std::strerror(err)
                                      : blocked);
      return ResultFromErrno(err);
    }
    if ((r = CheckMachineFolder(folder, error)) != kSuccess) return r;
  } else if ((r = EnsurePrivateFolder(folder, error)) != kSuccess) {
    return r;
  }
  path = folder + "/" + file;
  return kSuccess;
}

}  // namespace plat
