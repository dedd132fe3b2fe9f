// bench-libs: loom_control Qt6::Widgets Qt6::UiTools
// A form of 100 labels with 150 declared properties, loaded through a dialog
// definition (form, declarations, locals, first update), against a plain
// QUiLoader::load of the same file in the same run. Also one change of the
// variable every declaration reads (all 150 evaluated again).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QUiLoader>
#include <memory>

#include "loom/control/DialogDefinition.h"
#include "loom/control/GuiLoader.h"
#include "loom/control/IControlCore.h"
#include "loom/control/ProductConfiguration.h"
#include "loom/declarations/Interpreter.h"
#include "loom/varbank/IDataPeer.h"
#include "loom/varbank/IDataPeerFactory.h"

namespace {

constexpr int kLabels = 100;
// Only the first 50 labels get a second declaration, which makes 100 + 50 = 150.
constexpr int kSecondProperties = 50;

class BenchCore : public IControlCore {
 public:
  // The peer is declared before the interpreter, so it is created first and can be passed on. The
  // virtual CreateDataPeer called from here is this class's own.
  BenchCore() : peer(CreateDataPeer()), interpreter(peer, nullptr, nullptr, nullptr) {}
  ~BenchCore() override { DeleteDataPeer(peer); }
  // The temporary folder serves as the application folder; bench.ui is written into it, and it is
  // removed along with this object.
  QString GetApplicationPath() override { return dir.path(); }
  QSet<QString> GetUiPaths() override { return {}; }
  QSet<QString> GetDataPaths() override { return {}; }
  QSet<QString> GetToolPaths() override { return {}; }
  IDialogManager* GetDialogManager() override { return nullptr; }
  IPlugInManager* GetPlugInManager() override { return nullptr; }
  IToolManager* GetToolManager() override { return nullptr; }
  blueprinter::IInterpreter* GetInterpreter() override { return &interpreter; }
  IDataPeer* CreateDataPeer() override { return LOOM_DataPeerFactory(false).CreateDataPeer(); }
  void DeleteDataPeer(IDataPeer* p) override { LOOM_DataPeerFactory(false).DeleteDataPeer(p); }
  ProductConfiguration* GetConfiguration(const int&) override { return nullptr; }
  ProductConfiguration* GetFullConfiguration() override { return &full; }
  QMutex* GetMutex() override { return &mutex; }
  QString GetConfigurationFilesKey() override { return {}; }
  int GetChannelId() override { return 0; }
  int GetDelayLoadFamilyId() override { return 100; }

  QTemporaryDir dir;
  IDataPeer* peer;
  blueprinter::Interpreter interpreter;
  ProductConfiguration full;
  QMutex mutex;
};

// One generated form file with everything needed to load it. The core has to stay the first
// member, because the loader, the file path and the entry are all initialised from it.
struct Bench {
  BenchCore core;
  GuiLoader loader{&core, nullptr};
  QString file = core.dir.path() + "/bench.ui";
  ConfigurationEntry entry{100, core.dir.path() + "/product.xml", "ui", "bench.ui", {}, {}};
  const VariableIdentifier variable{QStringLiteral("@Bench:v")};

  Bench() {
    QByteArray ui = "<?xml version=\"1.0\"?><ui version=\"4.0\"><widget class=\"QDialog\" name=\"Bench\">";
    for (int i = 0; i < kLabels; ++i) {
      ui += "<widget class=\"QLabel\" name=\"label" + QByteArray::number(i) + "\">";
      // QLabel has no property called "~text", so a plain QUiLoader merely stores the statement as
      // a dynamic property and evaluates nothing. That is the work the two load benchmarks differ
      // by.
      ui += "<property name=\"~text\" stdset=\"0\"><string>'n=' + @Bench:v</string></property>";
      if (i < kSecondProperties)
        ui += "<property name=\"~toolTip\" stdset=\"0\"><string>'tip ' + @Bench:v</string></property>";
      ui += "</widget>";
    }
    ui += "</widget></ui>";
    QFile out(file);
    out.open(QIODevice::WriteOnly);
    out.write(ui);
    out.close();
    // The variable has its value before any definition is loaded, so the first update already
    // finds 0 to show.
    core.peer->TakeOwnership(variable);
    core.peer->SetValue(variable, 0);
  }
  // Configures a new definition with the entry and loads it invisibly. The caller owns the result,
  // which was given pointers to the core, the loader and the entry, so it must be destroyed before
  // this Bench.
  std::unique_ptr<DialogDefinition> Load() {
    auto definition = std::make_unique<DialogDefinition>(&core, &loader, nullptr,
                                                         VariableIdentifier("@LOOM\\Triggers:reload"), nullptr, "B", 100);
    definition->Configure(&entry);
    definition->LoadAndInitialize({{"visible", false}});
    return definition;
  }
};

void BM_DefinitionLoad(benchmark::State& state) {
  Bench bench;
  for (auto _ : state) {
    auto definition = bench.Load();
    benchmark::DoNotOptimize(definition->GetDialog());
    // Tearing down the dialog is not part of a load. Events still pending are handled here as
    // well, so that they do not fall into the next iteration's time.
    state.PauseTiming();
    definition.reset();
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DefinitionLoad)->Unit(benchmark::kMillisecond);

void BM_PlainUiLoad(benchmark::State& state) {
  // Used for its file only: the load goes through a bare QUiLoader, created once outside the loop.
  // Opening and reading the file is timed.
  Bench bench;
  QUiLoader loader;
  for (auto _ : state) {
    QFile in(bench.file);
    in.open(QIODevice::ReadOnly);
    QWidget* form = loader.load(&in);
    benchmark::DoNotOptimize(form);
    state.PauseTiming();
    delete form;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PlainUiLoad)->Unit(benchmark::kMillisecond);

void BM_VariableChange(benchmark::State& state) {
  Bench bench;
  // Declared after bench and so destroyed before it, as the definition depends on its members.
  auto definition = bench.Load();
  // The text of label99 ends each wait, so the time runs from the write until that label shows the
  // new value.
  auto* last = definition->GetDialog()->findChild<QLabel*>("label" + QString::number(kLabels - 1));
  int value = 0;
  for (auto _ : state) {
    // Counting up before the write makes every expected text new: the first is "n=1" while the
    // label still shows "n=0", so the wait cannot end on the old text.
    const QString expected = "n=" + QString::number(++value);
    bench.core.peer->SetValue(bench.variable, value);
    while (last->text() != expected) QCoreApplication::processEvents();
  }
}
BENCHMARK(BM_VariableChange)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Qt picks its platform plugin when the QApplication is constructed, so this has to come first;
  // with "offscreen" no display is needed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Drops all Qt messages, which would otherwise mix with the benchmark output and add their own
  // cost.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Each Bench is local to its benchmark function, so their peers have been given back by the time
  // the factory is shut down.
  LOOM_ShutDownDataPeerFactory();
  return 0;
}
