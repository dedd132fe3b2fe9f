#include "loom/control/OperateRequest.h"

#include <QVariant>
#include <cstring>
#include <string_view>

#include "foundation/jsonette/Jsonette.h"

namespace {

class Scanner {
 public:
  explicit Scanner(const QByteArray& text) : p_(text.constData()), end_(p_ + text.size()) {}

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
    while (p_ < end_ && *p_ != '"' && *p_ != '\\') ++p_;
    if (p_ >= end_ || *p_ != '"') return false;
    out = QString::fromUtf8(start, p_ - start);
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
};

}  // namespace

bool ReadOperateRequest(const QByteArray& text, OperateRequest& request) {
  Scanner in(text);
  if (!in.Word(R"({"LoomApi": "OperateRemoteDataPeer", "Data": {"Handle": )") ||
      !in.String(request.handle) || !in.Word(R"(, "Action": )") || !in.String(request.action) ||
      !in.Word(R"(, "Parameters": {)"))
    return false;
  request.parameters.clear();
  if (!in.Word("}")) {
    for (;;) {
      QString name;
      QVariant value;
      if (!in.String(name) || !in.Word(": ") || !in.Scalar(value)) return false;
      // A name given twice keeps its last value, as in the general reader.
      request.parameters.insert(name, value);
      if (in.Word("}")) break;
      if (!in.Word(", ")) return false;
    }
  }
  return in.Word("}}") && in.AtEnd();
}
