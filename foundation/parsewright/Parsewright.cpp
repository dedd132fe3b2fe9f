/*
 * Cuts a text into a linked chain of tokens by registered rules and lets readers walk that chain
 * with backtracking. Rules are registered first, then Tokenize runs, then a TokenReader starts
 * from FirstToken. A reader that misses records what it tested for in the owning Parsewright,
 * under the token it stood on, so readers at one position share one list. The next Tokenize, or
 * destroying the Parsewright, frees tokens and lists, and readers must not be used past that.
 */
#include "foundation/parsewright/Parsewright.h"

Parsewright::Parsewright() = default;

Parsewright::~Parsewright() {
  for (auto& list : m_alternatives) qDeleteAll(list);
}

void Parsewright::RegisterLiteral(int kind, const QString& text) {
  m_rules.push_back(Rule{kind, true, text, QRegularExpression()});
}

void Parsewright::RegisterPattern(int kind, const QString& regularExpression) {
  // Users build a fresh tokenizer for every text with the same few patterns:
  // each thread compiles a pattern once and keeps it.
  thread_local QHash<QString, QRegularExpression> compiled;
  auto it = compiled.find(regularExpression);
  if (it == compiled.end()) {
    // The cache is emptied whole at 256 patterns, which bounds it per thread. Rules hold their own
    // QRegularExpression, so clearing leaves them intact.
    if (compiled.size() >= 256) compiled.clear();
    QRegularExpression pattern(regularExpression);
    pattern.optimize();
    it = compiled.insert(regularExpression, pattern);
  }
  m_rules.push_back(Rule{kind, false, QString(), it.value()});
}

bool Parsewright::Tokenize(const QString& text, QString* error) {
  m_tokens.clear();
  // The lists are keyed by token address, so they must go with the tokens: a new token could get
  // an old address and inherit its misses.
  for (auto& list : m_alternatives) qDeleteAll(list);
  m_alternatives.clear();
  std::vector<std::unique_ptr<Token>> tokens;
  qsizetype p = 0;
  while (p < text.size()) {
    const Rule* best = nullptr;
    // Zero stands for no match so far, so an empty match never wins and p advances on every round.
    // A positive length also means best is set, which the tie test relies on when it reads
    // best->literal.
    qsizetype bestLength = 0;
    for (const Rule& rule : m_rules) {
      qsizetype length = 0;
      if (rule.literal) {
        if (!rule.text.isEmpty() && QStringView(text).mid(p).startsWith(rule.text)) length = rule.text.size();
      } else if (rule.pattern.isValid()) {
        // The text is checked once for valid UTF-16 by the caller's QString;
        // checking it again at every token would make tokenizing quadratic.
        const QRegularExpressionMatch m =
            rule.pattern.match(text, p, QRegularExpression::NormalMatch,
                               QRegularExpression::AnchorAtOffsetMatchOption |
                                   QRegularExpression::DontCheckSubjectStringMatchOption);
        if (m.hasMatch()) length = m.capturedLength(0);
      }
      // Strictly longer only: an earlier rule keeps a tie, and a literal
      // keeps it against a pattern whatever their order.
      if (length > bestLength || (length == bestLength && length > 0 && rule.literal && !best->literal)) {
        best = &rule;
        bestLength = length;
      }
    }
    if (!best) {
      if (error) *error = QStringLiteral("No token at position %1: \"%2\"").arg(p).arg(text.mid(p, 20));
      return false;
    }
    if (best->kind != 0)
      tokens.push_back(std::make_unique<Token>(best->kind, text.mid(p, bestLength), static_cast<int>(p)));
    p += bestLength;
  }
  // Linking waits until the whole text has matched, so a failure leaves no tokens. The raw m_next
  // pointers survive the move below because only the unique_ptrs change hands.
  for (size_t i = 0; i < tokens.size(); ++i) {
    tokens[i]->m_owner = this;
    if (i + 1 < tokens.size()) tokens[i]->m_next = tokens[i + 1].get();
  }
  m_tokens = std::move(tokens);
  return true;
}

const Token* Parsewright::FirstToken() const { return m_tokens.empty() ? nullptr : m_tokens.front().get(); }

void Parsewright::Record(const Token* at, const Alternative& alternative) {
  QList<Alternative*>& list = m_alternatives[at];
  for (const Alternative* known : list)
    if (*known == alternative) return;
  list.append(new Alternative(alternative));
}

QList<Alternative*> Parsewright::AlternativesAt(const Token* at) const { return m_alternatives.value(at); }

// ---- reader ------------------------------------------------------------------------

TokenReader::TokenReader(const Token* first)
    : m_parent(nullptr), m_owner(first ? first->m_owner : nullptr), m_current(first) {}

TokenReader::TokenReader(const TokenReader& parent)
    : m_parent(const_cast<TokenReader*>(&parent)), m_owner(parent.m_owner), m_current(parent.m_current) {}

bool TokenReader::operator[](int kind) { return ConsumeToken(kind, nullptr); }

bool TokenReader::operator[](const QString& text) {
  if (m_current && m_current->GetLexeme() == text) {
    m_current = m_current->GetNext();
    return true;
  }
  if (m_owner) m_owner->Record(m_current, Alternative{-1, text});
  return false;
}

bool TokenReader::ConsumeToken(int kind, const Token** token) {
  if (m_current && m_current->GetKind() == kind) {
    if (token) *token = m_current;
    m_current = m_current->GetNext();
    return true;
  }
  if (m_owner) m_owner->Record(m_current, Alternative{kind, QString()});
  return false;
}

// Moves the parent by one level only: in nested rules each reader has to commit in turn before the
// root advances.
void TokenReader::Commit() {
  if (m_parent) m_parent->m_current = m_current;
}

QList<Alternative*> TokenReader::GetAlternatives() const {
  return m_owner ? m_owner->AlternativesAt(m_current) : QList<Alternative*>();
}
