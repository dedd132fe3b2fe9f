#pragma once

#include <QVariant>

namespace Evalon {

// A parsed expression: its value, and for a node that stands for a storage
// place (a property, a shared variable, an element of either) a write back.
class IExpression {
 public:
  virtual ~IExpression() {}
  virtual bool IsReadOnly() = 0;
  virtual QVariant Evaluate() = 0;
  virtual bool Assign(const QVariant&) { return false; }
};

}  // namespace Evalon
