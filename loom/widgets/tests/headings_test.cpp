// Page and window headings offscreen: the help card, the separator, links, and the
// window heading's balanced margins and height.
#include <gtest/gtest.h>

#include <QFrame>
#include <QLayout>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include "loom/widgets/cards/MiniCardWidget.h"
#include "loom/widgets/labels/MovieLabel.h"
#include "loom/widgets/pages/Headings.h"
#include "loom/widgets/tests/WidgetTestSupport.h"

namespace {

using namespace widgettest;

// The card reads as absent until the heading is on screen, so that check has to come before show()
// and HasHelpCard() is asked only after the exposure wait.
TEST(PageHeading, HelpCardSeparatorAndLinks) {
  App();
  PageHeading heading;
  EXPECT_EQ(heading.objectName(), QStringLiteral("PageHeadingTemplate"));
  EXPECT_FALSE(heading.property("helpCard").toBool());  // not on screen yet
  heading.resize(650, 72);
  heading.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&heading));
  EXPECT_TRUE(heading.HasHelpCard());
  heading.SetHelpCard(false);
  EXPECT_FALSE(heading.HasHelpCard());

  auto* line = heading.findChild<QFrame*>(QStringLiteral("line"));
  ASSERT_NE(line, nullptr);
  heading.SetSeparatorVisible(true);  // never hidden: left as it is
  // Taken before the first hide, so that the last comparison proves that hiding and showing again
  // gives back the same width. The check above zero keeps two empty widths from passing as equal.
  const int width = line->width();
  EXPECT_GT(width, 0);
  heading.SetSeparatorVisible(false);
  EXPECT_FALSE(heading.GetSeparatorVisible());
  heading.SetSeparatorVisible(true);
  EXPECT_EQ(line->width(), width);

  QSignalSpy links(&heading, &PageHeading::linkActivated);
  auto* description = heading.findChild<QLabel*>(QStringLiteral("description"));
  ASSERT_NE(description, nullptr);
  heading.setProperty("loc_description", QStringLiteral("See <a href=\"help:topic\">this</a>."));
  // Emitted on the inner label instead of clicked, so the test needs no position of the link text
  // and checks just that the heading passes the target on through its own signal.
  emit description->linkActivated(QStringLiteral("help:topic"));
  ASSERT_EQ(links.size(), 1);
  EXPECT_EQ(links.at(0).at(0).toString(), QStringLiteral("help:topic"));
  heading.setProperty("loc_title", QStringLiteral("Backups"));
  EXPECT_EQ(heading.property("loc_title").toString(), QStringLiteral("Backups"));
}

// One row of the table below: the two switches set before the show, then the widths expected as
// the maximum of each margin widget. The visibility is checked on the left margin alone.
struct MarginCase {
  bool hideIcon;
  bool helpCard;
  int left, right;
  bool marginsVisible;
};

TEST(WindowHeading, MarginsBalanceIconAndCardAfterTheFirstShow) {
  App();
  // Left margin plus icon equals right margin plus card, which keeps the texts centred: 56 + 0 = 8
  // + 48 with the icon hidden, and 8 + 64 = 24 + 48 with both shown.
  const MarginCase cases[] = {
      {true, true, 56, 8, true},    // the defaults
      {false, true, 8, 24, true},   // icon 64 and card 48
      {true, false, 0, 0, false},   // the texts use the whole width
  };
  for (const MarginCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hideIcon << c.helpCard);
    WindowHeading heading;
    EXPECT_TRUE(heading.IsIconHidden());
    EXPECT_TRUE(heading.HasHelpCard());
    EXPECT_FALSE(heading.IsDescriptionHidden());
    heading.HideIcon(c.hideIcon);
    heading.SetHelpCard(c.helpCard);
    heading.resize(650, 64);
    heading.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&heading));
    heading.UpdateMargins();
    auto* left = heading.findChild<QWidget*>(QStringLiteral("headingLeftMargin"));
    auto* right = heading.findChild<QWidget*>(QStringLiteral("headingRightMargin"));
    EXPECT_EQ(left->maximumWidth(), c.left);
    EXPECT_EQ(right->maximumWidth(), c.right);
    EXPECT_EQ(left->isVisible(), c.marginsVisible);
    const int card = c.helpCard ? heading.findChild<MiniCardWidget*>(QStringLiteral("helpButton"))->height() : 0;
    // The tallest part sets the height and 56 is the floor: the last case, with neither icon nor
    // card, gives 56. Equal minimum and maximum mean that the height is fixed.
    const int expected = std::max({56, c.hideIcon ? 0 : 64, card});
    EXPECT_EQ(heading.minimumHeight(), expected);
    EXPECT_EQ(heading.maximumHeight(), expected);
  }
}

TEST(WindowHeading, HidingTheDescriptionCentresTheTitleAndShowingRestoresTheSpace) {
  App();
  WindowHeading heading;
  auto* title = heading.findChild<QLabel*>(QStringLiteral("title"));
  heading.resize(650, 64);
  heading.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&heading));
  const int top = title->y();
  heading.HideDescription(true);
  // Lays out at once; without it y() could still be the place from before the description was
  // hidden.
  heading.layout()->activate();
  EXPECT_FALSE(heading.findChild<QLabel*>(QStringLiteral("description"))->isVisible());
  EXPECT_NE(title->y(), top);
  heading.HideDescription(false);
  heading.layout()->activate();
  EXPECT_EQ(title->y(), top);
  EXPECT_EQ(top, 8);
}

}  // namespace
