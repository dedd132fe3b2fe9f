/*
 * Turns JSON text into a QVariant by recursive descent, building the result as it reads. One
 * Parser serves one call of Read and holds a cursor into the caller's bytes that the reading
 * methods share and move forward. ReadValue picks a method from the first character, and
 * ReadObject and ReadArray call it back for their contents, passing the nesting depth along. The
 * first mistake makes a method return false, which passes straight up to Read, so no partly built
 * value reaches the caller.
 */
#include "foundation/jsonette/JsonReader.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <limits>

namespace {

// Keeps only pointers into the QByteArray, so the bytes must outlive the parser and stay
// unchanged.
class Parser {
 public:
  explicit Parser(const QByteArray& text) : p_(text.constData()), end_(p_ + text.size()) {}

  // Reaching the end is part of success: "{} x" fails because the x is left over.
  bool ReadDocument(QVariant& value) {
    SkipBlanks();
    if (!ReadValue(value, 0)) return false;
    SkipBlanks();
    return p_ == end_;
  }

 private:
  void SkipBlanks() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  // Moves the cursor only when the whole word matched, and checks the end before each byte, so
  // "tru" fails without reading past the text.
  bool Literal(const char* word) {
    const char* q = p_;
    for (; *word; ++word, ++q)
      if (q >= end_ || *q != *word) return false;
    p_ = q;
    return true;
  }

  // `depth` counts the containers already open around this value. The literal cases set `value`
  // before the word is checked, which does no harm because Read drops the value on failure.
  bool ReadValue(QVariant& value, int depth) {
    if (p_ >= end_) return false;
    switch (*p_) {
      case '{':
        return ReadObject(value, depth + 1);
      case '[':
        return ReadArray(value, depth + 1);
      case '"': {
        QString s;
        if (!ReadString(s)) return false;
        value = s;
        return true;
      }
      case 't':
        value = true;
        return Literal("true");
      case 'f':
        value = false;
        return Literal("false");
      case 'n':
        value = QVariant();
        return Literal("null");
      default:
        return ReadNumber(value);
    }
  }

  // The outermost container has depth 1, so 256 nested levels are accepted and the 257th is
  // refused before its bracket is consumed.
  bool ReadObject(QVariant& value, int depth) {
    if (depth > JsonReader::kMaxDepth) return false;
    ++p_;
    QVariantMap map;
    SkipBlanks();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      value = map;
      return true;
    }
    for (;;) {
      SkipBlanks();
      QString name;
      // After a comma the loop comes back here and demands a quote, which is why {"a": 1,} is
      // refused.
      if (p_ >= end_ || *p_ != '"' || !ReadString(name)) return false;
      SkipBlanks();
      if (p_ >= end_ || *p_ != ':') return false;
      ++p_;
      SkipBlanks();
      QVariant member;
      if (!ReadValue(member, depth)) return false;
      // Inserting replaces an earlier value, so the last of several members with one name wins.
      map.insert(name, member);
      SkipBlanks();
      if (p_ >= end_) return false;
      if (*p_ == '}') {
        ++p_;
        value = map;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
    }
  }

  bool ReadArray(QVariant& value, int depth) {
    if (depth > JsonReader::kMaxDepth) return false;
    ++p_;
    QVariantList list;
    SkipBlanks();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      value = list;
      return true;
    }
    for (;;) {
      SkipBlanks();
      QVariant element;
      if (!ReadValue(element, depth)) return false;
      list.append(element);
      SkipBlanks();
      if (p_ >= end_) return false;
      if (*p_ == ']') {
        ++p_;
        value = list;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
    }
  }

  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Checks that four bytes remain before touching them, and leaves the cursor in place on failure.
  bool ReadHex4(unsigned& unit) {
    if (end_ - p_ < 4) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      int d = HexDigit(p_[i]);
      if (d < 0) return false;
      unit = unit * 16 + static_cast<unsigned>(d);
    }
    p_ += 4;
    return true;
  }

  static void AppendUtf8(QByteArray& out, char32_t c) {
    QString s = QString::fromUcs4(&c, 1);
    out += s.toUtf8();
  }

  bool ReadString(QString& s) {
    ++p_;  // the opening quote
    QByteArray bytes;
    for (;;) {
      // Plain stretches are copied as raw bytes. Bytes of a multi-byte UTF-8 character are 0x80 or
      // above, so none can be mistaken for a quote or backslash.
      const char* run = p_;
      while (p_ < end_ && *p_ != '"' && *p_ != '\\') ++p_;
      bytes.append(run, p_ - run);
      if (p_ >= end_) return false;
      if (*p_ == '"') {
        ++p_;
        // Decoding waits until the string is complete, so characters from escapes and raw bytes go
        // through the same conversion.
        s = QString::fromUtf8(bytes);
        return true;
      }
      ++p_;  // the backslash
      if (p_ >= end_) return false;
      char e = *p_++;
      switch (e) {
        case '"': bytes += '"'; break;
        case '\\': bytes += '\\'; break;
        case '/': bytes += '/'; break;
        case 'b': bytes += '\b'; break;
        case 'f': bytes += '\f'; break;
        case 'n': bytes += '\n'; break;
        case 'r': bytes += '\r'; break;
        case 't': bytes += '\t'; break;
        case 'u': {
          unsigned unit = 0;
          if (!ReadHex4(unit)) return false;
          char32_t c = unit;
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            unsigned low = 0;
            const char* mark = p_;
            if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u' && (p_ += 2, ReadHex4(low)) &&
                low >= 0xDC00 && low <= 0xDFFF) {
              c = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            } else {
              p_ = mark;
              c = 0xFFFD;
            }
          } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            c = 0xFFFD;
          }
          AppendUtf8(bytes, c);
          break;
        }
        default:
          return false;
      }
    }
  }

  bool ReadNumber(QVariant& value) {
    const char* start = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    const char* digits = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    // Needs at least one digit and refuses a leading zero: "-" and "01" fail, "0" and "-0" pass.
    if (p_ == digits || (*digits == '0' && p_ - digits > 1)) return false;
    bool integral = true;
    if (p_ < end_ && *p_ == '.') {
      integral = false;
      const char* frac = ++p_;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      if (p_ == frac) return false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      const char* exp = p_;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      if (p_ == exp) return false;
    }
    QByteArray text(start, p_ - start);
    bool ok = false;
    // An integer too long for qlonglong leaves `ok` false and drops to the double conversion
    // below.
    if (integral) {
      qlonglong n = text.toLongLong(&ok);
      if (ok) {
        if (n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max())
          value = static_cast<int>(n);
        else
          value = n;
        return true;
      }
    }
    double d = text.toDouble(&ok);
    // A number beyond the range of a double, such as 1e999, fails the whole text.
    if (!ok) return false;
    value = d;
    return true;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

// `ok` may be null, but then a failed text and a JSON null look the same.
QVariant JsonReader::Read(const QByteArray& utf8, bool* ok) {
  QVariant value;
  Parser parser(utf8);
  bool read = parser.ReadDocument(value);
  if (ok) *ok = read;
  return read ? value : QVariant();
}
