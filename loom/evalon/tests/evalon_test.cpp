// The second expression engine over a real data layer and real widgets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QVariantList>
#include <QVariantMap>
#include <QWidget>
#include <dlfcn.h>
#include <memory>

#include "TestSupport.h"
#include "loom/evalon/Evalon.h"
#include "loom/evalon/Parser.h"
#include "loom/varbank/IDataPeerFactory.h"

using Evalon::Expression;
using Evalon::IExpression;

namespace {

// Filled by Capture for as long as a test runs; SetUp empties it, so one test never sees the
// messages of another.
QStringList g_log;
void Capture(QtMsgType, const QMessageLogContext&, const QString& text) { g_log.append(text); }

// Hears the changes a tree passes up to its root.
struct Probe : Expression {
  Probe() : Expression(true) {}
  QVariant Evaluate() override { return {}; }
  QString ToString() override { return {}; }
  // Counts and passes nothing on, so a test can tell one notification from two or from none.
  void NotifyChanged(Expression*) override { ++count; }
  int count = 0;
};

// Each test gets a new peer and a three-level widget chain: top holds panel, panel holds label.
// The parser is given top as its top widget and panel as its widget, so "@Widget\\label" starts at
// panel while "@TopWidget\\panel\\label" starts one level higher.
class EvalonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QCoreApplication::instance()) {
      // QApplication keeps references to argc and argv, so they are static and live as long as it
      // does. The application is made once and serves all later tests in the process.
      static int argc = 1;
      static char name[] = "evalon_test";
      static char* argv[] = {name, nullptr};
      new QApplication(argc, argv);
    }
    qInstallMessageHandler(Capture);
    g_log.clear();
    peer = LOOM_DataPeerFactory(false).CreateDataPeer();
    owner = std::make_unique<QWidget>();
    top = owner.get();
    top->setObjectName(QStringLiteral("top"));
    panel = new QWidget(top);
    panel->setObjectName(QStringLiteral("panel"));
    label = new QWidget(panel);
    label->setObjectName(QStringLiteral("label"));
    // QWidget declares no "caption", so this creates a dynamic property on this one widget.
    label->setProperty("caption", QStringLiteral("hello"));
  }
  void TearDown() override {
    // Deleting top deletes panel and label with it, so the raw pointers to them are dead from here
    // on. The message handler is restored last, which keeps messages from the shutdown in g_log.
    owner.reset();
    LOOM_ShutDownDataPeerFactory();
    qInstallMessageHandler(nullptr);
  }
  // A tree of the internal parser (writable unless readOnly).
  std::unique_ptr<Expression> Tree(const QString& text, bool live = false, bool readOnly = false,
                                   IDataPeer* dataPeer = reinterpret_cast<IDataPeer*>(-1)) {
    // The address -1 is a marker for "use the fixture's peer". A null default could not do this
    // job, because null is itself an input that VariablesNeedADataPeer passes on to the parser.
    Evalon::Parser parser(top, panel, dataPeer == reinterpret_cast<IDataPeer*>(-1) ? peer : dataPeer, live);
    // ParseWithOptions is used because Parse yields read-only trees only. The parser is a local
    // object, so every tree returned here is used after its parser is gone.
    return std::unique_ptr<Expression>(parser.ParseWithOptions(text, nullptr, readOnly));
  }
  // A failed parse gives the text "<null>", not an invalid QVariant. An invalid value is a proper
  // result of some expressions, such as 1 + x with x unset, and the two must not look alike.
  QVariant Eval(const QString& text) {
    auto tree = Tree(text);
    return tree ? tree->Evaluate() : QVariant(QStringLiteral("<null>"));
  }
  QString Text(const QString& text) {
    auto tree = Tree(text);
    return tree ? tree->ToString() : QStringLiteral("<null>");
  }
  bool Set(const VariableIdentifier& id, const QVariant& value) {
    peer->Reference(id);
    return peer->SetValue(id, value);
  }
  // Runs the event loop before each check, because calls queued for objects of this thread are
  // delivered only from there; waiting alone would never see them.
  static bool Settle(const std::function<bool()>& done) {
    return nvtest::WaitFor([&] {
      QCoreApplication::processEvents();
      return done();
    });
  }

  IDataPeer* peer = nullptr;
  std::unique_ptr<QWidget> owner;
  QWidget* top = nullptr;
  QWidget* panel = nullptr;
  QWidget* label = nullptr;
};

}  // namespace

TEST_F(EvalonTest, OnlyTheTwoEntryPointsAreExportedAndTheyWork) {
  // With RTLD_NOLOAD dlopen only finds a library that is already in the process, so a null handle
  // means the test is not running against libEvalon.so at all.
  void* handle = dlopen("libEvalon.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  // The names are mangled and carry the parameter types, so a changed signature fails here as well
  // as a missing export.
  EXPECT_NE(dlsym(handle, "_ZN6Evalon22CreateExpressionParserEP7QObjectS1_P9IDataPeerb"), nullptr);
  EXPECT_NE(dlsym(handle, "_ZN6Evalon22DeleteExpressionParserEPNS_7IParserE"), nullptr);
  for (const char* hidden : {"_ZTVN6Evalon6ParserE", "_ZTVN6Evalon10ExpressionE", "_ZTV11Parsewright",
                             "_ZN11Parsewright8TokenizeERK7QStringPS0_", "_ZTVN6Evalon3AddE"})
    EXPECT_EQ(dlsym(handle, hidden), nullptr) << hidden;
  // Gives back only the reference taken by dlopen above; the library stays loaded for the calls
  // that follow.
  dlclose(handle);

  ASSERT_TRUE(Set(VariableIdentifier("@App:n"), 4));
  Evalon::IParser* parser = Evalon::CreateExpressionParser(top, panel, peer, false);
  ASSERT_NE(parser, nullptr);
  std::unique_ptr<IExpression> sum(parser->Parse(QStringLiteral("1 + 2")));
  ASSERT_TRUE(sum);
  EXPECT_EQ(sum->Evaluate(), QVariant(3.0));
  // QVariant compares an int 3 and a double 3.0 as equal, so the type needs a check of its own.
  EXPECT_EQ(sum->Evaluate().typeId(), QMetaType::Double);
  // Trees of Parse are read-only through and through.
  std::unique_ptr<IExpression> variable(parser->Parse(QStringLiteral("@App:n")));
  std::unique_ptr<IExpression> property(parser->Parse(QStringLiteral("@Widget\\label:caption")));
  ASSERT_TRUE(variable && property);
  EXPECT_TRUE(variable->IsReadOnly());
  EXPECT_FALSE(variable->Assign(5));
  EXPECT_FALSE(property->Assign(QStringLiteral("x")));
  // A refused Assign must also leave the variable as it was.
  EXPECT_EQ(peer->GetValue(VariableIdentifier("@App:n")), QVariant(4));
  EXPECT_EQ(property->Evaluate(), QVariant(QStringLiteral("hello")));
  EXPECT_EQ(parser->Parse(QStringLiteral("(1")), nullptr);
  EXPECT_TRUE(Evalon::DeleteExpressionParser(parser));
  // Trees outlive their parser.
  EXPECT_EQ(variable->Evaluate(), QVariant(4));
}

// The printed form brackets each operator and so shows the grouping. Sums bind tighter than
// comparisons, and comparisons tighter than logical operators, which all share one rank and group
// from the left: "a = 1 OR b = 2 AND c" applies AND last. NOT and HASVALUE take only the term
// right after them. A bare name is a variable with an empty package, which is why TRUE prints as
// "@:TRUE".
TEST_F(EvalonTest, GrammarGroupsAndRejects) {
  const struct {
    const char* text;
    const char* form;  // "<null>": the parse fails
  } cases[] = {
      {"1 + 2", "(1 + 2)"},
      {"a = 1 OR b = 2 AND c", "(((@:a = 1) OR (@:b = 2)) AND @:c)"},
      {"NOT x = y", "((NOT @:x) = @:y)"},
      {"HASVALUE x + 1", "((HASVALUE @:x) + 1)"},
      {"a NAND b XOR c NOR d", "(((@:a NAND @:b) XOR @:c) NOR @:d)"},
      {"1 != 2 <= 3 >= 4 < 5 > 6", "(((((1 != 2) <= 3) >= 4) < 5) > 6)"},
      {"x[1 + 1].k.'a b'", "(((@:x[(1 + 1)])[\"k\"])[\"a b\"])"},
      {"@Pkg\\Sub:name + \"q\"", "(@Pkg\\Sub:name + \"q\")"},
      {"@Widget\\label:caption", "caption"},
      {"NOTE", "@:NOTE"},
      {"(((1.5)))", "1.5"},
      {"a b", "<null>"},
      {"(a", "<null>"},
      {"a[]", "<null>"},
      {"a[1", "<null>"},
      {"1 +", "<null>"},
      {"", "<null>"},
      {"TRUE", "@:TRUE"},
      {"x.", "<null>"},
      {"@Pkg:", "<null>"},
      {"@Pkg\\:x", "<null>"},
      {"'unterminated", "<null>"},
      {"a - b", "<null>"},
      {"@Widget:nosuchproperty", "<null>"},
      {"@Widget\\nosuchchild:caption", "<null>"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(QString::fromUtf8(c.text)), QString::fromUtf8(c.form)) << c.text;
}

TEST_F(EvalonTest, ValuesOfOperators) {
  // The rows below reach these variables by bare name: "list" reads "@:list". The variable x is
  // deliberately left unset.
  ASSERT_TRUE(Set(VariableIdentifier("@:list"), QVariantList{10, 20}));
  ASSERT_TRUE(Set(VariableIdentifier("@:map"), QVariantMap{{"k", "v"}}));
  ASSERT_TRUE(Set(VariableIdentifier("@:i"), 2));
  // The largest 32-bit int. Adding it to itself stays in integers and wraps, 4294967294 becoming
  // -2, while the 1 in "big + 1" is a double and makes the sum 2147483648.0.
  ASSERT_TRUE(Set(VariableIdentifier("@:big"), 2147483647));
  ASSERT_TRUE(Set(VariableIdentifier("@:yes"), true));
  const struct {
    const char* text;
    QVariant value;
  } cases[] = {
      {"'a' + 1", QStringLiteral("a1")},
      {"1 + x", QVariant()},  // x unset
      {"i + i", 4},
      {"big + big", -2},  // integer sums wrap
      {"big + 1", 2147483648.0},  // numbers of the text are doubles
      {"i + 0.5", 2.5},
      {"yes + yes", QVariant()},
      {"list[1]", 20},
      {"list[2]", QVariant()},
      {"list['x']", QVariant()},
      {"map['k']", QStringLiteral("v")},
      {"map.k", QStringLiteral("v")},
      {"map.none", QVariant()},
      {"i[0]", QVariant()},
      // Equality converts the right value to the left one's type.
      {"1 = '1'", true},
      {"'1' = 1", true},
      {"i = 2", true},
      {"x = x", true},
      {"x = 1", false},
      {"x != 1", true},
      {"'b' > 'a'", false},  // texts convert to numbers: 0 > 0
      {"2 >= i", true},
      {"3 < 2", false},
      {"i <= 2", true},
      {"map > map", QVariant()},
      {"yes AND x", QVariant()},
      {"yes AND 0", false},
      {"yes OR 0", true},
      {"yes XOR 1", false},
      {"yes NAND 1", false},
      {"0 NOR 0", true},
      {"NOT x", QVariant()},
      {"NOT yes", false},
      {"HASVALUE x", false},
      {"HASVALUE list", true},
  };
  // A row with an empty QVariant expects "no value". It cannot pass through a parse failure, since
  // Eval reports that as a text.
  for (const auto& c : cases) EXPECT_EQ(Eval(QString::fromUtf8(c.text)), c.value) << c.text;
}

// Every logical operator on each of its inputs: a swapped or half-written
// operator agrees with the right one on some rows only.
TEST_F(EvalonTest, LogicalOperatorsOnTheirWholeTruthTables) {
  const struct {
    const char* op;
    bool row[4];  // 0 op 0, 0 op 1, 1 op 0, 1 op 1
  } kTables[] = {
      {"AND", {false, false, false, true}},
      {"OR", {false, true, true, true}},
      {"XOR", {false, true, true, false}},
      {"NAND", {true, true, true, false}},
      {"NOR", {true, false, false, false}},
  };
  for (const auto& t : kTables)
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b) {
        const QString text = QStringLiteral("%1 %2 %3").arg(a).arg(QLatin1String(t.op)).arg(b);
        // The two inputs form the row number: "1 NAND 0" is read from row 1 * 2 + 0 = 2.
        EXPECT_EQ(Eval(text), QVariant(t.row[a * 2 + b])) << text.toStdString();
      }
  EXPECT_EQ(Eval(QStringLiteral("NOT 0")), QVariant(true));
  EXPECT_EQ(Eval(QStringLiteral("NOT 1")), QVariant(false));
}

// Constants are built by hand because the grammar has only numbers and quoted texts as literals.
// Containers print their type and not their content: a list holding 1 gives "{QList}".
TEST_F(EvalonTest, ConstantsPrintTheirKind) {
  EXPECT_EQ(Evalon::Constant(QVariant(QStringLiteral("t"))).ToString(), QStringLiteral("\"t\""));
  EXPECT_EQ(Evalon::Constant(QVariant(QVariantList{1})).ToString(), QStringLiteral("{QList}"));
  EXPECT_EQ(Evalon::Constant(QVariant(QVariantMap())).ToString(), QStringLiteral("{QMap}"));
  EXPECT_EQ(Evalon::Constant(QVariant(QVariantHash())).ToString(), QStringLiteral("{QHash}"));
  EXPECT_EQ(Evalon::Constant(QVariant(true)).ToString(), QStringLiteral("true"));
}

TEST_F(EvalonTest, PropertyPathsNameDirectChildrenOnly) {
  EXPECT_EQ(Eval(QStringLiteral("@Widget\\label:caption")), QVariant(QStringLiteral("hello")));
  EXPECT_EQ(Eval(QStringLiteral("@TopWidget\\panel\\label:caption + '!'")), QVariant(QStringLiteral("hello!")));
  // label is below panel, not a direct child of top.
  EXPECT_EQ(Text(QStringLiteral("@TopWidget\\label:caption")), QStringLiteral("<null>"));
  // Without the object the name does not parse.
  Evalon::Parser noWidget(top, nullptr, peer, false);
  // Every QObject has an objectName, so only the missing widget can make this parse fail.
  EXPECT_EQ(noWidget.ParseWithOptions(QStringLiteral("@Widget:objectName"), nullptr, true), nullptr);
}

TEST_F(EvalonTest, WritesGoBackThroughElementsAndNegation) {
  ASSERT_TRUE(Set(VariableIdentifier("@App:list"), QVariantList{1, 2}));
  label->setProperty("map", QVariantMap{{"a", 1}});
  auto element = Tree(QStringLiteral("@App:list[1]"));
  ASSERT_TRUE(element);
  // Writing an element changes a copy of the container and sends the whole container back to the
  // variable: {1, 2} becomes {1, 7}.
  EXPECT_TRUE(element->Assign(7));
  EXPECT_EQ(peer->GetValue(VariableIdentifier("@App:list")), QVariant(QVariantList{1, 7}));
  // Index 2 is one past the end, and a list does not grow by assignment. A map does accept a new
  // key, as the next write shows.
  EXPECT_FALSE(Tree(QStringLiteral("@App:list[2]"))->Assign(7));
  EXPECT_TRUE(Tree(QStringLiteral("@Widget\\label:map.b"))->Assign(2));
  EXPECT_EQ(label->property("map"), QVariant(QVariantMap({{"a", 1}, {"b", 2}})));
  // NOT inverts on the way back too: assigning true stores false in the property.
  EXPECT_TRUE(Tree(QStringLiteral("NOT @Widget\\label:enabled"))->Assign(true));
  EXPECT_FALSE(label->isEnabled());
  // Operators and constants take no value back.
  EXPECT_FALSE(Tree(QStringLiteral("@App:list = 1"))->Assign(true));
  EXPECT_FALSE(Tree(QStringLiteral("'a'"))->Assign(QStringLiteral("b")));
  EXPECT_FALSE(Tree(QStringLiteral("@App:list[1]"), false, true)->Assign(9));
}

TEST_F(EvalonTest, VariablesNeedADataPeer) {
  ASSERT_TRUE(Set(VariableIdentifier("@Pkg\\Sub:name"), QStringLiteral("v")));
  EXPECT_EQ(Eval(QStringLiteral("@Pkg\\Sub:name")), QVariant(QStringLiteral("v")));
  // Leaves only the messages of the next parse, so the comparison below also proves that there is
  // exactly one.
  g_log.clear();
  EXPECT_EQ(Tree(QStringLiteral("@Pkg\\Sub:name"), false, true, nullptr), nullptr);
  EXPECT_EQ(g_log, QStringList(
      "Parser::ParseVariableBinding Cannot create shared-variable binding without data-peer!"));
  // Properties and constants parse without one.
  EXPECT_NE(Tree(QStringLiteral("@Widget\\label:caption + 1"), false, true, nullptr), nullptr);
}

TEST_F(EvalonTest, LiveTreesHearChangesButNotTheirOwnEcho) {
  ASSERT_TRUE(Set(VariableIdentifier("@App:v"), 1));
  label->setProperty("count", 1);
  // One tree over a property and a variable, so the same probe hears both kinds of change.
  auto tree = Tree(QStringLiteral("@Widget\\label:count + @App:v"), true);
  ASSERT_TRUE(tree);
  Probe probe;
  tree->SetListener(&probe);
  label->setProperty("count", 2);  // a dynamic property: heard at once
  EXPECT_EQ(probe.count, 1);
  // The tree does not name this property, so the count must stay at 1.
  label->setProperty("other", 2);
  EXPECT_EQ(probe.count, 1);

  // A second peer makes the write, so the change reaches the tree from outside its own peer.
  IDataPeer* other = LOOM_DataPeerFactory(false).CreateDataPeer();
  ASSERT_TRUE(other->SetValue(VariableIdentifier("@App:v"), 5));
  ASSERT_TRUE(Settle([&] { return probe.count == 2; }));
  // The property is 2 by now and the variable 5.
  EXPECT_EQ(tree->Evaluate(), QVariant(7));

  // A writable binding's own write comes back as a notification and stays silent.
  auto own = Tree(QStringLiteral("@App:v"), true);
  Probe ownProbe;
  own->SetListener(&ownProbe);
  ASSERT_TRUE(own->Assign(9));
  // Waiting for the first tree proves that the notification has gone round. Without it a count of
  // 0 below could simply mean that nothing had arrived yet.
  ASSERT_TRUE(Settle([&] { return probe.count == 3; }));  // the first tree hears it
  QCoreApplication::processEvents();
  EXPECT_EQ(ownProbe.count, 0);
  // Deleting a live tree ends its subscription.
  own.reset();
  // The first tree's count again shows that the change was delivered, this time with the second
  // tree already gone.
  ASSERT_TRUE(other->SetValue(VariableIdentifier("@App:v"), 10));
  ASSERT_TRUE(Settle([&] { return probe.count == 4; }));
}

TEST_F(EvalonTest, PropertyBindingOutlivedByNothing) {
  auto* doomed = new QWidget(top);
  doomed->setObjectName(QStringLiteral("doomed"));
  doomed->setProperty("p", 1);
  auto tree = Tree(QStringLiteral("@TopWidget\\doomed:p"), true);
  ASSERT_TRUE(tree);
  // The destructor also takes the widget out of top's children, so the fixture does not delete it
  // a second time.
  delete doomed;
  EXPECT_FALSE(tree->Evaluate().isValid());
  EXPECT_FALSE(tree->Assign(2));
  tree.reset();  // removes no filter from the destroyed object
}

TEST_F(EvalonTest, NestingAndLengthAreBounded) {
  // Far above both limits, so a parser that recursed once per bracket without a bound would risk
  // running out of stack.
  const int n = 100000;
  EXPECT_EQ(Tree(QString(n, QLatin1Char('(')) + QStringLiteral("1") + QString(n, QLatin1Char(')'))), nullptr);
  QString sum = QStringLiteral("1");
  for (int i = 1; i < n; ++i) sum += QStringLiteral("+1");
  EXPECT_EQ(Tree(sum), nullptr);
  EXPECT_EQ(Tree(QStringLiteral("NOT ").repeated(n) + QStringLiteral("1")), nullptr);
  // Index nodes count as operators: 100000 of them against a limit of 1000.
  EXPECT_EQ(Tree(QStringLiteral("x") + QStringLiteral("[0]").repeated(n)), nullptr);
  // Within the limits the same shapes parse.
  const int depth = Evalon::Parser::kMaxDepth - 1;
  EXPECT_NE(Tree(QString(depth, QLatin1Char('(')) + QStringLiteral("1") + QString(depth, QLatin1Char(')'))), nullptr);
  QString fits = QStringLiteral("1");
  // Exactly kMaxOperators plus signs. CountOperator accepts a count equal to the limit, so 1000
  // additions over 1001 ones still parse and give 1001.
  for (int i = 0; i < Evalon::Parser::kMaxOperators; ++i) fits += QStringLiteral("+1");
  auto tree = Tree(fits);
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->Evaluate(), QVariant(1001.0));
}
