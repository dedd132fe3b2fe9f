// A host-like second process for the host tests: it logs, or crashes under the
// host's crash handling, and reports through its exit code and files.
#include <sys/resource.h>

#include <cstdlib>
#include <string>

#include "host/hoster/HosterCrashHandler.h"
#include "host/hoster/HosterLog.h"

namespace {

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

struct PureBase;
PureBase* volatile gUnderConstruction = nullptr;

struct PureBase {
  // During construction the object is still a PureBase, whose Run is pure; the
  // call goes through a pointer the compiler cannot see through.
  PureBase() {
    gUnderConstruction = this;
    gUnderConstruction->Run();
  }
  virtual ~PureBase() = default;
  virtual void Run() = 0;
};

struct PureDerived : PureBase {
  void Run() override {}
};

int Crash(const std::string& kind) {
  rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  HosterLog::instance().open(L"Hoster", true);
  if (!HosterCrashHandler::install()) return 3;
  if (kind == "null") {
    volatile int* volatile zero = nullptr;
    *zero = 1;
  }
  if (kind == "abort") std::abort();
  if (kind == "purevirtual") PureDerived d;
  return 4;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "log" && argc == 6) {
    HosterLog& log = HosterLog::instance();
    log.open(Wide(argv[2]).c_str(), std::string(argv[3]) == "1");
    int count = std::atoi(argv[4]);
    for (int i = 0; i < count; ++i) log.write(L"%S line %d of %d", argv[5], i, count);
    log.end();
    return 0;
  }
  if (mode == "crash" && argc == 3) return Crash(argv[2]);
  return 2;
}
