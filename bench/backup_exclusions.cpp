// bench-libs: kw_foundation
// The live exclusion test (built-in rules, then the registry's 20
// FilesNotToBackup entries read at every call) against the pattern form's one
// automaton walk, on the same 100,000 paths. Reports paths per second. The
// live test opens the registry for every path it keeps (a few hundred paths a
// second here), so it runs over the first 1,000 paths to keep the run short.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QDir>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <string>

#include "agent/foundation/BackupExclusions.h"
#include "agent/foundation/C_KWRegistry.h"

namespace {

struct Setup {
  std::string root;
  QStringList paths;
  Setup() {
    char tmpl[] = "/tmp/nv-bench-excl-XXXXXX";
    root = ::mkdtemp(tmpl);
    ::setenv("PLAT_ROOT", root.c_str(), 1);
    C_KWRegistry registry;
    const QString key = "SYSTEM\\CurrentControlSet\\Control\\BackupRestore\\FilesNotToBackup";
    registry.CreateKey("HKEY_LOCAL_MACHINE", key, false);
    registry.Close();
    C_KWRegistry values;
    values.OpenByName("HKEY_LOCAL_MACHINE", key);
    for (int i = 0; i < 20; ++i)
      values.SetValue(QString("Entry%1").arg(i), QString("\\srv\\excluded%1\\* /s").arg(i), "REG_SZ", 0);
    values.Close();
    for (int i = 0; i < 100000; ++i)
      paths << QString("/srv/%1%2/folder%3/file%4.txt")
                   .arg(i % 10 == 0 ? "excluded" : "kept")
                   .arg(i % 20)
                   .arg(i % 97)
                   .arg(i);
    BuildExclusionMatcher(false);
  }
  ~Setup() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

Setup& Data() {
  static Setup s;
  return s;
}

void BM_IsExcludedFromBackup(benchmark::State& state) {
  const QStringList paths = Data().paths.mid(0, 1000);
  for (auto _ : state)
    for (const QString& p : paths) benchmark::DoNotOptimize(IsExcludedFromBackup(p, false, false));
  state.counters["paths_per_second"] =
      benchmark::Counter(static_cast<double>(paths.size()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IsExcludedFromBackup)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MatchExclusion(benchmark::State& state) {
  const QStringList& paths = Data().paths;
  for (auto _ : state)
    for (const QString& p : paths) benchmark::DoNotOptimize(MatchExclusion(p, false, false));
  state.counters["paths_per_second"] =
      benchmark::Counter(static_cast<double>(paths.size()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MatchExclusion)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
