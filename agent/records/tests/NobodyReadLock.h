#pragma once
// A child process of nobody's that holds a read lock (an open file's, as a
// reader of a list would take it) on bytes of a file it may read, on its own
// descriptor, from when the object is made until it goes. The test must run
// as root.
#include <fcntl.h>
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "test/support/TheirLinks.h"

namespace listbytes {

class NobodyReadLock {
 public:
  // Bytes [start, start + length) of `path`; a length of 0 reaches to the
  // file's end and past it.
  NobodyReadLock(const std::string& path, off_t start, off_t length) {
    int ready[2], done[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    if (::pipe2(done, O_CLOEXEC) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(done[1]);
      struct flock range {};
      range.l_type = F_RDLCK;
      range.l_whence = SEEK_SET;
      range.l_start = start;
      range.l_len = length;
      const int fd = ::setgroups(0, nullptr) == 0 &&
                             ::setresgid(nvtest::kNobodyGid, nvtest::kNobodyGid, nvtest::kNobodyGid) == 0 &&
                             ::setresuid(nvtest::kNobodyUid, nvtest::kNobodyUid, nvtest::kNobodyUid) == 0
                         ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC)
                         : -1;
      const char said = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &range) == 0 ? 'y' : 'n';
      if (::write(ready[1], &said, 1) != 1) ::_exit(1);
      // Held until the test closes its end of the pipe.
      char c = 0;
      while (::read(done[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    done_ = done[1];
    char said = 0;
    holds_ = pid_ > 0 && ::read(ready[0], &said, 1) == 1 && said == 'y';
    ::close(ready[0]);
  }
  ~NobodyReadLock() {
    if (done_ >= 0) ::close(done_);
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
  }
  NobodyReadLock(const NobodyReadLock&) = delete;
  NobodyReadLock& operator=(const NobodyReadLock&) = delete;
  bool Holds() const { return holds_; }

 private:
  pid_t pid_ = -1;
  int done_ = -1;
  bool holds_ = false;
};

}  // namespace listbytes
