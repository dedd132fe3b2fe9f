#pragma once

// Where a list's files stand: the names reached through a descriptor
// (StringFile::ReachThrough) and what a list opens for a name, the folder and
// leaf a list's name is found at (ListPlace, FindPlace, PathOf), whether files
// may be made beside it, and the looks at a file beside it (Beside, Look,
// SameFile). Internal to the list's units.

#include <fcntl.h>
#include <sys/stat.h>

#include <QString>
#include <string>

#include "platform/RootedFolder.h"
#include "platform/WriterLock.h"

namespace listfile {

// A name beside a list: `name` in the open folder `folder` of the list's
// name (the lock's), or a whole path with AT_FDCWD while the list holds no
// folder; `reached` is the descriptor a caller reached the name through, or -1.
struct Beside {
  int folder = AT_FDCWD;
  std::string name;
  int reached = -1;
  QString path;  // as the log names it
};

// Where a list's files stand: the folder its data file is in, open, and the
// data file's name there. A list whose name is a link that is followed is
// the file the link leads to, with that file's own lock, index, journal and
// compaction's files beside it: its writers and readers by either name meet
// at one lock and read one index.
struct ListPlace {
  plat::UniqueFd folder;
  std::string leaf;
  // The name is a link, followed; `linkOwner` owns it (or another user's
  // link on its way to the file, as plat::LastLink tells; `mixedOwners`:
  // links of two other users were), by the same count for writers and
  // readers; `linkPath` names that other user's link.
  bool throughLink = false;
  uid_t linkOwner = 0;
  bool mixedOwners = false;
  std::string linkPath;
  // Why a reader's walk of its name was refused (FindPlace's EACCES).
  plat::Refusal refusal = plat::Refusal::kNone;
  // What a reader's one look at its name reached (O_PATH), or none: the data
  // file is read through it, never through a name looked at again.
  plat::UniqueFd file;
};

// Why the files beside a list reached through another user's link may not
// be made where the file it leads to stands, after the lock file's name:
// the words start so, and name that link where it is known (NotBeside).
constexpr char kNotBesideTheirLink[] =
    "cannot be made beside the file the link leads to: the link's owner may not make files in its folder";
QString NotBeside(const ListPlace& place);
bool IsNotBeside(const QString& words);

int ReachedFd(const QString& path);
std::string NameToOpen(const QString& path);
Beside BesideList(const plat::WriterLock* lock, const QString& dataPath, const char* suffix);
int Look(const Beside& at, struct stat& st);
int LookAtPath(const std::string& path, struct stat& st);
bool SameFile(const struct stat& a, const struct stat& b);
// `name`, when given, is the exact bytes `path` stands for (a name that is
// no UTF-8, which no text holds); else the name is `path`'s bytes.
int FindPlace(const QString& path, bool follow, ListPlace& place, const std::string* name = nullptr);
QString PathOf(const ListPlace& place);
bool MayMakeBeside(const ListPlace& place);
plat::UniqueFd NameFolder(const QString& path);

}  // namespace listfile
