// bench-libs: LoomWidgets Qt6::Widgets
// The widget collection against plain Qt doing the same visible work, in one run:
// renders of a hovered component card and of a three-slice pie chart, refits of a
// wrapped smart label, and placements of a 1,000-child grid. Ratios are reported as
// counters (library time / reference time).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QConicalGradient>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QHoverEvent>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "loom/widgets/cards/ComponentCardWidget.h"
#include "loom/widgets/labels/PieChartWidget.h"
#include "loom/widgets/labels/SmartLabel.h"
#include "loom/widgets/windows/GridWidget.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Returns the total for all calls, not the time of one, and passes each call its index so that the
// work can vary.
template <class F>
double Time(int times, F&& f) {
  const auto start = Clock::now();
  for (int i = 0; i < times; ++i) f(i);
  return Seconds(Clock::now() - start);
}

const QColor kBase(200, 220, 240);

// A frame with the card's labels that fills the same rounded path.
class ReferenceCard : public QFrame {
 public:
  // Ends at 152 by 208, the geometry BM_RenderCard gives the library's card, so both fill the same
  // number of pixels.
  ReferenceCard() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 24, 8, 8);
    auto* icon = new QLabel(this);
    icon->setFixedSize(88, 88);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addWidget(new QLabel(QStringLiteral("Backup"), this), 0, Qt::AlignHCenter);
    auto* description = new QLabel(QStringLiteral("Description can be at least 2 lines long"), this);
    description->setWordWrap(true);
    description->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    layout->addWidget(description);
    resize(152, 208);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Inset by one pixel on each side, which leaves room for the antialiased edge: 152 by 208
    // becomes a path of 150 by 206.
    path.addRoundedRect(contentsRect().adjusted(1, 1, -1, -1), 2, 2, Qt::AbsoluteSize);
    painter.fillPath(path, kBase);
    // The base class opens its own painter on this widget, and Qt allows one active painter per
    // device, so this one must end first.
    painter.end();
    QFrame::paintEvent(event);
  }
};

// A widget drawing the same three pies, beside the same texts as plain labels.
class ReferencePie : public QWidget {
 public:
  ReferencePie() {
    auto* grid = new QGridLayout(this);
    grid->setSpacing(0);
    // The empty row 4 takes the spare height, which keeps the title and the three legend rows
    // together at the top. The pie spans all five rows.
    grid->setRowStretch(4, 1);
    grid->setColumnMinimumWidth(1, 90);
    grid->addWidget(new QLabel(QStringLiteral("Title"), this), 0, 0);
    for (int n = 1; n <= 3; ++n)
      grid->addWidget(new QLabel(QStringLiteral("Label %1  (%2)").arg(n).arg(n * 10), this), n, 0);
    pie = new Pie(this);
    grid->addWidget(pie, 0, 1, 5, 1);
    resize(300, 200);
  }

  class Pie : public QWidget {
   public:
    using QWidget::QWidget;

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(Qt::NoPen);
      // The pie is the largest square that leaves a margin of 5, set against the right edge and 3
      // pixels below the middle. A widget of 90 by 200 gives size 80, x 5, y 63 and half 40.
      const int size = qMin(width() - 10, height() - 10);
      const int x = width() - 5 - size, y = (height() - size) / 2 + 3, half = size / 2;
      const QPointF centre(x + half, y + half);
      QRadialGradient ring(centre, half, centre);
      ring.setColorAt(0, Qt::transparent);
      // The white peaks at 0.9 of the radius, just where the coloured pie drawn over it ends, so
      // it shows as a halo fading outwards.
      ring.setColorAt(0.9, Qt::white);
      ring.setColorAt(1, Qt::transparent);
      const QColor colours[] = {QColor(0xa4, 0xc0, 0x32), QColor(0xd9, 0x30, 0x21), QColor(0xf1, 0xca, 0x00)};
      // Qt measures angles anticlockwise from three o'clock in sixteenths of a degree, so 90 is
      // the top and a negative sweep runs clockwise. The values 10, 20 and 30 of 60 sweep 60, 120
      // and 180 degrees, starting at 90, 30 and -90.
      double start = 90;
      for (int n = 0; n < 3; ++n) {
        const double sweep = (n + 1) * 10 * 360.0 / 60.0;
        painter.setBrush(ring);
        painter.drawPie(QRect(x, y, size, size), int(start * 16), int(-sweep * 16));
        // The gradient runs anticlockwise from start, but the slice runs clockwise, so it begins
        // at position 1 in full colour and fades backwards. The first slice, a sixth of the
        // circle, ends near position 0.83 with an alpha of about 234.
        QConicalGradient slice(centre, start);
        QColor faded = colours[n];
        faded.setAlpha(127);
        slice.setColorAt(1, colours[n]);
        slice.setColorAt(0, faded);
        painter.setBrush(slice);
        painter.drawPie(QRect(x + int(0.05 * size), y + int(0.05 * size), int(0.9 * size), int(0.9 * size)),
                        int(start * 16), int(-sweep * 16));
        start -= sweep;
      }
    }
  };
  // Public so that BM_RenderPie can set its size; owned by this widget as its child.
  Pie* pie;
};

// sendEvent delivers at once, so the widget has handled the hover when this returns, with no mouse
// or event loop involved.
void Hover(QWidget* w) {
  QHoverEvent event(QEvent::HoverEnter, QPointF(5, 5), QPointF(5, 5), QPointF(-1, -1));
  QApplication::sendEvent(w, &event);
}

// The image is allocated outside the timing. Clearing it is timed on both sides alike, and is
// needed because translucent pixels would otherwise build up from one render to the next.
double RenderTime(QWidget* widget, int times) {
  QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
  return Time(times, [&](int) {
    image.fill(Qt::transparent);
    widget->render(&image);
  });
}

// The counters hold the total of all renders: 500 in card_ms means 50 microseconds for each.
constexpr int kRenders = 10000;

void BM_RenderCard(benchmark::State& state) {
  QWidget host;
  auto* card = new ComponentCardWidget(&host);
  card->setGeometry(10, 10, 152, 208);
  card->SetBaseColor(kBase);
  card->setLoc_label(QStringLiteral("Backup"));
  ReferenceCard reference;
  host.show();
  reference.show();
  Hover(card);
  for (auto _ : state) {
    const double library = RenderTime(card, kRenders);
    const double plain = RenderTime(&reference, kRenders);
    state.counters["card_ms"] = library * 1e3;
    state.counters["reference_ms"] = plain * 1e3;
    state.counters["ratio"] = library / plain;
  }
}

void BM_RenderPie(benchmark::State& state) {
  PieChartWidget chart;
  chart.resize(300, 200);
  chart.setLabelData3(QStringLiteral("Label 3"));
  chart.setAllValue(10, 20, 30);
  ReferencePie reference;
  chart.show();
  reference.show();
  // The same pie size on both sides: the legend texts measure differently.
  QWidget* pie = static_cast<QGridLayout*>(chart.layout())->itemAtPosition(0, 1)->widget();
  // Must follow show(), which lays the chart out and so gives its pie the size read here. The
  // lookup above relies on the chart's layout being a QGridLayout with the pie at row 0, column 1.
  reference.pie->setFixedSize(pie->size());
  for (auto _ : state) {
    const double library = RenderTime(&chart, kRenders);
    const double plain = RenderTime(&reference, kRenders);
    state.counters["pie_ms"] = library * 1e3;
    state.counters["reference_ms"] = plain * 1e3;
    state.counters["ratio"] = library / plain;
  }
}

// Every text differs from the one before, so neither label can skip a refit as unchanged. Index 3
// gives "Item 3" with 21 files.
QStringList Texts(int count) {
  QStringList texts;
  for (int i = 0; i < count; ++i)
    texts.append(QStringLiteral("Item %1: the backup of the documents folder finished with %2 files copied to the "
                                "external disk")
                     .arg(i)
                     .arg(i * 7));
  return texts;
}

void BM_SmartLabelRefit(benchmark::State& state) {
  const QStringList texts = Texts(10000);
  QWidget host;
  auto* label = new SmartLabel(&host);
  label->setWordWrap(true);
  // Two text lines high, so the label has to both wrap and fit its text within a limited height.
  label->setGeometry(0, 0, 200, 2 * label->fontMetrics().height());
  auto* plain = new QLabel(&host);
  plain->setWordWrap(true);
  plain->setGeometry(0, 40, 200, 2 * plain->fontMetrics().height());
  host.show();
  for (auto _ : state) {
    double slowest = 0;
    const double library = Time(static_cast<int>(texts.size()), [&](int i) {
      const auto start = Clock::now();
      label->setFullText(texts.at(i));
      // Keeps the worst single refit, which the total would hide. The extra clock reads are part
      // of the library's time.
      slowest = std::max(slowest, Seconds(Clock::now() - start));
    });
    const double reference = Time(static_cast<int>(texts.size()), [&](int i) {
      // Approximates the two-line fit with a single cut at twice the width, 400 pixels here, and
      // leaves the wrapping to QLabel.
      plain->setText(plain->fontMetrics().elidedText(texts.at(i), Qt::ElideRight, 2 * plain->width()));
    });
    state.counters["smartlabel_ms"] = library * 1e3;
    state.counters["reference_ms"] = reference * 1e3;
    state.counters["ratio"] = library / reference;
    state.counters["slowest_refit_us"] = slowest * 1e6;
  }
}

void BM_GridSetGeometry(benchmark::State& state) {
  constexpr int kChildren = 1000;
  constexpr int kPlacements = 200;
  GridWidget grid;
  // Children are only given the grid as parent, which also deletes them; the reference has to add
  // each one to its layout by hand.
  for (int i = 0; i < kChildren; ++i) new QWidget(&grid);
  grid.resize(800, 600);
  grid.show();
  QWidget plainHost;
  auto* plain = new QGridLayout(&plainHost);
  // Two columns filled row by row: child 5 goes to row 2, column 1, and 1,000 children make 500
  // rows.
  for (int i = 0; i < kChildren; ++i) plain->addWidget(new QWidget(&plainHost), i / 2, i % 2);
  plainHost.resize(800, 600);
  plainHost.show();
  // Two rectangles in turn, so that neither layout can skip a placement it just did.
  const QRect rects[] = {QRect(0, 0, 800, 600), QRect(0, 0, 820, 640)};
  for (auto _ : state) {
    // Calls the layout directly, so each placement happens inside the timed call and not in a
    // later layout event.
    const double library = Time(kPlacements, [&](int i) { grid.layout()->setGeometry(rects[i % 2]); });
    const double reference = Time(kPlacements, [&](int i) { plain->setGeometry(rects[i % 2]); });
    state.counters["smartgrid_ms"] = library * 1e3;
    state.counters["reference_ms"] = reference * 1e3;
    state.counters["ratio"] = library / reference;
  }
}

}  // namespace

// Each benchmark repeats its work itself, so one iteration is enough; another would overwrite the
// counters, which are assigned and not summed.
BENCHMARK(BM_RenderCard)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderPie)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmartLabelRefit)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridSetGeometry)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // Must come before QApplication, which picks its platform plug-in when constructed. Offscreen is
  // just the default, so a value set by the caller is kept.
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
