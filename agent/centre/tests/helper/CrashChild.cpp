// A program that boots the centre as the agent does (component 11, flags 7)
// and then fails in the way its second argument names. After the crash it
// becomes its own report run, as the agent does.
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QString>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "agent/centre/C_KWAppCenter.h"
#include "agent/centre/CrashHandler.h"
#include "agent/commands/C_KWNet.h"
#include "agent/foundation/C_KWReportManager.h"
#include "agent/foundation/KWBuild.h"
#include "agent/records/C_KWDataLoginInfo.h"

namespace {

volatile int g_zero = 0;
volatile int g_seven = 7;  // 1 / x would be folded into a test without a division
volatile int* volatile g_null = nullptr;

// Deep enough for any stack; the zero divisor keeps the compiler from seeing the end.
int Recurse(int depth) {
  volatile char pad[512];
  pad[0] = static_cast<char>(depth);
  if (depth > 1000000000 + g_zero) return pad[0];
  return Recurse(depth + 1) + pad[0];
}

// Not inlined: the call stack shows it and its caller as two frames.
__attribute__((noinline)) void Fail(const char* how) {
  if (std::strcmp(how, "null") == 0) *g_null = 1;
  if (std::strcmp(how, "div") == 0) std::printf("%d\n", g_seven / g_zero);
  if (std::strcmp(how, "ill") == 0) __builtin_trap();
  if (std::strcmp(how, "abort") == 0) std::abort();
  if (std::strcmp(how, "stack") == 0) std::printf("%d\n", Recurse(0));
}

}  // namespace

int main(int argc, char** argv) {
  // The loopback gateway is trusted through the installation's "cacert.pem".
  C_KWNet::SetVerifyPeer(true);
  // KWTEST_AGENT32: the child is the 32-bit agent build, in both of its runs.
  if (std::getenv("KWTEST_AGENT32")) KWBuild::SetIs32Bit(true);
  if (IsCrashReportRun(argc, argv)) {
    // KWTEST_HANDOFF_GATE=PATH: the report run says it has started (PATH.ready)
    // and waits for PATH before it reads what the crash handed over.
    if (const char* gate = std::getenv("KWTEST_HANDOFF_GATE")) {
      if (FILE* ready = std::fopen((std::string(gate) + ".ready").c_str(), "w")) std::fclose(ready);
      for (int i = 0; i < 6000 && ::access(gate, F_OK) != 0; ++i) ::usleep(10000);
    }
    // KWTEST_CRASH_IN_REPORT=N: the report runs of crashes 1 to N crash again
    // while they send, once the report file of their SendLog is made afresh.
    // The folder is watched before the report starts, so the file's making is
    // seen however late the watching thread first runs.
    const char* nested = std::getenv("KWTEST_CRASH_IN_REPORT");
    if (nested && std::atoi(argv[5]) <= std::atoi(nested)) {
      const int watch = ::inotify_init1(IN_CLOEXEC);
      if (watch < 0 || ::inotify_add_watch(watch, std::getenv("KWTEST_LOG_DIR"), IN_CREATE | IN_MOVED_TO) < 0)
        return 6;
      std::thread([watch] {
        alignas(inotify_event) char events[4096];
        for (;;) {
          const ssize_t n = ::read(watch, events, sizeof events);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return;
          for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(events + at);
            if (e->len > 0 && std::strcmp(e->name, "SendLog.log") == 0) *g_null = 3;
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
          }
        }
      }).detach();
    }
    return RunCrashReport(argc, argv);
  }
  if (argc < 3) return 2;
  QCoreApplication app(argc, argv);
  BootstrapAppCenter(11, 7, QString::fromLocal8Bit(argv[1]));
  C_KWAppCenter* centre = TheAppCenter();
  if (!centre) return 3;
  centre->GetReportManager()->SetCrashReportInterval(std::getenv("KWTEST_CRASH_IN_REPORT") ? 0 : 5);
  C_KWDataLoginInfo login;
  login.SetLogin(QStringLiteral("user 1&x"));
  login.SetPassword(QStringLiteral("pw-never-sent"));
  centre->SetSetting(QStringLiteral("LoginInfo"), login.Serialize(), 2);

  const char* how = argv[2];
  if (std::strcmp(how, "manual") == 0) {
    CrashHandler::HandleCrash(nullptr);
    std::printf("went on\n");
    return 0;
  }
  if (std::strcmp(how, "twothreads") == 0) {
    std::atomic<int> ready{0};
    auto crash = [&ready] {
      ++ready;
      while (ready < 2) {
      }
      *g_null = 2;
    };
    std::thread a(crash), b(crash);
    a.join();
    b.join();
    return 4;
  }
  Fail(how);
  return 5;
}
