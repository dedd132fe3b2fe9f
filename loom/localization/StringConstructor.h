#pragma once
// Fills the placeholders of loaded values with the current values and keeps a
// composed string for each value that has any.
#include <QList>
#include <QVariant>

#include "loom/types/VariableIdentifier.h"

class ComposedString;
class IDataPeer;
class StringIdentifier;

class StringConstructor {
 public:
  explicit StringConstructor(IDataPeer* peer);
  StringConstructor(const StringConstructor&) = delete;
  StringConstructor& operator=(const StringConstructor&) = delete;
  virtual ~StringConstructor();

  // Strings and the string values of maps get their placeholders filled in;
  // other values stay as they are.
  void ProcessValue(const VariableIdentifier& identifier, QVariant& value);
  void Clear();
  int Count() const { return int(composed.size()); }

 private:
  QString Compose(const QString& text, const StringIdentifier& target);

  IDataPeer* peer;
  QList<ComposedString*> composed;
};
