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

#include "loom/widgets/windows/FramelessWindow.h"

namespace {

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
}

void Repaint(benchmark::State& state, bool shadow) {
  auto window = MakeWindow(shadow);
  window->repaint();
  for (auto _ : state) window->repaint();
}

void BM_ResizePaint_Shadow(benchmark::State& s) { ResizeAndPaint(s, true); }
void BM_ResizePaint_NoShadow(benchmark::State& s) { ResizeAndPaint(s, false); }
void BM_Repaint_Shadow(benchmark::State& s) { Repaint(s, true); }
void BM_Repaint_NoShadow(benchmark::State& s) { Repaint(s, false); }

BENCHMARK(BM_ResizePaint_NoShadow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResizePaint_Shadow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Repaint_NoShadow)->Unit(benchmark::kMicrosecond);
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
