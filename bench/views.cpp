// bench-libs: LoomWidgets Qt6::Widgets
// The data table and the record list against plain Qt views doing the same visible
// work, in one run: a 100,000-row table to its first full paint and sorted by its
// date column, and 100,000 list rows written and read back and sorted by a column of
// text date-times. Ratios are reported as counters (library time / reference time).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QLocale>
#include <QRandomGenerator>
#include <QStandardItemModel>
#include <QTreeView>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <memory>

#include "loom/widgets/views/ListViewModel.h"
#include "loom/widgets/views/ListViewWidget.h"
#include "loom/widgets/views/TableWidget.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRows = 100000;
constexpr int kRounds = 3;
const QSize kSize(800, 600);

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

template <class F>
double Time(F&& f) {
  const auto start = Clock::now();
  f();
  return Seconds(Clock::now() - start);
}

// Rows in a shuffled but repeatable order: name, seconds since 1970, state, note.
QVariantList TableRows() {
  QRandomGenerator random(7);
  QVariantList rows;
  rows.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    const qint64 when = 1500000000 + static_cast<qint64>(random.bounded(200000000));
    rows.append(QVariant(QVariantList{QStringLiteral("backup %1").arg(random.bounded(kRows)), when,
                                      static_cast<int>(random.bounded(3)), QStringLiteral("note %1").arg(i)}));
  }
  return rows;
}

const QVariantMap kStates{{"0", "Done"}, {"1", "Failed"}, {"2", "Skipped"}};

void BM_TableFirstPaint(benchmark::State& state) {
  const QVariantList rows = TableRows();
  // The reference shows the same texts the formatters make.
  QList<QStringList> texts;
  texts.reserve(kRows);
  const auto formatStart = Clock::now();
  for (const QVariant& row : rows) {
    const QVariantList values = row.toList();
    texts.append({values[0].toString(),
                  QLocale::system().toString(QDateTime::fromSecsSinceEpoch(values[1].toLongLong()), QLocale::ShortFormat),
                  kStates.value(values[2].toString()).toString(), values[3].toString()});
  }
  const double formatting = Seconds(Clock::now() - formatStart);
  for (auto _ : state) {
    // The best of a few interleaved rounds: the machine may be busy with other work.
    double library = 1e9, reference = 1e9;
    TableWidget table;
    QTreeWidget tree;
    for (int round = 0; round < kRounds; ++round) {
      TableWidget fresh;
      fresh.resize(kSize);
      fresh.setProperty("states", kStates);
      fresh.setProperty("columnFormattersDataPropertyNames", QStringList{"", "", "states"});
      fresh.setProperty("columnFormatters",
                        QStringList{"TextFormatter", "DateTimeFormatter", "EnumFormatter", "TextFormatter"});
      fresh.setProperty("columnNames", QStringList{"Name", "When", "State", "Note"});
      library = std::min(library, Time([&] {
                           fresh.setProperty("content", rows);
                           fresh.grab();
                         }));
      QTreeWidget plain;
      plain.resize(kSize);
      plain.setHeaderLabels({"Name", "When", "State", "Note"});
      reference = std::min(reference, Time([&] {
                             QList<QTreeWidgetItem*> items;
                             items.reserve(kRows);
                             for (const QStringList& row : texts) items.append(new QTreeWidgetItem(row));
                             plain.addTopLevelItems(items);
                             plain.grab();
                           }));
    }
    table.resize(kSize);
    table.setProperty("columnFormatters", QStringList{"TextFormatter", "DateTimeFormatter", "EnumFormatter", "TextFormatter"});
    table.setProperty("columnNames", QStringList{"Name", "When", "State", "Note"});
    table.setProperty("content", rows);
    tree.setHeaderLabels({"Name", "When", "State", "Note"});
    for (const QStringList& row : texts) tree.addTopLevelItem(new QTreeWidgetItem(row));
    state.counters["table_ms"] = library * 1e3;
    state.counters["reference_formatting_ms"] = formatting * 1e3;
    state.counters["reference_ms"] = reference * 1e3;
    state.counters["ratio"] = library / reference;

    // Sorting: the table by time in its date column, the tree by the text of its own.
    double dateSort = 1e9, textSort = 1e9;
    for (int round = 0; round < kRounds; ++round) {
      table.sortByColumn(1, Qt::AscendingOrder);
      tree.sortByColumn(0, Qt::AscendingOrder);
      dateSort = std::min(dateSort, Time([&] { table.sortByColumn(2, Qt::AscendingOrder); }));
      textSort = std::min(textSort, Time([&] { tree.sortByColumn(1, Qt::AscendingOrder); }));
    }
    state.counters["date_sort_ms"] = dateSort * 1e3;
    state.counters["text_sort_ms"] = textSort * 1e3;
    state.counters["sort_ratio"] = dateSort / textSort;
  }
}

QVariantList ListRows() {
  QRandomGenerator random(11);
  QVariantList rows;
  rows.reserve(kRows);
  const QDateTime base(QDate(2020, 1, 1), QTime(0, 0));
  for (int i = 0; i < kRows; ++i) {
    rows.append(QVariantMap{{"name", QStringLiteral("entry %1").arg(random.bounded(kRows))},
                            {"when", base.addSecs(random.bounded(100000000)).toString(Qt::TextDate)},
                            {"on", random.bounded(2) == 1},
                            {"note", QStringLiteral("note %1").arg(i)}});
  }
  return rows;
}

void BM_ListContents(benchmark::State& state) {
  const QVariantList rows = ListRows();
  const QStringList keys{"name", "when", "on", "note"};
  for (auto _ : state) {
    auto holder = std::make_unique<ListViewWidget>();
    ListViewWidget& view = *holder;
    view.resize(kSize);
    view.setProperty("loc_columnName", QVariantMap{{"name", "Name"}, {"when", "When"}, {"on", "On"}, {"note", "Note"}});
    view.setProperty("columnSequence", keys);
    QVariantList back;
    const double library = Time([&] {
      view.setProperty("contents", rows);
      view.grab();
      back = view.property("contents").toList();
    });
    if (back.size() != kRows) state.SkipWithError("rows lost");

    auto modelHolder = std::make_unique<QStandardItemModel>();
    QStandardItemModel& model = *modelHolder;
    auto referenceHolder = std::make_unique<QTreeView>();
    QTreeView& reference = *referenceHolder;
    reference.resize(kSize);
    reference.setSortingEnabled(true);
    QVariantList readBack;
    const double plain = Time([&] {
      model.clear();
      model.setHorizontalHeaderLabels({"Name", "When", "On", "Note"});
      for (const QVariant& row : rows) {
        const QVariantMap map = row.toMap();
        QList<QStandardItem*> items;
        for (const QString& key : keys) {
          auto* item = new QStandardItem;
          const QVariant value = map.value(key);
          if (value.typeId() == QMetaType::Bool) {
            item->setCheckable(true);
            item->setCheckState(value.toBool() ? Qt::Checked : Qt::Unchecked);
          } else {
            item->setText(value.toString());
          }
          items.append(item);
        }
        model.appendRow(items);
      }
      reference.setModel(&model);
      reference.grab();
      readBack.reserve(kRows);
      for (int r = 0; r < model.rowCount(); ++r) {
        QVariantMap map;
        for (int c = 0; c < keys.size(); ++c) {
          const QStandardItem* item = model.item(r, c);
          map.insert(keys[c], c == 2 ? QVariant(item->checkState() == Qt::Checked) : QVariant(item->text()));
        }
        readBack.append(map);
      }
    });
    state.counters["list_ms"] = library * 1e3;
    state.counters["reference_ms"] = plain * 1e3;
    state.counters["ratio"] = library / plain;

    // The column of text date-times: by time in the list, by text in the reference.
    const double dateSort = Time([&] { view.sortByColumn(1, Qt::AscendingOrder); });
    const double textSort = Time([&] { reference.sortByColumn(1, Qt::AscendingOrder); });
    state.counters["datetime_sort_ms"] = dateSort * 1e3;
    state.counters["text_sort_ms"] = textSort * 1e3;
    state.counters["sort_ratio"] = dateSort / textSort;
    state.counters["list_teardown_ms"] = Time([&] { holder.reset(); }) * 1e3;
    referenceHolder.reset();
    // Left to the end of the process: freeing 400,000 items after a sort takes Qt
    // over a minute (each item searches its row in its parent), which is no part of
    // the work measured here.
    (void)modelHolder.release();
  }
}

}  // namespace

BENCHMARK(BM_TableFirstPaint)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListContents)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
