// Banners and title bars: layer alignment words, visible-part loading and its
// cache keys, edge shadows, the washed inactive fill, and the title bar's
// button arrangements, heights and tab strip.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>

#include "loom/widgets/tests/WidgetTestSupport.h"
#include "loom/widgets/windows/BannerWidget.h"
#include "loom/widgets/windows/TitleBar.h"

namespace {

using namespace widgettest;

// Qt needs an application object before the first widget is constructed, so the fixture makes sure
// of one for each test.
struct Banner : ::testing::Test {
  void SetUp() override { App(); }
};

// Words may come in any order and with extra spaces. The first word for an axis wins, so "right
// left top" gives right and top; an axis without a known word is centred, and unknown words are
// ignored.
TEST_F(Banner, AlignmentWords) {
  const struct {
    const char* text;
    Qt::Alignment expected;
  } cases[] = {
      {"center top", Qt::AlignHCenter | Qt::AlignTop},
      {"top center", Qt::AlignHCenter | Qt::AlignTop},
      {"left", Qt::AlignLeft | Qt::AlignVCenter},
      {"bottom right", Qt::AlignRight | Qt::AlignBottom},
      {"  right   left top", Qt::AlignRight | Qt::AlignTop},
      {"", Qt::AlignCenter},
      {"middle upper", Qt::AlignCenter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    BannerWidget banner;
    // Starting from another value makes each case a real change, the empty text included.
    banner.setMiddleAlignment("x");
    banner.setMiddleAlignment(c.text);
    EXPECT_EQ(banner.Layer(1).GetAlignment(), c.expected);
    // The getter returns the text exactly as it was set, not a tidied form.
    EXPECT_EQ(banner.middleAlignment(), c.text);
  }
}

// In a 400x100 picture, columns 0 to 199 of the top half are red and 200 to 399 green, with the
// whole bottom half blue. Subtracting the halves from the full size covers odd sizes too.
QString WriteImage(const QString& path, QSize size) {
  QImage image(size, QImage::Format_ARGB32);
  // Each quarter its own colour, to tell which part was read.
  QPainter painter(&image);
  painter.fillRect(0, 0, size.width() / 2, size.height() / 2, Qt::red);
  painter.fillRect(size.width() / 2, 0, size.width() - size.width() / 2, size.height() / 2, Qt::green);
  painter.fillRect(0, size.height() / 2, size.width(), size.height() - size.height() / 2, Qt::blue);
  // Painting has to be finished before the image is saved.
  painter.end();
  image.save(path);
  return path;
}

// A right top alignment of a 400x100 picture in a 100x40 banner selects columns 300 to 399 and
// rows 0 to 39. The cache key ends with these inclusive corners, after the file's path and its
// modification time in whole seconds.
TEST_F(Banner, LayersReadOnlyTheVisiblePartUnderAKeyOfFileTimeAndClip) {
  QTemporaryDir dir;
  const QString path = WriteImage(dir.filePath("wide.png"), QSize(400, 100));
  BannerWidget banner;
  banner.resize(100, 40);
  banner.show();
  banner.setBackgroundAlignment("right top");
  // Surrounding blanks and doubled quotes must be stripped from the path.
  banner.setBackgroundImagePath("  \"\"" + path + "\"\" ");
  EXPECT_EQ(banner.backgroundImagePath(), path);
  const QPixmap& part = banner.Layer(0).GetPixmap();
  EXPECT_EQ(part.size(), QSize(100, 40));
  // Pixel (50, 20) of the part is (350, 20) of the file, inside the green area.
  EXPECT_EQ(part.toImage().pixelColor(50, 20), QColor(Qt::green));  // the top right of the picture
  const QFileInfo info(path);
  EXPECT_EQ(banner.Layer(0).LastCacheKey(),
            QString("nv_loom_pixmap_%1_%2_300_0_399_39").arg(info.absoluteFilePath()).arg(info.lastModified().toSecsSinceEpoch()));

  // Growing reads again with the larger clip; a newer file gives a new key.
  banner.resize(200, 80);
  EXPECT_EQ(banner.Layer(0).GetPixmap().size(), QSize(200, 80));
  // At 200x80 the clip starts at column 400 - 200 = 200 and ends at row 79.
  EXPECT_TRUE(banner.Layer(0).LastCacheKey().endsWith("_200_0_399_79"));
  const QString before = banner.Layer(0).LastCacheKey();
  QFile::remove(path);
  WriteImage(path, QSize(400, 100));
  QFile touched(path);
  ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
  // The key counts whole seconds, and the file may be rewritten within the same second, so its
  // time is moved 100 seconds ahead.
  touched.setFileTime(QDateTime::currentDateTime().addSecs(100), QFileDevice::FileModificationTime);
  touched.close();
  // A resize to the current size would do nothing, hence the step to 81 and back.
  banner.resize(200, 81);
  banner.resize(200, 80);
  EXPECT_NE(banner.Layer(0).LastCacheKey(), before);

  // Missing and unreadable files leave the layer empty.
  MessageCapture capture;
  banner.setMiddleImagePath(dir.filePath("absent.png"));
  EXPECT_TRUE(banner.Layer(1).GetPixmap().isNull());
  QFile junk(dir.filePath("junk.png"));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("not a picture");
  junk.close();
  banner.setTopmostImagePath(junk.fileName());
  EXPECT_TRUE(banner.Layer(2).GetPixmap().isNull());
  // The file exists but cannot be decoded, which must be reported exactly once.
  EXPECT_EQ(capture.Count(QString("Can not read image \"%1\"").arg(junk.fileName())), 1);
}

// Renders the widget into an image without needing it on screen; the fixed format makes pixel
// reads comparable.
QImage Shot(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_ARGB32); }

TEST_F(Banner, EdgeShadowsAndTheWashedInactiveFill) {
  BannerWidget banner;
  banner.resize(60, 40);
  banner.setBackgroundColor(QColor(255, 255, 255));
  banner.setShadows(BannerWidget::TopShadow | BannerWidget::LeftShadow);
  banner.setShadowWidth(6);
  const QImage shot = Shot(&banner);
  // Nearly the full shadow colour on the first row and column, nearly nothing on the sixth.
  EXPECT_LT(shot.pixelColor(30, 0).red(), 60);
  EXPECT_LT(shot.pixelColor(0, 20).red(), 60);
  EXPECT_GT(shot.pixelColor(30, 5).red(), 200);
  EXPECT_GT(shot.pixelColor(5, 20).red(), 200);
  // Row 20 and column 30 lie beyond the 6-pixel shadows of the top and left edges, so the fill
  // must be untouched.
  EXPECT_EQ(shot.pixelColor(30, 20), QColor(255, 255, 255));
  EXPECT_LT(shot.pixelColor(30, 1).red(), shot.pixelColor(30, 3).red());

  // Washing pulls the channels together: the spread of 128 between blue and red shrinks to 98 - 56
  // = 42. A gray stays gray and becomes lighter.
  EXPECT_EQ(BannerWidget::WashedColor(QColor(0, 0, 128)), QColor(56, 56, 98));
  EXPECT_EQ(BannerWidget::WashedColor(QColor(200, 200, 200)), QColor(236, 236, 236));
  // The banner of an inactive window with the wash on (offscreen, a grabbed
  // widget has no active window).
  BannerWidget washed;
  washed.resize(20, 20);
  washed.setBackgroundColor(QColor(0, 0, 128));
  EXPECT_EQ(Shot(&washed).pixelColor(10, 10), QColor(0, 0, 128));
  washed.setInactiveColorActivate(true);
  EXPECT_EQ(Shot(&washed).pixelColor(10, 10), QColor(56, 56, 98));
}

// All steps run on the same bar, so a result can depend on the state left by the row before: the
// first two rows pass the same flags but expect NoButtons and then 0. Keep their order when adding
// rows. The close button's style is "alone" when it is the one button shown.
TEST_F(Banner, TitleBarWindowButtons) {
  TitleBar bar;
  bar.resize(400, 88);
  // isVisible() on the buttons can be true only once the bar itself is shown.
  bar.show();
  auto* minimize = bar.findChild<QPushButton*>("titleBarButtonMinimize");
  auto* maximize = bar.findChild<QPushButton*>("titleBarButtonMaximize");
  auto* close = bar.findChild<QPushButton*>("titleBarButtonClose");
  ASSERT_TRUE(minimize && maximize && close);
  using TB = CommonTypes;
  const struct {
    int flags;
    int expected;
    bool min, max, cls;
    const char* style;
  } steps[] = {
      {TB::NoButtons, TB::NoButtons, false, false, false, "grouped"},
      {TB::NoButtons, 0, false, false, false, "grouped"},
      {0, TB::NoButtons, false, false, false, "grouped"},
      {TB::CloseButton, TB::CloseButton, false, false, true, "alone"},
      {TB::MinimizeButton | TB::CloseButton, TB::MinimizeButton | TB::CloseButton, true, false, true, "grouped"},
      {TB::MinimizeButton | TB::NoButtons, TB::NoButtons, false, false, false, "grouped"},
      {7, 7, true, true, true, "grouped"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.flags);
    bar.SetWindowButtons(TB::TitleBarButtons(s.flags));
    EXPECT_EQ(int(bar.GetWindowButtons()), s.expected);
    EXPECT_EQ(minimize->isVisible(), s.min);
    EXPECT_EQ(maximize->isVisible(), s.max);
    EXPECT_EQ(close->isVisible(), s.cls);
    EXPECT_EQ(close->property("titleBarButtonStyle").toString(), s.style);
  }

  QSignalSpy closed(&bar, &TitleBar::closeButton);
  QSignalSpy minimized(&bar, &TitleBar::minimizeButton);
  close->click();
  bar.findChild<QPushButton*>("macTitleBarButtonClose")->click();
  minimize->click();
  // The close buttons of both styles feed the same signal, so two clicks on different buttons
  // count as two.
  EXPECT_EQ(closed.count(), 2);
  EXPECT_EQ(minimized.count(), 1);
}

// Without a banner the bar shrinks from 88 to 24 and shows the caption area instead; turning the
// banner back on restores 88.
TEST_F(Banner, TitleBarModesAndHeights) {
  QWidget window;
  // The window is the parent and deletes the bar.
  auto* bar = new TitleBar(&window);
  EXPECT_EQ(bar->objectName(), "TitleBarTemplate");
  EXPECT_FALSE(bar->GetIconVisible());  // the window is hidden, whatever was written
  bar->SetIconVisible(true);
  EXPECT_FALSE(bar->GetIconVisible());
  window.show();
  auto* caption = bar->findChild<QWidget*>("captionArea");
  EXPECT_EQ(bar->height(), 88);
  EXPECT_FALSE(caption->isVisible());
  bar->setProperty("hasBanner", false);
  EXPECT_EQ(bar->height(), 24);
  EXPECT_EQ(bar->minimumHeight(), 24);
  EXPECT_TRUE(caption->isVisible());
  bar->setProperty("hasBanner", true);
  EXPECT_EQ(bar->height(), 88);

  auto* winClose = bar->findChild<QPushButton*>("titleBarButtonClose");
  auto* macClose = bar->findChild<QPushButton*>("macTitleBarButtonClose");
  bar->SetOperatingSystemMode(CommonTypes::Mac);
  EXPECT_TRUE(bar->findChild<QWidget*>("macSystemButtons")->isVisible());
  EXPECT_FALSE(bar->findChild<QWidget*>("winSystemButtons")->isVisible());
  bar->setProperty("closeEnabled", false);
  // In Mac mode the property reaches the Mac button and leaves the Windows one enabled.
  EXPECT_FALSE(macClose->isEnabled());
  EXPECT_TRUE(winClose->isEnabled());
  bar->SetTitle("Backups");
  EXPECT_EQ(bar->property("title").toString(), "Backups");
}

TEST_F(Banner, TabbedTitleBarTabsHeightAndPageSelection) {
  TabbedTitleBar tabbed;
  tabbed.resize(500, 100);
  const int barHeight = tabbed.GetTitleBar()->height();
  // For a bar 88 high this is 87. With the strip in use the minimum grows, and the strip starts at
  // 83, overlapping the bar's lower edge.
  EXPECT_EQ(tabbed.minimumHeight(), barHeight - 1);
  EXPECT_EQ(tabbed.GetTabBar()->focusPolicy(), Qt::NoFocus);
  tabbed.SetTabTitles({"Home", "Backup", "Restore"});
  // A second call replaces the earlier titles, so two tabs remain instead of five.
  tabbed.SetTabTitles({"Home", "Backup"});
  EXPECT_EQ(tabbed.GetTabBar()->count(), 2);
  EXPECT_EQ(tabbed.GetTabBar()->tabText(1), "Backup");
  tabbed.SetUseTabBar(true);
  // The strip takes the keyboard only while it is in use.
  EXPECT_EQ(tabbed.GetTabBar()->focusPolicy(), Qt::StrongFocus);
  EXPECT_GT(tabbed.minimumHeight(), barHeight - 1);
  EXPECT_EQ(tabbed.GetTabBar()->geometry().top(), barHeight - 5);
  tabbed.SetUseTabBar(false);
  EXPECT_EQ(tabbed.GetTabBar()->focusPolicy(), Qt::NoFocus);

  tabbed.SetTabTitles({"Home", "Backup", "Restore"});
  tabbed.SetClickData({"home", "backup", "restore"});
  // The spy starts after the set-up, so only the selections below are counted.
  QSignalSpy forwarded(&tabbed, &TabbedTitleBar::forwardPageSelection);
  // Valid indexes for three tabs are 0 to 2; both calls fall outside and must be ignored.
  tabbed.pageSelected(-1);
  tabbed.pageSelected(5);
  EXPECT_EQ(forwarded.count(), 0);
  // Selection by text matches the click data, not the titles: "restore" is the third entry and
  // makes tab 2 current. The explicit QString picks the text overload.
  tabbed.pageSelected(QString("restore"));
  EXPECT_EQ(tabbed.GetTabBar()->currentIndex(), 2);
  ASSERT_EQ(forwarded.count(), 1);  // the tab bar's own change
  EXPECT_EQ(forwarded.at(0).at(0).toString(), "restore");
  tabbed.pageSelected(QString("Restore"));  // case-sensitive: nothing
  tabbed.pageSelected(QString());
  EXPECT_EQ(forwarded.count(), 1);

  QSignalSpy closed(&tabbed, &TabbedTitleBar::closeButton);
  tabbed.GetTitleBar()->findChild<QPushButton*>("titleBarButtonClose")->click();
  EXPECT_EQ(closed.count(), 1);
}

TEST_F(Banner, TopRoundWindowStaysOnTop) {
  IWidgets* widgets = Collection();
  std::unique_ptr<QWidget> top(Create("TopRoundWindowWidget"));
  // Stops the test here if creation failed, because the checks below dereference the pointer.
  ASSERT_TRUE(top);
  EXPECT_TRUE(top->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(top->windowFlags() & Qt::FramelessWindowHint);
  for (const char* name : {"BannerWidget", "TitleBar", "TabbedTitleBar", "RoundWindowWidget", "MessageBoxWidget",
                           "PopUpProxyWidget", "TrayIcon"}) {
    std::unique_ptr<QObject> made(widgets->CreateWidget(name, nullptr, "made", nullptr));
    // Comparing the exact class name also catches a creator that returns a base class.
    EXPECT_TRUE(made && QString(made->metaObject()->className()) == name) << name;
  }
}

}  // namespace
