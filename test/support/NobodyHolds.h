#pragma once
// A process of the second user "nobody" that holds a file of its own (made
// when missing): a whole-file lock or a read lease, from when the object is
// made until it goes. The test must run as root.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "TheirLinks.h"

namespace nvtest {

class NobodyHolds {
 public:
  enum class Kind { Lock, Lease };

  NobodyHolds(const std::string& path, Kind kind) {
    int ready[2], release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    if (::pipe2(release, O_CLOEXEC) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    const char* name = path.c_str();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      // A lease that is being broken signals its holder, which keeps it.
      ::signal(SIGIO, SIG_IGN);
      bool ok = ::setgroups(0, nullptr) == 0 && ::setresgid(kNobodyGid, kNobodyGid, kNobodyGid) == 0 &&
                ::setresuid(kNobodyUid, kNobodyUid, kNobodyUid) == 0;
      const int fd = ok ? ::open(name, (kind == Kind::Lease ? O_RDONLY : O_RDWR) | O_CREAT | O_CLOEXEC, 0644) : -1;
      ok = fd >= 0 && (kind == Kind::Lock ? ::flock(fd, LOCK_EX) == 0 : ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0);
      char c = ok ? '1' : '0';
      (void)!::write(ready[1], &c, 1);
      // Until the test closes its end.
      while (::read(release[0], &c, 1) < 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char c = '0';
    ok_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c == '1';
    ::close(ready[0]);
  }
  ~NobodyHolds() { Release(); }
  NobodyHolds(const NobodyHolds&) = delete;
  NobodyHolds& operator=(const NobodyHolds&) = delete;

  bool Holds() const { return ok_; }
  // Whether the holder is still there (it never lets go by itself).
  bool Alive() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  void Release() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool ok_ = false;
};

}  // namespace nvtest
