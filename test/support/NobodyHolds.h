#pragma once
// A process of the second user "nobody" that holds a file of its own (made
// when missing): a whole-file lock or a read lease, from when the object is
// made until it goes. The test must run as root.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>

#include <string>

#include "ProcessSupport.h"

namespace nvtest {

class NobodyHolds {
 public:
  enum class Kind { Lock, Lease };

  NobodyHolds(const std::string& path, Kind kind)
      : holder_([path, kind] {
          // A lease that is being broken signals its holder, which keeps it.
          ::signal(SIGIO, SIG_IGN);
          const int fd = ::open(path.c_str(), (kind == Kind::Lease ? O_RDONLY : O_RDWR) | O_CREAT | O_CLOEXEC, 0644);
          return fd >= 0 && (kind == Kind::Lock ? ::flock(fd, LOCK_EX) == 0 : ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0);
        }) {}

  bool Holds() const { return holder_.Ok(); }
  // Whether the holder is still there (it never lets go by itself).
  bool Alive() const { return holder_.Alive(); }
  void Release() { holder_.Release(); }

 private:
  OtherUserProcess holder_;
};

}  // namespace nvtest
