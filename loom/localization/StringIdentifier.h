/*
 * Describes the target of a composed text as a variable plus, for maps, an element key. The two
 * constructors fix the kind of target, and equality takes all fields into account.
 */
#pragma once
#include <QString>

#include "loom/types/VariableIdentifier.h"

// Which part of which variable a composed string writes: the whole string, or
// one element of a map.
class StringIdentifier {
 public:
  enum Type { WholeString, MapElement };

  // The negative index is a marker, not a position: -1 for a whole string, -2 for a map element.
  explicit StringIdentifier(const VariableIdentifier& variable)
      : type(WholeString), variable(variable), index(-1) {}
  StringIdentifier(const VariableIdentifier& variable, const QString& key)
      : type(MapElement), variable(variable), index(-2), key(key) {}
  StringIdentifier(const StringIdentifier&) = default;
  virtual ~StringIdentifier() = default;
  virtual StringIdentifier& operator=(const StringIdentifier& other) = default;
  virtual bool operator==(const StringIdentifier& other) const {
    // Type and index keep a map element with an empty key distinct from the whole string of the
    // same variable.
    return type == other.type && variable == other.variable && index == other.index && key == other.key;
  }
  virtual bool operator!=(const StringIdentifier& other) const { return !(*this == other); }
  virtual Type GetType() const { return type; }
  virtual VariableIdentifier GetVariableIdentifier() const { return variable; }
  virtual int GetIndex() const { return index; }
  virtual QString GetKey() const { return key; }

 private:
  Type type;
  VariableIdentifier variable;
  int index;
  QString key;
};
