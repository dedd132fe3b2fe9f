// bench-libs: Blueprinter Varbank Evalon Qt6::Widgets
// A hidden form of 200 labels, each with a declared "~text" reading the same
// shared variable: the time from one SetValue on another peer to the 200th
// label written, against a plain loop of 200 setProperty calls with the same
// values (and the declarations' own share: the same updates called
// directly). Also one declaration of the 200 reading the variable, and the
// second engine's parse and evaluation of one statement.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <memory>
#include <vector>

#include "loom/control/IControlCore.h"
#include "loom/declarations/Blueprinter.h"
#include "loom/evalon/Evalon.h"
#include "loom/varbank/IDataPeerFactory.h"

namespace {

constexpr int kWidgets = 200;

class BenchCore : public IControlCore {
 public:
  QString GetApplicationPath() override { return {}; }
  QSet<QString> GetUiPaths() override { return {}; }
  QSet<QString> GetDataPaths() override { return {}; }
  QSet<QString> GetToolPaths() override { return {}; }
  IDialogManager* GetDialogManager() override { return nullptr; }
  IPlugInManager* GetPlugInManager() override { return nullptr; }
  IToolManager* GetToolManager() override { return nullptr; }
  blueprinter::IInterpreter* GetInterpreter() override { return nullptr; }
  IDataPeer* CreateDataPeer() override { return LOOM_DataPeerFactory(false).CreateDataPeer(); }
  void DeleteDataPeer(IDataPeer* peer) override { LOOM_DataPeerFactory(false).DeleteDataPeer(peer); }
  ProductConfiguration* GetConfiguration(const int&) override { return nullptr; }
  ProductConfiguration* GetFullConfiguration() override { return nullptr; }
  QMutex* GetMutex() override { return &mutex; }
  QString GetConfigurationFilesKey() override { return {}; }
  int GetChannelId() override { return 0; }
  int GetDelayLoadFamilyId() override { return 0; }
  QMutex mutex;
};

struct Form {
  BenchCore core;
  QWidget top;
  std::vector<QLabel*> labels;
  blueprinter::Blueprinter handler{&core};
  IDataPeer* writer = LOOM_DataPeerFactory(false).CreateDataPeer();
  const VariableIdentifier variable{QStringLiteral("@Bench:v")};

  // readers: how many of the labels declare the statement over the variable.
  explicit Form(int readers) {
    writer->Reference(variable);
    writer->SetValue(variable, 0);
    for (int i = 0; i < kWidgets; ++i) {
      labels.push_back(new QLabel(&top));
      const QString statement = i < readers ? QStringLiteral("'n=' + @Bench:v") : QStringLiteral("'fixed'");
      handler.AddDeclaration(&top, labels.back(), QStringLiteral("~text"), statement, QStringLiteral("Bench"), true,
                             false);
    }
    handler.ConnectPropertyCrossReferences();
    handler.Update();
  }
  // One write, then events until the last reader shows it.
  void WriteAndWait(int value, QLabel* last) {
    const QString expected = QStringLiteral("n=") + QString::number(value);
    writer->SetValue(variable, value);
    while (last->text() != expected) QCoreApplication::processEvents();
  }
};

void BM_DeclaredUpdate200(benchmark::State& state) {
  Form form(kWidgets);
  int value = 0;
  for (auto _ : state) form.WriteAndWait(++value, form.labels.back());
}
BENCHMARK(BM_DeclaredUpdate200);

// The same updates called directly, without the queued notifications: what
// the declarations themselves cost (evaluation, comparison, write).
void BM_DirectUpdate200(benchmark::State& state) {
  Form form(kWidgets);
  int value = 0;
  for (auto _ : state) {
    state.PauseTiming();
    form.WriteAndWait(++value, form.labels.back());
    // Stale texts, so that every update writes as after a change.
    for (QLabel* label : form.labels) label->setText(QString());
    state.ResumeTiming();
    form.handler.Update();
  }
}
BENCHMARK(BM_DirectUpdate200);

void BM_PlainSetProperty200(benchmark::State& state) {
  QWidget top;
  std::vector<QLabel*> labels;
  for (int i = 0; i < kWidgets; ++i) labels.push_back(new QLabel(&top));
  int value = 0;
  for (auto _ : state) {
    const QVariant text(QStringLiteral("n=") + QString::number(++value));
    for (QLabel* label : labels) label->setProperty("text", text);
  }
}
BENCHMARK(BM_PlainSetProperty200);

void BM_DeclaredUpdate1of200(benchmark::State& state) {
  Form form(1);
  int value = 0;
  for (auto _ : state) form.WriteAndWait(++value, form.labels.front());
}
BENCHMARK(BM_DeclaredUpdate1of200);

void BM_EvalonParse(benchmark::State& state) {
  IDataPeer* peer = LOOM_DataPeerFactory(false).CreateDataPeer();
  Evalon::IParser* parser = Evalon::CreateExpressionParser(nullptr, nullptr, peer, false);
  for (auto _ : state) delete parser->Parse(QStringLiteral("'n=' + @Bench:v"));
  Evalon::DeleteExpressionParser(parser);
}
BENCHMARK(BM_EvalonParse);

void BM_EvalonEvaluate(benchmark::State& state) {
  IDataPeer* peer = LOOM_DataPeerFactory(false).CreateDataPeer();
  peer->Reference(VariableIdentifier("@Bench:v"));
  peer->SetValue(VariableIdentifier("@Bench:v"), 1);
  Evalon::IParser* parser = Evalon::CreateExpressionParser(nullptr, nullptr, peer, false);
  std::unique_ptr<Evalon::IExpression> tree(parser->Parse(QStringLiteral("'n=' + @Bench:v")));
  for (auto _ : state) benchmark::DoNotOptimize(tree->Evaluate());
  Evalon::DeleteExpressionParser(parser);
}
BENCHMARK(BM_EvalonEvaluate);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  LOOM_ShutDownDataPeerFactory();
  return 0;
}
