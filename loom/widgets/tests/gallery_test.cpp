// The gallery program writes a picture per widget family and state.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

TEST(Gallery, WritesAPicturePerFamilyAndState) {
  int argc = 1;
  char name[] = "gallery_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  QProcess gallery;
  gallery.start(QString(NV_BIN_DIR) + "/widgets_gallery", {dir.path()});
  ASSERT_TRUE(gallery.waitForFinished(-1));
  EXPECT_EQ(gallery.exitCode(), 0) << gallery.readAllStandardError().toStdString();
  const QStringList pictures = QDir(dir.path()).entryList({QStringLiteral("*.png")});
  for (const char* expected : {"card_component_hovered", "card_component_pressed", "pie_empty", "switch_on",
                               "status_line_switch", "roundframe", "grid_three_columns", "label_wrapped", "table_formatted", "tree_navigation",
                               "listview_records"})
    EXPECT_TRUE(pictures.contains(QString::fromLatin1(expected) + QStringLiteral(".png"))) << expected;
  for (const char* expected : {"window_shadowed", "window_plain", "banner_shadows", "titlebar_windows", "titlebar_mac",
                               "messagebox_open", "popup_above", "popup_below", "popup_left", "popup_right",
                               "page_heading", "window_heading", "taskpane_two_pages", "wizard_second_step",
                               "stack_second_page", "group_host", "plain_dialog", "mainwindow_tabs_and_pages",
                               "wizarddialog_second_step"})
    EXPECT_TRUE(pictures.contains(QString::fromLatin1(expected) + QStringLiteral(".png"))) << expected;
  for (const QString& picture : pictures) {
    QImage image(QDir(dir.path()).filePath(picture));
    EXPECT_FALSE(image.isNull()) << picture.toStdString();
  }
  EXPECT_GE(pictures.size(), 25);

  // The sample product's look is on: the title bar's buttons carry their glyphs
  // (white strokes, the close button on red), and the main window's status
  // picture fills its ring.
  const QImage bar = QImage(QDir(dir.path()).filePath(QStringLiteral("titlebar_windows.png"))).convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(bar.isNull());
  int white = 0, red = 0;
  for (int y = 0; y < bar.height(); ++y)
    for (int x = bar.width() - 110; x < bar.width(); ++x) {
      const QColor c = bar.pixelColor(x, y);
      white += c.red() > 235 && c.green() > 235 && c.blue() > 235 ? 1 : 0;
      red += c.red() > 170 && c.green() < 110 && c.blue() < 110 ? 1 : 0;
    }
  EXPECT_GT(white, 10);
  EXPECT_GT(red, 100);
  const QImage window = QImage(QDir(dir.path()).filePath(QStringLiteral("mainwindow_tabs_and_pages.png"))).convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(window.isNull());
  int green = 0;
  for (int y = 100; y < 320 && y < window.height(); ++y)
    for (int x = 0; x < 150; ++x) {
      const QColor c = window.pixelColor(x, y);
      green += c.green() > 120 && c.red() < 120 && c.blue() < 120 ? 1 : 0;
    }
  EXPECT_GT(green, 2000);  // the status picture, not an empty ring
}
