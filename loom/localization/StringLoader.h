#pragma once
// Reads the entries of a localization file ("LOOMLocalization": strings, lists
// and maps) from a stream it does not own.
#include <QString>
#include <QVariant>

#include "loom/types/VariableIdentifier.h"

class QXmlStreamReader;

class StringLoader {
 public:
  explicit StringLoader(QXmlStreamReader* reader);
  virtual ~StringLoader();

  bool ReadHeader(QString& version);
  // False when no further entry follows.
  bool ReadEntry(VariableIdentifier& identifier, QVariant& value);
  bool ParseNext(QString& id, QString& package, QString& key, QVariant& value);

 private:
  // The next token that is not text or a comment.
  void SkipToToken();
  // Reads the current "string", "list" or "map" element.
  void ReadElement(QString& id, QString& package, QString& key, QVariant& value);

  QXmlStreamReader* reader;
};
