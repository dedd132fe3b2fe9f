// bench-libs: kw_records kw_foundation
// FLU encode and parse of replies from 1 MB to 10 MB: the time per byte stays flat.
#include <benchmark/benchmark.h>

#include <QString>

#include "agent/records/C_KWFLU.h"
#include "agent/records/FluReply.h"

namespace {

// A listing reply: one META block and READ blocks of about 100 bytes.
QString MakeReply(int64_t bytes) {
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
  for (auto _ : state) {
    FluReply reply;
    if (reply.Parse(text) != 0) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(reply.GetRead().size());
  }
  state.SetBytesProcessed(state.iterations() * text.size());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FluReplyParse)->Unit(benchmark::kMillisecond)->Arg(1 << 20)->Arg(4 << 20)->Arg(10 << 20)
    ->Complexity(benchmark::oN);

void BM_FluEncode(benchmark::State& state) {
  C_KWFLU flu;
  QStringList values;
  for (int64_t n = 0; n < state.range(0); n += 40) values.append(QStringLiteral("value of forty bytes, more or less .."));
  flu.AddValues(QStringLiteral("items"), values);
  int64_t size = 0;
  for (auto _ : state) {
    const QString text = flu.GetFLUString();
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(state.iterations() * size);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FluEncode)->Unit(benchmark::kMillisecond)->Arg(1 << 20)->Arg(4 << 20)->Arg(10 << 20)
    ->Complexity(benchmark::oN);

void BM_FluDocumentParse(benchmark::State& state) {
  C_KWFLU source;
  QStringList values;
  for (int64_t n = 0; n < state.range(0); n += 40) values.append(QStringLiteral("value of forty bytes, more or less .."));
  source.AddValues(QStringLiteral("items"), values);
  const QString text = source.GetFLUString();
  for (auto _ : state) {
    C_KWFLU flu;
    if (flu.SetFLUString(text) != 0) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(flu.GetCount());
  }
  state.SetBytesProcessed(state.iterations() * text.size());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FluDocumentParse)->Unit(benchmark::kMillisecond)->Arg(1 << 20)->Arg(4 << 20)->Arg(10 << 20)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
