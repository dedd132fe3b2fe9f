#pragma once
// A process of the second user "nobody" that holds a file (its own, made when
// missing, or one it may read): a whole-file lock or a read lease, from when
// the object is made until it goes. The test must run as root.
//
// Lock and Lease run as a process of nobody's that keeps the test's
// capabilities (OtherUserProcess). The other kinds are a real process of
// nobody's (setpriv), which opens the file for reading when it is there (as
// it may open a list of root's readable by all) and takes flock on it:
//  - Shared and Exclusive: it keeps it;
//  - TakerEnded: it hands the descriptor to a child and ends; the child keeps it;
//  - TurnedSetUid: it then runs a set-user-id program that waits ("su root"
//    reading a password from a pipe nobody writes), which runs as user 0.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "ProcessSupport.h"

namespace nvtest {

class NobodyHolds {
 public:
  enum class Kind { Lock, Lease, Shared, Exclusive, TakerEnded, TurnedSetUid };

  static const char* Name(Kind kind) {
    switch (kind) {
      case Kind::Lock: return "locked";
      case Kind::Lease: return "leased";
      case Kind::Shared: return "shared flock";
      case Kind::Exclusive: return "exclusive flock";
      case Kind::TakerEnded: return "taker ended, its child keeps it";
      case Kind::TurnedSetUid: return "holder turned set-user-id";
    }
    return "";
  }

  NobodyHolds(const std::string& path, Kind kind) {
    if (kind == Kind::Lock || kind == Kind::Lease) {
      holder_ = std::make_unique<OtherUserProcess>([path, kind] {
        // A lease that is being broken signals its holder, which keeps it.
        ::signal(SIGIO, SIG_IGN);
        const int fd = ::open(path.c_str(), (kind == Kind::Lease ? O_RDONLY : O_RDWR) | O_CREAT | O_CLOEXEC, 0644);
        return fd >= 0 && (kind == Kind::Lock ? ::flock(fd, LOCK_EX) == 0 : ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0);
      });
      return;
    }
    StartReal(path, kind);
  }
  ~NobodyHolds() { Release(); }
  NobodyHolds(const NobodyHolds&) = delete;
  NobodyHolds& operator=(const NobodyHolds&) = delete;

  bool Holds() const { return holder_ ? holder_->Ok() : holder_pid_ > 0; }
  // Whether the holder is still there (it never lets go by itself).
  bool Alive() const {
    if (holder_) return holder_->Alive();
    return holder_pid_ > 0 && ::waitpid(holder_pid_, nullptr, WNOHANG) == 0;
  }
  void Release() {
    if (holder_) {
      holder_->Release();
      return;
    }
    if (holder_pid_ > 0) {
      ::kill(holder_pid_, SIGKILL);
      ::waitpid(holder_pid_, nullptr, 0);
    }
    if (shell_ > 0 && shell_ != holder_pid_) ::waitpid(shell_, nullptr, 0);
    if (stdin_ >= 0) ::close(stdin_);
    holder_pid_ = shell_ = -1;
    stdin_ = -1;
  }

 private:
  void StartReal(const std::string& path, Kind kind) {
    // The child that keeps the descriptor comes back to this process when
    // its parent ends, to be ended and waited for here.
    if (kind == Kind::TakerEnded) ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    static const char* kScript =
        "if [ -e \"$1\" ]; then exec 9<\"$1\"; else exec 9<>\"$1\"; fi\n"
        "flock -n -$2 9 || exit 1\n"
        "case $3 in\n"
        "  ended) sleep infinity </dev/null >/dev/null 2>&1 & echo $! ;;\n"
        "  setuid) echo $$; exec su root -c true >/dev/null 2>&1 ;;\n"
        "  *) echo $$; exec sleep infinity </dev/null >/dev/null 2>&1 ;;\n"
        "esac\n";
    const char* mode = kind == Kind::Shared ? "s" : "x";
    const char* how = kind == Kind::TakerEnded ? "ended" : kind == Kind::TurnedSetUid ? "setuid" : "keep";
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    shell_ = ::fork();
    if (shell_ == 0) {
      ::dup2(in[0], 0);  // never written: su waits for its password
      ::dup2(out[1], 1);
      const int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) ::dup2(null, 2);
      ::execl("/usr/bin/setpriv", "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "/bin/sh",
              "-c", kScript, "sh", path.c_str(), mode, how, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    const pid_t pid = line.empty() ? -1 : static_cast<pid_t>(std::stol(line));
    if (pid <= 0) {
      ::waitpid(shell_, nullptr, 0);
      shell_ = -1;
      return;
    }
    if (kind == Kind::TakerEnded) {
      // The taker ends: only its child keeps the descriptor, and the lock.
      ::waitpid(shell_, nullptr, 0);
      shell_ = -1;
    }
    holder_pid_ = pid;
    if (kind == Kind::TurnedSetUid) {
      // Until the set-user-id program runs, the holder is still nobody's
      // shell: wait for its effective user to be root's.
      while (EffectiveUser(pid) != 0) {
        if (::waitpid(pid, nullptr, WNOHANG) != 0) {
          holder_pid_ = shell_ = -1;
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }

  static long EffectiveUser(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Uid:", 0) != 0) continue;
      std::istringstream words(line.substr(4));
      long real = -1, effective = -1;
      words >> real >> effective;
      return effective;
    }
    return -1;
  }

  std::unique_ptr<OtherUserProcess> holder_;
  pid_t shell_ = -1;       // the process started here
  pid_t holder_pid_ = -1;  // the one that keeps the lock
  int stdin_ = -1;         // the pipe nobody writes
};

}  // namespace nvtest
