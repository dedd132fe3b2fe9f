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
}
