/*
 * Installs nothing itself: it starts, stops, queries and controls services described by unit
 * files, through systemctl where systemd runs and otherwise by spawning the unit's command and
 * tracking it by process id and start time. In the service's own process, Run starts main, main
 * registers a handler, and an intake thread then feeds that handler from a signal pipe and a local
 * socket until Run tears it down. The two sides meet only in files of the runtime folder: the
 * track, the control socket and the last published status. One Dispatch object holds the service
 * side's state, so a process serves one service at a time.
 */
#include "platform/Service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/Runtime.h"
#include "platform/WholeFile.h"

namespace plat {
namespace {

// A unit name: letters, digits and "_.@-", not starting with "-" (it reaches
// systemctl's argument list).
bool ValidName(std::string_view name) {
  // The name also becomes part of file names. With no leading dot and no slash it cannot leave its
  // folder, and 200 characters leave room for the suffixes.
  if (name.empty() || name.size() > 200 || name[0] == '-' || name[0] == '.') return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != '@' &&
        c != '-')
      return false;
  return true;
}

bool UseSystemctl() {
  if (!Folders::Root().empty()) return false;
  // This folder exists only when systemd is the running init, so an installed but idle systemctl
  // is not enough.
  return ::access("/run/systemd/system", F_OK) == 0 &&
         (::access("/usr/bin/systemctl", X_OK) == 0 || ::access("/bin/systemctl", X_OK) == 0);
}

// Returns systemctl's exit code, or -1 when it could not be started or did not finish within the
// wait. Exit codes are not negative, so callers can tell -1 from systemctl's own answers.
int Systemctl(std::vector<std::string> args) {
  args.insert(args.begin(),
              ::access("/usr/bin/systemctl", X_OK) == 0 ? "/usr/bin/systemctl" : "/bin/systemctl");
  Process p;
  if (Process::Start(args, StartOptions{}, p) != kSuccess) return -1;
  int code = -1;
  if (p.Wait(60000, &code) != kSuccess) {
    p.Terminate();
    return -1;
  }
  return code;
}

std::string UnitPath(std::string_view name) {
  return Service::UnitFolder() + "/" + std::string(name) + ".service";
}

// The ExecStart command of a unit, split at blanks; double quotes keep blanks.
std::vector<std::string> ExecStart(const std::string& unitPath) {
  std::ifstream in(unitPath);
  std::string line;
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(" \t");
    // The key must be the first thing on the line after blanks, so "#ExecStart=" does not match.
    if (start == std::string::npos || line.compare(start, 10, "ExecStart=") != 0) continue;
    std::string value = line.substr(start + 10);
    // For example "-/bin/a --x" becomes "/bin/a --x". A value made only of these characters
    // becomes empty and yields no arguments, which Start refuses.
    size_t first = value.find_first_not_of("-@+! \t");  // systemd's prefixes
    value = first == std::string::npos ? "" : value.substr(first);
    std::vector<std::string> argv;
    std::string cur;
    // `have` marks an argument as begun even while `cur` is empty, so that "" counts as one. The
    // value /bin/a "" "b c" gives three arguments: /bin/a, an empty one, and b c.
    bool quoted = false, have = false;
    for (char c : value) {
      if (c == '"') {
        quoted = !quoted;
        have = true;
      } else if ((c == ' ' || c == '\t' || c == '\r') && !quoted) {
        if (have) argv.push_back(cur);
        cur.clear();
        have = false;
      } else {
        cur += c;
        have = true;
      }
    }
    if (have) argv.push_back(cur);
    // The first matching line decides; later ones are not read. A unit file that cannot be opened
    // ends in the same empty result as one without the key.
    return argv;
  }
  return {};
}

// The process start time (field 22 of /proc/<pid>/stat) and whether it still
// runs (a zombie does not).
bool ProcessStart(pid_t pid, unsigned long long& startTime) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The second field is the program's name in parentheses and may itself hold blanks or ")".
  // Counting fields is only reliable after the last ")".
  size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(text.substr(close + 2));
  std::string state;
  rest >> state;
  if (state == "Z" || state == "X") return false;
  std::string skip;
  // The state just read was field 3, so this skips the 18 fields 4 to 21 and leaves field 22 next.
  for (int field = 4; field < 22; ++field) rest >> skip;
  return static_cast<bool>(rest >> startTime);
}

Result TrackFile(std::string_view name, std::string& path) {
  std::string folder;
  if (Result r = Runtime::UserSubFolder("service", folder); r != kSuccess) return r;
  path = folder + "/" + std::string(name) + ".pid";
  return kSuccess;
}

// The tracked process of a stand-in service, when it still runs.
pid_t TrackedPid(std::string_view name) {
  std::string path;
  if (TrackFile(name, path) != kSuccess) return 0;
  std::ifstream in(path);
  long long pid = 0;
  unsigned long long start = 0, now = 0;
  // A missing, empty or malformed track reads as "not running".
  if (!(in >> pid >> start) || pid <= 0) return 0;
  // The kernel reuses process ids. If the track says "1234 5000" and process 1234 now has start
  // time 9000, it is another program and must not be signalled or reported as the service.
  if (!ProcessStart(static_cast<pid_t>(pid), now) || now != start) return 0;
  return static_cast<pid_t>(pid);
}

// A runtime file of the service (its tracked process, its status), the
// user's alone, replaced whole or not at all; errno tells why it was not.
Result WriteRuntimeFile(const std::string& path, const std::string& text) {
  WholeFileOptions options;
  options.mode = 0600;
  options.keepMode = false;
  if (!WriteWholeFile(path, text, options)) return ResultFromErrno(errno);
  return kSuccess;
}

// Writes "<pid> <start time>", the form TrackedPid reads back. The start time has to be taken
// while the process exists, which is why Start calls this right after the spawn.
Result WriteTrack(std::string_view name, pid_t pid) {
  std::string path;
  if (Result r = TrackFile(name, path); r != kSuccess) return r;
  unsigned long long start = 0;
  ProcessStart(pid, start);
  const std::string text = std::to_string(pid) + " " + std::to_string(start) + "\n";
  return WriteRuntimeFile(path, text);
}

// The service's runtime files: "<name>.ctl" (control socket), "<name>.status".
Result ServiceFile(std::string_view name, const char* suffix, std::string& path) {
  std::string folder;
  if (Result r = Runtime::UserSubFolder("service", folder); r != kSuccess) return r;
  path = folder + "/" + std::string(name) + suffix;
  return kSuccess;
}

bool SocketAddress(const std::string& path, sockaddr_un& addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  // The path needs room for its ending NUL. A longer one is refused, since a cut path would name a
  // different socket.
  if (path.size() >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Whether the peer of a connected socket is us or root.
bool TrustedPeer(int fd) {
  // The kernel supplies these credentials, so the peer cannot claim another user in its message.
  // Both ends use this check: Answer on the client, Control on the service.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid() || cred.uid == 0;
}

// The number of ServiceStatus fields sent and stored. A control reply is one answer word plus
// these, 32 bytes, and the status file holds seven numbers; changing it changes both formats.
constexpr size_t kStatusWords = 7;

// The order here must match StatusFromWords, and `w` must have room for kStatusWords values.
void StatusToWords(const ServiceStatus& s, uint32_t* w) {
  const uint32_t v[kStatusWords] = {s.serviceType,   s.currentState,
                                    s.controlsAccepted, s.win32ExitCode,
                                    s.serviceSpecificExitCode, s.checkPoint,
                                    s.waitHint};
  std::memcpy(w, v, sizeof v);
}

ServiceStatus StatusFromWords(const uint32_t* w) {
  ServiceStatus s;
  s.serviceType = w[0];
  s.currentState = w[1];
  s.controlsAccepted = w[2];
  s.win32ExitCode = w[3];
  s.serviceSpecificExitCode = w[4];
  s.checkPoint = w[5];
  s.waitHint = w[6];
  return s;
}

// What the dispatcher of this process holds.
struct Dispatch {
  // Held while the name, handler or status is replaced. It is never held during a handler call,
  // because the handler may call SetStatus, which takes it.
  std::mutex lock;
  std::string name;
  ServiceDispatcher::Handler handler;
  ServiceStatus status;
  int listenFd = -1;
  // The pipe that wakes the intake: 'T' for SIGTERM, 'Q' to end. A write end of 0 or more also
  // marks a handler as registered.
  int wake[2] = {-1, -1};
  std::thread intake;
  struct sigaction previousTerm {};
};

Dispatch& D() {
  // Never deleted, so no destructor runs at exit; destroying a thread that is still joinable would
  // end the process abnormally.
  static Dispatch* d = new Dispatch;
  return *d;
}

// The write end of the wake pipe for OnTerm, which cannot take a mutex inside a signal handler.
// While it is -1 the signal does nothing.
std::atomic<int> gWakeFd{-1};

// The status a control handler reported on the intake's thread: the answer
// to a control carries it, not a later one of the service's main thread.
thread_local bool t_reported = false;
thread_local ServiceStatus t_reportedStatus;

// Only passes the signal on to the intake thread, where ordinary code may run. errno is restored
// because the signal can interrupt code that is about to read it.
void OnTerm(int) {
  int saved = errno;
  int fd = gWakeFd.load();
  char c = 'T';
  if (fd >= 0) (void)!::write(fd, &c, 1);
  errno = saved;
}

bool StartedByManager(std::string_view name) {
  const char* standIn = std::getenv("PLAT_SERVICE_NAME");
  if (standIn && name == standIn) return true;
  // systemd runs a simple service as its own child; under PLAT_ROOT only the
  // stand-in counts, so that tests run from a unit never take the real one.
  const char* invocation = std::getenv("INVOCATION_ID");
  // Processes started by a service inherit INVOCATION_ID, so the parent check is what separates
  // the service itself from its children.
  return Folders::Root().empty() && invocation && *invocation && ::getppid() == 1;
}

// Whether the machine is going down: systemd says "stopping". The stand-in
// never stops the machine; it sends the shutdown control itself.
bool MachineStopping() {
  if (!UseSystemctl()) return false;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy on descriptor 1 stays open across the exec, while both original pipe ends close
  // there.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const char* program =
      ::access("/usr/bin/systemctl", X_OK) == 0 ? "/usr/bin/systemctl" : "/bin/systemctl";
  char* argv[] = {const_cast<char*>(program), const_cast<char*>("is-system-running"), nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  if (rc == 0) {
    char buf[64];
    pollfd p{out[0], POLLIN, 0};
    // Reads until end of file, which can come because our own write end is closed by now, or until
    // 5 seconds pass without output.
    while (::poll(&p, 1, 5000) > 0) {
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    ::kill(pid, SIGKILL);  // gone already, or held too long
    ::waitpid(pid, nullptr, 0);
  }
  ::close(out[0]);
  // A failed spawn or a silent systemctl leaves the text empty, so SIGTERM is then handled as a
  // plain stop.
  return text.rfind("stopping", 0) == 0;
}

// Handles one request on one connection. Returning early sends nothing; the caller closes the
// socket and Control reports kServiceNotActive.
void Answer(int client) {
  if (!TrustedPeer(client)) return;
  timeval tv{5, 0};  // a silent peer does not hold the intake
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  uint32_t request[2] = {};
  // The socket keeps message boundaries, so one recv gets the whole request of two words, control
  // and event type. A shorter message is dropped.
  if (::recv(client, request, sizeof request, 0) != static_cast<ssize_t>(sizeof request)) return;
  Dispatch& d = D();
  ServiceDispatcher::Handler handler;
  {
    std::lock_guard<std::mutex> g(d.lock);
    // The handler is copied out and the lock released before the call: SetStatus locks the same
    // mutex, which a thread cannot take twice.
    handler = d.handler;
  }
  uint32_t reply[1 + kStatusWords] = {};
  // Cleared for each request, or the status reported during an earlier control would be sent with
  // this answer.
  t_reported = false;
  reply[0] = handler ? handler(request[0], request[1]) : 120;
  if (t_reported) {
    StatusToWords(t_reportedStatus, reply + 1);
  } else {
    // The handler reported nothing on this thread, so the reply carries the status last published
    // by any thread.
    std::lock_guard<std::mutex> g(d.lock);
    StatusToWords(d.status, reply + 1);
  }
  ::send(client, reply, sizeof reply, MSG_NOSIGNAL);
}

// The one thread that calls the handler, so controls and SIGTERM are handled one after another. A
// handler that blocks also holds up later controls and StopIntake, which joins this thread.
void Intake() {
  Dispatch& d = D();
  for (;;) {
    pollfd fds[2] = {{d.wake[0], POLLIN, 0}, {d.listenFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The pipe is looked at before the socket, so a 'Q' ends the thread without serving
    // connections still waiting.
    if (fds[0].revents & POLLIN) {
      char c = 0;
      if (::read(d.wake[0], &c, 1) == 1) {
        if (c == 'Q') return;
        ServiceDispatcher::Handler handler;
        {
          std::lock_guard<std::mutex> g(d.lock);
          handler = d.handler;
        }
        if (handler)
          handler(MachineStopping() ? kServiceControlShutdown : kServiceControlStop, 0);
      }
    }
    if (fds[1].revents & POLLIN) {
      int client = ::accept4(d.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        Answer(client);
        ::close(client);
      }
    }
  }
}

// Undoes RegisterHandler, and does nothing when that never succeeded. The signal side is detached
// first, then the thread is ended, and only then are its descriptors closed.
void StopIntake() {
  Dispatch& d = D();
  if (d.wake[1] < 0) return;
  gWakeFd = -1;
  ::sigaction(SIGTERM, &d.previousTerm, nullptr);
  char c = 'Q';
  (void)!::write(d.wake[1], &c, 1);
  // The intake polls these descriptors until it ends; closed earlier, their numbers could be
  // reused for other files under it.
  if (d.intake.joinable()) d.intake.join();
  std::string path;
  if (ServiceFile(d.name, ".ctl", path) == kSuccess) ::unlink(path.c_str());
  ::close(d.listenFd);
  ::close(d.wake[0]);
  ::close(d.wake[1]);
  // Back to -1, the mark that no handler is registered.
  d.listenFd = d.wake[0] = d.wake[1] = -1;
  std::lock_guard<std::mutex> g(d.lock);
  d.handler = nullptr;
}

// Starts a unit's program as the manager does: in a session of its own, its
// standard streams on /dev/null, and marked as the named service.
Result SpawnService(std::string_view name, const std::vector<std::string>& argv, pid_t& pid,
                    std::string* error) {
  // Needs a non-empty `argv`, which Start checks. posix_spawn does not search PATH, so a bare
  // program name is refused here with a clear message.
  if (argv[0].empty() || argv[0][0] != '/') {
    if (error) *error = "the unit's program " + argv[0] + " is not a full path";
    return kFileNotFound;
  }
  std::vector<char*> args;
  // These pointers, like the one to `marker`, refer to strings that must live until posix_spawn
  // returns.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::string marker = "PLAT_SERVICE_NAME=" + std::string(name);
  // Any inherited marker is left out, so a service that starts another one does not pass on its
  // own name; 18 is the length of the prefix with its "=".
  std::vector<char*> env;
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "PLAT_SERVICE_NAME=", 18) != 0) env.push_back(*e);
  env.push_back(const_cast<char*>(marker.c_str()));
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Blocked and ignored signals survive an exec. Without these resets a service could start with
  // SIGTERM blocked or ignored, and Stop would have to wait for its SIGKILL.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number rather than setting errno.
  if (rc != 0) {
    if (error) *error = "cannot start " + argv[0] + ": " + std::strerror(rc);
    return ResultFromErrno(rc);
  }
  return kSuccess;
}

}  // namespace

Result ServiceDispatcher::Run(std::string_view name, const Main& main) {
  if (!ValidName(name) || !StartedByManager(name)) return kFailedServiceControllerConnect;
  {
    // The name is set before main starts, because RegisterHandler compares its argument with it.
    std::lock_guard<std::mutex> g(D().lock);
    D().name = std::string(name);
  }
  std::thread serviceMain(main);
  serviceMain.join();
  // Runs after main has returned, so controls are still accepted while main winds down.
  StopIntake();
  return kSuccess;
}

Result ServiceDispatcher::RegisterHandler(std::string_view name, Handler handler) {
  Dispatch& d = D();
  // Only the name given to Run is accepted; before Run has set one, every real name fails here.
  if (d.name != name) return kServiceDoesNotExist;
  if (d.wake[1] >= 0) return kServiceAlreadyRunning;
  std::string path;
  if (Result r = ServiceFile(name, ".ctl", path); r != kSuccess) return r;
  sockaddr_un addr;
  if (!SocketAddress(path, addr)) return kInvalidName;
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return ResultFromErrno(errno);
  ::unlink(path.c_str());  // a stale socket of an earlier run; the folder is ours alone
  // A connection cannot succeed before listen, so the mode is already 0600 when the first one can.
  // The pipe comes last: if any step fails, `wake` stays -1 and registration can be tried again.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0 ||
      ::pipe2(d.wake, O_CLOEXEC) != 0) {
    // errno is taken first, since the close and unlink below may change it.
    Result r = ResultFromErrno(errno);
    ::close(fd);
    ::unlink(path.c_str());
    return r;
  }
  {
    std::lock_guard<std::mutex> g(d.lock);
    d.handler = std::move(handler);
  }
  // The descriptors are set before the thread starts, as Intake reads them without the lock.
  d.listenFd = fd;
  gWakeFd = d.wake[1];
  // Installed once gWakeFd is set, so a SIGTERM arriving before the thread runs waits in the pipe
  // instead of being lost.
  struct sigaction term {};
  term.sa_handler = OnTerm;
  sigemptyset(&term.sa_mask);
  term.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &term, &d.previousTerm);
  d.intake = std::thread(Intake);
  return kSuccess;
}

// Keeps the status in three places: in Dispatch for later control replies, in this thread's own
// copy for the control being handled, and in a file for QueryStatus in other processes.
Result ServiceDispatcher::SetStatus(const ServiceStatus& status) {
  Dispatch& d = D();
  std::string name;
  {
    std::lock_guard<std::mutex> g(d.lock);
    d.status = status;
    name = d.name;
  }
  t_reported = true;
  t_reportedStatus = status;
  std::string path;
  if (Result r = ServiceFile(name, ".status", path); r != kSuccess) return r;
  uint32_t words[kStatusWords];
  StatusToWords(status, words);
  std::string text;
  // A running service of the default type that accepts control mask 1 is written as "16 4 1 0 0 0
  // 0 ".
  for (uint32_t w : words) text += std::to_string(w) + " ";
  text += "\n";
  // Replaced whole, so a reader never sees half a status.
  return WriteRuntimeFile(path, text);
}

Result Service::Control(std::string_view name, uint32_t control, uint32_t& answer,
                        ServiceStatus* status) {
  if (Result r = Open(name); r != kSuccess) return r;
  std::string path;
  if (Result r = ServiceFile(name, ".ctl", path); r != kSuccess) return r;
  sockaddr_un addr;
  if (!SocketAddress(path, addr)) return kInvalidName;
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return ResultFromErrno(errno);
  // Connecting fails when there is no socket or when a dead process left one behind; either way
  // nothing takes controls.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || !TrustedPeer(fd)) {
    ::close(fd);
    return kServiceNotActive;
  }
  timeval tv{60, 0};  // a handler only starts work; a hung one is given up on
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const uint32_t request[2] = {control, 0};
  uint32_t reply[1 + kStatusWords] = {};
  // A service that closes without replying makes recv return 0, which is not the full 32 bytes and
  // so counts as a failure. `answer` and `status` are then left untouched.
  bool ok = ::send(fd, request, sizeof request, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof request) &&
            ::recv(fd, reply, sizeof reply, 0) == static_cast<ssize_t>(sizeof reply);
  int saved = errno;
  ::close(fd);
  // A receive timeout shows up as EAGAIN: the service is there but its handler did not answer in
  // time.
  if (!ok) return saved == EAGAIN || saved == EWOULDBLOCK ? kWaitTimeout : kServiceNotActive;
  answer = reply[0];
  if (status) *status = StatusFromWords(reply + 1);
  return kSuccess;
}

Result Service::QueryStatus(std::string_view name, ServiceStatus& status) {
  ServiceState state{};
  if (Result r = QueryState(name, state); r != kSuccess) return r;
  // These defaults stand when no status was ever published or the file cannot be read.
  status = ServiceStatus{};
  std::string path;
  if (ServiceFile(name, ".status", path) == kSuccess) {
    std::ifstream in(path);
    uint32_t words[kStatusWords] = {};
    size_t n = 0;
    while (n < kStatusWords && in >> words[n]) ++n;
    // All seven numbers or none: a short file does not give a partly filled status.
    if (n == kStatusWords) status = StatusFromWords(words);
  }
  // The process check outranks the file. A killed service may leave state 4 behind; it is reported
  // as 1, with its pending-work fields cleared and its exit codes kept.
  if (state == ServiceState::Stopped) {
    status.currentState = static_cast<uint32_t>(ServiceState::Stopped);
    status.checkPoint = 0;
    status.waitHint = 0;
  }
  return kSuccess;
}

std::string Service::UnitFolder() {
  std::string root = Folders::Root();
  return root.empty() ? "/etc/systemd/system" : root + "/systemd";
}

Result Service::Open(std::string_view name) {
  // Checked before the name goes into a path or an argument list. The other Service calls go
  // through Open first and rely on this.
  if (!ValidName(name)) return kInvalidName;
  if (UseSystemctl())
    return Systemctl({"cat", "--quiet", std::string(name) + ".service"}) == 0
               ? kSuccess
               : kServiceDoesNotExist;
  return ::access(UnitPath(name).c_str(), R_OK) == 0 ? kSuccess : kServiceDoesNotExist;
}

Result Service::QueryState(std::string_view name, ServiceState& state) {
  if (Result r = Open(name); r != kSuccess) return r;
  // A state that cannot be looked at fails the query, as a failed status
  // query does, rather than answer "stopped" for a service that may run.
  if (UseSystemctl()) {
    // 3: not running (whether inactive or failed); anything else but 0 says
    // nothing of the service (no manager to ask, a failed call).
    const int code = Systemctl({"is-active", "--quiet", std::string(name) + ".service"});
    if (code != 0 && code != 3) return kAccessDenied;
    state = code == 0 ? ServiceState::Running : ServiceState::Stopped;
    return kSuccess;
  }
  std::string track;
  // Called here only for its error: TrackedPid returns 0 both for a stopped service and for an
  // unusable folder, and the second must not read as stopped.
  if (Result r = TrackFile(name, track); r != kSuccess) return r;
  state = TrackedPid(name) > 0 ? ServiceState::Running : ServiceState::Stopped;
  return kSuccess;
}

Result Service::Start(std::string_view name, std::string* error) {
  if (Result r = Open(name); r != kSuccess) return r;
  if (UseSystemctl())
    return Systemctl({"start", "--no-block", std::string(name) + ".service"}) == 0 ? kSuccess
                                                                                   : kAccessDenied;
  if (TrackedPid(name) > 0) return kServiceAlreadyRunning;
  std::vector<std::string> argv = ExecStart(UnitPath(name));
  if (argv.empty()) {
    if (error) *error = "the unit " + UnitPath(name) + " has no ExecStart";
    return kInvalidData;
  }
  pid_t pid = -1;
  if (Result r = SpawnService(name, argv, pid, error); r != kSuccess) return r;
  // A service whose track cannot be written could be neither queried nor
  // stopped: it is ended, and the start fails with the reason.
  if (Result r = WriteTrack(name, pid); r != kSuccess) {
    // Saved because kill, waitpid and building the message can change errno, and restored for the
    // caller below.
    const int err = errno;
    if (error) *error = "cannot write the track of " + std::string(name) + ": " + std::strerror(err);
    ::kill(pid, SIGKILL);
    // The child is ours, so it is waited for and leaves no zombie; a signal that interrupts the
    // wait only repeats it.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    errno = err;
    return r;
  }
  return kSuccess;
}

Result Service::Stop(std::string_view name, int timeoutMs) {
  if (Result r = Open(name); r != kSuccess) return r;
  if (UseSystemctl())
    return Systemctl({"stop", std::string(name) + ".service"}) == 0 ? kSuccess : kAccessDenied;
  pid_t pid = TrackedPid(name);
  if (pid <= 0) return kServiceNotActive;
  ::kill(pid, SIGTERM);
  // A steady clock, so setting the system time neither shortens nor stretches the wait.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool killed = false;
  // Each round checks the start time again, so a reused process id ends the loop. A zombie counts
  // as ended too, which matters when the service is an unreaped child of this process.
  while (TrackedPid(name) > 0) {
    if (std::chrono::steady_clock::now() >= end) {
      // The first deadline leads to SIGKILL and 10 more seconds, the second to giving up. With
      // timeoutMs 5000, kWaitTimeout comes after about 15 seconds.
      if (killed) return kWaitTimeout;
      ::kill(pid, SIGKILL);
      killed = true;
      end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return kSuccess;
}

}  // namespace plat
