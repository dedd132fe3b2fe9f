// bench-libs: Blueprinter Varbank Qt6::Core muparser
// Parse-only and evaluate-only over 20 numeric statements ("-", "*", ">"),
// 100,000 iterations each, beside muparser on the same statements. Both sides
// read the variables a, b, c at every evaluation (ours through the data layer,
// muparser through DefineVar), and the results are checked to agree before
// timing. A second set of the same statements with numbers in place of the
// variables shows the evaluator without the data layer; muparser folds such a
// statement to one constant when it compiles it. The data layer's own read is
// timed alone for comparison, and so is the least any Retrieve can take: one
// that only builds the variant of a known value (a bool for a comparison, else
// a double), converted by the loop as ours is; against muparser's constants it
// shows what the variant alone costs. Each round runs every benchmark once;
// the ratios printed at the end are the medians of the rounds (goal: at most
// 2.5 times muparser).
#include <benchmark/benchmark.h>
#include <muParser.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "loom/declarations/Interpreter.h"
#include "loom/varbank/IDataPeerFactory.h"
#include "bench/Samples.h"

using blueprinter::IExpression;
using blueprinter::Interpreter;
using blueprinter::IParsingResult;

namespace {

constexpr int kIterations = 100000;

// Times `work` once as the benchmark's only iteration and records it under `name`.
template <typename Work>
void Timed(benchmark::State& state, const char* name, Work work) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(s);
    nvbench::Record(name, s);
  }
}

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

// The variable statements with a=7, b=3, c=2 written in.
QString Constants(const char* statement) {
  return QString::fromLatin1(statement).replace("@B:a", "7").replace("@B:b", "3").replace("@B:c", "2");
}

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
  Timed(state, "ours parse", [&] {
    for (int i = 0; i < kIterations / 20; ++i)
      for (auto& s : kStatements) delete f.interpreter->CreateStatement(QString::fromLatin1(s[0]), true, nullptr);
  });
  state.counters["ns_per_statement"] =
      benchmark::Counter(kIterations, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BlueprinterEvaluate(benchmark::State& state, bool constants) {
  Fixture f;
  std::vector<std::unique_ptr<IExpression>> trees;
  for (auto& s : kStatements) {
    const QString text = constants ? Constants(s[0]) : QString::fromLatin1(s[0]);
    trees.emplace_back(f.interpreter->CreateStatement(text, true, nullptr));
    mu::Parser p;
    double a = 7, b = 3, c = 2;
    p.DefineVar("a", &a);
    p.DefineVar("b", &b);
    p.DefineVar("c", &c);
    p.SetExpr(s[1]);
    if (trees.back()->Retrieve().toDouble() != p.Eval()) {
      state.SkipWithError("a statement gives another value than muparser's");
      return;
    }
  }
  // The number, as muparser gives it, not the variant that holds it.
  double sink = 0;
  Timed(state, constants ? "ours constants" : "ours evaluate", [&] {
    for (int i = 0; i < kIterations / 20; ++i)
      for (auto& t : trees) sink += t->Retrieve().toDouble();
  });
  benchmark::DoNotOptimize(sink);
  state.counters["ns_per_statement"] =
      benchmark::Counter(kIterations, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Gives a statement's value without working anything out, as a variant built
// anew for every call, like the value of a folded statement.
class KnownValue : public IExpression {
 public:
  explicit KnownValue(const QVariant& value)
      : m_bool(value.typeId() == QMetaType::Bool), m_number(value.toDouble()) {}
  QVariant Retrieve() override { return m_bool ? QVariant(m_number != 0) : QVariant(m_number); }
  bool Assign(const QVariant&) override { return false; }

 private:
  bool m_bool;
  double m_number;
};

void BM_VariantFloor(benchmark::State& state) {
  Fixture f;
  std::vector<std::unique_ptr<IExpression>> values;
  for (auto& s : kStatements) {
    std::unique_ptr<IExpression> tree(
        f.interpreter->CreateStatement(Constants(s[0]), true, nullptr));
    values.push_back(std::make_unique<KnownValue>(tree->Retrieve()));
  }
  double sink = 0;
  Timed(state, "variant floor", [&] {
    for (int i = 0; i < kIterations / 20; ++i)
      for (auto& v : values) sink += v->Retrieve().toDouble();
  });
  benchmark::DoNotOptimize(sink);
  state.counters["ns_per_statement"] = benchmark::Counter(
      kIterations, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_BlueprinterEvaluate(benchmark::State& state) { BlueprinterEvaluate(state, false); }
void BM_BlueprinterEvaluateConstants(benchmark::State& state) { BlueprinterEvaluate(state, true); }

// One read of a shared variable through the data peer, as a variable node makes it.
void BM_DataPeerRead(benchmark::State& state) {
  Fixture f;
  const VariableIdentifier ids[3] = {VariableIdentifier("@B:a"), VariableIdentifier("@B:b"), VariableIdentifier("@B:c")};
  const QVariant none;
  for (auto _ : state) {
    for (int i = 0; i < kIterations; ++i) benchmark::DoNotOptimize(f.peer->GetValue(ids[i % 3], none));
  }
  state.counters["ns_per_read"] =
      benchmark::Counter(kIterations, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_MuparserParse(benchmark::State& state) {
  // One parser with its variables, as our interpreter is one: each statement is
  // set and compiled anew.
  double a = 7, b = 3, c = 2;
  mu::Parser p;
  p.DefineVar("a", &a);
  p.DefineVar("b", &b);
  p.DefineVar("c", &c);
  Timed(state, "muparser parse", [&] {
    for (int i = 0; i < kIterations / 20; ++i)
      for (auto& s : kStatements) {
        p.SetExpr(s[1]);
        benchmark::DoNotOptimize(p.Eval());  // muparser compiles on its first evaluation
      }
  });
  state.counters["ns_per_statement"] =
      benchmark::Counter(kIterations, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void MuparserEvaluate(benchmark::State& state, bool constants) {
  double a = 7, b = 3, c = 2;
  std::vector<std::unique_ptr<mu::Parser>> parsers;
  for (auto& s : kStatements) {
    parsers.push_back(std::make_unique<mu::Parser>());
    parsers.back()->DefineVar("a", &a);
    parsers.back()->DefineVar("b", &b);
    parsers.back()->DefineVar("c", &c);
    parsers.back()->SetExpr(constants ? Constants(s[0]).toStdString() : std::string(s[1]));
    parsers.back()->Eval();
  }
  double sink = 0;
  Timed(state, constants ? "muparser constants" : "muparser evaluate", [&] {
    for (int i = 0; i < kIterations / 20; ++i)
      for (auto& p : parsers) sink += p->Eval();
  });
  benchmark::DoNotOptimize(sink);
  state.counters["ns_per_statement"] =
      benchmark::Counter(kIterations, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_MuparserEvaluate(benchmark::State& state) { MuparserEvaluate(state, false); }
void BM_MuparserEvaluateConstants(benchmark::State& state) { MuparserEvaluate(state, true); }

}  // namespace

BENCHMARK(BM_BlueprinterParse)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MuparserParse)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlueprinterEvaluate)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MuparserEvaluate)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlueprinterEvaluateConstants)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MuparserEvaluateConstants)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VariantFloor)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataPeerRead)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  benchmark::Initialize(&argc, argv);
  nvbench::RunRounds();
  for (const char* kind : {"parse", "evaluate", "constants"}) {
    const std::string ours = std::string("ours ") + kind, theirs = std::string("muparser ") + kind;
    if (nvbench::Has(ours) && nvbench::Has(theirs))
      std::printf("%-9s %s muparser's time (goal <= 2.5)\n", kind, nvbench::Format(nvbench::RatioOf(ours, theirs)).c_str());
  }
  if (nvbench::Has("variant floor") && nvbench::Has("muparser constants"))
    std::printf(
        "floor     %s muparser's constants: a Retrieve that only builds its variant (no goal)\n",
        nvbench::Format(nvbench::RatioOf("variant floor", "muparser constants")).c_str());
  benchmark::Shutdown();
  return 0;
}
