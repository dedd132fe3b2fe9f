// bench-libs: plat
// The launcher's restart delay: from the end of the waited process to the
// start of the target, for nvlauncher and for a minimal reference waiter
// (pidfd, then posix_spawn of the same target) in the same run.
//   bench_launcher --benchmark_filter=...   runs the comparison
// The binary is also the waited process (--block), the target (--mark FILE)
// and the reference waiter (--reference PID PROGRAM ARGS...).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Process.h"

extern char** environ;

namespace {

int64_t NowNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::string Self() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

int Mark(const char* file) {
  std::string text = std::to_string(NowNs());
  std::string tmp = std::string(file) + ".tmp";
  { std::ofstream(tmp) << text; }
  return std::rename(tmp.c_str(), file) == 0 ? 0 : 1;
}

int Reference(char** argv) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, std::atoi(argv[2]), 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, -1);
  }
  pid_t pid = 0;
  return ::posix_spawn(&pid, argv[3], nullptr, nullptr, argv + 3, environ) == 0 ? 0 : 1;
}

// One restart: the waiter is given time to settle into its wait, then the
// waited process is killed and the target notes when it started.
template <typename MakeWaiter>
void Restart(benchmark::State& state, MakeWaiter makeWaiter) {
  std::string dir =
      std::filesystem::temp_directory_path() / ("nvbench-launch-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string self = Self();
  for (auto _ : state) {
    std::string mark = dir + "/mark";
    std::filesystem::remove(mark);
    plat::Process victim;
    plat::Process::Start({self, "--block"}, plat::StartOptions{}, victim);
    plat::Process waiter;
    plat::Process::Start(makeWaiter(self, victim.Pid(), mark), plat::StartOptions{}, waiter);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int64_t ended = NowNs();
    victim.Terminate();
    while (!std::filesystem::exists(mark))
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    int64_t started =
        std::stoll(std::string((std::istreambuf_iterator<char>(std::ifstream(mark).rdbuf())),
                               std::istreambuf_iterator<char>()));
    state.SetIterationTime(static_cast<double>(started - ended) / 1e9);
    victim.Wait(10000);
    waiter.Wait(10000);
  }
  std::filesystem::remove_all(dir);
}

void BM_Launcher(benchmark::State& state) {
  Restart(state, [](const std::string& self, pid_t pid, const std::string& mark) {
    return std::vector<std::string>{std::string(NV_BIN_DIR) + "/nvlauncher",
                                    "/wp" + std::to_string(pid), "/p\"--mark " + mark + "\"",
                                    "/la" + self};
  });
}

void BM_ReferenceWaiter(benchmark::State& state) {
  Restart(state, [](const std::string& self, pid_t pid, const std::string& mark) {
    return std::vector<std::string>{self, "--reference", std::to_string(pid), self, "--mark", mark};
  });
}

BENCHMARK(BM_ReferenceWaiter)->UseManualTime()->Iterations(30)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Launcher)->UseManualTime()->Iterations(30)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--block") == 0) {
    ::pause();
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--mark") == 0) return Mark(argv[2]);
  if (argc >= 4 && std::strcmp(argv[1], "--reference") == 0) return Reference(argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
