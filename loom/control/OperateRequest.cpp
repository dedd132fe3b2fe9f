#include "loom/control/OperateRequest.h"

#include <QVariant>
#include <array>
#include <cstring>
#include <iterator>
#include <string_view>

#include "foundation/jsonette/Jsonette.h"

namespace {

// The member names and actions of the protocol, made once: most strings of a
// request are one of them.
const QString* KnownText(std::string_view bytes) {
  static const QString kTexts[] = {QStringLiteral("identifier"),    QStringLiteral("defaultValue"),
                                   QStringLiteral("value"),         QStringLiteral("changeFlags"),
                                   QStringLiteral("GetValue"),      QStringLiteral("SetValue"),
                                   QStringLiteral("IncreaseValue"), QStringLiteral("Subscribe"),
                                   QStringLiteral("Unsubscribe")};
  static const std::string_view kBytes[] = {"identifier",    "defaultValue", "value",
                                            "changeFlags",   "GetValue",     "SetValue",
                                            "IncreaseValue", "Subscribe",    "Unsubscribe"};
  // Most strings of a request are not one of them: their length and first
  // byte tell at once.
  if (bytes.size() < 5 || bytes.size() > 13) return nullptr;
  for (size_t i = 0; i < std::size(kBytes); ++i)
    if (bytes.size() == kBytes[i].size() && bytes[0] == kBytes[i][0] && bytes == kBytes[i])
      return &kTexts[i];
  return nullptr;
}

class Scanner {
 public:
  Scanner(const QByteArray& text, OperateRequestReader& reader)
      : p_(text.constData()), end_(p_ + text.size()), reader_(reader) {}

  bool AtEnd() const { return p_ == end_; }

  bool Word(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0)
      return false;
    p_ += word.size();
    return true;
  }

  // A string without escapes; its bytes decode as the general reader decodes them.
  bool String(QString& out) {
    if (p_ >= end_ || *p_ != '"') return false;
    const char* start = ++p_;
    // Up to the closing quote, with no escape before it.
    const auto* quote = static_cast<const char*>(std::memchr(start, '"', size_t(end_ - start)));
    if (!quote || std::memchr(start, '\\', size_t(quote - start))) return false;
    p_ = quote;
    out = reader_.Decode(std::string_view(start, static_cast<size_t>(p_ - start)));
    ++p_;
    return true;
  }

  // A string, or a number, true, false or null as the general reader reads it.
  bool Scalar(QVariant& out) {
    if (p_ < end_ && *p_ == '"') {
      QString text;
      if (!String(text)) return false;
      out = text;
      return true;
    }
    const char* start = p_;
    while (p_ < end_ && IsScalarByte(*p_)) ++p_;
    if (p_ == start) return false;
    bool ok = false;
    out = Jsonette::JsonToQVariant(QByteArray::fromRawData(start, p_ - start), &ok);
    return ok;
  }

 private:
  static bool IsScalarByte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
           c == '+' || c == '.';
  }

  const char* p_;
  const char* end_;
  OperateRequestReader& reader_;
};

// Longer strings are decoded each time rather than kept.
constexpr size_t kRecentMax = 64;

}  // namespace

QString OperateRequestReader::Decode(std::string_view bytes) {
  // The general reader gives the empty string as a null one.
  if (bytes.empty()) return QString();
  if (const QString* known = KnownText(bytes)) return *known;
  if (bytes.size() > kRecentMax) return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
  for (const Recent& recent : recent_)
    if (recent.bytes.size() == qsizetype(bytes.size()) &&
        std::memcmp(recent.bytes.constData(), bytes.data(), bytes.size()) == 0)
      return recent.text;
  Recent& slot = recent_[next_];
  next_ = (next_ + 1) % recent_.size();
  slot.bytes = QByteArray(bytes.data(), qsizetype(bytes.size()));
  slot.text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
  return slot.text;
}

bool OperateRequestReader::Read(const QByteArray& text, OperateRequest& request) {
  Scanner in(text, *this);
  if (!in.Word(R"({"LoomApi": "OperateRemoteDataPeer", "Data": {"Handle": )") ||
      !in.String(request.handle) || !in.Word(R"(, "Action": )") || !in.String(request.action) ||
      !in.Word(R"(, "Parameters": {)"))
    return false;
  request.members.clear();
  if (!in.Word("}")) {
    for (;;) {
      QString name;
      QVariant value;
      if (!in.String(name) || !in.Word(": ") || !in.Scalar(value)) return false;
      request.members.append(qMakePair(std::move(name), std::move(value)));
      if (in.Word("}")) break;
      if (!in.Word(", ")) return false;
    }
  }
  return in.Word("}}") && in.AtEnd();
}

namespace {

// The string that opens at `p` (after its quote) up to its closing quote,
// without an escape, as Scanner::String takes it; `p` then follows the quote.
bool PlainString(const char*& p, const char* end, std::string_view& out) {
  const auto* quote = static_cast<const char*>(std::memchr(p, '"', size_t(end - p)));
  if (!quote || std::memchr(p, '\\', size_t(quote - p))) return false;
  out = std::string_view(p, size_t(quote - p));
  p = quote + 1;
  return true;
}

// Of a fixed size, so that the compare is made inline.
template <size_t N>
bool Literal(const char*& p, const char* end, const char (&word)[N]) {
  constexpr size_t size = N - 1;
  if (size_t(end - p) < size || std::memcmp(p, word, size) != 0) return false;
  p += size;
  return true;
}

}  // namespace

bool ReadGetValueText(QByteArrayView text, GetValueText& out) {
  const char* p = text.data();
  const char* const end = p + text.size();
  return Literal(p, end, R"({"LoomApi": "OperateRemoteDataPeer", "Data": {"Handle": ")") &&
         PlainString(p, end, out.handle) &&
         Literal(p, end, R"(, "Action": "GetValue", "Parameters": {"identifier": ")") &&
         PlainString(p, end, out.identifier) && Literal(p, end, R"(, "defaultValue": ")") &&
         PlainString(p, end, out.defaultValue) && Literal(p, end, "}}}") && p == end;
}

QVariant OperateRequest::Parameter(QStringView name) const {
  for (auto it = members.crbegin(); it != members.crend(); ++it)
    if (it->first == name) return it->second;
  return QVariant();
}

QVariantHash OperateRequest::Parameters() const {
  QVariantHash parameters;
  for (const auto& [name, value] : members) parameters.insert(name, value);
  return parameters;
}

// A text value as the JSON writer writes it: its UTF-8 in quotes, with the
// double quote, the backslash and the control characters escaped.
namespace {

// The room each byte below 0x80 takes written.
constexpr std::array<unsigned char, 128> kAsciiRoom = [] {
  std::array<unsigned char, 128> room{};
  for (size_t u = 0; u < 128; ++u) room[u] = u >= 0x20 ? 1 : 6;
  for (unsigned char u : {'"', '\\', '\b', '\f', '\n', '\r', '\t'}) room[u] = 2;
  return room;
}();

inline qsizetype AsciiSize(unsigned char u) { return kAsciiRoom[u]; }

// Writes one byte below 0x80, escaped where it must be.
inline char* WriteAscii(char* out, unsigned char u) {
  static const char kHex[] = "0123456789abcdef";
  if (kAsciiRoom[u] == 1) {
    *out++ = static_cast<char>(u);
    return out;
  }
  *out++ = '\\';
  switch (u) {
    case '"': *out++ = '"'; break;
    case '\\': *out++ = '\\'; break;
    case '\b': *out++ = 'b'; break;
    case '\f': *out++ = 'f'; break;
    case '\n': *out++ = 'n'; break;
    case '\r': *out++ = 'r'; break;
    case '\t': *out++ = 't'; break;
    default:
      *out++ = 'u';
      *out++ = '0';
      *out++ = '0';
      *out++ = kHex[u >> 4];
      *out++ = kHex[u & 15];
  }
  return out;
}

}  // namespace

qsizetype JsonStringSize(QByteArrayView utf8) {
  qsizetype size = 2;
  for (const char c : utf8) {
    const auto u = static_cast<unsigned char>(c);
    size += u < 0x80 ? AsciiSize(u) : 1;
  }
  return size;
}

char* WriteJsonString(char* out, QByteArrayView utf8) {
  *out++ = '"';
  for (const char c : utf8) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80)
      out = WriteAscii(out, u);
    else
      *out++ = c;
  }
  *out++ = '"';
  return out;
}

char* WriteJsonText(char* out, QStringView text) {
  *out++ = '"';
  for (const QChar qc : text) {
    const char16_t u = qc.unicode();
    if (u < 0x80) {
      out = WriteAscii(out, static_cast<unsigned char>(u));
    } else if (u < 0x800) {
      *out++ = static_cast<char>(0xC0 | (u >> 6));
      *out++ = static_cast<char>(0x80 | (u & 0x3F));
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      return nullptr;
    } else {
      *out++ = static_cast<char>(0xE0 | (u >> 12));
      *out++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  *out++ = '"';
  return out;
}

void AppendJsonString(QByteArray& out, const QString& text) {
  // Written in one go into room for the longest form, then cut to its size.
  const qsizetype start = out.size();
  out.resize(start + JsonTextRoom(text.size()));
  if (const char* end = WriteJsonText(out.data() + start, text)) {
    out.resize(end - out.constData());
    return;
  }
  const QByteArray utf8 = text.toUtf8();
  out.resize(start + JsonStringSize(utf8));
  WriteJsonString(out.data() + start, utf8);
}
