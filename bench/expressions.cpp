// bench-libs: Blueprinter Varbank Qt6::Core muparser
// Parse-only and evaluate-only over 20 numeric statements ("-", "*", ">"),
// 100,000 iterations each, beside muparser on the same statements.
#include <benchmark/benchmark.h>
#include <muParser.h>

#include <QCoreApplication>
#include <memory>
#include <vector>

#include "loom/declarations/Interpreter.h"
#include "loom/varbank/IDataPeerFactory.h"

namespace {

constexpr int kIterations = 100000;

// Our statements read shared variables a, b, c; muparser reads plain doubles.
const char* const kStatements[20][2] = {
    {"@B:a - @B:b", "a - b"},
    {"@B:a * @B:b", "a * b"},
    {"@B:a > @B:b", "a > b"},
    {"@B:a * 2 - @B:c", "a * 2 - c"},
    {"@B:a - @B:b * @B:c", "a - b * c"},
    {"(@B:a - @B:b) * @B:c", "(a - b) * c"},
    {"@B:a * @B:b > @B:c", "a * b > c"},
    {"@B:a - 1 > @B:b - 2", "a - 1 > b - 2"},
    {"@B:c * @B:c - @B:a", "c * c - a"},
    {"@B:a - @B:b - @B:c", "a - b - c"},
    {"@B:a * @B:b * @B:c", "a * b * c"},
    {"@B:a * 3 > 10", "a * 3 > 10"},
    {"@B:b - 0.5 * @B:a", "b - 0.5 * a"},
    {"(@B:a * @B:b) - (@B:c * 2)", "(a * b) - (c * 2)"},
    {"@B:a > 1", "a > 1"},
    {"@B:c - @B:a * @B:b > 0", "c - a * b > 0"},
    {"@B:a * 1.5 - @B:b * 2.5", "a * 1.5 - b * 2.5"},
    {"@B:a - @B:b > @B:c - @B:a", "a - b > c - a"},
    {"(@B:a - 1) * (@B:b - 1)", "(a - 1) * (b - 1)"},
    {"@B:a * @B:b - @B:c > @B:a", "a * b - c > a"},
};

struct Fixture {
  IDataPeer* peer;
  std::unique_ptr<Interpreter> interpreter;
  Fixture() {
    peer = LOOM_DataPeerFactory(false).CreateDataPeer();
    for (const char* name : {"@B:a", "@B:b", "@B:c"}) peer->TakeOwnership(VariableIdentifier(name));
    peer->SetValue(VariableIdentifier("@B:a"), 7.0);
    peer->SetValue(VariableIdentifier("@B:b"), 3.0);
    peer->SetValue(VariableIdentifier("@B:c"), 2.0);
    interpreter = std::make_unique<Interpreter>(peer, nullptr, nullptr, nullptr);
  }
  ~Fixture() {
    interpreter.reset();
    LOOM_ShutDownDataPeerFactory();
  }
};

void BM_BlueprinterParse(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    for (int i = 0; i < kIterations / 20; ++i)
      for (auto& s : kStatements) delete f.interpreter->CreateStatement(QString::fromLatin1(s[0]), true, nullptr);
  }
  state.counters["ns_per_statement"] =
      benchmark::Counter(kIterations, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_BlueprinterEvaluate(benchmark::State& state) {
  Fixture f;
  std::vector<std::unique_ptr<IExpression>> trees;
  for (auto& s : kStatements) trees.emplace_back(f.interpreter->CreateStatement(QString::fromLatin1(s[0]), true, nullptr));
  double sink = 0;
  for (auto _ : state) {
    for (int i = 0; i < kIterations / 20; ++i)
      for (auto& t : trees) sink += t->Retrieve().toDouble();
  }
  benchmark::DoNotOptimize(sink);
  state.counters["ns_per_statement"] =
      benchmark::Counter(kIterations, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_MuparserParse(benchmark::State& state) {
  double a = 7, b = 3, c = 2;
  for (auto _ : state) {
    for (int i = 0; i < kIterations / 20; ++i)
      for (auto& s : kStatements) {
        mu::Parser p;
        p.DefineVar("a", &a);
        p.DefineVar("b", &b);
        p.DefineVar("c", &c);
        p.SetExpr(s[1]);
        benchmark::DoNotOptimize(p.Eval());  // muparser compiles on its first evaluation
      }
  }
  state.counters["ns_per_statement"] =
      benchmark::Counter(kIterations, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_MuparserEvaluate(benchmark::State& state) {
  double a = 7, b = 3, c = 2;
  std::vector<std::unique_ptr<mu::Parser>> parsers;
  for (auto& s : kStatements) {
    parsers.push_back(std::make_unique<mu::Parser>());
    parsers.back()->DefineVar("a", &a);
    parsers.back()->DefineVar("b", &b);
    parsers.back()->DefineVar("c", &c);
    parsers.back()->SetExpr(s[1]);
    parsers.back()->Eval();
  }
  double sink = 0;
  for (auto _ : state) {
    for (int i = 0; i < kIterations / 20; ++i)
      for (auto& p : parsers) sink += p->Eval();
  }
  benchmark::DoNotOptimize(sink);
  state.counters["ns_per_statement"] =
      benchmark::Counter(kIterations, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_BlueprinterParse)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MuparserParse)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlueprinterEvaluate)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MuparserEvaluate)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
