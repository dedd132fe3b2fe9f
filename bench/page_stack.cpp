// bench-libs: LoomWidgets Qt6::Widgets
// Page changes in a 668 x 528 window: the cross-fading page stack (one picture of
// the old content per change) against a plain stacked widget plus a grab of the same
// area; and showing pages of a large group host (20 groups of 50 or 100 pages).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <cstdlib>
#include <memory>
#include <vector>

#include "loom/widgets/pages/MultiPageSystem.h"
#include "loom/widgets/pages/StackWidget.h"
#include "loom/widgets/windows/MainWindow.h"

namespace {

template <class Stack>
std::unique_ptr<QWidget> MakeWindow(Stack*& stack) {
  auto window = std::make_unique<QWidget>();
  auto* layout = new QVBoxLayout(window.get());
  stack = new Stack(window.get());
  layout->addWidget(stack);
  for (const char* text : {"Your files are protected.", "Choose what to keep."}) {
    auto* page = new QLabel(QString::fromLatin1(text));
    page->setAutoFillBackground(true);
    stack->addWidget(page);
  }
  window->resize(668, 528);
  window->show();
  QCoreApplication::processEvents();
  return window;
}

void BM_PageChange_PlainStackPlusGrab(benchmark::State& state) {
  QStackedWidget* stack = nullptr;
  auto window = MakeWindow(stack);
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(stack->grab());
    stack->setCurrentIndex(++i % 2);
  }
}

void BM_PageChange_CrossFade(benchmark::State& state) {
  StackWidget* stack = nullptr;
  auto window = MakeWindow(stack);
  stack->setCurrentIndex(0);  // the first change never fades
  int i = 0;
  for (auto _ : state) stack->setCurrentIndex(++i % 2);
}

// Changes spaced further apart than a fade: the previous fade has ended.
void BM_PageChange_CrossFadeAfterFadeEnded(benchmark::State& state) {
  StackWidget* stack = nullptr;
  auto window = MakeWindow(stack);
  stack->setCurrentIndex(0);
  int i = 0;
  for (auto _ : state) {
    stack->setCurrentIndex(++i % 2);
    state.PauseTiming();
    stack->fader()->slotAnimationFinished();
    state.ResumeTiming();
  }
}

// The main window's page area against a plain stacked widget of the same size
// plus a grab of it, 1,000 changes each.
std::unique_ptr<MainWindow> MakeMainWindow() {
  auto window = std::make_unique<MainWindow>();
  window->SetFadeEffectEnabled(false);
  for (const char* text : {"Your files are protected.", "Choose what to keep."}) {
    auto* page = new QLabel(QString::fromLatin1(text));
    page->setAutoFillBackground(true);
    window->AddPage(page);
  }
  window->show();
  QCoreApplication::processEvents();
  return window;
}

void BM_MainWindow_PlainStackPlusGrab(benchmark::State& state) {
  const QSize area = MakeMainWindow()->GetStack()->size();
  QStackedWidget* stack = nullptr;
  auto window = MakeWindow(stack);
  stack->setFixedSize(area);
  QCoreApplication::processEvents();
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(stack->grab());
    stack->setCurrentIndex(++i % 2);
  }
  state.counters["area"] = area.width() * area.height();
}

void BM_MainWindow_CrossFade(benchmark::State& state) {
  auto window = MakeMainWindow();
  int i = 0;
  for (auto _ : state) window->SetCurrentPage(++i % 2);
  state.counters["area"] = window->GetStack()->width() * window->GetStack()->height();
}

void BM_MainWindow_CrossFadeAfterFadeEnded(benchmark::State& state) {
  auto window = MakeMainWindow();
  int i = 0;
  for (auto _ : state) {
    window->SetCurrentPage(++i % 2);
    state.PauseTiming();
    window->GetStack()->fader()->slotAnimationFinished();
    state.ResumeTiming();
  }
}

// Changes made while the previous fade is half way: the picture of the old content
// blends the page with the fading picture, so it is painted again.
void BM_MainWindow_CrossFadeHalfWay(benchmark::State& state) {
  auto window = MakeMainWindow();
  int i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    window->GetStack()->fader()->slotUpdateOpacity(128);
    state.ResumeTiming();
    window->SetCurrentPage(++i % 2);
  }
}

// Showing the host, then every page once.
void BM_GroupHost_ShowPages(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* host = new GroupPageHost(&window);
  layout->addWidget(host);
  host->setName(QStringLiteral("benchHost"));
  QStringList groups;
  std::vector<std::unique_ptr<Page>> made;
  for (int g = 0; g < 20; ++g) groups << QStringLiteral("group%1").arg(g);
  for (int p = 0; p < pages; ++p) {
    auto page = std::make_unique<Page>();
    page->setName(QStringLiteral("page%1").arg(p));
    page->setHostName(QStringLiteral("benchHost"));
    page->setGroupName(groups.at(p % 20));
    page->setTitle(page->name());
    page->setPriority(p);
    made.push_back(std::move(page));
  }
  host->setGroupNames(groups);
  for (auto _ : state) {
    window.hide();
    window.show();
    for (auto& page : made) host->showPage(page.get());
  }
  made.clear();
}

BENCHMARK(BM_PageChange_PlainStackPlusGrab)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageChange_CrossFade)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageChange_CrossFadeAfterFadeEnded)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MainWindow_PlainStackPlusGrab)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MainWindow_CrossFade)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MainWindow_CrossFadeAfterFadeEnded)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MainWindow_CrossFadeHalfWay)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GroupHost_ShowPages)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
