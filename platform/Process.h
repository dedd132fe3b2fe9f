#pragma once
// Processes: start from an argument list (never through a shell), find by
// executable name, wait for and end. Only processes of the calling user are
// found (root's alone for root); root may open any process by its id.
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/Result.h"

namespace plat {

struct StartOptions {
  std::string workDir;           // empty: the caller's
  bool newSession = false;       // setsid: detached from the caller's terminal
  bool newProcessGroup = false;  // its own process group
  bool nullStdio = true;         // standard streams on /dev/null
  int stderrFd = -1;             // with nullStdio: standard error to this descriptor instead
  int stdoutFd = -1;             // with nullStdio: standard output to this descriptor instead
};

class Process {
 public:
  Process() = default;
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts argv[0]; a bare name (no "/") is looked up only in the system's
  // program folders (/usr/local/sbin, /usr/local/bin, /usr/sbin, /usr/bin,
  // /sbin, /bin), never in PATH or the working folder. A failure is returned
  // with its reason.
  static Result Start(const std::vector<std::string>& argv, const StartOptions& options,
                      Process& out, std::string* error = nullptr);
  // Opens a running process of the same user (kAccessDenied for another
  // user's), or for root any process: root waits for, or ends, whichever
  // process it is given.
  static Result Open(pid_t pid, Process& out);

  // Processes whose executable's base name equals the name, case-insensitive,
  // with a trailing ".exe" ignored on both sides; the caller's own process too.
  // Only processes whose real user is the caller's count, for root as for
  // anyone: another user's process of that name is none of the caller's.
  // Under PLAT_ROOT only processes started with the same PLAT_ROOT count.
  static std::vector<pid_t> FindByName(std::string_view name);
  // The base name of a process's executable, or the empty text.
  static std::string ExecutableName(pid_t pid);
  static std::string OwnExecutableName();

  bool IsValid() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

  // Waits up to timeoutMs (negative: for ever); kWaitTimeout while it runs.
  // The exit code is known for processes this one started (-1 otherwise; a
  // process killed by a signal gives 128 + the signal).
  Result Wait(int timeoutMs, int* exitCode = nullptr);
  // The signal that ended a process this one started, once Wait has seen it
  // end; 0 when it exited on its own (its code may be above 128 all the same).
  int EndSignal() const { return endSignal_; }
  Result Signal(int signal);
  // Kills at once (SIGKILL).
  Result Terminate();
  // Asks to end (SIGTERM), kills after timeoutMs.
  Result End(int timeoutMs);
  void Close();

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  bool child_ = false;
  bool reaped_ = false;
  int exitCode_ = -1;
  int endSignal_ = 0;
};

}  // namespace plat
