#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QVariantHash>
#include <array>
#include <string_view>

// An "OperateRemoteDataPeer" request in the exact form the client library
// writes it: members in its order with its separators, strings without escapes
// and "Parameters" of scalar members only. Read straight from the text, it
// spares the round trip the general reader's whole tree of variants; any other
// text (true JSON or not) is left to the general reader, which gives the same
// handle, action and parameters for every text read here.
struct OperateRequest {
  QString handle;
  QString action;
  // The members of "Parameters" in the order of the text.
  QList<QPair<QString, QVariant>> members;

  // A member's value; of a name given twice the last, as the general reader
  // keeps it; invalid when there is none.
  QVariant Parameter(QStringView name) const;
  // "Parameters" as the general reader gives it.
  QVariantHash Parameters() const;
};

// Reads such requests one after another, keeping the texts of the last strings
// it decoded: a client's requests repeat their handle, identifiers and
// defaults. For one thread at a time.
class OperateRequestReader {
 public:
  // False when the text is not in that form; `request` is then unspecified.
  bool Read(const QByteArray& text, OperateRequest& request);
  // The text of a string's bytes (without escapes).
  QString Decode(std::string_view bytes);

 private:
  struct Recent {
    QByteArray bytes;
    QString text;
  };
  std::array<Recent, 8> recent_;
  size_t next_ = 0;
};

// The client library's request for a text value, in its exact form:
//   {"LoomApi": "OperateRemoteDataPeer", "Data": {"Handle": "H", "Action": "GetValue",
//   "Parameters": {"identifier": "I", "defaultValue": "D"}}}
// with H, I and D free of escapes: the bytes of the three strings, in the text.
// Every text it takes OperateRequestReader::Read takes too, giving the handle
// Decode(H), the action "GetValue" and the parameters "identifier" Decode(I)
// and "defaultValue" Decode(D).
struct GetValueText {
  std::string_view handle;
  std::string_view identifier;
  std::string_view defaultValue;
};
bool ReadGetValueText(QByteArrayView text, GetValueText& out);

// A text as the JSON writer of the replies writes it, appended: its UTF-8 in
// double quotes, the double quote, the backslash and the control characters
// escaped (\b \f \n \r \t, else \u00xx).
void AppendJsonString(QByteArray& out, const QString& text);
// The same for UTF-8 bytes, into room of JsonStringSize(utf8) bytes; the end
// of what was written.
qsizetype JsonStringSize(QByteArrayView utf8);
char* WriteJsonString(char* out, QByteArrayView utf8);
// The same straight from UTF-16, into room of JsonTextRoom(text.size())
// bytes, for a text without surrogates: null for one with any (pairs and lone
// ones go through its UTF-8, whose conversion replaces the lone ones).
constexpr qsizetype JsonTextRoom(qsizetype size) { return 6 * size + 2; }
char* WriteJsonText(char* out, QStringView text);
