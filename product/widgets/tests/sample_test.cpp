// The sample product (samples/hoardline) against the framework's templates: its
// style sheet has a rule for every style name the templates set, and its form's
// controls each do something.
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QHoverEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QToolBox>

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

// Hovering a card switches its texts to the highlighted-text colour; on the
// card's light hover picture the sample's texts stay dark.
TEST_F(SampleProduct, HoveredCardTextsStayReadable) {
  QString sheet = ReadText(SampleFile("product.qss"));
  const QString constants = ReadText(SampleFile("style.xml"));
  static const QRegularExpression constant(QStringLiteral("<Constant name=\"([A-Z_]+)\">([^<]*)</Constant>"));
  for (auto it = constant.globalMatch(constants); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    sheet.replace(QRegularExpression(QStringLiteral("\\b%1\\b").arg(m.captured(1))), m.captured(2));
  }
  qApp->setStyleSheet(sheet);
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

}  // namespace
