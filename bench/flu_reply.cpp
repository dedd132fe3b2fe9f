// bench-libs: kw_records kw_foundation
// FLU encode and parse of replies from 1 MB to 10 MB: the time per byte stays flat
// (goal: 10 MiB within 12 times the 1 MiB time, both ways; the printed ratios are
// medians over NV_BENCH_ROUNDS rounds).
#include <benchmark/benchmark.h>

#include <QString>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench/Samples.h"

#include "agent/records/C_KWFLU.h"
#include "agent/records/FluReply.h"

namespace {

// Records the mean time of the iterations of one run under `name`/size.
class Timer {
 public:
  // The name and the size in bytes make the key, so "parse" at 1 << 20 is recorded as
  // "parse/1048576". main builds the same strings to find its samples, so a change of the format
  // has to be made in both places.
  Timer(const char* name, int64_t size) : m_name(std::string(name) + "/" + std::to_string(size)) {}
  template <typename Work>
  void Run(benchmark::State& state, Work work) {
    // SetIterationTime gives the library the time of each iteration, and this sum gives the
    // recorded mean. The first counts only for benchmarks registered with UseManualTime.
    double total = 0;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      work();
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      state.SetIterationTime(s);
      total += s;
    }
    // The division comes after the loop, when all iterations are done: ten iterations give one
    // sample, their mean.
    nvbench::Record(m_name, total / static_cast<double>(state.iterations()));
  }

 private:
  std::string m_name;
};

// A listing reply: one META block and READ blocks of about 100 bytes.
QString MakeReply(int64_t bytes) {
  // The length is checked before each block is added, so the reply ends at or just past the wanted
  // size, by less than one block. QString counts characters, which equal bytes here because the
  // text is plain ASCII.
  QString reply = QStringLiteral("type=META#count=3|100|#;");
  int i = 0;
  while (reply.size() < bytes) {
    C_KWFLU block;
    block.AddValue(QStringLiteral("name"), QStringLiteral("message-%1.eml").arg(i++));
    block.AddValue(QStringLiteral("size"), QStringLiteral("123456"));
    block.AddValue(QStringLiteral("date"), QStringLiteral("2010-05-04 07:08:09"));
    block.AddValue(QStringLiteral("rights"), QStringLiteral("RWDelRen"));
    reply += QStringLiteral("type=READ") + block.GetFLUString();
  }
  return reply;
}

void BM_FluReplyParse(benchmark::State& state) {
  const QString text = MakeReply(state.range(0));
  // The reply is local to the timed work, so its construction and destruction are part of the
  // measured time, while building the text is not.
  Timer("parse", state.range(0)).Run(state, [&] {
    FluReply reply;
    if (reply.Parse(text) != 0) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(reply.GetRead().size());
  });
  state.SetBytesProcessed(state.iterations() * text.size());
  state.SetComplexityN(state.range(0));
}
// Fixed counts: one sample of each size a round.
BENCHMARK(BM_FluReplyParse)->Unit(benchmark::kMillisecond)->Arg(1 << 20)->Arg(4 << 20)->Arg(10 << 20)
    ->Iterations(10)->UseManualTime();

void BM_FluEncode(benchmark::State& state) {
  C_KWFLU flu;
  QStringList values;
  // Each value counts as 40 towards the size, so 1 MiB gives 26,215 values.
  for (int64_t n = 0; n < state.range(0); n += 40) values.append(QStringLiteral("value of forty bytes, more or less .."));
  flu.AddValues(QStringLiteral("items"), values);
  // Set inside the timed work and read after it, so that the throughput rests on the real length
  // of the encoded text and not on the nominal size.
  int64_t size = 0;
  Timer("encode", state.range(0)).Run(state, [&] {
    const QString text = flu.GetFLUString();
    size = text.size();
    benchmark::DoNotOptimize(text);
  });
  state.SetBytesProcessed(state.iterations() * size);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FluEncode)->Unit(benchmark::kMillisecond)->Arg(1 << 20)->Arg(4 << 20)->Arg(10 << 20)
    ->Iterations(10)->UseManualTime();

void BM_FluDocumentParse(benchmark::State& state) {
  C_KWFLU source;
  QStringList values;
  for (int64_t n = 0; n < state.range(0); n += 40) values.append(QStringLiteral("value of forty bytes, more or less .."));
  source.AddValues(QStringLiteral("items"), values);
  const QString text = source.GetFLUString();
  // Timed by the library itself and not through Timer, so nothing is recorded and main prints no
  // ratio for it.
  for (auto _ : state) {
    C_KWFLU flu;
    if (flu.SetFLUString(text) != 0) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(flu.GetCount());
  }
  state.SetBytesProcessed(state.iterations() * text.size());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FluDocumentParse)->Unit(benchmark::kMillisecond)->Arg(1 << 20)->Arg(4 << 20)->Arg(10 << 20)
    ->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  nvbench::RunRounds();
  for (const char* kind : {"parse", "encode"}) {
    const std::string small = std::string(kind) + "/" + std::to_string(1 << 20);
    // Ten times the input takes ten times as long if the cost is linear; the goal of 12 leaves a
    // fifth on top.
    const std::string large = std::string(kind) + "/" + std::to_string(10 << 20);
    if (nvbench::Has(small) && nvbench::Has(large))
      std::printf("%-6s 10 MiB over 1 MiB: %s (goal <= 12)\n", kind,
                  nvbench::Format(nvbench::RatioOf(large, small)).c_str());
  }
  benchmark::Shutdown();
  return 0;
}
