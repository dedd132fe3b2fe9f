// bench-libs: kw_records kw_foundation plat
// kw_list_dump of root's list of 200 MB (readable by all) run by another
// user, nobody, who may not take its lock and so reads it without it: its
// time and its largest resident size, against root's kw_list_dump of the
// same list, which holds the lock (the reference), in the same run. Goals:
// a time ratio of at most 2, and a resident size within 64 MB of root's.
// Needs root (nobody's run is made by setpriv).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "agent/records/StringFile.h"
#include "bench/Samples.h"

namespace fs = std::filesystem;

namespace {

const std::string kDump = std::string(NV_BIN_DIR) + "/kw_list_dump";
constexpr int kEntries = 1000000;
constexpr int kEntryBytes = 200;

struct TheList {
  std::string root, list;
  bool ok = false;
  TheList() {
    char tmpl[] = "/tmp/nvbench-unlocked-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    if (!made) return;
    root = made;
    list = root + "/list";
    StringFile writer(QString::fromStdString(list), true, false, true);
    for (int i = 0; i < kEntries; ++i)
      writer.Add(QString::number(i).rightJustified(8, QChar('0')) + QString(kEntryBytes - 8, QChar('a' + i % 26)));
    ok = writer.Finish() && ::chmod(root.c_str(), 0755) == 0 && ::chmod(list.c_str(), 0644) == 0 &&
         ::chmod((list + ".idx").c_str(), 0644) == 0;
  }
  ~TheList() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
};

TheList& List() {
  static TheList list;
  return list;
}

// One run of kw_list_dump on the list, its output to /dev/null, as root or
// as nobody: its milliseconds and largest resident size in KiB; false when
// it did not end with 0.
bool DumpOnce(bool asNobody, double& ms, long& kib) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    if (asNobody)
      ::execl("/usr/bin/setpriv", "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", kDump.c_str(),
              List().list.c_str(), static_cast<char*>(nullptr));
    else
      ::execl(kDump.c_str(), kDump.c_str(), List().list.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  struct rusage used {};
  if (pid < 0 || ::wait4(pid, &status, 0, &used) != pid) return false;
  ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  kib = used.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_Dump(benchmark::State& state) {
  const bool asNobody = state.range(0) != 0;
  if (::geteuid() != 0 || !List().ok) {
    state.SkipWithError("needs root, and the list");
    return;
  }
  for (auto _ : state) {
    double ms = 0;
    long kib = 0;
    if (!DumpOnce(asNobody, ms, kib)) {
      state.SkipWithError("kw_list_dump did not read the list");
      break;
    }
    state.counters["ms"] = ms;
    state.counters["max_rss_kib"] = static_cast<double>(kib);
    nvbench::Record(asNobody ? "unlocked" : "locked", ms);
    nvbench::Record(asNobody ? "unlocked_kib" : "locked_kib", static_cast<double>(kib));
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  List();
  benchmark::RegisterBenchmark("BM_Dump/root_with_the_lock", BM_Dump)->Arg(0)->Iterations(1);
  benchmark::RegisterBenchmark("BM_Dump/nobody_without_the_lock", BM_Dump)->Arg(1)->Iterations(1);
  nvbench::RunRounds();
  if (nvbench::Has("unlocked") && nvbench::Has("locked"))
    std::printf("kw_list_dump of a list of 200 MB without its lock over with it: time %s (goal at most 2); "
                "largest resident size %.0f KiB against %.0f KiB (goal within 65536 KiB)\n",
                nvbench::Format(nvbench::RatioOf("unlocked", "locked")).c_str(), nvbench::Median("unlocked_kib"),
                nvbench::Median("locked_kib"));
  benchmark::Shutdown();
  return 0;
}
