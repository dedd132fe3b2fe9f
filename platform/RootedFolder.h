#pragma once
// Paths resolved beneath a folder without passing through a link: a link
// planted inside the folder (by another user, by a careless program) can never
// carry a read, a write or a removal outside it. The walk opens one component
// at a time with O_NOFOLLOW from a descriptor of the folder, so a link or ".."
// anywhere on the way is refused, whatever it points to.
//
// Where another user may put, rename or remove names in a folder, what
// stands under a name there may be theirs. The kernel guards such folders with
// its protected_symlinks, protected_hardlinks and protected_regular rules, but
// a machine may have them off (many containers do), so they are kept here
// whether or not they are on: a link there is followed only when it is ours
// (the process's user's) or the folder owner's and has no other name, and a
// file there is written only when it is ours or the folder owner's and has
// no other name, since a hard link anyone may make to a private file of ours
// (or to a link of ours, which would then pass for one we put there) would
// carry our writes into it. The file is judged by the descriptor that writes it, after the
// open, so that a link or file swapped in after the walk changes nothing.
//
// A folder opened here is pinned: the caller works inside it through its
// descriptor (or through AtPath, the descriptor's name under /proc), so that a
// component replaced after the walk changes nothing.
#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>

namespace plat {

// An owned descriptor, closed with its holder.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int Get() const { return m_fd; }
  bool Valid() const { return m_fd >= 0; }
  int Release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int m_fd = -1;
};

// "/proc/self/fd/<fd>/": the folder of a descriptor as a path, for calls that
// only take paths. Names below it are resolved in the pinned folder.
std::string AtPath(int folderFd);

// How a walk ended.
enum class PathWalk {
  kFound,    // every component is there
  kMissing,  // a component is missing, or is not a folder where one is needed
  kRefused,  // a link on the way may not be followed (or ".." in a rooted path)
};

// The one rule that refused a walk (kRefused), so that a caller can say which.
enum class Refusal {
  kNone,
  kLinkInOpenFolder,  // another user's link in a folder others may write (MayFollowLinkIn)
  kOutOfReach,        // another user's link to a place that user could not reach and write
  kClimbsOut,         // ".." after another user's link, into a folder not that user's
  kTooManyLinks,      // more links on one way than the system follows
  kLeavesRoot,        // a link or ".." beneath a rooted folder
  kTheirFile,         // a file of another user's in a folder others may write (MayWriteIn)
  kSecondName,        // a file with a second name in a folder others may write (MayWriteIn)
  kLinkSecondName,    // a link with a second name in a folder others may write (MayFollowLinkIn)
};
// The rule in words, to follow "is a link that may not be followed (" or the
// like: "another user's link in a folder others may write".
const char* RefusalWords(Refusal why);
// What a refused walk says of the path it was given, after that path, in the
// words every writer and reader of a caller's path uses: "is reached through
// a link that may not be followed (another user's link in a folder others
// may write)".
std::string WalkRefusedWords(Refusal why);
// The same with what to do, for the line a person reads, the same for every
// reader and writer of a caller's path: "…: name the file itself, by a path
// through no such link".
std::string WalkRefusedLine(Refusal why);

// Whether a walk's last component was a link it followed, and whose: the
// owner of the link there, or the other user (neither the process's user nor
// root) whose link its way to the file went through; `mixed` when links of
// two other users were followed on that way, which neither alone decides.
// Every link from the name to its file counts, whoever owns the first: the
// one rule of a caller's name, for its writers and its readers alike.
// `path` names the other user's link that decides, as the system names it
// (empty where none does).
struct LastLink {
  bool followed = false;
  uid_t owner = 0;
  bool mixed = false;
  std::string path;
};

// Opens `path` (absolute, or relative to the working folder) as an O_PATH
// descriptor, the way a caller's path must be taken when the caller may be
// another user: a link on the way is followed where the process's own user
// owns it, and a link of another user's only where that user could reach and
// write what it leads to (MayReachAndWrite, on what the walk reached). Any
// other link is kRefused: another user's link may not carry us into a place
// that user could not write (the rule the kernel keeps for links in sticky
// folders, applied to every folder); owning the target is not enough, since a
// file of theirs may lie where they cannot go. Root's links pass, as root
// reaches everything. In a folder others may write, a link is followed only
// as MayFollowLinkIn says. A link as the last component is followed by the
// same rule when `followLast`, else opened itself. ".." steps to the parent
// of what was actually reached; after another user's link, only into a
// folder of that user (else kRefused). With `folder`, it receives the folder
// the last component was found in, where what was opened is not a folder.
// With `why`, it receives the rule that refused the walk (kNone otherwise);
// so do the other walks below.
// With `last`, it receives what the walk found at the last component: the
// one look that decides whether the path's name is a link and whose, so that
// no later look at a name another user may change decides it.
UniqueFd OpenOwnedPath(const std::string& path, bool followLast, PathWalk& how, UniqueFd* folder = nullptr,
                       Refusal* why = nullptr, LastLink* last = nullptr);
// What a walk of a caller's path met on its way to the folder of its last
// name that still bounds what it follows further on: the links it followed
// (the system's limit counts them all), and another user's link among them,
// after which ".." climbs only into that user's folders.
struct WalkBounds {
  int links = 0;
  bool foreignLink = false;
  bool mixedOwners = false;
  uid_t linkOwner = 0;
};
// The same as OpenOwnedPath for the folder holding `path`'s last component,
// which `leaf` receives (empty when `path` has none, such as "/"); the leaf
// is not looked at. With `bounds`, it receives what the walk met on its way,
// for FollowNameLink.
UniqueFd OpenOwnedParent(const std::string& path, std::string& leaf, PathWalk& how, Refusal* why = nullptr,
                         WalkBounds* bounds = nullptr);
// Follows the link `link` (an O_PATH descriptor of it, `linkFacts` the one
// look that opened it) found under a name in the folder `folder`, as the walk
// of OpenOwnedPath follows a link at a path's last name, by the same rule and
// counting the same links (`last`): for a writer that looks at its name once
// and judges what stands there itself, so that its names and a reader's walk
// of them are followed or refused alike, with the same Refusal. `bounds` is
// what the walk to `folder` met (OpenOwnedParent). `reachedIn` receives the
// folder the file reached lies in.
UniqueFd FollowNameLink(int folder, int link, const struct stat& linkFacts, PathWalk& how,
                        UniqueFd* reachedIn = nullptr, Refusal* why = nullptr, LastLink* last = nullptr,
                        const WalkBounds& bounds = {});
// Opens what an O_PATH descriptor stands for again with `flags` (O_RDONLY,
// O_DIRECTORY...), never by its name: the same file or nothing.
UniqueFd Reopen(int pathFd, int flags);
// Opens the file at `path` with `flags` (O_WRONLY | O_CREAT | O_APPEND...)
// and `mode`, by the rule of OpenOwnedPath: its folder is walked so, and a
// link under its own name is followed only by that rule too; a file is never
// made through a link (a link to nothing fails as kMissing, with ENOENT). The
// open never waits (a FIFO is no file to wait on) and only a regular file is
// taken (anything else fails as kMissing, with EINVAL); a file opened for
// writing must pass MayWriteFile. A refusal leaves errno EACCES.
UniqueFd OpenOwnedFile(const std::string& path, int flags, mode_t mode, PathWalk& how, Refusal* why = nullptr);

// Whether `user` could reach and write what a walk reached, `entry` (any
// descriptor, O_PATH too), found in the folder `folder` (unused when `entry`
// is a folder): that user may write the file, or search and write in the
// folder, and search every folder from the one it lies in up to "/" (from a
// folder `entry` itself up), each taken by ".." from the one below as it is
// now, never by a name. A user is judged with its primary group and every
// group the group database lists it in (not the groups of one of its
// processes). A user without an entry there runs with whatever groups its
// processes are started with, so it is granted only what every group's bits
// (or entries) and the others' grant. Rights are read from the mode bits or,
// where a file has one, from its whole access list, as the kernel reads them:
// the owner, a named user's entry, then the owning group's and named groups'
// entries (named entries and groups limited by the mask; a group matched that
// grants too little refuses), then others; a list whose mask grants nothing
// is passed over for the mode bits, as the kernel passes it over. An owner may
// change its file's mode, so an owner is granted. Root is granted everything.
bool MayReachAndWrite(uid_t user, int folder, int entry);

// Whether users other than the process's own may put or rename names in the
// folder `folder` describes: one of another user's (who may open it to all at
// any time), or one whose group or others may write.
bool OthersMayWrite(const struct stat& folder);
// Whether the link `link` describes, found under a name in that folder, may
// be followed: always in a folder only we may write, else only a link of
// ours or the folder owner's with one name (a second name is a hard link
// another user may have made to a link of ours elsewhere).
bool MayFollowLinkIn(const struct stat& folder, const struct stat& link);
// Which rule refuses following it (kLinkInOpenFolder or kLinkSecondName), or kNone.
Refusal LinkRefusal(const struct stat& folder, const struct stat& link);
// Whether the file `file` describes, found under a name in that folder (or
// reached through a link there), may be written: always in a folder only we
// may write, else only a file of ours or the folder owner's with one link.
bool MayWriteIn(const struct stat& folder, const struct stat& file);
// Which rule refuses that write (kTheirFile or kSecondName), or kNone.
Refusal WriteRefusal(const struct stat& folder, const struct stat& file);
// The same for the file open as `file` under a name in the folder open as
// `folder` (descriptors of any kind, O_PATH too).
bool MayWriteFile(int folder, int file);

struct OwnedWalk;

// Whether `path` (absolute) leads to the file open as `fd` along a way that
// no other user may change: "/" and every folder on the way belong to root or
// to the process's user and no one else may write in them, save a sticky
// folder (as /tmp) whose next entry on the way is root's or the process's
// user's, which only they may rename or remove there. A link or ".." on the
// way answers false, as does a way that leads elsewhere now. Where it answers
// true, the path leads to that very file until root or the process's user
// change the way themselves.
bool SteadyPath(const std::string& path, int fd);

class RootedFolder {
 public:
  // How a walk ended; kRefused: a link or ".." on the way would leave the root.
  using Walk = PathWalk;

  // `root` is the folder the paths stay beneath; its own path is taken as the
  // caller gives it and opened as OpenOwnedPath does. An empty root stands for
  // the whole machine: paths are then absolute and a link on the way is
  // followed only as OpenOwnedPath follows one.
  explicit RootedFolder(std::string root);
  // A root already opened (an O_PATH descriptor will do; it is duplicated):
  // paths stay beneath that very folder, which is never looked up by name.
  explicit RootedFolder(int rootFd);

  // Opens the folder at `relative` ("/"-separated, "" for the root itself)
  // as an O_PATH descriptor. With `create`, missing folders are made (never
  // through a link). `how` tells why it failed.
  // With `why`, it receives the rule that refused the walk.
  UniqueFd OpenFolder(const std::string& relative, bool create, Walk& how, Refusal* why = nullptr) const;
  // The same for the folder that holds `relative`; `leaf` receives its last
  // component (empty when `relative` names the root).
  UniqueFd OpenParent(const std::string& relative, bool create, std::string& leaf, Walk& how,
                      Refusal* why = nullptr) const;
  // Checks a path without opening it: kRefused when a folder on the way is a
  // link, or when the last component is a link and `lastMayBeLink` is false.
  Walk Check(const std::string& relative, bool lastMayBeLink) const;

 private:
  UniqueFd Parent(const std::string& relative, bool create, std::string& leaf, Walk& how,
                  OwnedWalk& walk) const;
  // `walk` carries a whole-machine walk's links from one component to the next.
  UniqueFd Step(int folder, const std::string& name, bool create, Walk& how, OwnedWalk& walk) const;

  std::string m_root;
  bool m_confined;
  // The root's own descriptor, when it was given opened.
  std::shared_ptr<const UniqueFd> m_pinned;
};

}  // namespace plat
