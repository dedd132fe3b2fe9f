/*
 * Declares a parser that is used in steps: Tokenize loads a statement, Parse builds a tree from
 * the loaded tokens, and GetParsingResult reports on both. Parse sets its counters back and leaves
 * the tokens in place, so it can run again on them with another peer or widget. Messages of
 * earlier runs remain until Reset or the next Tokenize.
 */
#pragma once

#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <memory>

#include "loom/declarations/IParser.h"
#include "loom/declarations/ParsingResult.h"

namespace blueprinter {

class Token;
struct TokenList;

// Turns one statement into an expression tree by precedence climbing, with
// bracketed sub-expressions, "[...]" indexing and "." member access.
class Parser : public IParser {
 public:
  Parser();
  ~Parser() override;

  IParser* Clone() override;
  IParsingResult* GetParsingResult() override;
  void Reset() override;
  void Tokenize(const QString& statement) override;
  IExpression* Parse(IDataPeer* peer, QObject* receiver, const char* slot, QObject* widget, QObject* topWidget,
                     const QString& package, bool readOnly) override;

  // Holds the pairs found by the last Parse; the object pointers do not keep the objects alive.
  virtual QSet<QPair<QObject*, QString>> GetPropertyReferences() const;

 private:
  Token* GetToken(QStringView rest);
  IExpression* CreateExpression(int minimum, const QString& package, bool readOnly);
  IExpression* CreateBinOpExpression(int precedence, IExpression* left, const QString& package, bool readOnly);
  IExpression* CreateParenthesisedExpression(const QString& package, bool readOnly);
  IExpression* CreateExistenceExpression(int minimum, const QString& package, bool readOnly);
  IExpression* CreateNegatedExpression(int minimum, const QString& package, bool readOnly);
  IExpression* CreateAtomicExpression(const QString& package, bool readOnly);
  IExpression* CreateVariableExpression(IExpression* operand, const QString& package, bool readOnly);
  IExpression* CreateArrayExpression(IExpression* base, const QString& package, bool readOnly);
  IExpression* CreatePropertyExpression(IExpression* base, const QString& package, bool readOnly);
  // Counts the current token too: with 5 tokens and m_p at 2 it gives 3.
  int Remaining() const { return static_cast<int>(m_tokens.size()) - m_p; }
  int KindAt(int index) const;

  // The statement's tokens, owned by m_owner, which parsers of the same
  // statement on this thread share.
  std::shared_ptr<const TokenList> m_owner;
  // Bare pointers that are valid only while m_owner holds the list.
  QList<const Token*> m_tokens;
  // Index of the next unread token.
  int m_p = 0;
  int m_depth = 0;
  // Counts over the whole Parse and is not lowered when a form is given up.
  int m_operators = 0;
  IDataPeer* m_peer = nullptr;
  QObject* m_receiver = nullptr;
  const char* m_slot = nullptr;
  QObject* m_widget = nullptr;
  QObject* m_topWidget = nullptr;
  QSet<QPair<QObject*, QString>> m_propertyReferences;
  ParsingResult m_result;
};

}  // namespace blueprinter
