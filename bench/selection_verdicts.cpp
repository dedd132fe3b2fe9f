// bench-libs: kw_selection
// A backup selection's verdicts (ApplyFilters) on file records against 10, 100
// and 1,000 include and exclude entries and three filters, as records per
// second; the cost grows linearly with the entries.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "agent/records/C_KWDataFileInfo.h"
#include "agent/records/C_KWDataFolderInfo.h"
#include "agent/selection/C_KWDataInfoSelection.h"
#include "agent/selection/C_KWFiltreExcludeExtension.h"
#include "agent/selection/C_KWFiltreExtension.h"
#include "agent/selection/C_KWFiltreSize.h"

namespace {

const QString kApp = QStringLiteral("-");

void BM_ApplyFilters(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  C_KWDataInfoSelection selection;
  for (int i = 0; i < entries; ++i) {
    const QString base = QStringLiteral("/data/p%1/").arg(i);
    C_KWDataFolderInfo folder(base, 1, kApp);
    selection.Add(&folder, i % 2);
  }
  C_KWFiltreSize size;
  size.SetSizeRange(0, 1 << 30);
  C_KWFiltreExtension ext;
  ext.AddIncludedExtensions({QStringLiteral("doc"), QStringLiteral("txt")});
  ext.AddExcludedExtension(QStringLiteral("tmp"));
  C_KWFiltreExcludeExtension exclude;
  exclude.AddExtensions({QStringLiteral("doc"), QStringLiteral("txt"), QStringLiteral("tmp")});
  selection.AddFilter(&size);
  selection.AddFilter(&ext);
  selection.AddFilter(&exclude);

  // A pool of records spread over the listed folders and beside them.
  std::vector<std::unique_ptr<C_KWDataFileInfo>> pool;
  for (int i = 0; i < 4096; ++i) {
    const QString path = QStringLiteral("/data/p%1/sub/f%2.%3")
                             .arg(i % (entries * 2))
                             .arg(i)
                             .arg(i % 3 == 0 ? "doc" : i % 3 == 1 ? "txt" : "tmp");
    auto record = std::make_unique<C_KWDataFileInfo>(path, 1, kApp);
    record->SetSize(static_cast<uint64_t>(i));
    pool.push_back(std::move(record));
  }
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(selection.ApplyFilters(pool[next].get()));
    next = (next + 1) & 4095;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApplyFilters)->Arg(10)->Arg(100)->Arg(1000)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
