#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantHash>

// An "OperateRemoteDataPeer" request in the exact form the client library
// writes it: members in its order with its separators, strings without escapes
// and "Parameters" of scalar members only. Read straight from the text, it
// spares the round trip the general reader's whole tree of variants; any other
// text (true JSON or not) is left to the general reader, which gives the same
// handle, action and parameters for every text read here.
struct OperateRequest {
  QString handle;
  QString action;
  QVariantHash parameters;
};

// False when the text is not in that form; `request` is then unspecified.
bool ReadOperateRequest(const QByteArray& text, OperateRequest& request);

// A text as the JSON writer of the replies writes it, appended: its UTF-8 in
// double quotes, the double quote, the backslash and the control characters
// escaped (\b \f \n \r \t, else \u00xx).
void AppendJsonString(QByteArray& out, const QString& text);
