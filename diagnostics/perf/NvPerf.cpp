#include "diagnostics/perf/NvPerf.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "diagnostics/perf/Console.h"
#include "diagnostics/perf/DebugLog.h"
#include "diagnostics/perf/PerfConfig.h"
#include "diagnostics/perf/PerformanceCapturer.h"
#include "diagnostics/perf/Profiler.h"
#include "diagnostics/perf/ResultFiles.h"
#include "platform/Autostart.h"
#include "platform/ProcStats.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/StandardOutput.h"
#include "platform/Utf.h"

namespace nvperf {
namespace {

bool ownExecutablePath(std::string& path) {
  plat::ProcStats::Handle self;
  return self.Open(::getpid()) && self.ExePath(path) && !path.empty() && path.size() <= kMaxLine;
}

// The console lines are the program's report (its exit code stays 0); a
// person at a shell also reads the refusal on standard error.
void argumentRefused(const std::string& what) {
  complain("%s; nothing was measured (see nvperf --help)", what.c_str());
}

// What argumentRefused says of the command line, or "" when it is one the
// program takes: the same rules as the command line's own reading below.
std::string refusedArgument(int argc, char** argv) {
  if (argc > 2) return "takes only one argument";
  if (argc < 2) return std::string();
  const char* arg = argv[1];
  if (std::strlen(arg) > kMaxLine || arg[0] != '-') return std::string("malformed argument \"") + arg + "\"";
  const char letter = arg[1] == '-' ? arg[2] : arg[1];
  if (letter != '\0' && std::strchr("iupvh", letter)) return std::string();
  return std::string("unknown argument \"") + arg + "\"";
}

int endWith(int code) {
  closeDebugLog();
  plat::output::Flush();
  return code;
}

}  // namespace

void printUsage() {
  say("Usage:");
  say("[-h]/[--help]      : print help");
  say("[-v]/[--verbose]   : set output to verbose");
  say("[-p]/[--print]     : print config and exit");
  say("[-i]/[--install]   : install this program to run at login");
  say("[-u]/[--uninstall] : stop this program from running at login");
  say("%s", "");
}

void printHelp() {
  say("This is a performance gathering tool for Norvane products.");
  say("It uses %s as it's configuration file.", kConfigFileName);
  printUsage();
  // The entries an invalid configuration's line names, with their defaults.
  say("Configuration entries, one key=value a line (default in brackets):");
  say("  output_app_names              file of the captured program names (required)");
  say("  output_file_test_automation   file of the summary lines (nvperf.log beside the program)");
  say("  num_captures                  samples at most, 0 or less for no limit (300)");
  say("  delay_interval                milliseconds between samples, not below 0 (1000)");
  say("  cpu_stable_time, disk_stable_time              samples that must stay quiet (15)");
  say("  cpu_stable_percentage, disk_stable_percentage  highest quiet usage in percent (20)");
  say("  exclude_self, debug_logging, use_averages_for_boot_monitor   true or false (true)");
  say("  write_performance_data, output_profiling_info                true or false (false)");
  say("  memory_usage_measurement      WorkingSet, VM or Private (VM)");
  say("  monitoring_base_path          folder whose programs are captured");
  say("  monitored_processes, excluded_processes   program names separated by commas");
  say("A number entry starts with a number; a bare file name lies in the machine's data folder.");
}

void installRunAtLogin() {
  say("Attempting to install nvperf to start on boot...");
  std::string path;
  if (!ownExecutablePath(path)) {
    say("Failed to get path to this executable.");
    return;
  }
  say("Found path to this executable: %s", path.c_str());
  char data[1024] = {};
  std::snprintf(data, sizeof data, "\"%s\"", path.c_str());
  plat::RegKey key;
  // The Run key exists on every machine of the original system; the stand-in
  // registry may not hold it yet.
  const std::string runKey = std::string("HKEY_LOCAL_MACHINE\\") + kRunKey;
  plat::Result r = plat::RegKey::Create(plat::RegRoot::LocalMachine, kRunKey, plat::kKeySetValue, key);
  if (r != plat::kSuccess) {
    say("Failed to open registry key for writing.");
    complain("cannot open the registry key %s for writing: %s; nothing was installed", runKey.c_str(),
             plat::ResultText(r).c_str());
    return;
  }
  say("Setting registry value to run at startup.");
  r = key.SetValue(kRunValue, plat::kRegSz, data, sizeof data);
  if (r != plat::kSuccess) {
    say("Failed to set registry value.");
    complain("cannot set the registry value %s in %s: %s; the autostart entry was not written", kRunValue,
             runKey.c_str(), plat::ResultText(r).c_str());
    key.Close();
    return;
  }
  say("Succeeded.");
  key.Close();
  // The entry a desktop session starts the program from stands beside the
  // value; the value stays set when the entry cannot be written.
  std::string why;
  if (plat::Autostart::SetMachineEntry(kRunValue, path, &why) != plat::kSuccess)
    complain("the registry value %s is set, but the autostart entry %s was not written: %s", kRunValue,
             plat::Autostart::MachineEntryPath(kRunValue).c_str(), why.c_str());
}

void uninstallRunAtLogin() {
  say("Attempting to remove nvperf start on boot...");
  plat::RegKey key;
  if (plat::RegKey::Open(plat::RegRoot::LocalMachine, kRunKey, plat::kKeySetValue, key) !=
      plat::kSuccess) {
    say("Failed to open registry key for writing.");
    return;
  }
  say("Deleting registry value.");
  const bool ok = key.DeleteValue(kRunValue) == plat::kSuccess;
  const plat::Result entry = plat::Autostart::RemoveMachineEntry(kRunValue);
  say(ok && (entry == plat::kSuccess || entry == plat::kFileNotFound) ? "Succeeded."
                                                                       : "Failed to delete registry value.");
  key.Close();
}

std::string SingleInstanceGuard::mutexName() {
  std::string name = plat::Process::OwnExecutableName();
  if (name.empty()) name = "nvperf.exe";
  return "Global\\ApplicationMutex--" + name;
}

void SingleInstanceGuard::acquireSingleInstance() {
  // A lock that cannot be made at all leaves the program running as if alone.
  if (mutex_.Open(mutexName(), &unavailable_, 0600) != plat::kSuccess) {
    if (unavailable_.empty()) unavailable_ = "cannot make the lock " + mutexName();
    return;
  }
  unavailable_.clear();
  if (!mutex_.TryLock()) {
    anotherInstance_ = true;
    mutex_.Close();
  }
}

int run(int argc, char** argv) {
  Profiler::root();
  SingleInstanceGuard guard;
  // Without its lock nothing keeps a second instance out: said once, at the
  // start, and again in the debug log once that is open.
  if (!guard.unavailable().empty()) {
    complain("running without the single-instance guard: %s", guard.unavailable().c_str());
  }

  // 1. The program folder.
  if (!queryExecutableFolder()) {
    say("Unable to get current directory path");
    debugLog("Unable to get current directory path");
    return endWith(0);
  }
  // 2. The configuration.
  setConfigDefaults();
  readConfig();
  if (!validateConfig()) {
    say("Terminating because of invalid config");
    debugLog("Terminating because of invalid config");
    // The report ends at the configuration, before the argument is read; the
    // person at a shell reads first of what they typed.
    const std::string refused = refusedArgument(argc, argv);
    if (refused.empty())
      reportInvalidConfig();
    else
      argumentRefused(refused);
    return endWith(0);
  }
  PerfConfig& c = config();
  // 3., 4.
  if (c.debugLogging) openDebugLog();
  debugLog("=======");
  debugLog("Running Nvperf from '%s'", executableFolder().c_str());
  if (!guard.unavailable().empty())
    debugLog("Running without the single-instance guard: %s", guard.unavailable().c_str());
  // 5.
  if (guard.anotherInstanceRuns()) {
    say("Already running. Exiting.");
    debugLog("Already running. Exiting.");
    plat::output::Flush();
    return 1;
  }
  // 6., 7. The command line.
  if (argc > 2) {
    say("This program takes only one arguement.");
    argumentRefused("takes only one argument");
    debugLog("Invalid number of arguments");
    printUsage();
    return endWith(0);
  }
  bool verbose = false;
  if (argc == 2) {
    const char* arg = argv[1];
    // An argument that does not fit the argument buffer is refused as malformed.
    const bool fits = std::strlen(arg) <= kMaxLine;
    if (!fits || arg[0] != '-') {
      say("Malformed arguement: %s", arg);
      argumentRefused(std::string("malformed argument \"") + arg + "\"");
      debugLog("Malformed arguement: '%s'", arg);
      printUsage();
      return endWith(0);
    }
    const char letter = arg[1] == '-' ? arg[2] : arg[1];
    switch (letter) {
      case 'i':
        say("Installing...");
        installRunAtLogin();
        return endWith(0);
      case 'u':
        say("Uninstalling...");
        uninstallRunAtLogin();
        return endWith(0);
      case 'p':
        printConfig();
        return endWith(0);
      case 'h':
        printHelp();
        return endWith(0);
      case 'v':
        printConfig();
        verbose = true;
        break;
      default:
        say("Unknown arguement: %s", arg);
        argumentRefused(std::string("unknown argument \"") + arg + "\"");
        debugLog("Unknown arguement: '%s'", arg);
        printUsage();
        return endWith(0);
    }
  }
  // 8. The measurement.
  auto capturer = std::make_unique<PerformanceCapturer>(
      c.writePerformanceData, verbose, c.basePathGiven ? c.monitoringBasePath : std::string(),
      c.monitoredProcesses, c.excludedProcesses, c.excludeSelf);
  capturer->work();
  // 9. The result file.
  if (c.writePerformanceData) {
    std::string appData;
    if (!commonAppDataFolder(appData)) {
      say("Couldn't resolve path to app data");
      debugLog("Couldn't resolve path to app data");
      reportNoAppData("the result file was not written");
      closeDebugLog();
      // Nothing else of the run happens, but the counter settings go back.
      capturer.reset();
      plat::output::Flush();
      return 0;
    }
    say("appdata: %s", appData.c_str());
    writePerformanceData(*capturer, appData);
  }
  // 10., 11.
  if (c.appNamesGiven) appendAppNames(*capturer);
  dumpProfilers(c.outputProfilingInfo);
  closeDebugLog();
  capturer.reset();
  plat::output::Flush();
  return 0;
}

}  // namespace nvperf
