/*
 * Shows three amounts as a pie beside a title and a legend. The numbered public setters funnel
 * into SetValue and SetColor, which keep the diagram and the matching legend row in step. Amounts
 * and colours live in the diagram, which the getters read, while the texts live in the labels. The
 * diagram caches the sum, so it must be recounted after the amounts change and before the next
 * paint.
 */
#include "loom/widgets/labels/PieChartWidget.h"

#include <array>

#include <QConicalGradient>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QRadialGradient>

#include "loom/widgets/labels/SmartLabel.h"
#include "loom/widgets/registry/WidgetCreator.h"

namespace {
WidgetCreator<PieChartWidget> s_creator("PieChartWidget");

// Paints from its public fields; whoever writes values calls Recount() and update() afterwards.
class PieDiagram : public QWidget {
 public:
  explicit PieDiagram(QWidget* parent) : QWidget(parent) {}

  quint64 total = 0;
  std::array<quint64, 3> values{0, 0, 0};
  std::array<QColor, 3> colors;

  void Recount() { total = values[0] + values[1] + values[2]; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The pie is the largest square that leaves 5 pixels at each side, set against the right edge.
    // For 90 by 120 the side is 80, x is 5 and y is 23.
    const int size = qMin(width() - 10, height() - 10);
    const int x = width() - 5 - size;
    const int y = (height() - size) / 2 + 3;
    const int half = size / 2;
    const QPointF centre(x + half, y + half);
    const QRect outer(x, y, size, size);
    // Inset by 5 percent on each side: an outer side of 80 gives an offset of 4 and an inner side
    // of 72.
    const QRect inner(x + static_cast<int>(0.05 * size), y + static_cast<int>(0.05 * size),
                      static_cast<int>(0.9 * size), static_cast<int>(0.9 * size));

    // The white peak at 0.9 of the radius falls on the edge of the inner pie, so what shows
    // outside the slices is a rim that fades outwards.
    QRadialGradient ring(centre, half, centre);
    ring.setColorAt(0, Qt::transparent);
    ring.setColorAt(0.9, Qt::white);
    ring.setColorAt(1, Qt::transparent);

    const bool enabled = isEnabled();
    // Draws one slice twice, first the rim and then the colour over it. Angles for drawPie are in
    // sixteenths of a degree, and a negative span runs clockwise. The gradient runs
    // counter-clockwise from its angle, so position 1 lies just clockwise of the slice's start:
    // the slice begins in full colour and fades along its sweep.
    auto drawSlice = [&](QColor colour, int start16, int span, double angle) {
      if (!enabled) colour.setAlpha(127);
      painter.setBrush(ring);
      painter.drawPie(outer, start16, span);
      QConicalGradient slice(centre, angle);
      QColor faded = colour;
      faded.setAlpha(enabled ? 127 : 80);
      slice.setColorAt(1, colour);
      slice.setColorAt(0, faded);
      painter.setBrush(slice);
      painter.drawPie(inner, start16, span);
    };

    // Nothing to share out: one grey full circle is drawn, which also keeps the division below
    // away from zero.
    if (total == 0) {
      drawSlice(QColor(Qt::lightGray), 1440, 360 * 16, 90);
      return;
    }
    double start = 90.0;
    for (int n = 0; n < 3; ++n) {
      if (values[n] == 0) continue;
      // Amounts 25, 5 and 0 sum to 30: the first sweeps 300 degrees from 90 (start 1440, span
      // -4800), the second 60 degrees from -210 (start -3360, span -960). Converting before
      // multiplying keeps large amounts from overflowing 64 bits.
      const double sweep = static_cast<double>(values[n]) * 360.0 / static_cast<double>(total);
      drawSlice(colors[n], static_cast<int>(start * 16), static_cast<int>(-sweep * 16), start);
      start -= sweep;
    }
  }
};

class LegendItemItem : public QWidget {
 public:
  explicit LegendItemItem(QWidget* parent) : QWidget(parent) { setFixedWidth(10); }
  QColor colour;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(Qt::gray);
    QColor fill = colour;
    if (!isEnabled()) fill.setAlpha(127);
    // The outline of a 9 by 9 rectangle covers 10 pixels, which fills the fixed width.
    const QRect square(0, (height() - 10) / 2, 9, 9);
    painter.fillRect(square, fill);
    painter.drawRect(square);
  }
};

class LegendItem : public QWidget {
 public:
  explicit LegendItem(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(3, 8, 0, 0);
    box = new LegendItemItem(this);
    text = new SmartLabel(this);
    value = new QLabel(this);
    layout->addWidget(box);
    layout->addWidget(text);
    layout->addWidget(value);
    // Takes up the spare width, so swatch, text and amount stay together at the left.
    layout->addStretch();
  }
  LegendItemItem* box;
  SmartLabel* text;
  QLabel* value;
};
}  // namespace

// Plain pointers to child widgets of the chart; Qt's parent ownership deletes them, not this
// struct.
struct PieChartWidget::Private {
  PieDiagram* pie = nullptr;
  SmartLabel* title = nullptr;
  std::array<LegendItem*, 3> rows{};
};

PieChartWidget::PieChartWidget(QWidget* parent) : QWidget(parent), d(std::make_unique<Private>()) { init(); }

PieChartWidget::~PieChartWidget() = default;

// The rows and the pie must exist before the setters at the end run, since those dereference them.
void PieChartWidget::init() {
  auto* grid = new QGridLayout(this);
  grid->setSpacing(0);
  // Row 4 holds no legend entry and takes the spare height, which keeps the title and the three
  // rows at the top. The pie spans all five rows.
  grid->setRowStretch(4, 1);
  grid->setColumnMinimumWidth(1, 90);
  d->title = new SmartLabel(this);
  d->title->setProperty("styleName", QStringLiteral("CaptionName"));
  d->title->setSmartLabelMode(SmartLabel::Right);
  d->title->setAlignment(Qt::AlignLeft);
  grid->addWidget(d->title, 0, 0);
  for (int n = 0; n < 3; ++n) {
    d->rows[n] = new LegendItem(this);
    grid->addWidget(d->rows[n], n + 1, 0);
  }
  d->pie = new PieDiagram(this);
  grid->addWidget(d->pie, 0, 1, 5, 1);

  setColorData1(QColor(QStringLiteral("#a4c032")));
  setColorData2(QColor(QStringLiteral("#d93021")));
  setColorData3(QColor(QStringLiteral("#f1ca00")));
  setTitle(tr("Title"));
  setLabelData1(tr("Label 1"));
  setLabelData2(tr("Label 2"));
  // An empty label keeps the third row out of the legend by default.
  setLabelData3(QString());
  setValueData1(25);
  setValueData2(5);
}

// Titles and labels are read back as full text, since the displayed text may be elided.
QString PieChartWidget::title() const { return d->title->fullText(); }
void PieChartWidget::setTitle(const QString& text) { d->title->setFullText(text); }

QString PieChartWidget::labelData1() const { return d->rows[0]->text->fullText(); }
QString PieChartWidget::labelData2() const { return d->rows[1]->text->fullText(); }
QString PieChartWidget::labelData3() const { return d->rows[2]->text->fullText(); }
void PieChartWidget::setLabelData1(const QString& text) { d->rows[0]->text->setFullText(text); }
void PieChartWidget::setLabelData2(const QString& text) { d->rows[1]->text->setFullText(text); }
// The label alone decides here whether the row shows; a third amount is drawn in the pie either
// way.
void PieChartWidget::setLabelData3(const QString& text) {
  d->rows[2]->text->setFullText(text);
  d->rows[2]->setVisible(!text.isEmpty());
}

quint64 PieChartWidget::valueData1() const { return d->pie->values[0]; }
quint64 PieChartWidget::valueData2() const { return d->pie->values[1]; }
quint64 PieChartWidget::valueData3() const { return d->pie->values[2]; }
void PieChartWidget::setValueData1(quint64 value) { SetValue(0, value); }
void PieChartWidget::setValueData2(quint64 value) { SetValue(1, value); }
void PieChartWidget::setValueData3(quint64 value) { SetValue(2, value); }

// The text is written even when the amount is unchanged: amounts start at 0 while the row's label
// starts blank, so a first write of 0 must still show "(0)".
void PieChartWidget::SetValue(int n, quint64 value) {
  if (value != d->pie->values[n]) {
    d->pie->values[n] = value;
    d->pie->Recount();
    d->pie->update();
  }
  d->rows[n]->value->setText(tr("(%1)").arg(value));
}

// Replaces the three amounts together, so the sum is counted once and no mixture of old and new
// amounts is used for it.
void PieChartWidget::setAllValue(quint64 value1, quint64 value2, quint64 value3) {
  d->pie->values = {value1, value2, value3};
  d->pie->Recount();
  d->pie->update();
  d->rows[0]->value->setText(tr("(%1)").arg(value1));
  d->rows[1]->value->setText(tr("(%1)").arg(value2));
  if (value3 == 0)
    d->rows[2]->hide();
  else
    d->rows[2]->value->setText(tr("(%1)").arg(value3));
}

// name() has the form "#rrggbb", so an alpha value set through the QColor overloads does not
// appear in the string.
QString PieChartWidget::colorStringData1() const { return d->pie->colors[0].name(); }
QString PieChartWidget::colorStringData2() const { return d->pie->colors[1].name(); }
QString PieChartWidget::colorStringData3() const { return d->pie->colors[2].name(); }
void PieChartWidget::setColorData1(const QString& color) { SetColor(0, QColor(color)); }
void PieChartWidget::setColorData2(const QString& color) { SetColor(1, QColor(color)); }
void PieChartWidget::setColorData3(const QString& color) { SetColor(2, QColor(color)); }
void PieChartWidget::setColorData1(const QColor& color) { SetColor(0, color); }
void PieChartWidget::setColorData2(const QColor& color) { SetColor(1, color); }
void PieChartWidget::setColorData3(const QColor& color) { SetColor(2, color); }
QColor PieChartWidget::colorData1() const { return d->pie->colors[0]; }
QColor PieChartWidget::colorData2() const { return d->pie->colors[1]; }
QColor PieChartWidget::colorData3() const { return d->pie->colors[2]; }

// The colour is held twice, for the slice and for the legend swatch; both copies must change
// together.
void PieChartWidget::SetColor(int n, const QColor& color) {
  if (color == d->pie->colors[n]) return;
  d->pie->colors[n] = color;
  d->rows[n]->box->colour = color;
  update();
}
