// The sample product (samples/hoardline) against the framework's templates: its
// style sheet has a rule for every style name the templates set, and its form's
// controls each do something.
#include <gtest/gtest.h>

#include <QFile>
#include <QHoverEvent>
#include <QJsonDocument>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QResource>
#include <QSet>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolBox>
#include <QWindow>
#include <algorithm>

#include "loom/widgets/labels/SmartLabel.h"
#include "product/widgets/tests/HlnTestSupport.h"

namespace {

using namespace hlntest;

QString SampleFile(const char* name) { return (QString(NV_SAMPLE_PRODUCT) + QStringLiteral("/")) + QString::fromLatin1(name); }

QString ReadText(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// One loader for both cases: the collections are loaded once, as in the
// control layer, and unloaded (with the loader's folder) at the end.
class SampleProduct : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { shared = new Loader; }
  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
  }
  static Loader* shared;
};
Loader* SampleProduct::shared = nullptr;

IWidgets* Framework(Loader& loader) {
  for (WidgetCollection* c : loader.gui->Collections())
    if (c->GetFilePath().endsWith(QLatin1String("/libLoomWidgets.so"))) return c->GetWidgets();
  return nullptr;
}

// The style names a widget and its descendants carry for style sheets.
void CollectStyleNames(QObject* root, QSet<QString>& names) {
  QList<QObject*> all = root->findChildren<QObject*>();
  all.prepend(root);
  for (QObject* o : all) {
    const QString name = o->property("styleName").toString();
    if (!name.isEmpty()) names.insert(name);
  }
}

TEST_F(SampleProduct, StyleSheetHasARuleForEveryTemplateStyleName) {
  Loader& loader = *shared;
  IWidgets* framework = Framework(loader);
  ASSERT_NE(framework, nullptr);
  QSet<QString> names;
  for (const char* className : {"MainWindow", "PlainDialog", "WizardDialog", "TitleBar", "TabbedTitleBar", "PageHeading",
                                "WindowHeading", "ComponentCardWidget", "DetailedCardWidget", "TaskCardWidget",
                                "MiniCardWidget", "StatusLineWidget", "StatusItemContainer", "PieChartWidget",
                                "WizardWidget"}) {
    std::unique_ptr<QObject> made(framework->CreateWidget(QString::fromLatin1(className), nullptr,
                                                          QString::fromLatin1(className), nullptr));
    ASSERT_TRUE(made) << className;
    CollectStyleNames(made.get(), names);
  }
  // The message box builds its window only while it asks.
  QWidget host;
  host.show();
  QObject* box = framework->CreateWidget(QStringLiteral("MessageBoxWidget"), &host, QStringLiteral("q"), nullptr);
  QTimer::singleShot(20, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() != QLatin1String("msgBox") || !w->isVisible()) continue;
      CollectStyleNames(w, names);
      if (auto* ok = w->findChild<QPushButton*>(QStringLiteral("okButton"))) ok->click();
    }
  });
  box->setProperty("triggerShow", 1);
  // Every name the templates use today, so that a new one cannot slip by unstyled.
  for (const char* expected : {"pageFrame", "contentArea", "plainDialogBackground", "footer", "MessageBoxTitle",
                               "titleBarButtonWin", "titleBarButtonMac", "Heading1", "Heading2", "ParagraphText",
                               "CaptionName"})
    EXPECT_TRUE(names.contains(QString::fromLatin1(expected))) << expected;
  const QString sheet = ReadText(SampleFile("product.qss"));
  ASSERT_FALSE(sheet.isEmpty());
  for (const QString& name : names)
    EXPECT_TRUE(sheet.contains(QStringLiteral("[styleName=\"%1\"]").arg(name))) << qPrintable(name);
  for (const char* objectName : {"#temporaryBackground", "#resizeHandle", "#titleBarCaption", "#titleBarButtonClose",
                                 "#titleBarMsgBoxButtonClose", "[titleBarButtonStyle=\"alone\"]"})
    EXPECT_TRUE(sheet.contains(QString::fromLatin1(objectName))) << objectName;
}

// The sample's style sheet with its constants filled in, as the localization plug-in fills them.
QString SampleSheet() {
  QString sheet = ReadText(SampleFile("product.qss"));
  const QString constants = ReadText(SampleFile("style.xml"));
  static const QRegularExpression constant(QStringLiteral("<Constant name=\"([A-Z_]+)\">([^<]*)</Constant>"));
  for (auto it = constant.globalMatch(constants); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    sheet.replace(QRegularExpression(QStringLiteral("\\b%1\\b").arg(m.captured(1))), m.captured(2));
  }
  return sheet;
}

// Hovering a card switches its texts to the highlighted-text colour; on the
// card's light hover picture the sample's texts stay dark.
TEST_F(SampleProduct, HoveredCardTextsStayReadable) {
  qApp->setStyleSheet(SampleSheet());
  QWidget host;
  QWidget* card = shared->Create("BigPieChartCard", &host);
  ASSERT_NE(card, nullptr);
  card->setProperty("loc_label", QStringLiteral("Online backup"));
  card->setProperty("status", QStringLiteral("Protected"));
  card->setGeometry(0, 0, 200, 240);
  host.resize(220, 260);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  QHoverEvent enter(QEvent::HoverEnter, QPointF(5, 5), QPointF(card->mapToGlobal(QPoint(5, 5))), QPointF(-1, -1));
  QApplication::sendEvent(card, &enter);
  QCoreApplication::processEvents();
  int checked = 0;
  for (QLabel* label : card->findChildren<QLabel*>()) {
    if (!label->isVisibleTo(&host) || label->text().isEmpty()) continue;
    ++checked;
    EXPECT_EQ(label->foregroundRole(), QPalette::HighlightedText) << qPrintable(label->objectName());
    EXPECT_LT(label->palette().color(label->foregroundRole()).lightness(), 100) << qPrintable(label->objectName());
  }
  EXPECT_GT(checked, 0);
  qApp->setStyleSheet(QString());
}

TEST_F(SampleProduct, EveryControlOfTheFormDoesSomething) {
  Loader& loader = *shared;
  QFile ui(SampleFile("hoardline.ui"));
  ASSERT_TRUE(ui.open(QIODevice::ReadOnly));
  std::unique_ptr<QWidget> window(loader.gui->LoadFromUiFile(&ui, nullptr));
  ASSERT_TRUE(window);
  window->setProperty("fadeEffectEnabled", false);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  // The collapsible sections all have something to show.
  auto* sections = window->findChild<QToolBox*>(QStringLiteral("sections"));
  ASSERT_NE(sections, nullptr);
  for (int i = 0; i < sections->count(); ++i) {
    QStringList texts;
    for (QLabel* label : sections->widget(i)->findChildren<QLabel*>())
      if (!label->text().trimmed().isEmpty()) texts << label->text();
    EXPECT_FALSE(texts.isEmpty()) << qPrintable(sections->itemText(i));
  }
  // What the backup keeps comes from a shared variable, as the backup points do.
  QObject* selection = window->findChild<QObject*>(QStringLiteral("selection"));
  ASSERT_NE(selection, nullptr);
  EXPECT_FALSE(selection->property("~content").toString().isEmpty());
  EXPECT_FALSE(window->findChild<QObject*>(QStringLiteral("emptyHint"))->property("~visible").toString().isEmpty());
  // The tray icon has a picture the sample ships.
  const QString icon = window->findChild<QObject*>(QStringLiteral("notify"))->property("icon").toString();
  ASSERT_TRUE(icon.startsWith(QLatin1String(":/300/"))) << qPrintable(icon);
  EXPECT_TRUE(ReadText(SampleFile("resources/sample300.qrc")).contains(QStringLiteral("alias=\"%1\"").arg(icon.mid(6))));
  // The footer's Close closes the window.
  auto* close = window->findChild<QPushButton*>(QStringLiteral("button1"));
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->text(), QStringLiteral("Close"));
  close->click();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }));
}

// The sample's data as the demo hands it to the window.
QVariant SampleJson(const char* name) { return QJsonDocument::fromJson(ReadText(SampleFile(name)).toUtf8()).toVariant(); }

// The product's window dressed and filled as the demo shows it: the style sheet, the
// backup points, what the backup keeps and the card's texts.
std::unique_ptr<QWidget> SampleWindow(Loader& loader) {
  static const bool registered = [] {
    for (const char* rcc : {"/gallery-sample100.rcc", "/gallery-sample300.rcc"})
      if (!QResource::registerResource(QString(NV_BIN_DIR) + QString::fromLatin1(rcc))) return false;
    return true;
  }();
  if (!registered) return nullptr;
  qApp->setStyleSheet(SampleSheet());
  QFile ui(SampleFile("hoardline.ui"));
  if (!ui.open(QIODevice::ReadOnly)) return nullptr;
  std::unique_ptr<QWidget> window(loader.gui->LoadFromUiFile(&ui, nullptr));
  if (!window) return nullptr;
  window->setProperty("fadeEffectEnabled", false);
  window->findChild<QObject*>(QStringLiteral("points"))->setProperty("backupPoints", SampleJson("points.json"));
  window->findChild<QObject*>(QStringLiteral("selection"))->setProperty("content", SampleJson("selection.json"));
  QObject* card = window->findChild<QObject*>(QStringLiteral("usage"));
  card->setProperty("loc_label", QStringLiteral("Online backup"));
  card->setProperty("status", QStringLiteral("Protected"));
  card->setProperty("loc_description", QStringLiteral("12,480 files kept safe, last backup today at 09:12"));
  return window;
}

// Whether a label shows its whole text: not cut by its own width nor by what holds it.
::testing::AssertionResult ShowsWhole(const QWidget* window, QLabel* label) {
  if (!label->isVisibleTo(window)) return ::testing::AssertionFailure() << "hidden";
  if (auto* smart = qobject_cast<SmartLabel*>(label); smart && smart->text() != smart->fullText())
    return ::testing::AssertionFailure() << "elided to " << smart->text().toStdString();
  QString text = label->text();
  text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
  const int needed = label->fontMetrics().horizontalAdvance(text);
  if (!label->wordWrap() && needed > label->contentsRect().width())
    return ::testing::AssertionFailure() << text.toStdString() << " needs " << needed << " of "
                                         << label->contentsRect().width();
  const QRect inked = QStyle::alignedRect(label->layoutDirection(), label->alignment(),
                                         QSize(std::min(needed, label->contentsRect().width()), label->contentsRect().height()),
                                         label->contentsRect());
  if (!label->visibleRegion().contains(inked) || QRegion(inked).subtracted(label->visibleRegion()) != QRegion())
    return ::testing::AssertionFailure() << text.toStdString() << " cut by its container";
  return ::testing::AssertionSuccess();
}

// The darkest ink of a widget as it paints itself.
int DarkestInk(QWidget* widget) {
  const QImage image = widget->grab().toImage();
  int darkest = 255;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) darkest = std::min(darkest, qGray(image.pixel(x, y)));
  return darkest;
}

// Made as small as it lets itself be, the window still shows every row of the backup
// points whole, and the usage card with its whole pie.
TEST_F(SampleProduct, WindowAtItsLeastSizeShowsTheRowsAndThePieWhole) {
  std::unique_ptr<QWidget> window = SampleWindow(*shared);
  ASSERT_TRUE(window);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  // Made smaller from outside (a window system without a window manager lets a tool do
  // that), the window goes back to its least size.
  const QSize least = window->minimumSize();
  window->windowHandle()->resize(300, 250);
  QCoreApplication::processEvents();
  EXPECT_TRUE(QTest::qWaitFor([&] { return window->size() == least; }));
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();  // the layouts follow
  Render(window.get(), QStringLiteral("sample_window_least"));
  auto* list = window->findChild<QWidget*>(QStringLiteral("points"));
  ASSERT_NE(list, nullptr);
  const QStringList rows{QStringLiteral("Monday"), QStringLiteral("Sunday"), QStringLiteral("Saturday")};
  for (const QString& name : rows) {
    SCOPED_TRACE(name.toStdString());
    auto* row = list->findChild<QWidget*>(name);
    ASSERT_NE(row, nullptr);
    for (const char* part : {"name", "fileCount", "size", "action"}) {
      auto* label = row->findChild<QLabel*>(QString::fromLatin1(part));
      ASSERT_NE(label, nullptr) << part;
      EXPECT_TRUE(ShowsWhole(window.get(), label)) << part;
    }
  }
  EXPECT_TRUE(ShowsWhole(window.get(), window->findChild<QLabel*>(QStringLiteral("pointsTitle"))));
  auto* card = window->findChild<QWidget*>(QStringLiteral("usage"));
  auto* pie = card->findChild<QWidget*>(QStringLiteral("piechart"));
  ASSERT_NE(pie, nullptr);
  EXPECT_EQ(pie->size(), QSize(88, 88));
  EXPECT_EQ(pie->visibleRegion(), QRegion(pie->rect()));
  for (const char* part : {"loc_label", "loc_status"})
    EXPECT_TRUE(ShowsWhole(window.get(), card->findChild<QLabel*>(QString::fromLatin1(part)))) << part;
  qApp->setStyleSheet(QString());
}

// Nothing of the window looks live and does nothing: a backup point that cannot be
// picked and the actions the sample does not offer read greyed, the usage card (a
// display here) promises no more with an arrow or a focus, the maximise button that
// is off looks off, and the maker's name in the footer is not drawn as a link.
TEST_F(SampleProduct, WhatCannotBeUsedDoesNotLookLive) {
  std::unique_ptr<QWidget> window = SampleWindow(*shared);
  ASSERT_TRUE(window);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  auto* list = window->findChild<QWidget*>(QStringLiteral("points"));
  ASSERT_NE(list, nullptr);
  QWidget* monday = list->findChild<QWidget*>(QStringLiteral("Monday"));
  QWidget* sunday = list->findChild<QWidget*>(QStringLiteral("Sunday"));
  ASSERT_TRUE(monday && sunday);
  const int live = DarkestInk(monday->findChild<QLabel*>(QStringLiteral("name")));
  EXPECT_LT(live, 90);
  for (const char* part : {"name", "fileCount", "size"})
    EXPECT_GT(DarkestInk(sunday->findChild<QLabel*>(QString::fromLatin1(part))), live + 60) << part;
  EXPECT_FALSE(sunday->findChild<QRadioButton*>()->isEnabled());
  EXPECT_TRUE(monday->findChild<QRadioButton*>()->isEnabled());
  for (QWidget* row : {monday, sunday}) {
    auto* action = row->findChild<QLabel*>(QStringLiteral("action"));
    EXPECT_FALSE(action->isEnabled());
    EXPECT_GT(DarkestInk(action), live + 60) << qPrintable(row->objectName());
  }

  auto* card = window->findChild<QWidget*>(QStringLiteral("usage"));
  EXPECT_EQ(card->focusPolicy(), Qt::NoFocus);
  auto* arrow = card->findChild<QLabel*>(QStringLiteral("arrowIcon"));
  EXPECT_TRUE(arrow->width() == 0 || !arrow->isVisibleTo(card));

  // The maximise button, off in the main window, against the same button on.
  auto* maximise = window->findChild<QWidget*>(QStringLiteral("titleBarButtonMaximize"));
  ASSERT_NE(maximise, nullptr);
  ASSERT_FALSE(maximise->isEnabled());
  const QImage off = maximise->grab().toImage();
  maximise->setEnabled(true);
  const QImage on = maximise->grab().toImage();
  maximise->setEnabled(false);
  ASSERT_EQ(off.size(), on.size());
  int brightOff = 0, brightOn = 0;
  for (int y = 0; y < on.height(); ++y)
    for (int x = 0; x < on.width(); ++x) {
      brightOff += qGray(off.pixel(x, y)) > 200 ? 1 : 0;
      brightOn += qGray(on.pixel(x, y)) > 200 ? 1 : 0;
    }
  EXPECT_GT(brightOn, 10);  // the white glyph
  EXPECT_LT(brightOff, brightOn / 4);

  const QImage brand(QStringLiteral(":/company/enabled_by_norvane.png"));
  ASSERT_FALSE(brand.isNull());
  int linkInk = 0;
  for (int y = 0; y < brand.height(); ++y)
    for (int x = 0; x < brand.width(); ++x) {
      const QColor c = brand.pixelColor(x, y);
      linkInk += c.alpha() > 128 && c.blue() > c.red() + 40 ? 1 : 0;
    }
  EXPECT_EQ(linkInk, 0);
  qApp->setStyleSheet(QString());
}

// Every control the keyboard can reach shows that it has the focus.
TEST_F(SampleProduct, TheKeyboardFocusIsPlainToSee) {
  std::unique_ptr<QWidget> window = SampleWindow(*shared);
  ASSERT_TRUE(window);
  window->show();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  int checked = 0;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(window.get()) || !w->isEnabled()) continue;
    if (w->visibleRegion().isEmpty()) continue;
    SCOPED_TRACE(w->objectName().toStdString() + " " + w->metaObject()->className());
    // The control and a few pixels around it, where a ring may be drawn.
    const QRect area = QRect(w->mapTo(window.get(), QPoint(-3, -3)), w->size() + QSize(6, 6));
    w->clearFocus();
    QCoreApplication::processEvents();
    const QImage plain = window->grab(area).toImage();
    w->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    ASSERT_TRUE(w->hasFocus());
    const QImage focused = window->grab(area).toImage();
    Render(window.get(), QStringLiteral("sample_focus_%1").arg(checked));
    int changed = 0;
    for (int y = 0; y < plain.height(); ++y)
      for (int x = 0; x < plain.width(); ++x) {
        const QRgb a = plain.pixel(x, y), b = focused.pixel(x, y);
        changed += qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b)) > 120 ? 1 : 0;
      }
    EXPECT_GT(changed, 2 * (w->width() + w->height()) / 3);
    ++checked;
  }
  EXPECT_GE(checked, 4);
  qApp->setStyleSheet(QString());
}

// Pixels that differ by more than `tolerance` (the sum over the colour channels) between
// two pictures of one place, counted inside `within`.
int Changed(const QImage& a, const QImage& b, const QRect& within, int tolerance = 120) {
  int changed = 0;
  for (int y = within.top(); y <= within.bottom(); ++y)
    for (int x = within.left(); x <= within.right(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      changed += qAbs(qRed(p) - qRed(q)) + qAbs(qGreen(p) - qGreen(q)) + qAbs(qBlue(p) - qBlue(q)) > tolerance ? 1 : 0;
    }
  return changed;
}

// A control and `around` pixels about it (where a ring may be drawn), grabbed from its
// window without and then with the keyboard focus, which it keeps afterwards.
struct FocusPictures {
  QImage plain, focused;
};
FocusPictures GrabFocus(QWidget* window, QWidget* w, int around) {
  const QRect area(w->mapTo(window, QPoint(-around, -around)), w->size() + QSize(2 * around, 2 * around));
  w->clearFocus();
  QCoreApplication::processEvents();
  FocusPictures pictures;
  pictures.plain = window->grab(area).toImage();
  w->setFocus(Qt::TabFocusReason);
  QCoreApplication::processEvents();
  pictures.focused = window->grab(area).toImage();
  return pictures;
}

std::string Describe(const QWidget* w) {
  QString name = w->objectName();
  if (auto* button = qobject_cast<const QAbstractButton*>(w); button && !button->text().isEmpty())
    name += QStringLiteral(" '") + button->text() + QStringLiteral("'");
  return (QString::fromLatin1(w->metaObject()->className()) + QStringLiteral(" ") + name).toStdString();
}

// The section headers of the window's collapsible list, top to bottom.
QList<QAbstractButton*> SectionHeaders(QWidget* window) {
  auto* sections = window->findChild<QToolBox*>(QStringLiteral("sections"));
  QList<QAbstractButton*> headers;
  if (!sections) return headers;
  for (QAbstractButton* b : sections->findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly))
    if (b->isVisible()) headers << b;
  std::sort(headers.begin(), headers.end(), [](QAbstractButton* a, QAbstractButton* b) { return a->y() < b->y(); });
  return headers;
}

// The window shown and active, as a user meets it.
std::unique_ptr<QWidget> ActiveSampleWindow(Loader& loader) {
  std::unique_ptr<QWidget> window = SampleWindow(loader);
  if (!window) return nullptr;
  window->show();
  window->activateWindow();
  if (!QTest::qWaitForWindowActive(window.get())) return nullptr;
  return window;
}

// Tab walks the window round from where the focus starts: every stop is a control on
// screen that shows it has the focus (the area around a section's page once was a stop
// that showed nothing), and the section headers are among the stops.
TEST_F(SampleProduct, TabReachesTheSectionHeadersAndEveryStopShowsItsFocus) {
  std::unique_ptr<QWidget> window = ActiveSampleWindow(*shared);
  ASSERT_TRUE(window);
  QWidget* start = QApplication::focusWidget();
  ASSERT_NE(start, nullptr);
  QList<QWidget*> stops;
  for (QWidget* at = start; stops.size() < 30 && (stops.isEmpty() || at != start);) {
    QTest::keyClick(at, Qt::Key_Tab);
    at = QApplication::focusWidget();
    ASSERT_NE(at, nullptr);
    stops << at;
  }
  ASSERT_EQ(stops.last(), start) << "the walk does not come round";
  for (QWidget* w : stops) {
    SCOPED_TRACE(Describe(w));
    ASSERT_TRUE(w->isVisible());
    EXPECT_FALSE((QRect(w->mapTo(window.get(), QPoint()), w->size()) & window->rect()).isEmpty());
    const FocusPictures pictures = GrabFocus(window.get(), w, 3);
    EXPECT_GT(Changed(pictures.plain, pictures.focused, pictures.plain.rect()), 2 * (w->width() + w->height()) / 3);
  }
  QStringList headers;
  for (QAbstractButton* header : SectionHeaders(window.get()))
    if (stops.contains(header)) headers << header->text();
  EXPECT_EQ(headers, (QStringList{QStringLiteral("Folders"), QStringLiteral("Mail"), QStringLiteral("Schedule")}));
  qApp->setStyleSheet(QString());
}

// Space, Return and Enter on a section header open its page and close the page that
// was open, and the window's default button does not take the key.
TEST_F(SampleProduct, SectionHeadersOpenWithSpaceReturnAndEnter) {
  std::unique_ptr<QWidget> window = ActiveSampleWindow(*shared);
  ASSERT_TRUE(window);
  auto* sections = window->findChild<QToolBox*>(QStringLiteral("sections"));
  const QList<QAbstractButton*> headers = SectionHeaders(window.get());
  ASSERT_EQ(headers.size(), 3);
  ASSERT_EQ(sections->currentIndex(), 0);
  // Tab to the Mail header.
  for (int i = 0; i < 30 && QApplication::focusWidget() != headers[1]; ++i)
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), headers[1]);
  struct Step {
    Qt::Key move;
    Qt::KeyboardModifiers modifiers;
    int header;
    Qt::Key open;
  };
  const Step steps[] = {{Qt::Key_unknown, Qt::NoModifier, 1, Qt::Key_Space},
                        {Qt::Key_Tab, Qt::NoModifier, 2, Qt::Key_Return},
                        {Qt::Key_Backtab, Qt::ShiftModifier, 1, Qt::Key_unknown},
                        {Qt::Key_Backtab, Qt::ShiftModifier, 0, Qt::Key_Enter},
                        {Qt::Key_Tab, Qt::NoModifier, 1, Qt::Key_Return}};
  for (const Step& step : steps) {
    SCOPED_TRACE(headers[step.header]->text().toStdString());
    if (step.move != Qt::Key_unknown) QTest::keyClick(QApplication::focusWidget(), step.move, step.modifiers);
    ASSERT_EQ(QApplication::focusWidget(), headers[step.header]);
    if (step.open == Qt::Key_unknown) continue;
    QTest::keyClick(headers[step.header], step.open);
    EXPECT_EQ(sections->currentIndex(), step.header);
    for (int page = 0; page < sections->count(); ++page)
      EXPECT_EQ(sections->widget(page)->isVisible(), page == step.header) << page;
    EXPECT_TRUE(window->isVisible());
  }
  qApp->setStyleSheet(QString());
}

// The footer's Close and the section headers show their focus once: a ring at their
// edge, and nothing within it changes.
TEST_F(SampleProduct, FocusedButtonsShowOneRing) {
  std::unique_ptr<QWidget> window = ActiveSampleWindow(*shared);
  ASSERT_TRUE(window);
  QList<QWidget*> buttons{window->findChild<QPushButton*>(QStringLiteral("button1"))};
  for (QAbstractButton* header : SectionHeaders(window.get())) buttons << header;
  ASSERT_EQ(buttons.size(), 4);
  // A key moves the focus first, as a keyboard user's would: the window then draws the
  // style's own focus marks too.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_TRUE(window->testAttribute(Qt::WA_KeyboardFocusChange));
  // The ring (2 pixels) and its rounded corners.
  constexpr int edge = 4;
  for (QWidget* w : buttons) {
    SCOPED_TRACE(Describe(w));
    const FocusPictures pictures = GrabFocus(window.get(), w, 0);
    const QRect within = pictures.plain.rect().adjusted(edge, edge, -edge, -edge);
    EXPECT_EQ(Changed(pictures.plain, pictures.focused, within, 0), 0);
    EXPECT_GT(Changed(pictures.plain, pictures.focused, pictures.plain.rect()), w->width() + w->height());
  }
  qApp->setStyleSheet(QString());
}

// A place on the window, in the window's coordinates.
QRect PlaceOf(const QWidget* window, const QWidget* w) {
  return QRect(w->mapTo(window, QPoint()), w->size());
}

// Whether a person reading the window (left to right, top to bottom) meets `a` before
// `b`: `a` wholly left of `b` and not below it, or wholly above it and not to its right.
// Two places that are neither (one above and right of the other) may come either way.
bool ReadBefore(const QRect& a, const QRect& b) {
  return (a.right() < b.left() && a.top() <= b.bottom()) ||
         (a.bottom() < b.top() && a.left() <= b.right());
}

// Tab walks the window round in its reading order: the backup points' radio buttons
// (whose rows arrive after the form is built) come before the table to their right, and
// no stop is read before one that Tab reached earlier; so too when a form keeps the list
// itself out of the chain.
TEST_F(SampleProduct, TabFollowsTheReadingOrder) {
  std::unique_ptr<QWidget> window = ActiveSampleWindow(*shared);
  ASSERT_TRUE(window);
  auto* list = window->findChild<QWidget*>(QStringLiteral("points"));
  for (const Qt::FocusPolicy listPolicy : {list->focusPolicy(), Qt::NoFocus}) {
    SCOPED_TRACE(listPolicy == Qt::NoFocus ? "the list out of the chain" : "the list a stop");
    list->setFocusPolicy(listPolicy);
    list->setProperty("backupPoints", SampleJson("points.json"));
    QWidget* start = window->findChild<QWidget*>(QStringLiteral("button1"));
    start->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(start->hasFocus());
    QList<QWidget*> stops{start};
    for (int i = 0; i < 30; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      if (QApplication::focusWidget() == start) break;
      stops << QApplication::focusWidget();
    }
    ASSERT_EQ(QApplication::focusWidget(), start) << "the walk does not come round";
    // The round read from the stop at the window's top left.
    const auto topLeft =
        std::min_element(stops.cbegin(), stops.cend(), [&](QWidget* a, QWidget* b) {
          const QRect pa = PlaceOf(window.get(), a), pb = PlaceOf(window.get(), b);
          return std::pair(pa.top(), pa.left()) < std::pair(pb.top(), pb.left());
        });
    std::rotate(stops.begin(), stops.begin() + (topLeft - stops.cbegin()), stops.end());
    for (qsizetype i = 0; i < stops.size(); ++i)
      for (qsizetype j = i + 1; j < stops.size(); ++j)
        EXPECT_FALSE(ReadBefore(PlaceOf(window.get(), stops[j]), PlaceOf(window.get(), stops[i])))
            << Describe(stops[j]) << " is read before " << Describe(stops[i])
            << ", which Tab reaches first";
    // The rows' radio buttons are one stop (arrow keys move among them), before the table.
    auto* monday = list->findChild<QWidget*>(QStringLiteral("Monday"))
                       ->findChild<QRadioButton*>(QStringLiteral("check"));
    const qsizetype radio = stops.indexOf(monday);
    EXPECT_GE(radio, 0);
    EXPECT_GT(stops.indexOf(window->findChild<QWidget*>(QStringLiteral("selection"))), radio);
  }
  qApp->setStyleSheet(QString());
}

// The focused radio button of a backup point shows one mark, the ring of its indicator in
// the product's colour: nothing else of its row changes (the style's own focus frame, a
// pale box beside the ring, once showed as well).
TEST_F(SampleProduct, TheFocusedRadioShowsOneMark) {
  std::unique_ptr<QWidget> window = ActiveSampleWindow(*shared);
  ASSERT_TRUE(window);
  auto* row = window->findChild<QWidget*>(QStringLiteral("points"))
                  ->findChild<QWidget*>(QStringLiteral("Monday"));
  ASSERT_NE(row, nullptr);
  auto* radio = row->findChild<QRadioButton*>(QStringLiteral("check"));
  ASSERT_NE(radio, nullptr);
  // A key moves the focus first, as a keyboard user's would: the window then draws the
  // style's own focus marks too.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_TRUE(window->testAttribute(Qt::WA_KeyboardFocusChange));
  // The whole row, without and with the focus on its radio button.
  const QRect place(row->mapTo(window.get(), QPoint()), row->size());
  radio->clearFocus();
  QCoreApplication::processEvents();
  const QImage plain = window->grab(place).toImage();
  radio->setFocus(Qt::TabFocusReason);
  QCoreApplication::processEvents();
  ASSERT_TRUE(radio->hasFocus());
  const QImage focused = window->grab(place).toImage();
  Render(window.get(), QStringLiteral("sample_radio_focus"));
  // The indicator as the style sheet sizes it (10 pixels and its border), in the row, and
  // the pixel beside it that the ring's smoothed edge touches.
  QStyleOptionButton option;
  option.initFrom(radio);
  QRect ring = radio->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, radio);
  ring.moveTopLeft(radio->mapTo(row, ring.topLeft()));
  ASSERT_LE(ring.width(), 14);
  ASSERT_LE(ring.height(), 14);
  ring.adjust(-1, -1, 1, 1);
  int ringInk = 0, elsewhere = 0;
  for (int y = 0; y < focused.height(); ++y)
    for (int x = 0; x < focused.width(); ++x) {
      const QRgb p = plain.pixel(x, y), q = focused.pixel(x, y);
      const int change =
          qAbs(qRed(p) - qRed(q)) + qAbs(qGreen(p) - qGreen(q)) + qAbs(qBlue(p) - qBlue(q));
      if (ring.contains(x, y))
        ringInk += Near(q, QColor(0x63, 0x7c, 0xd5), 40) ? 1 : 0;
      else
        elsewhere += change > 0 ? 1 : 0;
    }
  EXPECT_GE(ringInk, ring.width() + ring.height());
  EXPECT_EQ(elsewhere, 0) << "a second mark beside the ring";
  qApp->setStyleSheet(QString());
}

// The usage card is a display in this sample: under the pointer it stays as it is.
TEST_F(SampleProduct, TheUsageCardStaysStillUnderThePointer) {
  std::unique_ptr<QWidget> window = ActiveSampleWindow(*shared);
  ASSERT_TRUE(window);
  auto* card = window->findChild<QWidget*>(QStringLiteral("usage"));
  ASSERT_NE(card, nullptr);
  // The card and the room its glow frame would take around it.
  const QRect area(card->mapTo(window.get(), QPoint(-6, -6)), card->size() + QSize(12, 12));
  QTest::mouseMove(window.get(), QPoint(2, 2));
  QCoreApplication::processEvents();
  const QImage before = window->grab(area).toImage();
  QTest::mouseMove(window.get(), card->mapTo(window.get(), card->rect().center()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return card->underMouse(); }));
  QCoreApplication::processEvents();
  // The card did take the pointer as hovering: its texts switched to the highlight role.
  auto* title = card->findChild<QLabel*>(QStringLiteral("loc_label"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->foregroundRole(), QPalette::HighlightedText);
  const QImage hovered = window->grab(area).toImage();
  EXPECT_EQ(Changed(before, hovered, before.rect(), 0), 0);
  qApp->setStyleSheet(QString());
}

// The main window's tab strip as the gallery shows it: a focused tab shows its whole
// label, the descender of "Backup" too, and its ring takes no room from the text.
TEST_F(SampleProduct, TheFocusedTabShowsItsWholeLabel) {
  qApp->setStyleSheet(SampleSheet());
  IWidgets* framework = Framework(*shared);
  ASSERT_NE(framework, nullptr);
  std::unique_ptr<QObject> made(framework->CreateWidget(QStringLiteral("MainWindow"), nullptr, QStringLiteral("tabbed"), nullptr));
  auto* window = qobject_cast<QWidget*>(made.get());
  ASSERT_NE(window, nullptr);
  window->setProperty("fadeEffectEnabled", false);
  window->setProperty("useTabBar", true);
  window->setProperty("loc_TabTitles", QStringList{QStringLiteral("Home"), QStringLiteral("Backup")});
  window->setProperty("clickData", QStringList{QStringLiteral("home"), QStringLiteral("backup")});
  for (const char* name : {"home", "backup"}) {
    auto* page = new QLabel(QString::fromLatin1(name));
    page->setObjectName(QString::fromLatin1(name));
    QMetaObject::invokeMethod(window, "AddPage", Q_ARG(QWidget*, page));
  }
  window->setProperty("currentPage", QStringLiteral("backup"));
  window->show();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  auto* bar = window->findChild<QTabBar*>();
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(bar->currentIndex(), 1);
  // As after a key moved the focus, when the style draws its own focus marks too.
  window->setAttribute(Qt::WA_KeyboardFocusChange);
  // The strip's focus shows on its current tab: that tab alone, without and with it.
  const QRect tab = bar->tabRect(1);
  FocusPictures pictures = GrabFocus(window, bar, 0);
  ASSERT_TRUE(bar->hasFocus());
  pictures = {pictures.plain.copy(tab), pictures.focused.copy(tab)};
  // The ring (2 pixels) and its rounded corners.
  constexpr int edge = 4;
  const QRect within = pictures.plain.rect().adjusted(edge, edge, -edge, -edge);
  EXPECT_GT(Changed(pictures.plain, pictures.focused, pictures.plain.rect()), tab.width());
  EXPECT_EQ(Changed(pictures.plain, pictures.focused, within, 0), 0);
  // The label's ink, top to bottom, is as tall as the glyphs of its text.
  const QRect inside = pictures.focused.rect().adjusted(edge, 2, -edge, -2);
  int top = -1, bottom = -1;
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x)
      if (qGray(pictures.focused.pixel(x, y)) < 160) {
        if (top < 0) top = y;
        bottom = y;
      }
  ASSERT_GE(top, 0) << "no label";
  EXPECT_GE(bottom - top + 1, bar->fontMetrics().tightBoundingRect(QStringLiteral("Backup")).height() - 1);
  qApp->setStyleSheet(QString());
}

}  // namespace
