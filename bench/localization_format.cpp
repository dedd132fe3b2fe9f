// bench-libs: LocalizationObjects Varbank Qt6::Core
// Value formatting and style constants of the localization plug-in.
// 1,000,000 byte counts from bytes to terabytes through the size formatter
// (its shared-units mutex included), against QLocale::toString(d, 'f', 2) plus
// the unit on the same values: reports both costs per value and their ratio
// (goal: at most 3). Also reports the seconds formatter per value (wording read
// from shared variables) and ReplaceConstants on a 1 MB style sheet.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QLocale>
#include <QVariantMap>
#include <chrono>
#include <memory>
#include <vector>

#include "loom/localization/FileSize.h"
#include "loom/localization/SecondsSince.h"
#include "loom/localization/StyleConstants.h"
#include "loom/varbank/IDataPeer.h"
#include "loom/varbank/IDataPeerFactory.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kValues = 1000000;

// Converts to floating-point nanoseconds before dividing, so a cost below one nanosecond per value
// is not cut to zero.
double NsPer(Clock::duration d, int n) { return std::chrono::duration<double, std::nano>(d).count() / n; }

// Each value is a power of two that cycles from 2^0 to 2^40, plus an offset that grows with i: i =
// 0 gives 1, i = 1 gives 2 + 7919 = 7921, i = 40 gives 2^40 + 316760. The casts to qulonglong
// matter, since both the shift and the product (up to about 7.9e9) exceed a 32-bit int.
std::vector<qulonglong> ByteCounts() {
  std::vector<qulonglong> values;
  values.reserve(kValues);
  // Spread over every unit from B to TB.
  for (int i = 0; i < kValues; ++i) values.push_back((qulonglong(1) << (i % 41)) + qulonglong(i) * 7919);
  return values;
}

// Formats the same values twice, first through FileSize and then through QLocale, so the ratio
// compares equal work from one run.
void BM_FileSize(benchmark::State& state) {
  IDataPeer* peer = LOOM_DataPeerFactory(false).CreateDataPeer();
  peer->Reference(FileSize::PostfixesId());
  peer->SetValue(FileSize::PostfixesId(), QVariantMap{{"0", "%1 B"}, {"10", "%1 KB"}, {"20", "%1 MB"},
                                                      {"30", "%1 GB"}, {"40", "%1 TB"}});
  auto size = std::make_unique<FileSize>(peer);
  const std::vector<qulonglong> values = ByteCounts();
  static const char* const kUnits[] = {" B", " KB", " MB", " GB", " TB"};
  QLocale locale;
  // Summing the lengths uses every formatted string, so that the compiler cannot drop the work
  // being timed.
  qsizetype sink = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    for (qulonglong v : values) sink += size->FormatString(QVariant(v)).size();
    auto formatter = Clock::now() - start;

    start = Clock::now();
    for (qulonglong v : values) {
      // Scales by 1024 until the value fits its unit: 1536 becomes 1.5 with unit 1, written with
      // two decimals and " KB". The largest input is just over 2^40, so unit stops at 4, the last
      // entry of kUnits; larger inputs would need more entries.
      double d = double(v);
      int unit = 0;
      while (d >= 1024) {
        d *= 1.0 / 1024;
        ++unit;
      }
      sink += (locale.toString(d, 'f', 2) + kUnits[unit]).size();
    }
    auto reference = Clock::now() - start;
    state.counters["filesize_ns_per_value"] = NsPer(formatter, kValues);
    state.counters["qlocale_ns_per_value"] = NsPer(reference, kValues);
    state.counters["ratio"] = NsPer(formatter, kValues) / NsPer(reference, kValues);
  }
  benchmark::DoNotOptimize(sink);
  size.reset();  // its subscriptions go through the peer
  LOOM_DataPeerFactory(false).DeleteDataPeer(peer);
}

void BM_SecondsSince(benchmark::State& state) {
  IDataPeer* peer = LOOM_DataPeerFactory(false).CreateDataPeer();
  const char* package = "Localization\\Formatters\\Date\\Friendly";
  for (const char* name : {"seconds_ago", "minutes_ago", "hours_ago", "days_ago"}) {
    peer->Reference(VariableIdentifier(name, package));
    peer->SetValue(VariableIdentifier(name, package), QString("%1 ") + name);
  }
  auto since = std::make_unique<SecondsSince>(peer);
  constexpr int n = 200000;
  qsizetype sink = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    // The inputs run from 0 to 2,599,987 seconds, about 30 days; from i = 6647 on they are longer
    // than one day, so short spans are a small share of the average.
    for (int i = 0; i < n; ++i) sink += since->FormatString(QVariant(i * 13)).size();
    state.counters["seconds_since_ns_per_value"] = NsPer(Clock::now() - start, n);
  }
  benchmark::DoNotOptimize(sink);
  since.reset();
  LOOM_DataPeerFactory(false).DeleteDataPeer(peer);
}

void BM_ReplaceConstants(benchmark::State& state) {
  const QString block =
      "QWidget#banner { background: BANNER_BACKGROUND_COLOR; color: TITLE_BAR_TEXT_COLOR; }\n"
      "QPushButton:hover { border: 1px solid #a0a0a0; image: url(HOVERED_DOWN_ARROW_IMAGE); }\n"
      "QLabel[role=\"title\"] { color: TITLE_BAR_COLOR_INACTIVE; font-size: 12px; margin: 2px 4px; }\n";
  // The size counts UTF-16 units, so the sheet takes about 2 MB of memory. Whole blocks are
  // appended, so it ends slightly above the limit.
  QString sheet;
  while (sheet.size() < 1024 * 1024) sheet += block;
  StyleConstants constants;
  for (auto _ : state) {
    // ReplaceConstants edits its argument in place, so each call gets its own copy. The copy
    // shares its data with sheet until it is written to, so that duplication falls inside the
    // timed call.
    QString first = sheet;
    auto start = Clock::now();
    constants.ReplaceConstants(&first);
    auto withPattern = Clock::now() - start;
    QString again = sheet;
    start = Clock::now();
    constants.ReplaceConstants(&again);
    auto replaced = Clock::now() - start;
    state.counters["first_call_ms"] = std::chrono::duration<double, std::milli>(withPattern).count();
    state.counters["replace_1mb_ms"] = std::chrono::duration<double, std::milli>(replaced).count();
    benchmark::DoNotOptimize(again);
  }
}

}  // namespace

BENCHMARK(BM_FileSize)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SecondsSince)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
// One iteration keeps first_call_ms honest: constants outlives the loop, so in a second pass its
// first call would no longer be the object's first.
BENCHMARK(BM_ReplaceConstants)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Drops Qt's log messages, so they do not mix with the printed results.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Comes after the benchmarks have deleted the peers they took from the factory.
  LOOM_ShutDownDataPeerFactory();
  return 0;
}
