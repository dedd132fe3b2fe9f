#include "platform/Service.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/Runtime.h"

namespace plat {
namespace {

// A unit name: letters, digits and "_.@-", not starting with "-" (it reaches
// systemctl's argument list).
bool ValidName(std::string_view name) {
  if (name.empty() || name.size() > 200 || name[0] == '-' || name[0] == '.') return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != '@' &&
        c != '-')
      return false;
  return true;
}

bool UseSystemctl() {
  if (!Folders::Root().empty()) return false;
  return ::access("/run/systemd/system", F_OK) == 0 &&
         (::access("/usr/bin/systemctl", X_OK) == 0 || ::access("/bin/systemctl", X_OK) == 0);
}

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
    if (start == std::string::npos || line.compare(start, 10, "ExecStart=") != 0) continue;
    std::string value = line.substr(start + 10);
    size_t first = value.find_first_not_of("-@+! \t");  // systemd's prefixes
    value = first == std::string::npos ? "" : value.substr(first);
    std::vector<std::string> argv;
    std::string cur;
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
    return argv;
  }
  return {};
}

// The process start time (field 22 of /proc/<pid>/stat) and whether it still
// runs (a zombie does not).
bool ProcessStart(pid_t pid, unsigned long long& startTime) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(text.substr(close + 2));
  std::string state;
  rest >> state;
  if (state == "Z" || state == "X") return false;
  std::string skip;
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
  if (!(in >> pid >> start) || pid <= 0) return 0;
  if (!ProcessStart(static_cast<pid_t>(pid), now) || now != start) return 0;
  return static_cast<pid_t>(pid);
}

Result WriteTrack(std::string_view name, pid_t pid) {
  std::string path;
  if (Result r = TrackFile(name, path); r != kSuccess) return r;
  unsigned long long start = 0;
  ProcessStart(pid, start);
  std::string tmp = path + ".new";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return ResultFromErrno(errno);
  std::string text = std::to_string(pid) + " " + std::to_string(start) + "\n";
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
            ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return ResultFromErrno(errno);
  }
  return kSuccess;
}

}  // namespace

std::string Service::UnitFolder() {
  std::string root = Folders::Root();
  return root.empty() ? "/etc/systemd/system" : root + "/systemd";
}

Result Service::Open(std::string_view name) {
  if (!ValidName(name)) return kInvalidName;
  if (UseSystemctl())
    return Systemctl({"cat", "--quiet", std::string(name) + ".service"}) == 0
               ? kSuccess
               : kServiceDoesNotExist;
  return ::access(UnitPath(name).c_str(), R_OK) == 0 ? kSuccess : kServiceDoesNotExist;
}

Result Service::QueryState(std::string_view name, ServiceState& state) {
  if (Result r = Open(name); r != kSuccess) return r;
  if (UseSystemctl()) {
    state = Systemctl({"is-active", "--quiet", std::string(name) + ".service"}) == 0
                ? ServiceState::Running
                : ServiceState::Stopped;
    return kSuccess;
  }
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
  StartOptions options;
  options.newSession = true;  // a service belongs to no terminal and outlives its starter
  Process p;
  if (Result r = Process::Start(argv, options, p, error); r != kSuccess) return r;
  return WriteTrack(name, p.Pid());
}

Result Service::Stop(std::string_view name, int timeoutMs) {
  if (Result r = Open(name); r != kSuccess) return r;
  if (UseSystemctl())
    return Systemctl({"stop", std::string(name) + ".service"}) == 0 ? kSuccess : kAccessDenied;
  pid_t pid = TrackedPid(name);
  if (pid <= 0) return kServiceNotActive;
  ::kill(pid, SIGTERM);
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool killed = false;
  while (TrackedPid(name) > 0) {
    if (std::chrono::steady_clock::now() >= end) {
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
