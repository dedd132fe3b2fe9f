// bench-libs: kw_commands
// Round trip of 15001 answered by 15002 over the pipe link to a second process,
// against a plain Unix-socket connect-per-message ping-pong of the same bytes.
#include <benchmark/benchmark.h>

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "agent/commands/C_KWCommand.h"
#include "agent/commands/C_KWCommandSwitch.h"
#include "agent/commands/C_KWConnectConfigPipe.h"
#include "agent/commands/C_KWConnectPipe.h"
#include "agent/commands/C_KWConnectToSwitch.h"
#include "agent/commands/KWCommandServices.h"
#include "agent/foundation/VersionTag.h"

extern char** environ;

namespace {

// Both sides of both benchmarks block while they wait: the answer wakes the
// asking thread, as an accept wakes the plain socket's reader.
std::mutex g_mutex;
std::condition_variable g_answered;
int g_answers = 0;

class Counter : public I_KWCommandReceive {
 public:
  bool Receive(const I_KWCommand*) override {
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      ++g_answers;
    }
    g_answered.notify_one();
    return true;
  }
};

const size_t kPayload = 64 + 12 + 33;  // pipe header, packet, a command without fields

void BM_PipeLinkRoundTrip(benchmark::State& state) {
  VersionTag::SetDefault(7, 0);
  C_KWCommandSwitch commandSwitch;
  KWSetCommandSwitch(&commandSwitch);
  Counter counter;
  commandSwitch.AddReceiver(&counter, 2);
  commandSwitch.RegisterCommandID(15002, &counter);
  C_KWConnectPipe pipe;
  C_KWConnectToSwitch link(&pipe);
  C_KWConnectConfigPipe config(&link, 0, "bench");
  pipe.Init(&config);
  pipe.Connect();
  commandSwitch.AddConnect(&pipe);

  std::string exe = std::string(NV_BIN_DIR) + "/kw_pipe_peer";
  std::string report = "/dev/null";
  char* argv[] = {exe.data(), const_cast<char*>("client"), const_cast<char*>("bench"),
                  report.data(), const_cast<char*>("15001"), nullptr};
  pid_t peer = -1;
  posix_spawn(&peer, exe.c_str(), nullptr, nullptr, argv, environ);
  while (pipe.GetState() != KW_CONNECT_READY) QThread::msleep(1);
  // A first registration once ready sends the peer the list that makes its end ready.
  commandSwitch.RegisterCommandID(14999, &counter);
  QThread::msleep(100);

  for (auto _ : state) {
    std::unique_lock<std::mutex> lock(g_mutex);
    const int before = g_answers;
    lock.unlock();
    C_KWCommand ask(15001);
    commandSwitch.Send(&ask);
    lock.lock();
    g_answered.wait(lock, [&] { return g_answers != before; });
  }
  ::kill(peer, SIGTERM);
  ::waitpid(peer, nullptr, 0);
  commandSwitch.RemoveReceiver(&counter);
  commandSwitch.RemoveConnect(&pipe);
  pipe.Shut();
  KWSetCommandSwitch(nullptr);
}

sockaddr_un Address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
  return addr;
}

int Listen(const std::string& path) {
  ::unlink(path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr = Address(path);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  ::listen(fd, 8);
  return fd;
}

void SendOnce(const std::string& path, const char* data, size_t n) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr = Address(path);
  ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  ::send(fd, data, n, MSG_NOSIGNAL);
  ::close(fd);
}

void ReadOnce(int listenFd, char* buffer, size_t size) {
  int fd = ::accept(listenFd, nullptr, nullptr);
  size_t got = 0;
  ssize_t r;
  while (got < size && (r = ::read(fd, buffer + got, size - got)) > 0) got += static_cast<size_t>(r);
  ::close(fd);
}

void BM_PlainSocketPingPong(benchmark::State& state) {
  std::string a = "/tmp/nv-bench-a-" + std::to_string(::getpid());
  std::string b = "/tmp/nv-bench-b-" + std::to_string(::getpid());
  int mine = Listen(b);
  int ready[2];
  if (::pipe(ready) != 0) return;
  pid_t child = ::fork();
  if (child == 0) {
    int theirs = Listen(a);
    char c = 1;
    if (::write(ready[1], &c, 1) != 1) ::_exit(1);
    char buffer[65536];
    for (;;) {
      ReadOnce(theirs, buffer, sizeof(buffer));
      SendOnce(b, buffer, kPayload);
    }
  }
  char c;
  if (::read(ready[0], &c, 1) != 1) return;
  std::string payload(kPayload, 'p');
  char buffer[65536];
  for (auto _ : state) {
    SendOnce(a, payload.data(), payload.size());
    ReadOnce(mine, buffer, sizeof(buffer));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(mine);
  ::unlink(a.c_str());
  ::unlink(b.c_str());
}

}  // namespace

BENCHMARK(BM_PlainSocketPingPong)->UseRealTime();
BENCHMARK(BM_PipeLinkRoundTrip)->UseRealTime();
BENCHMARK_MAIN();
