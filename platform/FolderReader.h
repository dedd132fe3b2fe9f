#pragma once
// One pass over a folder's entries with the facts the agent lists them by, read
// from the entry itself: no file is opened. Symbolic links are followed for the
// facts and reported as links, so that a tree walk can refuse to descend them.
#include <cstdint>
#include <functional>
#include <string>

namespace plat {

struct FolderEntry {
  std::string name;
  bool isFile = false;       // a regular file (after following a link)
  bool isDirectory = false;  // a folder (after following a link)
  bool isLink = false;       // the entry itself is a symbolic link
  uint64_t size = 0;
  int64_t modified = 0;      // seconds since the epoch
  uint32_t attributes = 0;   // Windows bits: read-only, hidden, system, directory
};

// Calls visit for each entry but "." and ".." until it answers false. False
// when the folder cannot be opened; error is then the errno, otherwise 0 or the
// errno that ended the reading early. Without withStoredBits the hidden and
// system bits kept in the extended attribute are not read (a dot name still
// counts as hidden): a caller that wants neither bit saves a lookup per entry.
bool ReadFolder(const std::string& folder, const std::function<bool(const FolderEntry&)>& visit,
                int& error, bool withStoredBits = true);
// The same for an open folder (an O_PATH descriptor will do): the folder read
// is the one opened, whatever takes its place on its path meanwhile.
bool ReadFolder(int folder, const std::function<bool(const FolderEntry&)>& visit, int& error,
                bool withStoredBits = true);

// "yyyy-MM-dd hh:mm:ss" in local time.
std::string LocalTimeText(int64_t secondsSinceEpoch);

// Whether two paths name the same file (the same device and inode, links followed).
bool IsSameFile(const std::string& a, const std::string& b);

// Moves a file or folder into the user's trash (the freedesktop trash: the home
// trash, or the ".Trash-<uid>" folder at the top of another file system), with
// the information file that lets it be restored. False when it cannot.
bool MoveToTrash(const std::string& path);

// The same for the entry `name` of the open folder `folder` (an O_PATH
// descriptor will do), which is moved from that folder itself: a folder on
// its path replaced meanwhile, by a link or otherwise, changes nothing. A link
// as the entry is moved as a link. `path` is the place the information file
// records. The trash folders are opened without following links and used only
// when they belong to the caller and no one else may write them; the
// information file is written whole under a name of its own before the entry
// moves.
bool MoveToTrash(int folder, const std::string& name, const std::string& path);

// The home trash folder (under PLAT_ROOT, in the user's home there).
std::string HomeTrashFolder();

}  // namespace plat
