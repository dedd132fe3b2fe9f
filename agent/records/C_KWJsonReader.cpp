/*
 * Turns a JSON text into a tree of C_KWJsonObject values in one pass, without recursion.
 * ParseDocument reads the first token and hands over to ParseValue, which relies on NextToken to
 * keep one token current in m_kind, m_punct and the token fields. Containers still being filled
 * wait on m_frames, innermost last, and Place puts a finished value into the innermost one, or
 * into m_result when none is open. A failing step returns false at once and leaves what was built
 * to the destructor.
 */
#include "agent/records/C_KWJsonReader.h"

#include "agent/records/C_KWJsonObject.h"

namespace {

// Names kept for sharing; past this, an object with ever new names (a table
// keyed by ids) has them made each time instead of searched for.
constexpr size_t kMaxNames = 64;

inline bool IsSpace(char16_t c) {
  if (c < 128) return c == ' ' || (c >= 9 && c <= 13);
  return QChar::isSpace(c);
}

inline bool IsLetter(char16_t c) {
  // Setting bit 0x20 folds ASCII upper case onto lower case ('A' 0x41 becomes 0x61), so one range
  // test covers both.
  if (c < 128) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return QChar::isLetter(c);
}

inline bool IsDigit(char16_t c) {
  if (c < 128) return c >= '0' && c <= '9';
  return QChar::isDigit(c);
}

}  // namespace

C_KWJsonReader::C_KWJsonReader(const QString& text) : m_text(text) {
  // m_data points into m_text's buffer, so m_text must not change while the reader works.
  m_data = reinterpret_cast<const char16_t*>(m_text.constData());
  m_size = m_text.size();
  m_length = m_size + 1;
}

C_KWJsonReader::~C_KWJsonReader() {
  // Open containers are not yet in their parents: each goes on its own.
  while (!m_frames.empty()) {
    delete m_frames.back().container;
    m_frames.pop_back();
  }
  delete m_result;
}

// While a container is open the tree is incomplete, so null is returned. The reader still owns the
// value: its destructor deletes m_result.
C_KWJsonObject* C_KWJsonReader::Result() const { return m_frames.empty() ? m_result : nullptr; }

QString C_KWJsonReader::GetErrorText() const { return C_KWJsonObject::ErrorText(m_error, m_line); }

void C_KWJsonReader::SkipWhitespace() {
  while (!AtEnd() && IsSpace(Cur())) {
    if (Cur() == u'\n') ++m_line;
    Advance();
  }
}

bool C_KWJsonReader::NextToken() {
  SkipWhitespace();
  // m_token may still hold the text of an earlier string, so it counts only while m_tokenBuilt is
  // set.
  m_tokenBuilt = false;
  m_tokenStart = m_pos;
  m_tokenLength = 0;
  m_kind = TokNone;
  m_punct = PNone;
  for (;;) {
    if (AtEnd()) return false;
    const char16_t c = Cur();
    if (IsLetter(c)) {
      // The start is set again here, as in the other token kinds, because a block comment may have
      // moved m_pos since the loop was entered.
      m_tokenStart = m_pos;
      while (!AtEnd() && (IsLetter(Cur()) || IsDigit(Cur()))) Advance();
      m_tokenLength = m_pos - m_tokenStart;
      m_kind = TokWord;
      return true;
    }
    if (IsDigit(c) || c == u'-') {
      ReadNumberToken();
      m_kind = TokNumber;
      return true;
    }
    if (c == u'"') return ReadString();
    // A character's position plus one becomes its Punct value, so this string and the enum must
    // keep the same order. '#' becomes a token too, but no step of the parser takes it, so it ends
    // in an error there.
    static const char kPunct[] = "{}[]:,#";
    for (int i = 0; i < 7; ++i) {
      if (c == static_cast<char16_t>(kPunct[i])) {
        m_tokenStart = m_pos;
        m_tokenLength = 1;
        m_punct = static_cast<Punct>(i + 1);
        m_kind = TokPunct;
        Advance();
        return true;
      }
    }
    // The bound lets the lookahead reach index m_size, one past the last character (a text ending
    // in '/'), so At must accept that index.
    if (c == u'/' && m_pos + 1 < m_length && At(m_pos + 1) == u'*') {
      Advance();
      Advance();
      // Line feeds inside a comment are not counted.
      for (;;) {
        if (AtEnd()) return false;
        if (Cur() == u'*' && m_pos + 1 < m_length && At(m_pos + 1) == u'/') {
          Advance();
          Advance();
          break;
        }
        Advance();
      }
      SkipWhitespace();
      continue;
    }
    m_error = C_KWJsonObject::ErrBadSeparator;
    return false;
  }
}

// Only marks the extent of the number and checks little: "-", "1." and "1e" are all taken as
// tokens, and ParseScalar's conversion decides whether they are numbers.
void C_KWJsonReader::ReadNumberToken() {
  m_tokenStart = m_pos;
  auto digits = [this] {
    while (!AtEnd() && IsDigit(Cur())) Advance();
  };
  if (Cur() == u'-') Advance();
  digits();
  if (!AtEnd() && Cur() == u'.') {
    Advance();
    digits();
  }
  if (!AtEnd() && (Cur() == u'e' || Cur() == u'E')) {
    Advance();
    if (!AtEnd() && (Cur() == u'+' || Cur() == u'-')) Advance();
    digits();
  }
  m_tokenLength = m_pos - m_tokenStart;
}

// Without escapes the token stays a stretch of the source text, given by start and length. With
// one, it is put together in m_token: for ab\ncd the run "ab" is flushed, a line feed added, and
// "cd" flushed at the closing quote.
bool C_KWJsonReader::ReadString() {
  Advance();  // opening quote
  m_tokenStart = m_pos;
  // Plain characters are taken as runs; only an escape makes the token a text
  // of its own.
  qsizetype run = m_pos;
  auto flush = [&] {
    if (m_pos > run) m_token.append(reinterpret_cast<const QChar*>(m_data + run), m_pos - run);
  };
  for (;;) {
    if (AtEnd()) {
      m_error = C_KWJsonObject::ErrUnexpectedEnd;
      return false;
    }
    const char16_t c = Cur();
    if (c == u'"') {
      if (m_tokenBuilt) {
        flush();
      } else {
        m_tokenLength = m_pos - m_tokenStart;
      }
      Advance();
      m_kind = TokString;
      return true;
    }
    if (c != u'\\') {
      if (c == u'\n') ++m_line;
      Advance();
      continue;
    }
    if (!m_tokenBuilt) {
      m_tokenBuilt = true;
      m_token.clear();
    }
    // Must come before the backslash is passed, or the run would take the backslash in.
    flush();
    Advance();
    if (AtEnd()) {
      m_error = C_KWJsonObject::ErrUnexpectedEnd;
      return false;
    }
    const char16_t e = Cur();
    switch (e) {
      case u'b': m_token += QChar(8); break;
      case u'f': m_token += QChar(12); break;
      case u'n': m_token += QChar(10); break;
      case u'r': m_token += QChar(13); break;
      case u't': m_token += QChar(9); break;
      case u'u': {
        char16_t unit = 0;
        for (int i = 0; i < 4; ++i) {
          Advance();
          if (AtEnd()) {
            m_error = C_KWJsonObject::ErrUnexpectedEnd;
            return false;
          }
          const char16_t h = Cur();
          int v;
          if (h >= u'0' && h <= u'9') v = h - u'0';
          else if (h >= u'a' && h <= u'f') v = h - u'a' + 10;
          else if (h >= u'A' && h <= u'F') v = h - u'A' + 10;
          else {
            m_error = C_KWJsonObject::ErrBadEscape;
            return false;
          }
          unit = static_cast<char16_t>(unit * 16 + v);
        }
        m_token += QChar(unit);
        break;
      }
      // Covers the quote, backslash and slash, which stand for themselves; any other character
      // does too, so \q gives q.
      default:
        if (e == u'\n') ++m_line;
        m_token += QChar(e);
        break;
    }
    Advance();
    run = m_pos;
  }
}

// Returns a shared copy of a name seen before. The search starts after the last hit and wraps
// round, so in an array of objects with the same names in the same order each lookup matches at
// the first comparison once the names are known. Names with escapes bypass the table.
QString C_KWJsonReader::Name() {
  if (m_tokenBuilt) return m_token;
  const QStringView view = TokenView();
  const size_t count = m_names.size();
  for (size_t k = 0; k < count; ++k) {
    size_t i = m_nextName + k;
    if (i >= count) i -= count;
    if (m_names[i] == view) {
      m_nextName = i + 1 < count ? i + 1 : 0;
      return m_names[i];
    }
  }
  QString name = view.toString();
  if (count < kMaxNames) {
    m_names.push_back(name);
    // The next object probably begins with the first name again, so the search restarts there.
    m_nextName = 0;
  }
  return name;
}

bool C_KWJsonReader::ParseDocument() {
  if (!NextToken()) return false;
  // A bare scalar such as 5 is refused at the top level.
  if (!IsPunct(PLBracket) && !IsPunct(PLBrace)) {
    m_error = C_KWJsonObject::ErrSyntax;
    return false;
  }
  return ParseValue() && m_result && m_frames.empty();
}

// Takes ownership of the value. A container must be off m_frames before it comes here, or it would
// be placed into itself.
void C_KWJsonReader::Place(C_KWJsonObject* value) {
  if (m_frames.empty()) {
    delete m_result;
    m_result = value;
    return;
  }
  Frame& frame = m_frames.back();
  if (frame.container->GetType() == C_KWJsonObject::TypeArray) {
    frame.container->GetList()->append(value);
    return;
  }
  // A repeated name keeps its first value.
  C_KWJsonObject::Map& members = *frame.container->GetMap();
  auto at = members.find(frame.name);
  if (at == members.end()) {
    members.insert(frame.name, value);
  } else {
    delete value;
  }
}

C_KWJsonObject* C_KWJsonReader::ParseScalar() {
  switch (m_kind) {
    case TokWord: {
      const QStringView word = TokenView();
      if (word == u"true") return new C_KWJsonObject(true);
      if (word == u"false") return new C_KWJsonObject(false);
      if (word == u"null") return new C_KWJsonObject();
      m_error = C_KWJsonObject::ErrBadType;
      return nullptr;
    }
    case TokString:
      return new C_KWJsonObject(m_tokenBuilt ? m_token : TokenView().toString());
    case TokNumber: {
      const QStringView number = TokenView();
      bool ok = false;
      // Integers are tried first, so 1 becomes an integer but 1.0 and 1e3 become doubles.
      // 9223372036854775808 is one too large for 64 bits and falls through to a double as well.
      const qlonglong n = number.toLongLong(&ok, 10);
      if (ok) return new C_KWJsonObject(static_cast<long long>(n));
      const double d = number.toDouble(&ok);
      if (!ok) {
        m_error = C_KWJsonObject::ErrBadNumber;
        return nullptr;
      }
      return new C_KWJsonObject(d);
    }
    case TokPunct:
      m_error = C_KWJsonObject::ErrSyntax;
      return nullptr;
    default:
      m_error = C_KWJsonObject::ErrUnknownFatal;
      return nullptr;
  }
}

bool C_KWJsonReader::OpenContainer(bool object) {
  if (m_frames.size() >= static_cast<size_t>(kStackSlots)) {
    m_error = C_KWJsonObject::ErrTooDeep;
    return false;
  }
  // The frame owns the new container from here on, so a failing NextToken leaves it for the
  // destructor.
  m_frames.push_back(Frame{object ? C_KWJsonObject::NewObject() : C_KWJsonObject::NewArray(), QString()});
  return NextToken();
}

// Current token is the closing bracket or brace of the innermost open container.
bool C_KWJsonReader::CloseContainer() {
  // The next token is read before the container is popped. If that fails, the container stays on
  // m_frames, Result gives null and the destructor deletes it.
  if (!NextToken()) return false;
  C_KWJsonObject* done = m_frames.back().container;
  m_frames.pop_back();
  Place(done);
  return true;
}

// Reads one value starting at the current token, nested containers included,
// and leaves the token that follows it current.
bool C_KWJsonReader::ParseValue() {
  // For {"a":[1,2]} the object's frame keeps the name "a" while the array has a frame of its own;
  // at ']' the array is popped and placed under "a", and at '}' the object becomes m_result.
  enum class Step { Value, Member, AfterValue };
  const size_t base = m_frames.size();
  Step step = Step::Value;
  for (;;) {
    switch (step) {
      case Step::Value:
        if (IsPunct(PLBrace) || IsPunct(PLBracket)) {
          const bool object = IsPunct(PLBrace);
          if (!OpenContainer(object)) return false;
          // A closing bracket is accepted in place of a value or name only right after the opening
          // one, so [1,] fails with ErrSyntax and {"a":1,} with ErrStringExpected.
          if (IsPunct(object ? PRBrace : PRBracket)) {
            if (!CloseContainer()) return false;
            step = Step::AfterValue;
          } else {
            step = object ? Step::Member : Step::Value;
          }
          break;
        }
        {
          C_KWJsonObject* value = ParseScalar();
          if (!value) return false;
          // Placed before the next token is read, so that the value has an owner if that read
          // fails.
          Place(value);
        }
        if (!NextToken()) return false;
        step = Step::AfterValue;
        break;
      case Step::Member:
        if (m_kind != TokString) {
          m_error = C_KWJsonObject::ErrStringExpected;
          return false;
        }
        m_frames.back().name = Name();
        if (!NextToken()) return false;
        if (!IsPunct(PColon)) {
          m_error = C_KWJsonObject::ErrMissingColon;
          return false;
        }
        if (!NextToken()) return false;
        step = Step::Value;
        break;
      case Step::AfterValue: {
        // Back at the starting depth the value is complete. This must be tested first, as m_frames
        // may now be empty and back() would be invalid.
        if (m_frames.size() == base) return true;
        const bool object = m_frames.back().container->GetType() == C_KWJsonObject::TypeObject;
        if (IsPunct(PComma)) {
          if (!NextToken()) return false;
          step = object ? Step::Member : Step::Value;
        } else if (IsPunct(object ? PRBrace : PRBracket)) {
          if (!CloseContainer()) return false;
        } else {
          m_error = object ? C_KWJsonObject::ErrMissingBrace : C_KWJsonObject::ErrMissingBracket;
          return false;
        }
        break;
      }
    }
  }
}
