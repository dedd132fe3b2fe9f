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
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/hoster/PluginStatus.h"
#include "platform/Process.h"
#include "platform/Registry.h"

namespace {

const std::string kBin = NV_BIN_DIR;
const std::string kRunner = NV_RUNNER;
const std::string kId = "100\\RunB";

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

void WaitStatus(bool running) {
  while (PluginStatus::instance().isRunning(kId) != running) {
  }
}

void End(plat::Process& p) {
  p.Terminate();
  p.Wait(-1);
  WaitStatus(false);
}

void StartBench(benchmark::State& state, const std::vector<std::string>& argv) {
  for (auto _ : state) {
    double t0 = Now();
    plat::Process p = Start(argv);
    WaitStatus(true);
    state.SetIterationTime(Now() - t0);
    End(p);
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

// The one process of that name that is not `other`, once it shows.
pid_t FindOther(const std::string& name, pid_t other) {
  for (;;) {
    for (pid_t pid : plat::Process::FindByName(name))
      if (pid != other && pid != ::getpid()) return pid;
  }
}

void RestartBench(benchmark::State& state, plat::Process& first, const std::string& name,
                  pid_t supervisor) {
  WaitStatus(true);
  pid_t current = supervisor ? FindOther(name, supervisor) : first.Pid();
  double dead = 0, up = 0;
  for (auto _ : state) {
    plat::Process victim;
    plat::Process::Open(current, victim);
    double t0 = Now();
    ::kill(current, SIGSEGV);
    victim.Wait(-1);
    double t1 = Now();
    WaitStatus(true);
    double t2 = Now();
    state.SetIterationTime(t2 - t0);
    dead += t1 - t0;
    up += t2 - t1;
    pid_t old = current;
    do current = FindOther(name, supervisor);
    while (current == old);
  }
  state.counters["dead_ms"] = dead * 1000 / static_cast<double>(state.iterations());
  state.counters["up_ms"] = up * 1000 / static_cast<double>(state.iterations());
  plat::Process last;
  if (plat::Process::Open(current, last) == plat::kSuccess) End(last);
}

void BM_HostRestart(benchmark::State& state) {
  plat::Process host = Start({kBin + "/nvhoster32", "-app"});
  RestartBench(state, host, "nvhoster32", 0);
  host.Wait(-1);
}
BENCHMARK(BM_HostRestart)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_ReferenceRestart(benchmark::State& state) {
  plat::Process supervisor = Start({kRunner, "--supervise", kBin + "/libnvtestplugin.so", kId});
  RestartBench(state, supervisor, std::filesystem::path(kRunner).filename().string(),
               supervisor.Pid());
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
