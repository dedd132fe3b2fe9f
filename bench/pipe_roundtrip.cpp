// bench-libs: kw_commands
// Round trip of 15001 answered by 15002 over the pipe link to a second process,
// against a plain Unix-socket connect-per-message ping-pong of the same bytes.
// Both report the wall time and the processor time of both processes a trip
// (goal: at most 2 times the reference's time, 1.5 times its processor time).
// A model of the thread hand-offs that a trip through two command switches
// requires, over the same plain sockets, shows the least that threading allows.
#include <benchmark/benchmark.h>

#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <csignal>
#include <linux/futex.h>
#include <spawn.h>
#include <string>
#include <thread>
#include <sys/socket.h>
#include <sys/syscall.h>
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
#include "bench/Samples.h"

extern char** environ;

namespace {

// Both sides of every benchmark block in the kernel while they wait: the answer
// wakes the asking thread, as an accept wakes the plain socket's reader. The wait
// is a bare futex with a flag, so that the harness adds no lock or condition of
// its own to the link's side (the plain socket's side has none either).
class Bell {
 public:
  void Ring() {
    m_rings.fetch_add(1);
    if (m_sleeping.load() != 0 && m_sleeping.exchange(0) != 0)
      ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m_sleeping), FUTEX_WAKE_PRIVATE, 1,
                nullptr, nullptr, 0);
  }
  uint32_t Rings() const { return m_rings.load(); }
  // Waits until the count of rings differs from `seen`, at most `bound`.
  bool WaitPast(uint32_t seen, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (m_rings.load() == seen) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::nanoseconds::zero()) return false;
      m_sleeping.store(1);
      if (m_rings.load() == seen) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m_sleeping), FUTEX_WAIT_PRIVATE, 1,
                  &wait, nullptr, 0);
      }
      m_sleeping.store(0);
    }
    return true;
  }

 private:
  std::atomic<uint32_t> m_rings{0};
  std::atomic<uint32_t> m_sleeping{0};  // 1 while the waiting thread sleeps or is about to
};

Bell g_answered;

class Counter : public I_KWCommandReceive {
 public:
  bool Receive(const I_KWCommand*) override {
    g_answered.Ring();
    return true;
  }
};

const size_t kPayload = 64 + 12 + 33;  // pipe header, packet, a command without fields

// Processor seconds of this whole process (every thread) plus those of `peer`,
// both read from the kernel's own per-process clocks: the clock ticks of
// /proc/PID/stat are 10 ms, too coarse for the peer's share of one round.
double BothProcessesCpu(pid_t peer) {
  auto seconds = [](clockid_t clock) {
    timespec t{};
    if (::clock_gettime(clock, &t) != 0) return 0.0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  };
  clockid_t theirs{};
  const double peerSeconds = ::clock_getcpuclockid(peer, &theirs) == 0 ? seconds(theirs) : 0.0;
  return seconds(CLOCK_PROCESS_CPUTIME_ID) + peerSeconds;
}

// Times the loop `trips` of `state` and reports, and records for the ratios,
// the microseconds of wall and processor time a trip.
template <typename Trip>
void Measure(benchmark::State& state, const char* name, pid_t peer, Trip trip) {
  const double cpu = BothProcessesCpu(peer);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    if (!trip()) {
      state.SkipWithError("no answer");
      break;
    }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double used = BothProcessesCpu(peer) - cpu;
  const double trips = static_cast<double>(state.iterations());
  state.counters["cpu_us_both"] = 1e6 * used / trips;
  nvbench::Record(std::string(name) + " time", wall / trips);
  nvbench::Record(std::string(name) + " cpu", used / trips);
}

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
  for (int i = 0; i < 10000 && pipe.GetState() != KW_CONNECT_READY; ++i) QThread::msleep(1);
  if (pipe.GetState() != KW_CONNECT_READY) state.SkipWithError("the peer did not connect");
  // A first registration once ready sends the peer the list that makes its end ready.
  commandSwitch.RegisterCommandID(14999, &counter);
  auto trip = [&](std::chrono::milliseconds bound) {
    const uint32_t before = g_answered.Rings();
    C_KWCommand ask(15001);
    commandSwitch.Send(&ask);
    return g_answered.WaitPast(before, bound);
  };
  // The peer drops a question it gets before its end is ready: asked until it
  // answers, so that no measured trip waits for the handshake to finish.
  bool answers = false;
  for (int i = 0; i < 100 && !answers && pipe.GetState() == KW_CONNECT_READY; ++i)
    answers = trip(std::chrono::milliseconds(100));
  if (!answers) state.SkipWithError("the peer does not answer");
  // An answer to a question given up on above may still come: it is let in
  // before the clock starts.
  QThread::msleep(100);

  if (answers) Measure(state, "pipe", peer, [&] { return trip(std::chrono::seconds(30)); });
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
  if (fd < 0) return;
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
    // The accept below is the peer's only wait: bounded, so that an orphan ends.
    ::alarm(600);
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
  timeval bound{30, 0};
  ::setsockopt(mine, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
  Measure(state, "socket", child, [&] {
    SendOnce(a, payload.data(), payload.size());
    int fd = ::accept(mine, nullptr, nullptr);
    if (fd < 0) return false;
    size_t got = 0;
    ssize_t r;
    while (got < sizeof(buffer) && (r = ::read(fd, buffer + got, sizeof(buffer) - got)) > 0)
      got += static_cast<size_t>(r);
    ::close(fd);
    return got == kPayload;
  });
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(mine);
  ::unlink(a.c_str());
  ::unlink(b.c_str());
}


// The least the switch's threading allows, as a model: the plain sockets above
// plus the four hand-offs between threads that a round trip through two
// switches makes beyond them (the caller wakes its dispatch thread; on each side
// the listening thread wakes its dispatch thread; the dispatch thread wakes the
// caller), each a bare futex wake of a thread that sleeps only when it has
// nothing to do. Nothing else: no pipe header, no packet, no peer checks.
struct ModelSide {
  Bell events;             // rung for each request and each answer
  std::atomic<uint32_t> answers{0};
  std::atomic<bool> stop{false};
  std::string peer;        // the other side's socket
  std::string own;         // ours
  int listenFd = -1;
  Bell* caller = nullptr;  // the asking side only

  void Dispatch() {
    std::string payload(kPayload, 'p');
    uint32_t handled = 0, answered = 0;
    while (!stop.load()) {
      if (!events.WaitPast(handled, std::chrono::seconds(600))) return;
      ++handled;
      if (stop.load()) return;
      if (caller && answered != answers.load()) {
        ++answered;
        caller->Ring();
      } else {
        SendOnce(peer, payload.data(), payload.size());
      }
    }
  }
  void Listen() {
    char buffer[65536];
    while (!stop.load()) {
      ReadOnce(listenFd, buffer, sizeof(buffer));
      if (stop.load()) return;
      answers.fetch_add(1);
      events.Ring();
    }
  }
};

void BM_RequiredHandOffsModel(benchmark::State& state) {
  std::string a = "/tmp/nv-bench-ma-" + std::to_string(::getpid());
  std::string b = "/tmp/nv-bench-mb-" + std::to_string(::getpid());
  ModelSide mine;
  mine.own = b;
  mine.peer = a;
  mine.listenFd = Listen(b);
  int ready[2];
  if (::pipe(ready) != 0) return;
  pid_t child = ::fork();
  if (child == 0) {
    ::alarm(600);  // an orphan ends
    static ModelSide theirs;
    theirs.own = a;
    theirs.peer = b;
    theirs.listenFd = Listen(a);
    char c = 1;
    if (::write(ready[1], &c, 1) != 1) ::_exit(1);
    std::thread listener([] { theirs.Listen(); });
    theirs.Dispatch();
    ::_exit(0);
  }
  char c;
  const bool started = ::read(ready[0], &c, 1) == 1;
  ::close(ready[0]);
  ::close(ready[1]);
  Bell answered;
  mine.caller = &answered;
  std::thread dispatch([&] { mine.Dispatch(); });
  std::thread listener([&] { mine.Listen(); });
  if (started) {
    Measure(state, "model", child, [&] {
      const uint32_t before = answered.Rings();
      mine.events.Ring();
      return answered.WaitPast(before, std::chrono::seconds(30));
    });
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  mine.stop = true;
  mine.events.Ring();
  SendOnce(b, "", 0);  // ends the listening thread's accept
  dispatch.join();
  listener.join();
  ::close(mine.listenFd);
  ::unlink(a.c_str());
  ::unlink(b.c_str());
}

}  // namespace

// A fixed count each, so that each round records one sample of each side.
BENCHMARK(BM_PlainSocketPingPong)->Iterations(5000)->UseRealTime();
BENCHMARK(BM_RequiredHandOffsModel)->Iterations(5000)->UseRealTime();
BENCHMARK(BM_PipeLinkRoundTrip)->Iterations(5000)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  nvbench::RunRounds();
  if (nvbench::Has("pipe time") && nvbench::Has("socket time")) {
    std::printf("pipe link round trip: %.1f us, %.1f us of processor time in both processes\n",
                1e6 * nvbench::Median("pipe time"), 1e6 * nvbench::Median("pipe cpu"));
    std::printf("  time: %s the plain socket's (goal <= 2)\n",
                nvbench::Format(nvbench::RatioOf("pipe time", "socket time")).c_str());
    std::printf("  processor time: %s the plain socket's (goal <= 1.5)\n",
                nvbench::Format(nvbench::RatioOf("pipe cpu", "socket cpu")).c_str());
  }
  if (nvbench::Has("model time") && nvbench::Has("socket time")) {
    std::printf("model of the required hand-offs alone: time %s, processor time %s the plain socket's\n",
                nvbench::Format(nvbench::RatioOf("model time", "socket time")).c_str(),
                nvbench::Format(nvbench::RatioOf("model cpu", "socket cpu")).c_str());
  }
  if (nvbench::Has("pipe time") && nvbench::Has("model time")) {
    std::printf("pipe link over the model: time %s, processor time %s\n",
                nvbench::Format(nvbench::RatioOf("pipe time", "model time")).c_str(),
                nvbench::Format(nvbench::RatioOf("pipe cpu", "model cpu")).c_str());
  }
  benchmark::Shutdown();
  return 0;
}
