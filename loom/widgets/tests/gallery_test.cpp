// The gallery program writes a picture per widget family and state; it and the
// sample product's picture program answer --help and refuse unknown options.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <utility>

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

// Runs a program of the build in the given folder to its end, with the
// variables of `environment` ("NAME=value") added to the test's own.
Outcome RunIn(const QString& folder, const char* program, const QStringList& arguments,
              const QStringList& environment = {}) {
  QProcess process;
  process.setWorkingDirectory(folder);
  if (!environment.isEmpty()) process.setEnvironment(QProcess::systemEnvironment() + environment);
  process.start(QString(NV_BIN_DIR) + QStringLiteral("/") + QString::fromLatin1(program), arguments);
  Outcome run;
  if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit) return run;
  run.exitCode = process.exitCode();
  run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
  run.err = QString::fromLocal8Bit(process.readAllStandardError());
  return run;
}

// The programs' own lines: without Qt's word on a runtime folder that the
// test's environment may lack.
QStringList OwnLines(const QString& err) {
  QStringList lines;
  for (const QString& line : err.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    if (!line.startsWith(QLatin1String("QStandardPaths:"))) lines << line;
  return lines;
}

// Whether the bold row of a table picture shows its middle cell whole. Text
// is dark ink; the rows are bands of it, the bold row the band with the most
// ink, and its cells runs of ink far apart. A cell too narrow for its text
// ends in an ellipsis, whose last dot is far lower than the text is tall; a
// whole text ends in a glyph of the text's height.
bool BoldRowShowsItsMiddleCellWhole(const QImage& picture, QString* seen) {
  const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
  auto ink = [&image](int x, int y) { return qGray(image.pixel(x, y)) < 100; };
  // The bands of rows with ink, and the heaviest of them.
  int bandTop = -1, bandBottom = -1, most = 0;
  for (int y = 0, top = -1, sum = 0; y <= image.height(); ++y) {
    int row = 0;
    for (int x = 0; y < image.height() && x < image.width(); ++x) row += ink(x, y) ? 1 : 0;
    if (row > 0) {
      if (top < 0) top = y, sum = 0;
      sum += row;
    } else if (top >= 0) {
      if (sum > most) most = sum, bandTop = top, bandBottom = y - 1;
      top = -1;
    }
  }
  if (bandTop < 0) return false;
  auto column = [&](int x) {
    for (int y = bandTop; y <= bandBottom; ++y)
      if (ink(x, y)) return true;
    return false;
  };
  // Its cells: runs of columns with ink, apart by more than a word space.
  QList<std::pair<int, int>> cells;
  for (int x = 0, gap = 1000; x < image.width(); ++x) {
    if (!column(x)) {
      ++gap;
      continue;
    }
    if (gap >= 8) cells.append({x, x});
    cells.last().second = x;
    gap = 0;
  }
  *seen = QStringLiteral("%1 cells in the bold row (y %2 to %3)").arg(cells.size()).arg(bandTop).arg(bandBottom);
  if (cells.size() != 3) return false;
  const auto [left, right] = cells.at(1);
  auto height = [&](int from, int to) {
    int top = bandBottom + 1, bottom = bandTop - 1;
    for (int x = from; x <= to; ++x)
      for (int y = bandTop; y <= bandBottom; ++y)
        if (ink(x, y)) top = std::min(top, y), bottom = std::max(bottom, y);
    return bottom - top + 1;
  };
  int last = right;
  while (last > left && column(last - 1)) --last;
  *seen += QStringLiteral("; the cell's text (x %1 to %2) is %3 px tall, its last glyph %4 px")
               .arg(left).arg(right).arg(height(left, right)).arg(height(last, right));
  return 2 * height(last, right) > height(left, right);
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

QString SamplePictures() { return QString::fromStdString(std::string(NV_SAMPLE_PICTURES)); }

// A session without a runtime folder from its login: the toolkit makes one of
// its own in the temporary folder and says so, which is none of the programs'
// lines. The sample pictures drawn again are the committed ones.
TEST(PicturePrograms, WithoutARuntimeFolderSayOnlyTheirOwnAndDrawTheCommittedPictures) {
  App();
  QTemporaryDir dir, tmp;  // the toolkit's own runtime folder goes into tmp
  ASSERT_TRUE(dir.isValid() && tmp.isValid());
  auto run = [&](const char* program, const QString& out) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    environment.insert(QStringLiteral("TMPDIR"), tmp.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QString(NV_BIN_DIR) + QStringLiteral("/") + QString::fromLatin1(program), {out});
    EXPECT_TRUE(process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit) << program;
    EXPECT_EQ(process.exitCode(), 0) << program;
    return QString::fromLocal8Bit(process.readAllStandardError());
  };
  const QString pictures = dir.filePath(QStringLiteral("pictures"));
  EXPECT_EQ(run("hoardline_sample_pictures", pictures).toStdString(), "");
  EXPECT_EQ(run("widgets_gallery", dir.filePath(QStringLiteral("gallery"))).toStdString(), "");

  // Another Qt build or processor may blend an edge pixel one level apart;
  // anything more is a picture that no longer matches what is committed.
  auto sameWithinALevel = [](const QString& drawnPath, const QString& committedPath) {
    const QImage a = QImage(drawnPath).convertToFormat(QImage::Format_ARGB32);
    const QImage b = QImage(committedPath).convertToFormat(QImage::Format_ARGB32);
    if (a.isNull() || b.isNull() || a.size() != b.size()) return false;
    for (int y = 0; y < a.height(); ++y) {
      const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
      const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
      for (int x = 0; x < a.width(); ++x)
        for (int shift : {0, 8, 16, 24})
          if (std::abs(static_cast<int>((p[x] >> shift) & 0xff) - static_cast<int>((q[x] >> shift) & 0xff)) > 1)
            return false;
    }
    return true;
  };
  const QStringList drawn = QDir(pictures).entryList({QStringLiteral("*.png")});
  EXPECT_EQ(drawn.join(QLatin1Char(' ')).toStdString(),
            QDir(SamplePictures()).entryList({QStringLiteral("*.png")}).join(QLatin1Char(' ')).toStdString());
  for (const QString& picture : drawn)
    EXPECT_TRUE(sameWithinALevel(QDir(pictures).filePath(picture), SamplePictures() + QStringLiteral("/") + picture))
        << picture.toStdString() << " differs from the committed picture";
}

TEST(Gallery, WritesAPicturePerFamilyAndState) {
  App();
  QTemporaryDir dir;
  QTemporaryDir runtime;  // a runtime folder of the user's own, as a login gives one
  ASSERT_TRUE(runtime.isValid());
  const Outcome first = RunIn(dir.path(), "widgets_gallery", {dir.filePath(QStringLiteral("first"))},
                              {QStringLiteral("QT_QPA_PLATFORM=offscreen"), QStringLiteral("XDG_RUNTIME_DIR=") + runtime.path()});
  EXPECT_EQ(first.exitCode, 0) << qPrintable(first.err);
  // Only the program's own lines: the widgets' debug traces belong in the
  // framework's log, and the offscreen platform's word on each window it
  // cannot raise is no news to the person who chose it.
  EXPECT_EQ(first.err, QString()) << qPrintable(first.err);
  EXPECT_TRUE(first.out.endsWith(QStringLiteral(" pictures in ") + QDir(dir.filePath(QStringLiteral("first"))).absolutePath() +
                                 QStringLiteral("\n")))
      << qPrintable(first.out);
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
  // The table's bold row shows its whole date, not one cut short.
  QString seen;
  EXPECT_TRUE(BoldRowShowsItsMiddleCellWhole(QImage(QDir(folder).filePath(QStringLiteral("table_formatted.png"))), &seen))
      << qPrintable(seen);

  // A second run draws every picture the same, page fades and all.
  const Outcome second = RunIn(dir.path(), "widgets_gallery", {dir.filePath(QStringLiteral("second"))});
  ASSERT_EQ(second.exitCode, 0) << qPrintable(second.err);
  for (const QString& picture : pictures)
    EXPECT_EQ(bytes(QDir(folder).filePath(picture)), bytes(dir.filePath(QStringLiteral("second/") + picture)))
        << picture.toStdString();
}
