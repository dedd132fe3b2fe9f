// bench-libs: kw_foundation
// SplitList and JoinList grow linearly with the line; one million listing lines
// split faster than awk -F'|' splits the same file.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "agent/foundation/KWList.h"

namespace {

// Field kinds repeat every four positions: path, number, date, subject. With eight fields,
// position 2 is empty and position 6 holds the date, so empty items are covered too.
QStringList LineItems(int fields, int i) {
  QStringList items;
  for (int f = 0; f < fields; ++f) {
    switch (f % 4) {
      case 0: items.append(QStringLiteral("/Mail/Inbox/message-%1.eml").arg(i)); break;
      // For i up to 999999 this peaks at 7999993, so it fits an int and stays seven digits wide.
      case 1: items.append(QString::number(1000000 + i * 7)); break;
      case 2: items.append(f % 8 == 2 ? QString() : QStringLiteral("2010-05-04 07:08:09")); break;
      // The text holds the '|' separator itself, so joining and splitting must cope with it inside
      // an item.
      default: items.append(QStringLiteral("a|b subject %1").arg(i)); break;
    }
  }
  return items;
}

void BM_JoinList(benchmark::State& state) {
  const QStringList items = LineItems(static_cast<int>(state.range(0)), 1);
  for (auto _ : state) benchmark::DoNotOptimize(JoinList(items, '|'));
  // N is the number of fields, not of characters; the linear fit is made against it.
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_JoinList)->RangeMultiplier(8)->Range(8, 32768)->Complexity(benchmark::oN);

void BM_SplitList(benchmark::State& state) {
  const QString line = JoinList(LineItems(static_cast<int>(state.range(0)), 1), '|');
  for (auto _ : state) benchmark::DoNotOptimize(SplitList(line, '|'));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SplitList)->RangeMultiplier(8)->Range(8, 32768)->Complexity(benchmark::oN);

// The same file of one million lines, eight fields each, for both contenders.
struct RemoveAtExit {
  std::string path;
  ~RemoveAtExit() {
    if (!path.empty()) std::remove(path.c_str());
  }
};
// Its destructor removes the listing at normal exit; the path stays empty, and nothing is removed,
// when no benchmark asked for the file.
RemoveAtExit g_listing;

// The static initializer writes the file on the first call only; f closes as the lambda returns,
// so callers find it complete.
const std::string& ListingFile() {
  static const std::string path = [] {
    std::string p = "/tmp/nv-bench-listing-" + std::to_string(::getpid()) + ".txt";
    QFile f(QString::fromStdString(p));
    if (!f.open(QIODevice::WriteOnly)) std::abort();
    QByteArray chunk;
    for (int i = 0; i < 1000000; ++i) {
      chunk += JoinList(LineItems(8, i), '|').toUtf8();
      chunk += '\n';
      // Writing out at just over 1 MiB keeps memory bounded; the remainder goes out after the
      // loop.
      if (chunk.size() > (1 << 20)) {
        f.write(chunk);
        chunk.clear();
      }
    }
    f.write(chunk);
    g_listing.path = p;
    return p;
  }();
  return path;
}

// Reads the file in blocks and splits every line: what a list file reader does.
void BM_SplitMillionLines(benchmark::State& state) {
  // Called ahead of the loop so that creating the file is not timed.
  const QString path = QString::fromStdString(ListingFile());
  long long fields = 0;
  QByteArray block(1 << 20, Qt::Uninitialized);
  for (auto _ : state) {
    // Reset on each pass, so the counter reports one pass over the file, not the sum.
    fields = 0;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) std::abort();
    qsizetype kept = 0;  // bytes of an unfinished line carried to the next block
    for (;;) {
      // A line that fills the whole block leaves no room, and a read of 0 bytes would look like
      // the end of the file.
      if (kept == block.size()) block.resize(block.size() * 2);
      const qint64 got = f.read(block.data() + kept, block.size() - kept);
      if (got <= 0) break;
      const qsizetype filled = kept + got;
      qsizetype start = 0;
      for (;;) {
        const char* nl = static_cast<const char*>(
            std::memchr(block.constData() + start, '\n', static_cast<size_t>(filled - start)));
        if (!nl) break;
        const qsizetype end = nl - block.constData();
        fields += SplitList(QString::fromUtf8(block.constData() + start, end - start), '|').size();
        start = end + 1;
      }
      kept = filled - start;
      // The unfinished tail moves to the front, where the next read appends to it; the ranges may
      // overlap, which rules out memcpy.
      std::memmove(block.data(), block.constData() + start, static_cast<size_t>(kept));
    }
    // Counts a last line that has no newline.
    if (kept > 0) fields += SplitList(QString::fromUtf8(block.constData(), kept), '|').size();
  }
  state.counters["fields"] = static_cast<double>(fields);
}
BENCHMARK(BM_SplitMillionLines)->Unit(benchmark::kMillisecond)->Iterations(3);

// awk counts the fields of every line of the same file.
void BM_AwkMillionLines(benchmark::State& state) {
  const std::string cmd = "awk -F'|' '{n+=NF} END{print n}' " + ListingFile() + " > /dev/null";
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("awk failed");
    // Wall time, including the start of the shell and of awk, since the work runs in child
    // processes.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}
BENCHMARK(BM_AwkMillionLines)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
