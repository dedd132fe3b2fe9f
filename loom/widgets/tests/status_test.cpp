// Status lines, their container, the block list, the status picture and the style accessors.
#include <gtest/gtest.h>

#include <QCursor>
#include <QFontInfo>
#include <QLabel>
#include <QResource>
#include <QSlider>
#include <QSignalSpy>
#include <QTest>

#include "loom/widgets/labels/LinkLabel.h"
#include "loom/widgets/labels/OnOffSwitchWidget.h"
#include "loom/widgets/labels/SmartLabel.h"
#include "loom/widgets/status/StatusItemContainer.h"
#include "loom/widgets/status/StatusLineWidget.h"
#include "loom/widgets/status/StatusNameDescBlock.h"
#include "loom/widgets/status/StatusNameDescList.h"
#include "loom/widgets/status/StatusStyle.h"
#include "loom/widgets/status/StatusWidget.h"
#include "loom/widgets/tests/WidgetTestSupport.h"

namespace {

using namespace widgettest;

// Exercises the status widgets through their properties and setters, then reads the effect from
// child widgets found by object name, so those names are part of what the tests fix. A line
// combines text, status, link and switch; a container shows or hides itself with its lines; a list
// turns a map of records into blocks with icons. The remaining tests cover a picture placed
// relative to a sibling and the shared fonts, brushes and palettes. The application object is
// created in SetUp, before a test body builds its first widget.
class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override { App(); }
};

TEST_F(StatusTest, LineShowsItsLinkInBrackets) {
  QWidget window;
  auto* line = new StatusLineWidget(&window);
  line->setGeometry(0, 0, 469, 16);
  window.resize(469, 16);
  window.show();
  EXPECT_EQ(line->objectName(), QStringLiteral("StatusLine"));
  EXPECT_EQ(line->text(), QStringLiteral("Very long text"));
  auto* link = line->findChild<LinkLabel*>(QStringLiteral("linklabel"));
  QSignalSpy clicked(line, &StatusLineWidget::clickedLink);
  // Setting by name checks that the property is declared: for an unknown name Qt would just store
  // a dynamic property and the link's text would not change.
  line->setProperty("linklabel", QStringLiteral("more"));
  EXPECT_EQ(link->text(), QStringLiteral("(<u>more</u>)"));
  EXPECT_FALSE(link->isEnabled());
  line->setProperty("linkenabled", true);
  // Enabling rewrites the markup as well as the state: the underlined text becomes an anchor, and
  // the brackets stay outside it.
  EXPECT_EQ(link->text(), QStringLiteral("(<a href>more</a>)"));
  EXPECT_TRUE(link->isEnabled());
  const QPoint onText(3, link->height() / 2);
  // A simulated press does not move the real cursor, so it is placed on the same point to make
  // both positions agree.
  QCursor::setPos(link->mapToGlobal(onText));
  QTest::mousePress(link, Qt::LeftButton, {}, onText);
  // The press alone reports the click; no release is sent.
  EXPECT_EQ(clicked.count(), 1);
  line->setLinkLabel(QString());
  // An empty label removes the brackets too, rather than leaving "()" on the line.
  EXPECT_TRUE(link->text().isEmpty());
  line->setText(QStringLiteral("Antivirus"));
  EXPECT_EQ(line->findChild<QLabel*>(QStringLiteral("text"))->text(), QStringLiteral("Antivirus"));
  line->setStatus(QStringLiteral("Up to date"));
  EXPECT_EQ(line->status(), QStringLiteral("Up to date"));
}

TEST_F(StatusTest, SwitchLayoutRestoresTheStatusAlignment) {
  QWidget window;
  auto* line = new StatusLineWidget(&window);
  // The window must be on screen, since isVisible is false for a child of a hidden window whatever
  // its own state.
  window.show();
  auto* status = line->findChild<SmartLabel*>(QStringLiteral("status"));
  auto* container = line->findChild<QWidget*>(QStringLiteral("switchContainer"));
  auto* sw = line->findChild<OnOffSwitchWidget*>(QStringLiteral("stateSwitch"));
  EXPECT_FALSE(sw->isVisible());
  // An unusual alignment is chosen so that restoring the earlier value can be told apart from
  // resetting to a default.
  status->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
  line->setProperty("hasSwitch", true);
  EXPECT_TRUE(sw->isVisible());
  // The switch forces its own alignment and lets the container shrink to 0. Turning it off brings
  // back the saved alignment and the fixed policy with a minimum width of 140.
  EXPECT_EQ(status->alignment(), Qt::AlignRight | Qt::AlignVCenter);
  EXPECT_EQ(container->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
  EXPECT_EQ(container->minimumWidth(), 0);
  line->setHasSwitch(false);
  EXPECT_FALSE(sw->isVisible());
  EXPECT_EQ(status->alignment(), Qt::AlignHCenter | Qt::AlignBottom);
  EXPECT_EQ(container->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
  EXPECT_EQ(container->minimumWidth(), 140);
  // The switch state passes through, and a user change is reported.
  QSignalSpy changed(line, &StatusLineWidget::StateChanged);
  // The value is accepted in lower case and read back in its normal form, "On".
  line->setProperty("switchState", QStringLiteral("on"));
  EXPECT_EQ(line->switchState(), QStringLiteral("On"));
  line->setSwitchEnabled(false);
  EXPECT_FALSE(line->switchEnabled());
  // Disabling blocks user input, not setValue, so the slider still moves. The spy has been
  // listening since before the switch went on, so a count of one means that setting the property
  // was silent and the slider's change was reported.
  sw->findChild<QSlider*>()->setValue(0);
  EXPECT_EQ(changed.count(), 1);
}

TEST_F(StatusTest, ContainerShowsWhileOneLineIsVisible) {
  QWidget window;
  auto* container = new StatusItemContainer(&window);
  auto* first = new StatusLineWidget(container);
  auto* second = new StatusLineWidget(container);
  window.show();
  container->ensurePolished();
  // isHidden reads the widget's own flag, so the container has hidden itself although its window
  // is shown and neither line was hidden explicitly.
  EXPECT_TRUE(container->isHidden());
  EXPECT_EQ(container->minimumSizeHint(), QSize(16, 8));
  first->hide();
  second->hide();
  EXPECT_TRUE(container->isHidden());
  // A line cannot become visible inside a hidden parent, so the container has to go by the line's
  // own shown state; waiting for real visibility would keep both hidden.
  first->show();
  EXPECT_FALSE(container->isHidden());
  first->hide();
  EXPECT_TRUE(container->isHidden());
  container->setProperty("title", QStringLiteral("Protection"));
  EXPECT_EQ(container->findChild<QLabel*>(QStringLiteral("titleLabel"))->text(), QStringLiteral("Protection"));
}

TEST_F(StatusTest, BlockListFollowsTheSelectedRecordsInKeyOrder) {
  StatusNameDescList list;
  auto record = [](bool select, const char* status, const char* name, const char* error) {
    return QVariantMap{{"select", select}, {"status", status}, {"name", name}, {"error", error}};
  };
  list.setShortStatusText({{"install_error", "Failed"}});
  // "b" is inserted first, but QVariantMap sorts by key, so Alpha becomes the first block. Its
  // status is looked up in the short texts and gives "Failed", while the record's own error, "Disk
  // full", becomes the description.
  list.setProperty("statusLineData", QVariantMap{{"b", record(true, "success", "Beta", "")},
                                                 {"a", record(true, "install_error", "Alpha", "Disk full")}});
  QList<StatusNameDescBlock*> blocks = list.findChildren<StatusNameDescBlock*>();
  ASSERT_EQ(blocks.size(), 2);
  EXPECT_EQ(blocks[0]->name(), QStringLiteral("Alpha"));
  EXPECT_EQ(blocks[0]->nameTooltip(), QStringLiteral("Alpha"));
  EXPECT_EQ(blocks[0]->error(), QStringLiteral("Failed"));
  EXPECT_EQ(blocks[0]->description(), QStringLiteral("Disk full"));
  EXPECT_EQ(blocks[1]->name(), QStringLiteral("Beta"));
  // No short text exists for "success", so the error stays empty; the empty error text of the
  // record likewise leaves the description hidden.
  EXPECT_TRUE(blocks[1]->error().isEmpty());
  auto* description = blocks[1]->findChild<SmartLabel*>(QStringLiteral("description"));
  EXPECT_TRUE(description->isHidden());

  list.setStatusLineData(QVariantMap{{"b", record(true, "success", "Beta", "")},
                                     {"a", record(false, "install_error", "Alpha", "Disk full")}});
  blocks = list.findChildren<StatusNameDescBlock*>();
  // Blocks belong to positions, not to records. With Alpha deselected the first block is refilled
  // with Beta, and the surplus one is hidden but kept, so the count stays at two.
  ASSERT_EQ(blocks.size(), 2);
  EXPECT_EQ(blocks[0]->name(), QStringLiteral("Beta"));
  EXPECT_TRUE(blocks[1]->isHidden());
  // The list itself is never shown, so isVisible would be false for both blocks; isHidden still
  // tells them apart.
  EXPECT_FALSE(blocks[0]->isHidden());
}

TEST_F(StatusTest, StatusValuesChooseTheirIcons) {
  // The product registers the pictures at run time; these stand-ins are plain colours.
  ASSERT_TRUE(QResource::registerResource(QString(NV_STATUS_RCC)));
  const QColor ok(0, 200, 0), error(220, 0, 0), info(0, 0, 220);
  // Several statuses share one colour. An invalid QColor marks the rows that must give no icon:
  // "Success" fails because the match is case-sensitive, and the empty status has no picture.
  const struct {
    const char* status;
    QColor colour;
  } rows[] = {{"success", ok},         {"success_reboot", ok}, {"download_error", error}, {"install_error", error},
              {"check_error", error},  {"error_reboot", error}, {"user_cancel", info},    {"Success", QColor()},
              {"", QColor()}};
  StatusNameDescList list;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.status);
    QPixmap icon = StatusNameDescList::StatusIcon(QString::fromLatin1(row.status));
    if (!row.colour.isValid()) {
      EXPECT_TRUE(icon.isNull());
      continue;
    }
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.toImage().pixelColor(8, 8), row.colour);
    // The same through a block of the list.
    list.setStatusLineData({{"k", QVariantMap{{"select", true}, {"status", row.status}, {"name", "n"}}}});
    // The same list is used in all rounds with a single record, so the first block found must
    // carry the current row's icon and not one left from the row before.
    auto* block = list.findChild<StatusNameDescBlock*>();
    EXPECT_EQ(block->icon().toImage().pixelColor(8, 8), row.colour);
  }
  // Registration is global to the process, so it is undone for the tests that follow.
  QResource::unregisterResource(QString(NV_STATUS_RCC));
}

TEST_F(StatusTest, StatusWidgetFollowsItsMappedSibling) {
  QWidget window;
  auto* banner = new QWidget(&window);
  banner->setObjectName(QStringLiteral("banner"));
  banner->move(0, 30);
  auto* status = new StatusWidget(&window);
  EXPECT_EQ(status->accessibleName(), QStringLiteral("mainStatus"));
  status->SetStatusImageX(15);
  // Blanks around the sibling's name are trimmed before it is stored and looked up.
  status->SetStatusImageYMapTo(QStringLiteral(" banner "));
  EXPECT_EQ(status->GetStatusImageYMapTo(), QStringLiteral("banner"));
  status->SetStatusImageY(12);
  // Only y is relative to the sibling: 30 + 12 = 42, while x stays at 15.
  EXPECT_EQ(status->pos(), QPoint(15, 42));
  EXPECT_EQ(status->GetStatusImageX(), 15);
  // The result tells whether the widget moved; the setters have already placed it, so nothing
  // changes here.
  EXPECT_FALSE(status->UpdatePosition());
  banner->move(0, 50);
  // The new place is 50 + 12 = 62.
  EXPECT_TRUE(status->UpdatePosition());
  EXPECT_EQ(status->y(), 62);
  status->SetStatusImageYMapTo(QStringLiteral("nothing"));
  // For an unknown name the offset counts from the parent's top, so y falls from 62 to 12 and the
  // call again reports a move.
  EXPECT_TRUE(status->UpdatePosition());
  EXPECT_EQ(status->y(), 12);
  QPixmap picture(4, 4);
  status->setStatusImage(picture);
  EXPECT_EQ(status->statusImage().size(), QSize(4, 4));
}

TEST_F(StatusTest, StyleAccessors) {
  EXPECT_EQ(StatusFontLarge().pixelSize(), 24);
  EXPECT_EQ(StatusFontMedium().pixelSize(), 18);
  EXPECT_EQ(StatusFontSmall().pixelSize(), 11);
  // family() returns the requested name, not the font the system finds for it, so this holds even
  // where Arial is not installed.
  EXPECT_EQ(StatusFontLarge().family(), QStringLiteral("Arial"));
  EXPECT_EQ(StatusFontLarge().weight(), QFont::Normal);
  // Equal addresses show that the accessor returns a reference to one shared font instead of
  // building a new one for each call.
  EXPECT_EQ(&StatusFontLarge(), &StatusFontLarge());
  EXPECT_EQ(StatusBrushWhite().color(), QColor(Qt::white));
  EXPECT_EQ(StatusBrushLight().color(), QColor(0xf2, 0xf2, 0xf2));
  EXPECT_EQ(StatusBrushGray().color(), QColor(0x99, 0x99, 0x99));
  // A palette stores a separate colour for each group, so one that was set for active widgets
  // alone would fail in the other two rounds.
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    EXPECT_EQ(StatusPaletteGray().color(group, QPalette::WindowText), QColor(0x66, 0x66, 0x66));
    EXPECT_EQ(StatusPaletteDark().color(group, QPalette::WindowText), QColor(0x4d, 0x4d, 0x4d));
    EXPECT_EQ(StatusPaletteBlack().color(group, QPalette::WindowText), QColor(Qt::black));
  }
}

}  // namespace
