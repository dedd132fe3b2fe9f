// The manual selection tree over a product-like model: filter, both orders,
// column widths and header, Space, the check pictures, the model pointer (also
// from another process), and the proxy's order checked as a strict weak order.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>
#include <functional>
#include <string>

#include "ProcessSupport.h"
#include "foundation/delayload/DelayLoadResolver.h"
#include "foundation/kelipc/KELIPC.h"
#include "loom/control/RemoteDataPeerServer.h"
#include "loom/declarations/Blueprinter.h"
#include "loom/varbank/IDataPeer.h"
#include "platform/Registry.h"
#include "product/widgets/CCustomTreeTest.h"
#include "product/widgets/ManualSelectionProxyModel.h"
#include "product/widgets/tests/HlnTestSupport.h"

namespace {

using namespace hlntest;

// One row as the tests write it: shown becomes the name item's UserRole, which the filter goes by,
// and state its CheckStateRole.
struct RowSpec {
  const char* name;
  const char* type;
  const char* date;
  bool shown;
  int state;
};

// The items are plain new and belong to nobody until the list is appended to a model, so each
// result must go straight into appendRow. Only the name item in column 0 carries roles besides its
// text; the size is the same in each row, so it cannot decide an order.
QList<QStandardItem*> MakeRow(const RowSpec& r) {
  auto* name = new QStandardItem(QString::fromLatin1(r.name));
  name->setData(r.shown, Qt::UserRole);
  // An icon number, not a picture: the view's model turns it into a pixmap once the strip is set.
  name->setData(7, Qt::DecorationRole);
  name->setCheckable(true);
  name->setData(r.state, Qt::CheckStateRole);
  return {name, new QStandardItem("1 KB"), new QStandardItem(QString::fromLatin1(r.type)),
          new QStandardItem(QString::fromLatin1(r.date))};
}

// The product's own states 3 and 10 lie outside Qt's check states; the model
// tester refuses them, so its model keeps to 0 to 2.
std::unique_ptr<QStandardItemModel> ProductModel(bool qtStatesOnly = false) {
  auto model = std::make_unique<QStandardItemModel>(0, 4);
  // The tests address these by source row: item(0) is Zeta, item(1) alpha, item(4) hidden. Zeta
  // and Beta are put in against the alphabet, and alpha and ALPHA differ only in case and date, so
  // an unsorted result cannot pass for a sorted one.
  const RowSpec rows[] = {{"Zeta", "Folder", "2020", true, 2},   {"alpha", "File", "2021", true, 0},
                          {"Beta", "Folder", "2019", true, 10},  {"ALPHA", "File", "2019", true, 5},
                          {"hidden", "Folder", "2018", false, 1}};
  for (RowSpec r : rows) {
    // Of the five states only two change: 10 becomes 1 and 5 becomes 2.
    if (qtStatesOnly) r.state %= 3;
    model->appendRow(MakeRow(r));
  }
  // The child itself is marked shown, so the tests also notice if a shown child brings its hidden
  // parent back into the view.
  model->item(4)->appendRow(MakeRow({"child", "File", "2018", true, 2}));
  return model;
}

// Reads through the view's own model, so the names come filtered and sorted as the user sees them;
// children are not visited.
QStringList TopNames(QTreeView* view) {
  QStringList names;
  for (int i = 0; i < view->model()->rowCount(); ++i) names << view->model()->index(i, 0).data().toString();
  return names;
}

// Holds the model as a typed object pointer, in contrast to the bare void* that some tests build
// by hand.
QVariant Pointer(QAbstractItemModel* model) { return QVariant::fromValue(model); }

// Runs the GUI thread's events until done holds; a minute at most, so that a
// fault shows as a failure instead of a hung test.
bool Until(const std::function<bool()>& done) {
  // 12000 waits of 5 ms make the 60 seconds. done is asked before each wait, so a condition that
  // already holds costs no time.
  for (int i = 0; i < 12000 && !done(); ++i) QTest::qWait(5);
  // Asks once more, which catches a condition met during the last wait. So done runs again after
  // it has first returned true and must bear being repeated.
  return done();
}

TEST(ManualSelectionTree, FilterAndBothOrders) {
  Loader loader;
  auto model = ProductModel();
  // Declared after the model, so the view is destroyed first and the model outlives it.
  std::unique_ptr<QWidget> made(loader.Create("ManualSelectionTreeView"));
  auto* view = qobject_cast<QTreeView*>(made.get());
  view->setProperty("modelPointer", Pointer(model.get()));
  // Hidden with its child; folders first, A to Z; names equal but for case by date.
  EXPECT_EQ(TopNames(view), QStringList({"Beta", "Zeta", "ALPHA", "alpha"}));
  // Ascending is the exact reverse of the order above: files come before folders and names run
  // from Z to A. The order the user sees first is therefore the descending one.
  view->header()->setSortIndicator(0, Qt::AscendingOrder);
  EXPECT_EQ(TopNames(view), QStringList({"alpha", "ALPHA", "Zeta", "Beta"}));
  EXPECT_EQ(view->model()->index(0, 2).data().toString(), "File");
  // The first entry replaces "File", seen at row 0 (alpha); row 2 is the folder Zeta, whose type
  // text must stay as it is.
  view->setProperty("typeTranslatation", QStringList{"Fichier", "Courriel"});
  EXPECT_EQ(view->model()->index(0, 2).data().toString(), "Fichier");
  EXPECT_EQ(view->model()->index(2, 2).data().toString(), "Folder");
  // ProductModel sets no header labels, so these names come from setting the model pointer.
  // Writing the property must reach the source model too, which is why the last check asks model
  // and not the view.
  EXPECT_EQ(view->property("loc_headerNames").toStringList(), QStringList({"Name", "Size", "Type", "Date"}));
  view->setProperty("loc_headerNames", QStringList{"Nom", "Taille", "Type", "Date"});
  EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "Taille");
}

TEST(ManualSelectionTree, WidthsHeaderAndSpace) {
  Loader loader;
  auto model = ProductModel();
  std::unique_ptr<QWidget> made(loader.Create("ManualSelectionTreeView"));
  auto* view = qobject_cast<QTreeView*>(made.get());
  view->resize(400, 300);
  view->setProperty("modelPointer", Pointer(model.get()));
  // Sizes are percentages of the view's width: 50 of 400 pixels gives 200, and 0 gives a column of
  // no width.
  const int sizes[] = {50, 50, 0, 0};
  // The property names count columns from 1, while columnWidth counts from 0.
  for (int i = 0; i < 4; ++i)
    view->setProperty(("column" + QByteArray::number(i + 1) + "_size").constData(), sizes[i]);
  EXPECT_EQ(QList<int>({view->columnWidth(0), view->columnWidth(1), view->columnWidth(2), view->columnWidth(3)}),
            QList<int>({200, 200, 0, 0}));
  // With columns 2 to 4 hidden only the first is left, and the header must not let sections be
  // moved; showing one more column allows it again.
  for (const char* p : {"column2_visible", "column3_visible", "column4_visible"}) view->setProperty(p, false);
  EXPECT_FALSE(view->header()->sectionsMovable());
  EXPECT_FALSE(view->property("column3_visible").toBool());
  view->setProperty("column2_visible", true);
  EXPECT_TRUE(view->header()->sectionsMovable());

  view->show();
  // Space acts on the current index, so one must be set before the key is sent.
  view->setCurrentIndex(view->model()->index(1, 0));
  QSignalSpy clicked(view, &QTreeView::clicked);
  QTest::keyClick(view, Qt::Key_Space);
  // An assertion and not an expectation, because at(0) below needs a recorded signal.
  ASSERT_EQ(clicked.count(), 1);
  EXPECT_EQ(clicked.at(0).at(0).value<QModelIndex>(), view->model()->index(1, 0));
  EXPECT_EQ(view->sizeHintForRow(0), 20);
}

TEST(ManualSelectionTree, CheckPicturesAndGreyText) {
  Loader loader;
  auto model = ProductModel();
  std::unique_ptr<QWidget> made(loader.Create("ManualSelectionTreeView"));
  auto* view = qobject_cast<QTreeView*>(made.get());
  view->resize(400, 200);
  view->setProperty("modelPointer", Pointer(model.get()));
  view->setProperty("treeViewIcons", QPixmap(":/widgets/treeViewIcons"));
  view->show();
  // What the changes posted (layouts, queued updates) is done before the picture.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  QImage image = Render(view->viewport(), "tree");
  const QImage disabled(":/widgets/checkbox_checked_disabled");
  ASSERT_FALSE(disabled.isNull());
  auto pictureAt = [&](int row) {
    const QRect r = view->visualRect(view->model()->index(row, 0));
    return QPoint(r.left() + 6, r.top() + (r.bottom() - r.top()) / 2 - 13 / 2 + 1);
  };
  // Gives the darkest grey value in the row, from 0 for black to 255 for white. It starts 40
  // pixels in, beyond the check picture, which ends at 18, so that the picture's dark pixels do
  // not count as text.
  auto darkestText = [&](int row) {
    const QRect r = view->visualRect(view->model()->index(row, 0));
    int darkest = 255;
    for (int x = r.left() + 40; x < r.right(); ++x)
      for (int y = r.top(); y <= r.bottom(); ++y) darkest = qMin(darkest, qGray(image.pixel(x, y)));
    return darkest;
  };
  // Row 0 is "Beta" in state 10: the filter's picture and grey text.
  const QPoint beta = pictureAt(0);
  // Two opposite corners and the middle of the picture; a picture shifted or scaled would be
  // likely to miss one of them.
  for (QPoint p : {QPoint(0, 0), QPoint(6, 6), QPoint(12, 12)})
    EXPECT_TRUE(Near(image.pixel(beta + p), disabled.pixel(p), 8)) << p.x() << "," << p.y();
  EXPECT_GE(darkestText(0), 120);
  EXPECT_LT(darkestText(1), 100);
  // "ALPHA" in state 5 has no picture: only the standard painting.
  const QPoint alpha = pictureAt(2);
  EXPECT_FALSE(Near(image.pixel(alpha), disabled.pixel(0, 0), 8));
}

TEST(ManualSelectionTree, IconsFromTheStrip) {
  Loader loader;
  auto model = ProductModel();
  std::unique_ptr<QWidget> made(loader.Create("ManualSelectionTreeView"));
  auto* view = qobject_cast<QTreeView*>(made.get());
  view->setProperty("modelPointer", Pointer(model.get()));
  // This index is read again after the strip is set, so the test relies on that write leaving the
  // rows in place.
  const QModelIndex first = view->model()->index(0, 0);
  // Not cut until the strip is written.
  EXPECT_TRUE(first.data(Qt::DecorationRole).value<QPixmap>().isNull());
  const QPixmap strip(":/widgets/treeViewIcons");
  view->setProperty("treeViewIcons", strip);
  const QImage icon = first.data(Qt::DecorationRole).value<QPixmap>().toImage();
  ASSERT_EQ(icon.size(), QSize(16, 16));
  // The middle of the tile that is third across and second down: x is 32 + 8 = 40, y is 16 + 8 =
  // 24.
  EXPECT_EQ(icon.pixel(8, 8), strip.toImage().pixel(2 * 16 + 8, 1 * 16 + 8));  // icon 7
  // Numbers with no icon in the strip must give no decoration at all, an invalid variant. Source
  // item 0 is Zeta, which the view shows at row 1.
  for (int bad : {-1, 33, 400}) {
    model->item(0)->setData(bad, Qt::DecorationRole);
    EXPECT_FALSE(view->model()->index(1, 0).data(Qt::DecorationRole).isValid()) << bad;
  }
}

TEST(ManualSelectionTree, ModelPointerTakesAVoidPointerOrAQObjectAndNothingElse) {
  Loader loader;
  auto model = ProductModel();
  const auto address = reinterpret_cast<quintptr>(model.get());
  const QVariant asVoid = QVariant::fromValue(static_cast<void*>(model.get()));
  // Each form gets a fresh view, so the refusals are tested before that view has ever had a model.
  for (const QVariant& given : {asVoid, Pointer(model.get())}) {
    std::unique_ptr<QWidget> made(loader.Create("ManualSelectionTreeView"));
    auto* view = qobject_cast<QTreeView*>(made.get());
    MessageCapture messages;
    // The address as a number or a text, or a null pointer, is no model.
    for (const QVariant& bad :
         {QVariant(12345), QVariant(qulonglong(address)), QVariant(QString::number(address)),
          QVariant::fromValue(static_cast<void*>(nullptr))}) {
      view->setProperty("modelPointer", bad);
      EXPECT_EQ(view->model()->rowCount(), 0) << bad.typeName();
    }
    // One message for each of the four bad values, the null pointer included.
    EXPECT_EQ(messages.Containing("ManualSelectionTreeView::SetModelPointer refused"), 4);

    view->setProperty("modelPointer", given);
    EXPECT_EQ(view->model()->rowCount(), 4) << given.typeName();
    EXPECT_EQ(view->property("loc_headerNames").toStringList(),
              QStringList({"Name", "Size", "Type", "Date"}));
    // The property gives back the variant in the form it was written, void* or object pointer.
    EXPECT_EQ(view->property("modelPointer"), given);
  }
  // The view forgets a model that is deleted, whichever form named it.
  std::unique_ptr<QWidget> made(loader.Create("ManualSelectionTreeView"));
  auto* view = qobject_cast<QTreeView*>(made.get());
  view->setProperty("modelPointer", asVoid);
  // From here on asVoid holds the address of a deleted model and must not be written to a view
  // again.
  model.reset();
  EXPECT_EQ(view->model()->rowCount(), 0);
  EXPECT_FALSE(view->property("modelPointer").isValid());
  EXPECT_TRUE(view->property("loc_headerNames").toStringList().isEmpty());
}

// A client in another process writes the model's address, in every form JSON
// lets it, to the variable the view's model pointer is declared from: the
// view never takes it. The same model handed as a void* in this process is
// taken through the same declaration.
TEST(ManualSelectionTree, AnAddressFromAnotherProcessIsNeverTakenAsTheModel) {
  plat::RegKey key;
  // The number 100 ties the parts together: the key path, the Bind call, the core's channel and
  // the client's first argument must all agree.
  ASSERT_EQ(plat::RegKey::Create(plat::RegRoot::LocalMachine, DelayLoadResolver::KeyPath(100),
                                 plat::kKeyAllAccess, key),
            plat::kSuccess);
  for (std::string lib : {"libLoomApi.so", "libKELIPC.so"}) {
    const std::string path = std::string(NV_BIN_DIR) + "/" + lib;
    // The size counts the terminating zero as part of the string value.
    key.SetValue(lib, plat::kRegSz, path.c_str(), path.size() + 1);
  }
  ASSERT_EQ(DelayLoadResolver::Bind(100, KELIPCDelayLoadInitialize, nullptr), 0);
  Loader loader;
  // Set before the server is created and started on this core.
  loader.core->channelId = 100;  // the client's default
  auto server = std::make_unique<RemoteDataPeerServer>(loader.core.get());
  ASSERT_TRUE(server->Start());

  std::unique_ptr<QWidget> made(loader.Create("ManualSelectionTreeView"));
  auto* view = qobject_cast<QTreeView*>(made.get());
  blueprinter::Blueprinter declarations(loader.core.get());
  ASSERT_TRUE(
      declarations.AddDeclaration(view, view, "~modelPointer", "@Tree:model", "Tree", true, true));
  const VariableIdentifier variable("@Tree:model");
  IDataPeer* peer = loader.core->peer;

  auto model = ProductModel();
  const std::string address = std::to_string(reinterpret_cast<quintptr>(model.get()));
  // Pairs the JSON text the client is given with the variant it must have become on arrival: a
  // number as qlonglong, a quoted one as text, an array as a list and an object as a map.
  struct Sent {
    std::string json;
    QVariant arrives;
  } sent[] = {
      {address, QVariant(qlonglong(reinterpret_cast<quintptr>(model.get())))},
      {"\"" + address + "\"", QVariant(QString::fromStdString(address))},
      {"[" + address + "]",
       QVariant(QVariantList{qlonglong(reinterpret_cast<quintptr>(model.get()))})},
      {"{\"pointer\": " + address + "}",
       QVariant(QVariantMap{{"pointer", qlonglong(reinterpret_cast<quintptr>(model.get()))}})},
  };
  for (const Sent& s : sent) {
    plat::Process client = nvtest::StartProgram(
        std::string(NV_BIN_DIR) + "/../tests/loom_set_object", {"100", "@Tree:model", s.json});
    int code = -1;
    // Wait is polled with a zero timeout so that this process goes on handling events while the
    // client runs.
    const bool ended = Until([&] { return client.Wait(0, &code) == plat::kSuccess; });
    // The client is ended before the assertion, which leaves the test at once and would otherwise
    // leave it running.
    if (!ended) client.Terminate();
    ASSERT_TRUE(ended) << s.json;
    EXPECT_EQ(code, 0) << s.json;
    EXPECT_TRUE(Until([&] { return peer->GetValue(variable) == s.arrives; })) << s.json;
    // Waiting until the property shows the value proves that it has reached the view. Only then do
    // the zero rows below mean a refusal, not a value still on its way.
    EXPECT_TRUE(Until([&] { return view->property("modelPointer") == s.arrives; })) << s.json;
    EXPECT_EQ(view->model()->rowCount(), 0) << s.json;
  }

  peer->SetValue(variable, QVariant::fromValue(static_cast<void*>(model.get())));
  EXPECT_TRUE(Until([&] { return view->model()->rowCount() == 4; }));
  // The model is declared last and would be destroyed first, so the declaration and the server are
  // taken down here, while model and view still exist.
  declarations.Clear();
  server.reset();
}

TEST(ManualSelectionTree, ModelsPassTheModelTester) {
  App();
  CCustomTreeTest sample;
  // The tester checks the model at once and again on its signals; in Fatal mode the first broken
  // rule aborts the program.
  QAbstractItemModelTester sampleTester(&sample, QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_EQ(sample.rowCount(), 4);
  EXPECT_EQ(sample.rowCount(sample.index(0, 0)), 3);
  EXPECT_EQ(sample.index(3, 0).data(Qt::DecorationRole).toInt(), 31);

  auto model = ProductModel(true);
  ManualSelectionProxyModel proxy;
  // Attached before the proxy has a source, so that setting it, both sorts, the new row and the
  // renaming are each checked as they happen.
  QAbstractItemModelTester proxyTester(&proxy, QAbstractItemModelTester::FailureReportingMode::Fatal);
  proxy.setSourceModel(model.get());
  proxy.setDynamicSortFilter(true);
  proxy.sort(0, Qt::DescendingOrder);
  model->appendRow(MakeRow({"Gamma", "Folder", "2022", true, 0}));
  // Source row 1 is alpha; with dynamic sorting on, the new name makes the proxy move the row by
  // itself.
  model->item(1)->setText("omega");
  proxy.sort(0, Qt::AscendingOrder);
  // The four shown rows and Gamma; the hidden one stays out.
  EXPECT_EQ(proxy.rowCount(), 5);
}

// Makes the comparison callable from the test without sorting anything.
class ExposedProxy : public ManualSelectionProxyModel {
 public:
  using ManualSelectionProxyModel::lessThan;
};

TEST(ManualSelectionTree, OrderIsStrictAndWeak) {
  App();
  QStandardItemModel model(0, 4);
  // Text, int codes and no type at all are mixed on purpose, since comparing unlike kinds is where
  // an order most easily contradicts itself. The loop below counts to 7, the length of both
  // arrays.
  const QVariant types[] = {"Folder", "Folder", "File", 3, 3, 1, QVariant()};
  const char* names[] = {"a", "a", "b", "x", "y", "z", "n"};
  for (int i = 0; i < 7; ++i) {
    QList<QStandardItem*> row{new QStandardItem(names[i]), new QStandardItem, new QStandardItem,
                              new QStandardItem("d")};
    row[2]->setData(types[i], Qt::DisplayRole);
    model.appendRow(row);
  }
  ExposedProxy proxy;
  proxy.setSourceModel(&model);
  // Takes source rows, not proxy rows, and compares them by column 0.
  auto less = [&](int l, int r) { return proxy.lessThan(model.index(l, 0), model.index(r, 0)); };
  // Equal rows are equal both ways (the first two, and two equal int codes).
  EXPECT_FALSE(less(0, 1));
  EXPECT_FALSE(less(1, 0));
  // The names x and y differ here, so equal codes make a tie whatever the names are.
  EXPECT_FALSE(less(3, 4));
  EXPECT_FALSE(less(4, 3));
  // Tries all 343 triples of the seven rows: no row is less than itself, no pair is less both
  // ways, and less carries over from a to b to c. Sorting algorithms depend on these rules, and an
  // order that breaks them can give any result.
  for (int a = 0; a < 7; ++a) {
    EXPECT_FALSE(less(a, a));
    for (int b = 0; b < 7; ++b) {
      if (less(a, b)) {
        EXPECT_FALSE(less(b, a)) << a << " " << b;
      }
      for (int c = 0; c < 7; ++c)
        if (less(a, b) && less(b, c)) {
          EXPECT_TRUE(less(a, c)) << a << b << c;
        }
    }
  }
  // The orders the user sees: a file after a folder, int codes by code.
  EXPECT_TRUE(less(2, 0));
  // Code 3 is less than code 1, so in descending order the lower code is shown first.
  EXPECT_TRUE(less(3, 5));
}

}  // namespace
