/*
 * Splits a placeholder into an optional format and a variable, and produces its current text by
 * reading the variable from the peer and passing it through the formatter, if there is one. The
 * object owns its formatter, so copies clone it, while the peer is only pointed to.
 */
#include "loom/localization/StringData.h"

#include <QDebug>

#include "loom/localization/Formatter.h"
#include "loom/localization/FormatterFactory.h"
#include "loom/varbank/IDataPeer.h"

StringData::StringData(IDataPeer* p, const QString& t) : peer(p), text(t) {
  // The outer characters are taken to be the braces. "{filesize|@Pkg:size}" becomes format
  // "filesize" and source "@Pkg:size"; the first "|" separates them.
  QString inner = text.mid(1, text.size() - 2);
  QString format;
  qDebug().noquote() << "StringData::ParseFormat dataSource:" << inner;
  qsizetype bar = inner.indexOf('|');
  if (bar < 0) {
    qDebug() << "StringData::ParseFormat no | found";
  } else {
    format = inner.left(bar);
    inner = inner.mid(bar + 1);
    qDebug().noquote() << "StringData::ParseFormat completed, format:" << format;
  }
  formatter.reset(FormatterFactory::FromFormatName(peer, format));
  GetVariableIdForData(inner);
}

StringData::StringData(const StringData& other)
    : peer(other.peer),
      text(other.text),
      variable(other.variable),
      formatter(other.formatter ? other.formatter->Clone() : nullptr) {}

StringData& StringData::operator=(const StringData& other) {
  if (this == &other) return *this;
  peer = other.peer;
  text = other.text;
  variable = other.variable;
  formatter.reset(other.formatter ? other.formatter->Clone() : nullptr);
  return *this;
}

StringData::StringData(StringData&& other) noexcept = default;
StringData& StringData::operator=(StringData&& other) noexcept = default;
StringData::~StringData() = default;

bool StringData::operator==(const StringData& other) const {
  // The formatter needs no comparison, since the constructor derives it from the peer and the
  // text.
  return peer == other.peer && text == other.text && variable == other.variable;
}

void StringData::GetVariableIdForData(const QString& dataSource) {
  QString source = dataSource.trimmed();
  qDebug().noquote() << "StringData::GetVariableIdForData, dataSource:" << source;
  // Without a leading "@" the variable keeps its default-constructed state.
  if (!source.startsWith('@')) {
    qWarning().noquote() << QString("The string \"%1\" is not a valid variable identifier.").arg(source);
    return;
  }
  // The last colon separates package and name, so "@A:B:size" means "size" in package "A:B".
  qsizetype colon = source.lastIndexOf(':');
  if (colon < 0)
    variable = VariableIdentifier(source, QString());
  else
    variable = VariableIdentifier(source.mid(colon + 1), source.mid(1, colon - 1));
}

QString StringData::GetValueText() const {
  // The placeholder serves as the default value, so it shows up itself when there is nothing to
  // put in its place.
  QVariant raw = peer ? peer->GetValue(variable, text) : QVariant(text);
  if (formatter) return formatter->FormatString(raw);
  return raw.toString();
}

QString StringData::ApplyTo(const QString& target) const {
  QString result = target;
  return result.replace(text, GetValueText(), Qt::CaseSensitive);
}

void StringData::Subscribe(QObject* receiver, const char* slot) const {
  if (!peer) return;
  peer->Subscribe(variable, receiver, slot);
  // A formatter may depend on variables of its own, as SecondsSince does on its wordings, so it
  // subscribes the same receiver.
  if (formatter) formatter->Subscribe(receiver, slot);
}

void StringData::Unsubscribe(QObject* receiver, const char* slot) const {
  if (!peer) return;
  peer->Unsubscribe(variable, receiver, slot);
  if (formatter) formatter->Unsubscribe(receiver, slot);
}
