#pragma once
// Starting helper programs from tests and waiting for the files they write.
// Header-only, so that only the test programs that link the platform library
// take it in.
#include <fcntl.h>
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Process.h"

namespace nvtest {

inline plat::Process StartProgram(const std::string& program, std::vector<std::string> args) {
  args.insert(args.begin(), program);
  plat::Process p;
  plat::Process::Start(args, plat::StartOptions{}, p);
  return p;
}

// The program's exit code; -1 when it could not be started or did not end in time.
inline int RunProgram(const std::string& program, std::vector<std::string> args) {
  plat::Process p = StartProgram(program, std::move(args));
  int code = -1;
  if (p.Wait(20000, &code) != plat::kSuccess) return -1;
  return code;
}

inline bool WaitForFile(const std::string& path, int timeoutMs = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (::access(path.c_str(), F_OK) != 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A listening socket at `path` as the process's user: what another user's
// listener looks like to a writer. -1 on failure.
inline int ListenAt(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) {
    ::close(fd);
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A second process that runs as another user (nobody), for the access rules
// between users. It keeps the test's capabilities across the change of user,
// so that it still reaches the test's root-owned folders, while every peer
// check sees a foreign user. It runs `setUp` as that user, reports whether it
// succeeded, then stays until the object goes (or the test process ends).
class OtherUserProcess {
 public:
  template <typename SetUp>
  explicit OtherUserProcess(SetUp setUp) {
    int ready[2], release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    if (::pipe2(release, O_CLOEXEC) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      bool ok = ::prctl(PR_SET_SECUREBITS, SECBIT_NO_SETUID_FIXUP) == 0 && ::setegid(65534) == 0 &&
                ::seteuid(65534) == 0 && setUp();
      char c = ok ? '1' : '0';
      (void)!::write(ready[1], &c, 1);
      (void)!::read(release[0], &c, 1);  // the end of the file when the test lets go
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char c = 0;
    ok_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c == '1';
    ::close(ready[0]);
  }
  ~OtherUserProcess() {
    if (release_ >= 0) ::close(release_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  OtherUserProcess(const OtherUserProcess&) = delete;
  OtherUserProcess& operator=(const OtherUserProcess&) = delete;

  // Whether the set-up ran as the other user and succeeded.
  bool Ok() const { return ok_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool ok_ = false;
};

}  // namespace nvtest
