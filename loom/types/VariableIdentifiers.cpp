/*
 * Fills a hash set of identifiers from a list or from separated text and joins it back into text;
 * duplicates collapse and the input order is lost.
 */
#include "loom/types/VariableIdentifiers.h"

#include <QStringList>

VariableIdentifiers::VariableIdentifiers() = default;

VariableIdentifiers::VariableIdentifiers(const VariableIdentifiers& other) = default;

VariableIdentifiers::VariableIdentifiers(const QList<VariableIdentifier>& list) {
  for (const VariableIdentifier& id : list) insert(id);
}

VariableIdentifiers::~VariableIdentifiers() = default;

VariableIdentifiers& VariableIdentifiers::operator=(const VariableIdentifiers& other) = default;

void VariableIdentifiers::Assign(const QString& text, const QString& separator) {
  clear();
  const QStringList parts = text.split(separator, Qt::SkipEmptyParts);
  for (const QString& part : parts) {
    // A blank part would otherwise become an identifier with an empty name. Split at ",", the text
    // "@A:b, ,@A:b" leaves a single entry.
    if (!part.trimmed().isEmpty()) insert(VariableIdentifier(part));
  }
}

QString VariableIdentifiers::ToString(const QString& separator) const {
  QStringList texts;
  texts.reserve(size());
  for (const VariableIdentifier& id : *this) texts.append(id.ToString());
  return texts.join(separator);
}

VariableIdentifiers& VariableIdentifiers::operator=(const QList<VariableIdentifier>& list) {
  clear();
  for (const VariableIdentifier& id : list) insert(id);
  return *this;
}
