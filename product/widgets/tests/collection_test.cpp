// The product collection loaded by the control layer's loader: its seven class
// names, its one plug-in object, designer samples, a whole form, and the
// backup point list, collapsible list and notification icon on it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPluginLoader>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolBox>
#include <QTreeView>

#include "product/widgets/tests/HlnTestSupport.h"

namespace {

using namespace hlntest;

// One backup point in the form the list's property takes. With withSelectable false the key is
// left out altogether, which is a different case from a stored false.
QVariantHash Entry(const QString& name, bool selectable = true, bool withSelectable = true) {
  QVariantHash e;
  e.insert("name", name);
  e.insert("file_count", "12 files");
  e.insert("size", "(1 MB)");
  e.insert("action", "View");
  if (withSelectable) e.insert("selectable", selectable);
  return e;
}

// Finds the i-th row by its meta-object class name, so the test needs no header of the row class.
// The name check matters because labels are QFrames too and turn up in the same search.
QWidget* Row(QWidget* list, int i) {
  auto rows = list->findChildren<QFrame*>();
  QList<QWidget*> items;
  for (QFrame* f : rows)
    if (QByteArray(f->metaObject()->className()) == "BackupPointItem") items << f;
  // Past the last row the answer is null, which callers check before using it.
  return i < items.size() ? items.at(i) : nullptr;
}

TEST(Collection, KnowsItsSevenNamesExactlyAndOneObject) {
  Loader loader;
  IWidgets* widgets = loader.Product();
  ASSERT_NE(widgets, nullptr);
  const char* names[] = {"BackupPointItem", "BackupPointList", "ManualSelectionTreeView", "NotificationIcon",
                         "PieChart",        "BigPieChartCard", "CollapsibleList"};
  // Owns every widget made below. Declared after the loader, it is destroyed before it, and the
  // widgets go with it.
  QWidget parent;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    QObject* made = widgets->CreateWidget(name, &parent, "w", nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->metaObject()->className(), name);
    EXPECT_EQ(made->objectName(), "w");
    EXPECT_EQ(made->parent(), &parent);
  }
  // Wrong case, a name from outside this collection and an empty name must all give null.
  for (const char* other : {"backuppointlist", "PIECHART", "SmartLabel", ""})
    EXPECT_EQ(widgets->CreateWidget(other, &parent, "w", nullptr), nullptr) << other;
  QObject* unnamed = widgets->CreateWidget("BigPieChartCard", &parent, QString(), nullptr);
  EXPECT_TRUE(unnamed->objectName().isEmpty());

  // A second QPluginLoader on the same file reaches the root object already loaded instead of
  // creating another.
  QPluginLoader again(CollectionPath());
  QObject* root = again.instance();
  // IWidgets is the second base class, so its address can differ from the QObject's; qt_metacast
  // returns the adjusted pointer, where a plain cast from void* would not.
  EXPECT_EQ(static_cast<IWidgets*>(root->qt_metacast(LOOM_IWIDGETS_IID)), widgets);
  EXPECT_EQ(root, QPluginLoader(CollectionPath()).instance());
  // Asked for its own class name, the object returns its own address.
  EXPECT_EQ(root->qt_metacast("Widgets"), root);
}

TEST(Collection, DesignerModeShowsTheSamples) {
  Loader loader;
  IWidgets* widgets = loader.Product();
  // Makes new widgets on each call, so every comparison shows what the mode in force at creation
  // gives.
  auto samples = [&] {
    std::unique_ptr<QWidget> list(loader.Create("BackupPointList"));
    std::unique_ptr<QWidget> tree(loader.Create("ManualSelectionTreeView"));
    QStringList names;
    for (const QVariant& e : list->property("backupPoints").toList()) names << e.toHash().value("name").toString();
    auto* view = qobject_cast<QTreeView*>(tree.get());
    // rowCount() without a parent counts only the top level of the tree.
    return std::make_pair(names, view->model()->rowCount());
  };
  EXPECT_EQ(samples(), std::make_pair(QStringList(), 0));
  widgets->Initialize(true);
  // The sample tree shows its rows to the designer: four at the top.
  EXPECT_EQ(samples(), std::make_pair(QStringList({"my_1st_backup", "another_backup"}), 4));
  // The mode belongs to no single widget, so it is switched back; left on, it could put samples
  // into lists that later tests expect to be empty.
  widgets->Initialize(false);
  EXPECT_EQ(samples(), std::make_pair(QStringList(), 0));
}

TEST(Collection, FormShowsTheProductWidgets) {
  Loader loader;
  std::unique_ptr<QWidget> form = loader.Form("hln_form.ui");
  // Form() gives null when the .ui file cannot be opened.
  ASSERT_TRUE(form);
  form->resize(640, 480);
  form->show();
  QObject* points = form->findChild<QObject*>("points");
  ASSERT_NE(points, nullptr);
  // The middle entry is marked as not selectable, so a greyed row stands between two normal ones.
  points->setProperty("backupPoints", QVariantList{Entry("Monday"), Entry("Tuesday", false), Entry("Friday")});
  QObject* card = form->findChild<QObject*>("usage");
  ASSERT_NE(card, nullptr);
  // These values come from the .ui file, which shows that the loader passed its properties on to
  // the product widgets.
  EXPECT_EQ(card->property("loc_label").toString(), "Backup");
  EXPECT_EQ(card->property("status").toString(), "Protected");
  EXPECT_EQ(card->property("value2").toDouble(), 1.0);
  auto* sections = form->findChild<QToolBox*>("sections");
  ASSERT_NE(sections, nullptr);
  EXPECT_EQ(sections->count(), 3);
  EXPECT_EQ(sections->property("loc_titles").toStringList(), QStringList({"First", "Second", "Third"}));
  EXPECT_EQ(form->findChild<QObject*>("notify")->property("toolTip").toString(), "Hoardline");
  // What the changes posted (layouts, queued updates) is done before the picture.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  QImage image = Render(form.get(), "form");
  // The greyed row's name is drawn lighter than the selectable rows' names.
  QWidget* monday = Row(qobject_cast<QWidget*>(points), 0);
  QWidget* tuesday = Row(qobject_cast<QWidget*>(points), 1);
  ASSERT_TRUE(monday && tuesday);
  // Checks the enabled state that the grey drawing follows, which is steadier than comparing text
  // pixels.
  EXPECT_TRUE(monday->findChild<QLabel*>("name")->isEnabled());
  EXPECT_FALSE(tuesday->findChild<QLabel*>("name")->isEnabled());
  EXPECT_TRUE(tuesday->findChild<QWidget*>("action")->isEnabled() == false);
}

// Follows one list through clicks and property writes; the signal count at the end shows which of
// them were reported.
TEST(BackupPointList, ChoosingRowsByClickAndByProperty) {
  Loader loader;
  std::unique_ptr<QWidget> list(loader.Create("BackupPointList"));
  list->resize(400, 200);
  list->show();
  // The string form of the signal is needed because the test holds the list only as a QWidget.
  QSignalSpy changed(list.get(), SIGNAL(SelectionChanged(int)));
  // -1 stands for no choice, and the chosen name is then empty.
  EXPECT_EQ(list->property("selection").toInt(), -1);
  EXPECT_TRUE(list->property("selectedBackupPoint").toString().isEmpty());

  list->setProperty("backupPoints",
                    QVariantList{Entry("same"), Entry("greyed", true, false), Entry("same"), Entry("last")});
  QWidget* greyed = Row(list.get(), 1);
  ASSERT_NE(greyed, nullptr);
  // An entry without the selectable key makes a row that cannot be chosen.
  EXPECT_FALSE(greyed->property("selectable").toBool());
  // The click goes straight to the row, at a point well inside it; nothing may be reported or
  // chosen.
  QTest::mouseClick(greyed, Qt::LeftButton, {}, QPoint(100, 10));
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(list->property("selection").toInt(), -1);

  QTest::mouseClick(Row(list.get(), 3), Qt::LeftButton, {}, QPoint(100, 10));
  // An assertion, because the next line reads the first recorded signal and there must be one.
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.at(0).at(0).toInt(), 3);
  EXPECT_EQ(list->property("selectedBackupPoint").toString(), "last");

  // Two rows of one name: the first is chosen. Properties never signal.
  list->setProperty("selectedBackupPoint", "same");
  EXPECT_EQ(list->property("selection").toInt(), 0);
  // Writing -1 clears the choice made by name.
  list->setProperty("selection", -1);
  EXPECT_EQ(list->property("selection").toInt(), -1);
  // Only indexes 0 to 3 exist here, so 9 must not become the selection.
  list->setProperty("selection", 9);
  EXPECT_EQ(list->property("selection").toInt(), -1);
  list->setProperty("selectedBackupPoint", "nowhere");
  EXPECT_EQ(list->property("selection").toInt(), -1);
  // Still the one signal from the click on the last row.
  EXPECT_EQ(changed.count(), 1);
}

// Chooses index 1, replaces the entries and chooses index 1 again. If the list still remembered
// the old index, the second click would look like no change and go unreported.
TEST(BackupPointList, ClickAfterRebuildOnTheFormerIndexIsReported) {
  Loader loader;
  std::unique_ptr<QWidget> list(loader.Create("BackupPointList"));
  list->resize(400, 200);
  list->show();
  QSignalSpy changed(list.get(), SIGNAL(SelectionChanged(int)));
  list->setProperty("backupPoints", QVariantList{Entry("a"), Entry("b")});
  QTest::mouseClick(Row(list.get(), 1), Qt::LeftButton, {}, QPoint(100, 10));
  ASSERT_EQ(changed.count(), 1);
  list->setProperty("backupPoints", QVariantList{Entry("c"), Entry("d")});
  // New entries drop the choice, even though the new list has a row at the same index.
  EXPECT_EQ(list->property("selection").toInt(), -1);
  // The row is looked up again because the earlier ones were replaced. Row() counts each row still
  // under the list, so index 1 means the new second row only once the old ones are gone.
  QTest::mouseClick(Row(list.get(), 1), Qt::LeftButton, {}, QPoint(100, 10));
  ASSERT_EQ(changed.count(), 2);
  EXPECT_EQ(changed.at(1).at(0).toInt(), 1);
}

// The rows of the sample product in a list inside a narrow column: the list asks
// for the room its rows need, every text lies inside its row, and the name and
// the file count keep a gap between them.
TEST(BackupPointList, RowTextsFitTheirRowsAndKeepApart) {
  Loader loader;
  QWidget host;
  auto* column = new QVBoxLayout(&host);
  QWidget* list = loader.Create("BackupPointList", &host);
  ASSERT_NE(list, nullptr);
  column->addWidget(list);
  QVariantList points;
  // The third row has the longest texts in every column and so decides how much room is needed.
  const char* rows[][4] = {{"Monday", "12,480 files", "(2.3 GB)", "View"},
                           {"Saturday", "11,907 files", "(2.1 GB)", "View"},
                           {"A backup point with a long name", "1,234,567 files", "(1,023.9 GB)", "Restore"}};
  for (const auto& r : rows) {
    QVariantHash e = Entry(r[0]);
    e.insert("file_count", r[1]);
    e.insert("size", r[2]);
    e.insert("action", r[3]);
    points << e;
  }
  list->setProperty("backupPoints", points);
  // Narrower than a row's own width of 351, exactly that width, and well above it.
  for (int width : {200, 351, 640}) {
    SCOPED_TRACE(width);
    host.resize(width, 200);
    host.show();
    // Handling one layout event can post another, so several rounds let the sizes settle before
    // they are measured.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    auto* area = qobject_cast<QScrollArea*>(list);
    ASSERT_NE(area, nullptr);
    const QWidget* viewport = area->viewport();
    for (int i = 0; i < 3; ++i) {
      QWidget* row = Row(list, i);
      ASSERT_NE(row, nullptr);
      // Moves the row into the viewport's coordinates, so the check below fails if a row is cut
      // off or would need scrolling.
      const QRect rowInViewport(row->mapTo(viewport, QPoint(0, 0)), row->size());
      EXPECT_TRUE(viewport->rect().contains(rowInViewport))
          << rowInViewport.width() << " in " << viewport->width();
      QRect drawn[4];
      int n = 0;
      for (const char* name : {"name", "fileCount", "size", "action"}) {
        auto* label = row->findChild<QLabel*>(name);
        ASSERT_NE(label, nullptr);
        QString text = label->text();
        // Takes out the markup, which is not drawn and would otherwise be measured as text.
        text.remove(QRegularExpression("<[^>]*>"));
        const QRect contents = label->contentsRect();
        // Where the text really lies inside the label, given its alignment; the label itself may
        // be much wider.
        const QRect needed = label->fontMetrics().boundingRect(contents, int(label->alignment()), text);
        // A text wider than the contents would be cut off when drawn.
        EXPECT_LE(needed.width(), contents.width()) << name;
        EXPECT_TRUE(row->rect().contains(QRect(label->mapTo(row, QPoint(0, 0)), label->size()))) << name;
        // Shifted from label to row coordinates, so the four texts can be compared with each
        // other. The loop below wants more than 4 pixels between them: after a right edge at 50,
        // the next text starts at 55 or later.
        drawn[n++] = needed.translated(label->mapTo(row, QPoint(0, 0)));
      }
      // Left to right, none running into the next.
      for (int k = 0; k + 1 < 4; ++k) EXPECT_LT(drawn[k].right() + 4, drawn[k + 1].left()) << k;
    }
  }
}

TEST(BackupPointItem, RowFromEntryAndIcon) {
  Loader loader;
  std::unique_ptr<QWidget> item(loader.Create("BackupPointItem"));
  // The defaults of a new row, read before anything is set.
  EXPECT_EQ(item->property("loc_name").toString(), "Backup name");
  EXPECT_EQ(item->property("icon").toString(), ":/widgets/backup_point");
  EXPECT_EQ(item->size(), QSize(351, 32));
  auto* icon = item->findChild<QLabel*>("icon");
  EXPECT_FALSE(icon->pixmap().isNull());
  item->setProperty("icon", "/nowhere.png");
  // A picture that cannot be read clears the label; the earlier icon does not stay behind.
  EXPECT_TRUE(icon->pixmap().isNull());
  // A right press is consumed without choosing.
  item->setProperty("selectable", true);
  // The row is selectable by now, so only the mouse button can be the reason why nothing is
  // chosen.
  QTest::mouseClick(item.get(), Qt::RightButton, {}, QPoint(100, 10));
  EXPECT_FALSE(item->property("selected").toBool());
  QTest::mouseClick(item.get(), Qt::LeftButton, {}, QPoint(100, 10));
  EXPECT_TRUE(item->property("selected").toBool());
}

// Sets titles and tooltips in steps and watches messages and pages: while either list does not
// match the three pages, neither is applied.
TEST(CollapsibleList, TitlesAndTooltipsApplyOnlyTogether) {
  Loader loader;
  std::unique_ptr<QWidget> made(loader.Create("CollapsibleList"));
  // The QToolBox base gives access to the pages without the product class's header.
  auto* box = qobject_cast<QToolBox*>(made.get());
  for (const char* page : {"p1", "p2", "p3"}) box->addItem(new QWidget, page);
  // Installed after the box and its pages exist, so messages from building them are not counted.
  MessageCapture messages;
  box->setProperty("loc_tooltips", QStringList{"x", "y"});
  // The texts must match to the character, including the spaces around the numbers.
  EXPECT_EQ(messages.Count("CollapsibleList::UpdateStrings The number of tooltips ( 2 ) is not equal to the "
                           "number of pages ( 3 )"),
            1);
  box->setProperty("loc_titles", QStringList{"A", "B", "C"});
  // The new titles fit, but setting them checks the tooltips again, so the same message comes a
  // second time and page 0 keeps its name p1.
  EXPECT_EQ(messages.Containing("number of tooltips ( 2 )"), 2);
  EXPECT_EQ(box->itemText(0), "p1");
  box->setProperty("loc_tooltips", QStringList{"x", "y", "z"});
  // The titles stored earlier take effect now, without being set again, because both lists match
  // the pages.
  EXPECT_EQ(box->itemText(2), "C");
  EXPECT_EQ(box->itemToolTip(2), "z");
  box->setProperty("loc_titles", QStringList{"A", "B"});
  EXPECT_EQ(messages.Count("CollapsibleList::UpdateStrings The number of titles ( 2 ) is not equal to the "
                           "number of pages ( 3 )"),
            1);
  // Three titles again, so that the removal below starts from lists that match.
  box->setProperty("loc_titles", QStringList{"A", "B", "C"});
  box->removeItem(1);
  // Removing page 1 also takes its title and tooltip out, so the rest still belong to their pages:
  // C and z move to index 1.
  EXPECT_EQ(box->property("loc_titles").toStringList(), QStringList({"A", "C"}));
  EXPECT_EQ(box->itemText(1), "C");
  EXPECT_EQ(box->itemToolTip(1), "z");
  // Leaves the first page, so that SetFirstPage has something to change.
  box->setCurrentIndex(1);
  QMetaObject::invokeMethod(box, "SetFirstPage");
  EXPECT_EQ(box->currentIndex(), 0);
}

TEST(NotificationIcon, IconMenuAndClicks) {
  Loader loader;
  std::unique_ptr<QWidget> form = loader.Form("hln_form.ui");
  ASSERT_TRUE(form);
  QWidget* notify = form->findChild<QWidget*>("notify");
  auto* tray = notify->findChild<QSystemTrayIcon*>();
  ASSERT_NE(tray, nullptr);
  // An unreadable picture must not put an icon in the tray.
  notify->setProperty("icon", "/nowhere/icon.png");
  EXPECT_FALSE(tray->isVisible());
  notify->setProperty("icon", ":/widgets/backup_point");
  EXPECT_TRUE(tray->isVisible());
  EXPECT_FALSE(tray->icon().isNull());

  QSignalSpy triggered(notify, SIGNAL(Triggered()));
  // Trigger and DoubleClick are each reported and MiddleClick is not, so three calls give two
  // signals.
  for (auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick, QSystemTrayIcon::MiddleClick})
    QMetaObject::invokeMethod(notify, "OnActivated", Q_ARG(QSystemTrayIcon::ActivationReason, reason));
  EXPECT_EQ(triggered.count(), 2);

  MessageCapture messages;
  notify->setProperty("actions", QStringList{"menuMissing"});
  // Asked for twice: the message must come each time, because a menu that could not be built is
  // tried again.
  for (int i = 0; i < 2; ++i)
    QMetaObject::invokeMethod(notify, "OnActivated", Q_ARG(QSystemTrayIcon::ActivationReason, QSystemTrayIcon::Context));
  EXPECT_EQ(messages.Count("NotificationIcon didn't find action for menuMissing"), 2);

  // One valid action, a separator and a name without the required prefix. The last is reported and
  // left out, so two entries remain.
  notify->setProperty("actions", QStringList{"menuOpen", "-", "quit"});
  QMetaObject::invokeMethod(notify, "OnActivated", Q_ARG(QSystemTrayIcon::ActivationReason, QSystemTrayIcon::Context));
  auto* menu = notify->findChild<QMenu*>();
  ASSERT_EQ(menu->actions().size(), 2);
  // The entry is the form's own action, recognised by its object name.
  EXPECT_EQ(menu->actions().at(0)->objectName(), "menuOpen");
  EXPECT_TRUE(menu->actions().at(1)->isSeparator());
  EXPECT_EQ(messages.Count("NotificationIcon action 'quit' is not according to the naming convention, please use "
                           "the 'menu' prefix"),
            1);
  // The menu is also attached to the tray icon itself.
  EXPECT_EQ(tray->contextMenu(), menu);
  // Built once: later lists change nothing.
  notify->setProperty("actions", QStringList{"-"});
  QMetaObject::invokeMethod(notify, "OnActivated", Q_ARG(QSystemTrayIcon::ActivationReason, QSystemTrayIcon::Context));
  // The new list has a single separator, so a rebuilt menu would have one entry instead of two.
  EXPECT_EQ(menu->actions().size(), 2);
  // Closes the menu in case the context request left it open, before the form is destroyed.
  menu->hide();
}

}  // namespace
