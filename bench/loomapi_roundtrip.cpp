// bench-libs: LoomApi plat
// LoomApi_GetValueString between two processes (the IPC server over the data
// layer in loom_server_peer), against a raw SOCK_SEQPACKET ping-pong of the
// same request and reply sizes on one open connection (goal: at most 1.5 times
// its time). Each round runs both with a fixed count of trips; the ratio
// printed is the median of the rounds. For a reader's orientation it also
// prints the IPC library alone (the same texts through a pump in a second
// process that answers with a fixed reply) against the same ping-pong.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "foundation/delayload/DelayLoadResolver.h"
#include "foundation/kelipc/KELIPC.h"
#include "loom/api/LoomApi.h"
#include "platform/Registry.h"
#include "bench/Samples.h"

extern char** environ;

namespace {

// Times the trips of one run and records the time of one under `name`.
template <typename Trip>
void Trips(benchmark::State& state, const char* name, Trip trip) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) trip();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  nvbench::Record(name, s / static_cast<double>(state.iterations()));
}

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
  char self[] = "/proc/self/exe";
  char flag[] = "--echo";
  char* argv[] = {self, flag, ready.data(), nullptr};
  if (posix_spawn(&g_echo, self, nullptr, nullptr, argv, environ) != 0) return false;
  // Bounded: the pump is up within moments, or something is wrong.
  for (int i = 0; i < 20000 && !std::filesystem::exists(ready); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return std::filesystem::exists(ready) && KELIPCIsMessagePumpRunning(kEchoPump);
}

void BM_LoomApiGetValueString(benchmark::State& state) {
  if (!StartServer()) {
    state.SkipWithError("no server");
    return;
  }
  LoomApiHandle h = LoomApi_CreateDataPeer(nullptr, 0, -1);
  Trips(state, "loomapi", [&] {
    char* value = LoomApi_GetValueString(h, "@Test:string", "dflt");
    benchmark::DoNotOptimize(value);
    LoomApi_DeleteValueString(value);
  });
  LoomApi_DeleteDataPeer(h);
}

// As the client library sends a request: a message made and freed each time.
void BM_KelipcEcho(benchmark::State& state) {
  if (!StartEcho()) {
    state.SkipWithError("no echo pump");
    return;
  }
  Trips(state, "kelipc", [&] {
    KELIPCMessage message = nullptr;
    KELIPCCreateMessage(&message);
    KELIPCSendMessage(kEchoPump, 1, kRequest.data(), static_cast<unsigned int>(kRequest.size()),
                      message);
    benchmark::DoNotOptimize(KELIPCMessageGetResponseData(message));
    KELIPCDeleteMessage(message);
  });
}

void BM_RawSeqpacketPingPong(benchmark::State& state) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    char buffer[65536];
    while (::recv(fds[1], buffer, sizeof(buffer), 0) > 0)
      if (::send(fds[1], kReply.data(), kReply.size(), MSG_NOSIGNAL) < 0) break;
    ::_exit(0);
  }
  ::close(fds[1]);
  char buffer[65536];
  Trips(state, "seqpacket", [&] {
    ::send(fds[0], kRequest.data(), kRequest.size(), MSG_NOSIGNAL);
    ::recv(fds[0], buffer, sizeof(buffer), 0);
  });
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
}

}  // namespace

BENCHMARK(BM_RawSeqpacketPingPong)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_LoomApiGetValueString)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_KelipcEcho)->Iterations(20000)->UseRealTime();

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
  if (!g_root.empty()) std::filesystem::remove_all(g_root);
  benchmark::Shutdown();
  return 0;
}
