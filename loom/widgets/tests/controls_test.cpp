// Small controls, the grid container and its layout, the round frame and the value combo box.
#include <gtest/gtest.h>

#include <QBitmap>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QMovie>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QPointer>
#include <QTimer>

#include "loom/widgets/labels/MovieLabel.h"
#include "loom/widgets/labels/NativePathSelector.h"
#include "loom/widgets/labels/OnOffSwitchWidget.h"
#include "loom/widgets/tests/WidgetTestSupport.h"
#include "loom/widgets/windows/ComboBoxEx.h"
#include "loom/widgets/windows/GridWidget.h"

namespace {

using namespace widgettest;

// Checks small controls by setting properties or sending input and then reading back state,
// geometry, masks, pixels and signal counts. Each test builds its own widgets once SetUp has made
// sure that the application object exists. RoundFrame and PushButton are created by class name and
// handled through their base classes and properties, while the grid's layout is reached through
// QWidget::layout. File dialogs hold up the call that opens them, so the path selector tests set a
// timer first, which answers the dialog or deletes its owner from inside the dialog's event loop.
class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override { App(); }
};

// A move of the slider asks for a change: Off goes to MoveOn and On to MoveOff. A move too small
// to count, or one made while a change is pending, is undone and emits nothing.
TEST_F(ControlTest, SwitchStatesByUserAndByWrites) {
  OnOffSwitchWidget sw;
  auto* slider = sw.findChild<QSlider*>(QStringLiteral("horizontalSliderOnOff"));
  ASSERT_NE(slider, nullptr);
  QSignalSpy changed(&sw, &OnOffSwitchWidget::StateChanged);
  EXPECT_EQ(sw.GetState(), QStringLiteral("Off"));
  // Table: slider value the user gives, the state before, the state and knob after.
  const struct {
    const char* before;
    int value;
    const char* after;
    // The slider's value afterwards, which is 0 or 40: from Off a move to 10 falls back to 0, and
    // from On a move to 30 returns to 40.
    int knob;
    int emitted;
  } rows[] = {
      {"Off", 40, "MoveOn", 40, 1},  {"Off", 10, "Off", 0, 0},    {"On", 0, "MoveOff", 0, 1},
      {"On", 30, "On", 40, 0},       {"MoveOn", 0, "MoveOn", 40, 0}, {"MoveOff", 40, "MoveOff", 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.before) + " -> " + std::to_string(row.value));
    sw.SetState(QString::fromLatin1(row.before));
    ASSERT_EQ(sw.GetState(), QString::fromLatin1(row.before));
    // Clearing after SetState makes the count cover the slider move alone.
    changed.clear();
    slider->setValue(row.value);
    EXPECT_EQ(sw.GetState(), QString::fromLatin1(row.after));
    EXPECT_EQ(slider->value(), row.knob);
    EXPECT_EQ(changed.count(), row.emitted);
  }
  // Writes: any case of a name; anything else is Off.
  const struct {
    const char* text;
    const char* state;
  } writes[] = {{"ON", "On"}, {"moveon", "MoveOn"}, {"MOVEOFF", "MoveOff"}, {"off", "Off"}, {"yes", "Off"}, {"", "Off"}};
  for (const auto& w : writes) {
    EXPECT_TRUE(sw.setProperty("state", QString::fromLatin1(w.text)));
    // Reading back gives the standard spelling, so "moveon" returns as "MoveOn".
    EXPECT_EQ(sw.property("state").toString(), QString::fromLatin1(w.state)) << w.text;
  }
}

TEST_F(ControlTest, ClickingTheKnobMovesOnAndWaitsForConfirmation) {
  QWidget window;
  auto* sw = new OnOffSwitchWidget(&window);
  sw->setGeometry(0, 0, 40, 14);
  window.resize(60, 20);
  window.show();
  auto* slider = sw->findChild<QSlider*>();
  QSignalSpy changed(sw, &OnOffSwitchWidget::StateChanged);
  // In the Off state the knob sits at the left end, so (4, 7) hits it in the 40 by 14 switch.
  QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(4, 7));
  EXPECT_EQ(sw->GetState(), QStringLiteral("MoveOn"));
  EXPECT_EQ(slider->value(), 40);
  EXPECT_EQ(changed.count(), 1);
  QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(36, 7));
  // The change is still waiting for confirmation, so a second click neither reverses it nor emits
  // again.
  EXPECT_EQ(sw->GetState(), QStringLiteral("MoveOn"));
  EXPECT_EQ(slider->value(), 40);
  sw->SetState(QStringLiteral("On"));
  EXPECT_EQ(sw->GetState(), QStringLiteral("On"));
  // Confirming through SetState emits nothing; the one signal counted is from the user's click.
  EXPECT_EQ(changed.count(), 1);
  QImage on = sw->grab().toImage();
  sw->SetState(QStringLiteral("Off"));
  EXPECT_NE(sw->grab().toImage(), on);
}

// The switch's picture is as wide as the switch; it is drawn whole at either end,
// not centred on the knob with its ends past the slider's edges.
TEST_F(ControlTest, SwitchPictureIsWholeInBothPositions) {
  QWidget window;
  auto* sw = new OnOffSwitchWidget(&window);
  sw->setGeometry(0, 0, 40, 14);
  window.resize(40, 14);
  window.show();
  // Wait until the window is really on screen before comparing its pixels.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  for (const char* state : {"Off", "On"}) {
    SCOPED_TRACE(state);
    sw->SetState(QString::fromLatin1(state));
    const QImage picture =
        QImage(QStringLiteral(":/widgets/switch_") + QString::fromLatin1(state).toLower()).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(picture.size(), QSize(40, 14));
    // Both images are brought to the same format so that their pixels can be compared directly.
    const QImage shown = sw->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    int same = 0, opaque = 0;
    for (int y = 0; y < 14; ++y)
      for (int x : {1, 2, 3, 36, 37, 38}) {  // both ends of the picture
        // Partly transparent pixels blend with whatever lies behind the switch, so only opaque
        // ones can be expected to match exactly.
        if (qAlpha(picture.pixel(x, y)) < 255) continue;
        ++opaque;
        same += picture.pixel(x, y) == shown.pixel(x, y) ? 1 : 0;
      }
    // Six columns by 14 rows give 84 samples. Requiring more than 20 opaque ones keeps the
    // comparison below from passing on an empty set.
    EXPECT_GT(opaque, 20);
    EXPECT_EQ(same, opaque);
  }
}

// Texts and values are two lists paired by index, so "Weekly" at index 1 reports "7". An index
// with no partner in the value list reports "undefined".
TEST_F(ControlTest, ComboReportsTheValueOfTheCurrentText) {
  ComboBoxEx combo;
  combo.setProperty("loc_textList", QStringList{QStringLiteral("Daily"), QStringLiteral("Weekly")});
  combo.setProperty("valueList", QStringList{QStringLiteral("1"), QStringLiteral("7")});
  combo.setCurrentIndex(1);
  EXPECT_EQ(combo.property("selectedValue").toString(), QStringLiteral("7"));
  combo.setTextList({QStringLiteral("Daily"), QStringLiteral("Weekly")});
  // Setting the same texts again keeps the current selection.
  EXPECT_EQ(combo.currentIndex(), 1);
  combo.setSelectedValue(QStringLiteral("1"));
  EXPECT_EQ(combo.currentIndex(), 0);
  combo.setSelectedValue(QStringLiteral("30"));
  // A value that is not in the list leaves the selection where it was.
  EXPECT_EQ(combo.currentIndex(), 0);
  combo.setValueList({QStringLiteral("1")});
  combo.setCurrentIndex(1);
  EXPECT_EQ(combo.getSelectedValue(), QStringLiteral("undefined"));
  // With no current item there is no index to look up, which gives the same "undefined" as a value
  // list that is too short.
  combo.setCurrentIndex(-1);
  EXPECT_EQ(combo.getSelectedValue(), QStringLiteral("undefined"));
  combo.setTextList({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
  combo.setValueList({QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("x")});
  combo.setSelectedValue(QStringLiteral("x"));
  // The value "x" stands at indexes 0 and 2, and the last match is the one selected.
  EXPECT_EQ(combo.currentIndex(), 2);
}

// A child of fixed minimum size for the grid.
QWidget* Cell(QWidget* parent, int minW = 10, int minH = 10) {
  auto* w = new QWidget(parent);
  // The layout takes its row steps and cell sizes from this minimum, so the numbers expected below
  // depend on it.
  w->setMinimumSize(minW, minH);
  return w;
}

TEST_F(ControlTest, GridPlacesVisibleChildrenRowByRow) {
  GridWidget grid;
  QList<QWidget*> cells;
  for (int i = 0; i < 4; ++i) cells.append(Cell(&grid));
  auto* glow = new QWidget(&grid);
  // The mere presence of the property keeps a child out; its value does not matter, as false shows
  // here.
  glow->setProperty("dontInsertIntoLayout", false);
  grid.setSpacing(0);
  grid.resize(400, 300);
  grid.show();
  QLayout* layout = grid.layout();
  ASSERT_EQ(layout->count(), 4);  // the marked child stays out
  // Four in two columns: rows = 4 / 2 + 1 = 3, so cells are 400 / 2 wide and 300 / 3 high,
  // and rows follow one another by the items' own heights.
  EXPECT_EQ(layout->minimumSize(), QSize(200, 300));
  EXPECT_EQ(cells[0]->geometry(), QRect(0, 0, 200, 100));
  EXPECT_EQ(cells[1]->geometry(), QRect(200, 0, 200, 100));
  // The second row starts at y = 10, the minimum height of a cell in the first row, although each
  // cell is made 100 high.
  EXPECT_EQ(cells[2]->geometry(), QRect(0, 10, 200, 100));
  // The height for a width counts two filled rows of 10 each, not the three rows used to work out
  // the cell height.
  EXPECT_EQ(layout->heightForWidth(400), 20);

  grid.setColumns(3);
  grid.setSpacing(4);
  // A new spacing invalidates the layout; its next activation places the items.
  layout->activate();
  // The third item of a row starts two column steps from the left: step = 400 / 3 + 4.
  EXPECT_EQ(cells[2]->x(), 2 * (400 / 3 + 4));
  // The width takes off the spacing once per column: 133 - 4 * 3 = 121, while the step from one
  // column to the next is 133 + 4 = 137.
  EXPECT_EQ(cells[0]->width(), 400 / 3 - 4 * 3);
  EXPECT_EQ(cells[3]->pos(), QPoint(0, 10 + 4));

  // Hidden widgets take no cell.
  cells[1]->hide();
  // Setting the geometry directly places the items again at once, without waiting for the layout
  // to be activated.
  layout->setGeometry(grid.rect());
  // With the second cell hidden, the third moves up to column 1 at x = 137 and the fourth joins
  // the first row at x = 274.
  EXPECT_EQ(cells[2]->x(), 400 / 3 + 4);
  EXPECT_EQ(cells[3]->x(), 2 * (400 / 3 + 4));

  // A count below 1 is refused and the count stays.
  MessageCapture capture;
  grid.setColumns(0);
  EXPECT_EQ(grid.getColumns(), 3);
  ASSERT_EQ(Messages().size(), 1);
  EXPECT_TRUE(Messages().first().contains(QStringLiteral("0")));
  grid.setProperty("columns", -2);
  // Writing through the property is checked in the same way as calling setColumns.
  EXPECT_EQ(grid.property("columns").toInt(), 3);
}

TEST_F(ControlTest, GridLayoutSizesAndCellGrowth) {
  GridWidget grid;
  QLayout* layout = grid.layout();
  // Empty: (100 + s) x columns wide, (100 + s) high.
  grid.setSpacing(6);
  // With spacing 6 and two columns, an empty layout asks for 2 * (100 + 6) = 212 by 106.
  EXPECT_EQ(layout->minimumSize(), QSize(2 * 106, 106));
  QWidget* big = Cell(&grid, 150, 120);
  grid.show();
  // The larger child raises the cell from 100 by 100 to 150 by 120, which with spacing gives 2 *
  // 156 = 312 by 126.
  EXPECT_EQ(layout->minimumSize(), QSize(2 * 156, 126));
  delete big;
  EXPECT_EQ(layout->count(), 0);
  // Cell sizes grow but do not shrink: after the large child is gone, the layout still asks for
  // 312 by 126, not 212 by 106.
  EXPECT_EQ(layout->minimumSize(), QSize(2 * 156, 126));
  EXPECT_TRUE(layout->hasHeightForWidth());
  EXPECT_EQ(layout->expandingDirections(), Qt::Orientations());
}

TEST_F(ControlTest, RoundFrameLinesAndClipping) {
  QWidget* frame = Create("RoundFrame");
  ASSERT_NE(frame, nullptr);
  auto* child = new QWidget(frame);
  child->setAutoFillBackground(true);
  QPalette palette = child->palette();
  palette.setColor(QPalette::Window, Qt::red);
  child->setPalette(palette);
  frame->resize(100, 60);
  child->setGeometry(0, 0, 100, 60);
  frame->show();
  QList<QWidget*> lines;
  for (QWidget* w : frame->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (w != child) lines.append(w);
  // The frame draws its border with four child widgets of its own, found here as the direct
  // children other than the one added by the test.
  ASSERT_EQ(lines.size(), 4);
  QList<QRect> geometries;
  for (QWidget* line : lines) {
    geometries.append(line->geometry());
    EXPECT_TRUE(line->mask().isEmpty());
    // The lines lie over the frame's contents, so they must let mouse events through to the
    // widgets below.
    EXPECT_TRUE(line->testAttribute(Qt::WA_TransparentForMouseEvents));
  }
  // Radius 5 and width 1: side lines 6 wide, top and bottom lines between them.
  EXPECT_TRUE(geometries.contains(QRect(0, 0, 6, 60)));
  // The right line starts at 100 - 6 = 94, the top and bottom ones are 100 - 2 * 6 = 88 wide, and
  // the bottom one starts at 60 - 6 = 54.
  EXPECT_TRUE(geometries.contains(QRect(94, 0, 6, 60)));
  EXPECT_TRUE(geometries.contains(QRect(6, 0, 88, 6)));
  EXPECT_TRUE(geometries.contains(QRect(6, 54, 88, 6)));
  // The child is clipped to the rounded inside: its corner pixel is hidden.
  QRegion mask = child->mask();
  EXPECT_FALSE(mask.isEmpty());
  EXPECT_FALSE(mask.contains(QPoint(0, 0)));
  EXPECT_FALSE(mask.contains(QPoint(99, 59)));
  EXPECT_TRUE(mask.contains(QPoint(50, 30)));
  child->setGeometry(10, 10, 30, 30);
  // A mask uses the child's own coordinates. The child now lies clear of the rounded corners, so
  // its own corner pixel is kept.
  EXPECT_TRUE(child->mask().contains(QPoint(0, 0)));
  // The corner of the painted frame shows no red.
  QImage image = frame->grab().toImage();
  EXPECT_NE(image.pixelColor(0, 0), QColor(Qt::red));
  EXPECT_EQ(image.pixelColor(20, 20), QColor(Qt::red));
  // The frame was created without a parent, so the test has to delete it, and its children go with
  // it.
  delete frame;
}

// The fullText property holds the whole string, while text() returns what fits, cut with an
// ellipsis. The cut is worked out again when the width or the shield changes.
TEST_F(ControlTest, PushButtonElidesAndMakesRoomForTheShield) {
  QWidget window;
  QWidget* made = Create("PushButton", &window);
  auto* button = qobject_cast<QPushButton*>(made);
  ASSERT_NE(button, nullptr);
  const QString text = QStringLiteral("Install all the recommended updates now");
  button->setGeometry(0, 0, 80, 24);
  window.resize(400, 40);
  window.show();
  button->setProperty("fullText", text);
  EXPECT_NE(button->text(), text);
  EXPECT_TRUE(button->text().endsWith(QChar(0x2026)));
  const QString narrow = button->text();
  button->resize(160, 24);
  EXPECT_GT(button->text().size(), narrow.size());
  const QString wide = button->text();
  button->setProperty("hasShield", true);
  EXPECT_TRUE(button->property("hasShield").toBool());
  EXPECT_FALSE(button->icon().isNull());
  // The width is still 160, so the loss of characters comes from the room taken by the shield
  // icon.
  EXPECT_LT(button->text().size(), wide.size());
  button->resize(1000, 24);
  EXPECT_EQ(button->text(), text);
}

TEST_F(ControlTest, MovieLabelPicksPictureOrAnimation) {
  QTemporaryDir dir;
  QImage picture(8, 8, QImage::Format_ARGB32);
  picture.fill(Qt::blue);
  // The upper-case extension checks that letter case does not stop a file from loading as a
  // picture.
  const QString png = dir.filePath(QStringLiteral("pic.PNG"));
  ASSERT_TRUE(picture.save(png, "PNG"));
  const QString noDot = dir.filePath(QStringLiteral("picture"));
  ASSERT_TRUE(QFile::copy(png, noDot));
  const QString gif = QString(NV_TEST_DATA_DIR) + "/spinner.gif";

  MovieLabel label;
  label.SetMovieFilePath(png);
  EXPECT_FALSE(label.GetPixmap().isNull());
  EXPECT_EQ(label.movie(), nullptr);
  label.SetMovieFilePath(noDot);
  EXPECT_FALSE(label.GetPixmap().isNull());
  // Spaces around the path are trimmed before it is stored and used.
  label.SetMovieFilePath(QStringLiteral("  ") + gif + QStringLiteral(" "));
  EXPECT_EQ(label.GetMovieFilePath(), gif);
  // Checking the file with a plain QMovie first separates an unreadable test file or a missing GIF
  // plug-in from a fault in the label.
  ASSERT_TRUE(QMovie(gif).isValid());
  ASSERT_NE(label.movie(), nullptr);
  QMovie* playing = label.movie();
  EXPECT_EQ(playing->state(), QMovie::Running);
  label.SetMovieFilePath(gif);
  // Setting the path it already has keeps the same QMovie object instead of starting a new one.
  EXPECT_EQ(label.movie(), playing);
  // An unreadable animation falls back to a (null) picture.
  label.SetMovieFilePath(dir.filePath(QStringLiteral("broken.gif")));
  EXPECT_EQ(label.movie(), nullptr);
  EXPECT_TRUE(label.GetPixmap().isNull());
}

// Answers the next modal file dialog: accepts it with a path, or rejects it.
void AnswerDialog(const QString& path) {
  // Call this before the dialog is opened, because opening it blocks until it is answered. The
  // timer fires in the dialog's event loop and queues itself again until a file dialog is the
  // active modal widget.
  QTimer::singleShot(0, [path] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) {
      AnswerDialog(path);
      return;
    }
    if (path.isEmpty()) {
      dialog->reject();
    } else {
      dialog->selectFile(path);
      // QFileDialog declares accept as protected, so it is called through QDialog, where it is
      // public; being virtual, it still runs the file dialog's own version.
      static_cast<QDialog*>(dialog)->accept();
    }
  });
}

TEST_F(ControlTest, PathSelectorReportsTheChosenPath) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("notes.txt"));
  QFile(file).open(QIODevice::WriteOnly);
  NativePathSelector selector;
  selector.SetPath(QStringLiteral("/kept"));
  QSignalSpy spy(&selector, &NativePathSelector::selected);

  AnswerDialog(QString());
  selector.startBrowse();
  // Cancelling keeps the old path and emits nothing.
  EXPECT_EQ(selector.GetPath(), QStringLiteral("/kept"));
  EXPECT_EQ(spy.count(), 0);

  selector.SetFileFilter(QStringLiteral("Text (*.txt)"));
  AnswerDialog(file);
  selector.startBrowse();
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(selector.GetPath(), QDir::toNativeSeparators(file));

  selector.setEnabled(false);
  // A disabled selector must return without opening a dialog. No answer is queued here, so an open
  // one would block the test.
  selector.startBrowse();
  EXPECT_EQ(spy.count(), 1);
}

TEST_F(ControlTest, PathSelectorDeletedWhileItsDialogIsOpen) {
  // The chosen path arrives after the form that held the selector is gone.
  QTemporaryDir dir;
  // No parent and no stack object: the timer below deletes the selector while startBrowse is still
  // running on it.
  auto* selector = new NativePathSelector;
  QPointer<NativePathSelector> watched(selector);
  QObject listener;
  int emitted = 0;
  QObject::connect(selector, &NativePathSelector::selected, &listener, [&] { ++emitted; });
  QTimer::singleShot(0, [selector] { delete selector; });
  AnswerDialog(dir.path());
  // After its dialog ends, startBrowse has to notice that its own object is gone and return
  // without storing the path or emitting.
  selector->startBrowse();
  // The selector went while its dialog was open, and the path chosen then
  // reached no one.
  EXPECT_TRUE(watched.isNull());
  EXPECT_EQ(emitted, 0);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(ControlTest, BrowseFromAnotherThreadOpensOnTheWidgetsThread) {
  NativePathSelector selector;
  QThread* opened = nullptr;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      // The dialog's thread is recorded before the dialog is rejected. A repeating timer looks for
      // it because it opens at some later point, not within a call made here.
      opened = dialog->thread();
      dialog->reject();
    }
  });
  poll.start(1);
  QThread* worker = QThread::create([&selector] { selector.startBrowse(); });
  worker->start();
  // The widget's thread is blocked here, so startBrowse on the worker must pass the request on and
  // return without waiting for the dialog.
  worker->wait();
  delete worker;
  // The dialog opens while this wait runs the event loop, which also drives the polling timer.
  ASSERT_TRUE(QTest::qWaitFor([&] { return opened != nullptr; }, 20000));
  EXPECT_EQ(opened, selector.thread());
}

}  // namespace
