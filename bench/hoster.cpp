// bench-libs: hoster_app
// The host's start and its restart after a crash, each beside the smallest
// possible host in the same run:
//   start:   exec of nvhoster32 until another process sees the plug-in's
//            status 1, against exec of plugin_runner (dlopen, the two entries)
//   restart: the host's SIGSEGV until the new host's plug-in status 1 (crash
//            handling, dump, nvlauncher, the new host), against a parent
//            that waitpids its crashed plugin_runner and runs it again.
// The restart's stages are counters: "dead" (signal to the old process's
// end) and "up" (its end to the new status).
// Every wait is bounded: a host that does not come (back) ends the benchmark
// with an error instead of holding it for ever.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "host/hoster/PluginStatus.h"
#include "platform/Process.h"
#include "platform/Registry.h"

namespace {

const std::string kBin = NV_BIN_DIR;
const std::string kRunner = NV_RUNNER;
const std::string kId = "100\\RunB";
constexpr double kBoundSeconds = 30;

double Now() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void SetText(plat::RegKey& key, const std::string& name, const std::string& value) {
  key.SetValue(name, plat::kRegSz, value.c_str(), value.size() + 1);
}

void Seed() {
  plat::RegKey kel, hoster, plugin, loom;
  plat::RegKey::Create(plat::RegRoot::LocalMachine, "SOFTWARE\\Norvane\\KEL", plat::kKeyAllAccess, kel);
  SetText(kel, "KELLauncherPath", kBin + "/nvlauncher");
  plat::RegKey::Create(plat::RegRoot::LocalMachine, "SOFTWARE\\Norvane\\KEL\\LOOM",
                       plat::kKeyAllAccess, loom);
  plat::RegKey::Create(plat::RegRoot::LocalMachine, "SOFTWARE\\Norvane\\KEL\\DLLHoster",
                       plat::kKeyAllAccess, hoster);
  const uint32_t many = 1000000;  // every crash is restarted, none forks
  hoster.SetValue("MaximumNumberOfRestart", plat::kRegDword, &many, sizeof many);
  plat::RegKey::Create(plat::RegRoot::LocalMachine,
                       "SOFTWARE\\Norvane\\KEL\\DLLHoster\\100\\Plugins\\B", plat::kKeyAllAccess,
                       plugin);
  SetText(plugin, "Name", "RunB");
  SetText(plugin, "DllName", "libnvtestplugin.so");
}

plat::Process Start(std::vector<std::string> argv) {
  plat::Process p;
  if (plat::Process::Start(argv, plat::StartOptions{}, p) != plat::kSuccess)
    std::abort();
  return p;
}

// A short pause between looks, so that the watcher leaves the processor to
// the processes it watches (the benchmark runs pinned to few cores).
void Pause() {
  const timespec pause{0, 20000};
  ::nanosleep(&pause, nullptr);
}

// Until `done` or the bound; false at the bound.
bool Until(const std::function<bool()>& done) {
  const double until = Now() + kBoundSeconds;
  while (!done()) {
    if (Now() > until) return false;
    Pause();
  }
  return true;
}

bool WaitStatus(bool running) {
  return Until([&] { return PluginStatus::instance().isRunning(kId) == running; });
}

bool End(plat::Process& p) {
  p.Terminate();
  return p.Wait(static_cast<int>(kBoundSeconds * 1000)) == plat::kSuccess && WaitStatus(false);
}

void StartBench(benchmark::State& state, const std::vector<std::string>& argv) {
  for (auto _ : state) {
    double t0 = Now();
    plat::Process p = Start(argv);
    const bool up = WaitStatus(true);
    state.SetIterationTime(Now() - t0);
    if (!End(p) || !up) {
      state.SkipWithError("the plug-in's status did not change within the bound");
      break;
    }
  }
}

void BM_HostStart(benchmark::State& state) {
  StartBench(state, {kBin + "/nvhoster32", "-app"});
}
BENCHMARK(BM_HostStart)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_ReferenceStart(benchmark::State& state) {
  StartBench(state, {kRunner, kBin + "/libnvtestplugin.so", kId});
}
BENCHMARK(BM_ReferenceStart)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// The arguments a process was started with.
std::vector<std::string> Arguments(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  for (size_t at = 0; at < all.size();) {
    const size_t end = all.find('\0', at);
    out.push_back(all.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// The host's restart count, from its "-restarts:N" argument; 0 for a first host.
int RestartCount(pid_t pid) {
  for (const std::string& a : Arguments(pid))
    if (a.rfind("-restarts:", 0) == 0) return std::atoi(a.c_str() + 10);
  return 0;
}

// The host that replaces one started with restart count `count`. A crashing
// host starts the launcher by forking itself: until that copy runs the launcher
// it carries the host's name, its arguments and even its plug-in's status lock,
// so that neither the name nor the status tell the new host. The new host has
// the higher restart count (read while the old host lives: an ended process
// shows no arguments).
pid_t NextHost(pid_t old, int count) {
  pid_t found = 0;
  Until([&] {
    for (pid_t pid : plat::Process::FindByName("nvhoster32"))
      if (pid != old && RestartCount(pid) > count) {
        found = pid;
        return true;
      }
    return false;
  });
  return found;
}

// The reference's new runner: the one of that name that is neither the
// supervisor nor the old runner.
pid_t NextRunner(const std::string& name, pid_t supervisor, pid_t old) {
  pid_t found = 0;
  Until([&] {
    for (pid_t pid : plat::Process::FindByName(name))
      if (pid != supervisor && pid != old && pid != ::getpid()) {
        found = pid;
        return true;
      }
    return false;
  });
  return found;
}

// `next(old, count)` finds the process that replaces `old`, whose restart count
// was `count`; 0 at the bound.
void RestartBench(benchmark::State& state, pid_t current, const std::function<pid_t(pid_t, int)>& next) {
  if (!WaitStatus(true) || current <= 0) {
    state.SkipWithError("the plug-in did not start within the bound");
    return;
  }
  double dead = 0, up = 0;
  for (auto _ : state) {
    plat::Process victim;
    plat::Process::Open(current, victim);
    const int count = RestartCount(current);
    double t0 = Now();
    ::kill(current, SIGSEGV);
    const bool ended = victim.Wait(static_cast<int>(kBoundSeconds * 1000)) == plat::kSuccess;
    double t1 = Now();
    const pid_t replacement = ended ? next(current, count) : 0;
    const bool running = replacement > 0 && WaitStatus(true);
    double t2 = Now();
    state.SetIterationTime(t2 - t0);
    dead += t1 - t0;
    up += t2 - t1;
    if (!running) {
      state.SkipWithError(ended ? "no new process with a running plug-in within the bound"
                                : "the crashed process did not end within the bound");
      break;
    }
    current = replacement;
  }
  state.counters["dead_ms"] = dead * 1000 / static_cast<double>(state.iterations());
  state.counters["up_ms"] = up * 1000 / static_cast<double>(state.iterations());
  plat::Process last;
  if (current > 0 && plat::Process::Open(current, last) == plat::kSuccess) End(last);
}

void BM_HostRestart(benchmark::State& state) {
  plat::Process host = Start({kBin + "/nvhoster32", "-app"});
  RestartBench(state, host.Pid(), NextHost);
  // The first host is ours to reap; it ended with the first crash.
  host.Terminate();
  host.Wait(static_cast<int>(kBoundSeconds * 1000));
}
BENCHMARK(BM_HostRestart)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_ReferenceRestart(benchmark::State& state) {
  plat::Process supervisor = Start({kRunner, "--supervise", kBin + "/libnvtestplugin.so", kId});
  const std::string name = std::filesystem::path(kRunner).filename().string();
  const pid_t first = WaitStatus(true) ? NextRunner(name, supervisor.Pid(), 0) : 0;
  RestartBench(state, first, [&](pid_t old, int) { return NextRunner(name, supervisor.Pid(), old); });
  End(supervisor);
}
BENCHMARK(BM_ReferenceRestart)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  char root[] = "/tmp/nvbench-hoster-XXXXXX";
  if (!::mkdtemp(root)) return 1;
  ::setenv("PLAT_ROOT", root, 1);
  const rlimit noCore{0, 0};  // a crash's core file would dwarf what is measured
  ::setrlimit(RLIMIT_CORE, &noCore);
  Seed();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
