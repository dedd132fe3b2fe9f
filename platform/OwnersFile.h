#pragma once
// A file made new under a name of an open folder for the user who owns what
// it stands beside (a list's lock, index or journal, which root makes for the
// list's owner): it is unnamed while it is given its owner, group and mode
// through its descriptor, and named only then, never over a name that
// stands. Whatever call fails, and wherever the process is killed, the name
// holds nothing new or the owner's whole file; a file that stood under the
// name is never taken, let alone given away.
//
// A file system without unnamed files gets the file under its name at once
// (never over a name that stands), granting nothing its mode does not: made
// by the owner's own process, or by root as the owner (the thread's file
// system identity, for that one call), it is the owner's from its first
// moment; only in a folder the owner may not write does root make it as its
// own with no rights, then give it its mode and owner. A failure removes it
// again; a kill in between leaves the owner's file, or that empty file of
// root's, which root clears.
#include <sys/types.h>

#include <string>

namespace plat {

// Makes the file `name` in the open folder `folder` (O_PATH will do) for
// `owner`, opened with `access` (O_RDWR or O_WRONLY) and close-on-exec, with
// exactly the rights `mode` (the umask plays no part). `group` (gid_t)-1
// keeps the group it is made with; a group this process may not give keeps
// that one too, and the group's rights are then taken out of `mode`. The
// descriptor, or -1 with errno: EEXIST when the name is taken, EPERM when
// the file cannot be given to `owner`. Every call goes through plat::Files().
int MakeOwnersFile(int folder, const std::string& name, int access, uid_t owner, gid_t group, mode_t mode);

}  // namespace plat
