// The support tool's dialog, offscreen, with the stand-in collector: a whole
// collection, a cancel that ends the collector and its children, and a
// collector that fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QCursor>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <string>

#include "diagnostics/diagui/CNvDiagUiDlg.h"
#include "diagnostics/diagui/tests/DiagUiTestSupport.h"
#include "platform/Folders.h"
#include "platform/Utf.h"
#include "test/support/ProcessSupport.h"

namespace fs = std::filesystem;
using diagui::CNvDiagUiDlg;

namespace {

// The user's own desktop folder, which the program makes when the registry names none.
std::string OwnDesktop() {
  std::string desktop;
  plat::Folders::ShellFolderPath(static_cast<int>(plat::ShellFolder::DesktopDirectory), desktop);
  return desktop;
}

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override { diaguitest::EnsureApplication(); }

  // Processes events until the condition holds (or 60 s pass).
  static bool Until(const std::function<bool()>& done) {
    return nvtest::WaitFor([&] {
      QCoreApplication::processEvents();
      return done();
    }, 60000);
  }
  static QLabel* Description(CNvDiagUiDlg& d) { return d.findChild<QLabel*>("description"); }
  static QPushButton* Ok(CNvDiagUiDlg& d) { return d.findChild<QPushButton*>("ok"); }
  static QPushButton* Cancel(CNvDiagUiDlg& d) { return d.findChild<QPushButton*>("cancel"); }
  static QProgressBar* Bar(CNvDiagUiDlg& d) { return d.findChild<QProgressBar*>("progress"); }
};

TEST_F(DialogTest, IntroductionThenMarqueeProgressAndTheFinishedText) {
  diaguitest::CollectorSetup setup;
  setup.UseGate();
  CNvDiagUiDlg dialog;
  ASSERT_TRUE(dialog.prerequisitesMet());
  dialog.initDialog();
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Support Tool"));
  EXPECT_TRUE(Description(dialog)->text().startsWith(QStringLiteral("This program gathers")));
  EXPECT_EQ(Ok(dialog)->text(), QStringLiteral("&OK"));
  EXPECT_EQ(Cancel(dialog)->text(), QStringLiteral("&Cancel"));
  EXPECT_TRUE(Ok(dialog)->isDefault());
  // The description grew to hold the whole introduction, and the buttons sit below it.
  const QRect text = Description(dialog)->geometry();
  EXPECT_GE(text.height(), QFontMetrics(Description(dialog)->font())
                               .boundingRect(QRect(0, 0, text.width(), 100000), Qt::TextWordWrap,
                                             Description(dialog)->text())
                               .height());
  EXPECT_GT(Ok(dialog)->y(), text.bottom());

  QTest::mouseClick(Ok(dialog), Qt::LeftButton);
  EXPECT_EQ(dialog.state(), CNvDiagUiDlg::Collecting);
  EXPECT_FALSE(Ok(dialog)->isVisible());
  EXPECT_TRUE(Cancel(dialog)->isDefault());
  EXPECT_EQ(Description(dialog)->text(),
            QStringLiteral("The program is now gathering information. Please wait..."));
  // Marquee until the work folder appears.
  ASSERT_TRUE(Until([&] { return Bar(dialog)->isVisible() && Bar(dialog)->maximum() == 0; }));
  setup.Open(1);
  ASSERT_TRUE(Until([&] { return Bar(dialog)->maximum() == 10000 && Bar(dialog)->value() > 0; }));
  EXPECT_LT(Bar(dialog)->value(), 10000);
  EXPECT_TRUE(Bar(dialog)->geometry().bottom() < dialog.findChild<QGroupBox*>("group")->geometry().bottom());
  setup.Open(2);
  ASSERT_TRUE(Until([&] { return dialog.state() == CNvDiagUiDlg::Finished; }));
  EXPECT_EQ(Description(dialog)->text(),
            QStringLiteral("The information has now been gathered and saved in a file "
                           "(nvdiag.tar.gz). The file is located on your desktop."));
  EXPECT_EQ(Ok(dialog)->text(), QStringLiteral("&Close"));
  EXPECT_TRUE(Ok(dialog)->isVisible());
  EXPECT_TRUE(Ok(dialog)->isDefault());
  EXPECT_FALSE(Cancel(dialog)->isVisible());
  EXPECT_FALSE(Bar(dialog)->isVisible());
  EXPECT_EQ(Ok(dialog)->pos(), Cancel(dialog)->pos());

  const std::string archive = setup.desktop + "/nvdiag.tar.gz";
  struct stat st {};
  ASSERT_EQ(::stat(archive.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_GT(st.st_size, 0);
  QTest::mouseClick(Ok(dialog), Qt::LeftButton);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(DialogTest, CancelDuringTheMarqueeEndsTheCollectorAndItsChildren) {
  diaguitest::CollectorSetup setup;
  setup.Mode("children");
  setup.UseGate();  // never opened: the collector stays in its marquee phase
  std::vector<pid_t> pids;
  {
    CNvDiagUiDlg dialog;
    dialog.initDialog();
    dialog.show();
    QTest::mouseClick(Ok(dialog), Qt::LeftButton);
    ASSERT_TRUE(Until([&] { return setup.Pids().size() == 3; }));
    pids = setup.Pids();
    ASSERT_TRUE(Until([&] { return Bar(dialog)->maximum() == 0; }));
    QTest::mouseClick(Cancel(dialog), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
    // Nothing updates the dialog after the cancel.
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog.state(), CNvDiagUiDlg::Collecting);
    EXPECT_EQ(Description(dialog)->text(),
              QStringLiteral("The program is now gathering information. Please wait..."));
  }
  for (pid_t pid : pids) EXPECT_TRUE(nvtest::WaitFor([&] { return diaguitest::Gone(pid); })) << pid;
  EXPECT_FALSE(fs::exists(setup.desktop + "/nvdiag.tar.gz"));
}

TEST_F(DialogTest, FailingCollectorShowsTheFailureBox) {
  struct Case {
    const char* name;
    std::function<void(diaguitest::CollectorSetup&)> arrange;
    bool namesFolder = false;
    std::string says = {};  // the whole reason after the failure text, where one is given
  } cases[] = {
      {"exits non-zero", [](diaguitest::CollectorSetup& s) { s.Mode("fail"); }},
      {"exits 0 leaving only an older archive",
       [](diaguitest::CollectorSetup& s) {
         s.Mode("noarchive");
         const std::string old = s.desktop + "/nvdiag.tar.gz";
         nvtest::WriteFile(old, "from an earlier run");
         fs::last_write_time(old, fs::last_write_time(old) - std::chrono::hours(1));
       }},
      {"cannot write its archive",
       [](diaguitest::CollectorSetup& s) { fs::remove_all(s.desktop); }, true},
      // The user's own desktop, which the program makes, cannot be made: a file
      // stands at its name.
      {"cannot make the user's desktop",
       [](diaguitest::CollectorSetup&) {
         diaguitest::SetText(plat::RegRoot::CurrentUser,
                             "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "Desktop", "");
         fs::remove_all(OwnDesktop());
         fs::create_directories(fs::path(OwnDesktop()).parent_path());
         ASSERT_TRUE(nvtest::WriteFile(OwnDesktop(), "not a folder"));
       },
       false, " The folder " + OwnDesktop() + " could not be made: not a folder: " + OwnDesktop() + "."},
      {"cannot be started",
       [](diaguitest::CollectorSetup& s) {
         fs::permissions(s.base + "/diagnostics/nvdiag", fs::perms::owner_read);
       }},
  };
  for (const Case& c : cases) {
    diaguitest::CollectorSetup setup;
    c.arrange(setup);
    CNvDiagUiDlg dialog;
    dialog.initDialog();
    dialog.show();
    QTest::mouseClick(Ok(dialog), Qt::LeftButton);
    ASSERT_TRUE(Until([&] { return dialog.state() == CNvDiagUiDlg::Finished; })) << c.name;
    const QString text = Description(dialog)->text();
    EXPECT_TRUE(text.startsWith(QStringLiteral("The information could not be gathered."))) << c.name;
    // Only a missing folder is named: it is the one thing the user can mend.
    EXPECT_EQ(text.contains(QString::fromStdString(setup.desktop)), c.namesFolder) << c.name;
    if (!c.says.empty()) {
      EXPECT_EQ(text.toStdString(), "The information could not be gathered." + c.says) << c.name;
    }
    EXPECT_EQ(Ok(dialog)->text(), QStringLiteral("&Close"));
    EXPECT_FALSE(Bar(dialog)->isVisible()) << c.name;
    QTest::mouseClick(Ok(dialog), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
  }
}

// A path of exactly `length` characters below `base`: names of 250 letters.
std::string PathOf(const std::string& base, size_t length) {
  std::string path = base;
  for (char letter = 'a'; path.size() < length; letter = letter == 'z' ? 'a' : letter + 1)
    path += "/" + std::string(std::min<size_t>(250, length - path.size() - 1), letter);
  return path;
}

// The failure names a path of any length; the window grows to show the whole
// sentence, breaking a name too long for a line, taller first and then wider,
// and stays on the screen it was shown on. Past what that screen can hold,
// the text scrolls, and Close stays in reach.
TEST_F(DialogTest, TheFailureWindowShowsItsWholeTextWhateverThePathsLength) {
  if (static_cast<size_t>(QGuiApplication::screens().size()) != diaguitest::Screens().size()) GTEST_SKIP() << "needs the test's screens";
  std::string deep, name(200, 'n');
  for (int i = 0; i < 12; ++i) deep += "/a-folder-of-some-length";
  struct Case {
    const char* name;
    std::string desktop;  // below the case's folder, registered and missing; empty: the user's own, which cannot be made
    int screen;           // of diaguitest::Screens()
    bool scrolls;         // the screen cannot hold it whole
    bool wider;           // it fits only wider than the window was
  } cases[] = {
      {"a deep path", deep, 0, false, false},
      // A path of 200 characters on each screen: no line holds a "/" alone.
      {"a name longer than a line", "/" + name, 0, false, false},
      {"a name longer than a line on 800x800", "/" + name, 1, false, false},
      {"a name longer than a line on 1280x800", "/" + name, 2, false, false},
      {"200 characters", PathOf("", 200), 0, false, false},
      {"200 characters on 1280x800", PathOf("", 200), 2, false, false},
      {"the user's desktop that cannot be made", "", 0, false, false},
      // Taller than the room below the window: moved up.
      {"1,450 characters on 800x600", PathOf("", 1450), 0, false, false},
      {"2,880 characters on 800x800", PathOf("", 2880), 1, false, true},
      {"3,000 characters on 800x600", PathOf("", 3000), 0, false, true},
      {"3,000 characters on 1280x800", PathOf("", 3000), 2, false, true},
      {"14,400 characters on 800x800", PathOf("", 14400), 1, true, true},
      {"14,400 characters on 800x600", PathOf("", 14400), 0, true, true},
      // Control characters in a name show escaped: no line break, no box.
      {"a name with a line break and an escape", "/no\nline\033[7mpe", 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    diaguitest::CollectorSetup setup;
    if (c.desktop.empty()) {
      diaguitest::SetText(plat::RegRoot::CurrentUser,
                          "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "Desktop", "");
      fs::remove_all(OwnDesktop());
      fs::create_directories(fs::path(OwnDesktop()).parent_path());
      ASSERT_TRUE(nvtest::WriteFile(OwnDesktop(), "not a folder"));
    } else {
      diaguitest::SetText(plat::RegRoot::CurrentUser,
                          "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "Desktop",
                          setup.desktop + c.desktop);
    }
    QScreen* screen = nullptr;
    for (QScreen* s : QGuiApplication::screens())
      if (s->size() == diaguitest::Screens()[c.screen]) screen = s;
    ASSERT_TRUE(screen);
    CNvDiagUiDlg dialog;
    // Shown where the pointer is, as a person would see it.
    QCursor::setPos(screen->geometry().center());
    dialog.setScreen(screen);
    dialog.initDialog();
    dialog.show();
    const int shownWidth = dialog.width();
    QTest::mouseClick(Ok(dialog), Qt::LeftButton);
    ASSERT_TRUE(Until([&] { return dialog.state() == CNvDiagUiDlg::Finished; }));
    QLabel* text = Description(dialog);
    const std::string said = text->text().toStdString();
    const std::string folder = c.desktop.empty() ? OwnDesktop() : setup.desktop + c.desktop;
    EXPECT_EQ(said.rfind("The information could not be gathered. The folder " + plat::Printable(folder) + " ", 0), 0u)
        << said;
    EXPECT_EQ(said.back(), '.') << said;
    EXPECT_TRUE(std::none_of(said.begin(), said.end(), [](char ch) { return ch > 0 && ch < 0x20; })) << said;
    // The label needs no more room than it has: every line fits its width,
    // all lines its height.
    EXPECT_LE(text->minimumSizeHint().width(), text->width()) << said;
    EXPECT_LE(text->heightForWidth(text->width()), text->height()) << said;
    // Its lines are the whole text, and none holds only a "/": a path
    // breaks before one.
    const QStringList lines = diagui::WrappedLines(text->font(), text->text(), text->width());
    EXPECT_EQ(lines.join(QString()), text->text());
    for (const QString& line : lines) EXPECT_NE(line.trimmed(), QStringLiteral("/")) << lines.join('\n').toStdString();
    // And it is drawn down to its last line.
    const QImage drawn = text->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    int lowest = -1;
    for (int y = 0; y < drawn.height(); ++y)
      for (int x = 0; x < drawn.width(); ++x)
        if (qGray(drawn.pixel(x, y)) < 100) lowest = y;
    EXPECT_GT(lowest, text->heightForWidth(text->width()) - 2 * QFontMetrics(text->font()).height()) << said;
    // Shown whole in the window, or in a scroll area that holds it whole.
    const QRect group = dialog.findChild<QGroupBox*>("group")->geometry();
    QScrollArea* scroll = dialog.findChild<QScrollArea*>("scroll");
    EXPECT_EQ(scroll != nullptr, c.scrolls);
    if (scroll) {
      EXPECT_TRUE(scroll->isVisible());
      EXPECT_EQ(scroll->widget(), text);
      EXPECT_TRUE(group.contains(scroll->geometry()));
      EXPECT_LE(text->width(), scroll->viewport()->width());
      EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    } else {
      EXPECT_TRUE(group.contains(text->geometry()));
    }
    EXPECT_EQ(dialog.width() > shownWidth, c.wider) << dialog.width();
    EXPECT_TRUE(dialog.rect().contains(group));
    EXPECT_GT(Ok(dialog)->y(), group.bottom());
    EXPECT_TRUE(dialog.rect().contains(Ok(dialog)->geometry()));
    EXPECT_TRUE(Ok(dialog)->isVisible());
    // The whole window, its frame included, lies on its screen.
    EXPECT_EQ(dialog.screen(), screen);
    EXPECT_TRUE(screen->availableGeometry().contains(dialog.frameGeometry()))
        << dialog.frameGeometry().x() << "," << dialog.frameGeometry().y() << " " << dialog.frameGeometry().width()
        << "x" << dialog.frameGeometry().height();
  }
}

// A path is broken before a "/", never after it: where a part of the path
// ends at a line's end and a name too long for a line follows, that name
// starts the next line with its "/", so no line holds a "/" alone. Every
// width of the window from its first to a wide one, and paths of 200
// characters whose parts end anywhere on a line.
TEST_F(DialogTest, APathIsBrokenBeforeASlashAndNoLineHoldsOneAlone) {
  CNvDiagUiDlg dialog;
  const QFont font = Description(dialog)->font();
  int alone = 0, afterSlash = 0;  // the layouts with a line holding only "/", or ending in one
  std::string first;                // the first such layout, to be shown
  for (int part = 5; part < 120; part += 3) {
    const QString path = "/tmp/" + QString(part, 'p') + "/" + QString(200 - part - 6, 'n');
    const QString text = CNvDiagUiDlg::failureText() + " The folder " + path + " does not exist.";
    for (int width = Description(dialog)->width(); width < 800; width += 7) {
      const QStringList lines = diagui::WrappedLines(font, text, width);
      ASSERT_EQ(lines.join(QString()), text);
      const bool lone = std::any_of(lines.begin(), lines.end(), [](const QString& l) { return l.trimmed() == "/"; });
      const bool broken = std::any_of(lines.begin(), lines.end() - 1, [](const QString& l) { return l.endsWith('/'); });
      alone += lone;
      afterSlash += broken;
      if ((lone || broken) && first.empty()) first = std::to_string(width) + ":\n" + lines.join('\n').toStdString();
    }
  }
  EXPECT_EQ(alone, 0) << first;
  EXPECT_EQ(afterSlash, 0) << first;
}

// Started without a runtime folder from the login (and without its collector,
// so that it ends at once), the program prints none of the toolkit's word on
// the folder it made instead.
TEST(DiagUiProgram, SaysNothingOfTheToolkitsRuntimeFolder) {
  diaguitest::SetText(plat::RegRoot::LocalMachine, "Software\\Norvane\\Tidewell Agent", "InstallPath",
                      nvtest::MakeTempDir("no-collector"));
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string kept = runtime ? runtime : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  std::string err;
  EXPECT_EQ(nvtest::RunProgramStderr(std::string(NV_BIN_DIR) + "/nvdiagui", {}, &err,
                                     {"TMPDIR=" + nvtest::MakeTempDir("tmp"), "QT_QPA_PLATFORM=offscreen"}),
            0);
  if (runtime) ::setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
  EXPECT_EQ(err, "");
}

}  // namespace
