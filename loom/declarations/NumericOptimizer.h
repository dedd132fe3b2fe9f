#pragma once

#include <QVariant>

namespace blueprinter {

struct NumericProgram;

// The numeric optimizer of expression trees: a tree of number operators over
// constants and the variables of one peer is made flat, once, into a program
// of doubles that reads all its variables at once; other trees evaluate node
// by node, with numbers kept as doubles on their way up. Results are those of
// the nodes' own rules.

// The Retrieve of parentheses, subtraction, multiplication, division and the
// ordering comparisons is defined with the optimizer.
// Deletes a node's program, or the mark that it has none.
void DeleteNumericProgram(NumericProgram* program);

inline bool Convertible(const QVariant& v) { return v.canConvert(QMetaType::fromType<double>()); }

}  // namespace blueprinter
