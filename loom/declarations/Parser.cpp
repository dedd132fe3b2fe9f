/*
 * Turns a statement into a flat token list and then, by recursive descent, into a tree of
 * expression nodes. Tokenize must come before Parse: it clears the former state and fills
 * m_tokens, from a per-thread cache or by reading the text. Parse then walks that list through the
 * shared index m_p; a method for one form that gives up returns null with the index back at its
 * start, so that another form can be tried there. Problems collect in m_result, which
 * GetParsingResult copies out.
 */
#include "loom/declarations/Parser.h"

#include <QDebug>
#include <QHash>

#include "loom/declarations/Expression.h"
#include "loom/declarations/Token.h"

namespace blueprinter {

// Owns its tokens and deletes them with itself. Copying is barred because two lists with the same
// pointers would delete each token twice.
struct TokenList {
  TokenList() = default;
  TokenList(const TokenList&) = delete;
  TokenList& operator=(const TokenList&) = delete;
  ~TokenList() { qDeleteAll(tokens); }
  QList<const Token*> tokens;
};

namespace {

// Statements nest through recursion; past this depth the parse gives up
// instead of exhausting the stack.
constexpr int kMaxDepth = 256;
// Operator, index and member nodes of one statement; a longer statement would
// give a tree whose evaluation and deletion recurse too deep. With the
// nesting above, the deepest tree accepted evaluates within a 1 MB stack.
constexpr int kMaxOperators = 1000;

const char* const kUnknown = "Unknown parsing error; the expression is not created.";

// Statements recur: a form is made again for every request, a condition is
// evaluated at every trigger. Each thread keeps the tokens of the statements
// it tokenized, up to a bound; a statement that does not tokenize is not
// kept, so that every attempt reports it.
constexpr qsizetype kCachedStatements = 512;

using StatementCache = QHash<QString, std::shared_ptr<const TokenList>>;

StatementCache& CachedStatements() {
  thread_local StatementCache cache;
  return cache;
}

// Counts one level of nesting for as long as it lives, so every return path of CreateExpression
// lowers the depth again.
struct DepthGuard {
  int& depth;
  explicit DepthGuard(int& d) : depth(d) { ++depth; }
  ~DepthGuard() { --depth; }
};

}  // namespace

Parser::Parser() = default;

Parser::~Parser() = default;

// The clone is blank: neither tokens nor results go over to it.
IParser* Parser::Clone() { return new Parser; }

// Hands out a new object that the caller must delete; being a copy, it keeps its content when this
// parser is reset.
IParsingResult* Parser::GetParsingResult() {
  auto* copy = new ParsingResult;
  copy->CopyFrom(&m_result);
  return copy;
}

void Parser::Reset() {
  m_tokens.clear();
  m_owner.reset();
  m_peer = nullptr;
  m_widget = nullptr;
  m_topWidget = nullptr;
  m_result.Reset();
  m_propertyReferences.clear();
}

QSet<QPair<QObject*, QString>> Parser::GetPropertyReferences() const { return m_propertyReferences; }

// ---- tokens ------------------------------------------------------------------------

Token* Parser::GetToken(QStringView rest) {
  // The first reader that accepts the text wins, so this order decides for text that more than one
  // of them would take.
  if (Token* t = Token::ParseNumber(rest)) return t;
  if (Token* t = Token::ParseOperator(rest)) return t;
  if (Token* t = SingleQuoteToken::Parse(rest)) return t;
  if (Token* t = DoubleQuoteToken::Parse(rest)) return t;
  if (Token* t = VariableToken::Parse(rest)) return t;
  qWarning().noquote() << QStringLiteral("Parser::GetToken, no token found in '") + rest.toString() + QLatin1Char('\'');
  return nullptr;
}

void Parser::Tokenize(const QString& statement) {
  Reset();
  const bool traced = Token::Traced();
  StatementCache& cache = CachedStatements();
  // While tokens are traced the cache is neither read nor filled, so the statement is tokenized
  // again each time.
  if (!traced) {
    const auto known = cache.constFind(statement);
    if (known != cache.cend()) {
      m_owner = known.value();
      // The copied list holds bare pointers; m_owner keeps them valid even after the cache drops
      // its entry.
      m_tokens = m_owner->tokens;
      return;
    }
  }
  auto list = std::make_shared<TokenList>();
  // Set before the loop so that the tokens read ahead of a fault stay alive after the early
  // return.
  m_owner = list;
  qsizetype p = 0;
  const QStringView text(statement);
  while (p < text.size()) {
    while (p < text.size() && text[p].isSpace()) ++p;
    if (p >= text.size()) break;
    Token* token = GetToken(text.mid(p));
    if (!token) {
      // The tokens before the fault stay for Parse, as they were read.
      m_tokens = list->tokens;
      m_result.SetPosition(static_cast<int>(p));
      m_result.SetError(QStringLiteral("Parser::Tokenize"), QStringLiteral(__FILE__), __LINE__,
                        QStringLiteral("Unrecognised token at \"%1\".").arg(text.mid(p).toString()));
      return;
    }
    list->tokens.append(token);
    // The loop relies on a token consuming at least one character; with zero it would read the
    // same place forever.
    p += token->Consumed();
  }
  m_tokens = list->tokens;
  if (traced) return;
  // A full cache is emptied whole: with 512 statements kept, the next new one clears them and is
  // stored alone. Lists still in use live on through their parsers.
  if (cache.size() >= kCachedStatements) cache.clear();
  cache.insert(statement, list);
}

// ---- parsing -------------------------------------------------------------------------

int Parser::KindAt(int index) const {
  // Outside the list the kind is 0, so callers may ask about m_p even when it has run past the
  // last token.
  return index >= 0 && index < m_tokens.size() ? m_tokens[index]->Kind() : 0;
}

IExpression* Parser::Parse(IDataPeer* peer, QObject* receiver, const char* slot, QObject* widget,
                           QObject* topWidget, const QString& package, bool readOnly) {
  m_peer = peer;
  m_receiver = receiver;
  m_slot = slot;
  m_widget = widget;
  m_topWidget = topWidget;
  m_propertyReferences.clear();
  m_p = 0;
  m_depth = 0;
  m_operators = 0;
  // A lone token goes straight to the atom. An empty list takes the other way, where
  // CreateExpression returns null and the error below is set.
  IExpression* result = m_tokens.size() == 1 ? CreateAtomicExpression(package, readOnly)
                                             : CreateExpression(0, package, readOnly);
  // This text replaces the current error, but a more exact one set earlier, such as a missing
  // bracket, stays among the messages. A non-null result does not prove success either, since an
  // error from Tokenize is still held.
  if (!result) {
    m_result.SetPosition(0);
    m_result.SetError(QStringLiteral("Parser::Parse"), QStringLiteral(__FILE__), __LINE__, QString::fromLatin1(kUnknown));
  }
  if (m_p + 1 < m_tokens.size()) {
    m_result.SetPosition(0);
    m_result.AddWarning(QStringLiteral("Parser::Parse"), QStringLiteral(__FILE__), __LINE__,
                        QStringLiteral("Did not expect token: \"%1\".").arg(m_tokens[m_p]->Text()));
  }
  return result;
}

// Reads one operand, then folds in the operators after it that bind tighter than minimum. On null
// m_p may have moved, so callers that go on restore it.
IExpression* Parser::CreateExpression(int minimum, const QString& package, bool readOnly) {
  if (m_p >= m_tokens.size()) return nullptr;
  DepthGuard guard(m_depth);
  if (m_depth > kMaxDepth) return nullptr;
  IExpression* operand = CreateParenthesisedExpression(package, readOnly);
  if (!operand) operand = CreateExistenceExpression(minimum, package, readOnly);
  if (!operand) operand = CreateNegatedExpression(minimum, package, readOnly);
  if (!operand) {
    // Index and member suffixes are read only after an atom; the other forms go straight to the
    // operator loop.
    if (IExpression* atomic = CreateAtomicExpression(package, readOnly))
      operand = CreateVariableExpression(atomic, package, readOnly);
  }
  if (!operand) return nullptr;
  // The strict comparison makes equal operators group from the left. In 8 - 3 - 2 the right side
  // of the first minus is read with the precedence of minus, stops at the second minus and yields
  // 3, so the tree is (8 - 3) - 2, which is 3 and not 7.
  while (m_p + 1 < m_tokens.size() && m_tokens[m_p]->Precedence() > minimum) {
    IExpression* node = ++m_operators > kMaxOperators
                            ? nullptr
                            : CreateBinOpExpression(m_tokens[m_p]->Precedence(), operand, package, readOnly);
    if (!node) {
      delete operand;
      return nullptr;
    }
    operand = node;
  }
  return operand;
}

// Takes over left only when a node is returned; on null the caller still owns it and must delete
// it.
IExpression* Parser::CreateBinOpExpression(int precedence, IExpression* left, const QString& package,
                                           bool readOnly) {
  const int start = m_p;
  if (m_p + 1 >= m_tokens.size() || !m_tokens[m_p]->IsBinaryOperator()) return nullptr;
  const int kind = m_tokens[m_p]->Kind();
  ++m_p;
  IExpression* right = CreateExpression(precedence, package, readOnly);
  if (!right) {
    m_p = start;
    return nullptr;
  }
  switch (kind) {
    // The readOnly argument reaches the right operand through CreateExpression, while the operator
    // nodes themselves are given true.
    case TkMultiply: return new ExprMultiply(left, right, true);
    case TkDivide: return new ExprDivide(left, right, true);
    case TkPlus: return new ExprAdd(left, right, true);
    case TkMinus: return new ExprSubstract(left, right, true);
    case TkEqual: return new ExprEqual(left, right, true);
    case TkNotEqual: return new ExprNotEqual(left, right, true);
    case TkSmaller: return new ExprSmaller(left, right, true);
    case TkGreater: return new ExprGreater(left, right, true);
    case TkEqualOrSmaller: return new ExprEqualOrSmaller(left, right, true);
    case TkEqualOrGreater: return new ExprEqualOrGreater(left, right, true);
    case TkOr: return new ExprOr(left, right, true);
    case TkAnd: return new ExprAnd(left, right, true);
    case TkXor: return new ExprXor(left, right, true);
    case TkNor: return new ExprNor(left, right, true);
    case TkNand: return new ExprNand(left, right, true);
    default:
      delete right;
      m_p = start;
      return nullptr;
  }
}

IExpression* Parser::CreateParenthesisedExpression(const QString& package, bool readOnly) {
  const int start = m_p;
  // Three tokens are the least that can hold an opening bracket, an operand and a closing one.
  if (KindAt(m_p) != TkOpen || Remaining() < 3) return nullptr;
  ++m_p;
  // The minimum starts again at 0, so a weaker operator inside the brackets is grouped before a
  // stronger one outside, as in (2 + 3) * 4.
  IExpression* inner = CreateExpression(0, package, readOnly);
  if (!inner) {
    m_p = start;
    return nullptr;
  }
  if (KindAt(m_p) == TkClose) {
    ++m_p;
    return new ExprParentheses(inner, readOnly);
  }
  const QString message = m_p < m_tokens.size()
                              ? QStringLiteral("Encountered \"%1\" instead of \")\".").arg(m_tokens[m_p]->Text())
                              : QStringLiteral("Missing: \")\".");
  m_result.SetError(QStringLiteral("Parser::CreateParenthesisedExpression"), QStringLiteral(__FILE__), __LINE__,
                    message);
  delete inner;
  m_p = start;
  return nullptr;
}

IExpression* Parser::CreateExistenceExpression(int minimum, const QString& package, bool) {
  const int start = m_p;
  if (KindAt(m_p) != TkHasValue || Remaining() < 2) return nullptr;
  ++m_p;
  // The operand is built with readOnly true, whatever the caller asked for.
  IExpression* operand = CreateExpression(minimum, package, true);
  if (!operand) {
    m_p = start;
    return nullptr;
  }
  return new ExprExistence(operand, true);
}

IExpression* Parser::CreateNegatedExpression(int minimum, const QString& package, bool readOnly) {
  const int start = m_p;
  if (KindAt(m_p) != TkNot || Remaining() < 2) return nullptr;
  ++m_p;
  // The caller's minimum is passed on, so the negation covers the operators that bind tighter than
  // it: at minimum 0, a negation before a = b applies to the comparison and not to a alone.
  IExpression* operand = CreateExpression(minimum, package, readOnly);
  if (!operand) {
    m_p = start;
    return nullptr;
  }
  return new ExprNot(operand, readOnly);
}

// Lets the token build its own node and steps past it only on success. A property reference noted
// here remains even if the tree around it is later dropped.
IExpression* Parser::CreateAtomicExpression(const QString& package, bool readOnly) {
  if (m_p >= m_tokens.size()) return nullptr;
  IExpression* node =
      m_tokens[m_p]->MakeExpression(m_peer, m_receiver, m_slot, m_widget, m_topWidget, package, readOnly);
  if (!node) return nullptr;
  // Only a variable token reads a widget property.
  if (m_tokens[m_p]->Kind() == TkVariable) {
    if (auto* property = dynamic_cast<ExprObjectProperty*>(node))
      m_propertyReferences.insert(qMakePair(property->GetObject(), property->GetPropertyName()));
  }
  ++m_p;
  return node;
}

// Returns the outermost node built around operand, or operand itself when no suffix follows, so
// the result is not null for a non-null operand.
IExpression* Parser::CreateVariableExpression(IExpression* operand, const QString& package, bool readOnly) {
  IExpression* array = CreateArrayExpression(operand, package, readOnly);
  IExpression* base = array ? array : operand;
  IExpression* property = CreatePropertyExpression(base, package, readOnly);
  return property ? property : base;
}

IExpression* Parser::CreateArrayExpression(IExpression* base, const QString& package, bool readOnly) {
  const int start = m_p;
  if (Remaining() < 3) return nullptr;
  IExpression* last = nullptr;
  while (KindAt(m_p) == TkOpenBracket) {
    const int open = m_p;
    ++m_p;
    IExpression* index = CreateExpression(0, package, readOnly);
    if (!index) {
      m_p = open;
      break;
    }
    if (KindAt(m_p) == TkCloseBracket) {
      if (++m_operators > kMaxOperators) {
        delete index;
        m_p = open;
        break;
      }
      ++m_p;
      // Each index wraps the one before: a[1][2] first gives a node for a[1], which then becomes
      // the base of the node for [2].
      last = new ExprArray(last ? last : base, index, readOnly);
      if (Remaining() < 3) break;
      continue;
    }
    const QString message = m_p < m_tokens.size()
                                ? QStringLiteral("Encountered \"%1\" instead of \"]\".").arg(m_tokens[m_p]->Text())
                                : QStringLiteral("Missing: \"]\".");
    m_result.SetError(QStringLiteral("Parser::CreateArrayExpression"), QStringLiteral(__FILE__), __LINE__, message);
    delete index;
    break;
  }
  if (!last) m_p = start;
  return last;
}

IExpression* Parser::CreatePropertyExpression(IExpression* base, const QString& package, bool readOnly) {
  const int start = m_p;
  // The order of these tests matters: the operator count rises only when a dot with a token after
  // it is really there.
  if (KindAt(m_p) != TkDot || m_p + 1 >= m_tokens.size() || ++m_operators > kMaxOperators) return nullptr;
  ++m_p;
  IExpression* key = CreateAtomicExpression(package, readOnly);
  if (!key) {
    m_p = start;
    return nullptr;
  }
  IExpression* node = new ExprProperty(base, key, readOnly);
  // Reading suffixes again from the new node handles chains: in a.b[0].c the index applies to a.b,
  // and c to the indexed value.
  return CreateVariableExpression(node, package, readOnly);
}

}  // namespace blueprinter
