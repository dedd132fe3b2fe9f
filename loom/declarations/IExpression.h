#pragma once

#include <QVariant>


namespace blueprinter {

// A node of a parsed statement: Retrieve evaluates it; a node that stands for
// a storage place also takes a value back through Assign.
class IExpression {
 public:
  virtual ~IExpression() {}
  virtual QVariant Retrieve() = 0;
  virtual bool Assign(const QVariant& value) = 0;
};

}  // namespace blueprinter
