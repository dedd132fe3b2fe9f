// The sample product (samples/hoardline) against the framework's templates: its
// style sheet has a rule for every style name the templates set, and its form's
// controls each do something.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QLayout>
#include <QRadioButton>
#include <QHoverEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QResource>
#include <QSet>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QToolBox>
#include <QWindow>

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

}  // namespace
