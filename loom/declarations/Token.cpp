/*
 * Recognises the tokens at the start of a statement and turns operand tokens into expression
 * nodes. Each recogniser looks only at the beginning of the text it gets, skips no leading spaces,
 * and returns a new token or null; the token's Consumed count tells how far to move on.
 * VariableToken combines an optional package with a name, both read by the length helpers. Its
 * MakeExpression then decides between a shared variable, a property of an object in the widget
 * tree and a variable of the caller's package.
 */
#include "loom/declarations/Token.h"

#include <QDebug>
#include <QLoggingCategory>

#include "loom/declarations/Expression.h"

namespace blueprinter {

namespace {

// The package recogniser's trace line holds the whole rest of the statement:
// written for every variable it would make tokenizing quadratic, so it is
// off unless this category is switched on.
Q_LOGGING_CATEGORY(lcPackageTokens, "loom.declarations.tokens", QtWarningMsg)

struct Keyword {
  const char* text;
  int kind;
};

// Tried in this order; the first match wins.
constexpr Keyword kTwoCharacter[] = {{"!=", TkNotEqual}, {"<=", TkEqualOrSmaller}, {">=", TkEqualOrGreater}};
constexpr Keyword kKeywords[] = {{"OR", TkOr},     {"AND", TkAnd},           {"NOR", TkNor},
                                 {"XOR", TkXor},   {"NAND", TkNand},         {"NOT", TkNot},
                                 {"HASVALUE", TkHasValue}, {"TRUE", TkTrue}, {"FALSE", TkFalse}};
constexpr Keyword kOneCharacter[] = {{"(", TkOpen},     {")", TkClose},    {"[", TkOpenBracket}, {"]", TkCloseBracket},
                                     {"+", TkPlus},     {"-", TkMinus},    {"*", TkMultiply},    {"/", TkDivide},
                                     {"=", TkEqual},    {"<", TkSmaller},  {">", TkGreater},     {".", TkDot}};

// The literal ends at the next quote of the same kind; there is no escape, but the other kind may
// appear inside. The token's text keeps both quotes, and an unclosed literal gives null.
Token* QuotedLiteral(QStringView rest, QChar quote, bool single) {
  if (rest.size() < 2 || rest[0] != quote) return nullptr;
  const qsizetype end = rest.indexOf(quote, 1);
  if (end < 0) return nullptr;
  const QString text = rest.left(end + 1).toString();
  if (single) return new SingleQuoteToken(text);
  return new DoubleQuoteToken(text);
}

// Reads the name characters after a leading letter; 0 when there is none.
qsizetype IdentifierLength(QStringView text, qsizetype from) {
  // A start at or past the end counts as no name, so callers need no check of their own. Dots
  // belong to the name: "page1.text+2" gives 10.
  if (from >= text.size() || !text[from].isLetter()) return 0;
  qsizetype i = from + 1;
  while (i < text.size() && (text[i].isLetterOrNumber() || text[i] == QLatin1Char('_') || text[i] == QLatin1Char('.')))
    ++i;
  return i - from;
}

// A package level is a name too, but it may also start with a digit: the control
// layer names the product families' style sheets "@Applications\300\Customization:..."
// and the family's number is a level of its own.
qsizetype PackageLevelLength(QStringView text, qsizetype from) {
  if (from >= text.size() || !text[from].isDigit()) return IdentifierLength(text, from);
  qsizetype i = from + 1;
  while (i < text.size() && (text[i].isLetterOrNumber() || text[i] == QLatin1Char('_') || text[i] == QLatin1Char('.')))
    ++i;
  return i - from;
}

}  // namespace

bool Token::Traced() { return lcPackageTokens().isDebugEnabled(); }

// Ranks operators from the loosest, 1, to the tightest. The logical operators all share rank 1, so
// AND does not outrank OR. Operands, brackets and the closing parenthesis get 0.
int Token::Precedence() const {
  switch (m_kind) {
    case TkOpen: return 6;
    case TkNot: case TkHasValue: return 5;
    case TkMultiply: case TkDivide: return 4;
    case TkPlus: case TkMinus: return 3;
    case TkEqual: case TkNotEqual: case TkSmaller: case TkGreater: case TkEqualOrSmaller: case TkEqualOrGreater:
      return 2;
    case TkOr: case TkAnd: case TkXor: case TkNor: case TkNand: return 1;
    default: return 0;
  }
}

IExpression* Token::MakeExpression(IDataPeer*, QObject*, const char*, QObject*, QObject*, const QString&,
                                   bool) const {
  if (m_kind == TkTrue) return new ExprConstant(QVariant(true));
  if (m_kind == TkFalse) return new ExprConstant(QVariant(false));
  // Operators end up here, and so do bare identifier and package tokens, which do not override
  // this method.
  return nullptr;
}

Token* Token::ParseNumber(QStringView rest) {
  if (rest.isEmpty()) return nullptr;
  // A leading minus is taken as the sign, so "-2" is one number token. This method cannot tell a
  // sign from a subtraction; a caller that reaches "-2" inside "3-2" has to choose between this
  // and ParseOperator.
  qsizetype i = rest[0] == QLatin1Char('-') ? 1 : 0;
  bool dot = false;
  while (i < rest.size()) {
    const QChar c = rest[i];
    if (c.isDigit()) {
      ++i;
    } else if (c == QLatin1Char('.') && !dot) {
      // Only the first dot belongs to the number: "1.2.3" stops after "1.2" with i at 3.
      dot = true;
      ++i;
    } else {
      break;
    }
  }
  if (i == 0) return nullptr;
  // A lone "-" or "." is no number and is left for ParseOperator, which knows both.
  if (i == 1 && (rest[0] == QLatin1Char('-') || rest[0] == QLatin1Char('.'))) return nullptr;
  // "-." and "1." convert through a locale-free parse; what does not convert reads as 0.
  const double value = rest.left(i).toString().toDouble();
  // The text is rebuilt from the value, so it can be shorter than what was read: "1.50" becomes
  // "1.5". The consumed count therefore comes from i, here 4, and not from the text.
  return new NumberToken(QStringLiteral("%1").arg(value, 0, 'g'), static_cast<int>(i));
}

Token* Token::ParseOperator(QStringView rest) {
  if (rest.isEmpty()) return nullptr;
  // The first character rules most candidates out before a whole comparison.
  const QChar first = rest[0];
  // Two-character operators go first; otherwise "<=" would be taken as "<" with "=" left over.
  for (const Keyword& k : kTwoCharacter) {
    if (first != QLatin1Char(k.text[0])) continue;
    if (rest.startsWith(QLatin1String(k.text))) return new Token(QString::fromLatin1(k.text), k.kind, 2);
  }
  for (const Keyword& k : kKeywords) {
    if (first != QLatin1Char(k.text[0])) continue;
    const QLatin1String word(k.text);
    if (!rest.startsWith(word)) continue;
    // A letter or digit right after the word means that it is only the start of a longer name:
    // "ORDER" is not OR, while "OR(" and an "OR" at the very end are.
    if (rest.size() == word.size() || !rest[word.size()].isLetterOrNumber())
      return new Token(word, k.kind, static_cast<int>(word.size()));
  }
  for (const Keyword& k : kOneCharacter) {
    if (rest[0] == QLatin1Char(k.text[0])) return new Token(QString::fromLatin1(k.text), k.kind, 1);
  }
  return nullptr;
}

IExpression* NumberToken::MakeExpression(IDataPeer*, QObject*, const char*, QObject*, QObject*, const QString&,
                                         bool) const {
  // The constant holds the number as a string, not as a double.
  return new ExprConstant(QVariant(Text()));
}

Token* SingleQuoteToken::Parse(QStringView rest) { return QuotedLiteral(rest, QLatin1Char('\''), true); }

IExpression* SingleQuoteToken::MakeExpression(IDataPeer*, QObject*, const char*, QObject*, QObject*, const QString&,
                                              bool) const {
  return new ExprConstant(m_value);
}

Token* DoubleQuoteToken::Parse(QStringView rest) { return QuotedLiteral(rest, QLatin1Char('"'), false); }

IExpression* DoubleQuoteToken::MakeExpression(IDataPeer*, QObject*, const char*, QObject*, QObject*, const QString&,
                                              bool) const {
  return new ExprConstant(m_value);
}

// Keywords are not excluded: "AND" is a valid name here, so the order in which a caller tries the
// recognisers decides what it becomes.
IdentifierToken* IdentifierToken::Parse(QStringView rest) {
  const qsizetype n = IdentifierLength(rest, 0);
  return n > 0 ? new IdentifierToken(rest.left(n).toString()) : nullptr;
}

PackageToken* PackageToken::Parse(QStringView rest) {
  // With the category off, the macro skips the whole expression, including the copy made by
  // toString.
  qCDebug(lcPackageTokens).noquote() << QStringLiteral("PackageToken::Parse string: '") + rest.toString() + QLatin1Char('\'');
  // The shortest package has three characters, such as "@a:".
  if (rest.size() < 3 || rest[0] != QLatin1Char('@')) return nullptr;
  QStringList levels;
  qsizetype i = 1;
  // Each pass skips a run of backslashes and reads one level. "@TopWidget\check:" gives the levels
  // "TopWidget" and "check" and a token text of 17 characters. A backslash with no level after it,
  // as in "@A\:", makes the whole parse fail.
  while (true) {
    while (i < rest.size() && rest[i] == QLatin1Char('\\')) ++i;
    const qsizetype n = PackageLevelLength(rest, i);
    if (n == 0) return nullptr;
    levels.append(rest.mid(i, n).toString());
    i += n;
    if (i >= rest.size() || rest[i] != QLatin1Char('\\')) break;
  }
  if (levels.isEmpty() || i >= rest.size() || rest[i] != QLatin1Char(':')) return nullptr;
  return new PackageToken(rest.left(i + 1).toString(), levels);
}

// The base class is built before the members, so its text and length must come from the raw
// pointers. The package may be null; the identifier is dereferenced without a check.
VariableToken::VariableToken(PackageToken* package, IdentifierToken* identifier)
    : Token((package ? package->Text() : QString()) + identifier->Text(), TkVariable,
            (package ? package->Length() : 0) + identifier->Length()),
      m_package(package),
      m_identifier(identifier) {
  if (!m_package) return;
  // PackageToken::Parse returns no token without at least one level, so first() has something to
  // return.
  const QString& first = m_package->Levels().first();
  // These three names depend on the widget given to MakeExpression, so no fixed variable can be
  // prepared for them.
  if (first == QLatin1String("Widget") || first == QLatin1String("TopWidget") || first == QLatin1String("ParentWidget"))
    return;
  // The package as written, between "@" and ":".
  const QString& text = m_package->Text();
  // For "@Form:v" the package text is "@Form:", six characters long, and mid(1, 4) leaves "Form".
  m_variable.emplace(m_identifier->Text(), text.mid(1, text.size() - 2));
}

Token* VariableToken::Parse(QStringView rest) {
  PackageToken* package = PackageToken::Parse(rest);
  const qsizetype offset = package ? package->Length() : 0;
  // Text that starts with "@" but holds no valid package also ends here with null, because "@"
  // cannot start a name.
  IdentifierToken* identifier = IdentifierToken::Parse(rest.mid(offset));
  if (!identifier) {
    delete package;
    return nullptr;
  }
  return new VariableToken(package, identifier);
}

IExpression* VariableToken::MakeExpression(IDataPeer* peer, QObject* receiver, const char* slot, QObject* widget,
                                           QObject* topWidget, const QString& package, bool readOnly) const {
  // A written package other than the widget names was resolved in the constructor, so the package
  // argument is ignored here.
  if (m_variable) return new ExprVariable(peer, *m_variable, receiver, slot, readOnly);
  const QString& name = m_identifier->Text();
  if (m_package) {
    // A widget's property, found from the widget, its parent or the top widget.
    const QStringList& levels = m_package->Levels();
    const QString& first = levels.first();
    if (first == QLatin1String("Widget") || first == QLatin1String("TopWidget") ||
        first == QLatin1String("ParentWidget")) {
      // "ParentWidget" falls back to the top widget when there is no widget or it has no parent.
      QObject* object = first == QLatin1String("Widget")      ? widget
                        : first == QLatin1String("TopWidget") ? topWidget
                        : (widget && widget->parent())        ? widget->parent()
                                                              : topWidget;
      // findChild searches all descendants, so a level may skip generations.
      // "@TopWidget\page1\edit1:readOnly" goes from the top widget to page1, then to edit1. A
      // level that is not found ends the walk, and the node is made with a null object.
      for (qsizetype i = 1; i < levels.size() && object; ++i) object = object->findChild<QObject*>(levels[i]);
      return new ExprObjectProperty(object, name, readOnly);
    }
  }
  // A name without a package takes the caller's package. It is looked up on each call because the
  // same token can serve statements with different packages.
  return new ExprVariable(peer, VariableIdentifier(name, package), receiver, slot, readOnly);
}

}  // namespace blueprinter
