// The gallery program writes a picture per widget family and state; it and the
// sample product's picture program answer --help and refuse unknown options.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

namespace {

QCoreApplication* App() {
  if (QCoreApplication* app = QCoreApplication::instance()) return app;
  static int argc = 1;
  static char name[] = "gallery_test";
  static char* argv[] = {name, nullptr};
  return new QCoreApplication(argc, argv);
}

struct Outcome {
  int exitCode = -1;
  QString out, err;
};

// Runs a program of the build in the given folder to its end.
Outcome RunIn(const QString& folder, const char* program, const QStringList& arguments) {
  QProcess process;
  process.setWorkingDirectory(folder);
  process.start(QString(NV_BIN_DIR) + QStringLiteral("/") + QString::fromLatin1(program), arguments);
  Outcome run;
  if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit) return run;
  run.exitCode = process.exitCode();
  run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
  run.err = QString::fromLocal8Bit(process.readAllStandardError());
  return run;
}

// Qt's own lines about the offscreen platform, which the programs do not write.
QStringList OwnLines(const QString& err) {
  QStringList lines;
  for (const QString& line : err.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    if (!line.startsWith(QLatin1String("QStandardPaths:")) && !line.startsWith(QLatin1String("This plugin does not support")))
      lines << line;
  return lines;
}

}  // namespace

TEST(PictureProgramsArguments, HelpAndWrongOptionsWriteNothing) {
  App();
  for (const char* program : {"widgets_gallery", "hoardline_sample_pictures"}) {
    SCOPED_TRACE(program);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const char* help : {"--help", "-h"}) {
      const Outcome run = RunIn(folder.path(), program, {QString::fromLatin1(help)});
      EXPECT_EQ(run.exitCode, 0) << help;
      EXPECT_TRUE(run.out.startsWith(QStringLiteral("usage: ") + QString::fromLatin1(program) + QStringLiteral(" "))) << qPrintable(run.out);
      EXPECT_TRUE(OwnLines(run.err).isEmpty()) << qPrintable(run.err);
    }
    // A wrong option, also beside a folder: one line on standard error, no folder made.
    for (const QStringList& arguments : {QStringList{QStringLiteral("--colour")},
                                         QStringList{QStringLiteral("-x"), QStringLiteral("pictures")},
                                         QStringList{}, QStringList{QStringLiteral("a"), QStringLiteral("b")}}) {
      SCOPED_TRACE(qPrintable(arguments.join(QLatin1Char(' '))));
      const Outcome run = RunIn(folder.path(), program, arguments);
      EXPECT_NE(run.exitCode, 0);
      EXPECT_NE(run.exitCode, -1);
      EXPECT_TRUE(run.out.isEmpty()) << qPrintable(run.out);
      const QStringList lines = OwnLines(run.err);
      if (!arguments.isEmpty() && arguments.first().startsWith(QLatin1Char('-'))) {
        ASSERT_EQ(lines.size(), 1) << qPrintable(run.err);
        EXPECT_TRUE(lines.first().contains(QStringLiteral("unknown option '") + arguments.first() + QStringLiteral("'")))
            << qPrintable(lines.first());
      } else {
        EXPECT_TRUE(run.err.contains(QStringLiteral("usage: "))) << qPrintable(run.err);
      }
    }
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
        << qPrintable(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(QLatin1Char(' ')));
  }
}

TEST(Gallery, WritesAPicturePerFamilyAndState) {
  App();
  QTemporaryDir dir;
  const Outcome first = RunIn(dir.path(), "widgets_gallery", {dir.filePath(QStringLiteral("first"))});
  EXPECT_EQ(first.exitCode, 0) << qPrintable(first.err);
  // The widgets' debug traces belong in the framework's log, not in the program's output.
  EXPECT_TRUE(OwnLines(first.err).isEmpty()) << qPrintable(first.err);
  const QString folder = dir.filePath(QStringLiteral("first"));
  const QStringList pictures = QDir(folder).entryList({QStringLiteral("*.png")});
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
    QImage image(QDir(folder).filePath(picture));
    EXPECT_FALSE(image.isNull()) << picture.toStdString();
  }
  EXPECT_GE(pictures.size(), 25);

  // The sample product's look is on: the title bar's buttons carry their glyphs
  // (white strokes, the close button on red), and the main window's status
  // picture fills its ring.
  const QImage bar = QImage(QDir(folder).filePath(QStringLiteral("titlebar_windows.png"))).convertToFormat(QImage::Format_ARGB32);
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
  const QImage window = QImage(QDir(folder).filePath(QStringLiteral("mainwindow_tabs_and_pages.png"))).convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(window.isNull());
  int green = 0;
  for (int y = 100; y < 320 && y < window.height(); ++y)
    for (int x = 0; x < 150; ++x) {
      const QColor c = window.pixelColor(x, y);
      green += c.green() > 120 && c.red() < 120 && c.blue() < 120 ? 1 : 0;
    }
  EXPECT_GT(green, 2000);  // the status picture, not an empty ring


  // The hovered card is drawn hovered, not as the card at rest.
  auto bytes = [](const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };
  EXPECT_NE(bytes(QDir(folder).filePath(QStringLiteral("card_component_normal.png"))),
            bytes(QDir(folder).filePath(QStringLiteral("card_component_hovered.png"))));
  // The wizard's second step shows its page, not an empty frame.
  const QImage wizard = QImage(QDir(folder).filePath(QStringLiteral("wizard_second_step.png"))).convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(wizard.isNull());
  int ink = 0;
  for (int y = wizard.height() / 3; y < wizard.height(); ++y)
    for (int x = 0; x < wizard.width(); ++x) ink += qGray(wizard.pixel(x, y)) < 110 ? 1 : 0;
  EXPECT_GT(ink, 100);

  // A second run draws every picture the same, page fades and all.
  const Outcome second = RunIn(dir.path(), "widgets_gallery", {dir.filePath(QStringLiteral("second"))});
  ASSERT_EQ(second.exitCode, 0) << qPrintable(second.err);
  for (const QString& picture : pictures)
    EXPECT_EQ(bytes(QDir(folder).filePath(picture)), bytes(dir.filePath(QStringLiteral("second/") + picture)))
        << picture.toStdString();
}
