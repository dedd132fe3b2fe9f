#pragma once

#include <QVariant>

#include "loom/declarations/BlueprinterExport.h"

// A node of a parsed statement: Retrieve evaluates it; a node that stands for
// a storage place also takes a value back through Assign.
class BLUEPRINTER_EXPORT IExpression {
 public:
  virtual ~IExpression() {}
  virtual QVariant Retrieve() = 0;
  virtual bool Assign(const QVariant& value) = 0;
};
