#pragma once
// The starter's main road: make sure the framework's IPC server runs (starting
// the plug-in host for the product family when it does not) and increase the
// show trigger of the product's window.
#include <cstdint>
#include <string>
#include <vector>

namespace hoardline {

enum ExitCode : int {
  kShown = 0,
  kBindFailed = -1,
  kHostStartFailed = -2,
  kServerNotAvailable = -3,
  kTriggerFailed = -100,
  // What it printed could not be written, whatever else happened: a line on
  // standard error says why.
  kOutputFailed = -4,
};

inline constexpr int kDefaultFamily = 100;
inline constexpr int kAvailabilityWaitMs = 180000;
inline constexpr unsigned kTriggerAttempts = 20;
inline constexpr unsigned kTriggerIntervalMs = 3000;
inline constexpr char kShowTrigger[] = "@Hoardline\\Triggers:show";

// The tokens after the program name; the exit code of the program.
int RunStarter(const std::vector<std::string>& tokens);

// False when any token is "-nostarthoster", in any case.
bool ParseCommandLine(const std::vector<std::string>& tokens);
// "pointappfamily" under HKLM "Software\Norvane\Hoardline" when it is a REG_DWORD, else 100.
int ReadPointAppFamily();
// `why`, when given, gets the reason of a failure in words.
bool StartHoster(int family, std::string* why = nullptr);
bool TryTriggerShowHoardlineUI(unsigned count, unsigned intervalMs);

// Registry reads of the starter: only the named type is accepted.
bool ReadRegistryDword(const std::string& key, const std::string& value, uint32_t& out);
bool ReadRegistryString(const std::string& key, const std::string& value, std::string& out);

// The host program in the installation folder, joined with one "/".
std::string HosterPath(const std::string& installationFolder);

}  // namespace hoardline
