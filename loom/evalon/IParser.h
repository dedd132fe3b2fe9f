#pragma once

#include <QString>

#include "loom/evalon/IExpression.h"

namespace Evalon {

class IParser {
 public:
  virtual ~IParser() {}
  // A new tree owned by the caller, or null when the text is no expression.
  virtual IExpression* Parse(const QString& text) = 0;
};

}  // namespace Evalon
