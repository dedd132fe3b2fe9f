// bench-libs: LoomWidgets Qt6::Widgets
// A 710 x 495 frameless window with a shadow against the same window without
// one: resize-and-paint cycles (the shadow is rendered again after each resize)
// and plain repaints (the rendered shadow is reused).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <cstdlib>
#include <memory>
#include <algorithm>
#include <QEvent>

#include "loom/widgets/windows/FramelessWindow.h"

namespace {

// Counts the paint events the window and its children receive, to show that each
// measured repaint really paints.
struct PaintCounter : QObject {
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};
PaintCounter g_counter;

void Watch(QWidget* window) {
  window->installEventFilter(&g_counter);
  for (QWidget* child : window->findChildren<QWidget*>()) child->installEventFilter(&g_counter);
}

void Report(benchmark::State& state) {
  state.counters["paints_per_cycle"] = double(g_counter.paints) / double(std::max<int64_t>(1, state.iterations()));
  g_counter.paints = 0;
}

std::unique_ptr<RoundWindowWidget> MakeWindow(bool shadow) {
  auto window = std::make_unique<RoundWindowWidget>();
  window->SetFadeEffectEnabled(false);
  window->SetRepaintOnShow(false);
  auto* layout = new QVBoxLayout(window.get());
  auto* body = new QLabel(QStringLiteral("Your files are protected."), window.get());
  body->setAutoFillBackground(true);
  layout->addWidget(body);
  window->resize(710, 495);
  window->SetWinShadowEnabled(shadow);
  window->show();
  QCoreApplication::processEvents();
  Watch(window.get());
  return window;
}

void ResizeAndPaint(benchmark::State& state, bool shadow) {
  auto window = MakeWindow(shadow);
  int i = 0;
  for (auto _ : state) {
    // The shadow fixes the window's size; a new size is a new layout of the window.
    window->setMinimumSize(0, 0);
    window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    window->resize(710 + (++i & 1), 495);
    window->repaint();
  }
  Report(state);
}

void Repaint(benchmark::State& state, bool shadow) {
  auto window = MakeWindow(shadow);
  window->repaint();
  g_counter.paints = 0;
  for (auto _ : state) window->repaint();
  Report(state);
}

// The same window, see-through around its shape but without a shadow: what the
// translucent surface alone costs a repaint.
void BM_Repaint_TranslucentNoShadow(benchmark::State& state) {
  auto window = MakeWindow(false);
  window->hide();
  window->setAttribute(Qt::WA_TranslucentBackground);
  window->show();
  QCoreApplication::processEvents();
  window->repaint();
  g_counter.paints = 0;
  for (auto _ : state) window->repaint();
  Report(state);
}

void BM_ResizePaint_Shadow(benchmark::State& s) { ResizeAndPaint(s, true); }
void BM_ResizePaint_NoShadow(benchmark::State& s) { ResizeAndPaint(s, false); }
void BM_Repaint_Shadow(benchmark::State& s) { Repaint(s, true); }
void BM_Repaint_NoShadow(benchmark::State& s) { Repaint(s, false); }

BENCHMARK(BM_ResizePaint_NoShadow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResizePaint_Shadow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Repaint_NoShadow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Repaint_TranslucentNoShadow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Repaint_Shadow)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
