#pragma once

#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <memory>
#include <vector>

// A table-driven tokenizer and a backtracking reader over its tokens.
//
// Kinds are registered as literals (exact text) or patterns (regular
// expressions). At each position the longest match wins; on a tie a literal
// beats a pattern and an earlier registration a later one, so a keyword is
// never read as an identifier and "1.5" stays one number. Tokens of kind 0
// are separators: they are dropped and never reach the reader.

class Parsewright;

class Token {
 public:
  Token(int kind, const QString& lexeme, int position) : m_kind(kind), m_lexeme(lexeme), m_position(position) {}
  int GetKind() const { return m_kind; }
  const QString& GetLexeme() const { return m_lexeme; }
  // Offset of the token's first character in the tokenized text.
  int GetPosition() const { return m_position; }
  const Token* GetNext() const { return m_next; }

 private:
  friend class Parsewright;
  friend class TokenReader;
  Parsewright* m_owner = nullptr;
  int m_kind;
  QString m_lexeme;
  int m_position;
  const Token* m_next = nullptr;
};

// One thing a reader tested for and did not find: a kind, or a text.
struct Alternative {
  int kind = -1;  // -1 when a text was asked for
  QString text;
  QString ToString() const { return kind >= 0 ? QStringLiteral("<%1>").arg(kind) : QLatin1Char('"') + text + QLatin1Char('"'); }
  bool operator==(const Alternative& other) const { return kind == other.kind && text == other.text; }
};

class Parsewright {
 public:
  Parsewright();
  ~Parsewright();
  Parsewright(const Parsewright&) = delete;
  Parsewright& operator=(const Parsewright&) = delete;

  void RegisterLiteral(int kind, const QString& text);
  // An invalid expression is kept and never matches.
  void RegisterPattern(int kind, const QString& regularExpression);

  // Replaces the tokens of an earlier run. False when some character starts
  // no token; error (when not null) then says where.
  bool Tokenize(const QString& text, QString* error);
  // The first token that is not a separator, or null.
  const Token* FirstToken() const;

 private:
  friend class TokenReader;
  struct Rule {
    int kind;
    bool literal;
    QString text;
    QRegularExpression pattern;
  };
  void Record(const Token* at, const Alternative& alternative);
  QList<Alternative*> AlternativesAt(const Token* at) const;

  std::vector<Rule> m_rules;
  std::vector<std::unique_ptr<Token>> m_tokens;
  // What readers tested for and missed, by the token they stood on (null: the end).
  QHash<const Token*, QList<Alternative*>> m_alternatives;
};

// A position in the token list. A reader made from another one is its child:
// it starts at the parent's position, moves on its own, and moves the parent
// only by Commit, so a rule that fails consumes nothing. Copies are children.
class TokenReader {
 public:
  explicit TokenReader(const Token* first);
  TokenReader(const TokenReader& parent);
  TokenReader& operator=(const TokenReader&) = delete;

  bool operator[](int kind);
  bool operator[](const QString& text);
  bool ConsumeToken(int kind, const Token** token);
  void Commit();
  bool IsEnd() const { return m_current == nullptr; }
  const Token* Current() const { return m_current; }
  // What readers tested for and missed at this reader's position; owned by
  // the tokenizer, valid until its next Tokenize. Empty on an empty text.
  QList<Alternative*> GetAlternatives() const;

 private:
  TokenReader* m_parent;
  Parsewright* m_owner;
  const Token* m_current;
};
