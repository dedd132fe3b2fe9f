// The tokenizer's matching rules and the reader's backtracking.
#include <gtest/gtest.h>

#include "foundation/parsewright/Parsewright.h"

namespace {

enum { Blank, Not, Identifier, Number, Other };

struct Lexicon {
  Parsewright p;
  Lexicon() {
    p.RegisterPattern(Blank, QStringLiteral("[ \\t]+"));
    p.RegisterLiteral(Not, QStringLiteral("NOT"));
    p.RegisterPattern(Number, QStringLiteral("(\\d)+(\\.(\\d)+)?"));
    p.RegisterPattern(Identifier, QStringLiteral("[a-zA-Z][a-zA-Z0-9_]*"));
    p.RegisterPattern(Other, QStringLiteral("."));
  }
  QStringList Tokens(const QString& text) {
    QStringList out;
    if (!p.Tokenize(text, nullptr)) return {QStringLiteral("<fail>")};
    for (const Token* t = p.FirstToken(); t; t = t->GetNext())
      out << QStringLiteral("%1:%2").arg(t->GetKind()).arg(t->GetLexeme());
    return out;
  }
};

}  // namespace

TEST(Parsewright, LongestMatchThenLiteralThenEarlierKind) {
  Lexicon l;
  // Longest match: a keyword prefix stays part of the identifier, and a
  // decimal stays one number instead of number, "." and number.
  EXPECT_EQ(l.Tokens(QStringLiteral("NOTE 1.5")), QStringList({"2:NOTE", "3:1.5"}));
  // A tie goes to the literal, although the identifier pattern matches too.
  EXPECT_EQ(l.Tokens(QStringLiteral("NOT x")), QStringList({"1:NOT", "2:x"}));
  // Separators never reach the reader; "1." is a number and a dot.
  EXPECT_EQ(l.Tokens(QStringLiteral("  1. ")), QStringList({"3:1", "4:."}));
  EXPECT_TRUE(l.Tokens(QString()).isEmpty());
}

TEST(Parsewright, NoMatchFailsWithError) {
  Parsewright p;
  p.RegisterPattern(1, QStringLiteral("[a-z]+"));
  QString error;
  EXPECT_FALSE(p.Tokenize(QStringLiteral("ab1"), &error));
  EXPECT_TRUE(error.contains(QLatin1String("2")));
  EXPECT_EQ(p.FirstToken(), nullptr);
  // A pattern that matches nothing at all never loops on an empty match.
  Parsewright empty;
  empty.RegisterPattern(1, QStringLiteral("x*"));
  EXPECT_FALSE(empty.Tokenize(QStringLiteral("y"), nullptr));
}

TEST(Parsewright, ChildReadersMoveTheirParentOnlyOnCommit) {
  Lexicon l;
  ASSERT_TRUE(l.p.Tokenize(QStringLiteral("a + b"), nullptr));
  TokenReader root(l.p.FirstToken());
  {
    TokenReader child(root);
    const Token* token = nullptr;
    EXPECT_TRUE(child.ConsumeToken(Identifier, &token));
    EXPECT_EQ(token->GetLexeme(), QStringLiteral("a"));
    EXPECT_FALSE(child[QStringLiteral("-")]);
    EXPECT_TRUE(child[QStringLiteral("+")]);
  }
  // Not committed: the root has not moved.
  EXPECT_EQ(root.Current()->GetLexeme(), QStringLiteral("a"));
  TokenReader child(root);
  EXPECT_TRUE(child[Identifier]);
  EXPECT_FALSE(child[Number]);
  EXPECT_FALSE(child[QStringLiteral("*")]);
  child.Commit();
  EXPECT_EQ(root.Current()->GetLexeme(), QStringLiteral("+"));
  // What was asked for at the root's position and not found.
  QStringList asked;
  for (const Alternative* a : root.GetAlternatives()) asked << a->ToString();
  EXPECT_EQ(asked, QStringList({"\"-\"", "<3>", "\"*\""}));
  TokenReader last(root);
  EXPECT_TRUE(last[Other]);
  EXPECT_TRUE(last[Identifier]);
  EXPECT_TRUE(last.IsEnd());
  EXPECT_FALSE(last[Identifier]);
}
