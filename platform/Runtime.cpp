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

#include "platform/Folders.h"

namespace plat {
namespace {

bool RemoveWithin(int folder, const char* name, long& budget);

// Empties a folder root has just taken over of every entry that is not root's
// (left from when the folder was open to all), as far as the user who left
// each could have removed it, as it reads them: nobody can add to it any
// more, and the entries it read count against the one budget of `most`.
void DropForeignEntries(int folder, long most) {
  int list = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list < 0) return;
  DIR* dir = ::fdopendir(list);
  if (!dir) {
    ::close(list);
    return;
  }
  long budget = most;
  while (const dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (--budget < 0) break;
    struct stat st {};
    if (::fstatat(folder, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid != ::geteuid())
      RemoveWithin(folder, e->d_name, budget);
  }
  ::closedir(dir);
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
// or with more in it than a removal looks at (E2BIG, ELOOP). Empty for any
// other errno, which is kept.
std::string MachineEntryText(int folder, const std::string& folderPath, const char* name,
                             long most) {
  const int err = errno;
  const std::string path = folderPath + "/" + name;
  const char* whatToDo = "; remove them, or make the folder root's alone";
  std::string text;
  if (err == E2BIG) {
    text = "more than " + std::to_string(most) + " entries under " + path + whatToDo;
  } else if (err == ELOOP) {
    text = "folders nested more than " + std::to_string(Runtime::kDeepestRemoved) +
           " deep under " + path + whatToDo;
  } else if (err == EACCES || err == EPERM) {
    struct stat st {};
    const std::string owner = ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0
                                  ? OwnerText(st.st_uid)
                                  : std::string("an unknown user");
    text = "the machine runtime folder's entry " + path + ", of " + owner +
           ", holds what root may not remove: remove it, or make the folder root's alone";
  }
  errno = err;
  return text;
}

// Whether a removal failed on what it found there: what it may not remove or
// more than it looks at. Such a failure is a refusal to use the folder.
bool Blocked(int err) { return err == EACCES || err == EPERM || err == E2BIG || err == ELOOP; }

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
        if (error && Blocked(err)) *error = MachineEntryText(parent, parentPath, name.c_str(), most);
        if (Blocked(err)) err = EACCES;
        break;
      }
      continue;
    }
    if ((st.st_mode & 07777) != 0755) {
      if (::fchmod(fd, 0755) != 0) {
        err = errno;
        ::close(fd);
        break;
      }
      DropForeignEntries(fd, most);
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
    SetError(error, "cannot create runtime folder " + path + ": " + std::strerror(err));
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

Result EnsureParents(const std::string& path) {
  // Parents above the private folder (PLAT_ROOT, /run) are ordinary folders.
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return ResultFromErrno(errno);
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
    if (Result r = EnsureParents(path); r != kSuccess) {
      SetError(error, "cannot create the parents of " + path);
      return r;
    }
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

// Whether one reading of the kernel's lock table lists a lock on the file.
// The kernel lists every lock held on the machine, whoever holds it, as
// "major:minor:inode" in hexadecimal, hexadecimal and decimal; waiters for a
// lock ("->") hold nothing.
bool LockTableLists(const struct stat& st) {
  int fd = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Each read is one consistent look at up to a page of the table; large
  // reads keep the looks few.
  std::string table;
  char buffer[16384];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    table.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  // Lines and words are cut out by hand: strtok keeps its place in state
  // shared by every thread.
  std::string_view rest = table;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.find("->") != std::string_view::npos) continue;
    for (;;) {
      const size_t start = line.find_first_not_of(" \t");
      if (start == std::string_view::npos) break;
      line.remove_prefix(start);
      const std::string word(line.substr(0, line.find_first_of(" \t")));
      line.remove_prefix(word.size());
      unsigned major = 0, minor = 0;
      unsigned long long inode = 0;
      int used = 0;
      if (std::sscanf(word.c_str(), "%x:%x:%llu%n", &major, &minor, &inode, &used) == 3 &&
          static_cast<size_t>(used) == word.size() && major == ::major(st.st_dev) &&
          minor == ::minor(st.st_dev) && inode == st.st_ino)
        return true;
    }
  }
  return false;
}

}  // namespace

bool Runtime::FileIsLocked(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // A table longer than a page is read in several looks, and a lock that
  // ends between two of them moves the later lines up, so that one can be
  // passed over: a lock listed is held, one not listed is looked for again.
  for (int look = 0; look < 3; ++look)
    if (LockTableLists(st)) return true;
  return false;
}

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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

// Removes `name` of `folder`, looking at no more entries than `budget`, which
// it counts down. See Runtime::RemoveEntry.
bool RemoveWithin(int folder, const char* name, long& budget) {
  if (::unlinkat(folder, name, 0) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR && errno != EPERM) return false;
  if (::unlinkat(folder, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
  if (errno != ENOTEMPTY && errno != EEXIST) return false;
  // A folder with something in it: what the one who left it could have
  // removed itself goes, the rest stays, and so does every folder that keeps
  // something. Each level is read from its own descriptor while its entries
  // go, the folders above it kept open: the way back up is the way down,
  // whoever moves the folders meanwhile.
  const int top = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (top < 0) return false;
  std::vector<Level> path;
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
  if (!enter(top, name, topSt)) return false;
  int stopped = 0;  // E2BIG or ELOOP once a limit was reached
  for (;;) {
    Level& level = path.back();
    const int current = ::dirfd(level.dir);
    errno = 0;
    const dirent* e = stopped ? nullptr : ::readdir(level.dir);
    if (e) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      if (--budget < 0) {
        stopped = E2BIG;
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
      if (::unlinkat(current, e->d_name, isFolder ? AT_REMOVEDIR : 0) == 0 || errno == ENOENT)
        continue;
      if (!isFolder || (errno != ENOTEMPTY && errno != EEXIST)) {
        level.keeps = true;
        continue;
      }
      if (path.size() > static_cast<size_t>(Runtime::kDeepestRemoved)) {
        stopped = ELOOP;
        level.keeps = true;
        continue;
      }
      // A folder with something in it, gone down into only when the one who
      // left it could have emptied it.
      const int sub =
          ::openat(current, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      struct stat opened {};
      if (sub < 0 || ::fstat(sub, &opened) != 0 || !SameFile(opened, st) ||
          !MayEmpty(opened, who)) {
        if (sub >= 0) ::close(sub);
        level.keeps = true;
        continue;
      }
      if (!enter(sub, e->d_name, opened)) level.keeps = true;
      continue;
    }
    // Every entry of the level was looked at (or a limit was reached).
    if (errno != 0 && !stopped) level.keeps = true;
    const Level done = std::move(level);
    path.pop_back();
    ::closedir(done.dir);
    if (path.empty()) {
      if (done.keeps) {
        errno = stopped ? stopped : EACCES;
        return false;
      }
      return ::unlinkat(folder, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
    }
    // Only while its name still leads to it; whatever was added to it since
    // it was read keeps it too.
    Level& up = path.back();
    struct stat named {};
    if (done.keeps ||
        ::fstatat(::dirfd(up.dir), done.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(named, done.st) || ::unlinkat(::dirfd(up.dir), done.name.c_str(), AT_REMOVEDIR) != 0)
      up.keeps = true;
  }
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
        *error = MachineEntryText(folder, folderPath, name, kMostEntriesRemoved);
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
