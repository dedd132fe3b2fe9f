// Statements through the exported interpreter over a real data layer.
#include "loom/declarations/Interpreter.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QThread>
#include <QVariantList>
#include <QWidget>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

#include "loom/varbank/IDataPeerFactory.h"

using blueprinter::IExpression;
using blueprinter::Interpreter;
using blueprinter::IParsingResult;

namespace {

// Capture fills this through Qt's message handler. It is a plain list without a lock, so the test
// with two busy threads swaps the handler out first. Tests clear it right before a step whose
// messages they count or search.
QStringList g_log;
void Capture(QtMsgType, const QMessageLogContext&, const QString& text) { g_log.append(text); }

// Each test runs with a peer and an interpreter of its own, and with a log emptied in SetUp.
// Statements go through Eval, or straight through the interpreter when a test needs the tree
// itself.
class InterpreterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Widgets need a QApplication, and a process can hold just one, so the first test makes it and
    // later ones find it. QApplication keeps referring to argc and argv, hence the statics.
    if (!QCoreApplication::instance()) {
      static int argc = 1;
      static char name[] = "blueprinter_test";
      static char* argv[] = {name, nullptr};
      new QApplication(argc, argv);
    }
    // Installed before the peer and the interpreter are made, so that whatever they log on
    // creation is captured too.
    qInstallMessageHandler(Capture);
    g_log.clear();
    peer = LOOM_DataPeerFactory(false).CreateDataPeer();
    interpreter = std::make_unique<Interpreter>(peer, nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    // The interpreter works on the peer it was given, so it goes before the factory is shut down.
    interpreter.reset();
    LOOM_ShutDownDataPeerFactory();
    // A null handler puts Qt's default one back, so nothing is appended to g_log between tests.
    qInstallMessageHandler(nullptr);
  }
  // Evaluates a statement and hands out copies of its messages and error, as the parsing result
  // belongs to the caller and is deleted here. A blank statement yields no result: result stays
  // null, and messages and error keep what they held before the call.
  QVariant Eval(const QString& statement, QStringList* messages = nullptr, QString* error = nullptr) {
    IParsingResult* result = nullptr;
    QVariant v = interpreter->Evaluate(statement, &result);
    if (result) {
      if (messages) *messages = result->GetMessages();
      if (error) *error = result->GetError();
      delete result;
    }
    return v;
  }
  IDataPeer* peer = nullptr;
  std::unique_ptr<Interpreter> interpreter;
};

}  // namespace

TEST_F(InterpreterTest, OnlyTheInterpreterIsExported) {
  // Another engine in the process has classes of the same names: none of
  // ours may be found by name, in the global namespace or in our own.
  void* handle = dlopen("libBlueprinter.so", RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD loads nothing: it gives a handle just when the library is already in the process,
  // so null means the test was not linked to it under this name.
  ASSERT_NE(handle, nullptr);
  // The mangled name spells out the constructor's parameter types. Changing the signature changes
  // the name and fails here, as it would break callers built against the old one.
  EXPECT_NE(dlsym(handle, "_ZN11blueprinter11InterpreterC1EP9IDataPeerP7QObjectPKcPNS_7IParserE"), nullptr);
  EXPECT_NE(dlsym(handle, "_ZTVN11blueprinter11InterpreterE"), nullptr);
  // Vtables and a constructor, first by global names and then by names inside the namespace. A
  // class that gains default visibility shows up here.
  for (const char* hidden : {"_ZTV6Parser", "_ZTV13ParsingResult", "_ZTV7IParser", "_ZTV11IExpression",
                             "_ZTVN11blueprinter6ParserE", "_ZTVN11blueprinter13ParsingResultE",
                             "_ZTVN11blueprinter7IParserE", "_ZTVN11blueprinter11IExpressionE",
                             "_ZN11blueprinter6ParserC1Ev"}) {
    EXPECT_EQ(dlsym(handle, hidden), nullptr) << hidden;
  }
  // Gives back the reference that dlopen took; the library stays loaded through the test's own
  // link.
  dlclose(handle);
}

TEST_F(InterpreterTest, LanguageRules) {
  // Throughout these tests a variable is owned, referenced or read by a statement before anyone
  // sets it.
  ASSERT_TRUE(peer->TakeOwnership(VariableIdentifier("@App:count")));
  ASSERT_TRUE(peer->SetValue(VariableIdentifier("@App:count"), 4));
  ASSERT_TRUE(peer->TakeOwnership(VariableIdentifier("@App:list")));
  ASSERT_TRUE(peer->SetValue(VariableIdentifier("@App:list"), QVariantList{10, 20}));
  ASSERT_TRUE(peer->TakeOwnership(VariableIdentifier("@App:map")));
  ASSERT_TRUE(peer->SetValue(VariableIdentifier("@App:map"), QVariantMap{{"name", "disk"}}));
  ASSERT_TRUE(peer->TakeOwnership(VariableIdentifier("@App:rows")));
  ASSERT_TRUE(peer->SetValue(VariableIdentifier("@App:rows"), QVariantList{QVariantMap{{"name", "disk"}}}));
  // Number constants are held as texts, and "+" joins texts while the other arithmetic operators
  // convert to double. So 2 * 3 + 1 gives 6 joined with "1", "61", and 1 + 2 * 3 gives "16". Equal
  // operators group from the left: 10 - 4 - 3 is 3, not 9. A constant's text is its number with
  // six significant digits, so 1234567 reads "1.23457e+06".
  struct Case {
    const char* statement;
    QVariant expected;
  } cases[] = {
      {"1 + 2", QString("12")},
      {"1 - 2", -1.0},
      {"'a' - 'b'", 0.0},
      {"TRUE + 1", QString("true1")},
      {"TRUE + TRUE", QVariant()},
      {"'abc' > 'abd'", false},
      {"2 * 3 + 1", QString("61")},
      {"1 + 2 * 3", QString("16")},
      {"10 - 4 - 3", 3.0},
      {"@App:count + 1", QString("41")},
      {"@App:count - 1", 3.0},
      {"@App:count * 2", 8.0},
      {"@App:count > 3", true},
      {"@App:count = 4", true},
      {"@App:count = '4'", true},
      {"@App:count != 5", true},
      {"HASVALUE @App:missing", false},
      {"HASVALUE @App:count", true},
      {"NOT @App:missing", true},
      {"NOT 1 = 2", true},
      {"TRUE AND FALSE OR TRUE", true},
      {"FALSE XOR TRUE", true},
      {"TRUE NAND TRUE", false},
      {"FALSE NOR FALSE", true},
      {"(1 - 3) * 2", -4.0},
      {"@App:list[1]", 20},
      {"@App:list[2]", QVariant()},
      {"@App:list['x']", QVariant()},
      {"@App:map['name']", QString("disk")},
      {"@App:map.'name'", QVariant()},  // the dot belongs to the name "map."
      {"@App:rows[0].'name'", QString("disk")},
      {"1234567", QString("1.23457e+06")},
      {"1.50", QString("1.5")},
      {"'it''s'", QString("it")},
      {"\"say 'hi'\"", QString("say 'hi'")},
      {"'a' + 'b'", QString("ab")},
      {"a-5", QVariant()},  // a variable and the number -5: the number is dropped
  };
  for (const Case& c : cases) {
    // QVariant's == compares numbers of different types by value, so this does not tell an int 3
    // from a double 3.0. SameValue further down does.
    EXPECT_EQ(Eval(c.statement), c.expected) << c.statement;
  }
  // Both constants convert to double, so dividing by zero follows floating-point rules and gives
  // positive infinity instead of an invalid value.
  const QVariant inf = Eval("5 / 0");
  EXPECT_TRUE(std::isinf(inf.toDouble()) && inf.toDouble() > 0);
  // These messages come from the table's @App:list[2] and @App:list['x'], so the log must not be
  // cleared between the loop and here.
  EXPECT_TRUE(g_log.join("\n").contains("Index out of bounds! Index:"));
  EXPECT_TRUE(g_log.join("\n").contains("Index expression is not integer! Index:"));
}

// Every logical operator on each of its inputs, over constants and over
// variables: a swapped or half-written operator agrees with the right one on
// some rows only.
TEST_F(InterpreterTest, LogicalOperatorsOnTheirWholeTruthTables) {
  for (const char* name : {"f", "t"}) ASSERT_TRUE(peer->TakeOwnership(VariableIdentifier(QString("@App:") + name)));
  ASSERT_TRUE(peer->SetValue(VariableIdentifier("@App:f"), false));
  ASSERT_TRUE(peer->SetValue(VariableIdentifier("@App:t"), true));
  const struct {
    const char* op;
    bool row[4];  // FALSE op FALSE, FALSE op TRUE, TRUE op FALSE, TRUE op TRUE
  } kTables[] = {
      {"AND", {false, false, false, true}},
      {"OR", {false, true, true, true}},
      {"XOR", {false, true, true, false}},
      {"NAND", {true, true, true, false}},
      {"NOR", {true, false, false, false}},
  };
  const char* constants[2] = {"FALSE", "TRUE"};
  const char* variables[2] = {"@App:f", "@App:t"};
  for (const auto& t : kTables)
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b)
        for (const char* const* operand : {constants, variables}) {
          const QString statement = QString("%1 %2 %3").arg(operand[a], t.op, operand[b]);
          // The left operand picks the half of the row and the right one the place in it: TRUE AND
          // FALSE has a = 1 and b = 0, so it is compared with row[2].
          EXPECT_EQ(Eval(statement), QVariant(t.row[a * 2 + b])) << statement.toStdString();
        }
  for (const char* const* operand : {constants, variables}) {
    EXPECT_EQ(Eval(QString("NOT ") + operand[0]), QVariant(true)) << operand[0];
    EXPECT_EQ(Eval(QString("NOT ") + operand[1]), QVariant(false)) << operand[1];
  }
}

TEST_F(InterpreterTest, MessagesOfMalformedStatements) {
  struct Case {
    const char* statement;
    // Whether a tree comes back, which is not the same as a clean parse: "a # b" gives a tree and
    // an error, "a b c" a tree and a message but no error.
    bool hasValue;
    // GetError can be any one of the messages: for "(a + b" it is the second of three, for "x[1
    // 2]" the first of two. It is empty when there are just "Did not expect token" messages.
    const char* error;
    QStringList messages;
  } cases[] = {
      {"(a + b", false, "Unknown parsing error; the expression is not created.",
       {"Missing: \")\".", "Unknown parsing error; the expression is not created.", "Did not expect token: \"(\"."}},
      {"(a", false, "Unknown parsing error; the expression is not created.",
       {"Unknown parsing error; the expression is not created.", "Did not expect token: \"(\"."}},
      {"a (b)", false, "Unknown parsing error; the expression is not created.",
       {"Unknown parsing error; the expression is not created.", "Did not expect token: \"(\"."}},
      {"a b c", true, "", {"Did not expect token: \"b\"."}},
      {"a b", true, "", {}},
      {"x[0", true, "", {"Did not expect token: \"[\"."}},
      {"x[1 2]", true, "Encountered \"2\" instead of \"]\".",
       {"Encountered \"2\" instead of \"]\".", "Did not expect token: \"[\"."}},
      {"a # b", true, "Unrecognised token at \"# b\".", {"Unrecognised token at \"# b\"."}},
      {"@:x", false, "Unknown parsing error; the expression is not created.",
       {"Unrecognised token at \"@:x\".", "Unknown parsing error; the expression is not created."}},
      {"OR_x", false, "Unknown parsing error; the expression is not created.",
       {"Unrecognised token at \"_x\".", "Unknown parsing error; the expression is not created."}},
      {"(", false, "Unknown parsing error; the expression is not created.",
       {"Unknown parsing error; the expression is not created."}},
  };
  // A statement met again gives the same tree and messages.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      IParsingResult* result = nullptr;
      // The caller owns the tree and, separately, the result; neither frees the other.
      std::unique_ptr<IExpression> e(interpreter->CreateStatement(c.statement, true, &result));
      // A result is made even when there is nothing to report, as for "a b". Leaving the test here
      // keeps the lines below from using a null pointer.
      ASSERT_NE(result, nullptr) << c.statement;
      EXPECT_EQ(e != nullptr, c.hasValue) << c.statement << " round " << round;
      EXPECT_EQ(result->GetError(), QString(c.error)) << c.statement << " round " << round;
      EXPECT_EQ(result->GetMessages(), c.messages) << c.statement << " round " << round;
      delete result;
    }
  }
  IParsingResult* position = nullptr;
  delete interpreter->CreateStatement("a # b", true, &position);
  // The position counts characters from 0: in "a # b" the "#" is at 2.
  EXPECT_EQ(position->GetPosition(), 2);
  delete position;

  // Blank statements: nothing parsed, the result left alone.
  IParsingResult* untouched = reinterpret_cast<IParsingResult*>(0x1);
  // The pointer 0x1 is a marker that is compared and not followed. A null start could not tell
  // "left alone" from "set to null".
  EXPECT_FALSE(interpreter->Evaluate("   ", &untouched).isValid());
  EXPECT_EQ(untouched, reinterpret_cast<IParsingResult*>(0x1));

  // Without a result argument the interpreter logs the outcome itself.
  g_log.clear();
  // This statement was already parsed several times above, so the log must be written for a
  // repeated statement as well.
  delete interpreter->CreateStatement("a # b", true, nullptr);
  EXPECT_TRUE(g_log.join("\n").contains("Failed to parse statement: \"a # b\".\nError: Unrecognised token at \"# b\"."));
  EXPECT_TRUE(g_log.join("\n").contains("Warning while parsing statement: \"a # b\".\nWarning: "));

  // With the token trace on, every tokenizing of a statement writes it.
  QLoggingCategory::setFilterRules(QStringLiteral("loom.declarations.tokens.debug=true"));
  g_log.clear();
  for (int i = 0; i < 2; ++i) Eval(QStringLiteral("@App:traced + 1"));
  // The filter rules hold for the whole process, so they are reset before the check; otherwise
  // later tests would fill their logs with traces.
  QLoggingCategory::setFilterRules(QString());
  // Exactly two lines for two evaluations: the second one tokenizes and traces again although the
  // statement is known.
  EXPECT_EQ(g_log.filter(QStringLiteral("PackageToken::Parse string: '@App:traced + 1'")).size(), 2)
      << g_log.join('\n').toStdString();
}

TEST_F(InterpreterTest, HostileInputEndsInMessages) {
  // One level of nesting per bracket. Code that recursed for each of them without a limit would
  // run out of stack and end the process instead of failing a check.
  QString deep = QString("(").repeated(100000) + "1" + QString(")").repeated(100000);
  QString error;
  // The refusal must come as an ordinary parsing error with no value, the same one that a single
  // unclosed bracket gives.
  EXPECT_FALSE(Eval(deep, nullptr, &error).isValid());
  EXPECT_EQ(error, QString("Unknown parsing error; the expression is not created."));
  QString nots = QString("NOT ").repeated(100000) + "TRUE";
  // No value is expected here: the point is that the call returns.
  Eval(nots, nullptr, &error);
  QString longSum = "1";
  // Since "-" groups from the left, each term would put the tree one level deeper, though the text
  // has no brackets at all.
  for (int i = 0; i < 50000; ++i) longSum += " - 1";
  Eval(longSum, nullptr, &error);
  EXPECT_FALSE(error.isEmpty());
  // The same interpreter still handles a short chain after the refusals: 1 - 1 is 0, and 0 - 1 is
  // -1.
  EXPECT_EQ(Eval("1 - 1 - 1"), QVariant(-1.0));
  EXPECT_FALSE(Eval("@App:list[[[[").isValid());
  EXPECT_FALSE(Eval("]]]] ))) ((( 'unterminated").isValid());
  // Index and member suffixes deepen the tree as operators do.
  QStringList messages;
  // Only the presence of a message is checked, not its words, as the refusal may come from any
  // stage of the parse.
  Eval("@App:list" + QString("[0]").repeated(100000), &messages);
  EXPECT_FALSE(messages.isEmpty());
  Eval("'a'" + QString(" . 'b'").repeated(100000), &messages);
  EXPECT_FALSE(messages.isEmpty());
}

TEST_F(InterpreterTest, HostileStatementsWithVariables) {
  for (const char* name : {"@App:count", "@App:list", "@App:text"}) ASSERT_TRUE(peer->TakeOwnership(VariableIdentifier(name)));
  ASSERT_TRUE(peer->SetValue(VariableIdentifier("@App:count"), 4));
  ASSERT_TRUE(peer->SetValue(VariableIdentifier("@App:list"), QVariantList{0, 1}));
  ASSERT_TRUE(peer->SetValue(VariableIdentifier("@App:text"), "abc"));

  // Tokenizing stays linear in the statement: no line per variable that
  // holds the rest of the statement.
  const QString terms = "@App:count" + QString(" - @App:count").repeated(8000);
  // Cleared so that the sum below counts just what this one statement logs.
  g_log.clear();
  QString error;
  EXPECT_FALSE(Eval(terms, nullptr, &error).isValid());
  EXPECT_FALSE(error.isEmpty());
  qsizetype logged = 0;
  // as_const keeps the loop from detaching the list, which would copy it.
  for (const QString& line : std::as_const(g_log)) logged += line.size();
  // The statement has 10 + 8000 * 13 = 104010 characters, so at most about 416 thousand may be
  // logged. One line per variable holding the rest of the statement would come to some 416
  // million.
  EXPECT_LT(logged, 4 * terms.size());

  QStringList messages;
  // Each entry strains another part: nested indexes, a chain of computed indexes that are all 4 -
  // 4 = 0, member suffixes, a long path in a name, an unclosed text after a long chain,
  // alternating unary operators, and a long run of blanks.
  const QString hostile[] = {
      "@App:list[" + QString("@App:list[").repeated(300) + "0" + QString("]").repeated(301),
      "@App:list" + QString("[@App:count - 4]").repeated(2000),
      "@App:list" + QString(".@App:text").repeated(2000),
      "@" + QString("a\\").repeated(5000) + ":x - 1",
      "@App:text" + QString(" = @App:text").repeated(3000) + " 'unterminated",
      QString("HASVALUE NOT ").repeated(3000) + "@App:count",
      "@App:count" + QString(" ").repeated(100000) + "- @App:count",
  };
  // Nothing is expected of the values; every call has to return without bringing the process down.
  for (const QString& statement : hostile) Eval(statement, &messages, &error);
  // The inner @App:list[1] is 1, the outer index therefore gives 1 again, and 1 - 4 is -3. It also
  // shows that the statements above left the variables and the interpreter usable.
  EXPECT_EQ(Eval("@App:list[@App:list[1]] - @App:count"), QVariant(-3.0));
}

TEST_F(InterpreterTest, OnlyListsAndMapsAreIndexedAndIntSumsWrap) {
  const VariableIdentifier text("@App:text");
  ASSERT_TRUE(peer->TakeOwnership(text));
  ASSERT_TRUE(peer->SetValue(text, "abc"));
  ASSERT_TRUE(peer->TakeOwnership(VariableIdentifier("@App:hash")));
  ASSERT_TRUE(peer->SetValue(VariableIdentifier("@App:hash"), QVariantHash{{"k", 7}}));
  // A text is no list of characters, neither to read nor to write through.
  EXPECT_FALSE(Eval("'abc'[0]").isValid());
  EXPECT_FALSE(Eval("@App:text[0]").isValid());
  // The false makes the tree writable, so the refused Assign below is due to the text and not to a
  // read-only tree.
  std::unique_ptr<IExpression> element(interpreter->CreateStatement("@App:text[0]", false, nullptr));
  EXPECT_FALSE(element->Assign("z"));
  // A refused write must leave the variable as it was, not half changed.
  EXPECT_EQ(peer->GetValue(text), QVariant("abc"));
  // A QVariantHash is looked up by key just like a QVariantMap.
  EXPECT_EQ(Eval("@App:hash['k']"), QVariant(7));

  // int + int past the range wraps around as two's-complement addition.
  const struct {
    int left;
    int right;
    int sum;
  } sums[] = {
      {std::numeric_limits<int>::max(), 1, std::numeric_limits<int>::min()},
      {std::numeric_limits<int>::min(), -1, std::numeric_limits<int>::max()},
      {40, 2, 42},
  };
  // The sums need variables that hold ints: constants are texts, and 40 + 2 written as constants
  // would be joined to "402".
  ASSERT_TRUE(peer->TakeOwnership(VariableIdentifier("@App:l")));
  ASSERT_TRUE(peer->TakeOwnership(VariableIdentifier("@App:r")));
  for (const auto& c : sums) {
    ASSERT_TRUE(peer->SetValue(VariableIdentifier("@App:l"), c.left));
    ASSERT_TRUE(peer->SetValue(VariableIdentifier("@App:r"), c.right));
    // Signed overflow is undefined in C++, so the evaluation cannot rely on a plain int addition.
    // The largest int plus 1 must come out as the smallest, and not as a double or a joined text.
    EXPECT_EQ(Eval("@App:l + @App:r"), QVariant(c.sum));
  }
}

TEST_F(InterpreterTest, WritesBackAndFollowsChanges) {
  const VariableIdentifier disabled("@App:disabled");
  // A second peer over the same data. Writes made through a tree are checked here from outside,
  // and changes come in from here.
  IDataPeer* other = LOOM_DataPeerFactory(false).CreateDataPeer();
  std::unique_ptr<IExpression> notDisabled(interpreter->CreateStatement("NOT @App:disabled", false, nullptr));
  ASSERT_TRUE(notDisabled);
  // Assigning to NOT writes the opposite to the variable below it: true goes in, and @App:disabled
  // becomes false. Reading the tree negates again and gives the true back.
  EXPECT_TRUE(notDisabled->Assign(true));
  EXPECT_EQ(other->GetValue(disabled), QVariant(false));
  EXPECT_TRUE(notDisabled->Retrieve().toBool());
  ASSERT_TRUE(other->SetValue(disabled, true));
  EXPECT_FALSE(notDisabled->Retrieve().toBool());  // current values, nothing cached

  std::unique_ptr<IExpression> sum(interpreter->CreateStatement("@App:a + 1", false, nullptr));
  // A sum does not name one place to write to, so Assign reports false even though the tree is
  // writable.
  EXPECT_FALSE(sum->Assign(5));
  std::unique_ptr<IExpression> readOnly(interpreter->CreateStatement("@App:disabled", true, nullptr));
  // The same variable took a write through the NOT tree above, so it is the read-only flag that
  // refuses this one.
  EXPECT_FALSE(readOnly->Assign(false));

  other->Reference(VariableIdentifier("@App:list"));
  ASSERT_TRUE(other->SetValue(VariableIdentifier("@App:list"), QVariantList{1, 2}));
  std::unique_ptr<IExpression> element(interpreter->CreateStatement("@App:list[1]", false, nullptr));
  // Writing to an element changes the list held by the variable: {1, 2} becomes {1, 7}, and the
  // other peer sees the whole new list.
  EXPECT_TRUE(element->Assign(7));
  EXPECT_EQ(other->GetValue(VariableIdentifier("@App:list")), QVariant(QVariantList{1, 7}));

  // Declared before the trees that name widgets, so those trees are destroyed first. The child
  // belongs to top and is deleted with it.
  QWidget top;
  top.setObjectName("top");
  auto* child = new QWidget(&top);
  child->setObjectName("okButton");
  child->setProperty("flag", 3);
  // The path starts from the top widget passed in and finds the child by its object name. The
  // property was set to 3 on the child, so the value is 3 - 1 = 2.
  EXPECT_EQ(interpreter->Evaluate("@TopWidget\\okButton:flag - 1", nullptr, nullptr, nullptr, QString(), child, &top,
                                  nullptr),
            QVariant(2.0));
  std::unique_ptr<IExpression> widgetProperty(interpreter->CreateStatement(
      "@Widget:enabled", nullptr, nullptr, nullptr, false, QString(), child, &top, nullptr));
  // Without a path, @Widget means the widget that was passed in, so the write goes to the child's
  // own property.
  EXPECT_TRUE(widgetProperty->Assign(false));
  EXPECT_FALSE(child->isEnabled());
  std::unique_ptr<IExpression> missing(interpreter->CreateStatement(
      "@Widget\\nothing:enabled", nullptr, nullptr, nullptr, false, QString(), child, &top, nullptr));
  // A path that leads to no widget does not fail the parse. It shows when the tree is used:
  // reading gives an invalid value and writing gives false.
  EXPECT_FALSE(missing->Retrieve().isValid());
  EXPECT_FALSE(missing->Assign(true));
}

TEST_F(InterpreterTest, ReceiverIsNotifiedOnChange) {
  IDataPeer* other = LOOM_DataPeerFactory(false).CreateDataPeer();
  // QObject::deleteLater is a slot taking nothing: a change of any read
  // variable must call it, queued, in the receiver's thread.
  bool destroyed = false;
  // Made with new and not freed here, as the notification is what deletes it: the slot called on a
  // change is deleteLater.
  auto* target = new QObject;
  QObject::connect(target, &QObject::destroyed, [&] { destroyed = true; });
  // This evaluation both reads and subscribes. The variable has no value yet, so the comparison is
  // false, and setting it to 1 afterwards is a change.
  EXPECT_FALSE(interpreter->Evaluate("@App:watched = 1", peer, target, SLOT(deleteLater()), QString(), nullptr,
                                     nullptr, nullptr).toBool());
  ASSERT_TRUE(other->SetValue(VariableIdentifier("@App:watched"), 1));
  // A limit for a lost notification, so that the test fails instead of hanging. Normally the loop
  // ends as soon as the object is gone.
  QDeadlineTimer deadline(60000);
  while (!destroyed && !deadline.hasExpired()) {
    // processEvents does not carry out deferred deletes when no event loop is running, so they are
    // sent by hand. One round delivers the queued slot call, and a later one the delete that this
    // call posted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QThread::msleep(1);
  }
  EXPECT_TRUE(destroyed);
  peer->Unsubscribe(target);
}

namespace {

// The arithmetic and ordering rules stated on plain variants, to hold the
// interpreter's own evaluation against.
bool Convertible(const QVariant& v) { return v.canConvert(QMetaType::fromType<double>()); }

QVariant Rule(char op, const QVariant& l, const QVariant& r) {
  const bool numbers = Convertible(l) || Convertible(r);
  const double a = l.toDouble();
  const double b = r.toDouble();
  switch (op) {
    case '-': return numbers ? QVariant(a - b) : QVariant(QString("%1%2").arg(l.toString(), r.toString()));
    case '*': return numbers ? QVariant(a * b) : QVariant(QString("%1%2").arg(l.toString(), r.toString()));
    case '/': return numbers ? QVariant(a / b) : QVariant(QString("%1%2").arg(l.toString(), r.toString()));
    case '<': return numbers ? QVariant(a < b) : QVariant();
    case '>': return numbers ? QVariant(a > b) : QVariant();
    case 'l': return numbers ? QVariant(a <= b) : QVariant();
    case 'g': return numbers ? QVariant(a >= b) : QVariant();
  }
  return QVariant();
}

::testing::AssertionResult SameValue(const QVariant& actual, const QVariant& expected) {
  // The types are compared first because == alone would let an int 2 pass for a double 2.0.
  if (actual.metaType() == expected.metaType()) {
    // NaN does not equal itself, so two NaN results, as from 0 / 0, need a case of their own.
    if (actual.typeId() == QMetaType::Double && std::isnan(actual.toDouble()) && std::isnan(expected.toDouble()))
      return ::testing::AssertionSuccess();
    if (actual == expected) return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << actual.typeName() << " " << actual.toString().toStdString() << " instead of "
                                       << expected.typeName() << " " << expected.toString().toStdString();
}

}  // namespace

// Every operand kind against every number operator, alone and nested, with
// the operand values changing between evaluations of the same tree.
TEST_F(InterpreterTest, NumberOperatorsFollowTheConversionRules) {
  const QList<QVariant> values = {7.0, 3, QString("4"), QString("abc"), true, QVariantList{1}, QByteArray("5"),
                                  QVariant(), qlonglong(-2), QVariantMap{{"k", 1}}, 0.0};
  for (const char* name : {"@T:x", "@T:y"}) ASSERT_TRUE(peer->TakeOwnership(VariableIdentifier(name)));
  struct Operand {
    QString text;
    QVariant value;  // for the variables: set per round
  };
  // Number constants are expected as texts, as the parser holds them. @T:missing is never set, so
  // it stands for an operand without a value.
  const QList<Operand> constants = {{"2", QString("2")}, {"'abc'", QString("abc")}, {"TRUE", true},
                                    {"@T:missing", QVariant()}, {"0", QString("0")}};
  const struct {
    char op;
    const char* text;
  } ops[] = {{'-', "-"}, {'*', "*"}, {'/', "/"}, {'<', "<"}, {'>', ">"}, {'l', "<="}, {'g', ">="}};

  for (const QVariant& x : values) {
    // Pairs each value with the one three places on, wrapping at the end: 7.0 goes with "abc", and
    // the last, 0.0, with "4". So the two variables mostly differ in kind.
    const QVariant y = values[(values.indexOf(x) + 3) % values.size()];
    QList<Operand> operands = constants;
    operands.append({"@T:x", x});
    operands.append({"@T:y", y});
    for (const auto& op : ops) {
      for (const Operand& l : operands) {
        for (const Operand& r : operands) {
          const QString statement = l.text + " " + op.text + " " + r.text;
          // The tree is made before the variables are set, so a value taken while parsing would
          // show as a mismatch.
          std::unique_ptr<IExpression> tree(interpreter->CreateStatement(statement, true, nullptr));
          ASSERT_TRUE(tree) << statement.toStdString();
          ASSERT_TRUE(peer->SetValue(VariableIdentifier("@T:x"), x));
          ASSERT_TRUE(peer->SetValue(VariableIdentifier("@T:y"), y));
          EXPECT_TRUE(SameValue(tree->Retrieve(), Rule(op.op, l.value, r.value))) << statement.toStdString();
          // The same tree reads the variables again after they change.
          ASSERT_TRUE(peer->SetValue(VariableIdentifier("@T:x"), y));
          ASSERT_TRUE(peer->SetValue(VariableIdentifier("@T:y"), x));
          // Works out the operands after the swap; constants keep their value. With x = 7.0 and y
          // = "abc", "@T:x - 2" first gives 5 and then -2.
          const QVariant lv = l.text == "@T:x" ? y : l.text == "@T:y" ? x : l.value;
          const QVariant rv = r.text == "@T:x" ? y : r.text == "@T:y" ? x : r.value;
          EXPECT_TRUE(SameValue(tree->Retrieve(), Rule(op.op, lv, rv))) << statement.toStdString() << " (swapped)";
        }
      }
      // Nested: an operator's value as the operand of another, through brackets.
      for (const auto& outer : ops) {
        // The first operand is used again on the outside, so the expected value is Rule applied to
        // Rule's own result. For x = 7.0 and y = "abc", (x - y) - x is 7 - 7 = 0.
        const QString statement = QString("(@T:x %1 @T:y) %2 @T:x").arg(op.text, outer.text);
        ASSERT_TRUE(peer->SetValue(VariableIdentifier("@T:x"), x));
        ASSERT_TRUE(peer->SetValue(VariableIdentifier("@T:y"), y));
        EXPECT_TRUE(SameValue(Eval(statement), Rule(outer.op, Rule(op.op, x, y), x))) << statement.toStdString();
        // "+" joins texts: a computed number or bool shows as its variant's text.
        const QString joined = QString("(@T:x %1 @T:y) + 1").arg(op.text);
        // With x = 7.0 and y = "abc", "-" gives 7 and the statement "71", while ">" gives true and
        // the statement "true1".
        EXPECT_TRUE(SameValue(Eval(joined), QVariant(Rule(op.op, x, y).toString() + "1"))) << joined.toStdString();
      }
    }
  }
}

// Variables that hold doubles take the quick way through a number statement;
// the same numbers held as texts take the general one. Both give the very
// same result, bit for bit, for every operator on every kind of operand
// (variable, constant, inner operator), at the root and inside brackets, with
// signed zeros, infinities, NaN and subnormals.
TEST_F(InterpreterTest, NumberStatementsGiveTheSameWhetherVariablesHoldDoublesOrTexts) {
  const VariableIdentifier x("@Q:x"), y("@Q:y");
  ASSERT_TRUE(peer->TakeOwnership(x));
  ASSERT_TRUE(peer->TakeOwnership(y));
  const double inf = std::numeric_limits<double>::infinity();
  const QList<double> numbers = {
      3.0, -0.0, 0.5, inf, -inf, std::numeric_limits<double>::quiet_NaN(), 1e308, 5e-324};
  // 17 significant digits bring any finite double back exactly. Negative zero is written out by
  // hand so that its sign survives. The check inside makes sure that the text really converts to
  // the same bits, as otherwise the comparison below would prove nothing.
  auto text = [](double v) {
    const QString t =
        v == 0 && std::signbit(v) ? QStringLiteral("-0") : QString::number(v, 'g', 17);
    EXPECT_EQ(std::bit_cast<quint64>(QVariant(t).toDouble()), std::bit_cast<quint64>(v))
        << t.toStdString();
    return t;
  };
  // Stricter than SameValue: comparing bits tells -0.0 from 0.0, which == treats as equal, and
  // lets a NaN match itself.
  auto identical = [](const QVariant& a, const QVariant& b) {
    if (a.metaType() != b.metaType()) return false;
    if (a.typeId() == QMetaType::Double)
      return std::bit_cast<quint64>(a.toDouble()) == std::bit_cast<quint64>(b.toDouble());
    return a == b;
  };
  // %1 is the inner operator and %2 the outer one. The shapes put brackets left, right, on both
  // sides and around the whole, with variables and constants in between; 0 / 0 in the last one
  // brings in a NaN made from constants.
  const char* const shapes[] = {
      "(@Q:x %1 @Q:y) %2 @Q:x",
      "@Q:y %2 (@Q:x %1 0.5)",
      "(@Q:x %1 @Q:y) %2 (@Q:y %1 @Q:x)",
      "(2 %1 @Q:x) %2 -3",
      "0.5 %2 (@Q:y %1 @Q:y)",
      "((@Q:x %1 @Q:y) %2 @Q:y)",
      "@Q:x %2 (0 %1 0) %2 (-2 %1 0.5)",
  };
  const char* const ops[] = {"-", "*", "/", "<", ">", "<=", ">="};
  for (const char* shape : shapes) {
    for (const char* inner : ops) {
      for (const char* outer : ops) {
        const QString statement =
            QString::fromLatin1(shape).arg(QLatin1String(inner), QLatin1String(outer));
        // One tree serves all the number pairs, and its variables switch between doubles and texts
        // each time. A tree that settled on one way at its first evaluation would be caught.
        std::unique_ptr<IExpression> tree(interpreter->CreateStatement(statement, true, nullptr));
        ASSERT_TRUE(tree) << statement.toStdString();
        for (double a : numbers) {
          for (double b : numbers) {
            ASSERT_TRUE(peer->SetValue(x, a));
            ASSERT_TRUE(peer->SetValue(y, b));
            const QVariant quick = tree->Retrieve();
            // The same two numbers as before, now as texts. Both variables change, so no double
            // from the first reading is left to mix in.
            ASSERT_TRUE(peer->SetValue(x, text(a)));
            ASSERT_TRUE(peer->SetValue(y, text(b)));
            const QVariant general = tree->Retrieve();
            EXPECT_TRUE(identical(quick, general))
                << statement.toStdString() << " with " << a << ", " << b << ": "
                << quick.toString().toStdString() << " instead of "
                << general.toString().toStdString();
          }
        }
      }
    }
  }
}

// A text constant counts in a number operation as its text converts, words
// and blanks as 0, whatever the text looks like at first.
TEST_F(InterpreterTest, TextConstantsCountAsTheirTextConverts) {
  // Spellings close to numbers stand beside real ones: "e5", "Inf5" and "n=" begin like a number,
  // infinity or NaN. The last three use a Unicode minus sign, a full-width digit and a no-break
  // space.
  const QStringList texts = {"5",    " 5 ",  "\t-2.5", "+3",   ".5",     "1e3",     "1E-2",   "e5",
                             "inf",  "-INF", "Infinity", "nan", "NaN",    "n=",      "na",     "i",
                             "tip ", "",     " ",      "0x10", "1,5",    "abc",     "N/A",    "Inf5",
                             QString(QChar(0x2212)) + "2", QString(QChar(0xFF15)), QString(QChar(0x00A0)) + "7"};
  for (const QString& text : texts) {
    // Times 1 gives the converted value itself, and minus 1 shifts it, so a text that counts as 0
    // must give 0 and then -1. '1e3' gives 1000 and 999.
    for (const char* op : {"*", "-"}) {
      const QString statement = QStringLiteral("'%1' %2 1").arg(text, QLatin1String(op));
      EXPECT_TRUE(SameValue(Eval(statement), Rule(op[0], QVariant(text), QVariant(QStringLiteral("1")))))
          << statement.toStdString();
    }
  }
}

namespace {

// Serves a variable on request and counts the requests.
class CountingProvider : public QObject {
  Q_OBJECT
 public:
  double value = 0;
  int calls = 0;

 public slots:
  // The slot is named by text in SLOT(Get(QVariant, QVariant)), so a change of its name or
  // parameters still compiles and fails at run time. Q_OBJECT in a source file is why the moc
  // output is included at the end.
  QVariant Get(QVariant, QVariant) {
    ++calls;
    return value;
  }
};

}  // namespace

// A number statement keeps where its variables live, never their values: a
// write from another thread, a record collected and made anew, and a holder
// replaced by a provider all show at the next evaluation of the same tree.
TEST_F(InterpreterTest, NumberStatementsFollowTheRecordsTheyRead) {
  const VariableIdentifier x("@Track:x");
  IDataPeer* other = LOOM_DataPeerFactory(false).CreateDataPeer();
  // The tree is made before anyone owns or sets the variable, so it has to find the value later.
  std::unique_ptr<IExpression> tree(interpreter->CreateStatement("@Track:x * 2 - 1", true, nullptr));
  ASSERT_TRUE(tree);
  ASSERT_TRUE(other->TakeOwnership(x));
  ASSERT_TRUE(other->SetValue(x, 5.0));
  EXPECT_EQ(tree->Retrieve(), QVariant(9.0));
  // Joined at once, so the write is complete before the next evaluation: 10 * 2 - 1 = 19.
  std::thread([&] { other->SetValue(x, 10.0); }).join();
  EXPECT_EQ(tree->Retrieve(), QVariant(19.0));

  // Nothing keeps the record once the tree's reference goes: it is collected.
  ASSERT_TRUE(other->ReleaseOwnership(x));
  // Creating the tree took a reference through this peer. It is dropped here while the tree lives
  // on, so the tree is left with a record that can vanish.
  ASSERT_TRUE(peer->Dereference(x));
  g_log.clear();
  EXPECT_EQ(tree->Retrieve(), QVariant(-1.0));  // no value: 0 * 2 - 1
  EXPECT_TRUE(g_log.join('\n').contains("does not exist")) << g_log.join('\n').toStdString();
  ASSERT_TRUE(other->TakeOwnership(x));
  ASSERT_TRUE(other->SetValue(x, 3.0));
  // The tree has to find the new record by itself: 3 * 2 - 1 = 5.
  EXPECT_EQ(tree->Retrieve(), QVariant(5.0));
  // Collected and made anew with no evaluation between.
  ASSERT_TRUE(other->ReleaseOwnership(x));
  // Taking a reference and dropping it again leaves nothing that holds the record. The next
  // TakeOwnership then makes a new one, which the tree must not mistake for the record it read
  // before.
  other->Reference(x);
  ASSERT_TRUE(other->Dereference(x));
  ASSERT_TRUE(other->TakeOwnership(x));
  ASSERT_TRUE(other->SetValue(x, 4));  // an int, converted
  EXPECT_EQ(tree->Retrieve(), QVariant(7.0));

  // A provider takes over: every evaluation asks it, once per read.
  CountingProvider provider;
  provider.value = 8;
  ASSERT_TRUE(other->ProvideOnRequest(x, &provider, SLOT(Get(QVariant, QVariant))));
  // 8 * 2 - 1 = 15, with the value asked from the provider instead of read from the record.
  EXPECT_EQ(tree->Retrieve(), QVariant(15.0));
  provider.value = 1;
  EXPECT_EQ(tree->Retrieve(), QVariant(1.0));
  // Two evaluations and two calls: taking over asks nothing by itself, and a single read does not
  // ask twice.
  EXPECT_EQ(provider.calls, 2);
  // Stopped while the provider still exists, as it is a local object. With no value left, the
  // statement is back at 0 * 2 - 1 = -1.
  ASSERT_TRUE(other->StopProviding(x));
  EXPECT_EQ(tree->Retrieve(), QVariant(-1.0));
  EXPECT_EQ(provider.calls, 2);
}

// One thread evaluates while another writes, collects and makes the record
// anew: every result is one the statement can give, and nothing breaks.
TEST_F(InterpreterTest, NumberStatementsReadSafelyWhileRecordsComeAndGo) {
  const VariableIdentifier x("@Track:busy");
  IDataPeer* other = LOOM_DataPeerFactory(false).CreateDataPeer();
  // A value of 5 gives 4 > -1, true; -5 gives -6 > -1, false; no value counts as 0 and gives -1 >
  // -1, false. So the result is a Bool at whatever moment the read falls.
  std::unique_ptr<IExpression> tree(interpreter->CreateStatement("@Track:busy - 1 > 0 - 1", true, nullptr));
  ASSERT_TRUE(peer->Dereference(x));  // the tree's reference no longer keeps the record
  // Capture appends to a list without a lock, and here two threads may log at once, so messages
  // are dropped. TearDown puts the default handler back.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  std::atomic<bool> done{false};
  // Lets the writer stop waiting when the loop below ends early; otherwise each of its waits would
  // last the full 30 seconds.
  std::atomic<bool> readerGone{false};
  std::atomic<int> evaluations{0};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      // Every hundred writes wait for a read, so that reads fall among the
      // writes however the two threads are scheduled.
      if (i % 100 == 0) {
        // Remembers the count and waits for it to move. 2000 writes with a wait at every hundredth
        // make 20 waits, which is where the 20 evaluations expected at the end come from.
        const int seen = evaluations.load();
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (evaluations.load() == seen && !readerGone && std::chrono::steady_clock::now() < giveUp)
          std::this_thread::yield();
      }
      // One life of the record: owned, written, released, and then held by a reference whose end
      // leaves nothing to keep it.
      other->TakeOwnership(x);
      other->SetValue(x, (i % 2) ? 5.0 : -5.0);
      other->ReleaseOwnership(x);
      other->Reference(x);
      other->Dereference(x);
    }
    done = true;
  });
  while (!done) {
    const QVariant value = tree->Retrieve();
    // Just the type is checked, as true and false are both right depending on when the read falls.
    if (value.typeId() != QMetaType::Bool) {
      ADD_FAILURE() << "not a Bool: " << value.typeName();
      // Leaves the loop and not the test: returning with the writer still joinable would end the
      // process through std::terminate.
      break;
    }
    ++evaluations;
  }
  readerGone = true;
  writer.join();
  EXPECT_GE(evaluations.load(), 20);
  EXPECT_FALSE(tree->Retrieve().toBool());  // collected at the end: 0 - 1 > -1 is false
}

// Runs f on a thread with the given stack and waits for it.
void OnSmallStack(unsigned bytes, const std::function<void()>& f) {
  std::unique_ptr<QThread> thread(QThread::create(f));
  // The stack size takes effect at start, so it has to be set before.
  thread->setStackSize(bytes);
  thread->start();
  // Callers pass lambdas that refer to their own locals, so the thread must be done before this
  // returns.
  thread->wait();
}

TEST_F(InterpreterTest, WhatParsesEvaluatesOnASmallStack) {
  // The longest statement of each shape that still parses is evaluated and
  // deleted on a thread of 1 MB stack (sanitizers make every frame bigger).
#if defined(__SANITIZE_ADDRESS__)
  constexpr unsigned kStack = 8u << 20;
#else
  constexpr unsigned kStack = 1u << 20;
#endif
  ASSERT_TRUE(peer->TakeOwnership(VariableIdentifier("@S:a")));
  ASSERT_TRUE(peer->SetValue(VariableIdentifier("@S:a"), 1));
  ASSERT_TRUE(peer->TakeOwnership(VariableIdentifier("@S:l")));
  // Index 0 gives the inner empty list and the next index already finds nothing, so a long chain
  // goes on over invalid values. The computed index, 1 - 1, is 0 too.
  ASSERT_TRUE(peer->SetValue(VariableIdentifier("@S:l"), QVariantList{QVariantList{}}));
  struct Shape {
    const char* first;
    const char* repeated;  // appended until the parser refuses
    const char* last;
  } shapes[] = {
      {"@S:a", " + @S:a", ""},
      {"@S:a", " + @S:a - @S:a", ""},
      {"1", " - 1", ""},
      {"@S:a", " - @S:a * 2", ""},
      {"@S:a", " AND @S:a", ""},
      {"@S:a", " = @S:a", ""},
      {"@S:a", " > @S:a OR @S:a", ""},
      {"@S:l", "[0]", ""},
      {"@S:l", "[@S:a - 1]", ""},
      {"'a'", " . 'b'", ""},
      {"", "(", "@S:a - @S:a * @S:a"},
      {"", "NOT ", "@S:a"},
      {"", "HASVALUE ", "@S:a"},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.repeated);
    // The longest accepted count, by halving.
    auto statement = [&](int n) {
      // For "(" the closing brackets are added after the last part: n = 2 gives ((@S:a - @S:a *
      // @S:a)).
      QString text = QString::fromLatin1(shape.first) + QString::fromLatin1(shape.repeated).repeated(n) +
                     QString::fromLatin1(shape.last);
      if (QString::fromLatin1(shape.repeated) == "(") text += QString(")").repeated(n);
      return text;
    };
    auto accepted = [&](int n) {
      IParsingResult* result = nullptr;
      std::unique_ptr<IExpression> tree(interpreter->CreateStatement(statement(n), true, &result));
      // A tree alone is not enough: one that comes with messages may cover just part of the
      // statement, so it counts as refused.
      const bool ok = tree && result && result->GetMessages().isEmpty();
      delete result;
      return ok;
    };
    int good = 1;
    // During the halving, good is a count that parses and bad one that does not, and both ends are
    // checked first. The first step tries (1 + 10000) / 2 = 5000. This relies on every count below
    // an accepted one being accepted too. If the parser's limits are raised past 10000, this bound
    // must grow with them.
    int bad = 10000;
    ASSERT_TRUE(accepted(good));
    ASSERT_FALSE(accepted(bad));
    while (bad - good > 1) {
      const int mid = (good + bad) / 2;
      (accepted(mid) ? good : bad) = mid;
    }
    const QString text = statement(good);
    bool evaluated = false;
    OnSmallStack(kStack, [&] {
      // Parsing, evaluating and deleting the tree all happen on the small stack, as the tree goes
      // out of scope inside the lambda. Running out of stack would end the process, not fail a
      // check.
      std::unique_ptr<IExpression> tree(interpreter->CreateStatement(text, true, nullptr));
      tree->Retrieve();
      tree->Retrieve();
      evaluated = true;
    });
    EXPECT_TRUE(evaluated);
  }
}

#include "interpreter_test.moc"
