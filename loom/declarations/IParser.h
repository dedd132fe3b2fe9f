#pragma once

#include <QObject>
#include <QString>

#include "loom/declarations/IExpression.h"
#include "loom/declarations/IParsingResult.h"

class IDataPeer;

namespace blueprinter {

class IParser {
 public:
  virtual ~IParser() {}
  // A new, empty parser of the same kind; the caller deletes it.
  virtual IParser* Clone() = 0;
  // A copy of the current result; the caller deletes it.
  virtual IParsingResult* GetParsingResult() = 0;
  virtual void Reset() = 0;
  virtual void Tokenize(const QString& statement) = 0;
  // The tree of the tokenized statement, owned by the caller, or null.
  virtual IExpression* Parse(IDataPeer* peer, QObject* receiver, const char* slot, QObject* widget,
                             QObject* topWidget, const QString& package, bool readOnly) = 0;
};

}  // namespace blueprinter
