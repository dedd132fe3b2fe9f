/*
 * Declares the tokens of the expression language, each holding its text, its kind and the number
 * of characters it took from the statement. The static parse functions return new objects that the
 * caller owns, or null when the text does not begin with such a token. MakeExpression is the step
 * from a token to an expression node, and the literal and variable tokens override it. There are
 * no setters, so a token can be read by several parsers once it is built.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>

#include "loom/types/VariableIdentifier.h"

class IDataPeer;

namespace blueprinter {

class IExpression;

// Token kinds of the expression language.
enum TokenKind {
  // The order carries meaning: the binary operators run without a gap from TkPlus, 6, to TkNand,
  // 20, and IsBinaryOperator tests just that range. A new binary operator has to be placed inside
  // it, and other kinds outside.
  TkIdentifier = 1, TkOpen = 2, TkClose = 3, TkOpenBracket = 4, TkCloseBracket = 5, TkPlus = 6, TkMinus = 7,
  TkMultiply = 8, TkDivide = 9, TkEqual = 10, TkNotEqual = 11, TkSmaller = 12, TkGreater = 13,
  TkEqualOrSmaller = 14, TkEqualOrGreater = 15, TkOr = 16, TkAnd = 17, TkXor = 18, TkNor = 19, TkNand = 20,
  TkNot = 21, TkTrue = 22, TkFalse = 23, TkNumber = 24, TkVariable = 25, TkDot = 26, TkSingleQuote = 27,
  TkDoubleQuote = 28, TkHasValue = 29,
};

class Token {
 public:
  // consumed: how many characters of the statement the token occupied.
  Token(const QString& text, int kind, int consumed) : m_text(text), m_kind(kind), m_consumed(consumed) {}
  // Tokens are handed out as Token pointers, so deleting one must reach the members of the derived
  // class.
  virtual ~Token() = default;
  // A new operand node for this token, owned by the caller, or null.
  // Tokens never change once made: the parsers of one statement share them.
  virtual IExpression* MakeExpression(IDataPeer* peer, QObject* receiver, const char* slot, QObject* widget,
                                      QObject* topWidget, const QString& package, bool readOnly) const;

  const QString& Text() const { return m_text; }
  // Measures the stored text, which need not match Consumed: the number "1.50" is stored as "1.5",
  // with length 3 and 4 characters consumed.
  int Length() const { return static_cast<int>(m_text.size()); }
  int Kind() const { return m_kind; }
  int Precedence() const;
  bool IsBinaryOperator() const { return m_kind >= TkPlus && m_kind <= TkNand; }
  int Position() const { return 0; }
  int Consumed() const { return m_consumed; }

  // Both copy what they need into the token, so the view has to stay valid only during the call.
  static Token* ParseNumber(QStringView rest);
  static Token* ParseOperator(QStringView rest);
  // Whether the recognisers write trace lines (then each statement is
  // tokenized anew, so that every parse writes its lines).
  static bool Traced();

 private:
  QString m_text;
  int m_kind;
  int m_consumed;
};

class NumberToken : public Token {
 public:
  NumberToken(const QString& text, int consumed) : Token(text, TkNumber, consumed) {}
  IExpression* MakeExpression(IDataPeer*, QObject*, const char*, QObject*, QObject*, const QString&,
                              bool) const override;
};

class SingleQuoteToken : public Token {
 public:
  // The text must include both quotes, and they count as consumed. For 'ab' the text has four
  // characters and mid(1, 2) leaves ab.
  explicit SingleQuoteToken(const QString& text)
      : Token(text, TkSingleQuote, static_cast<int>(text.size())), m_value(text.mid(1, text.size() - 2)) {}
  IExpression* MakeExpression(IDataPeer*, QObject*, const char*, QObject*, QObject*, const QString&,
                              bool) const override;
  static Token* Parse(QStringView rest);

 private:
  QVariant m_value;  // the text between the quotes
};

class DoubleQuoteToken : public Token {
 public:
  explicit DoubleQuoteToken(const QString& text)
      : Token(text, TkDoubleQuote, static_cast<int>(text.size())), m_value(text.mid(1, text.size() - 2)) {}
  IExpression* MakeExpression(IDataPeer*, QObject*, const char*, QObject*, QObject*, const QString&,
                              bool) const override;
  static Token* Parse(QStringView rest);

 private:
  QVariant m_value;
};

// Makes no expression by itself, since the inherited MakeExpression gives null for this kind;
// VariableToken wraps it to form an operand.
class IdentifierToken : public Token {
 public:
  explicit IdentifierToken(const QString& text) : Token(text, TkIdentifier, static_cast<int>(text.size())) {}
  static IdentifierToken* Parse(QStringView rest);
};

// Shares the kind TkIdentifier with plain names, so Kind alone does not tell the two apart. The
// text keeps "@" and ":", while the levels hold only the names between the separators.
class PackageToken : public Token {
 public:
  PackageToken(const QString& text, const QStringList& levels)
      : Token(text, TkIdentifier, static_cast<int>(text.size())), m_levels(levels) {}
  const QStringList& Levels() const { return m_levels; }
  static PackageToken* Parse(QStringView rest);

 private:
  QStringList m_levels;
};

class VariableToken : public Token {
 public:
  // Takes ownership of both arguments. The package may be null for a plain name; the identifier
  // may not.
  VariableToken(PackageToken* package, IdentifierToken* identifier);
  IExpression* MakeExpression(IDataPeer* peer, QObject* receiver, const char* slot, QObject* widget,
                              QObject* topWidget, const QString& package, bool readOnly) const override;
  static Token* Parse(QStringView rest);

 private:
  std::unique_ptr<PackageToken> m_package;
  std::unique_ptr<IdentifierToken> m_identifier;
  // The shared variable a written package names, made once.
  std::optional<VariableIdentifier> m_variable;
};

}  // namespace blueprinter
