// bench-libs: LoomWidgets Qt6::Widgets
// A 50-step wizard in a 668 x 528 window: Next to the last step and Back to the first,
// each step painted, against a plain stacked widget of 50 pages stepped the same way.
// The "per_step" counter is the time of one step.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <cstdlib>
#include <memory>

#include "loom/widgets/pages/WizardWidget.h"

namespace {

constexpr int kSteps = 50;

QWidget* StepPage(int i) {
  auto* page = new QLabel(QStringLiteral("Step %1 of the backup set-up").arg(i + 1));
  page->setObjectName(QStringLiteral("step%1").arg(i));
  return page;
}

template <class Container>
std::unique_ptr<QWidget> MakeWindow(Container*& container) {
  auto window = std::make_unique<QWidget>();
  auto* layout = new QVBoxLayout(window.get());
  container = new Container(window.get());
  layout->addWidget(container);
  window->resize(668, 528);
  return window;
}

void ShowAndSettle(QWidget* window) {
  window->show();
  QCoreApplication::processEvents();
}

// One iteration: to the end and back, each step followed by its paint.
void CountSteps(benchmark::State& state) {
  state.counters["per_step"] =
      benchmark::Counter(2.0 * (kSteps - 1), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Steps_PlainStack(benchmark::State& state) {
  QStackedWidget* stack = nullptr;
  auto window = MakeWindow(stack);
  for (int i = 0; i < kSteps; ++i) stack->addWidget(StepPage(i));
  ShowAndSettle(window.get());
  for (auto _ : state) {
    for (int i = 1; i < kSteps; ++i) {
      stack->setCurrentIndex(i);
      QCoreApplication::processEvents();
    }
    for (int i = kSteps - 2; i >= 0; --i) {
      stack->setCurrentIndex(i);
      QCoreApplication::processEvents();
    }
  }
  CountSteps(state);
}

void BM_Steps_Wizard(benchmark::State& state) {
  WizardWidget* wizard = nullptr;
  auto window = MakeWindow(wizard);
  for (int i = 0; i < kSteps; ++i) wizard->AddPage(StepPage(i));
  wizard->SetCurrentPage(0);
  ShowAndSettle(window.get());
  for (auto _ : state) {
    for (int i = 1; i < kSteps; ++i) {
      wizard->SetNextTab();
      QCoreApplication::processEvents();
    }
    for (int i = 1; i < kSteps; ++i) {
      wizard->SetPreviousTab();
      QCoreApplication::processEvents();
    }
  }
  if (wizard->GetCurrentPage() != 0) state.SkipWithError("the wizard did not come back to its first step");
  CountSteps(state);
}

BENCHMARK(BM_Steps_PlainStack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Steps_Wizard)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
