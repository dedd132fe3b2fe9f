/*
 * Connects the process's crash guard to the host's log and restarter. install sets the dump path
 * and hooks, arms the guard and redirects std::terminate into a fault, so both kinds of failure
 * take one path: BeforeDump logs, the guard dumps, AfterDump calls the restarter if one is set.
 * The set-up fields are guarded by a mutex, whereas the hooks run in the signal handler and read
 * only the atomics.
 */
#include "host/hoster/HosterCrashHandler.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <mutex>

#include "host/hoster/HosterLog.h"
#include "platform/CrashGuard.h"

namespace {

constexpr int kKeepRecentDumpMs = 20000;

struct CrashState {
  std::mutex setup;
  bool installed = false;
  bool hadPrevious = false;
  std::terminate_handler previousTerminate = nullptr;
  std::atomic<void (*)(void*)> restarter{nullptr};
  std::atomic<void*> restarterContext{nullptr};
};

// Never deleted, so a crash during static destruction still finds the state; install's call
// creates it before a signal can need it.
CrashState& C() {
  static CrashState* state = new CrashState;
  return *state;
}

// Every terminate (an uncaught exception, a pure virtual call) becomes an
// access violation, so that it reaches the crash handling like any fault.
[[noreturn]] void WriteToAddressZero() {
  // Both volatiles keep the compiler from reasoning about the null pointer and dropping the store.
  volatile int* volatile zero = nullptr;
  *zero = 0;
  ::abort();  // not reached
}

void BeforeDump(const plat::CrashReport&, void*) {
  const HosterLog& log = HosterLog::instance();
  log.writeSignalSafe("HosterOnCrashRestarter: Failure: Hoster crash detected!");
  log.writeSignalSafe("HosterOnCrashRestarter: starting dumping");
}

void AfterDump(const plat::CrashReport&, plat::DumpResult, void*) {
  HosterLog::instance().writeSignalSafe("HosterOnCrashRestarter: done dumping");
  if (auto restarter = C().restarter.load()) restarter(C().restarterContext.load());
}

bool HasHandler(int signal) {
  struct sigaction current {};
  if (::sigaction(signal, nullptr, &current) != 0) return false;
  // With SA_SIGINFO the handler is in the other field, so the flag decides which one to read.
  if (current.sa_flags & SA_SIGINFO) return current.sa_sigaction != nullptr;
  return current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
}

}  // namespace

std::string HosterCrashHandler::dumpPath(const std::string& folder) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  // An empty folder means the current directory; if that cannot be read either, the bare file name
  // remains.
  if (path.empty()) {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/";
  }
  return path + "nvhoster32.dmp";
}

bool HosterCrashHandler::install() {
  CrashState& c = C();
  std::lock_guard<std::mutex> lock(c.setup);
  if (c.installed) return true;
  // Asked before the guard is installed, which would otherwise be found as the previous handler.
  c.hadPrevious = HasHandler(SIGSEGV);
  plat::CrashGuard::SetDumpPath(dumpPath(HosterLog::resolveFolder()));
  plat::CrashGuard::SetKeepRecentDumpMs(kKeepRecentDumpMs);
  plat::CrashGuard::Hooks hooks;
  hooks.beforeDump = BeforeDump;
  hooks.afterDump = AfterDump;
  plat::CrashGuard::SetHooks(hooks);
  // The terminate handler is still untouched and installed still false, so a later call can try
  // again.
  if (plat::CrashGuard::Install() != plat::kSuccess) return false;
  c.previousTerminate = std::set_terminate(WriteToAddressZero);
  c.installed = true;
  return true;
}

void HosterCrashHandler::remove() {
  CrashState& c = C();
  std::lock_guard<std::mutex> lock(c.setup);
  if (!c.installed) return;
  std::set_terminate(c.previousTerminate);
  plat::CrashGuard::Remove();
  c.installed = false;
}

bool HosterCrashHandler::isInstalled() {
  std::lock_guard<std::mutex> lock(C().setup);
  return C().installed;
}

bool HosterCrashHandler::hadPreviousHandler() {
  std::lock_guard<std::mutex> lock(C().setup);
  return C().installed && C().hadPrevious;
}

int HosterCrashHandler::writeMiniDump() {
  plat::DumpResult r = plat::CrashGuard::WriteDump(nullptr);
  return r == plat::DumpResult::Written || r == plat::DumpResult::AlreadyWritten ? 1 : 0;
}

void HosterCrashHandler::setCrashRestarter(void (*restarter)(void*), void* context) {
  // Context first, function second: AfterDump loads them the other way round, so once it sees a
  // newly set restarter the matching context is already there.
  C().restarterContext = context;
  C().restarter = restarter;
}
