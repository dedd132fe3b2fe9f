// Smart labels, link labels and the pie chart on real offscreen windows.
#include <gtest/gtest.h>

#include <QCursor>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <cmath>

#include "loom/widgets/labels/LinkLabel.h"
#include "loom/widgets/labels/PieChartWidget.h"
#include "loom/widgets/labels/SmartLabel.h"
#include "loom/widgets/tests/WidgetTestSupport.h"

namespace {

using namespace widgettest;

// Runs App() before each test body, so the bodies can build widgets straight away; Qt allows no
// widget before the application object exists.
class LabelTest : public ::testing::Test {
 protected:
  void SetUp() override { App(); }
};

// A label of a fixed size shown in a window, so that it is laid out and refitted.
struct Shown {
  // The label joins the window before the show, because a child added to a window already visible
  // stays hidden until it is shown itself.
  explicit Shown(SmartLabel* label, int w, int h) {
    label->setParent(&window);
    label->setGeometry(0, 0, w, h);
    window.resize(w, h);
    window.show();
  }
  // Parent of the label and so its owner: the tests create the label with new and never delete it,
  // and the pointer is good only as long as this object lives.
  QWidget window;
};

TEST_F(LabelTest, SingleLineElidesWithTooltipOnlyWhenShortened) {
  auto* label = new SmartLabel;
  Shown shown(label, 60, 20);
  const QString text = QStringLiteral("A rather long caption for a small label");
  label->setFullText(text);
  // text() gives the full text even while a shortened one is on display, so the tooltip is what
  // tells here whether anything was cut.
  EXPECT_EQ(label->text(), text);
  EXPECT_EQ(label->toolTip(), text);
  // Ten pixels more than the text needs, so that it fits whole; the resize alone has to refit the
  // label and clear the tooltip.
  label->resize(label->fontMetrics().horizontalAdvance(text) + 10, 20);
  EXPECT_TRUE(label->toolTip().isEmpty());
  label->resize(40, 20);
  EXPECT_EQ(label->toolTip(), text);
  // Mode None shows the full text through the base label and no tooltip.
  label->setSmartLabelMode(SmartLabel::None);
  EXPECT_TRUE(label->toolTip().isEmpty());
  // The qualified call goes past SmartLabel's own text() to what the base label really shows.
  EXPECT_EQ(label->QLabel::text(), text);
}

// What a link label shows is its display text inside the link markup.
QString Displayed(SmartLabel* label) {
  // The opening markup is 8 characters and the closing 4, hence 12 off the length: "<a
  // href>tiny</a>" has 16, so 4 are taken from position 8. Escaped characters stay escaped.
  // Without the markup the result is a null string, which fails the callers' checks on its
  // content.
  QString shown = label->QLabel::text();
  if (!shown.startsWith(QLatin1String("<a href>")) || !shown.endsWith(QLatin1String("</a>"))) return QString();
  return shown.mid(8, shown.size() - 12);
}

TEST_F(LabelTest, WrappedTextIsCutAtBreaksAndEndsWithDots) {
  auto* label = new SmartLabel;
  label->setWordWrap(true);
  // Link mode is on just so that Displayed() finds the markup it looks for.
  label->setIsLink(true);
  const int line = label->fontMetrics().height();
  Shown shown(label, 120, 2 * line);
  const QString text = QStringLiteral("one two three four five six seven eight nine ten eleven twelve");
  label->setFullText(text);
  EXPECT_EQ(label->toolTip(), text);
  QString display = Displayed(label);
  ASSERT_TRUE(display.endsWith(QLatin1String("...")));
  // Without the three dots the rest must be an unchanged beginning of the text, and more than a
  // few letters of it.
  const QString kept = display.chopped(3);
  EXPECT_TRUE(text.startsWith(kept)) << kept.toStdString();
  EXPECT_GT(kept.size(), 3);
  // Cut back to a break first, then letters go until the dots fit: two lines at most.
  const QRect room(0, 0, 120, 2 * line);
  // boundingRect() reports the height the wrapped text needs, even beyond the room given, so a
  // third line would show up here.
  EXPECT_LE(label->fontMetrics().boundingRect(room, Qt::TextWordWrap, display).height(), 2 * line);

  // A single word longer than the width is elided; the others stay whole.
  label->resize(80, 4 * line);
  label->setFullText(QStringLiteral("tiny Supercalifragilisticexpialidocious word"));
  display = Displayed(label);
  EXPECT_TRUE(display.startsWith(QLatin1String("tiny "))) << display.toStdString();
  EXPECT_TRUE(display.endsWith(QLatin1String(" word"))) << display.toStdString();
  // Two marks are in use: the single character U+2026 inside a shortened word, and three full
  // stops where the end of the text is cut off.
  EXPECT_TRUE(display.contains(QChar(0x2026))) << display.toStdString();
  EXPECT_FALSE(label->toolTip().isEmpty());

  // Too little height for even one line: at the most only "..." is left.
  label->resize(80, line / 2);
  label->setFullText(text + QStringLiteral(" more"));
  EXPECT_EQ(Displayed(label), QStringLiteral("..."));
  EXPECT_EQ(label->toolTip(), text + QStringLiteral(" more"));

  // Room enough: the whole text and no tooltip.
  label->resize(400, 4 * line);
  // No text is set after the resize: the new size alone must bring back the whole text.
  EXPECT_EQ(Displayed(label), text + QStringLiteral(" more"));
  EXPECT_TRUE(label->toolTip().isEmpty());
}

TEST_F(LabelTest, HeightForWidthIsLimitedToTheWrappedLines) {
  SmartLabel label;
  label.setWordWrap(true);
  label.setFullText(QStringLiteral("many words that wrap onto a good number of lines when the label is narrow"));
  const int line = label.fontMetrics().height();
  const QMargins cm = label.contentsMargins();
  // Nothing has set a limit yet, so this checks the default of two lines.
  EXPECT_LE(label.heightForWidth(40), 2 * line + cm.top() + cm.bottom());
  label.setWordWrapLines(1);
  EXPECT_LE(label.heightForWidth(40), line + cm.top() + cm.bottom());
  // Zero lifts the limit, and the height grows with the text again.
  label.setWordWrapLines(0);
  EXPECT_GT(label.heightForWidth(40), 3 * line);
  // The size hint is one line of the full text, its exact advance rounded up.
  EXPECT_EQ(label.sizeHint().height(), line + cm.top() + cm.bottom());
  // Rounded up because a width cut down to whole pixels could be too small for the text: an
  // advance of 200.25 needs 201.
  EXPECT_EQ(label.sizeHint().width(),
            int(std::ceil(QFontMetricsF(label.font()).horizontalAdvance(label.fullText()))) + cm.left() + cm.right());
}

TEST_F(LabelTest, TextArgumentAndSetTextWorkOnTheFullText) {
  SmartLabel withText(QStringLiteral("Given"));
  // The constructor's argument does not become the text; setText() and the "text" property below
  // both do reach the full text.
  EXPECT_TRUE(withText.text().isEmpty());
  withText.setText(QStringLiteral("Set"));
  EXPECT_EQ(withText.fullText(), QStringLiteral("Set"));
  EXPECT_TRUE(withText.setProperty("text", QStringLiteral("Prop")));
  EXPECT_EQ(withText.fullText(), QStringLiteral("Prop"));
  MessageCapture capture;
  withText.setFullText(QStringLiteral("<b>bold</b>"));
  EXPECT_EQ(capture.Count(QStringLiteral("SmartLabel : rich text eliding is not supported !!")), 1);
}

TEST_F(LabelTest, LinkTextIsEscaped) {
  auto* label = new SmartLabel;
  Shown shown(label, 300, 20);
  label->setFullText(QStringLiteral("a < b & c"));
  label->setIsLink(true);
  // Escaped, since the base label would otherwise read "<" and "&" in the caption as markup. The
  // full text keeps the plain characters, so turning the link off can show them again.
  EXPECT_EQ(label->QLabel::text(), QStringLiteral("<a href>a &lt; b &amp; c</a>"));
  EXPECT_EQ(label->fullText(), QStringLiteral("a < b & c"));
  label->setIsLink(false);
  EXPECT_EQ(label->QLabel::text(), QStringLiteral("a < b & c"));
}

TEST_F(LabelTest, SmartLinkLabelReportsAnyPress) {
  SmartLinkLabel label;
  label.resize(80, 20);
  QSignalSpy spy(&label, &SmartLinkLabel::clicked);
  // Presses without a release, one for each button: both count as clicks here, unlike with
  // LinkLabel below.
  QTest::mousePress(&label, Qt::RightButton, {}, QPoint(5, 5));
  QTest::mousePress(&label, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(spy.count(), 2);
}

TEST_F(LabelTest, LinkLabelClicksOnlyOnTheVisibleText) {
  QWidget window;
  auto* label = new LinkLabel(&window);
  label->setText(QStringLiteral("<a href>Details</a>"));
  label->setGeometry(0, 0, 200, 20);
  window.resize(200, 20);
  window.show();
  // Measures the visible word without its markup, so w is how far the clickable part reaches from
  // the left edge.
  const int w = label->fontMetrics().horizontalAdvance(QStringLiteral("Details"));
  QSignalSpy spy(label, &LinkLabel::clicked);
  auto pressAt = [&](int x, Qt::MouseButton button = Qt::LeftButton) {
    // The cursor moves along with the event, so that both give the same spot whichever of them the
    // label reads.
    QCursor::setPos(label->mapToGlobal(QPoint(x, 10)));
    QTest::mousePress(label, button, {}, QPoint(x, 10));
  };
  pressAt(w / 2);
  EXPECT_EQ(spy.count(), 1);
  pressAt(w + 20);
  EXPECT_EQ(spy.count(), 1);
  pressAt(w / 2, Qt::RightButton);
  EXPECT_EQ(spy.count(), 1);
  label->setAlignment(Qt::AlignRight);
  // The text now ends at the right edge. If w were 40 it would span 160 to 200, so the press at 20
  // meets blank space and the next one at 180 hits.
  pressAt(w / 2);
  EXPECT_EQ(spy.count(), 1);
  pressAt(200 - w / 2);
  EXPECT_EQ(spy.count(), 2);
  label->setAlignment(Qt::AlignHCenter);
  pressAt(100);
  EXPECT_EQ(spy.count(), 3);
  // The keyboard has no position to test, so the space key counts as a click by itself.
  QTest::keyClick(label, Qt::Key_Space);
  EXPECT_EQ(spy.count(), 4);
  EXPECT_EQ(label->contextMenuPolicy(), Qt::NoContextMenu);
}

TEST_F(LabelTest, LinkAndButtonFollowsTheEnabledState) {
  QWidget* widget = Create("LinkAndButtonWidget");
  ASSERT_NE(widget, nullptr);
  widget->setProperty("text", QStringLiteral("Help"));
  auto* link = widget->findChild<QLabel*>(QStringLiteral("linklabelLeft"));
  auto* button = widget->findChild<QPushButton*>(QStringLiteral("pushButtonRight"));
  ASSERT_TRUE(link && button);
  EXPECT_EQ(link->text(), QStringLiteral("<a href>Help</a>"));
  widget->setEnabled(false);
  EXPECT_EQ(link->text(), QStringLiteral("Help"));
  widget->setEnabled(true);
  EXPECT_EQ(link->text(), QStringLiteral("<a href>Help</a>"));
  EXPECT_EQ(button->size(), QSize(16, 16));
  // The signal is named as a string because the widget is held as a plain QWidget, whose class has
  // no such member to point to.
  QSignalSpy spy(widget, SIGNAL(Clicked()));
  button->click();
  EXPECT_EQ(spy.count(), 1);
  // The widget has no window to own it here, so the test deletes it.
  delete widget;
}

// The pie of a chart (the widget in the grid's second column).
QWidget* Pie(PieChartWidget& chart) {
  // The cast is unchecked: it holds only while the chart's layout is a grid with the pie in row 0,
  // column 1.
  return static_cast<QGridLayout*>(chart.layout())->itemAtPosition(0, 1)->widget();
}

// The pie painted alone on a transparent image.
QImage PaintPie(QWidget* pie) {
  QImage image(pie->size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // Empty flags drop the defaults, which would draw the window background and children too. What
  // is not painted by the pie itself stays transparent, so the alpha checks can tell it apart.
  pie->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
  return image.convertToFormat(QImage::Format_ARGB32);
}

// The pixel at an angle (degrees clockwise from 12 o'clock) and a fraction of the pie's radius.
QColor At(const QImage& image, double clockwise, double fraction) {
  // Repeats the geometry the pie is expected to paint with. A pie of 100 by 60 gives size 50 and a
  // square at (45, 8), so its centre is (70, 33). Sine goes to x and minus cosine to y, which puts
  // 0 degrees at the top and 90 at the right.
  const int size = qMin(image.width() - 10, image.height() - 10);
  const int x = image.width() - 5 - size;
  const int y = (image.height() - size) / 2 + 3;
  const double half = size / 2;
  const double rad = clockwise * M_PI / 180.0;
  return image.pixelColor(static_cast<int>(x + half + std::sin(rad) * half * fraction),
                          static_cast<int>(y + half - std::cos(rad) * half * fraction));
}

TEST_F(LabelTest, PieSlicesStartAtTwelveAndRunClockwise) {
  PieChartWidget chart;
  chart.resize(300, 200);
  chart.show();
  // The defaults fix the angles probed below: 25 of 30 is 300 degrees and 5 of 30 is 60. The
  // probes at 290 and 310 lie ten degrees to either side of the border.
  EXPECT_EQ(chart.valueData1(), 25u);
  EXPECT_EQ(chart.valueData2(), 5u);
  EXPECT_EQ(chart.colorStringData1(), QStringLiteral("#a4c032"));
  EXPECT_EQ(chart.title(), QStringLiteral("Title"));
  QImage image = PaintPie(Pie(chart));
  // Colour 1 (green) for 300 degrees, then colour 2 (red) for 60.
  const struct {
    double angle;
    bool green;
  } probes[] = {{10, true}, {150, true}, {290, true}, {310, false}, {350, false}};
  for (const auto& probe : probes) {
    SCOPED_TRACE(probe.angle);
    QColor c = At(image, probe.angle, 0.5);
    EXPECT_GT(c.alpha(), 100);
    if (probe.green)
      EXPECT_GT(c.green(), c.red());
    else
      EXPECT_GT(c.red(), c.green() + 40);
  }
  // Just clockwise of a slice's start the colour is full; the white rim lies at 90 % to 100 %.
  EXPECT_GT(At(image, 5, 0.3).alpha(), 220);
  QColor rim = At(image, 180, 0.93);
  // Neither limit is met by the first slice's colour, with red 0xa4 (164) and blue 0x32 (50), so
  // passing both points to the white rim.
  EXPECT_GT(rim.red(), 200);
  EXPECT_GT(rim.blue(), 200);
}

TEST_F(LabelTest, PieWithoutValuesIsAGreyDiscAndDisabledIsTranslucent) {
  PieChartWidget chart;
  chart.resize(300, 200);
  chart.show();
  // With a sum of zero there are no shares to draw, and the disc has to be painted all the same.
  chart.setAllValue(0, 0, 0);
  QImage grey = PaintPie(Pie(chart));
  for (double angle : {0.0, 90.0, 200.0, 300.0}) {
    QColor c = At(grey, angle, 0.5);
    EXPECT_GT(c.alpha(), 100);
    // Nearly equal channels mean grey, whatever its lightness.
    EXPECT_NEAR(c.red(), c.green(), 3);
    EXPECT_NEAR(c.green(), c.blue(), 3);
  }
  chart.setAllValue(25, 5, 0);
  chart.setEnabled(false);
  QImage disabled = PaintPie(Pie(chart));
  const int alpha = At(disabled, 5, 0.1).alpha();
  // Half of 255 is about 128, so the range accepts a disc drawn at half opacity; the same spot
  // must be above 220 once the chart is enabled again.
  EXPECT_GE(alpha, 115);
  EXPECT_LE(alpha, 140);
  chart.setEnabled(true);
  EXPECT_GT(At(PaintPie(Pie(chart)), 5, 0.1).alpha(), 220);
}

TEST_F(LabelTest, PieGeometryAndLegend) {
  PieChartWidget chart;
  chart.show();
  QWidget* pie = Pie(chart);
  // Resizes the pie itself, not the chart, so that the pixel positions below follow from known
  // numbers.
  pie->resize(100, 60);
  QImage image = PaintPie(pie);
  // size 50, outer square at (45, 8): nothing left of x 45 or above y 8.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < 45; ++x) ASSERT_EQ(image.pixelColor(x, y).alpha(), 0) << x << "," << y;
  // Row 7 is the last one above the square.
  for (int x = 0; x < image.width(); ++x) ASSERT_EQ(image.pixelColor(x, 7).alpha(), 0) << x;
  // The centre: 45 + 25 and 8 + 25.
  EXPECT_GT(image.pixelColor(70, 33).alpha(), 0);

  // A zero between two values leaves no gap and shows "(0)"; row 3 shows only with a text.
  chart.setValueData1(10);
  chart.setValueData2(0);
  chart.setValueData3(10);
  const auto values = chart.findChildren<QLabel*>();
  QStringList texts;
  // findChildren() also returns the SmartLabels, as they derive from QLabel; leaving them out
  // keeps the plain labels, where the numbers in brackets stand.
  for (QLabel* label : values)
    if (!qobject_cast<SmartLabel*>(label)) texts.append(label->text());
  EXPECT_TRUE(texts.contains(QStringLiteral("(0)")));
  EXPECT_TRUE(texts.contains(QStringLiteral("(10)")));
  chart.setLabelData3(QStringLiteral("Other"));
  EXPECT_EQ(chart.labelData3(), QStringLiteral("Other"));
  chart.setColorData3(QStringLiteral("blue"));
  // A colour set by name reads back in its hexadecimal form.
  EXPECT_EQ(chart.colorStringData3(), QStringLiteral("#0000ff"));
  chart.resize(300, 200);
  QImage whole = chart.grab().toImage();
  EXPECT_FALSE(whole.isNull());
}

TEST_F(LabelTest, LegendSquareShowsTheColour) {
  PieChartWidget chart;
  chart.resize(300, 200);
  chart.show();
  auto* grid = static_cast<QGridLayout*>(chart.layout());
  // Grid row 1 holds the first value's legend entry, and the coloured square is the first item in
  // it.
  QWidget* row = grid->itemAtPosition(1, 0)->widget();
  QWidget* box = row->layout()->itemAt(0)->widget();
  QImage image(box->size(), QImage::Format_ARGB32);
  // White instead of transparent, so that a half-transparent colour shows up as a lighter one. The
  // image is filled again before the second drawing, or the first square would shine through.
  image.fill(Qt::white);
  box->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
  // The square is 10 pixels high and centred in its box: a box of 20 puts its top at 5. The pixel
  // at (4, top + 4) lies inside it, the one at (0, top) on its grey border.
  const int top = (box->height() - 10) / 2;
  EXPECT_EQ(image.pixelColor(4, top + 4), QColor(QStringLiteral("#a4c032")));
  EXPECT_EQ(image.pixelColor(0, top), QColor(Qt::gray));
  chart.setEnabled(false);
  image.fill(Qt::white);
  box->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
  QColor faded = image.pixelColor(4, top + 4);
  // Red 164 at half strength over white 255 comes to about 209.
  EXPECT_GT(faded.red(), 0xa4);  // half the colour over white
}

}  // namespace
