// Texts lie inside their widgets at the sizes the templates give: a title is
// never cut at both ends, and a caption is elided only when it does not fit.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTest>
#include <QTextDocument>

#include "loom/widgets/labels/SmartLabel.h"
#include "loom/widgets/tests/WidgetTestSupport.h"

namespace {

using namespace widgettest;

// The plain text a label shows (rich text read through a document).
QString Shown(const QLabel* label) {
  if (const auto* smart = qobject_cast<const SmartLabel*>(label)) return smart->fullText();
  if (Qt::mightBeRichText(label->text())) {
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
  }
  return label->text();
}

// Every visible label with text under `top`: its text needs no more room than
// the label's contents, and the label lies inside `top`.
void ExpectTextsInside(QWidget* top) {
  for (QLabel* label : top->findChildren<QLabel*>()) {
    const QString text = Shown(label);
    if (!label->isVisibleTo(top) || text.isEmpty() || !label->pixmap().isNull()) continue;
    SCOPED_TRACE(qPrintable(label->objectName() + QStringLiteral(": ") + text));
    const QRect contents = label->contentsRect();
    const int flags = int(label->alignment()) | (label->wordWrap() ? int(Qt::TextWordWrap) : 0);
    const QRect needed = label->fontMetrics().boundingRect(contents, flags, text);
    EXPECT_LE(needed.width(), contents.width());
    EXPECT_LE(needed.height(), contents.height() + 2);  // a line's leading may overhang
    const QRect placed(label->mapTo(top, QPoint(0, 0)), label->size());
    EXPECT_TRUE(top->rect().contains(placed)) << placed.x() << "," << placed.y() << " " << placed.width() << "x"
                                              << placed.height() << " in " << top->width() << "x" << top->height();
  }
}

// A widget of the collection inside a plain host, shown first and then filled,
// as forms and the gallery do; the events settle before the check.
struct Hosted {
  QWidget host;
  QWidget* made = nullptr;
  Hosted(const char* className, QSize size) {
    made = Create(className, &host);
    host.resize(size);
    made->setGeometry(0, 0, size.width(), size.height());
    host.show();
  }
  void Settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    QTest::qWait(10);
  }
};

TEST(TextsFit, HeadingTitlesSetAfterTheFirstShow) {
  App();
  const struct {
    const char* className;
    QSize size;
    const char* title;
  } cases[] = {
      {"WindowHeading", QSize(650, 64), "Restore files"},
      {"WindowHeading", QSize(650, 64), "Choose the backup points you want to restore"},
      {"PageHeading", QSize(650, 72), "Restore files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.className);
    Hosted h(c.className, c.size);
    ASSERT_NE(h.made, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&h.host));
    h.made->setProperty("loc_title", QString::fromLatin1(c.title));
    h.made->setProperty("loc_description", QStringLiteral("Pick what to bring back."));
    h.Settle();
    EXPECT_EQ(h.made->width(), c.size.width());
    ExpectTextsInside(&h.host);
  }
}

TEST(TextsFit, CaptionsAreElidedOnlyWhenTheyDoNotFit) {
  App();
  const struct {
    const char* className;
    QSize size;
    const char* property;
    const char* text;
    const char* label;
  } cases[] = {
      {"TitleBar", QSize(400, 24), "title", "Backup settings", "titleBarCaption"},
      {"TaskCardWidget", QSize(80, 88), "loc_label", "Backup", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.className);
    Hosted h(c.className, c.size);
    ASSERT_NE(h.made, nullptr);
    if (QString::fromLatin1(c.className) == QLatin1String("TitleBar")) h.made->setProperty("hasBanner", false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&h.host));
    h.made->setProperty(c.property, QString::fromLatin1(c.text));
    h.Settle();
    ExpectTextsInside(&h.host);
    // The whole text is shown where it fits.
    for (SmartLabel* label : h.made->findChildren<SmartLabel*>()) {
      if (label->fullText() != QLatin1String(c.text) || !label->isVisibleTo(&h.host)) continue;
      if (c.label) {
        EXPECT_EQ(label->objectName(), QLatin1String(c.label));
      }
      EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(label->fullText()))
          << qPrintable(label->objectName());
      EXPECT_TRUE(label->toolTip().isEmpty()) << qPrintable(label->objectName());  // not elided
    }
  }
}

// A product's sheet that makes the caption bold: the caption's room follows the
// font the sheet gives it, in the message box too.
TEST(TextsFit, CaptionsFollowTheSheetsFont) {
  App();
  qApp->setStyleSheet(QStringLiteral("QLabel#titleBarCaption { font-weight: bold; }"));
  {
    Hosted h("TitleBar", QSize(400, 24));
    h.made->setProperty("hasBanner", false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&h.host));
    h.made->setProperty("title", QStringLiteral("Hoardline"));
    h.Settle();
    auto* caption = h.made->findChild<SmartLabel*>(QStringLiteral("titleBarCaption"));
    ASSERT_NE(caption, nullptr);
    EXPECT_TRUE(caption->font().bold());
    EXPECT_TRUE(caption->toolTip().isEmpty()) << "elided at " << caption->width();
    ExpectTextsInside(&h.host);
  }
  {
    QWidget host;
    host.resize(500, 300);
    host.show();
    QObject* box = Collection()->CreateWidget(QStringLiteral("MessageBoxWidget"), &host, QStringLiteral("q"), nullptr);
    box->setProperty("loc_windowTitle", QStringLiteral("Hoardline"));
    box->setProperty("loc_title", QStringLiteral("Stop the backup?"));
    box->setProperty("loc_description", QStringLiteral("The files copied so far are kept."));
    bool checked = false;
    QTimer::singleShot(50, [&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() != QLatin1String("msgBox") || !w->isVisible()) continue;
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        auto* caption = w->findChild<SmartLabel*>(QStringLiteral("titleBarCaption"));
        if (caption) {
          checked = true;
          EXPECT_TRUE(caption->toolTip().isEmpty()) << "elided at " << caption->width();
          ExpectTextsInside(w);
        }
        if (auto* ok = w->findChild<QPushButton*>(QStringLiteral("okButton"))) ok->click();
      }
    });
    box->setProperty("triggerShow", 1);
    EXPECT_TRUE(checked);
  }
  qApp->setStyleSheet(QString());
}

}  // namespace
