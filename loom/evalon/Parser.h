#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include "foundation/parsewright/Parsewright.h"
#include "loom/evalon/Expression.h"
#include "loom/evalon/IParser.h"

class IDataPeer;

namespace Evalon {

// Recursive descent over the token reader. Every rule works on a child of its
// caller's reader and commits only on success, so a failed rule consumes
// nothing. Nesting and the number of operators are bounded (the limits below):
// a text beyond them does not parse.
class Parser : public IParser {
 public:
  // Past this nesting of terms (brackets, NOT, HASVALUE) the parse fails.
  static constexpr int kMaxDepth = 256;
  // Past this many operator, index and member nodes the parse fails.
  static constexpr int kMaxOperators = 1000;

  Parser(QObject* topWidget, QObject* widget, IDataPeer* dataPeer, bool live);
  ~Parser() override;
  IExpression* Parse(const QString& text) override;

  virtual Expression* ParseRoot(TokenReader reader);
  virtual Expression* ParseTokens(const QString& text, Parsewright* lexicon, QList<Alternative*>* alternatives,
                                  bool readOnly);
  virtual Expression* ParseWithOptions(const QString& text, QList<Alternative*>* alternatives, bool readOnly);
  virtual Expression* ParseExpression(TokenReader reader);
  virtual Expression* ParseLogical(TokenReader reader);
  virtual Expression* ParseLogicalTail(TokenReader reader, Expression* left);
  virtual Expression* ParseComparison(TokenReader reader);
  virtual Expression* ParseComparisonTail(TokenReader reader, Expression* left);
  virtual Expression* ParseSum(TokenReader reader);
  virtual Expression* ParseSumTail(TokenReader reader, Expression* left);
  virtual Expression* ParseUnary(TokenReader reader);
  virtual Expression* ParsePrimary(TokenReader reader);
  virtual Expression* ParseIndex(TokenReader reader, Expression* base);
  virtual Expression* ParseMember(TokenReader reader, Expression* base);
  virtual Expression* ParseVariableBinding(TokenReader reader);
  virtual Expression* ParsePropertyBinding(TokenReader reader);
  virtual Expression* ParseExistence(TokenReader reader);
  virtual Expression* ParseNot(TokenReader reader);
  virtual Expression* ParseLiteral(TokenReader reader);

  // The token kinds registered with the tokenizer.
  enum Kind {
    Blank = 0, KwWidget, KwTopWidget, KwHasValue, KwNot, KwAnd, KwOr, KwXor, KwNand, KwNor, OpEquals, OpGreater,
    OpSmaller, OpNotEquals, OpEqualOrGreater, OpEqualOrSmaller, Backslash, SingleQuoted, DoubleQuoted, Number,
    Identifier, Other
  };

 private:
  bool CountOperator() { return ++m_operators <= kMaxOperators; }

  QObject* m_topWidget;
  QObject* m_widget;
  IDataPeer* m_dataPeer;
  bool m_live;
  bool m_readOnly = true;
  int m_depth = 0;
  int m_operators = 0;
};

}  // namespace Evalon
