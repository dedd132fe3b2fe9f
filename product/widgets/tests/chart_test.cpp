// The pie chart and the big pie chart card, made by the product collection and
// drawn offscreen; chosen pixels of the renders are checked.
#include <gtest/gtest.h>

#include <QLabel>
#include <QtMath>
#include <limits>

#include "product/widgets/tests/HlnTestSupport.h"

namespace {

using namespace hlntest;

// The pixel at a clock angle (degrees clockwise from twelve) and a radius from the centre.
QRgb At(const QImage& image, QPoint centre, double degrees, double radius) {
  const double a = qDegreesToRadians(degrees);
  // Image rows count downwards, so the cosine is subtracted: 90 degrees at radius 30 from (50, 50)
  // is (80, 50).
  return image.pixel(centre.x() + qRound(radius * qSin(a)), centre.y() - qRound(radius * qCos(a)));
}

// Builds the chart through the collection and sets it up by property name, so the test needs no
// PieChart header.
std::unique_ptr<QWidget> Chart(Loader& loader, QSize size, std::initializer_list<double> values) {
  std::unique_ptr<QWidget> chart(loader.Create("PieChart"));
  chart->resize(size);
  chart->setProperty("glowSize", 0.0);
  // With alpha 255 both ends of the gradient are the same colour, so an enabled slice is even and
  // its pixels can be compared directly.
  chart->setProperty("gradientAlpha", 255);
  const QColor colors[] = {Qt::red, Qt::green, Qt::blue};
  for (int i = 0; i < 3; ++i) chart->setProperty(("color" + QByteArray::number(i)).constData(), colors[i]);
  int i = 0;
  for (double v : values) chart->setProperty(("value" + QByteArray::number(i++)).constData(), v);
  // Clears the values not given; a list of fewer than two would otherwise keep the constructor's
  // 25 or 5.
  for (; i < 10; ++i) chart->setProperty(("value" + QByteArray::number(i)).constData(), 0.0);
  return chart;
}

// Equal values give 1920 sixteenths, or 120 degrees, each, so the middles lie at 60, 180 and 300
// degrees.
TEST(PieChart, ThreeEqualSlicesRunClockwiseFromTwelve) {
  Loader loader;
  auto chart = Chart(loader, QSize(100, 100), {1, 1, 1});
  QImage image = Render(chart.get(), "pie_three");
  const QPoint c(50, 50);
  EXPECT_TRUE(Near(At(image, c, 60, 30), Qt::red));
  EXPECT_TRUE(Near(At(image, c, 180, 30), Qt::green));
  EXPECT_TRUE(Near(At(image, c, 300, 30), Qt::blue));
  // Just either side of twelve o'clock: the last slice ends where the first begins.
  EXPECT_TRUE(Near(At(image, c, 5, 40), Qt::red));
  EXPECT_TRUE(Near(At(image, c, 355, 40), Qt::blue));
}

TEST(PieChart, EmptyAndDisabledCircles) {
  Loader loader;
  // The negative value is stored as 0, which makes the total 0 and selects the empty circle.
  auto chart = Chart(loader, QSize(100, 100), {0, -3, 0});
  EXPECT_EQ(chart->property("value1").toDouble(), 0.0);
  QImage enabled = Render(chart.get(), "pie_empty");
  EXPECT_TRUE(Near(enabled.pixel(50, 50), QColor(Qt::lightGray)));
  EXPECT_TRUE(Near(At(enabled, {50, 50}, 200, 40), QColor(Qt::lightGray)));
  // At 60 degrees the gradient is five sixths of the way from alpha 255 to the disabled 127, about
  // 148, so the background shows through the grey.
  chart->setEnabled(false);
  QImage disabled = Render(chart.get(), "pie_empty_disabled");
  // Where the gradient reaches the slice colour, half transparent: lighter than the enabled grey.
  EXPECT_GT(qRed(At(disabled, {50, 50}, 60, 30)), qRed(At(enabled, {50, 50}, 60, 30)) + 10);
}

TEST(PieChart, ValuesThatAreNoNumbersCountAsNothing) {
  Loader loader;
  for (double bad : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    // The bad value takes no room, and the other two get 180 degrees each, with their middles at
    // 90 and 270.
    auto chart = Chart(loader, QSize(100, 100), {bad, 1, 1});
    EXPECT_EQ(chart->property("value0").toDouble(), 0.0);
    QImage image = Render(chart.get(), "pie_not_a_number");
    EXPECT_TRUE(Near(At(image, {50, 50}, 90, 30), Qt::green));
    EXPECT_TRUE(Near(At(image, {50, 50}, 270, 30), Qt::blue));
  }
}

TEST(PieChart, WideWidgetAndGlow) {
  Loader loader;
  // The square is 100 wide and starts at x = 50, so the pie's centre is at (100, 50).
  auto wide = Chart(loader, QSize(200, 100), {1, 1, 1});
  QImage image = Render(wide.get(), "pie_wide");
  EXPECT_EQ(image.pixel(20, 50), image.pixel(1, 1));  // the background, left of the square
  EXPECT_TRUE(Near(At(image, {100, 50}, 60, 30), Qt::red));

  auto glowing = Chart(loader, QSize(100, 100), {1, 1, 1});
  glowing->setProperty("glowColor", QColor(Qt::black));
  // The inset of 10 leaves a pie of radius 40, so radius 44 lies in the ring outside it.
  glowing->setProperty("glowSize", 0.2);
  QImage glow = Render(glowing.get(), "pie_glow");
  // The ring outside the inset pie (k = 10) shows the glow; with glowSize 0 the pie reaches it.
  EXPECT_LT(qRed(At(glow, {50, 50}, 60, 44)), 120);
  EXPECT_FALSE(Near(At(glow, {50, 50}, 60, 44), Qt::red, 40));
  glowing->setProperty("glowSize", 0.0);
  EXPECT_TRUE(Near(At(Render(glowing.get(), "pie_noglow"), {50, 50}, 60, 44), Qt::red, 40));
}

TEST(BigPieChartCard, StatusShieldAndTexts) {
  Loader loader;
  std::unique_ptr<QWidget> card(loader.Create("BigPieChartCard"));
  QWidget* status = card->findChild<QWidget*>("loc_status");
  QWidget* shield = card->findChild<QWidget*>("shieldContainer");
  QWidget* title = card->findChild<QWidget*>("loc_label");
  // Stops the test here if a child is missing, before the pointers are used.
  ASSERT_TRUE(status && shield && title);
  EXPECT_EQ(card->property("loc_label").toString(), "Name in one line");
  // The card is never shown in this test, so isVisible() would be false for every child;
  // isHidden() tells whether the child itself was hidden.
  EXPECT_TRUE(status->isHidden());
  EXPECT_TRUE(shield->isHidden());

  card->setProperty("loc_description", "Two lines of text about the backup");
  card->setProperty("status", "Protected");
  EXPECT_FALSE(status->isHidden());
  // The accessible description follows whichever of status and description was set last, as the
  // next two lines confirm.
  EXPECT_EQ(card->accessibleDescription(), "Protected");
  card->setProperty("loc_description", "Later");
  EXPECT_EQ(card->accessibleDescription(), "Later");
  card->setProperty("status", "");
  EXPECT_TRUE(status->isHidden());
  card->setProperty("loc_label", "A title far too long to fit in one line of this card");
  // The property gives back the whole title, however much of it fits on the card.
  EXPECT_EQ(card->property("loc_label").toString(), "A title far too long to fit in one line of this card");
  EXPECT_EQ(card->accessibleName(), card->property("loc_label").toString());

  card->setProperty("hasShield", true);
  EXPECT_FALSE(shield->isHidden());
  // The title gives up its expanding policy while the shield stands beside it, and gets it back
  // below.
  EXPECT_EQ(title->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
  card->setProperty("hasShield", false);
  EXPECT_TRUE(shield->isHidden());
  EXPECT_EQ(title->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
  // Without the picture the shield stays hidden and the title keeps its place.
  card->findChild<QLabel*>("shieldIcon")->setPixmap(QPixmap());
  card->setProperty("hasShield", true);
  EXPECT_TRUE(shield->isHidden());
  EXPECT_EQ(title->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
  // The property keeps what was asked for, even though the shield is not shown.
  EXPECT_TRUE(card->property("hasShield").toBool());
}

TEST(BigPieChartCard, ForwardsTheChartAndDrawsIt) {
  Loader loader;
  std::unique_ptr<QWidget> card(loader.Create("BigPieChartCard"));
  card->resize(152, 208);
  card->setProperty("glowSize", 0.0);
  card->setProperty("gradientAlpha", 255);
  card->setProperty("color0", QColor(Qt::red));
  card->setProperty("value0", 2.0);
  // With this default slice cleared, slice 0 should fill the whole circle, so a pixel off the
  // centre is red whatever its direction.
  card->setProperty("value1", 0.0);
  QWidget* chart = card->findChild<QWidget*>("piechart");
  // Read from the inner chart, not from the card, to show that the value was passed on.
  EXPECT_EQ(chart->property("value0").toDouble(), 2.0);
  EXPECT_EQ(card->property("glowSize").toDouble(), 0.0);
  EXPECT_EQ(chart->size(), QSize(88, 88));
  card->show();
  QImage image = Render(card.get(), "big_card");
  // The middle of the 88 x 88 chart, in the card's coordinates, because the render covers the
  // whole card.
  const QPoint centre = chart->mapTo(card.get(), QPoint(44, 44));
  EXPECT_TRUE(Near(image.pixel(centre + QPoint(10, 10)), Qt::red));
}

}  // namespace
