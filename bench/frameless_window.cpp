// bench-libs: LoomWidgets Qt6::Widgets
// A 710 x 495 frameless window with a shadow against the same window without
// one: resize-and-paint cycles (the shadow is rendered again after each resize)
// and plain repaints of the whole window (the rendered shadow is reused), plus
// repaints that Qt limits to the margin around an opaque body.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QPainter>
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

// The window's content, painted edge to edge like a page of a form. Qt does not
// count it as opaque, so a repaint of the window repaints it too: what a
// repaint of the whole window costs.
struct Body : QWidget {
  using QWidget::QWidget;
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(240, 240, 250));
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Your files are protected."));
  }
};

// With an opaque body (a label filling its background) Qt keeps the body's
// pixels and repaints only the window around it.
enum class Content { Painted, Opaque };

std::unique_ptr<RoundWindowWidget> MakeWindow(bool shadow, Content content = Content::Painted) {
  auto window = std::make_unique<RoundWindowWidget>();
  window->SetFadeEffectEnabled(false);
  window->SetRepaintOnShow(false);
  auto* layout = new QVBoxLayout(window.get());
  if (content == Content::Painted) {
    layout->addWidget(new Body(window.get()));
  } else {
    auto* body = new QLabel(QStringLiteral("Your files are protected."), window.get());
    body->setAutoFillBackground(true);
    layout->addWidget(body);
  }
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

void Repaint(benchmark::State& state, bool shadow, Content content) {
  auto window = MakeWindow(shadow, content);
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
void BM_Repaint_Shadow(benchmark::State& s) { Repaint(s, true, Content::Painted); }
void BM_Repaint_NoShadow(benchmark::State& s) { Repaint(s, false, Content::Painted); }
void BM_RepaintAroundOpaqueBody_Shadow(benchmark::State& s) { Repaint(s, true, Content::Opaque); }
void BM_RepaintAroundOpaqueBody_NoShadow(benchmark::State& s) { Repaint(s, false, Content::Opaque); }

BENCHMARK(BM_ResizePaint_NoShadow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResizePaint_Shadow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Repaint_NoShadow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Repaint_TranslucentNoShadow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Repaint_Shadow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RepaintAroundOpaqueBody_NoShadow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RepaintAroundOpaqueBody_Shadow)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
