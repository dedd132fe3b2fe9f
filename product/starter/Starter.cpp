#include "product/starter/Starter.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "foundation/delayload/DelayLoadResolver.h"
#include "loom/api/LoomApi.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/Session.h"
#include "platform/StandardOutput.h"
#include "product/starter/Logger.h"
#include "platform/Utf.h"

namespace hoardline {

namespace {

void Log(const char* format, auto... args) { Logger::Instance().Write(format, args...); }

// A person who runs the starter at a shell reads why it gave up in one line on
// standard error; the exit code stays the report for programs. The names in
// it are shown with their control characters escaped: none splits the line.
void Say(const char* format, auto... args) {
  const int size = std::snprintf(nullptr, 0, format, args...);
  std::string line(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (size > 0) std::snprintf(line.data(), line.size() + 1, format, args...);
  std::fprintf(stderr, "hoardline: %s\n", plat::Printable(line).c_str());
  std::fflush(stderr);
}

// The host this run started, kept to tell what became of it when the wait fails.
plat::Process& StartedHost() {
  static plat::Process host;
  return host;
}

// What the host this run started says on its standard error, where it names
// why it ended. A datagram socket pair stands where /dev/null stood: the
// host's end never blocks it (a full queue drops a line, as /dev/null would),
// and once this program has ended a write is refused, where a pipe would end
// the host with SIGPIPE. Only the host's last line of its own ("nvhoster32: ")
// is kept, and only so much of it; reading never waits.
class HostWords {
 public:
  static constexpr char kPrefix[] = "nvhoster32: ";
  static constexpr size_t kMaxLine = 4096;

  // The descriptor the host gets as its standard error, or -1.
  int Open() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends) != 0) return -1;
    ours_ = ends[0];
    hosts_ = ends[1];
    ::fcntl(ours_, F_SETFL, ::fcntl(ours_, F_GETFL) | O_NONBLOCK);
    ::fcntl(hosts_, F_SETFL, ::fcntl(hosts_, F_GETFL) | O_NONBLOCK);
    return hosts_;
  }
  // Once the host holds its end, or did not start.
  void CloseHostsEnd() {
    if (hosts_ >= 0) ::close(hosts_);
    hosts_ = -1;
  }
  // Takes what has come so far.
  void Drain() {
    if (ours_ < 0) return;
    static char buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(ours_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) Take(buffer[i]);
    }
  }
  // The host's last line of its own, without its prefix; a line it had not
  // ended when it ended counts too.
  std::string Said() const {
    const std::string& line = partial_.rfind(kPrefix, 0) == 0 ? partial_ : said_;
    return line.size() > sizeof kPrefix - 1 ? line.substr(sizeof kPrefix - 1) : std::string();
  }

 private:
  void Take(char c) {
    if (c == '\n') {
      if (partial_.rfind(kPrefix, 0) == 0) said_ = partial_;
      partial_.clear();
    } else if (partial_.size() < kMaxLine) {
      partial_ += c;
    }
  }

  int ours_ = -1, hosts_ = -1;
  std::string partial_, said_;
};

HostWords& StartedHostWords() {
  static HostWords words;
  return words;
}

// What an exit code of the host means, in its own words (a code above 255 is
// seen by its low byte).
std::string HostCodeMeaning(int code) {
  switch (code) {
    case 0:
      return " (every plug-in it ran had ended)";
    case 1:
    case 2:
    case 3:
      return " (it could not bind KELIPC and KELDLLHosterAPI)";
    case 333 & 0xFF:
      return " (333: it could not read its command line)";
    case 666 & 0xFF:
      return " (666: no plug-in of the family could be prepared, or its control pump could not start)";
    default:
      return "";
  }
}

std::string HosterKey(int family) { return "SOFTWARE\\Norvane\\KEL\\DLLHoster\\" + std::to_string(family); }

// The folder the framework of the family writes its log into, as the
// framework finds it: "LoggingPath" under the instance key its plug-in entry
// names, else its folder in the machine's data folder.
std::string FrameworkLogFolder(int family) {
  std::string instance;
  if (ReadRegistryString(HosterKey(family) + "\\Plugins\\LOOM", "ConfigurationPath", instance)) {
    std::replace(instance.begin(), instance.end(), '/', '\\');
    const size_t cut = instance.find('\\');
    std::string rootName = instance.substr(0, cut);
    std::transform(rootName.begin(), rootName.end(), rootName.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const plat::RegRoot root = plat::RegRootFromName(rootName);
    plat::RegKey key;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    if (root != plat::RegRoot::None && cut != std::string::npos &&
        plat::RegKey::Open(root, instance.substr(cut + 1), plat::kKeyQueryValue, key) == plat::kSuccess &&
        key.QueryValue("LoggingPath", &type, &data) == plat::kSuccess &&
        (type == plat::kRegSz || type == plat::kRegExpandSz)) {
      std::string folder(data.begin(), data.end());
      folder.resize(std::min(folder.size(), folder.find('\0')));
      if (!folder.empty()) return folder;
    }
  }
  std::string common;
  plat::Folders::ShellFolderPath(int(plat::ShellFolder::CommonAppData), common);
  return common + "/Norvane/Logs/LOOM/";
}

// What became of the host this run started, for the give-up line.
std::string HostFate(int family) {
  plat::Process& host = StartedHost();
  if (!host.IsValid()) return "no host was started by this run";
  int code = -1;
  const std::string who = "the host it started (process " + std::to_string(host.Pid()) + ")";
  if (host.Wait(0, &code) != plat::kSuccess) return who + " still runs without answering; see the framework's log";
  // Everything the host wrote before it ended is there to read now.
  HostWords& words = StartedHostWords();
  words.Drain();
  // An exit code above 128 (the host's 666 is seen as 154) is a code all the
  // same: only the wait tells a signal from it.
  const bool signalled = host.EndSignal() != 0;
  // A host ended by a signal wrote no word of its own: the toolkit's reason,
  // and the framework's, are in the framework's log.
  std::string fate = signalled ? who + " was ended by signal " + std::to_string(host.EndSignal()) +
                                     " (see the framework's log in " + FrameworkLogFolder(family) + ")"
                               : who + " ended with exit code " + std::to_string(code) + HostCodeMeaning(code);
  // The host's own reason where it gave one; a display is named only where the
  // host's end may have come from it: a host that could not run its plug-ins
  // ends with a code of its own, one that found no display ends as they end.
  const std::string said = words.Said();
  // Its words reach a terminal: whatever it printed raw is escaped here too.
  if (!said.empty())
    fate += "; it said: " + plat::Printable(said);
  else if (!signalled && code == 0 && !plat::HasDisplay())
    fate += "; no display is set or reachable (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM)";
  return fate;
}

// Whether a host of this machine may still bring the framework up once the one
// this run started has ended: a host that crashes leaves a launcher that starts
// it again, and another starter may have started its own.
bool AnotherHostMayAnswer() {
  return !plat::Process::FindByName("nvhoster32").empty() || !plat::Process::FindByName("nvlauncher").empty();
}

// Waits up to kAvailabilityWaitMs for the server. While the host this run
// started lives, the wait goes on; once it has ended (and no other host or
// restarter runs) nobody is left to answer, so the wait ends there: `hostEnded`
// tells which.
bool WaitForServer(bool& hostEnded) {
  hostEnded = false;
  plat::Process& host = StartedHost();
  if (!host.IsValid()) return LoomApi_Availability_IsLoomAvailable(-1, kAvailabilityWaitMs) != 0;
  // The server's availability event and the host's end cannot be waited for
  // together, so the wait looks at the host between short waits for the event.
  constexpr int kSliceMs = 200;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAvailabilityWaitMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int slice = static_cast<int>(std::clamp<int64_t>(left.count(), 0, kSliceMs));
    if (LoomApi_Availability_IsLoomAvailable(-1, slice) != 0) return true;
    if (slice < kSliceMs) return false;
    // The host's words are taken as they come: its queue stays short.
    StartedHostWords().Drain();
    if (host.Wait(0) == plat::kSuccess && !AnotherHostMayAnswer()) {
      // The last look: the server may have come up as the host ended.
      if (LoomApi_Availability_IsLoomAvailable(-1, 0) != 0) return true;
      hostEnded = true;
      return false;
    }
  }
}

// The trigger reaches the framework however its configuration read: one that
// did not load leaves the window undeclared, and nothing shows. The framework
// publishes the files it could not load; the user reads them in one line.
void SayConfigurationProblems(LoomApiHandle peer) {
  char* text = LoomApi_GetValueString(peer, "@LOOM\\MetaData:configurationProblems", "");
  if (!text) return;
  std::string problems = text;
  LoomApi_DeleteValueString(text);
  if (problems.empty()) return;
  for (size_t at = 0; (at = problems.find('\n', at)) != std::string::npos;) problems.replace(at, 1, "; ");
  Say("the framework did not load its configuration file %s; the window may not show", problems.c_str());
}

// 0 when the server answers, else the exit code.
int EnsureLoomAvailable(bool startHost, int family) {
  if (LoomApi_Availability_IsLoomAvailable(-1, 0) != 0) return kShown;
  std::string why;
  if (!startHost) {
    Log("Hoster starting disabled");
  } else if (!StartHoster(family, &why)) {
    Say("cannot start the framework's host: %s", why.c_str());
    return kHostStartFailed;
  }
  // Even with the host start switched off, somebody else may start one.
  bool hostEnded = false;
  if (!WaitForServer(hostEnded)) {
    Log("Finished waiting, LOOM not available");
    const std::string fate = startHost ? HostFate(family) : "starting a host is switched off (-nostarthoster)";
    if (hostEnded)
      Say("stopped waiting for the framework of family %d to answer on its IPC channel: %s", family, fate.c_str());
    else
      Say("gave up after waiting %d s for the framework of family %d to answer on its IPC channel: %s",
          kAvailabilityWaitMs / 1000, family, fate.c_str());
    return kServerNotAvailable;
  }
  return kShown;
}

}  // namespace

bool ParseCommandLine(const std::vector<std::string>& tokens) {
  bool startHost = true;
  for (const std::string& token : tokens)
    if (::strcasecmp(token.c_str(), "-nostarthoster") == 0) startHost = false;
  return startHost;
}

bool ReadRegistryDword(const std::string& keyPath, const std::string& value, uint32_t& out) {
  plat::RegKey key;
  if (plat::RegKey::Open(plat::RegRoot::LocalMachine, keyPath, plat::kKeyQueryValue, key) != plat::kSuccess)
    return false;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (key.QueryValue(value, &type, &data) != plat::kSuccess || type != plat::kRegDword || data.size() < 4)
    return false;
  out = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
  return true;
}

bool ReadRegistryString(const std::string& keyPath, const std::string& value, std::string& out) {
  plat::RegKey key;
  if (plat::RegKey::Open(plat::RegRoot::LocalMachine, keyPath, plat::kKeyQueryValue, key) != plat::kSuccess)
    return false;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  // REG_EXPAND_SZ is refused: the folder is taken as it is written.
  if (key.QueryValue(value, &type, &data) != plat::kSuccess || type != plat::kRegSz) return false;
  std::string text(data.begin(), data.end());
  const size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  out = text;
  return true;
}

int ReadPointAppFamily() {
  uint32_t family = kDefaultFamily;
  if (!ReadRegistryDword("Software\\Norvane\\Hoardline", "pointappfamily", family)) family = kDefaultFamily;
  Log("point application family ID=%u", family);
  return static_cast<int>(family);
}

std::string HosterPath(const std::string& folder) {
  // An installation folder registered without its final separator still names
  // the host inside it, not a file beside it.
  if (folder.empty() || folder.back() == '/' || folder.back() == '\\') return folder + "nvhoster32";
  return folder + "/nvhoster32";
}

bool StartHoster(int family, std::string* why) {
  std::string key = HosterKey(family);
  Log("Using hoster instance: %s", key.c_str());
  std::string folder;
  if (!ReadRegistryString(key, "InstallationFolder", folder)) {
    if (why) *why = "no text value \"InstallationFolder\" under HKEY_LOCAL_MACHINE\\" + key + " (is the product installed?)";
    return false;
  }
  key += "\\Plugins\\LOOM";
  Log("Using hoster/LOOM plugin instance: %s", key.c_str());
  uint32_t hosterId = 0;
  if (!ReadRegistryDword(key, "HosterID", hosterId)) {
    if (why) *why = "no number value \"HosterID\" under HKEY_LOCAL_MACHINE\\" + key;
    return false;
  }

  const std::string file = HosterPath(folder);
  const std::string familyArg = "-pointappfamily:" + std::to_string(family);
  const std::string hosterArg = "-hosterid:" + std::to_string(hosterId);
  // The folder comes from the registry: shown with its control characters escaped.
  plat::output::Printf("ShellExecute(NULL, \"open\", \"%s\", \"-app %s %s\", \"%s\", SW_HIDE)\n",
                       plat::Printable(file).c_str(), familyArg.c_str(), hosterArg.c_str(),
                       plat::Printable(folder).c_str());
  plat::output::Flush();
  plat::StartOptions options;
  options.workDir = folder;
  // The host outlives the starter and its terminal.
  options.newSession = true;
  // Its standard error says why it ended, should it end before it answers.
  options.stderrFd = StartedHostWords().Open();
  std::string error;
  const plat::Result started = plat::Process::Start({file, "-app", familyArg, hosterArg}, options, StartedHost(), &error);
  StartedHostWords().CloseHostsEnd();
  if (started != plat::kSuccess) {
    if (why) *why = error.empty() ? "cannot start " + file : error;
    return false;
  }
  return true;
}

bool TryTriggerShowHoardlineUI(unsigned count, unsigned intervalMs) {
  for (unsigned attempt = 1; attempt <= count; ++attempt) {
    LoomApiHandle peer = LoomApi_CreateDataPeer(nullptr, 300, -1);
    Log("LoomApi_CreateDataPeer success=%d", peer ? 1 : 0);
    if (peer) {
      const int increased = LoomApi_IncreaseValue(peer, kShowTrigger);
      Log("LoomApi_IncreaseValue success=%d", increased);
      if (increased) SayConfigurationProblems(peer);
      LoomApi_DeleteDataPeer(peer);
      if (increased) return true;
    }
    Log("TryTriggerShowHoardlineUI, failed attempt %u of %u", attempt, count);
    ::usleep(static_cast<useconds_t>(intervalMs) * 1000);
  }
  return false;
}

int RunStarter(const std::vector<std::string>& tokens) {
  const bool startHost = ParseCommandLine(tokens);
  const int family = ReadPointAppFamily();
  const bool bound = DelayLoadResolver::Bind(family, &LoomApi_DelayLoadStubGeneric, nullptr) == 0;
  Log("DelayLoadLoomApi with pointappfamily=%d, success=%d", family, bound ? 1 : 0);
  if (!bound) {
    Say("cannot load the framework's client library (libLoomApi.so): it is neither beside the program nor "
        "registered under HKEY_LOCAL_MACHINE\\Software\\Norvane\\KEL\\Delay Loading\\%d",
        family);
    return kBindFailed;
  }
  LoomApi_Initialize(family);
  LoomApi_SetIpcChannelId(family);

  if (int code = EnsureLoomAvailable(startHost, family); code != kShown) return code;
  if (TryTriggerShowHoardlineUI(kTriggerAttempts, kTriggerIntervalMs)) return kShown;
  Say("the framework of family %d answers, but the window's trigger %s could not be increased in %u attempts "
      "(does a product form declare it?)",
      family, kShowTrigger, kTriggerAttempts);
  return kTriggerFailed;
}

}  // namespace hoardline
