#pragma once
// What stands at a path another user may have chosen, looked at without
// opening it: a device is never opened (opening one can do what the device
// does on an open: a new terminal, a rewound tape), a FIFO never waited on.
// The path is resolved once, links followed as a program start follows them,
// to a descriptor that opens nothing; every fact is read through it, and only
// a regular file is then opened, through that descriptor, to read its first
// bytes. A file put under the name meanwhile is never the one judged or read.
#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace plat {

struct PathLook {
  // The look's errno where nothing could be looked at (ENOENT: nothing
  // there; EACCES: a folder on the way may not be searched), else 0.
  int error = 0;
  // What stands there, where looked at.
  struct stat facts {};
  // Whether this process's real user may run it (as access(X_OK) answers).
  bool mayRun = false;
  // Up to the asked number of its first bytes, for a regular file this
  // process may read; empty otherwise.
  std::string head;

  // Looks at `path`, reading up to `headBytes` of a regular file.
  static PathLook At(const std::string& path, size_t headBytes = 0);
};

}  // namespace plat
