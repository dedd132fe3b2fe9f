// A Designer form naming the collection's classes, built by Qt's form loader with a
// small bridge that asks the collection first, as the control layer's loader does.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QUiLoader>

#include "loom/widgets/tests/WidgetTestSupport.h"

namespace {

using namespace widgettest;

// Loads a .ui file through QUiLoader and checks that the values set in the form reached the
// finished widgets. The loader overrides the virtual createWidget, so the form's widget classes
// pass through it during load(). The test then finds each object by its object name and reads it
// mostly through the meta-object and named properties, which needs no header of the concrete
// widget classes.
class CollectionLoader : public QUiLoader {
 public:
  explicit CollectionLoader(IWidgets* widgets) : m_widgets(widgets) {}
  QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
    // A null result means the collection did not make the class, and Qt's own factory takes over
    // below. A non-null object that is no QWidget becomes null in the cast and gets no such second
    // try.
    if (QObject* made = m_widgets->CreateWidget(className, parent, name, nullptr)) return qobject_cast<QWidget*>(made);
    return QUiLoader::createWidget(className, parent, name);
  }

 private:
  // Not owned: it has to outlive every load made with this loader.
  IWidgets* m_widgets;
};

TEST(CollectionForm, BuildsTheFormWithTheCollectionsWidgets) {
  IWidgets* widgets = Collection();
  ASSERT_NE(widgets, nullptr);
  CollectionLoader loader(widgets);
  QFile file(QString(NV_TEST_DATA_DIR) + "/collection_form.ui");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Loaded without a parent, so this pointer owns the form, and the child widgets go with it.
  std::unique_ptr<QWidget> form(loader.load(&file));
  ASSERT_TRUE(form) << loader.errorString().toStdString();
  form->show();

  QObject* card = form->findChild<QObject*>(QStringLiteral("backupCard"));
  ASSERT_NE(card, nullptr);
  EXPECT_STREQ(card->metaObject()->className(), "ComponentCardWidget");
  EXPECT_EQ(card->property("loc_label").toString(), QStringLiteral("Backup"));
  EXPECT_EQ(card->property("status").toString(), QStringLiteral("Ready"));
  EXPECT_EQ(card->property("clickData").toString(), QStringLiteral("backup"));

  QObject* task = form->findChild<QObject*>(QStringLiteral("taskCard"));
  ASSERT_NE(task, nullptr);
  // The search starts at the card, so a menu of that name elsewhere in the form would not match.
  auto* menu = task->findChild<QMenu*>(QStringLiteral("topMenu"));
  ASSERT_NE(menu, nullptr);
  // The form's actions exist only after the widgets are built; the card finds them on first use.
  EXPECT_EQ(task->property("actions").toStringList(), QStringList{QStringLiteral("menuRestore")});

  QObject* pie = form->findChild<QObject*>(QStringLiteral("usage"));
  EXPECT_EQ(pie->property("loc_title").toString(), QStringLiteral("Disk"));
  EXPECT_EQ(pie->property("valueData1").toULongLong(), 3u);
  EXPECT_EQ(pie->property("colorData2").toString(), QStringLiteral("#0000ff"));

  auto* grid = form->findChild<QWidget*>(QStringLiteral("grid"));
  EXPECT_EQ(grid->property("columns").toInt(), 3);
  EXPECT_EQ(grid->layout()->count(), 2);
  auto* schedule = form->findChild<QComboBox*>(QStringLiteral("schedule"));
  ASSERT_NE(schedule, nullptr);
  EXPECT_EQ(schedule->count(), 2);
  EXPECT_EQ(schedule->property("selectedValue").toString(), QStringLiteral("1"));
  EXPECT_EQ(form->findChild<QObject*>(QStringLiteral("gridLabel"))->property("text").toString(),
            QStringLiteral("Inside the grid"));

  QObject* line = form->findChild<QObject*>(QStringLiteral("antivirus"));
  EXPECT_EQ(line->property("text").toString(), QStringLiteral("Antivirus"));
  EXPECT_TRUE(line->property("hasSwitch").toBool());
  EXPECT_EQ(form->findChild<QObject*>(QStringLiteral("switcher"))->property("state").toString(), QStringLiteral("On"));
  // The lookup would accept a subclass of QLabel too; the exact class name below shows that the
  // fallback to Qt's factory made this one.
  auto* plain = form->findChild<QLabel*>(QStringLiteral("plainLabel"));
  ASSERT_NE(plain, nullptr);
  EXPECT_STREQ(plain->metaObject()->className(), "QLabel");
}

}  // namespace
