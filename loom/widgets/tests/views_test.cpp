// The data table with its column formatters, the navigation tree and the editable
// record list with its model, sorting proxy and check-box delegate.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QDesktopServices>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include "loom/widgets/registry/CommonTypes.h"
#include "loom/widgets/tests/WidgetTestSupport.h"
#include "loom/widgets/views/ListViewModel.h"
#include "loom/widgets/views/ListViewWidget.h"
#include "loom/widgets/views/TableWidget.h"

using namespace widgettest;

// Receives what the list view hands to the desktop instead of a browser.
class UrlCatcher : public QObject {
  Q_OBJECT

 public slots:
  // Must stay a slot named "open": the fixture registers it with QDesktopServices by that string,
  // and Qt finds it through the meta-object.
  void open(const QUrl& url) { opened.append(url); }

 public:
  // Addresses in the order they arrived. A test that clicks several links clears the list between
  // them.
  QList<QUrl> opened;
};

namespace {

using Tester = QAbstractItemModelTester;
// In this mode the tester ends the whole program at the first breach of the model rules, so a test
// that only attaches a tester is already checking something.
constexpr auto kFatal = QAbstractItemModelTester::FailureReportingMode::Fatal;

class TableTest : public ::testing::Test {
 protected:
  void SetUp() override { App(); }
};

// Reads one column of the top-level items in their present order, so it shows the effect of
// sorting as well. Column 0 is the table's hidden column; the first named column is 1.
QStringList Column(const QTreeWidget& tree, int column) {
  QStringList texts;
  for (int i = 0; i < tree.topLevelItemCount(); ++i) texts.append(tree.topLevelItem(i)->text(column));
  return texts;
}

// Builds the expected text with the machine's own locale and time zone, so the date checks hold
// wherever the tests run.
QString ShortLocal(qint64 seconds) {
  return QLocale::system().toString(QDateTime::fromSecsSinceEpoch(seconds), QLocale::ShortFormat);
}

// The lists for names, formatters and parameter properties are matched by position, and each
// position lands one tree column further right because of the hidden column 0. "State" is entry 2
// in the lists and column 3 in the tree.
TEST_F(TableTest, FormattersByNameAnyCaseAndTheirTexts) {
  TableWidget table;
  Tester tester(table.model(), kFatal);
  table.setProperty("columnNames", QStringList{"Name", "Date", "State"});
  table.setProperty("columnFormatters", QStringList{"TEXTFORMATTER", "datetimeformatter", "EnumFormatter"});
  table.setProperty("enumNames", QVariantMap{{"1", "On"}, {"0", "Off"}});
  // Each entry names a property of the table that holds the parameter for that column's formatter.
  // An empty entry means that the column has none; only the enum column gets one, the map set
  // above.
  table.setProperty("columnFormattersDataPropertyNames", QStringList{"", "", "enumNames"});
  // The date column is given both forms that it accepts, seconds since 1970 and a QDateTime. State
  // 2 has no entry in enumNames, so that cell shows the number itself.
  table.setProperty("content", QVariantList{QVariantList{"a", 0, 1}, QVariantList{"b", 86400, 2},
                                            QVariantList{"c", QDateTime(QDate(2001, 2, 3), QTime(4, 5)), 0}});
  EXPECT_EQ(table.topLevelItemCount(), 3);
  EXPECT_EQ(table.getColumnNames(), (QStringList{"Name", "Date", "State"}));
  EXPECT_EQ(table.headerItem()->text(0), QStringLiteral(" "));
  EXPECT_TRUE(table.isColumnHidden(0));
  EXPECT_EQ(Column(table, 0), (QStringList{"", "", ""}));
  EXPECT_EQ(Column(table, 1), (QStringList{"a", "b", "c"}));
  EXPECT_EQ(Column(table, 2),
            (QStringList{ShortLocal(0), ShortLocal(86400),
                         QLocale::system().toString(QDateTime(QDate(2001, 2, 3), QTime(4, 5)), QLocale::ShortFormat)}));
  EXPECT_EQ(Column(table, 3), (QStringList{"On", "2", "Off"}));
  EXPECT_EQ(table.topLevelItem(1)->toolTip(2), ShortLocal(86400));
  // The cell keeps the raw value beside the formatted text, so 86400 can still be read back as a
  // number.
  EXPECT_EQ(table.topLevelItem(1)->data(2, Qt::UserRole), QVariant(86400));
  // The names come back in their own spelling, not in the letter case that was written.
  EXPECT_EQ(table.property("columnFormatters").toStringList(),
            (QStringList{"TextFormatter", "DateTimeFormatter", "EnumFormatter"}));

  // A name that matches none is the text formatter, silently.
  MessageCapture capture;
  table.setProperty("columnFormatters", QStringList{"Nonesuch", "DateTimeFormatter"});
  EXPECT_EQ(table.property("columnFormatters").toStringList(), (QStringList{"TextFormatter", "DateTimeFormatter"}));
  // The content is not written again: a new formatter list redoes the rows that are there. Two
  // names for three columns leave the last one with plain text, so "On", "2", "Off" turn into "1",
  // "2", "0".
  EXPECT_EQ(Column(table, 3), (QStringList{"1", "2", "0"}));  // beyond the list: text
  EXPECT_TRUE(Messages().isEmpty());
}

TEST_F(TableTest, DateColumnReadsSecondsAs64Bit) {
  TableWidget table;
  table.setProperty("pattern", QStringLiteral("yyyy-MM-dd"));
  table.setProperty("columnNames", QStringList{"When"});
  table.setProperty("columnFormatters", QStringList{"DateTimeFormatter"});
  table.setProperty("columnFormattersDataPropertyNames", QStringList{"pattern"});
  // Above 2147483647, the largest signed 32-bit number. Cut down to 32 bits it would turn negative
  // and show a date before 1970.
  const qint64 year2100 = 4102444800;  // 2100-01-01 00:00 UTC
  table.setProperty("content", QVariantList{QVariantList{year2100}, QVariantList{QStringLiteral("not a date")}});
  const QString shown = table.topLevelItem(0)->text(1);
  EXPECT_EQ(shown, QDateTime::fromSecsSinceEpoch(year2100).toString(QStringLiteral("yyyy-MM-dd")));
  // The date is shown in local time, so a zone west of Greenwich still has the last day of 2099.
  // This check does not go through the same conversion as the line above and so catches an error
  // common to both sides.
  EXPECT_TRUE(shown == QLatin1String("2100-01-01") || shown == QLatin1String("2099-12-31")) << shown.toStdString();
  // A value that is no date-time reads as seconds: zero.
  EXPECT_EQ(table.topLevelItem(1)->text(1), QDateTime::fromSecsSinceEpoch(0).toString(QStringLiteral("yyyy-MM-dd")));
}

TEST_F(TableTest, AlignmentNamesAndTheWarningForOthers) {
  TableWidget table;
  table.setProperty("columnNames", QStringList{"A", "B", "C"});
  table.setProperty("content", QVariantList{QVariantList{"x", "y", "z"}});
  MessageCapture capture;
  // Two names for three columns. "Right" matches in spite of its capital, "middle" is unknown and
  // becomes left with a warning, and the third column has no entry and is left without one, which
  // is why exactly one message is expected.
  table.setProperty("alignments", QStringList{"Right", "middle"});
  EXPECT_EQ(capture.Count(QStringLiteral("TableWidget unsupported alignment type middle, left used instead")), 1);
  EXPECT_EQ(Messages().size(), 1);
  EXPECT_EQ(table.property("alignments").toStringList(), (QStringList{"right", "left"}));
  const struct {
    int column;
    int alignment;
  } cells[] = {{1, Qt::AlignRight}, {2, Qt::AlignLeft}, {3, Qt::AlignLeft}};
  for (const auto& cell : cells) EXPECT_EQ(table.topLevelItem(0)->textAlignment(cell.column), cell.alignment) << cell.column;
  table.setProperty("alignments", QStringList{"CENTER", "left"});
  EXPECT_EQ(table.property("alignments").toStringList(), (QStringList{"center", "left"}));
  // The existing row takes the new alignment without the content being written again.
  EXPECT_EQ(table.topLevelItem(0)->textAlignment(1), Qt::AlignHCenter);
}

// A condition is a pair of column number and text, the columns counted from 1 as in the tree.
// {"2", "x"} finds "x" in column B and so bolds rows a and c. Column 0 is the hidden one, 9 does
// not exist, and a list of one or three entries is no pair; these match nothing.
TEST_F(TableTest, HighlightConditionBoldsMatchingRowsAtTheNextRebuild) {
  const QVariantList rows{QVariantList{"a", "x"}, QVariantList{"b", "y"}, QVariantList{"c", "x"}};
  const struct {
    QStringList condition;
    QList<bool> bold;
  } cases[] = {
      {{"2", "x"}, {true, false, true}}, {{"1", "b"}, {false, true, false}}, {{"0", "x"}, {false, false, false}},
      {{"9", "x"}, {false, false, false}}, {{"2"}, {false, false, false}},  {{"2", "x", "y"}, {false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.condition.join(',').toStdString());
    // A new table for each case, so that no bold row is left over from the case before.
    TableWidget table;
    table.setProperty("columnNames", QStringList{"A", "B"});
    table.setProperty("content", rows);
    table.setProperty("highlightCondition", c.condition);
    EXPECT_FALSE(table.topLevelItem(0)->font(1).bold());  // only at the next rebuild
    // The same rows again: an equal value must still cause a rebuild, since that is what brings
    // the condition into effect.
    table.setProperty("content", rows);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(table.topLevelItem(i)->font(1).bold(), c.bold[i]) << i;
      // Both columns are checked, because a match bolds the row and not just the cell that
      // matched.
      EXPECT_EQ(table.topLevelItem(i)->font(2).bold(), c.bold[i]) << i;
    }
  }
}

// A cell may be a plain value or a record. Only a QVariantHash counts as a record with "value",
// "id" and "icon"; a QVariantMap with the same key is not unpacked and shows no text.
TEST_F(TableTest, CellRecordsCarryIdAndIconAndSignalsReportEmptiness) {
  TableWidget table;
  QSignalSpy content(&table, &TableWidget::contentChanged);
  QSignalSpy selection(&table, &TableWidget::selectionChanged);
  table.setProperty("columnNames", QStringList{"A", "B"});
  table.setProperty("content", QVariantList{});
  table.setProperty("content",
                    QVariantList{QVariantList{QVariantHash{{"value", 5}, {"id", 17}, {"icon", ":/widgets/card_opened"}},
                                              QVariantMap{{"value", 6}}},
                                 QVariantList{QVariantHash{{"id", 3}}, QVariantHash{{"value", "w"}, {"id", 4}}}});
  // One signal for each content write and none for the column names. The argument says whether the
  // table is now empty: true for the first write, false for the second.
  ASSERT_EQ(content.count(), 2);
  EXPECT_TRUE(content[0][0].toBool());
  EXPECT_FALSE(content[1][0].toBool());
  QTreeWidgetItem* first = table.topLevelItem(0);
  EXPECT_EQ(first->text(1), QStringLiteral("5"));
  EXPECT_FALSE(first->icon(1).isNull());
  EXPECT_EQ(first->data(1, Qt::UserRole), QVariant(5));
  EXPECT_TRUE(first->text(2).isEmpty());  // a map is an ordinary value
  QTreeWidgetItem* second = table.topLevelItem(1);
  EXPECT_TRUE(second->text(1).isEmpty());  // a record without "value" holds nothing
  // The row's id is kept in the hidden column 0 under UserRole. The cells are read from left to
  // right, so 4 replaces 3.
  EXPECT_EQ(second->data(0, Qt::UserRole), QVariant(4));  // the rightmost id wins

  // With no row selected the property is an invalid variant, not zero, so it cannot be confused
  // with a real id.
  EXPECT_FALSE(table.property("selectedId").isValid());
  first->setSelected(true);
  ASSERT_FALSE(selection.isEmpty());
  // The argument is true when the selection is empty, hence false after a row is selected and true
  // after clearSelection below.
  EXPECT_FALSE(selection.last()[0].toBool());
  EXPECT_EQ(table.property("selectedId"), QVariant(17));
  // The write is accepted but has no effect: the property goes on reporting the id of the selected
  // row, 17, although a row with id 4 exists.
  EXPECT_TRUE(table.setProperty("selectedId", 4));
  EXPECT_EQ(table.property("selectedId"), QVariant(17));
  table.clearSelection();
  EXPECT_TRUE(selection.last()[0].toBool());
}

TEST_F(TableTest, WidthHintsApplyAtTheNextColumnNames) {
  TableWidget table;
  // A stretched last section would take up the rest of the viewport, and the width of column 2
  // would then say nothing about its hint.
  table.header()->setStretchLastSection(false);
  table.setProperty("columnWidthsHints", QStringList{"120", "0"});
  table.setProperty("columnNames", QStringList{"Name", "A much longer caption than the rest"});
  EXPECT_EQ(table.columnWidth(1), 120);
  // A hint of "0" asks for the width that the caption needs. The long caption makes this wider
  // than the default section, so the check below can tell the two apart.
  EXPECT_EQ(table.columnWidth(2), table.header()->sectionSizeHint(2));
  EXPECT_GT(table.columnWidth(2), table.header()->defaultSectionSize());
  table.setColumnWidth(1, 50);
  table.setProperty("columnWidthsHints", QStringList{"200", "300"});
  // New hints alone leave the widths as they are, here one set by hand. They take hold when the
  // column names are written, even if the number of columns stays the same.
  EXPECT_EQ(table.columnWidth(1), 50);
  table.setProperty("columnNames", QStringList{"Name", "Other"});
  EXPECT_EQ(table.columnWidth(1), 200);
  EXPECT_EQ(table.columnWidth(2), 300);
  // A count that does not match the columns is ignored.
  table.setProperty("columnWidthsHints", QStringList{"70"});
  table.setProperty("columnNames", QStringList{"Name", "Other"});
  // One hint for two columns is dropped as a whole: the first column keeps 200 and does not become
  // 70.
  EXPECT_EQ(table.columnWidth(1), 200);
}

TEST_F(TableTest, NamedParameterPropertyRebuildsOthersDoNot) {
  TableWidget table;
  table.setProperty("columnNames", QStringList{"When"});
  table.setProperty("columnFormatters", QStringList{"DateTimeFormatter"});
  table.setProperty("columnFormattersDataPropertyNames", QStringList{"pattern"});
  table.setProperty("content", QVariantList{QVariantList{86400}});
  // A mark on the item survives exactly as long as no rebuild happens.
  const auto marked = [&] { return table.topLevelItem(0)->data(1, Qt::UserRole + 9).isValid(); };
  table.topLevelItem(0)->setData(1, Qt::UserRole + 9, true);
  // This name is not in columnFormattersDataPropertyNames, so the change must leave the items
  // alone.
  table.setProperty("unrelated", 1);
  EXPECT_TRUE(marked());
  table.setProperty("pattern", QStringLiteral("yyyy"));
  // Changing the property that the date column names makes new items, and the mark goes with the
  // old one. The content itself was not written.
  EXPECT_FALSE(marked());
  // 86400 seconds is a full day after the start of 1970 in UTC, so the year is 1970 in each time
  // zone. Zero would give 1969 west of Greenwich.
  EXPECT_EQ(table.topLevelItem(0)->text(1), QStringLiteral("1970"));
}

TEST_F(TableTest, DateColumnSortsByTimeAndTheModelStaysSoundAcrossRebuilds) {
  TableWidget table;
  Tester tester(table.model(), kFatal);
  table.setProperty("columnNames", QStringList{"Name", "When"});
  table.setProperty("columnFormatters", QStringList{"TextFormatter", "DateTimeFormatter"});
  table.setProperty("sortingEnabled", true);
  // Seconds before 1970 sort first; date-times among each other by time.
  table.setProperty("content", QVariantList{QVariantList{"ten", 864000}, QVariantList{"before", -86400},
                                            QVariantList{"two", 172800}, QVariantList{"zero", 0}});
  table.sortByColumn(2, Qt::AscendingOrder);
  // In order of time: -86400, 0, 172800, 864000. The cells hold formatted dates, whose text need
  // not sort this way.
  EXPECT_EQ(Column(table, 1), (QStringList{"before", "zero", "two", "ten"}));
  table.sortByColumn(1, Qt::AscendingOrder);  // by text in the name column
  EXPECT_EQ(Column(table, 1), (QStringList{"before", "ten", "two", "zero"}));
  const QDateTime base(QDate(2020, 5, 1), QTime(12, 0));
  // The rows are replaced while sorting is on, which moves items as they come in. The tester
  // attached above checks the model through this and through the emptying at the end.
  table.setProperty("content", QVariantList{QVariantList{"late", base.addDays(30)}, QVariantList{"early", base},
                                            QVariantList{"mid", base.addDays(2)}});
  table.sortByColumn(2, Qt::DescendingOrder);
  EXPECT_EQ(Column(table, 1), (QStringList{"late", "mid", "early"}));
  table.setProperty("content", QVariantList{});
  EXPECT_EQ(table.topLevelItemCount(), 0);
}

TEST_F(TableTest, TreeWidgetFixedWidthAndClickToggle) {
  TreeWidget tree;
  EXPECT_EQ(tree.property("fixedWidth").toInt(), 0);
  // Without a fixed width, reported as 0, the tree may shrink freely but grows no wider than 130.
  EXPECT_EQ(tree.maximumWidth(), 130);
  EXPECT_EQ(tree.minimumWidth(), 0);
  tree.setProperty("fixedWidth", 90);
  EXPECT_EQ(tree.property("fixedWidth").toInt(), 90);
  auto* parent = new QTreeWidgetItem(&tree, QStringList{"Parent"});
  new QTreeWidgetItem(parent, QStringList{"Child"});
  // The signal is emitted by hand, so the reaction to a click is tested without showing the tree
  // or finding the item on screen.
  emit tree.itemClicked(parent, 0);
  EXPECT_FALSE(parent->isExpanded());  // off at construction
  tree.SetToggleOnClick(true);
  emit tree.itemClicked(parent, 0);
  EXPECT_TRUE(parent->isExpanded());
  // A second click closes the item again, so the switch toggles and does not merely open.
  emit tree.itemClicked(parent, 0);
  EXPECT_FALSE(parent->isExpanded());
}

// ---- list view ----

class ListViewTest : public ::testing::Test {
 protected:
  // Registers the catcher for the refused schemes too. If the view did pass on such a link, it
  // would be recorded here and fail the test instead of starting a program on the machine.
  void SetUp() override {
    App();
    for (const char* scheme : {"http", "https", "file", "javascript", "ftp"})
      QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
  }
  // URL handlers are process-wide while the catcher lives for one test, so they are removed here,
  // before the member is destroyed.
  void TearDown() override {
    for (const char* scheme : {"http", "https", "file", "javascript", "ftp"})
      QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
  }
  UrlCatcher catcher;
};

// Builds one record of the list. The map sorts its keys, so the order written here means nothing;
// the columns take their order from columnSequence. A key given twice keeps the later value.
QVariantMap Row(std::initializer_list<std::pair<QString, QVariant>> entries) {
  QVariantMap row;
  for (const auto& e : entries) row.insert(e.first, e.second);
  return row;
}

// The view's rows, top to bottom, as the texts of one column.
QStringList Shown(const ListViewWidget& view, int column) {
  QStringList texts;
  for (int r = 0; r < view.model()->rowCount(); ++r) texts.append(view.model()->index(r, column).data().toString());
  return texts;
}

TEST_F(ListViewTest, LinksShowUnderlinedAndOnlyWebAddressesOpen) {
  ListViewWidget view;
  view.resize(400, 200);
  view.setProperty("loc_linkDisplayText", QStringLiteral("open"));
  view.setProperty("loc_columnName", QVariantMap{{"name", "Name"}, {"url", "Address"}});
  view.setProperty("columnSequence", QStringList{"name", "url"});
  const QUrl web(QStringLiteral("https://example.org/a"));
  view.setProperty("contents", QVariantList{Row({{"name", "a"}, {"url", web}})});
  view.show();
  // The rectangles and mouse events used below need a view that has been laid out and shown.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  QAbstractItemModel* model = view.model();
  const QModelIndex link = model->index(0, 1);
  EXPECT_EQ(link.data().toString(), QStringLiteral("open"));
  // The shared display text hides the address, so the edit role and the tool tip carry the real
  // one.
  EXPECT_EQ(link.data(Qt::EditRole).toString(), web.toString());
  EXPECT_EQ(link.data(Qt::ToolTipRole).toString(), web.toString());
  EXPECT_TRUE(link.data(Qt::FontRole).value<QFont>().underline());
  EXPECT_EQ(link.data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::blue));
  EXPECT_TRUE(link.data(CommonTypes::LinkRole).toBool());
  EXPECT_FALSE(model->index(0, 0).data(CommonTypes::LinkRole).toBool());
  EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Address"));
  // KeyRole gives the record key of a column where the display role gives its caption. The section
  // is taken as a column number here even with the vertical orientation.
  EXPECT_EQ(view.sourceModel()->headerData(1, Qt::Vertical, CommonTypes::KeyRole).toString(), QStringLiteral("url"));

  // Hovering: the pointing hand over the link, none over text or the bare viewport.
  const QRect linkRect = view.visualRect(link);
  QTest::mouseMove(view.viewport(), linkRect.center());
  EXPECT_EQ(view.cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseMove(view.viewport(), view.visualRect(model->index(0, 0)).center());
  EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);

  QSignalSpy clicked(&view, &ListViewWidget::itemClicked);
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, linkRect.center());
  ASSERT_EQ(catcher.opened.size(), 1);
  EXPECT_EQ(catcher.opened.first(), web);
  EXPECT_EQ(clicked.count(), 1);

  // Table: a link value, whether it opens, and the scheme the warning names.
  const struct {
    const char* address;
    bool opens;
    const char* scheme;
  } links[] = {
      {"http://example.org/x", true, nullptr},   {"HTTPS://example.org", true, nullptr},
      {"file:///etc/passwd", false, "file"},     {"javascript:alert(1)", false, "javascript"},
      {"ftp://example.org/f", false, "ftp"},     {"http:relative/path", false, "http"},
      {"/just/a/path", false, ""},
  };
  // A link opens if its scheme is http or https in any letter case and it names a host.
  // "http:relative/path" has an allowed scheme but no host and is refused. A bare path has no
  // scheme, so the warning quotes an empty one.
  for (const auto& l : links) {
    SCOPED_TRACE(l.address);
    view.setProperty("contents", QVariantList{Row({{"name", "a"}, {"url", QUrl(QString::fromLatin1(l.address))}})});
    catcher.opened.clear();
    clicked.clear();
    MessageCapture capture;
    // Index and rectangle are fetched anew on each pass, because the contents were just replaced
    // and indexes from before no longer count.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(view.model()->index(0, 1)).center());
    EXPECT_EQ(catcher.opened.size(), l.opens ? 1 : 0);
    EXPECT_EQ(clicked.count(), 1);  // the click itself is reported either way
    if (l.opens) {
      EXPECT_TRUE(Messages().isEmpty());
    } else {
      // One warning for each refused link, counted from nothing on each pass since the capture is
      // made inside the loop.
      ASSERT_EQ(Messages().size(), 1);
      EXPECT_TRUE(Messages().first().contains(QStringLiteral("scheme \"%1\"").arg(QString::fromLatin1(l.scheme))))
          << Messages().first().toStdString();
    }
  }

  // Without a link display text the address itself shows.
  view.setProperty("loc_linkDisplayText", QString());
  view.setProperty("contents", QVariantList{Row({{"name", "a"}, {"url", web}})});
  EXPECT_EQ(view.model()->index(0, 1).data().toString(), web.toString());
}

// The "readonly" entry is not in columnSequence, so it never shows as a column, yet it governs its
// whole row. Row 0 loses the edit and check flags and turns gray, although both of its columns are
// editable.
TEST_F(ListViewTest, ReadOnlyRowsAreGrayAndNeitherEditableNorCheckable) {
  ListViewWidget view;
  view.setProperty("editableColumns", QStringList{"name", "on"});
  view.setProperty("columnSequence", QStringList{"name", "on"});
  view.setProperty("contents", QVariantList{Row({{"name", "a"}, {"on", true}, {"readonly", true}}),
                                            Row({{"name", "b"}, {"on", false}})});
  // The flags are asked of the source model, where the rows stand in the order they were given.
  // The view's own model is sorted.
  ListViewModel* model = view.sourceModel();
  ASSERT_NE(model, nullptr);
  const struct {
    int row, column;
    Qt::ItemFlags flags;
    QVariant foreground;
  } cells[] = {
      {0, 0, Qt::ItemIsSelectable | Qt::ItemIsEnabled, QColor(Qt::gray)},
      {0, 1, Qt::ItemIsSelectable | Qt::ItemIsEnabled, QColor(Qt::gray)},
      {1, 0, Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable, QVariant()},
      {1, 1, Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable | Qt::ItemIsUserCheckable, QVariant()},
  };
  for (const auto& c : cells) {
    // Row and column in one number: 11 is row 1, column 1.
    SCOPED_TRACE(c.row * 10 + c.column);
    const QModelIndex index = model->index(c.row, c.column);
    EXPECT_EQ(model->flags(index), c.flags);
    EXPECT_EQ(index.data(Qt::ForegroundRole), c.foreground);
  }
  // A bool is shown through its check state alone; false gives Unchecked, not an invalid value.
  EXPECT_EQ(model->index(1, 1).data(Qt::CheckStateRole), QVariant(int(Qt::Unchecked)));
  EXPECT_FALSE(model->index(1, 1).data().isValid());  // a bool shows no text
  EXPECT_EQ(model->flags(QModelIndex()), Qt::NoItemFlags);
  // The whole list read-only: nothing editable at all.
  view.setProperty("readonly", true);
  // This is the cell that was editable in the table above. The switch works on the rows already
  // there, without writing the contents again.
  EXPECT_EQ(model->flags(model->index(1, 0)), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
}

TEST_F(ListViewTest, CheckBoxToggleByClickInsideAndBySpace) {
  ListViewWidget view;
  view.resize(400, 200);
  view.setProperty("columnSequence", QStringList{"name", "on"});
  view.setProperty("contents", QVariantList{Row({{"name", "a"}, {"on", false}})});
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  QSignalSpy modified(&view, &ListViewWidget::itemsModified);
  // Reads the value back through the contents property, so a toggle counts only if it reached the
  // data and not merely the painted box.
  const auto value = [&] { return view.property("contents").toList().first().toMap().value("on"); };
  const QModelIndex box = view.model()->index(0, 1);
  const QRect cell = view.visualRect(box);
  // The box sits in the middle of the cell, so two pixels from the left edge is inside the cell
  // but outside the box.
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(cell.left() + 2, cell.center().y()));
  EXPECT_EQ(value(), QVariant(false));  // beside the box
  EXPECT_TRUE(modified.isEmpty());
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, cell.center());
  EXPECT_EQ(value(), QVariant(true));
  ASSERT_EQ(modified.count(), 1);
  EXPECT_TRUE(modified.last()[0].toBool());

  view.setFocus();
  // A key press goes to the current cell, so the check-box cell has to be made current first.
  view.setCurrentIndex(view.model()->index(0, 1));
  QTest::keyClick(&view, Qt::Key_Space);
  EXPECT_EQ(value(), QVariant(false));
  // Another key must not toggle. The value goes from true to false by the first space, stays false
  // here, and returns to true by the second space.
  QTest::keyClick(&view, Qt::Key_A);
  EXPECT_EQ(value(), QVariant(false));
  QTest::keyClick(&view, Qt::Key_Space);
  EXPECT_EQ(value(), QVariant(true));
}

TEST_F(ListViewTest, NewRowTakesTheTimeOpensItsEditorAndGoesWhenLeftEmpty) {
  ListViewWidget view;
  view.resize(400, 200);
  view.setProperty("loc_columnName", QVariantMap{{"date", "Date"}, {"name", "Name"}});
  view.setProperty("columnSequence", QStringList{"name", "date"});
  view.setProperty("editableColumns", QStringList{"name"});
  // The template for AddNewRow. Its empty date is not taken over as it is: the new row gets the
  // present time.
  view.setProperty("defaultItem", Row({{"name", QString()}, {"date", QDateTime()}}));
  view.setProperty("contents", QVariantList{Row({{"name", "kept"}, {"date", "Fri May 1 12:00:00 2020"}})});
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  Tester source(view.sourceModel(), kFatal);
  Tester proxy(view.model(), kFatal);
  QSignalSpy modified(&view, &ListViewWidget::itemsModified);
  MessageCapture capture;

  // The first pass leaves the name empty, so its row disappears and the second pass starts from
  // one row again. That is why two rows are expected right after AddNewRow in both passes.
  for (const QString& typed : {QString(), QStringLiteral("new")}) {
    SCOPED_TRACE(typed.toStdString());
    // The date is kept as text with whole seconds, so the stamp can lie up to a second before the
    // moment it was taken. The allowance keeps the comparison below true.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    view.AddNewRow();
    ASSERT_EQ(view.model()->rowCount(), 2);
    EXPECT_TRUE(modified.last()[0].toBool());
    const QModelIndex current = view.currentIndex();
    ASSERT_TRUE(current.isValid());
    EXPECT_TRUE(view.selectionModel()->isRowSelected(current.row(), {}));
    // A new row is added at the end of the contents wherever sorting places it in the view, so it
    // is read from there and not by the view's row number.
    const QVariantMap row = view.property("contents").toList().last().toMap();
    const QDateTime stamped = QDateTime::fromString(row.value("date").toString(), Qt::TextDate);
    EXPECT_TRUE(stamped.isValid()) << row.value("date").toString().toStdString();
    EXPECT_GE(stamped, before);
    auto* editor = qobject_cast<QLineEdit*>(view.indexWidget(current));
    ASSERT_NE(editor, nullptr) << "the first column's editor is open";
    editor->setText(typed);
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();
    // Here processEvents does not carry out deleteLater requests. Sending the deferred deletes
    // gets rid of the closed editor before the next pass opens another.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // The emptied row went, quietly; the named one stays.
  EXPECT_EQ(Shown(view, 0), (QStringList{"new", "kept"}));
  EXPECT_TRUE(Messages().isEmpty()) << Messages().join('\n').toStdString();
}

TEST_F(ListViewTest, EmptyCaptionsComeFromTheSequence) {
  ListViewWidget view;
  view.setProperty("columnSequence", QStringList{"a", "b"});
  view.setProperty("contents", QVariantList{});
  EXPECT_EQ(view.model()->columnCount(), 2);
  // With no captions given, each key of the sequence gets an empty one, so the columns exist even
  // without rows.
  EXPECT_EQ(view.property("loc_columnName").toMap(), (QVariantMap{{"a", QString()}, {"b", QString()}}));
  EXPECT_EQ(view.model()->headerData(0, Qt::Horizontal).toString(), QString());
  // A value that is no list is an empty one.
  view.setProperty("contents", QStringLiteral("not rows"));
  EXPECT_EQ(view.model()->rowCount(), 0);
  EXPECT_TRUE(view.property("contents").toList().isEmpty());
}

TEST_F(ListViewTest, ReadOnlySilencesSelectionAndCountSignals) {
  // Each signal count is compared with the flag itself: the three signals must come in the
  // editable view and must be absent in the read-only one. modelSet is outside this rule and comes
  // once in both.
  for (bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly);
    ListViewWidget view;
    view.setProperty("readonly", readOnly);
    view.setProperty("columnSequence", QStringList{"name"});
    view.setProperty("editableColumns", QStringList{"name"});
    QSignalSpy count(&view, &ListViewWidget::listCountChanged);
    QSignalSpy selection(&view, &ListViewWidget::listSelectionChanged);
    QSignalSpy enabled(&view, &ListViewWidget::selItemEnabled);
    QSignalSpy set(&view, &ListViewWidget::modelSet);
    view.setProperty("contents", QVariantList{Row({{"name", "a"}}), Row({{"name", "b"}})});
    view.selectionModel()->select(view.model()->index(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view.RemoveSelectedRow();
    EXPECT_EQ(set.count(), 1);
    EXPECT_EQ(count.isEmpty(), readOnly);
    EXPECT_EQ(selection.isEmpty(), readOnly);
    EXPECT_EQ(enabled.isEmpty(), readOnly);
    if (!readOnly) {
      EXPECT_TRUE(count.first()[0].toBool());
      EXPECT_TRUE(enabled.last()[0].toBool());  // "name" is an editable column
    }
  }
}

TEST_F(ListViewTest, RemovingSelectedRowsPickedOutOfOrder) {
  ListViewWidget view;
  view.setProperty("columnSequence", QStringList{"name"});
  view.setProperty("defaultSortColumn", 0);
  // Ascending order makes the row number in the view equal to the name in it, so rows 3 and 1 are
  // "3" and "1".
  view.sortByColumn(0, Qt::AscendingOrder);
  view.setProperty("contents", QVariantList{Row({{"name", "0"}}), Row({{"name", "1"}}), Row({{"name", "2"}}),
                                            Row({{"name", "3"}}), Row({{"name", "4"}})});
  auto* selection = view.selectionModel();
  selection->clearSelection();
  selection->select(view.model()->index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // Row 1 is added to the selection after row 3. Removing upwards by the old numbers would go
  // wrong: once row 1 is gone "3" has moved to row 2, and removing row 3 would take "4".
  selection->select(view.model()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  QSignalSpy count(&view, &ListViewWidget::listCountChanged);
  view.RemoveSelectedRow();
  EXPECT_EQ(Shown(view, 0), (QStringList{"0", "2", "4"}));
  // Both rows go in one operation with a single signal, and its argument is true because rows
  // remain.
  ASSERT_EQ(count.count(), 1);
  EXPECT_TRUE(count.first()[0].toBool());
  selection->clearSelection();
  view.RemoveSelectedRow();  // nothing selected: nothing happens
  EXPECT_EQ(view.model()->rowCount(), 3);
}

TEST_F(ListViewTest, SortingPutsUncheckedAndEarliestFirst) {
  ListViewWidget view;
  view.setProperty("columnSequence", QStringList{"name", "on", "when"});
  view.setProperty("contents",
                   QVariantList{Row({{"name", "b"}, {"on", true}, {"when", "Sat Jan 2 10:00:00 2021"}}),
                                Row({{"name", "a"}, {"on", false}, {"when", "Thu Dec 31 09:00:00 2020"}}),
                                Row({{"name", "c"}, {"on", true}, {"when", "Wed Feb 3 08:00:00 2021"}}),
                                Row({{"name", "d"}, {"on", false}, {"when", "Fri Jan 1 11:00:00 2021"}})});
  // Descending by the first column at construction.
  EXPECT_EQ(Shown(view, 0), (QStringList{"d", "c", "b", "a"}));
  view.sortByColumn(1, Qt::AscendingOrder);
  const QStringList byCheck = Shown(view, 0);
  // The unchecked rows come first, but "a" and "d" are equal in this column, so only the set of
  // the two is checked and not their order.
  EXPECT_EQ(QSet<QString>(byCheck.begin(), byCheck.begin() + 2), (QSet<QString>{"a", "d"}));
  view.sortByColumn(2, Qt::AscendingOrder);  // alphabetically "Fri" < "Sat" < "Thu" < "Wed"
  // The texts are compared as dates: 31 December 2020, then 1 and 2 January and 3 February 2021.
  // Ordered by text the result would be d, b, a, c.
  EXPECT_EQ(Shown(view, 0), (QStringList{"a", "d", "b", "c"}));
  view.setProperty("defaultSortColumn", 2);
  // Writing the default column sorts at once and goes back to descending order, so the previous
  // result is reversed.
  EXPECT_EQ(Shown(view, 0), (QStringList{"c", "b", "d", "a"}));
  EXPECT_EQ(view.header()->sortIndicatorOrder(), Qt::DescendingOrder);
}

// Reaches the proxy's comparison directly: equal values are never less either way.
class ProxyProbe : public SortFilterListViewModel {
 public:
  using SortFilterListViewModel::lessThan;
};

TEST_F(ListViewTest, EqualValuesCompareAsNotLess) {
  ListViewModel model;
  model.SetHeaders({{"v", ""}});
  model.SetColumnSequence({"v"});
  model.SetEditableColumns({"v"});
  // Three pairs of equal values, one for each kind of comparison: bool, date text and plain text.
  // They fill rows 0 and 1, 2 and 3, 4 and 5, which is why the loop goes in steps of two.
  model.SetContents({Row({{"v", true}}), Row({{"v", true}}), Row({{"v", "Fri Jan 1 11:00:00 2021"}}),
                     Row({{"v", "Fri Jan 1 11:00:00 2021"}}), Row({{"v", "x"}}), Row({{"v", "x"}})});
  ProxyProbe proxy;
  proxy.setSourceModel(&model);
  for (int r = 0; r < 6; r += 2) {
    // lessThan takes indexes of the source model, not of the proxy. If equal values were less than
    // each other both ways, the comparison would be no valid order for a sort.
    EXPECT_FALSE(proxy.lessThan(model.index(r, 0), model.index(r + 1, 0))) << r;
    EXPECT_FALSE(proxy.lessThan(model.index(r + 1, 0), model.index(r, 0))) << r;
  }
}

TEST_F(ListViewTest, ModelIsFlatAndRefusesRowsOutOfRange) {
  ListViewModel model;
  Tester tester(&model, kFatal);
  model.SetHeaders({{"a", "A"}, {"b", "B"}});
  model.SetColumnSequence({"a", "b"});
  model.SetContents({Row({{"a", "1"}, {"b", "x"}}), Row({{"a", "2"}})});
  const QModelIndex cell = model.index(0, 0);
  // A valid cell used as a parent has neither rows nor columns, since the records form a table and
  // not a tree.
  EXPECT_EQ(model.rowCount(cell), 0);
  EXPECT_EQ(model.columnCount(cell), 0);
  EXPECT_FALSE(model.index(0, 0, cell).isValid());
  EXPECT_FALSE(model.index(2, 0).isValid());
  EXPECT_FALSE(model.index(0, 2).isValid());
  EXPECT_FALSE(model.headerData(-1, Qt::Horizontal).isValid());
  EXPECT_FALSE(model.headerData(2, Qt::Horizontal).isValid());
  EXPECT_FALSE(model.headerData(-1, Qt::Horizontal, CommonTypes::KeyRole).isValid());
  const struct {
    // The calls build on each other, starting from two rows. Inserting at 3 is past the end,
    // inserting at 2 appends. After both accepted inserts there are five rows, so removing two
    // from row 4 would run over the end while two from row 3 just fit. A count of zero is refused
    // both ways.
    bool insert;
    int row, count;
    bool accepted;
  } calls[] = {
      {true, -1, 1, false}, {true, 3, 1, false}, {true, 0, 0, false}, {true, 2, 1, true},   {true, 0, 2, true},
      {false, -1, 1, false}, {false, 4, 2, false}, {false, 0, 0, false}, {false, 3, 2, true}, {false, 0, 1, true},
  };
  int rows = 2;
  for (const auto& c : calls) {
    SCOPED_TRACE((c.insert ? "insert " : "remove ") + std::to_string(c.row) + "," + std::to_string(c.count));
    const bool accepted = c.insert ? model.insertRows(c.row, c.count) : model.removeRows(c.row, c.count);
    EXPECT_EQ(accepted, c.accepted);
    if (accepted) rows += c.insert ? c.count : -c.count;
    // Checked after refused calls too: they must leave the number of rows as it was.
    EXPECT_EQ(model.rowCount(), rows);
  }
  // Rows cannot be put under a cell, even with a position and count that would be accepted at the
  // top level.
  EXPECT_FALSE(model.insertRows(0, 1, cell));
  // The second row has one entry: its second column is neither readable nor writable.
  model.SetContents({Row({{"a", "1"}, {"b", "x"}}), Row({{"b", "only"}})});
  EXPECT_FALSE(model.GetCellValue(1, 1).isValid());
  model.SetCellValue(1, 1, QStringLiteral("y"));
  // The refused write must not have changed the record or added a key to it.
  EXPECT_EQ(model.GetContents().at(1).toMap(), Row({{"b", "only"}}));
  EXPECT_EQ(model.GetCellValue(1, 0), QVariant());  // key "a" absent
  model.SetCellValue(0, 1, QStringLiteral("y"));
  EXPECT_EQ(model.GetCellValue(0, 1), QVariant(QStringLiteral("y")));
  EXPECT_EQ(model.GetCellValueType(0, 1), int(QMetaType::QString));
  model.Clear();
  EXPECT_EQ(model.columnCount(), 0);
}

TEST_F(ListViewTest, EditsKeepFilledCellsAndReachTheContents) {
  ListViewWidget view;
  view.setProperty("columnSequence", QStringList{"name", "note"});
  view.setProperty("editableColumns", QStringList{"name", "note"});
  view.setProperty("contents", QVariantList{Row({{"name", "a"}, {"note", "n"}})});
  Tester source(view.sourceModel(), kFatal);
  Tester proxy(view.model(), kFatal);
  QSignalSpy modified(&view, &ListViewWidget::itemsModified);
  QAbstractItemModel* model = view.model();
  // The write counts as accepted and the row stays. Only a new row left empty is taken away, as in
  // the test for new rows above.
  EXPECT_TRUE(model->setData(model->index(0, 1), QString()));  // emptied on a filled cell: kept
  EXPECT_EQ(model->rowCount(), 1);
  EXPECT_TRUE(model->setData(model->index(0, 1), QStringLiteral("changed")));
  EXPECT_EQ(view.property("contents").toList().first().toMap().value("note"), QVariant("changed"));
  // At least one signal for each of the two writes; the exact number is left open.
  EXPECT_GE(modified.count(), 2);
  // Writing the contents again throws the edits away unless they were read first.
  view.setProperty("contents", view.property("contents"));
  // The property is read before it is written, so the value going back in already holds the edit.
  EXPECT_EQ(view.model()->index(0, 1).data().toString(), QStringLiteral("changed"));
  view.setProperty("loc_columnName", QVariantMap{{"name", "Name"}, {"note", "Note"}});
  // The new captions reach the header of the rows already shown, without the contents being
  // written again.
  EXPECT_EQ(view.model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Note"));
  view.Clear();
  // Clear leaves the view without a source model, so reading the contents afterwards has to cope
  // with there being none and gives an empty list.
  EXPECT_EQ(view.sourceModel(), nullptr);
  EXPECT_TRUE(view.property("contents").toList().isEmpty());
}

}  // namespace

#include "views_test.moc"
