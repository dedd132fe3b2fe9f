/*
 * Turns expression text into a tree of nodes by recursive descent. ParseTokens splits the text,
 * then the levels call each other from loosest to tightest: logical operators, comparisons, sums,
 * unary terms and operands, with parentheses and index brackets starting again at the top. Methods
 * get their TokenReader by value and commit it on success, so a failed attempt leaves the caller's
 * position alone and the next form can be tried there. Finished nodes travel up as owning raw
 * pointers. The depth, operator count and read-only flag belong to the running parse, so a parser
 * handles one text at a time.
 */
#include "loom/evalon/Parser.h"

#include <QDebug>


namespace Evalon {

namespace {

// Undoes the increment on every way out of a scope, including the early returns, so the depth
// can't drift.
struct DepthGuard {
  int& depth;
  explicit DepthGuard(int& d) : depth(d) { ++depth; }
  ~DepthGuard() { --depth; }
};

// Needs a lexeme with both its quotes, as the two quoted patterns guarantee: 'ab' has four
// characters and mid(1, 2) leaves ab.
QString Unquote(const QString& lexeme) { return lexeme.mid(1, lexeme.size() - 2); }

}  // namespace

Parser::Parser(QObject* topWidget, QObject* widget, IDataPeer* dataPeer, bool live)
    : m_topWidget(topWidget), m_widget(widget), m_dataPeer(dataPeer), m_live(live) {}

Parser::~Parser() = default;

// Trees made through the interface are read-only. The flag reaches the bindings, and Not and
// Element take it over from their operand or base, so Assign answers false throughout.
IExpression* Parser::Parse(const QString& text) { return ParseWithOptions(text, nullptr, true); }

// The caller owns the returned tree and, after a failed parse, the copies appended to
// alternatives.
Expression* Parser::ParseWithOptions(const QString& text, QList<Alternative*>* alternatives, bool readOnly) {
  Parsewright lexicon;
  lexicon.RegisterPattern(Blank, QStringLiteral("[ \\t\\n\\r]+"));
  const char* const literals[] = {"Widget", "TopWidget", "HASVALUE", "NOT", "AND", "OR", "XOR", "NAND",
                                  "NOR",    "=",         ">",        "<",   "!=",  ">=", "<=", "\\"};
  // Kinds are handed out by counting up, so the enum constants must follow the order of this list:
  // HASVALUE, the third entry, gets KwWidget + 2. Inserting a word means changing both places.
  int kind = KwWidget;
  for (const char* literal : literals) lexicon.RegisterLiteral(kind++, QString::fromLatin1(literal));
  lexicon.RegisterPattern(SingleQuoted, QStringLiteral("'((?!').)*'"));
  // There is no escape character. A string holding one kind of quote has to be written in the
  // other kind.
  lexicon.RegisterPattern(DoubleQuoted, QStringLiteral("\"((?!\").)*\""));
  // Takes 12 and 12.5 but no sign and no bare leading point. As there is no minus operator either,
  // -1 is no expression.
  lexicon.RegisterPattern(Number, QStringLiteral("(\\d)+(\\.(\\d)+)?"));
  lexicon.RegisterPattern(Identifier, QStringLiteral("[a-zA-Z][a-zA-Z0-9_]*"));
  // Single characters such as brackets, +, @ and : become tokens here, and the parse methods ask
  // for them by their text.
  lexicon.RegisterPattern(Other, QStringLiteral("."));
  return ParseTokens(text, &lexicon, alternatives, readOnly);
}

Expression* Parser::ParseTokens(const QString& text, Parsewright* lexicon, QList<Alternative*>* alternatives,
                                bool readOnly) {
  // Set before parsing starts, because bindings read m_readOnly when they are built. The two
  // counters restart so that an earlier text does not use up this one's limits.
  m_readOnly = readOnly;
  m_depth = 0;
  m_operators = 0;
  if (!lexicon->Tokenize(text, nullptr)) return nullptr;
  TokenReader reader(lexicon->FirstToken());
  Expression* tree = ParseRoot(reader);
  // A tree alone is not enough, the text must be used up too. For "1 +" the sum level returns the
  // tree for 1 and leaves the plus unread, so the result is null.
  if (!tree || !reader.IsEnd()) {
    // Copies: the tokenizer and what it recorded go when the parse is over.
    if (alternatives)
      for (const Alternative* alternative : reader.GetAlternatives()) alternatives->append(new Alternative(*alternative));
    delete tree;
    return nullptr;
  }
  return tree;
}

Expression* Parser::ParseRoot(TokenReader reader) {
  Expression* tree = ParseLogical(reader);
  if (tree) reader.Commit();
  return tree;
}

Expression* Parser::ParseExpression(TokenReader reader) {
  Expression* tree = ParseLogical(reader);
  if (tree) reader.Commit();
  return tree;
}

// ---- binary levels -------------------------------------------------------------------------

Expression* Parser::ParseLogical(TokenReader reader) {
  Expression* left = ParseComparison(reader);
  if (!left) return nullptr;
  Expression* tree = ParseLogicalTail(reader, left);
  reader.Commit();
  return tree;
}

// Takes over left and returns it, wrapped once for each operator found. The five operators share
// one level and group from the left, so a OR b AND c becomes ((a OR b) AND c).
Expression* Parser::ParseLogicalTail(TokenReader reader, Expression* left) {
  while (true) {
    TokenReader step(reader);
    const int kinds[] = {KwAnd, KwOr, KwXor, KwNand, KwNor};
    int found = -1;
    for (int kind : kinds) {
      if (step[kind]) {
        found = kind;
        break;
      }
    }
    if (found < 0 || !CountOperator()) return left;
    Expression* right = ParseComparison(step);
    // The operator was read through step, which is dropped uncommitted, so it stays unread for the
    // caller and makes the parse fail there.
    if (!right) return left;
    switch (found) {
      case KwAnd: left = new And(left, right); break;
      case KwOr: left = new Or(left, right); break;
      case KwXor: left = new Xor(left, right); break;
      case KwNand: left = new Nand(left, right); break;
      default: left = new Nor(left, right); break;
    }
    step.Commit();
    reader.Commit();
  }
}

Expression* Parser::ParseComparison(TokenReader reader) {
  Expression* left = ParseSum(reader);
  if (!left) return nullptr;
  Expression* tree = ParseComparisonTail(reader, left);
  reader.Commit();
  return tree;
}

// Comparisons chain from the left: 1 < 2 < 3 becomes ((1 < 2) < 3), where true counts as 1 and the
// result is true. Operands are sums, so a + 1 > 2 needs no parentheses.
Expression* Parser::ParseComparisonTail(TokenReader reader, Expression* left) {
  while (true) {
    TokenReader step(reader);
    const int kinds[] = {OpEquals, OpNotEquals, OpEqualOrSmaller, OpEqualOrGreater, OpSmaller, OpGreater};
    int found = -1;
    for (int kind : kinds) {
      if (step[kind]) {
        found = kind;
        break;
      }
    }
    if (found < 0 || !CountOperator()) return left;
    Expression* right = ParseSum(step);
    if (!right) return left;
    switch (found) {
      case OpEquals: left = new Equals(left, right); break;
      case OpNotEquals: left = new NotEquals(left, right); break;
      case OpEqualOrSmaller: left = new EqualOrSmaller(left, right); break;
      case OpEqualOrGreater: left = new EqualOrGreater(left, right); break;
      case OpSmaller: left = new Smaller(left, right); break;
      default: left = new Greater(left, right); break;
    }
    step.Commit();
    reader.Commit();
  }
}

Expression* Parser::ParseSum(TokenReader reader) {
  Expression* left = ParseUnary(reader);
  if (!left) return nullptr;
  Expression* tree = ParseSumTail(reader, left);
  reader.Commit();
  return tree;
}

// Grouping from the left shows when text is involved: 1 + 2 + 'a' gives "3a", but 'a' + 1 + 2
// gives "a12".
Expression* Parser::ParseSumTail(TokenReader reader, Expression* left) {
  while (true) {
    TokenReader step(reader);
    if (!step[QStringLiteral("+")] || !CountOperator()) return left;
    Expression* right = ParseUnary(step);
    if (!right) return left;
    left = new Add(left, right);
    step.Commit();
    reader.Commit();
  }
}

// ---- unary terms -------------------------------------------------------------------------------

Expression* Parser::ParseUnary(TokenReader reader) {
  // Each nesting, whether by parentheses, an index, NOT or HASVALUE, comes back through this
  // method, so counting here bounds the recursion. "((1))" reaches depth 3.
  DepthGuard guard(m_depth);
  if (m_depth > kMaxDepth) return nullptr;
  Expression* term = ParsePrimary(reader);
  if (!term) {
    term = ParseExistence(reader);
    if (!term) term = ParseNot(reader);
    if (!term) return nullptr;
    reader.Commit();
    return term;
  }
  while (true) {
    // Each suffix wraps the term so far, so a[0].b becomes an Element with key "b" over the
    // Element a[0]. After a null result term is still owned here and goes on unchanged.
    Expression* suffixed = ParseIndex(reader, term);
    if (!suffixed) suffixed = ParseMember(reader, term);
    if (!suffixed) break;
    term = suffixed;
  }
  reader.Commit();
  return term;
}

Expression* Parser::ParsePrimary(TokenReader reader) {
  {
    // A separate reader, so that a missing closing parenthesis gives back the opening one as well.
    TokenReader inner(reader);
    if (inner[QStringLiteral("(")]) {
      Expression* tree = ParseExpression(inner);
      if (tree && inner[QStringLiteral(")")]) {
        inner.Commit();
        reader.Commit();
        return tree;
      }
      delete tree;
    }
  }
  Expression* term = ParseLiteral(reader);
  // Both kinds of binding can begin with @, so the order matters: a property path is tried only
  // after the variable form has failed.
  if (!term) term = ParseVariableBinding(reader);
  if (!term) term = ParsePropertyBinding(reader);
  if (term) reader.Commit();
  return term;
}

// A suffix that does not parse leaves the base with the caller.
Expression* Parser::ParseIndex(TokenReader reader, Expression* base) {
  if (!reader[QStringLiteral("[")]) return nullptr;
  Expression* key = ParseExpression(reader);
  if (!key) return nullptr;
  if (!reader[QStringLiteral("]")] || !CountOperator()) {
    // The key was parsed but no Element took it, so it has to be freed here.
    delete key;
    return nullptr;
  }
  reader.Commit();
  return new Element(base, key);
}

Expression* Parser::ParseMember(TokenReader reader, Expression* base) {
  if (!reader[QStringLiteral(".")]) return nullptr;
  const Token* token = nullptr;
  QString key;
  if (reader.ConsumeToken(Identifier, &token)) key = token->GetLexeme();
  else if (reader.ConsumeToken(SingleQuoted, &token) || reader.ConsumeToken(DoubleQuoted, &token))
    key = Unquote(token->GetLexeme());
  else return nullptr;
  if (!CountOperator()) return nullptr;
  reader.Commit();
  // x.name is x['name'] with a constant key. The quoted form admits names that are no identifier,
  // such as x.'first name'.
  return new Element(base, new Constant(QVariant(key)));
}

// ---- operands -------------------------------------------------------------------------------------

Expression* Parser::ParseVariableBinding(TokenReader reader) {
  const Token* token = nullptr;
  QString text;
  // The scope is optional: a bare name stands alone, while @A\B:c is put together again from its
  // tokens, leaving out any blanks between them. Once a scope has begun, the colon and a name are
  // required.
  if (reader[QStringLiteral("@")]) {
    if (!reader.ConsumeToken(Identifier, &token)) return nullptr;
    text = QLatin1Char('@') + token->GetLexeme();
    while (reader[Backslash]) {
      if (!reader.ConsumeToken(Identifier, &token)) return nullptr;
      text += QLatin1Char('\\') + token->GetLexeme();
    }
    if (!reader[QStringLiteral(":")]) return nullptr;
    text += QLatin1Char(':');
  }
  if (!reader.ConsumeToken(Identifier, &token)) return nullptr;
  text += token->GetLexeme();
  if (!m_dataPeer) {
    qCritical() << "Parser::ParseVariableBinding Cannot create shared-variable binding without data-peer!";
    return nullptr;
  }
  reader.Commit();
  return new SharedVariableBinding(VariableIdentifier(text), m_dataPeer, m_readOnly, m_live);
}

Expression* Parser::ParsePropertyBinding(TokenReader reader) {
  if (!reader[QStringLiteral("@")]) return nullptr;
  QObject* object = nullptr;
  if (m_topWidget && reader[KwTopWidget]) object = m_topWidget;
  else if (m_widget && reader[KwWidget]) object = m_widget;
  else return nullptr;
  const Token* token = nullptr;
  while (reader[Backslash]) {
    if (!reader.ConsumeToken(Identifier, &token)) return nullptr;
    // Qt's child search looks at the direct children before it goes deeper.
    QObject* child = object->findChild<QObject*>(token->GetLexeme());
    // findChild may return a deeper descendant when no direct child has the name. The parent test
    // rejects it, so each step of the path goes down exactly one level.
    if (!child || child->parent() != object) return nullptr;
    object = child;
  }
  if (!reader[QStringLiteral(":")] || !reader.ConsumeToken(Identifier, &token)) return nullptr;
  const QString name = token->GetLexeme();
  // The property must exist when the text is parsed, so a misspelt name fails the parse. A dynamic
  // property has to be set beforehand.
  if (!object->property(name.toLatin1().constData()).isValid()) return nullptr;
  reader.Commit();
  return new PropertyBinding(object, name, m_readOnly, m_live);
}

Expression* Parser::ParseExistence(TokenReader reader) {
  if (!reader[KwHasValue]) return nullptr;
  // The operand is a unary term with its suffixes, so HASVALUE a.b tests a.b, and HASVALUE a = b
  // compares the answer for a with b.
  Expression* operand = ParseUnary(reader);
  if (!operand) return nullptr;
  reader.Commit();
  return new Existence(operand);
}

Expression* Parser::ParseNot(TokenReader reader) {
  if (!reader[KwNot]) return nullptr;
  Expression* operand = ParseUnary(reader);
  if (!operand) return nullptr;
  reader.Commit();
  return new Not(operand);
}

Expression* Parser::ParseLiteral(TokenReader reader) {
  const Token* token = nullptr;
  Expression* constant = nullptr;
  // Numbers become doubles even without a fraction, so the integer branches of Add are reached
  // only with values from bindings. A quoted '5' stays text.
  if (reader.ConsumeToken(Number, &token)) constant = new Constant(QVariant(token->GetLexeme().toDouble()));
  else if (reader.ConsumeToken(SingleQuoted, &token) || reader.ConsumeToken(DoubleQuoted, &token))
    constant = new Constant(QVariant(Unquote(token->GetLexeme())));
  if (constant) reader.Commit();
  return constant;
}

}  // namespace Evalon
