#include "agent/records/C_KWJsonReader.h"

#include "agent/records/C_KWJsonObject.h"

C_KWJsonReader::C_KWJsonReader(const QString& text) : m_text(text + QLatin1Char('#')) {
  m_length = static_cast<int>(m_text.size());
  m_cur = m_text.at(0);
}

C_KWJsonReader::~C_KWJsonReader() {
  while (m_used > 0) delete Pop();
}

C_KWJsonObject* C_KWJsonReader::Result() const { return m_used == 1 ? m_stack[0] : nullptr; }

QString C_KWJsonReader::GetErrorText() const { return C_KWJsonObject::ErrorText(m_error, m_line); }

bool C_KWJsonReader::Push(C_KWJsonObject* value) {
  if (m_used + static_cast<int>(m_frames.size()) >= kStackSlots) {
    delete value;
    m_error = C_KWJsonObject::ErrTooDeep;
    return false;
  }
  m_stack[static_cast<size_t>(m_used++)] = value;
  return true;
}

C_KWJsonObject* C_KWJsonReader::Pop() {
  if (m_used == 0) return nullptr;
  C_KWJsonObject* top = m_stack[static_cast<size_t>(--m_used)];
  m_stack[static_cast<size_t>(m_used)] = nullptr;
  return top;
}

void C_KWJsonReader::Advance() {
  ++m_pos;
  if (m_pos >= m_length) {
    m_end = true;
    m_cur = QChar();
  } else {
    m_cur = m_text.at(m_pos);
  }
}

void C_KWJsonReader::SkipWhitespace() {
  while (!m_end && m_cur.isSpace()) {
    if (m_cur == QLatin1Char('\n')) ++m_line;
    Advance();
  }
}

bool C_KWJsonReader::NextToken() {
  SkipWhitespace();
  m_token.clear();
  m_kind = TokNone;
  m_punct = PNone;
  for (;;) {
    if (m_end) return false;
    const QChar c = m_cur;
    if (c.isLetter()) {
      while (!m_end && (m_cur.isLetter() || m_cur.isDigit())) {
        m_token += m_cur;
        Advance();
      }
      m_kind = TokWord;
      return true;
    }
    if (c.isDigit() || c == QLatin1Char('-')) {
      ReadNumberToken();
      m_kind = TokNumber;
      return true;
    }
    if (c == QLatin1Char('"')) return ReadString();
    static const char kPunct[] = "{}[]:,#";
    for (int i = 0; i < 7; ++i) {
      if (c == QLatin1Char(kPunct[i])) {
        m_token = c;
        m_punct = static_cast<Punct>(i + 1);
        m_kind = TokPunct;
        Advance();
        return true;
      }
    }
    if (c == QLatin1Char('/') && m_pos + 1 < m_length && m_text.at(m_pos + 1) == QLatin1Char('*')) {
      Advance();
      Advance();
      // Line feeds inside a comment are not counted.
      for (;;) {
        if (m_end) return false;
        if (m_cur == QLatin1Char('*') && m_pos + 1 < m_length && m_text.at(m_pos + 1) == QLatin1Char('/')) {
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

void C_KWJsonReader::ReadNumberToken() {
  auto digits = [this] {
    while (!m_end && m_cur.isDigit()) {
      m_token += m_cur;
      Advance();
    }
  };
  if (m_cur == QLatin1Char('-')) {
    m_token += m_cur;
    Advance();
  }
  digits();
  if (!m_end && m_cur == QLatin1Char('.')) {
    m_token += m_cur;
    Advance();
    digits();
  }
  if (!m_end && (m_cur == QLatin1Char('e') || m_cur == QLatin1Char('E'))) {
    m_token += m_cur;
    Advance();
    if (!m_end && (m_cur == QLatin1Char('+') || m_cur == QLatin1Char('-'))) {
      m_token += m_cur;
      Advance();
    }
    digits();
  }
}

bool C_KWJsonReader::ReadString() {
  Advance();  // opening quote
  for (;;) {
    if (m_end) {
      m_error = C_KWJsonObject::ErrUnexpectedEnd;
      return false;
    }
    const QChar c = m_cur;
    if (c == QLatin1Char('"')) {
      Advance();
      m_kind = TokString;
      return true;
    }
    if (c != QLatin1Char('\\')) {
      if (c == QLatin1Char('\n')) ++m_line;
      m_token += c;
      Advance();
      continue;
    }
    Advance();
    if (m_end) {
      m_error = C_KWJsonObject::ErrUnexpectedEnd;
      return false;
    }
    const char16_t e = m_cur.unicode();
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
          if (m_end) {
            m_error = C_KWJsonObject::ErrUnexpectedEnd;
            return false;
          }
          const char16_t h = m_cur.unicode();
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
      default:
        if (e == u'\n') ++m_line;
        m_token += m_cur;
        break;
    }
    Advance();
  }
}

bool C_KWJsonReader::ParseDocument() {
  if (!NextToken()) return false;
  if (!IsPunct(PLBracket) && !IsPunct(PLBrace)) {
    m_error = C_KWJsonObject::ErrSyntax;
    return false;
  }
  return ParseValue() && m_used == 1;
}

bool C_KWJsonReader::ParseScalar() {
  C_KWJsonObject* value = nullptr;
  switch (m_kind) {
    case TokWord:
      if (m_token == QLatin1String("true")) value = new C_KWJsonObject(true);
      else if (m_token == QLatin1String("false")) value = new C_KWJsonObject(false);
      else if (m_token == QLatin1String("null")) value = new C_KWJsonObject();
      else {
        m_error = C_KWJsonObject::ErrBadType;
        return false;
      }
      break;
    case TokString:
      value = new C_KWJsonObject(m_token);
      break;
    case TokNumber: {
      bool ok = false;
      const qlonglong n = m_token.toLongLong(&ok, 10);
      if (ok) {
        value = new C_KWJsonObject(static_cast<long long>(n));
      } else {
        const double d = m_token.toDouble(&ok);
        if (!ok) {
          m_error = C_KWJsonObject::ErrBadNumber;
          return false;
        }
        value = new C_KWJsonObject(d);
      }
      break;
    }
    case TokPunct:
      m_error = C_KWJsonObject::ErrSyntax;
      return false;
    default:
      m_error = C_KWJsonObject::ErrUnknownFatal;
      return false;
  }
  if (!Push(value)) return false;
  return NextToken();
}

bool C_KWJsonReader::OpenContainer(bool object) {
  if (m_used + static_cast<int>(m_frames.size()) >= kStackSlots) {
    m_error = C_KWJsonObject::ErrTooDeep;
    return false;
  }
  m_frames.push_back(Frame{object, 0});
  return NextToken();
}

// Current token is the closing bracket or brace of the innermost open container.
bool C_KWJsonReader::CloseContainer() {
  const Frame frame = m_frames.back();
  if (!NextToken()) return false;
  m_frames.pop_back();
  if (frame.object) {
    auto* object = C_KWJsonObject::NewObject();
    // Pairs are stored last first, so a repeated name keeps its first value.
    for (int i = 0; i < frame.count; ++i) {
      C_KWJsonObject* value = Pop();
      C_KWJsonObject* name = Pop();
      object->Insert(name->GetString(), value);
      delete name;
    }
    return Push(object);
  }
  auto* array = C_KWJsonObject::NewArray();
  for (int i = 0; i < frame.count; ++i) array->Prepend(Pop());
  return Push(array);
}

// Reads one value starting at the current token, nested containers included,
// and leaves the token that follows it current.
bool C_KWJsonReader::ParseValue() {
  enum class Step { Value, Member, AfterValue };
  const size_t base = m_frames.size();
  Step step = Step::Value;
  for (;;) {
    switch (step) {
      case Step::Value:
        if (IsPunct(PLBrace) || IsPunct(PLBracket)) {
          const bool object = IsPunct(PLBrace);
          if (!OpenContainer(object)) return false;
          if (IsPunct(object ? PRBrace : PRBracket)) {
            if (!CloseContainer()) return false;
            step = Step::AfterValue;
          } else {
            step = object ? Step::Member : Step::Value;
          }
          break;
        }
        if (!ParseScalar()) return false;
        step = Step::AfterValue;
        break;
      case Step::Member:
        if (m_kind != TokString) {
          m_error = C_KWJsonObject::ErrStringExpected;
          return false;
        }
        if (!Push(new C_KWJsonObject(m_token))) return false;
        if (!NextToken()) return false;
        if (!IsPunct(PColon)) {
          m_error = C_KWJsonObject::ErrMissingColon;
          return false;
        }
        if (!NextToken()) return false;
        step = Step::Value;
        break;
      case Step::AfterValue: {
        if (m_frames.size() == base) return true;
        Frame& frame = m_frames.back();
        ++frame.count;
        if (IsPunct(PComma)) {
          if (!NextToken()) return false;
          step = frame.object ? Step::Member : Step::Value;
        } else if (IsPunct(frame.object ? PRBrace : PRBracket)) {
          if (!CloseContainer()) return false;
        } else {
          m_error = frame.object ? C_KWJsonObject::ErrMissingBrace : C_KWJsonObject::ErrMissingBracket;
          return false;
        }
        break;
      }
    }
  }
}
