/*
 * Starts programs, opens running ones by id, finds them by executable name, and waits for, signals
 * and ends them. Start and Open both fill a Process with an id and, where possible, a pidfd; only
 * Start marks it as a child, whose exit status Wait can collect. Once Wait has seen the end, it
 * sets reaped_: later waits answer from the stored values and Signal sends nothing. End builds on
 * Signal, Wait and Terminate, while FindByName yields bare ids that Open can turn into a Process.
 */
#include "platform/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

extern char** environ;

namespace plat {
namespace {

// A pidfd keeps naming the same process even after its id is reused, and polls as readable once
// that process ends, which Wait relies on. Failure gives -1 with errno set.
int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Makes names comparable without regard to case or a Windows suffix: "Agent.EXE" and "agent" both
// become "agent". A name that is just ".exe" is kept, since cutting it would leave nothing.
std::string FoldExeName(std::string_view name) {
  std::string s(name);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (s.size() > 4 && s.compare(s.size() - 4, 4, ".exe") == 0) s.resize(s.size() - 4);
  return s;
}

// Whether the caller may open the process: root any, another user only its own.
bool MayOpen(pid_t pid) {
  if (::geteuid() == 0) return true;
  struct stat st {};
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return false;
  return st.st_uid == ::geteuid();
}

// Whether the process is the caller's own: its real user is the caller's,
// root's too. A process of another user is none of the caller's even where
// root may open it, so that no one can keep root's program from starting, or
// have root told to end theirs, by naming a program of theirs like it.
bool OwnProcess(pid_t pid) {
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/status").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string status;
  char buf[2048];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) status.append(buf, static_cast<size_t>(n));
  ::close(fd);
  // "Uid:" then the real, effective, saved and file-system user ids.
  const size_t at = status.find("\nUid:");
  if (at == std::string::npos) return false;
  char* end = nullptr;
  const unsigned long real = std::strtoul(status.c_str() + at + 5, &end, 10);
  // The check on end matters because text without digits would otherwise read as 0, which is
  // root's id.
  return end != status.c_str() + at + 5 && real == static_cast<unsigned long>(::getuid());
}

// The PLAT_ROOT a process was started with, or nullopt when it had none.
std::optional<std::string> RootOf(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/environ";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string env;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) env.append(buf, static_cast<size_t>(n));
  ::close(fd);
  // Entries are separated by zero bytes. The "=" is part of the key, so a variable whose name
  // merely begins the same way does not match.
  static constexpr std::string_view kKey = "PLAT_ROOT=";
  for (size_t at = 0; at < env.size();) {
    size_t end = env.find('\0', at);
    if (end == std::string::npos) end = env.size();
    std::string_view entry(env.data() + at, end - at);
    if (entry.substr(0, kKey.size()) == kKey) return std::string(entry.substr(kKey.size()));
    at = end + 1;
  }
  return std::nullopt;
}

// Uses the monotonic clock, so that setting the system time cannot stretch or shorten a deadline
// in Wait.
int64_t NowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

Process::~Process() { Close(); }

// The source gives up its id and descriptor, so its destructor cannot close the pidfd that now
// belongs here.
Process::Process(Process&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      pidfd_(std::exchange(o.pidfd_, -1)),
      child_(o.child_),
      reaped_(o.reaped_),
      exitCode_(o.exitCode_),
      endSignal_(o.endSignal_) {}

Process& Process::operator=(Process&& o) noexcept {
  // Without this test a self-move would close the very pidfd it is about to keep.
  if (this != &o) {
    Close();
    pid_ = std::exchange(o.pid_, -1);
    pidfd_ = std::exchange(o.pidfd_, -1);
    child_ = o.child_;
    reaped_ = o.reaped_;
    exitCode_ = o.exitCode_;
    endSignal_ = o.endSignal_;
  }
  return *this;
}

// Lets go of the process without signalling it or waiting for it. The full reset matters to Start
// and Open, which call this first: a leftover reaped_ would make Wait report the new process as
// ended.
void Process::Close() {
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
  pid_ = -1;
  child_ = reaped_ = false;
  exitCode_ = -1;
  endSignal_ = 0;
}

namespace {
// Folders a bare program name is looked up in. PATH is not used: the agent
// empties it, and an empty PATH (or an empty entry of it) means the working
// folder, where anyone who can write there could plant a program of that name.
constexpr const char* kSystemProgramFolders[] = {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin",
                                                 "/usr/bin", "/sbin", "/bin"};

// Returns the first match in folder order, or an empty string.
std::string FindSystemProgram(const std::string& name) {
  for (const char* folder : kSystemProgramFolders) {
    std::string path = std::string(folder) + "/" + name;
    struct stat st;
    // Folders can pass the X_OK test too, so the regular-file test is needed.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0)
      return path;
  }
  return std::string();
}
}  // namespace

Result Process::Start(const std::vector<std::string>& argv, const StartOptions& options,
                      Process& out, std::string* error) {
  out.Close();
  if (argv.empty() || argv[0].empty()) {
    if (error) *error = "no program to start";
    return kInvalidParameter;
  }
  // A name with a slash is used as given; only a bare name is searched for.
  const std::string program = argv[0].find('/') == std::string::npos ? FindSystemProgram(argv[0]) : argv[0];
  if (program.empty()) {
    if (error) *error = "cannot start " + argv[0] + ": not found in the system's program folders";
    return kFileNotFound;
  }
  // The pointers borrow the strings of argv, which outlive the spawn call. The program still sees
  // argv[0] as the caller wrote it, even when a full path was found for it.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // The child starts with no signal blocked and default handling for all. Blocked and ignored
  // signals would otherwise be inherited, and a SIGTERM from End could go unnoticed.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // A new session already brings its own process group, so the group is set only without one;
  // group 0 means one named after the child's own id.
  if (options.newSession)
    flags |= POSIX_SPAWN_SETSID;
  else if (options.newProcessGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  // The mask, default signals and group set above take effect only through their flags.
  posix_spawnattr_setflags(&attr, flags);
  // stdoutFd and stderrFd count only together with nullStdio; a negative one sends that stream to
  // /dev/null.
  if (options.nullStdio) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.stdoutFd >= 0)
      posix_spawn_file_actions_adddup2(&actions, options.stdoutFd, 1);
    else
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (options.stderrFd >= 0)
      posix_spawn_file_actions_adddup2(&actions, options.stderrFd, 2);
    else
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // The change happens in the child only, so the caller's folder stays as it is. A relative
  // program path is then looked up from workDir.
  if (!options.workDir.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.workDir.c_str());

  pid_t pid = -1;
  // posix_spawn returns the error number itself, hence rc below and not errno. Passing environ
  // hands PLAT_ROOT on to the child, where RootOf can find it.
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    if (error) *error = "cannot start " + argv[0] + ": " + std::strerror(rc);
    return ResultFromErrno(rc);
  }
  out.pid_ = pid;
  out.pidfd_ = PidfdOpen(pid);
  out.child_ = true;
  return kSuccess;
}

// The result is not marked as a child, so Wait can tell that it ended but leaves the exit code at
// -1.
Result Process::Open(pid_t pid, Process& out) {
  out.Close();
  if (pid <= 0) return kInvalidParameter;
  // Signal 0 only tests for existence. A refusal for lack of rights still means that the process
  // exists, so only ESRCH ends here.
  if (::kill(pid, 0) != 0 && errno == ESRCH) return kInvalidParameter;
  if (!MayOpen(pid)) return kAccessDenied;
  int fd = PidfdOpen(pid);
  if (fd < 0) return errno == ESRCH ? kInvalidParameter : ResultFromErrno(errno);
  out.pid_ = pid;
  out.pidfd_ = fd;
  return kSuccess;
}

std::string Process::ExecutableName(pid_t pid) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  std::string exe(buf, static_cast<size_t>(n));
  // Linux adds this to the link once the program's file is removed, for instance when it is
  // replaced by an update. Cutting it off lets the running process still be found by name.
  const std::string deleted = " (deleted)";
  if (exe.size() > deleted.size() &&
      exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
    exe.resize(exe.size() - deleted.size());
  size_t slash = exe.rfind('/');
  return slash == std::string::npos ? exe : exe.substr(slash + 1);
}

std::string Process::OwnExecutableName() { return ExecutableName(::getpid()); }

// The caller's own process is not left out, so asking for its own name finds it too.
std::vector<pid_t> Process::FindByName(std::string_view name) {
  std::vector<pid_t> found;
  std::string wanted = FoldExeName(name);
  if (wanted.empty()) return found;
  // Everything machine-wide moves under PLAT_ROOT, processes too: a process
  // moved there sees only the processes that share its root, so that tests and
  // demos running side by side never find (or end) one another's programs.
  const char* root = std::getenv("PLAT_ROOT");
  DIR* dir = ::opendir("/proc");
  if (!dir) return found;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    if (!OwnProcess(static_cast<pid_t>(pid))) continue;
    std::string exe = ExecutableName(static_cast<pid_t>(pid));
    if (exe.empty() || FoldExeName(exe) != wanted) continue;
    // A process without PLAT_ROOT gives nullopt, which equals no string and is skipped. An unset
    // or empty root turns the filter off.
    if (root && *root && RootOf(static_cast<pid_t>(pid)) != std::string(root)) continue;
    found.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(dir);
  return found;
}

// A negative timeout waits without limit and 0 only tests. The exit code is written only on
// success.
Result Process::Wait(int timeoutMs, int* exitCode) {
  if (pid_ <= 0) return kInvalidHandle;
  if (!reaped_) {
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      int64_t deadline = NowMs() + timeoutMs;
      for (;;) {
        // The rest is worked out anew after each interruption: 5000 ms interrupted after 1200
        // polls for another 3800.
        int wait = timeoutMs < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, deadline - NowMs()));
        int rc = ::poll(&p, 1, wait);
        if (rc > 0) break;
        if (rc == 0) return kWaitTimeout;
        if (errno != EINTR) return ResultFromErrno(errno);
      }
    } else if (::kill(pid_, 0) == 0) {
      return kWaitTimeout;  // no pidfd: only a running test is possible
    }
    if (child_) {
      int status = 0;
      pid_t r;
      do {
        r = ::waitpid(pid_, &status, 0);
      } while (r < 0 && errno == EINTR);
      if (r == pid_) {
        // An exit with 3 gives 3, and an end by SIGKILL (9) gives 128 + 9 = 137. endSignal_ tells
        // the latter from a program that itself exits with 137. If waitpid fails, the code stays
        // -1.
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        endSignal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      }
    }
    reaped_ = true;
  }
  if (exitCode) *exitCode = exitCode_;
  return kSuccess;
}

Result Process::Signal(int signal) {
  if (pid_ <= 0) return kInvalidHandle;
  // Once the end was seen, the id may belong to another process, so nothing is sent.
  if (reaped_) return kSuccess;
  int rc = pidfd_ >= 0
               ? static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd_, signal, nullptr, 0))
               : ::kill(pid_, signal);
  // ESRCH means that the process has already ended, which counts as success.
  if (rc != 0 && errno != ESRCH) return ResultFromErrno(errno);
  return kSuccess;
}

Result Process::Terminate() { return Signal(SIGKILL); }

// Asks with SIGTERM, then forces with SIGKILL if the wait does not succeed. End(2000) may take
// about 7 s in all; a negative timeout waits for as long as the process takes to obey.
Result Process::End(int timeoutMs) {
  if (Result r = Signal(SIGTERM); r != kSuccess) return r;
  if (Wait(timeoutMs) == kSuccess) return kSuccess;
  if (Result r = Terminate(); r != kSuccess) return r;
  return Wait(5000);
}

}  // namespace plat
