#pragma once
// The one way the suite writes a whole file that replaces another (a store's
// item, a folder's settings, an index, a picture, a verb's result): its bytes
// go to a file without a name in the folder, every write and the flush of
// the file to the disk are checked, and only then does the file take its
// name. On any failure before the name is given (a full disk, a limit on
// file sizes, a failed write, flush, change of owner or rename) what stood
// under the name stays as it was, nothing new is left in the folder, and the
// caller gets the reason in errno.
//
// Once the new file has its name, the write is done: what fails after it
// (the close of the file, the flush of its folder) changes nothing under
// the name, and the answer is "written", with that step and its reason in
// WholeFileOptions::afterName for a caller that logs. A folder its user may
// write into but not read (a drop folder) cannot be flushed at all; its file
// is named all the same. What a crash of the machine may then undo: where
// the folder was not flushed, the naming itself, so that after the restart
// the old file (or, for a new name, no file) stands under the name again,
// whole; never a part of either file.
//
// A toolkit's own writer is not enough: a saver whose commit flushes its
// last buffer itself may answer true after that flush failed, and a stream
// closed unchecked loses its last write the same way.
#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/UnnamedFile.h"

namespace plat {

struct WholeFileOptions {
  // The new file's mode (less the umask) when no file stands under the name.
  mode_t mode = 0666;
  // With true, `mode` is given whole, whatever the umask: a file made for
  // another user gets the modes of their folder, not the writer's habits.
  bool exactMode = false;
  // A regular file that stands under the name gives the new one its
  // permission bits (never a set-id bit), as the file it replaces, when it
  // is the writer's own or the folder owner's: another user's file in a
  // shared (sticky) folder gives none. Where root replaces such a file of
  // another user, the new file is given that file's owner and group too,
  // before it has the name, so that its owner may still read it.
  bool keepMode = true;
  // With false, a name that is taken is a failure (EEXIST) and nothing is replaced.
  bool replace = true;
  // Starts the hidden name that a file system without unnamed files, or a
  // replacement, uses for a moment (see UnnamedFile).
  std::string hiddenPrefix = ".kwsaved-";
  // Where given, set to the step that failed after the file took its name
  // (the answer is true then), or to none.
  AfterName* afterName = nullptr;
};

// Writes `bytes` as the whole file `name` of the open folder `folder` (O_PATH
// will do). What stands under the name is replaced, a link too: it is
// replaced, never followed; a folder there is a failure. Bytes past the
// process's limit on file sizes are refused (EFBIG) before any is written,
// so that the limit's signal never ends the program. True once the file is
// whole under its name (see above for a step that failed after it); false
// with errno set otherwise, and then the name still leads to what it led to
// before.
bool WriteWholeFileAt(int folder, const std::string& name, std::string_view bytes,
                      const WholeFileOptions& options = {});

// The same for a path: its folder is opened once, following links as any
// path does, and the file is named in that folder.
bool WriteWholeFile(const std::string& path, std::string_view bytes, const WholeFileOptions& options = {});

// Whether `size` bytes fit under this process's soft limit on file sizes;
// false with errno EFBIG when they do not.
bool FitsFileSizeLimit(unsigned long long size);

}  // namespace plat
