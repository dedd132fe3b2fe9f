/*
 * Pulls localization entries one at a time out of an XML stream: ReadHeader has to come first,
 * then ReadEntry is repeated until it returns false. Lists and maps are read recursively through
 * ReadElement and ParseNext, which share the position of the one reader.
 */
#include "loom/localization/StringLoader.h"

#include <QDebug>
#include <QVariantList>
#include <QVariantMap>
#include <QXmlStreamReader>

StringLoader::StringLoader(QXmlStreamReader* r) : reader(r) {}

StringLoader::~StringLoader() = default;

void StringLoader::SkipToToken() {
  // Moves on by at least one token. The end of the document and a parse error also stop the loop,
  // so callers must check the token type.
  for (;;) {
    QXmlStreamReader::TokenType token = reader->readNext();
    if (token != QXmlStreamReader::Characters && token != QXmlStreamReader::Comment) return;
  }
}

bool StringLoader::ReadHeader(QString& version) {
  // This must be the first read on the stream, as only the very first token is StartDocument.
  if (reader->readNext() != QXmlStreamReader::StartDocument) return false;
  for (;;) {
    QXmlStreamReader::TokenType token = reader->readNext();
    if (token == QXmlStreamReader::Characters || token == QXmlStreamReader::Comment ||
        token == QXmlStreamReader::DTD || token == QXmlStreamReader::ProcessingInstruction)
      continue;
    if (token != QXmlStreamReader::StartElement || reader->name() != QLatin1String("LOOMLocalization"))
      return false;
    version = reader->attributes().value("version").toString();
    return true;
  }
}

namespace {

// Both levels name their variables alike: without a package the text belongs
// to "localization", and without a key its name gets the "loctext_" prefix.
void ApplyAttributeRule(QString& id, QString& package, const QString& key) {
  // A given package leaves everything as it is. Otherwise id "ok" without a key becomes
  // "loctext_ok", while with a key it stays "ok".
  if (!package.isEmpty()) return;
  package = "localization";
  if (key.isEmpty()) id = "loctext_" + id;
}

}  // namespace

void StringLoader::ReadElement(QString& id, QString& package, QString& key, QVariant& value) {
  const QString name = reader->name().toString();
  QXmlStreamAttributes attributes = reader->attributes();
  id = attributes.value("id").toString();
  package = attributes.value("package").toString();
  key = attributes.value("key").toString();
  ApplyAttributeRule(id, package, key);
  if (name == "string") {
    // This reads up to the closing tag; a child element inside a string puts the reader into its
    // error state.
    value = reader->readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
    return;
  }
  const bool isList = name == "list";
  QVariantList list;
  QVariantMap map;
  for (;;) {
    SkipToToken();
    // The container's own end tag normally ends the loop; each item has already consumed its own.
    if (reader->tokenType() != QXmlStreamReader::StartElement) break;
    QString itemId, itemPackage, itemKey;
    QVariant itemValue;
    // Must be looked up before ParseNext, which moves the reader past the item's attributes.
    const bool bare = reader->attributes().value("package").isEmpty() && reader->attributes().value("key").isEmpty();
    if (!ParseNext(itemId, itemPackage, itemKey, itemValue)) break;
    if (isList) {
      bool ok = false;
      // The position is what follows the list's id and one separator character: in list
      // "loctext_a", item "loctext_a_2" has position 2.
      int position = itemId.mid(id.size() + 1).toInt(&ok);
      if (!ok || position <= 0)
        list.prepend(itemValue);
      else if (position >= list.size())
        list.append(itemValue);
      else
        list.insert(position, itemValue);
    } else {
      map.insert(bare ? QString("loctext_") : itemKey, itemValue);
    }
  }
  if (isList)
    value = list;
  else
    value = map;
}

bool StringLoader::ParseNext(QString& id, QString& package, QString& key, QVariant& value) {
  const QStringView name = reader->name();
  if (name != QLatin1String("string") && name != QLatin1String("list") && name != QLatin1String("map")) {
    qDebug() << "StringLoader::ParseNext completed, no new element";
    return false;
  }
  ReadElement(id, package, key, value);
  return true;
}

bool StringLoader::ReadEntry(VariableIdentifier& identifier, QVariant& value) {
  for (;;) {
    SkipToToken();
    // An end tag, the end of the document or a parse error finishes the reading.
    if (reader->tokenType() != QXmlStreamReader::StartElement) return false;
    const QStringView name = reader->name();
    // Other elements are no entries; reading goes on inside them.
    if (name != QLatin1String("string") && name != QLatin1String("list") && name != QLatin1String("map")) continue;
    QString id, package, key;
    ReadElement(id, package, key, value);
    identifier = VariableIdentifier(id, package);
    return true;
  }
}
