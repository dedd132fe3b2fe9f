// Frameless windows offscreen: the show trigger, fades, closing rules, placement
// on the primary screen, the drag band, the sibling-program command line, and
// the shapes and shadows they paint.
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <thread>

#include "loom/widgets/registry/DesignerMode.h"
#include "loom/widgets/tests/WidgetTestSupport.h"
#include "loom/widgets/windows/FramelessWindow.h"
#include "loom/widgets/windows/Shapers.h"
#include "platform/Registry.h"

namespace {

using namespace widgettest;

bool Until(const std::function<bool()>& pred) {
  for (int i = 0; i < 12000 && !pred(); ++i) QTest::qWait(5);
  return pred();
}

struct Window : ::testing::Test {
  void SetUp() override {
    App();
    // Some checks read the windows' debug lines.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=true"));
  }
};

TEST_F(Window, TriggerShowsOnEveryNewValueAndFocusFollowsTakesFocus) {
  MessageCapture capture;
  RoundWindowWidget window;
  window.SetFadeEffectEnabled(false);
  QSignalSpy shown(&window, &FramelessWindow::VisibilityUpdated);
  window.SetTriggerShow(1);
  EXPECT_TRUE(window.isVisible());
  window.hide();
  window.SetTriggerShow(1);  // the same value: nothing
  EXPECT_FALSE(window.isVisible());
  window.SetTriggerShow(2);
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(capture.Count("FramelessWindow::SetTriggerShow Taking focus"), 2);
  EXPECT_EQ(shown.count(), 3);  // shown, hidden, shown

  RoundWindowWidget quiet;
  quiet.SetFadeEffectEnabled(false);
  quiet.SetTakesFocus(false);
  EXPECT_TRUE(quiet.testAttribute(Qt::WA_ShowWithoutActivating));
  quiet.SetTriggerShow(1);
  EXPECT_TRUE(quiet.isVisible());
  EXPECT_EQ(capture.Count("FramelessWindow::SetTriggerShow NOT taking focus"), 1);
  EXPECT_EQ(capture.Count("FramelessWindow::SetTakesFocus Setting window to NOT take focus"), 1);
  EXPECT_NE(QApplication::activeWindow(), &quiet);
}

TEST_F(Window, TriggersWrittenOnAnotherThreadActOnTheWindowsThread) {
  RoundWindowWidget window;
  window.SetFadeEffectEnabled(false);
  QList<QThread*> threads;
  QObject::connect(&window, &FramelessWindow::VisibilityUpdated, [&](bool) { threads << QThread::currentThread(); });
  std::thread([&] { window.SetTriggerShow(1); }).join();
  ASSERT_TRUE(Until([&] { return window.isVisible(); }));
  std::thread([&] { window.SetTriggerClose(1); }).join();
  ASSERT_TRUE(Until([&] { return !window.isVisible(); }));
  EXPECT_EQ(threads, QList<QThread*>({qApp->thread(), qApp->thread()}));
  EXPECT_EQ(window.GetTriggerShow(), 1);
}

TEST_F(Window, FadesMoveTheOpacityAndAFadeOutRefusesToClose) {
  RoundWindowWidget window;
  EXPECT_EQ(window.FadeTimeLine()->duration(), 200);
  EXPECT_EQ(window.FadeTimeLine()->easingCurve().type(), QEasingCurve::OutCurve);
  QList<qreal> opacities;
  QObject::connect(window.FadeTimeLine(), &QTimeLine::valueChanged, [&](qreal) { opacities << window.windowOpacity(); });
  QSignalSpy visibility(&window, &FramelessWindow::VisibilityUpdated);
  window.SetTriggerShow(1);
  EXPECT_EQ(window.windowOpacity(), 0.0);
  ASSERT_TRUE(Until([&] { return window.windowOpacity() == 1.0 && window.FadeTimeLine()->state() == QTimeLine::NotRunning; }));
  EXPECT_TRUE(std::any_of(opacities.begin(), opacities.end(), [](qreal v) { return v > 0 && v < 1; }));

  window.hide();
  EXPECT_TRUE(window.isVisible());  // fading out
  EXPECT_TRUE(window.IsFadingOut());
  QSignalSpy finished(&window, &QDialog::finished);
  window.close();
  window.done(1);
  window.SetTriggerClose(5);
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(finished.count(), 0);
  ASSERT_TRUE(Until([&] { return !window.isVisible(); }));
  EXPECT_LT(window.windowOpacity(), 0.01);
  EXPECT_EQ(visibility.count(), 2);
  EXPECT_EQ(visibility.last().at(0).toBool(), false);

  // Hidden while fading in: the fade turns round from where it is.
  window.show();
  ASSERT_TRUE(Until([&] { return window.FadeTimeLine()->currentValue() > 0.05; }));
  const int reached = window.FadeTimeLine()->currentTime();
  window.hide();
  EXPECT_EQ(window.FadeTimeLine()->direction(), QTimeLine::Backward);
  EXPECT_LE(window.FadeTimeLine()->currentTime(), reached + 40);
  // Shown again during the fade-out: fades in again from there.
  window.show();
  EXPECT_EQ(window.FadeTimeLine()->direction(), QTimeLine::Forward);
  EXPECT_FALSE(window.IsFadingOut());
  ASSERT_TRUE(Until([&] { return window.windowOpacity() == 1.0; }));
  EXPECT_TRUE(window.isVisible());

  // Without the fade, show and hide are immediate.
  RoundWindowWidget plain;
  plain.SetFadeEffectEnabled(false);
  QSignalSpy plainVisibility(&plain, &FramelessWindow::VisibilityUpdated);
  plain.show();
  plain.hide();
  EXPECT_FALSE(plain.isVisible());
  EXPECT_EQ(plainVisibility.count(), 2);
  EXPECT_EQ(plain.windowOpacity(), 1.0);
}

TEST_F(Window, AllowCloseFalseRefusesCloseDoneAndTriggerClose) {
  RoundWindowWidget window;
  window.SetFadeEffectEnabled(false);
  window.show();
  window.SetAllowClose(false);
  QSignalSpy finished(&window, &QDialog::finished);
  EXPECT_FALSE(window.close());
  window.done(QDialog::Accepted);
  window.SetTriggerClose(1);
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(finished.count(), 0);
  window.SetAllowClose(true);
  window.SetTriggerClose(1);  // the same value: nothing
  EXPECT_TRUE(window.isVisible());
  window.SetTriggerClose(2);
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(finished.count(), 1);
}

TEST_F(Window, PlacementOnThePrimaryScreen) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  QWidget parent;
  parent.setGeometry(area.left() + 50, area.top() + 40, 300, 200);
  parent.show();
  struct Case {
    const char* name;
    Qt::Alignment alignment;
    QSize size;
    bool toParent;
    QPoint expected;
  };
  const Case cases[] = {
      {"centre", Qt::AlignCenter, {200, 100}, false,
       {screen.left() + (screen.width() - 200) / 2, screen.top() + (screen.height() - 100) / 2}},
      {"wider than the area", Qt::AlignCenter, {area.width() + 400, 100}, false,
       {area.left() - 12, screen.top() + (screen.height() - 100) / 2}},
      {"left top", Qt::AlignLeft | Qt::AlignTop, {200, 100}, false, area.topLeft()},
      {"right bottom", Qt::AlignRight | Qt::AlignBottom, {200, 100}, false, {area.right() - 200, area.bottom() - 100}},
      {"over the parent", Qt::AlignCenter, {100, 50}, true, {area.left() + 50 + 100, area.top() + 40 + 75}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoundWindowWidget window(&parent);
    window.SetFadeEffectEnabled(false);
    window.setWindowAlignment(c.alignment);
    window.SetAlignToParent(c.toParent);
    window.resize(c.size);
    window.show();
    EXPECT_EQ(window.pos(), c.expected);
  }
}

void SendMouse(QWidget* window, QEvent::Type type, QPoint local, Qt::MouseButtons buttons, bool* accepted = nullptr) {
  QMouseEvent event(type, QPointF(local), QPointF(window->mapToGlobal(local)),
                    type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(window, &event);
  if (accepted) *accepted = event.isAccepted();
}

TEST_F(Window, DraggedByTheTopBandOrTheNamedWidget) {
  RoundWindowWidget window;
  window.SetFadeEffectEnabled(false);
  window.setWindowAlignment(Qt::AlignLeft | Qt::AlignTop);
  window.resize(300, 200);
  window.show();
  const QPoint start = window.pos();
  bool accepted = true;
  SendMouse(&window, QEvent::MouseButtonPress, {50, 100}, Qt::LeftButton, &accepted);
  EXPECT_FALSE(accepted);
  SendMouse(&window, QEvent::MouseMove, {80, 140}, Qt::LeftButton);
  EXPECT_EQ(window.pos(), start);
  SendMouse(&window, QEvent::MouseButtonRelease, {80, 140}, Qt::NoButton);

  SendMouse(&window, QEvent::MouseButtonPress, {50, 20}, Qt::LeftButton, &accepted);
  EXPECT_TRUE(accepted);
  EXPECT_TRUE(window.Dragger()->isDragging());
  SendMouse(&window, QEvent::MouseMove, {80, 60}, Qt::LeftButton);
  EXPECT_EQ(window.pos(), start + QPoint(30, 40));
  SendMouse(&window, QEvent::MouseButtonRelease, {80, 60}, Qt::NoButton);
  EXPECT_FALSE(window.Dragger()->isDragging());

  // A child named as the drag widget replaces the band.
  auto* banner = new QWidget(&window);
  banner->setObjectName("banner");
  banner->setGeometry(0, 100, 300, 30);
  banner->show();
  SendMouse(&window, QEvent::MouseButtonPress, {50, 20}, Qt::LeftButton, &accepted);
  EXPECT_FALSE(accepted);
  SendMouse(&window, QEvent::MouseButtonRelease, {50, 20}, Qt::NoButton);
  SendMouse(&window, QEvent::MouseButtonPress, {50, 110}, Qt::LeftButton, &accepted);
  EXPECT_TRUE(accepted);
  window.SetDragWidgetName("elsewhere");
  EXPECT_EQ(window.property("dragWidgetName").toString(), "elsewhere");
}

struct RecordingDispatcher : CommandLineDispatcherBase {
  QString GetInstallationDirectory() override { return "/opt/norvane"; }
  void StartProgram(const QString& program, const QString& directory, const QStringList& arguments) override {
    started << program + "|" + directory + "|" + arguments.join(",");
  }
  QStringList started;
};

void SetInstallationDirectory(plat::RegRoot root, const std::string& dir) {
  plat::RegKey key;
  ASSERT_EQ(plat::RegKey::Create(root, "Software\\Veldmark Group\\Norvane\\Norvane GUI", plat::kKeyAllAccess, key), 0u);
  ASSERT_EQ(key.SetValue("InstallationDirectory", plat::kRegSz, dir.c_str(), dir.size() + 1), 0u);
}

TEST_F(Window, AdvancedUiCommandLineStartsTheSiblingProgram) {
  const struct {
    const char* line;
    const char* started;
  } cases[] = {
      {"advanced_ui:settings", "/opt/norvane/nvshieldui|/opt/norvane|settings"},
      {"advanced_ui_more:", "/opt/norvane/nvshieldui|/opt/norvane|"},
      {"advanced_ui", nullptr},
      {"other:settings", nullptr},
      {"Advanced_ui:settings", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    RecordingDispatcher dispatcher;
    dispatcher.Dispatch(c.line);
    EXPECT_EQ(dispatcher.started, c.started ? QStringList{c.started} : QStringList());
  }

  // The real dispatcher: the folder from the registry store, the user's value first.
  CommandLineDispatcher real;
  EXPECT_EQ(real.GetInstallationDirectory(), QCoreApplication::applicationDirPath());
  SetInstallationDirectory(plat::RegRoot::LocalMachine, "/machine/folder");
  EXPECT_EQ(real.GetInstallationDirectory(), "/machine/folder");
  QTemporaryDir install;
  SetInstallationDirectory(plat::RegRoot::CurrentUser, install.path().toStdString());
  EXPECT_EQ(real.GetInstallationDirectory(), install.path());

  // A stand-in for the sibling program records where and with what it ran.
  const QString program = install.filePath("nvshieldui");
  QFile script(program);
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  script.write("#!/bin/sh\necho \"$PWD|$#|$1\" > ran.tmp && mv ran.tmp ran.txt\n");
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  RoundWindowWidget window;
  QMetaObject::invokeMethod(&window, "OnCommandLine", Q_ARG(QString, "advanced_ui:settings"));
  QFile ran(install.filePath("ran.txt"));
  ASSERT_TRUE(Until([&] { return ran.exists(); }));
  ASSERT_TRUE(ran.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(ran.readAll()).trimmed(), QDir(install.path()).canonicalPath() + "|1|settings");
}

// ---- shapes and shadows ------------------------------------------------------------------------------

QImage Grab(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_ARGB32); }

TEST_F(Window, RoundedShapeMasksTheCornersOfAPlainWindow) {
  RoundWindowWidget window;
  window.SetFadeEffectEnabled(false);
  window.setRadius(10);
  window.resize(200, 120);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.repaint();
  const QRegion mask = window.mask();
  for (QPoint outside : {QPoint(0, 0), QPoint(199, 0), QPoint(0, 119), QPoint(199, 119), QPoint(1, 1)})
    EXPECT_FALSE(mask.contains(outside)) << outside.x() << "," << outside.y();
  for (QPoint inside : {QPoint(100, 60), QPoint(0, 60), QPoint(100, 0), QPoint(10, 10)})
    EXPECT_TRUE(mask.contains(inside)) << inside.x() << "," << inside.y();

  // Margins move the outline inwards at the next resize.
  window.setMarginLeft(20);
  window.resize(201, 120);
  window.repaint();
  EXPECT_FALSE(window.mask().contains(QPoint(10, 60)));
  EXPECT_TRUE(window.mask().contains(QPoint(25, 60)));
}

QWidget* WindowWithLayout(RoundWindowWidget* window) {
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(4, 20, 4, 4);
  auto* body = new QLabel("body", window);
  body->setAutoFillBackground(true);
  QPalette palette = body->palette();
  palette.setColor(QPalette::Window, QColor(240, 240, 250));
  body->setPalette(palette);
  layout->addWidget(body);
  return body;
}

TEST_F(Window, ShadowReservesMarginsAndFallsOffFromTheOutline) {
  RoundWindowWidget window;
  window.SetFadeEffectEnabled(false);
  WindowWithLayout(&window);
  window.resize(300, 200);
  const bool translucentBefore = window.testAttribute(Qt::WA_TranslucentBackground);
  window.SetWinShadowEnabled(true);
  EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
  window.show();
  window.repaint();
  QCoreApplication::processEvents();

  // Each side below the shadow width grew by it, and the window with it.
  // (the top margin, 20, was wide enough already).
  EXPECT_EQ(window.layout()->contentsMargins(), QMargins(16, 20, 16, 16));
  EXPECT_EQ(window.size(), QSize(300 + 24, 200 + 12));
  EXPECT_EQ(window.marginLeft(), 12);
  EXPECT_EQ(window.marginTop(), 0);
  EXPECT_EQ(window.property("statusImageX").toInt(), 12);
  // Not again on the next reset: the margins are wide enough now.
  QResizeEvent again(window.size(), window.size());
  QApplication::sendEvent(&window, &again);
  EXPECT_EQ(window.layout()->contentsMargins(), QMargins(16, 20, 16, 16));
  EXPECT_EQ(window.size(), QSize(324, 212));

  // The rendered band: 0 at the shadow width from the outline, 43 at six
  // pixels (the stroke of width 12), 127 on the outline.
  auto* shaper = static_cast<AbstractShadowShaper*>(window.Shaper());
  shaper->SetShadowWidth(12);
  shaper->Render();
  const QImage& image = shaper->ShadowImage();
  const int midY = window.height() / 2;
  const struct {
    int x;
    int alpha;
  } band[] = {{0, 0}, {6, 43}, {11, 127}};
  for (const auto& b : band) EXPECT_EQ(qAlpha(image.pixel(b.x, midY)), b.alpha) << "x " << b.x;
  for (int x = 1; x <= 11; ++x) EXPECT_GE(qAlpha(image.pixel(x, midY)), qAlpha(image.pixel(x - 1, midY))) << x;

  // On screen: corners transparent, the band just outside the outline shaded,
  // darker nearer the outline, the body opaque.
  const QImage shot = Grab(&window);
  EXPECT_EQ(qAlpha(shot.pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(shot.pixel(9, window.height() - 9)), 0);  // outside the rounded corner
  EXPECT_GT(qAlpha(shot.pixel(10, midY)), 0);
  EXPECT_GT(qAlpha(shot.pixel(11, midY)), qAlpha(shot.pixel(10, midY)));
  EXPECT_EQ(qAlpha(shot.pixel(5, midY)), 0);  // beyond the overlay's band
  EXPECT_EQ(qAlpha(shot.pixel(window.width() / 2, midY)), 255);

  // Width 0 draws no strokes at all.
  shaper->SetShadowWidth(0);
  shaper->Render();
  bool clear = true;
  for (int y = 0; y < image.height() && clear; ++y)
    for (int x = 0; x < image.width() && clear; ++x) clear = qAlpha(shaper->ShadowImage().pixel(x, y)) == 0;
  EXPECT_TRUE(clear);

  // Removing the shadow gives the window back its own background setting.
  window.SetWinShadowEnabled(false);
  EXPECT_EQ(window.testAttribute(Qt::WA_TranslucentBackground), translucentBefore);
}

// The band as the overlay paints it, against the three steps drawn with the
// shape's own paths over what the window and its children painted: the border
// line over it, everything outside the shape cleared, the shadow under what is
// left. The child reaches the outline, so the band depends on what lies below.
TEST_F(Window, ShadowBandEqualsBorderClearAndShadowOverWhatLiesBelow) {
  const struct {
    int style;
    int radius;
    int border;
  } cases[] = {{0, 8, 2}, {int(CommonTypes::ClearContent), 10, 2}, {int(CommonTypes::NoBorderLine), 6, 2},
               {int(CommonTypes::ClearContent | CommonTypes::NoBorderLine), 8, 3}, {0, 0, 1}, {0, 12, 4}};
  for (const auto& c : cases) {
    RoundWindowWidget window;
    window.SetFadeEffectEnabled(false);
    window.setRadius(c.radius);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* body = new QLabel("body", &window);
    body->setAutoFillBackground(true);
    QPalette palette = body->palette();
    palette.setColor(QPalette::Window, QColor(30, 60, 200, 160));
    body->setPalette(palette);
    layout->addWidget(body);
    window.resize(240, 150);
    window.SetShadowStyle(CommonTypes::ShaperStyles(c.style));
    window.SetShadowBorderLineWidth(c.border);
    window.SetWinShadowEnabled(true);
    window.show();
    window.repaint();
    QCoreApplication::processEvents();
    auto* shaper = static_cast<WindowShadowShaper*>(window.Shaper());
    QWidget* overlay = shaper->Overlay();
    const QImage painted = window.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Painted into an image, the band is written in place rather than through the
    // painter (as on a pixmap): the same bytes.
    QImage inPlace(window.size(), QImage::Format_ARGB32_Premultiplied);
    inPlace.fill(0);
    window.render(&inPlace, {}, {}, QWidget::DrawWindowBackground | QWidget::DrawChildren | QWidget::IgnoreMask);
    EXPECT_EQ(inPlace, painted) << "style " << c.style << " radius " << c.radius;

    // What lies below: the window and its own children, without anything of the band.
    QList<QWidget*> band;
    for (QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (child->testAttribute(Qt::WA_TransparentForMouseEvents) && child->isVisible()) band << child;
    for (QWidget* w : band) w->hide();
    QImage expected = window.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (QWidget* w : band) w->show();
    {
      QPainter painter(&expected);
      painter.setClipRegion(overlay->mask());
      painter.setRenderHint(QPainter::Antialiasing);
      if (!(c.style & CommonTypes::NoBorderLine)) {
        painter.setPen(QPen(QColor("#4d4d4d"), c.border, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
        painter.drawPath(shaper->GetShape());
      }
      painter.setCompositionMode(QPainter::CompositionMode_Clear);
      painter.fillPath(shaper->GetShadowArea(), Qt::black);
      painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
      painter.drawImage(0, 0, shaper->ShadowImage());
    }
    int off = 0;
    for (int y = 0; y < expected.height(); ++y)
      for (int x = 0; x < expected.width(); ++x) {
        const QRgb a = painted.pixel(x, y), b = expected.pixel(x, y);
        const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
        if (d > 1 && off++ < 3) ADD_FAILURE() << "style " << c.style << " at " << x << "," << y << ": " << d;
      }
    EXPECT_EQ(off, 0) << "style " << c.style << " radius " << c.radius;
  }
}

// The band mask is the same 5-pixel stroke every time; a window drawn many
// times over must not lose a pixel of it now and then.
TEST_F(Window, ShadowBandMaskIsWholeEveryTime) {
  QRegion first;
  for (int i = 0; i < 30; ++i) {
    RoundWindowWidget window;
    window.SetFadeEffectEnabled(false);
    window.setRadius(8);
    new QVBoxLayout(&window);
    window.resize(500, 300);
    window.SetWinShadowEnabled(true);
    window.Shaper()->Render();
    const QRegion band = static_cast<WindowShadowShaper*>(window.Shaper())->Overlay()->mask();
    if (i == 0) {
      first = band;
      // Along a straight edge the band is six pixels wide on each side (the pen
      // of 5 covers half of the outermost pixels).
      const QRegion row = band & QRect(0, window.height() / 2, window.width(), 1);
      EXPECT_EQ(row.rectCount(), 2);
      for (const QRect& r : row) EXPECT_EQ(r.width(), 6) << r.x();
      continue;
    }
    EXPECT_TRUE((band ^ first).isEmpty()) << "drawing " << i;
  }
}

TEST_F(Window, ActivationSwitchesTheShadowWidthAndDesignerModeDrawsAStripe) {
  RoundWindowWidget window;
  window.SetWinShadowEnabled(true);
  QEvent deactivate(QEvent::WindowDeactivate);
  QApplication::sendEvent(&window, &deactivate);
  EXPECT_EQ(window.GetWinShadowWidth(), 8);
  EXPECT_EQ(window.Shaper()->GetShadowWidth(), 8);
  QEvent activate(QEvent::WindowActivate);
  QApplication::sendEvent(&window, &activate);
  EXPECT_EQ(window.GetWinShadowWidth(), 12);

  SetDesignerMode(true);
  RoundWindowWidget designed;
  designed.SetWinShadowEnabled(true);
  SetDesignerMode(false);
  designed.SetFadeEffectEnabled(false);
  designed.setMarginLeft(12);
  designed.setMarginTop(12);
  designed.setMarginRight(12);
  designed.setMarginBottom(12);
  designed.resize(120, 80);
  const QImage shot = Grab(&designed);
  EXPECT_EQ(shot.pixelColor(1, 40), QColor(Qt::white));  // the white band outside the dotted stripe
  EXPECT_FALSE(designed.testAttribute(Qt::WA_TranslucentBackground));
}

}  // namespace

namespace {

// Writing the band straight into an image gives the painter's bytes, over any
// background and for a whole or a partial repaint anywhere in the image.
TEST_F(Window, ShadowBandWrittenInPlaceMatchesThePainterByteForByte) {
  const struct {
    int style;
    int radius;
    int border;
  } cases[] = {{0, 8, 2}, {int(CommonTypes::NoBorderLine), 6, 2}, {int(CommonTypes::ClearContent), 10, 3}, {0, 12, 4}};
  quint32 seed = 12345;
  auto random = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  for (const auto& c : cases) {
    RoundWindowWidget window;
    window.SetFadeEffectEnabled(false);
    window.setRadius(c.radius);
    new QVBoxLayout(&window);
    window.resize(240, 150);
    window.SetShadowStyle(CommonTypes::ShaperStyles(c.style));
    window.SetShadowBorderLineWidth(c.border);
    window.SetWinShadowEnabled(true);
    auto* shaper = static_cast<WindowShadowShaper*>(window.Shaper());
    shaper->Render();
    const QRegion band = shaper->Overlay()->mask();
    ASSERT_FALSE(band.isEmpty());

    // Every alpha under the band, with colours up to it (premultiplied); and an
    // opaque surface, as a backing store without alpha is.
    QImage below(window.size() + QSize(20, 12), QImage::Format_ARGB32_Premultiplied);
    QImage opaque(below.size(), QImage::Format_RGB32);
    for (int y = 0; y < below.height(); ++y)
      for (int x = 0; x < below.width(); ++x) {
        const int a = int(random() & 255);
        below.setPixel(x, y, qRgba(int(random() % (a + 1)), int(random() % (a + 1)), int(random() % (a + 1)), a));
        // Words that are no premultiplied colour blend as the painter blends them too.
        if (x % 7 == 0) below.setPixel(x, y, (random() << 8) | (random() & 255));
        // A surface without alpha keeps in that byte whatever earlier blends left there.
        reinterpret_cast<quint32*>(opaque.scanLine(y))[x] = (x % 5 == 0 ? random() << 8 : 0xff000000u) | random();
      }
    const QRegion regions[] = {band, band & QRect(0, 0, 130, 60),
                               QRegion(QRect(0, 70, 240, 9)) + QRect(100, 140, 50, 10) + QRect(233, 0, 7, 150)};
    const QPoint origins[] = {{0, 0}, {20, 12}, {-7, -5}};
    for (const QImage& below : {below, opaque})
    for (const QRegion& region : regions)
      for (const QPoint& origin : origins) {
        QImage painted = below.copy();
        {
          QPainter painter(&painted);
          painter.translate(origin);
          shaper->ComposeBand(painter, region);
        }
        QImage direct = below.copy();
        ASSERT_TRUE(shaper->ComposeBand(direct, origin, region));
        int off = 0;
        // The raw words: pixel() and == pass over the alpha byte of an opaque format.
        for (int y = 0; y < direct.height(); ++y) {
          const auto* d = reinterpret_cast<const quint32*>(direct.constScanLine(y));
          const auto* p = reinterpret_cast<const quint32*>(painted.constScanLine(y));
          for (int x = 0; x < direct.width(); ++x)
            if (d[x] != p[x] && off++ < 3)
              ADD_FAILURE() << "style " << c.style << " at " << x << "," << y << ": " << std::hex << d[x] << " for "
                            << p[x];
        }
        EXPECT_EQ(off, 0) << "style " << c.style << " format " << below.format() << " origin " << origin.x() << ","
                          << origin.y();
        EXPECT_NE(direct, below);
      }
    QImage other(window.size(), QImage::Format_ARGB32);
    EXPECT_FALSE(shaper->ComposeBand(other, {}, band));
  }
}

}  // namespace
