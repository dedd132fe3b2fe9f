// bench-libs: Qt6::Widgets
// Sorting and filtering the selection tree: 100,000 items in 1,000 folders
// through the product's proxy against a plain sort/filter proxy on the same
// model and column. Each run maps every folder, so both sort all rows.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>

#include <cstdlib>

#include "product/widgets/ManualSelectionProxyModel.h"

namespace {

QStandardItemModel& Model() {
  static QStandardItemModel* model = [] {
    auto* m = new QStandardItemModel(0, 4);
    auto row = [](const QString& name, const char* type, int n) {
      auto* first = new QStandardItem(name);
      first->setData(n % 10 != 0, Qt::UserRole);
      first->setCheckable(true);
      return QList<QStandardItem*>{first, new QStandardItem(QString::number(n)), new QStandardItem(type),
                                   new QStandardItem(QString("2024-%1").arg(n % 97))};
    };
    for (int f = 0; f < 1000; ++f) {
      QList<QStandardItem*> folder = row(QString("Folder %1").arg((f * 7919) % 1000), "Folder", f + 1);
      for (int i = 0; i < 100; ++i)
        folder.first()->appendRow(row(QString("file %1").arg((i * 37 + f) % 100), i % 5 ? "File" : "Folder", i));
      m->appendRow(folder);
    }
    return m;
  }();
  return *model;
}

void SortAll(QSortFilterProxyModel& proxy) {
  proxy.setSourceModel(&Model());
  proxy.sort(0, Qt::DescendingOrder);
  int64_t rows = 0;
  for (int i = 0; i < proxy.rowCount(); ++i) rows += proxy.rowCount(proxy.index(i, 0));
  benchmark::DoNotOptimize(rows);
  proxy.setSourceModel(nullptr);
}

void BM_PlainProxy(benchmark::State& state) {
  for (auto _ : state) {
    QSortFilterProxyModel proxy;
    SortAll(proxy);
  }
}

void BM_ManualSelectionProxy(benchmark::State& state) {
  for (auto _ : state) {
    ManualSelectionProxyModel proxy;
    SortAll(proxy);
  }
}

BENCHMARK(BM_PlainProxy)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ManualSelectionProxy)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  // Sorting needs no screen: without a display the offscreen platform serves.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static char name[] = "bench_selection_proxy";
  int qargc = 1;
  char* qargv[] = {name, nullptr};
  QApplication app(qargc, qargv);
  Model();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
