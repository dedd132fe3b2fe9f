#include "product/starter/Starter.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>

#include "foundation/delayload/DelayLoadResolver.h"
#include "loom/api/LoomApi.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "product/starter/Logger.h"

namespace hoardline {

namespace {

void Log(const char* format, auto... args) { Logger::Instance().Write(format, args...); }

std::string HosterKey(int family) { return "SOFTWARE\\Norvane\\KEL\\DLLHoster\\" + std::to_string(family); }

// 0 when the server answers, else the exit code.
int EnsureLoomAvailable(bool startHost, int family) {
  if (LoomApi_Availability_IsLoomAvailable(-1, 0) != 0) return kShown;
  if (!startHost) {
    Log("Hoster starting disabled");
  } else if (!StartHoster(family)) {
    return kHostStartFailed;
  }
  // Even with the host start switched off, somebody else may start one.
  if (LoomApi_Availability_IsLoomAvailable(-1, kAvailabilityWaitMs) == 0) {
    Log("Finished waiting, LOOM not available");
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

bool StartHoster(int family) {
  std::string key = HosterKey(family);
  Log("Using hoster instance: %s", key.c_str());
  std::string folder;
  if (!ReadRegistryString(key, "InstallationFolder", folder)) return false;
  key += "\\Plugins\\LOOM";
  Log("Using hoster/LOOM plugin instance: %s", key.c_str());
  uint32_t hosterId = 0;
  if (!ReadRegistryDword(key, "HosterID", hosterId)) return false;

  const std::string file = HosterPath(folder);
  const std::string familyArg = "-pointappfamily:" + std::to_string(family);
  const std::string hosterArg = "-hosterid:" + std::to_string(hosterId);
  std::printf("ShellExecute(NULL, \"open\", \"%s\", \"-app %s %s\", \"%s\", SW_HIDE)\n", file.c_str(),
              familyArg.c_str(), hosterArg.c_str(), folder.c_str());
  std::fflush(stdout);
  plat::StartOptions options;
  options.workDir = folder;
  // The host outlives the starter and its terminal.
  options.newSession = true;
  plat::Process host;
  return plat::Process::Start({file, "-app", familyArg, hosterArg}, options, host) == plat::kSuccess;
}

bool TryTriggerShowHoardlineUI(unsigned count, unsigned intervalMs) {
  for (unsigned attempt = 1; attempt <= count; ++attempt) {
    LoomApiHandle peer = LoomApi_CreateDataPeer(nullptr, 300, -1);
    Log("LoomApi_CreateDataPeer success=%d", peer ? 1 : 0);
    if (peer) {
      const int increased = LoomApi_IncreaseValue(peer, kShowTrigger);
      Log("LoomApi_IncreaseValue success=%d", increased);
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
  if (!bound) return kBindFailed;
  LoomApi_Initialize(family);
  LoomApi_SetIpcChannelId(family);

  if (int code = EnsureLoomAvailable(startHost, family); code != kShown) return code;
  return TryTriggerShowHoardlineUI(kTriggerAttempts, kTriggerIntervalMs) ? kShown : kTriggerFailed;
}

}  // namespace hoardline
