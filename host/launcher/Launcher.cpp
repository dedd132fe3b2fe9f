#include "host/launcher/Launcher.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Folders.h"
#include "platform/MakeFolder.h"
#include "platform/NamedEvent.h"
#include "platform/PathLook.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/Result.h"
#include "platform/Runtime.h"
#include "platform/Service.h"
#include "platform/Utf.h"

namespace {

constexpr int kPollMs = 500;
// The process wait sleeps on the process itself; this only bounds how late it
// sees the cancel.
constexpr int kCancelCheckMs = 100;
constexpr int kEventRoundMs = 1000;

// The launcher's own cancel: ends the waits that lost the race.
struct Cancel {
  plat::NamedEvent event;  // unnamed, manual reset, for the event wait
  std::mutex lock;
  std::condition_variable changed;
  bool cancelled = false;

  void set() {
    {
      std::lock_guard<std::mutex> guard(lock);
      cancelled = true;
    }
    changed.notify_all();
    event.Set();
  }
  bool isSet() {
    std::lock_guard<std::mutex> guard(lock);
    return cancelled;
  }
  // Sleeps up to ms; true when cancelled.
  bool sleep(int ms) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(ms), [&] { return cancelled; });
  }
};

// Until the process is gone (or cannot be opened: then it is taken as gone).
int WaitProcess(long pid, Cancel& cancel) {
  if (pid <= 0) return Launcher::kDone;
  plat::Process process;
  if (plat::Process::Open(static_cast<pid_t>(pid), process) != plat::kSuccess)
    return Launcher::kDone;
  while (process.Wait(kCancelCheckMs) == plat::kWaitTimeout && !cancel.isSet()) {
  }
  return Launcher::kDone;
}

// Until the service runs.
int WaitService(const std::string& name, Cancel& cancel) {
  if (plat::Service::Open(name) != plat::kSuccess) return Launcher::kServiceNotOpened;
  for (;;) {
    plat::ServiceState state{};
    if (plat::Service::QueryState(name, state) == plat::kSuccess &&
        state == plat::ServiceState::Running)
      return Launcher::kDone;
    if (cancel.sleep(kPollMs)) return Launcher::kDone;
  }
}

// The product key that could not be opened and why, kept for the line that
// explains the -10: the event wait may run on a thread of its own.
struct LostKey {
  std::mutex lock;
  std::string key;
  plat::Result why = plat::kSuccess;
} gLostKey;

bool ProductKeysPresent() {
  for (const std::string& key : Launcher::productKeys()) {
    plat::RegKey k;
    const plat::Result r =
        plat::RegKey::Open(plat::RegRoot::LocalMachine, key, plat::kKeyRead | plat::kKeyWow64_64Key, k);
    if (r != plat::kSuccess) {
      std::lock_guard<std::mutex> guard(gLostKey.lock);
      gLostKey.key = key;
      gLostKey.why = r;
      return false;
    }
  }
  return true;
}

// Why an event could be neither opened nor made, for the line that explains
// the failed wait (kept as LostKey is, for the same reason).
struct EventFailure {
  std::mutex lock;
  std::string why;
  bool saidAtStart = false;  // then the failed wait's line does not say it again
} gEventFailure;

void NoteEventFailure(const std::string& why) {
  std::lock_guard<std::mutex> guard(gEventFailure.lock);
  gEventFailure.why = why;
}

// Until the named event is signalled; -10 as soon as the product is removed.
int WaitEvent(const std::string& name, Cancel& cancel) {
  plat::NamedEvent event;
  // Nobody else may have made it yet: then it is made here, non-signalled, to
  // be set later. Named objects are owner-only files: no security descriptor.
  std::string error;
  if (event.Open(name) != plat::kSuccess) {
    const plat::Result made = event.Create(name, true, false, nullptr, &error);
    if (made != plat::kSuccess) {
      NoteEventFailure(error.empty() ? plat::ResultText(made) : error);
      return Launcher::kFailed;
    }
  }
  plat::NamedEvent* both[] = {&event, &cancel.event};
  for (;;) {
    size_t which = 0;
    plat::Result r = plat::NamedEvent::WaitAny(both, kEventRoundMs, &which);
    if (!ProductKeysPresent()) return Launcher::kProductRemoved;
    if (r != plat::kWaitTimeout) return Launcher::kDone;
  }
}

// A bare name is the program beside the launcher, else one of the system's
// program folders (the process start looks there), never a file of the
// current folder: another user may own the folder a root launcher runs in.
std::string ProgramPath(const std::string& target) {
  if (target.find('/') != std::string::npos) return target;
  std::string beside = plat::Folders::ProgramFolder();
  if (!beside.empty()) {
    beside += "/" + target;
    const plat::PathLook look = plat::PathLook::At(beside);
    if (look.error == 0 && S_ISREG(look.facts.st_mode) && look.mayRun) return beside;
  }
  return target;
}

// Why the program the launcher was to start could not be started, kept for
// the line that explains the -5: the path it tried and the start's error.
struct ProgramFailure {
  std::string path;
  std::string error;
} gProgramFailure;

// The interpreter a script names on its first line ("#!" and a path, as the
// system takes it: up to a blank or the line's end, a carriage return
// included), from the file's first bytes `head`, or an empty text for a file
// that is no script. `crlf` says whether the line ends in a carriage return.
std::string Interpreter(std::string line, bool& crlf) {
  crlf = false;
  line.resize(std::min(line.size(), line.find('\n')));
  if (line.rfind("#!", 0) != 0) return {};
  crlf = !line.empty() && line.back() == '\r';
  const size_t start = line.find_first_not_of(" \t", 2);
  if (start == std::string::npos) return {};
  return line.substr(start, line.find_first_of(" \t", start) - start);
}

// Why a program given by path could not be run, in words: what stands at
// the path (nothing, a folder, a file this user may not run), else the
// start's own error. What stands there is looked at once (links followed, as
// the start follows them) without being opened: a device another user's
// link leads to is never opened, a FIFO never waited on; only a regular file
// is read, through what that look reached.
std::string WhyNotRun(const std::string& path, const std::string& error) {
  // The system reads no more of a script's first line than this either.
  constexpr size_t kMostRead = 256;
  const plat::PathLook look = plat::PathLook::At(path, kMostRead);
  if (look.error == ENOENT) return "it does not exist";
  if (look.error == EACCES) return "a folder on its path may not be searched by this user (permission denied)";
  if (look.error != 0) return plat::ErrnoWords(look.error);
  if (S_ISDIR(look.facts.st_mode)) return "it is a folder, not a program";
  if (!S_ISREG(look.facts.st_mode)) return "it is not a program file";
  if (!look.mayRun) return "this user may not run it (permission denied)";
  bool crlf = false;
  const std::string interpreter = Interpreter(look.head, crlf);
  // A script is run by the interpreter its first line names: the system
  // says of a missing one what it would say of a missing program.
  const std::string named = "its interpreter \"" + interpreter + "\", named on its first line, ";
  if (!interpreter.empty()) {
    const plat::PathLook run = plat::PathLook::At(interpreter);
    if (run.error != 0) {
      // A script saved with Windows line ends: the carriage return is part
      // of the name the system looks for.
      if (run.error == ENOENT && crlf && interpreter.back() == '\r')
        return named + "does not exist: its first line ends in a carriage return (the script has "
                       "Windows line ends), which the system takes as part of the interpreter's "
                       "name; save it with Unix line ends";
      if (run.error == ENOENT) return named + "does not exist: install it, or name one that exists";
      return named + "cannot be reached: " + plat::ErrnoWords(run.error);
    }
    if (!S_ISREG(run.facts.st_mode) || !run.mayRun) return named + "is no program this user may run";
  }
  // The start's own words, after the name it repeats.
  const size_t colon = error.rfind(": ");
  std::string words = colon == std::string::npos ? error : error.substr(colon + 2);
  // A program that is there and said missing: what is missing is the
  // loader its file names, which the system starts it with.
  if (interpreter.empty() && words == std::strerror(ENOENT))
    return "the loader its file names, which starts it, does not exist";
  if (!words.empty())
    words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
  return words.empty() ? "the system refused to run it" : words;
}

// The exit code is the report; a person at a shell also reads in one line
// what failed (the launcher keeps no log).
void Explain(int result, const LauncherCommandLine& line, bool waiting) {
  std::string what;
  switch (result) {
    case Launcher::kServiceNotOpened:
      what = "cannot open the service \"" + (waiting ? line.waitService : line.target) +
             "\" (is it installed?)";
      break;
    case Launcher::kServiceNotStarted:
      what = "cannot start the service \"" + line.target + "\"";
      break;
    case Launcher::kProgramNotStarted:
      // A program given by path, or a bare name found beside the launcher,
      // is said with why it did not run; a bare name found nowhere with
      // where it was looked for.
      if (gProgramFailure.path.find('/') != std::string::npos)
        what = "cannot start the program \"" + gProgramFailure.path +
               "\": " + WhyNotRun(gProgramFailure.path, gProgramFailure.error);
      else
        what =
            "cannot start the program \"" + line.target +
            "\" (a bare name is looked for beside nvlauncher and in the system's program folders)";
      break;
    case Launcher::kProductRemoved: {
      // A key that is not there means a product never installed as much as
      // one removed; any other reason is said as it is.
      std::lock_guard<std::mutex> guard(gLostKey.lock);
      what = "cannot open the product's registry key HKEY_LOCAL_MACHINE\\" + gLostKey.key + ": " +
             (gLostKey.why == plat::kFileNotFound || gLostKey.why == plat::kPathNotFound
                  ? std::string("the product is not installed, or removed")
                  : plat::ResultText(gLostKey.why)) +
             "; nothing is started";
      break;
    }
    default: {
      const int kinds = int(line.waitProcessGiven) + int(line.waitServiceGiven) + int(line.waitEventGiven);
      if (line.waitCount > 1 && kinds != line.waitCount) {
        what = "each of /wp, /ws and /we may be given once; nothing is started";
        break;
      }
      std::lock_guard<std::mutex> guard(gEventFailure.lock);
      const bool sayWhy = !gEventFailure.why.empty() && !gEventFailure.saidAtStart;
      what = "the wait failed (the event can be neither opened nor made" +
             (sayWhy ? ": " + gEventFailure.why : std::string()) + "); nothing is started";
      break;
    }
  }
  // Names in the line are shown with their control and formatting characters
  // escaped.
  std::fprintf(stderr, "nvlauncher: %s (exit code %d, seen as %d)\n", plat::Printable(what).c_str(),
               result, result & 0xFF);
  std::fflush(stderr);
}

}  // namespace

const std::vector<std::string>& Launcher::productKeys() {
  static const std::vector<std::string> keys = {"SOFTWARE\\Norvane\\KEL\\LOOM",
                                                "SOFTWARE\\Norvane\\KEL\\Delay loading",
                                                "SOFTWARE\\Norvane\\KEL\\DLLHoster"};
  return keys;
}

int Launcher::wait(const LauncherCommandLine& line) {
  auto cancel = std::make_shared<Cancel>();
  std::string error;
  if (const plat::Result made = cancel->event.Create("", true, false, nullptr, &error); made != plat::kSuccess) {
    NoteEventFailure(error.empty() ? plat::ResultText(made) : error);
    return kFailed;
  }

  if (line.waitCount == 0) return kDone;  // nothing to wait for: start at once
  if (line.waitCount == 1) {
    if (!line.waitService.empty()) return WaitService(line.waitService, *cancel);
    if (line.waitProcess != 0) return WaitProcess(line.waitProcess, *cancel);
    if (!line.waitEvent.empty()) return WaitEvent(line.waitEvent, *cancel);
    return kDone;
  }

  // Several conditions: one thread per kind given; the first to end decides.
  struct Race {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    int result = 0;
  };
  auto race = std::make_shared<Race>();
  std::vector<std::thread> threads;
  auto launch = [&](auto work) {
    threads.emplace_back([race, cancel, work] {
      int result = work(*cancel);
      {
        std::lock_guard<std::mutex> guard(race->lock);
        if (!race->done) {
          race->done = true;
          race->result = result;
        }
      }
      race->ended.notify_all();
    });
  };
  if (line.waitProcessGiven)
    launch([pid = line.waitProcess](Cancel& c) { return WaitProcess(pid, c); });
  if (line.waitServiceGiven)
    launch([name = line.waitService](Cancel& c) { return WaitService(name, c); });
  if (line.waitEventGiven)
    launch([name = line.waitEvent](Cancel& c) { return WaitEvent(name, c); });

  int result = kFailed;
  // A repeated option leaves a condition without its wait: such a wait fails.
  if (static_cast<int>(threads.size()) == line.waitCount) {
    std::unique_lock<std::mutex> guard(race->lock);
    race->ended.wait(guard, [&] { return race->done; });
    result = race->result;
  }
  // The losing waits end at once (the process wait sees the cancel within a
  // tenth of a second) instead of living on until the process ends.
  cancel->set();
  for (std::thread& t : threads) t.join();
  return result;
}

int Launcher::start(const LauncherCommandLine& line) {
  if (!line.targetGiven) return kDone;
  if (line.targetIsService) {
    if (plat::Service::Open(line.target) != plat::kSuccess) return kServiceNotOpened;
    return plat::Service::Start(line.target) == plat::kSuccess ? kDone : kServiceNotStarted;
  }
  if (line.target.empty()) return kProgramNotStarted;
  std::vector<std::string> argv{ProgramPath(line.target)};
  if (line.parametersGiven) {
    std::vector<std::string> parameters = line.parameterList();
    argv.insert(argv.end(), parameters.begin(), parameters.end());
  }
  plat::StartOptions options;
  options.nullStdio = false;  // the launcher's own standard streams
  plat::Process process;
  std::string error;
  if (plat::Process::Start(argv, options, process, &error) != plat::kSuccess) {
    gProgramFailure = {argv.front(), error};
    return kProgramNotStarted;
  }
  return kDone;  // not waited for
}

namespace {

// Why an argument is no option, in words: an option of ours written in capitals
// is told apart from one that does not exist.
const char* WhyRefused(const std::string& argument) {
  if (argument.empty() || argument[0] != '/') return "an option begins with \"/\"";
  std::string letters = argument.substr(1, 2);
  const std::string written = letters;
  for (char& c : letters) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* option : {"la", "ls", "wp", "ws", "we", "p", "t"}) {
    const size_t n = std::strlen(option);
    if (letters.compare(0, n, option) == 0)
      return written.compare(0, n, option) == 0 ? "no such option" : "options are lower case";
  }
  return "no such option";
}

}  // namespace

int Launcher::run(int argc, char** argv) {
  char self[4096];
  if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return kFailed;
  // A person at a shell learns in one line what was wrong; the exit code stays the report.
  static const char* const kUsage =
      "nvlauncher [/wp<pid>] [/ws<service>] [/we<event>] [/la<program> [/p\"<parameters>\"] | /ls<service>]";
  if (argc < 2) {
    std::fprintf(stderr, "nvlauncher: no arguments; usage: %s\n", kUsage);
    return kBadCommandLine;
  }
  LauncherCommandLine line;
  if (!line.parse(std::vector<std::string>(argv + 1, argv + argc))) {
    std::fprintf(stderr, "nvlauncher: cannot read the argument \"%s\" (%s); usage: %s\n",
                 plat::Printable(line.refused).c_str(), WhyRefused(line.refused), kUsage);
    return kBadCommandLine;
  }
  // A "Global\" event cannot be made while the folder of such objects
  // holds what keeps it from being used: why, in a line, once at the start.
  if (line.waitEventGiven && line.waitEvent.size() >= 7 &&
      ::strncasecmp(line.waitEvent.c_str(), "Global\\", 7) == 0) {
    std::string why;
    if (plat::Runtime::CheckGlobalObjects(&why) != plat::kSuccess) {
      std::fprintf(stderr, "nvlauncher: cannot wait for \"%s\": %s\n",
                   plat::Printable(line.waitEvent).c_str(), plat::Printable(why).c_str());
      std::fflush(stderr);
      std::lock_guard<std::mutex> guard(gEventFailure.lock);
      gEventFailure.saidAtStart = true;
    }
  }
  int result = wait(line);
  if (result != kDone) {
    Explain(result, line, true);
    return result;
  }
  result = start(line);
  if (result != kDone) Explain(result, line, false);
  return result;
}
