#include "platform/PathLook.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/RootedFolder.h"

namespace plat {

PathLook PathLook::At(const std::string& path, size_t headBytes) {
  PathLook look;
  // O_PATH opens nothing: no driver's open, no FIFO's wait, no lease broken.
  const UniqueFd reached(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!reached.Valid() || ::fstat(reached.Get(), &look.facts) != 0) {
    look.error = errno;
    return look;
  }
  // The descriptor's name under /proc leads to the very file reached.
  look.mayRun = ::access(("/proc/self/fd/" + std::to_string(reached.Get())).c_str(), X_OK) == 0;
  if (headBytes == 0 || !S_ISREG(look.facts.st_mode)) return look;
  // Never waiting on another's lease; a file this user may not read (a
  // program of mode 0711) has no head to read.
  const UniqueFd file = Reopen(reached.Get(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!file.Valid()) return look;
  look.head.resize(headBytes);
  const ssize_t got = ::pread(file.Get(), look.head.data(), look.head.size(), 0);
  look.head.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return look;
}

}  // namespace plat
