// bench-libs: LoomApi plat
// LoomApi_GetValueString between two processes (the IPC server over the data
// layer in loom_server_peer), against a raw SOCK_SEQPACKET ping-pong of the
// same request and reply sizes on one open connection (goal: at most 1.5 times
// its time). For a reader's orientation it also prints the IPC library alone
// (the same texts through a pump in a second process that answers with a
// fixed reply) against the same ping-pong.
//
// Each round runs the same count of trips of each side, in short turns whose
// order rotates: a change of the machine's load (other work, a processor the
// host takes away for a while) then falls on every side alike, where a block of
// a second or more of one side could catch it alone. The ratio printed is the
// median of the rounds' ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "foundation/delayload/DelayLoadResolver.h"
#include "foundation/kelipc/KELIPC.h"
#include "loom/api/LoomApi.h"
#include "platform/Registry.h"
#include "bench/Samples.h"

extern char** environ;

namespace {

// The texts the round trip carries (the handle's process id aside).
const std::string kRequest =
    R"({"LoomApi": "OperateRemoteDataPeer", "Data": {"Handle": "12345.00000001", "Action": )"
    R"("GetValue", "Parameters": {"identifier": "@Test:string", "defaultValue": "dflt"}}})";
const std::string kReply = "{\"Return\": \"caf\xc3\xa9 \\\"q\\\"\\t\\u0001\"}";

pid_t g_server = -1;
pid_t g_echo = -1;
std::string g_root;
constexpr char kEchoPump[] = "nvbench-loomapi-echo";

int EchoCallback(KELIPCPump, int, const void*, unsigned int, KELIPCMessage message, void*) {
  KELIPCMessageSetResponseData(message, kReply.data(), static_cast<unsigned int>(kReply.size()));
  return 0;
}

// The echo process: this program again, run with "--echo READY_FILE".
int RunEcho(const char* ready) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (DelayLoadResolver::Bind(100, KELIPCDelayLoadInitialize, nullptr) != 0) return 3;
  KELIPCPump pump = nullptr;
  if (KELIPCRunMessagePumpInThread(&pump, kEchoPump, EchoCallback, nullptr) != 0) return 4;
  int fd = ::open(ready, O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
  for (;;) ::pause();
}

bool StartServer() {
  if (g_server > 0) return true;
  char root[] = "/tmp/nvbench-XXXXXX";
  if (!::mkdtemp(root)) return false;
  ::setenv("PLAT_ROOT", root, 1);
  g_root = root;
  plat::RegKey key;
  if (plat::RegKey::Create(plat::RegRoot::LocalMachine, DelayLoadResolver::KeyPath(100),
                           plat::kKeyAllAccess, key) != plat::kSuccess)
    return false;
  std::string lib = std::string(NV_BIN_DIR) + "/libKELIPC.so";
  key.SetValue("libKELIPC.so", plat::kRegSz, lib.c_str(), lib.size() + 1);
  if (LoomApi_Initialize(100) != 0) return false;
  std::string exe = std::string(NV_BIN_DIR) + "/../tests/loom_server_peer";
  std::string ready = std::string(root) + "/ready";
  char* argv[] = {exe.data(), ready.data(), nullptr};
  if (posix_spawn(&g_server, exe.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  return LoomApi_Availability_IsLoomAvailable(-1, 20000) == 1;
}

bool StartEcho() {
  if (g_echo > 0) return true;
  if (!StartServer() || DelayLoadResolver::Bind(100, KELIPCDelayLoadInitialize, nullptr) != 0)
    return false;
  std::string ready = g_root + "/echo-ready";
  // This program by its own name, which a tool running it (valgrind) also gives.
  std::error_code ec;
  std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  char flag[] = "--echo";
  char* argv[] = {self.data(), flag, ready.data(), nullptr};
  if (ec || posix_spawn(&g_echo, self.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  // Bounded: the pump is up within moments, or something is wrong.
  for (int i = 0; i < 20000 && !std::filesystem::exists(ready); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return std::filesystem::exists(ready) && KELIPCIsMessagePumpRunning(kEchoPump);
}

// The ping-pong's far end: a child that answers each packet with the reply.
int g_seqpacket = -1;
pid_t g_seqpacketChild = -1;

bool StartSeqpacket() {
  if (g_seqpacket >= 0) return true;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return false;
  g_seqpacketChild = ::fork();
  if (g_seqpacketChild == 0) {
    ::close(fds[0]);
    char buffer[65536];
    while (::recv(fds[1], buffer, sizeof(buffer), 0) > 0)
      if (::send(fds[1], kReply.data(), kReply.size(), MSG_NOSIGNAL) < 0) break;
    ::_exit(0);
  }
  ::close(fds[1]);
  if (g_seqpacketChild < 0) {
    ::close(fds[0]);
    return false;
  }
  g_seqpacket = fds[0];
  return true;
}

// The processor time of all threads of a process so far, in seconds (0 when
// it cannot be read).
double ProcessCpu(pid_t pid) {
  double total = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream in(task.path() / "schedstat");
    double ns = 0;
    if (in >> ns) total += ns / 1e9;
  }
  return total;
}

double ThreadCpu() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

constexpr int kTurnTrips = 500;
constexpr int kTurns = 40;  // 20,000 trips of each side a round

// The seconds of one turn of trips.
template <typename Trip>
double Turn(Trip trip) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kTurnTrips; ++i) trip();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_RoundTrips(benchmark::State& state) {
  // The ping-pong's child is forked before this process runs any other thread.
  if (!StartSeqpacket() || !StartServer() || !StartEcho()) {
    state.SkipWithError("no server, echo pump or ping-pong");
    return;
  }
  LoomApiHandle h = LoomApi_CreateDataPeer(nullptr, 0, -1);
  char buffer[65536];
  auto seqpacket = [&] {
    ::send(g_seqpacket, kRequest.data(), kRequest.size(), MSG_NOSIGNAL);
    ::recv(g_seqpacket, buffer, sizeof(buffer), 0);
  };
  auto loomapi = [&] {
    char* value = LoomApi_GetValueString(h, "@Test:string", "dflt");
    benchmark::DoNotOptimize(value);
    LoomApi_DeleteValueString(value);
  };
  // As the client library sends a request: one message, kept for the next.
  KELIPCMessage message = nullptr;
  KELIPCCreateMessage(&message);
  auto kelipc = [&] {
    KELIPCSendMessage(kEchoPump, 1, kRequest.data(), static_cast<unsigned int>(kRequest.size()),
                      message);
    benchmark::DoNotOptimize(KELIPCMessageGetResponseData(message));
  };
  // For a reader's orientation, the processor time of a trip, both ends and
  // the far end alone: the caller's thread during its side's turns, and each
  // side's far process (which works only in its side's turns) over the round.
  const pid_t far[3] = {g_seqpacketChild, g_server, g_echo};
  const char* const names[3] = {"seqpacket", "loomapi", "kelipc"};
  for (auto _ : state) {
    double seconds[3] = {0, 0, 0}, cpu[3] = {0, 0, 0}, farCpu[3];
    for (int side = 0; side < 3; ++side) farCpu[side] = ProcessCpu(far[side]);
    for (int turn = 0; turn < kTurns; ++turn) {
      for (int k = 0; k < 3; ++k) {
        const int side = (turn + k) % 3;
        const double before = ThreadCpu();
        seconds[side] += side == 0 ? Turn(seqpacket) : side == 1 ? Turn(loomapi) : Turn(kelipc);
        cpu[side] += ThreadCpu() - before;
      }
    }
    const double trips = static_cast<double>(kTurns) * kTurnTrips;
    for (int side = 0; side < 3; ++side) {
      nvbench::Record(names[side], seconds[side] / trips);
      const double farEnd = ProcessCpu(far[side]) - farCpu[side];
      state.counters[std::string(names[side]) + "_us"] = 1e6 * seconds[side] / trips;
      state.counters[std::string(names[side]) + "_cpu_us"] = 1e6 * (cpu[side] + farEnd) / trips;
      state.counters[std::string(names[side]) + "_far_cpu_us"] = 1e6 * farEnd / trips;
    }
  }
  KELIPCDeleteMessage(message);
  LoomApi_DeleteDataPeer(h);
}

}  // namespace

BENCHMARK(BM_RoundTrips)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--echo") return RunEcho(argv[2]);
  benchmark::Initialize(&argc, argv);
  nvbench::RunRounds();
  if (nvbench::Has("loomapi") && nvbench::Has("seqpacket"))
    std::printf("LoomApi_GetValueString: %.1f us a trip, %s the SOCK_SEQPACKET ping-pong (goal <= 1.5)\n",
                1e6 * nvbench::Median("loomapi"), nvbench::Format(nvbench::RatioOf("loomapi", "seqpacket")).c_str());
  if (nvbench::Has("kelipc") && nvbench::Has("seqpacket"))
    std::printf("The IPC library alone: %.1f us a trip, %s the SOCK_SEQPACKET ping-pong\n",
                1e6 * nvbench::Median("kelipc"),
                nvbench::Format(nvbench::RatioOf("kelipc", "seqpacket")).c_str());
  if (g_echo > 0) {
    ::kill(g_echo, SIGTERM);
    ::waitpid(g_echo, nullptr, 0);
  }
  if (g_server > 0) {
    ::kill(g_server, SIGTERM);
    ::waitpid(g_server, nullptr, 0);
  }
  if (g_seqpacket >= 0) {
    ::close(g_seqpacket);  // the child ends at the end of its input
    ::waitpid(g_seqpacketChild, nullptr, 0);
  }
  if (!g_root.empty()) std::filesystem::remove_all(g_root);
  benchmark::Shutdown();
  return 0;
}
