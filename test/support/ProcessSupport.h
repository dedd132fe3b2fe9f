#pragma once
// Starting helper programs from tests and waiting for the files they write.
// Header-only, so that only the test programs that link the platform library
// take it in.
#include <dirent.h>
#include <fcntl.h>
#include <linux/securebits.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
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
  // A generous bound, as a safety net only: on a starved machine with a busy
  // disk a short program's fsync alone may take many seconds.
  if (p.Wait(60000, &code) != plat::kSuccess) return -1;
  return code;
}

// Runs the program with its standard error on a pipe and its other streams on
// /dev/null; `err` gets what it wrote there. Answers its exit code, -1 when it
// could not be started or did not end within the bound.
inline int RunProgramStderr(const std::string& program, const std::vector<std::string>& args, std::string* err,
                            const std::vector<std::string>& extraEnv = {}) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  std::vector<std::string> argvText{program};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText(extraEnv);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return -1;
  }
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(pipeFds[1], 2);
    for (std::string& e : envText) ::putenv(e.data());
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  std::string text;
  char buffer[4096];
  // The pipe ends when the program and what it started let go of it; the
  // safety bound only keeps a hung program from hanging the test.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
  int code = -1;
  bool exited = false;
  while (std::chrono::steady_clock::now() < end) {
    ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0 && exited) break;
    int status = 0;
    if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      continue;
    }
    if (exited) break;  // exited and nothing more to read right now
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!exited) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ::close(pipeFds[0]);
  if (err) *err = text;
  return exited ? code : -1;
}

inline bool WaitForFile(const std::string& path, int timeoutMs = 20000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (::access(path.c_str(), F_OK) != 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Kills every process that runs with this test's PLAT_ROOT (hosts, launchers,
// and what they started), this process aside, so that a test that stops
// midway leaves nothing running. It passes again until it finds none, since
// a launcher may start a program while it runs, and waits for each one it
// killed to have ended: a process goes on ending for a while after its kill
// (on a busy machine, long after its environment is gone), its sockets still
// taking connections, and the test's next step would meet them. Answers how
// many it killed.
inline int KillProcessesUnderPlatRoot() {
  const char* root = std::getenv("PLAT_ROOT");
  if (!root || !*root) return 0;
  const std::string mark = std::string("PLAT_ROOT=") + root;
  int killed = 0;
  std::vector<int> ending;
  for (int pass = 0; pass < 100; ++pass) {
    int found = 0;
    DIR* proc = ::opendir("/proc");
    if (!proc) return killed;
    while (dirent* e = ::readdir(proc)) {
      char* end = nullptr;
      long pid = std::strtol(e->d_name, &end, 10);
      if (pid <= 0 || *end || pid == ::getpid()) continue;
      std::ifstream in("/proc/" + std::string(e->d_name) + "/environ", std::ios::binary);
      std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Whole entries only: a root that is a prefix of another is not ours.
      const std::string nul(1, '\0');
      if ((nul + env).find(nul + mark + nul) == std::string::npos) continue;
      // Its end, readable once it has ended with every file it held closed.
      const int ended = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
      if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0) {
        ++found;
        if (ended >= 0) ending.push_back(ended);
      } else if (ended >= 0) {
        ::close(ended);
      }
    }
    ::closedir(proc);
    for (const int ended : ending) {
      pollfd end{ended, POLLIN, 0};
      while (::poll(&end, 1, -1) < 0 && errno == EINTR) {
      }
      ::close(ended);
    }
    ending.clear();
    if (found == 0) break;
    killed += found;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return killed;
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
  ~OtherUserProcess() { Release(); }
  OtherUserProcess(const OtherUserProcess&) = delete;
  OtherUserProcess& operator=(const OtherUserProcess&) = delete;

  // Whether the set-up ran as the other user and succeeded.
  bool Ok() const { return ok_; }
  // Whether it is still there (it never ends by itself).
  bool Alive() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  // Lets it end, and waits until it has.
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
